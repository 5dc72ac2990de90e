// Reference grammar and the rewriting of formula and range-address texts.
#include "core/doc/refs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zavu::core {
namespace {

using Sheet = std::optional<std::string_view>;

// These factories build a shift on one sheet, "Sheet1" unless named. start is a zero-based index,
// count is the number of rows or columns, and the last field is true for a deletion.
// insert_rows(4, 2) moves row 5 and everything below it down by two, so A5 becomes A7 and A4
// stays.
ReferenceShift insert_rows(std::uint64_t start, std::uint64_t count, std::string sheet = "Sheet1") {
    return ReferenceShift{std::move(sheet), Axis::Rows, start, count, false};
}
// delete_rows(2, 3) removes zero-based rows 2 to 4, that is rows 3 to 5 as written, so A6 becomes
// A3 and a reference lying wholly inside the band is refused.
ReferenceShift delete_rows(std::uint64_t start, std::uint64_t count, std::string sheet = "Sheet1") {
    return ReferenceShift{std::move(sheet), Axis::Rows, start, count, true};
}
ReferenceShift insert_columns(std::uint64_t start, std::uint64_t count, std::string sheet = "Sheet1") {
    return ReferenceShift{std::move(sheet), Axis::Columns, start, count, false};
}
ReferenceShift delete_columns(std::uint64_t start, std::uint64_t count, std::string sheet = "Sheet1") {
    return ReferenceShift{std::move(sheet), Axis::Columns, start, count, true};
}

// Refusals carry the reference text as it stood in the formula. CannotMove is for text outside the
// grammar or a place that would not fit after the move; WouldDelete is for a reference the
// deletion removes.
RestructureRefusal cannot_move(std::string text) { return {RestructureRefusal::CannotMove, std::move(text)}; }
RestructureRefusal would_delete(std::string text) { return {RestructureRefusal::WouldDelete, std::move(text)}; }

// One rewrite: the formula text, the sheet a sheetless "." reference belongs to, the shift, and
// either the rewritten text or the refusal.
struct FormulaCase {
    const char* formula;
    // With no default sheet, a reference written without its sheet is refused as CannotMove.
    Sheet default_sheet;
    ReferenceShift shift;
    RewriteResult expected;
};

// This lets a failing case be named by its formula text rather than by its raw bytes.
void PrintTo(const FormulaCase& c, std::ostream* os) { *os << c.formula; }

class RewriteFormula : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(RewriteFormula, GivesTheExpectedTextOrRefusal) {
    const FormulaCase& c = GetParam();
    RewriteResult got = rewrite_formula(c.formula, c.default_sheet, c.shift);
    // A string literal in the table converts to the text alternative, and a refused() call to the
    // error one; the check follows whichever alternative the case holds.
    if (c.expected) {
        ASSERT_TRUE(got.has_value()) << "refused: " << got.error().payload;
        EXPECT_EQ(*got, *c.expected);
    } else {
        ASSERT_FALSE(got.has_value()) << "gave: " << *got;
        EXPECT_EQ(got.error(), c.expected.error());
    }
}

// Wraps a refusal as the error alternative so it can sit in the same field as expected text.
std::unexpected<RestructureRefusal> refused(RestructureRefusal r) { return std::unexpected(std::move(r)); }

// Insertions at index 4 move rows 5 and later. Any reference on the shifted sheet, moved or not,
// is written back in canonical form, while its sheet prefix keeps its spelling.
INSTANTIATE_TEST_SUITE_P(
    InsertRows, RewriteFormula,
    ::testing::Values(
        FormulaCase{"of:=SUM([.A1:.A10])", "Sheet1", insert_rows(4, 2), "of:=SUM([.A1:.A12])"},
        FormulaCase{"of:=[.A5]", "Sheet1", insert_rows(4, 2), "of:=[.A7]"},
        FormulaCase{"of:=[.A4]", "Sheet1", insert_rows(4, 2), "of:=[.A4]"},
        FormulaCase{"of:=[.A5]+[.A4]*[.B100]", "Sheet1", insert_rows(4, 2), "of:=[.A7]+[.A4]*[.B102]"},
        // Other sheets stay byte for byte, also when not canonical.
        FormulaCase{"of:=[Sheet2.A5]", "Sheet1", insert_rows(4, 2), "of:=[Sheet2.A5]"},
        FormulaCase{"of:=[Sheet2.a05]", "Sheet1", insert_rows(4, 2), "of:=[Sheet2.a05]"},
        FormulaCase{"of:=[Sheet1.A5]", "Sheet2", insert_rows(4, 2), "of:=[Sheet1.A7]"},
        FormulaCase{"of:=[$Sheet1.$A$5:.$B$6]", std::nullopt, insert_rows(4, 2), "of:=[$Sheet1.$A$7:.$B$8]"},
        // Names are compared exactly.
        FormulaCase{"of:=[sheet1.A5]", "Sheet2", insert_rows(4, 2), "of:=[sheet1.A5]"},
        // Canonical form even when nothing moves.
        FormulaCase{"of:=[.a01]", "Sheet1", insert_rows(4, 2), "of:=[.A1]"},
        FormulaCase{"of:=[$Sheet1.b$2]", "Sheet2", insert_rows(4, 2), "of:=[$Sheet1.B$2]"},
        // Whole columns keep their columns on a row operation; whole rows move.
        FormulaCase{"of:=SUM([.a:.c])", "Sheet1", insert_rows(0, 5), "of:=SUM([.A:.C])"},
        FormulaCase{"of:=SUM([.5:.7])", "Sheet1", insert_rows(4, 2), "of:=SUM([.7:.9])"},
        // Quoted sheet names: spaces, doubled quotes, a "." inside; the prefix stays as written.
        FormulaCase{"of:=[$'My Sheet'.$A$5]", std::nullopt, insert_rows(4, 2, "My Sheet"), "of:=[$'My Sheet'.$A$7]"},
        FormulaCase{"of:=['It''s'.A5]", std::nullopt, insert_rows(4, 2, "It's"), "of:=['It''s'.A7]"},
        FormulaCase{"of:=['It''s'.A5]", std::nullopt, insert_rows(4, 2, "It''s"), "of:=['It''s'.A5]"},
        FormulaCase{"of:=['a.b'.A5:.B5]", std::nullopt, insert_rows(4, 2, "a.b"), "of:=['a.b'.A7:.B7]"},
        FormulaCase{"of:=['x]y'.A5]", std::nullopt, insert_rows(4, 2, "x]y"), "of:=['x]y'.A7]"},
        FormulaCase{"of:=[My Sheet.A5]", std::nullopt, insert_rows(4, 2, "My Sheet"), "of:=[My Sheet.A7]"},
        FormulaCase{"of:=[v1.2.A5]", std::nullopt, insert_rows(4, 2, "v1.2"), "of:=[v1.2.A7]"},
        // Second part naming the same sheet, quoted differently.
        FormulaCase{"of:=[Sheet1.A5:'Sheet1'.B6]", std::nullopt, insert_rows(4, 2), "of:=[Sheet1.A7:'Sheet1'.B8]"},
        FormulaCase{"of:=[.A5:Sheet1.B6]", "Sheet1", insert_rows(4, 2), "of:=[.A7:Sheet1.B8]"},
        // String literals are not references.
        FormulaCase{"of:=\"say [A1]\"&[.A5]", "Sheet1", insert_rows(4, 2), "of:=\"say [A1]\"&[.A7]"},
        FormulaCase{"of:=\"a\"\"[.A5]\"&[.A5]", "Sheet1", insert_rows(4, 2), "of:=\"a\"\"[.A5]\"&[.A7]"},
        FormulaCase{"of:=\"open [.A5", "Sheet1", insert_rows(4, 2), "of:=\"open [.A5"},
        FormulaCase{"of:=1+2", std::nullopt, insert_rows(4, 2), "of:=1+2"},
        FormulaCase{"", std::nullopt, insert_rows(4, 2), ""},
        // Invalid references stay.
        FormulaCase{"of:=[.#REF!]+[#REF!.A1]", "Sheet1", insert_rows(0, 1), "of:=[.#REF!]+[#REF!.A1]"},
        // Leading zeros and a large row.
        FormulaCase{"of:=[.A0005]", "Sheet1", insert_rows(4, 2), "of:=[.A7]"},
        FormulaCase{"of:=[.A18446744073709551613]", "Sheet1", insert_rows(0, 2), "of:=[.A18446744073709551615]"}));

// These cases delete rows 3 to 5 as written. A lower end inside the band goes to the first row
// after it, and an upper end to the last row before it, so [.A1:.A3] becomes A1:A2 and [.A4:.A8]
// becomes A3:A5. A range with both ends inside the band is refused.
INSTANTIATE_TEST_SUITE_P(
    DeleteRows, RewriteFormula,
    ::testing::Values(
        FormulaCase{"of:=[.A3]", "Sheet1", delete_rows(2, 3), refused(would_delete(".A3"))},
        FormulaCase{"of:=[.A2:.A6]", "Sheet1", delete_rows(2, 3), "of:=[.A2:.A3]"},
        FormulaCase{"of:=[.A4:.A8]", "Sheet1", delete_rows(2, 3), "of:=[.A3:.A5]"},
        FormulaCase{"of:=[.A3:.A4]", "Sheet1", delete_rows(2, 3), refused(would_delete(".A3:.A4"))},
        FormulaCase{"of:=[.A10]", "Sheet1", delete_rows(2, 3), "of:=[.A7]"},
        FormulaCase{"of:=[.A1:.A3]", "Sheet1", delete_rows(2, 3), "of:=[.A1:.A2]"},
        FormulaCase{"of:=[.A3:.A5]", "Sheet1", delete_rows(2, 3), refused(would_delete(".A3:.A5"))},
        FormulaCase{"of:=[.A2:.A2]", "Sheet1", delete_rows(2, 3), "of:=[.A2:.A2]"},
        FormulaCase{"of:=[.A6:.A6]", "Sheet1", delete_rows(2, 3), "of:=[.A3:.A3]"},
        // Reversed ends: each is judged by whether it is the lower or the upper one.
        FormulaCase{"of:=[.A8:.A4]", "Sheet1", delete_rows(2, 3), "of:=[.A5:.A3]"},
        FormulaCase{"of:=[.A4:.A1]", "Sheet1", delete_rows(2, 3), "of:=[.A2:.A1]"},
        // The refusal text is the reference as written, not canonical.
        FormulaCase{"of:=[$Sheet1.a$04]", std::nullopt, delete_rows(2, 3), refused(would_delete("$Sheet1.a$04"))},
        FormulaCase{"of:=[.A1:.A5]", "Sheet1", delete_rows(0, 1), "of:=[.A1:.A4]"},
        FormulaCase{"of:=[.A1:.A5]", "Sheet1", delete_rows(0, 2), "of:=[.A1:.A3]"},
        FormulaCase{"of:=[.A1]", "Sheet1", delete_rows(0, 1), refused(would_delete(".A1"))},
        // Only one of two parts has a row: the one inside the band goes to the row before it.
        FormulaCase{"of:=[.A3:.C]", "Sheet1", delete_rows(2, 3), "of:=[.A2:.C]"},
        FormulaCase{"of:=[.A3:.C]", "Sheet1", delete_rows(0, 4), "of:=[.A1:.C]"},
        FormulaCase{"of:=SUM([.A:.C])", "Sheet1", delete_rows(0, 100), "of:=SUM([.A:.C])"},
        FormulaCase{"of:=SUM([.3:.4])", "Sheet1", delete_rows(2, 3), refused(would_delete(".3:.4"))},
        FormulaCase{"of:=SUM([.1:.10])", "Sheet1", delete_rows(2, 3), "of:=SUM([.1:.7])"},
        // The first refusal wins; another sheet's reference is not looked at for it.
        FormulaCase{"of:=[Sheet2.A3]+[.A4]+[.A3]", "Sheet1", delete_rows(2, 3), refused(would_delete(".A4"))},
        FormulaCase{"of:=[Sheet2.A3]", "Sheet1", delete_rows(2, 3), "of:=[Sheet2.A3]"}));

// Columns count the same way: insert_columns(1, 2) moves B to D. Past Z the letters carry, so one
// insertion at the front turns Z into AA and ZZ into AAA.
INSTANTIATE_TEST_SUITE_P(
    Columns, RewriteFormula,
    ::testing::Values(
        FormulaCase{"of:=[.B1]+[.A1]", "Sheet1", insert_columns(1, 2), "of:=[.D1]+[.A1]"},
        FormulaCase{"of:=SUM([.A:.C])", "Sheet1", insert_columns(1, 1), "of:=SUM([.A:.D])"},
        FormulaCase{"of:=SUM([.1:.3])", "Sheet1", insert_columns(0, 5), "of:=SUM([.1:.3])"},
        FormulaCase{"of:=[.Z1]", "Sheet1", insert_columns(0, 1), "of:=[.AA1]"},
        FormulaCase{"of:=[.$AZ$1]", "Sheet1", insert_columns(0, 1), "of:=[.$BA$1]"},
        FormulaCase{"of:=[.zz1]", "Sheet1", insert_columns(0, 1), "of:=[.AAA1]"},
        FormulaCase{"of:=[.AA1]", "Sheet1", delete_columns(0, 1), "of:=[.Z1]"},
        FormulaCase{"of:=[.B1:.D1]", "Sheet1", delete_columns(1, 1), "of:=[.B1:.C1]"},
        FormulaCase{"of:=[.B1]", "Sheet1", delete_columns(1, 1), refused(would_delete(".B1"))},
        FormulaCase{"of:=[.B:.B]", "Sheet1", delete_columns(0, 3), refused(would_delete(".B:.B"))}));

// Each case refuses with the whole bracket content as written: a part outside the grammar, an
// unclosed bracket read to the end, three parts, two different sheets, no default sheet, or a row
// or column whose written number would pass the 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RewriteFormula,
    ::testing::Values(
        FormulaCase{"of:=[.$1:.$3]", "Sheet1", insert_rows(0, 1), refused(cannot_move(".$1:.$3"))},
        FormulaCase{"of:=1+[.A1", "Sheet1", insert_rows(0, 1), refused(cannot_move(".A1"))},
        FormulaCase{"of:=['a]'.A1", "Sheet1", insert_rows(0, 1), refused(cannot_move("'a]'.A1"))},
        FormulaCase{"of:=[.A1:.B2:.C3]", "Sheet1", insert_rows(0, 1), refused(cannot_move(".A1:.B2:.C3"))},
        FormulaCase{"of:=[A1]", "Sheet1", insert_rows(0, 1), refused(cannot_move("A1"))},
        FormulaCase{"of:=[.A0]", "Sheet1", insert_rows(0, 1), refused(cannot_move(".A0"))},
        FormulaCase{"of:=[.$]", "Sheet1", insert_rows(0, 1), refused(cannot_move(".$"))},
        FormulaCase{"of:=[Sheet1.A1:Sheet2.B2]", "Sheet1", insert_rows(0, 1),
                    refused(cannot_move("Sheet1.A1:Sheet2.B2"))},
        // Also when neither sheet is the restructured one.
        FormulaCase{"of:=[Sheet2.A1:Sheet3.B2]", "Sheet1", insert_rows(0, 1),
                    refused(cannot_move("Sheet2.A1:Sheet3.B2"))},
        FormulaCase{"of:=[.#REF!:.B2]", "Sheet1", insert_rows(0, 1), refused(cannot_move(".#REF!:.B2"))},
        FormulaCase{"of:=[.A1]", std::nullopt, insert_rows(0, 1), refused(cannot_move(".A1"))},
        FormulaCase{"of:=[]", "Sheet1", insert_rows(0, 1), refused(cannot_move(""))},
        // A row that would not fit in 64 bits after the move is not written as another row.
        FormulaCase{"of:=[.A18446744073709551615]", "Sheet1", insert_rows(0, 1),
                    refused(cannot_move(".A18446744073709551615"))},
        FormulaCase{"of:=[.A:.C]", "Sheet1", insert_columns(0, 18446744073709551615ull),
                    refused(cannot_move(".A:.C"))},
        FormulaCase{"of:=[.A18446744073709551616]", "Sheet2", insert_rows(0, 1),
                    refused(cannot_move(".A18446744073709551616"))},
        // 14 letters is the first length that overflows 64 bits.
        FormulaCase{"of:=[.ZZZZZZZZZZZZZZ1]", "Sheet2", insert_rows(0, 1),
                    refused(cannot_move(".ZZZZZZZZZZZZZZ1"))}));

// Parses one part between colons; an empty expected value means the text falls outside the
// grammar.
struct PartCase {
    const char* text;
    std::optional<CellRef> expected;
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.text; }

class ParseReferencePart : public ::testing::TestWithParam<PartCase> {};

TEST_P(ParseReferencePart, ReadsTheGrammar) {
    EXPECT_EQ(parse_reference_part(GetParam().text), GetParam().expected);
}

// A coordinate holds its zero-based index and whether it was written with "$".
constexpr RefCoord rel(std::uint64_t i) { return {i, false}; }
constexpr RefCoord abs(std::uint64_t i) { return {i, true}; }

// CellRef holds the prefix as written including its dot, the unquoted sheet name (none for a bare
// "."), then column and row. ".AA10" gives column 26 and row 9, and a doubled quote inside quotes
// stands for one quote. A row-only part cannot be absolute, and the largest written row
// 18446744073709551615 is stored as 18446744073709551614.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseReferencePart,
    ::testing::Values(
        PartCase{".A1", CellRef{".", std::nullopt, rel(0), rel(0)}},
        PartCase{".a01", CellRef{".", std::nullopt, rel(0), rel(0)}},
        PartCase{".$B$2", CellRef{".", std::nullopt, abs(1), abs(1)}},
        PartCase{".A$3", CellRef{".", std::nullopt, rel(0), abs(2)}},
        PartCase{".$A", CellRef{".", std::nullopt, abs(0), std::nullopt}},
        PartCase{".3", CellRef{".", std::nullopt, std::nullopt, rel(2)}},
        PartCase{".AA10", CellRef{".", std::nullopt, rel(26), rel(9)}},
        PartCase{"Sheet1.B2", CellRef{"Sheet1.", "Sheet1", rel(1), rel(1)}},
        PartCase{"$Sheet1.B2", CellRef{"$Sheet1.", "Sheet1", rel(1), rel(1)}},
        PartCase{"$'My Sheet'.$A$1", CellRef{"$'My Sheet'.", "My Sheet", abs(0), abs(0)}},
        PartCase{"'It''s'.A1", CellRef{"'It''s'.", "It's", rel(0), rel(0)}},
        PartCase{"''''''.A1", CellRef{"''''''.", "''", rel(0), rel(0)}},
        PartCase{"''.A1", CellRef{"''.", "", rel(0), rel(0)}},
        PartCase{"'a.b'.C1", CellRef{"'a.b'.", "a.b", rel(2), rel(0)}},
        PartCase{"a.b.C1", CellRef{"a.b.", "a.b", rel(2), rel(0)}},
        PartCase{"My Sheet.A1", CellRef{"My Sheet.", "My Sheet", rel(0), rel(0)}},
        PartCase{".A18446744073709551615", CellRef{".", std::nullopt, rel(0), rel(18446744073709551614ull)}},
        PartCase{"", std::nullopt},
        PartCase{"A1", std::nullopt},
        PartCase{".", std::nullopt},
        PartCase{"Sheet1.", std::nullopt},
        PartCase{".A0", std::nullopt},
        PartCase{".$3", std::nullopt},
        PartCase{".$", std::nullopt},
        PartCase{".A$", std::nullopt},
        PartCase{".$$A1", std::nullopt},
        PartCase{".A$$1", std::nullopt},
        PartCase{".1A", std::nullopt},
        PartCase{".A1 ", std::nullopt},
        PartCase{".A-1", std::nullopt},
        PartCase{".A18446744073709551616", std::nullopt},
        PartCase{"$.A1", std::nullopt},
        PartCase{"'.A1", std::nullopt},
        PartCase{"'abc'x.A1", std::nullopt},
        PartCase{"'abc.A1", std::nullopt},
        PartCase{"a#b.A1", std::nullopt},
        PartCase{"a]b.A1", std::nullopt},
        PartCase{"a'b.A1", std::nullopt},
        PartCase{"#REF!.A1", std::nullopt},
        PartCase{".#REF!", std::nullopt}));

// Colons inside a quoted sheet name do not cut, even after a doubled quote. A trailing colon
// leaves an empty last part, and empty input gives one empty part.
TEST(SplitReferenceParts, CutsAtColonsOutsideQuotes) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_reference_parts("A"), (V{"A"}));
    EXPECT_EQ(split_reference_parts("A:"), (V{"A", ""}));
    EXPECT_EQ(split_reference_parts(""), (V{""}));
    EXPECT_EQ(split_reference_parts(".A1:.B2:.C3"), (V{".A1", ".B2", ".C3"}));
    EXPECT_EQ(split_reference_parts("'a:b'.A1:.B2"), (V{"'a:b'.A1", ".B2"}));
    EXPECT_EQ(split_reference_parts("'It''s:x'.A1"), (V{"'It''s:x'.A1"}));
}

// Range addresses are rewritten without brackets by the same rules the formula cases show: the
// shifted sheet moves, another sheet and #REF! stay, and a deleted cell refuses.
TEST(RewriteReference, RangeAddressesMoveWithoutBrackets) {
    EXPECT_EQ(rewrite_reference("$Sheet1.$A$1:.$B$3", std::nullopt, insert_rows(0, 2)), "$Sheet1.$A$3:.$B$5");
    EXPECT_EQ(rewrite_reference("$Sheet2.$A$1:.$B$3", std::nullopt, insert_rows(0, 2)), "$Sheet2.$A$1:.$B$3");
    EXPECT_EQ(rewrite_reference(".#REF!", std::nullopt, insert_rows(0, 2)), ".#REF!");
    EXPECT_EQ(rewrite_reference("$Sheet1.$A$2", std::nullopt, delete_rows(1, 1)),
              RewriteResult(std::unexpected(would_delete("$Sheet1.$A$2"))));
}

TEST(ShiftReferenceCoords, MovesOnlyTheShiftsAxisAndKeepsFlags) {
    CellRange range{*parse_reference_part(".$C$5"), *parse_reference_part(".D$9")};
    // Inserting three rows at index 4 moves rows 5 and 9 to 8 and 12, while the columns and every
    // "$" flag stay as they were.
    EXPECT_EQ(shift_reference_coords(range, insert_rows(4, 3)), CoordShift::Moved);
    EXPECT_EQ(range.first.row, abs(7));
    EXPECT_EQ(range.first.column, abs(2));
    EXPECT_EQ(range.second->row, abs(11));
    EXPECT_EQ(range.second->column, rel(3));
    EXPECT_EQ(join_reference_parts(range), ".$C$8:.D$12");

    CellRange gone{*parse_reference_part(".C5"), std::nullopt};
    // Deleting column C alone would remove C5, so the shift reports WouldDelete and leaves the
    // coordinate in place.
    EXPECT_EQ(shift_reference_coords(gone, delete_columns(2, 1)), CoordShift::WouldDelete);
    EXPECT_EQ(gone.first.column, rel(2)) << "a refused shift changes nothing";
}

TEST(FormatReferencePart, WritesTheCanonicalCellPartAfterThePrefixAsWritten) {
    // Only the cell part is rewritten, with its letters upper-cased and leading zeros dropped;
    // "$Sheet1." and "'It''s'." stay as written.
    EXPECT_EQ(format_reference_part(*parse_reference_part("$Sheet1.b$2")), "$Sheet1.B$2");
    EXPECT_EQ(format_reference_part(*parse_reference_part("'It''s'.$zz007")), "'It''s'.$ZZ7");
    // Indices are zero-based and written one-based: column 16383 is XFD and row 1048575 is
    // 1048576. The last case shows that a column index near the top of the 64-bit range still
    // formats.
    EXPECT_EQ(format_reference_part(CellRef{".", std::nullopt, rel(16383), rel(1048575)}), ".XFD1048576");
    EXPECT_EQ(format_reference_part(CellRef{".", std::nullopt, rel(18446744073709551614ull), std::nullopt}),
              ".GKGWBYLWRXTLPO");
}

// A reference to the default sheet written without its sheet ("[.A1]", the form of most
// references in a large sheet) moves exactly as the same reference with the sheet written
// out, which takes the general way; near-miss forms are among them.
TEST(RewriteReference, OwnSheetFormMovesAsTheSheetWrittenOut) {
    // Besides plain forms, the list holds texts that fail the grammar or refuse, such as ".A5B",
    // ".A5:" or a three-part range, so the two forms must also refuse alike.
    const char* cells[] = {".A1",      ".$B$7",      ".C5:.D9",         ".$AB$100:.$AC$4",  ".XFD1048576",
                           ".ZZZ999999999", ".A5:.A5", ".a5",            ".A05",            ".A5:.B",
                           ".A",       ".5",         ".A5B",            ".A5:",            ".A5:.B6:.C7",
                           ".AAAA1",   ".A1234567890", ".$A5:.B$6",      ".A1:Sheet2.B2"};
    // The shifts cover a huge insertion that pushes large rows out of range, deletions whose bands
    // catch some of the cells, column moves, and a shift on another sheet that must leave both
    // forms unchanged.
    const ReferenceShift shifts[] = {insert_rows(4, 2),    insert_rows(0, 18446744073709551610ull),
                                     delete_rows(4, 1),    delete_rows(5, 3),
                                     delete_rows(0, 1),    insert_columns(2, 3),
                                     delete_columns(2, 1), delete_columns(0, 28),
                                     insert_rows(4, 2, "Other")};
    for (const char* cell : cells) {
        for (const ReferenceShift& shift : shifts) {
            const std::string text(cell);
            const RewriteResult short_form = rewrite_reference(text, "Sheet1", shift);
            const RewriteResult long_form = rewrite_reference("Sheet1" + text, std::nullopt, shift);
            SCOPED_TRACE(text + " on " + shift.sheet + " at " + std::to_string(shift.start));
            ASSERT_EQ(short_form.has_value(), long_form.has_value());
            if (short_form) {
                // Rewriting keeps each prefix as written, so the long result is the short one with
                // "Sheet1" in front.
                EXPECT_EQ("Sheet1" + *short_form, *long_form);  // the long form keeps its sheet
            } else {
                // Refusal payloads differ by the written prefix, so only their kinds are compared.
                EXPECT_EQ(short_form.error().kind, long_form.error().kind);
            }
        }
    }
}

}  // namespace
}  // namespace zavu::core
