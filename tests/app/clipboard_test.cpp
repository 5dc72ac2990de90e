/*
 * Tests for the clipboard helpers: writing a range of cells as tab-separated text, reading pasted
 * text into rows of values, and writing or clearing a block of cells under undo. `document_of`
 * builds a Document from table markup, and `tsv` and `value_at` read that document's first sheet.
 * The BlockWrite fixture owns one UndoHistory. A write that changes the tree adds one undo step,
 * while a refused write or a write that changes nothing must leave both the tree and the history
 * untouched. The last test requires `clear_cell_range` to give the same result as writing a block
 * of empty values in clear mode.
 */
#include "app/view/clipboard.hpp"

#include <gtest/gtest.h>

#include "core/xml/reader.hpp"

namespace qelg {
namespace {

using zavu::core::CellKind;
using zavu::core::CellValue;
using zavu::core::Document;
using zavu::core::EditRefusal;
using zavu::ui::UndoHistory;
using V = CellValue;

// Wraps the tables in a document-content element that declares the office, table, text and of
// namespaces. The style set is built from this content with nullptr as its first argument.
// `rebuild_sheets` comes last, so that `document.sheets`, which the helpers read through `.at(0)`,
// describes the tree that has just been set.
Document document_of(std::string_view tables) {
    const std::string text =
        "<office:document-content"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\">"
        "<office:body><office:spreadsheet>" +
        std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
    auto content = zavu::core::xml::parse_xml(text, "content.xml");
    EXPECT_TRUE(content.has_value());
    Document document;
    // If the parse failed, the failure is already recorded and the document keeps its default
    // content.
    if (content) document.content = std::move(*content);
    document.style_set = zavu::core::StyleSet::build(nullptr, document.content);
    document.rebuild_sheets();
    return document;
}

std::string table(std::string_view rows) { return "<table:table table:name=\"S\">" + std::string(rows) + "</table:table>"; }

// The rows [r0, r1) and columns [c0, c1) are half-open, so (0, 2, 0, 2) covers two rows and two
// columns, and r0 == r1 gives no lines at all.
std::string tsv(const Document& document, std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1) {
    return range_as_tsv(document, document.sheets.at(0), r0, r1, c0, c1);
}

// The value at a place, or none without a cell element.
std::optional<CellValue> value_at(const Document& document, std::uint64_t row, std::uint64_t column) {
    // `element` is null for a place beyond the row or cell elements; that case is kept apart from
    // a cell that exists but is empty.
    const auto at = zavu::core::cell_at(document.content, document.sheets.at(0), row, column);
    if (!at.element) return std::nullopt;
    return zavu::core::read_cell_value(*at.element);
}

// ---------------------------------------------------------------------------------------
// The writer

TEST(RangeAsTsv, FieldsAndLines) {
    const Document document = document_of(table(
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>b</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>c</text:p></table:table-cell>"
        "<table:table-cell/></table:table-row>"));
    // Fields are separated by tabs and every row ends with LF, the last row included.
    EXPECT_EQ(tsv(document, 0, 2, 0, 2), "a\tb\nc\t\n");
    EXPECT_EQ(tsv(document, 1, 2, 1, 2), "\n");         // one empty field
    EXPECT_EQ(tsv(document, 0, 2, 1, 4), "b\t\t\n\t\t\n");  // past the cells: empty fields
    EXPECT_EQ(tsv(document, 1, 4, 0, 2), "c\t\n\t\n\t\n");  // past the rows
    // With zero columns, each row is still a line, but an empty one.
    EXPECT_EQ(tsv(document, 0, 2, 1, 1), "\n\n");       // no columns: one LF per row
    EXPECT_EQ(tsv(document, 1, 1, 0, 2), "");           // no rows
}

TEST(RangeAsTsv, CellTextBecomesOneField) {
    // Inside a field, the paragraph break between x and y and the text:tab each become one space,
    // a carriage return is kept as it is, and the float's field is its paragraph text "50 %" and
    // not its value.
    const Document document = document_of(table(
        "<table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>x</text:p><text:p>y</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>p<text:tab/>q</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>r&#13;s</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"0.5\"><text:p>50 %</text:p></table:table-cell>"
        "</table:table-row>"));
    // Paragraph breaks and tabs become spaces, a carriage return stays, a number is its shown text.
    EXPECT_EQ(tsv(document, 0, 1, 0, 4), "x y\tp q\tr\rs\t50 %\n");
}

TEST(RangeAsTsv, AValueStoredWithoutTextIsItsShownText) {
    const Document document = document_of(table(
        "<table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"-2\"/>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
        "<table:table-cell office:value-type=\"string\" office:string-value=\"s\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"3.14\" table:number-columns-repeated=\"2\"/>"
        "</table:table-row>"));
    // Cells with no paragraphs give their value's text, and the run of two repeated columns gives
    // two fields.
    EXPECT_EQ(tsv(document, 0, 1, 0, 5), "-2\tFALSE\ts\t3.14\t3.14\n");
}

TEST(RangeAsTsv, RepeatedRunsAndSpans) {
    // Rows 0–2 repeat an empty cell followed by four columns of "r". In row 3, column 0 spans two
    // columns and column 1 is the cell it covers.
    const Document document = document_of(table(
        "<table:table-row table:number-rows-repeated=\"3\">"
        "<table:table-cell/>"
        "<table:table-cell table:number-columns-repeated=\"3\" office:value-type=\"string\"><text:p>r</text:p>"
        "</table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\">"
        "<text:p>wide</text:p></table:table-cell>"
        "<table:covered-table-cell office:value-type=\"string\"><text:p>under</text:p></table:covered-table-cell>"
        "</table:table-row>"));
    // A range that starts and ends inside the runs.
    EXPECT_EQ(tsv(document, 1, 4, 2, 5), "r\tr\t\nr\tr\t\n\t\t\n");
    // The covered cell's own text is its field.
    EXPECT_EQ(tsv(document, 3, 4, 0, 2), "wide\tunder\n");
}

// ---------------------------------------------------------------------------------------
// Reading pasted text

TEST(ReadPastedBlock, Rows) {
    using Rows = std::vector<std::vector<CellValue>>;
    // CRLF and LF both end a line, and only one final line end is dropped, so empty text still
    // gives one row with one empty value. "true" reads as a boolean and "1.5" as a float, while "
    // a b " keeps its spaces and "10 %" stays text. In "\r\r\n", only the trailing CRLF ends the
    // line and the earlier CR stays in the text.
    const struct {
        std::string_view text;
        Rows rows;
    } cases[] = {
        {"1\t2\r\n3\t4\r\n", {{V::Float{1}, V::Float{2}}, {V::Float{3}, V::Float{4}}}},
        {"x\n\n", {{V::Text{"x"}}, {V::Empty{}}}},  // only one final LF goes
        {"\n", {{V::Empty{}}}},
        {"", {{V::Empty{}}}},
        {"a\tb\nc", {{V::Text{"a"}, V::Text{"b"}}, {V::Text{"c"}}}},
        {"\t", {{V::Empty{}, V::Empty{}}}},
        {"true\t1.5\t a b \t10 %", {{V::Boolean{true}, V::Float{1.5}, V::Text{" a b "}, V::Text{"10 %"}}}},
        {"a\rb\r\r\nc", {{V::Text{"a\rb\r"}}, {V::Text{"c"}}}},  // a lone CR is text
        {"a\n\nb", {{V::Text{"a"}}, {V::Empty{}}, {V::Text{"b"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_pasted_block(c.text).rows, c.rows) << testing::PrintToString(c.text);
}

TEST(ReadPastedBlock, RowsComeOneAtATime) {
    // Rows are read one per call; once the text is used up, every further call returns nullopt.
    PastedLines lines("a\tb\r\nc\r\n");
    EXPECT_EQ(next_pasted_row(lines), (std::vector<CellValue>{V::Text{"a"}, V::Text{"b"}}));
    EXPECT_EQ(next_pasted_row(lines), (std::vector<CellValue>{V::Text{"c"}}));
    EXPECT_EQ(next_pasted_row(lines), std::nullopt);
    EXPECT_EQ(next_pasted_row(lines), std::nullopt);
}

TEST(ReadPastedBlock, WhatWasCopiedPastesBack) {
    const Document document = document_of(table(
        "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
        "</table:table-cell><table:table-cell/><table:table-cell office:value-type=\"string\"><text:p>z</text:p>"
        "</table:table-cell></table:table-row>"));
    // The LF that `range_as_tsv` writes after the last row is the single final line end the reader
    // drops, so copying two rows pastes back as exactly two rows. The empty cell comes back as
    // Empty and the shown "1" comes back as Float 1.
    const CellBlock block = read_pasted_block(tsv(document, 0, 2, 0, 3));
    EXPECT_EQ(block.rows, (std::vector<std::vector<CellValue>>{{V::Float{1}, V::Empty{}, V::Text{"z"}},
                                                                {V::Empty{}, V::Empty{}, V::Empty{}}}));
}

// ---------------------------------------------------------------------------------------
// Block writes

const std::string STRING_A = "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>";
// A cell with table:formula set, used to show that block writes refuse to write over a formula.
const std::string FORMULA =
    "<table:table-cell table:formula=\"of:=1\" office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
    "</table:table-cell>";

// Each test starts with a fresh history. Tests that write twice share it, and that sharing is what
// the depth checks count.
struct BlockWrite : testing::Test {
    UndoHistory history = UndoHistory::make();

    // Returns true when the tree changed, false when there was nothing to write, and the refusal
    // when the write is refused. `clear` is off unless a test asks for it.
    std::expected<bool, EditRefusal> write(Document& document, std::uint64_t top, std::uint64_t left,
                                           std::string_view pasted, bool clear = false, std::size_t sheet = 0) {
        return write_cell_block(document, sheet, top, left, read_pasted_block(pasted), clear, history);
    }
    // A refused or empty write leaves the tree and the history exactly as they were.
    void expect_untouched(const Document& before, const Document& after) {
        // Compares the whole trees and checks that no undo step and no revision were recorded.
        EXPECT_TRUE(zavu::core::xml::elements_equal(before.content, after.content));
        EXPECT_EQ(history.depth(), 0u);
        EXPECT_EQ(history.revision, 0u);
    }
};

// The 2×2 block lands at rows 2–3 and columns 2–3, where no cells existed before, and the existing
// A1 keeps its value.
TEST_F(BlockWrite, PasteIsOneUndoStep) {
    Document document = document_of(table("<table:table-row>" + STRING_A + "</table:table-row>"));
    const zavu::core::xml::XmlElement before = zavu::core::xml::clone_element(document.content);
    ASSERT_EQ(write(document, 2, 2, "1\t2\r\n3\t4\r\n"), true);
    EXPECT_EQ(value_at(document, 2, 2), V{V::Float{1}});
    EXPECT_EQ(value_at(document, 2, 3), V{V::Float{2}});
    EXPECT_EQ(value_at(document, 3, 2), V{V::Float{3}});
    EXPECT_EQ(value_at(document, 3, 3), V{V::Float{4}});
    EXPECT_EQ(value_at(document, 0, 0), V{V::Text{"a"}});
    EXPECT_FALSE(zavu::core::xml::elements_equal(document.content, before));
    ASSERT_EQ(history.depth(), 1u);
    // All four cells go into a single undo step, and that step holds the tree exactly as it was
    // before the paste.
    EXPECT_TRUE(zavu::core::xml::elements_equal(history.undo[0].content, before));
}

TEST_F(BlockWrite, EmptyValuesWriteOnlyOverCells) {
    // Below the top-left: no cell element, then an existing cell.
    Document bare = document_of(table("<table:table-row>" + STRING_A + "</table:table-row>"));
    // "x\n\n" reads as two rows, x and Empty. Where no cell element exists, an empty value creates
    // nothing.
    ASSERT_EQ(write(bare, 0, 0, "x\n\n"), true);
    EXPECT_EQ(value_at(bare, 0, 0), V{V::Text{"x"}});
    EXPECT_EQ(value_at(bare, 1, 0), std::nullopt);

    Document filled = document_of(table("<table:table-row>" + STRING_A + "</table:table-row><table:table-row>" +
                                        STRING_A + "</table:table-row>"));
    ASSERT_EQ(write(filled, 0, 0, "x\n\n"), true);
    // Over an existing cell, the same empty value empties it. The depth is 2 because both writes
    // in this test recorded into the shared history.
    EXPECT_EQ(value_at(filled, 1, 0), V{V::Empty{}});
    EXPECT_EQ(history.depth(), 2u);
}

TEST_F(BlockWrite, SingleLineFeed) {
    Document document = document_of(table("<table:table-row>" + STRING_A + "</table:table-row>"));
    const Document before = document;
    // "\n" reads as one empty value, and with no element at row 1, column 0, it has nothing to
    // change, so the result is false rather than a refusal.
    EXPECT_EQ(write(document, 1, 0, "\n"), false);  // no cell element there
    expect_untouched(before, document);
    EXPECT_EQ(write(document, 0, 0, "\n"), true);
    EXPECT_EQ(value_at(document, 0, 0), V{V::Empty{}});
}

TEST_F(BlockWrite, ShortRowsLeaveTheirMissingPlaces) {
    Document document = document_of(table("<table:table-row>" + STRING_A + STRING_A + "</table:table-row>"
                                          "<table:table-row>" + STRING_A + STRING_A + "</table:table-row>"));
    ASSERT_EQ(write(document, 0, 0, "b\tc\nd"), true);
    // The second pasted row has a single field, so column 1 of that row keeps its "a".
    EXPECT_EQ(value_at(document, 1, 0), V{V::Text{"d"}});
    EXPECT_EQ(value_at(document, 1, 1), V{V::Text{"a"}});
}

TEST_F(BlockWrite, RefusalsWriteNothing) {
    // Column 0 spans two columns, and column 1 is the cell it covers.
    const std::string covered_row =
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\"/><table:covered-table-cell/>"
        "</table:table-row>";
    const struct {
        std::string rows;
        std::uint64_t top, left;
        std::string_view pasted;
        bool clear;
        std::size_t sheet;
        EditRefusal refusal;
    } cases[] = {
        // The formula is the last place of the block.
        {"<table:table-row>" + STRING_A + STRING_A + "</table:table-row><table:table-row>" + STRING_A + FORMULA +
             "</table:table-row>",
         0, 0, "1\t2\n3\t4", false, 0, EditRefusal::Formula},
        {"<table:table-row>" + FORMULA + "</table:table-row>", 0, 0, "\n", true, 0, EditRefusal::Formula},
        {covered_row, 0, 0, "1\t2", false, 0, EditRefusal::Covered},
        // Pasting an empty field over a covered cell is refused; only clearing passes over it.
        {covered_row, 0, 1, "", false, 0, EditRefusal::Covered},
        {"<table:table-row>" + STRING_A + "</table:table-row>", 0, 0, "1", false, 1, EditRefusal::NoSuchCell},
    };
    for (const auto& c : cases) {
        // The history is reset for each case so that `expect_untouched` can require zero depth.
        history = UndoHistory::make();
        Document document = document_of(table(c.rows));
        const Document before = document;
        EXPECT_EQ(write(document, c.top, c.left, c.pasted, c.clear, c.sheet), std::unexpected(c.refusal)) << c.rows;
        expect_untouched(before, document);
    }
}

TEST_F(BlockWrite, ClearingPassesOverCoveredCells) {
    Document document = document_of(table(
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\">"
        "<text:p>w</text:p></table:table-cell><table:covered-table-cell office:value-type=\"string\">"
        "<text:p>u</text:p></table:covered-table-cell>" + STRING_A + "</table:table-row>"));
    // Two rows are cleared, but the table has only one, so the second row finds no cells to
    // change.
    const CellBlock block{{{V::Empty{}, V::Empty{}, V::Empty{}}, {V::Empty{}, V::Empty{}, V::Empty{}}}};
    ASSERT_EQ(write_cell_block(document, 0, 0, 0, block, true, history), true);
    EXPECT_EQ(value_at(document, 0, 0), V{V::Empty{}});
    EXPECT_EQ(value_at(document, 0, 2), V{V::Empty{}});
    const auto covered = zavu::core::cell_at(document.content, document.sheets[0], 0, 1);
    ASSERT_EQ(covered.kind, CellKind::Covered);
    // The covered cell keeps its kind and its own text "u". Only the spanning cell and the
    // ordinary cell are emptied, and all of it is one undo step.
    EXPECT_EQ(zavu::core::cell_paragraph_text(covered.element->children()), "u");
    EXPECT_EQ(history.depth(), 1u);
}

TEST_F(BlockWrite, ClearingWhereNoCellsAreWritesNothing) {
    // In clear mode, both an empty area and sheet 7, which does not exist, give false. Outside
    // clear mode, a missing sheet gives NoSuchCell instead.
    for (const std::size_t sheet : {std::size_t{0}, std::size_t{7}}) {
        Document document = document_of(table("<table:table-row>" + STRING_A + "</table:table-row>"));
        const Document before = document;
        const CellBlock block{{{V::Empty{}, V::Empty{}}, {V::Empty{}, V::Empty{}}}};
        EXPECT_EQ(write_cell_block(document, sheet, 3, 3, block, true, history), false);
        expect_untouched(before, document);
    }
}

// Clearing a range walks the row elements instead of every place; it must come out exactly as
// a block of empty values written in clear mode.
TEST_F(BlockWrite, ClearingARangeEqualsWritingEmptyValues) {
    // Rows 0–2 repeat an empty cell followed by four columns of "r". Row 3 has a 2×2 span at
    // column 0, its covered cell at column 1, and "a" at column 2. Row 4 has two covered cells and
    // then the formula at column 2. The ranges cover the formula itself, a nonexistent sheet,
    // areas past the cells and partial runs.
    const std::string tables = table(
        "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/>"
        "<table:table-cell table:number-columns-repeated=\"4\" office:value-type=\"string\"><text:p>r</text:p>"
        "</table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" "
        "office:value-type=\"string\"><text:p>w</text:p></table:table-cell><table:covered-table-cell/>" + STRING_A +
        "</table:table-row>"
        "<table:table-row><table:covered-table-cell table:number-columns-repeated=\"2\"/>" + FORMULA +
        "</table:table-row>");
    const struct {
        std::uint64_t top, left, bottom, right;
        std::size_t sheet;
    } ranges[] = {
        {0, 0, 0, 0, 0}, {1, 2, 2, 3, 0}, {0, 0, 3, 9, 0}, {3, 1, 4, 1, 0}, {4, 2, 4, 2, 0},
        {2, 0, 5, 3, 0}, {6, 0, 9, 9, 0}, {0, 6, 3, 9, 0}, {0, 0, 9, 9, 0}, {0, 0, 3, 3, 1},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.top << "," << r.left << " to " << r.bottom << "," << r.right);
        Document by_range = document_of(tables);
        Document by_block = document_of(tables);
        // Each route gets its own history, so that their depths can be compared.
        UndoHistory range_history, block_history;
        // Bottom and right are inclusive, so the range {1, 2, 2, 3} makes a 2×2 block of empty
        // values.
        const CellBlock block{std::vector<std::vector<CellValue>>(
            r.bottom - r.top + 1, std::vector<CellValue>(r.right - r.left + 1, V::Empty{}))};
        const auto expected = write_cell_block(by_block, r.sheet, r.top, r.left, block, true, block_history);
        // The two results must match whether they are true, false or a refusal, and the trees and
        // undo depths must match as well.
        EXPECT_EQ(clear_cell_range(by_range, r.sheet, r.top, r.left, r.bottom, r.right, range_history), expected);
        EXPECT_TRUE(zavu::core::xml::elements_equal(by_range.content, by_block.content));
        EXPECT_EQ(range_history.depth(), block_history.depth());
    }
}

}  // namespace
}  // namespace qelg
