// A protected sheet: which places its cell styles leave editable, and that every write and
// restructure of a locked place is refused without a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/doc/sheet/restructure.hpp"
#include "core/document.hpp"
#include "core/support/corpus_files.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/support/zip_fixture.hpp"
#include "core/value.hpp"

namespace zavu::core {
namespace {

using test::xml_text;

// "open" unlocks; "hidden" only hides formulas; "locked" says protected; "child" inherits
// from "open"; "silent" says nothing. Column A defaults to "open", column B to nothing.
// Row 1: a cell in each style; row 2: a run of unstyled cells, row 3 defaults to "open".
std::string protected_content(std::string_view table_attributes) {
    return "<office:document-content" + test::namespace_declarations() +
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\">"
           "<office:styles><style:style style:name=\"open\" style:family=\"table-cell\">"
           "<style:table-cell-properties style:cell-protect=\"none\"/></style:style>"
           "<style:style style:name=\"child\" style:family=\"table-cell\" style:parent-style-name=\"open\"/>"
           "</office:styles><office:automatic-styles>"
           "<style:style style:name=\"hidden\" style:family=\"table-cell\">"
           "<style:table-cell-properties style:cell-protect=\"formula-hidden\"/></style:style>"
           "<style:style style:name=\"locked\" style:family=\"table-cell\" style:parent-style-name=\"open\">"
           "<style:table-cell-properties style:cell-protect=\"hidden-and-protected\"/></style:style>"
           "<style:style style:name=\"silent\" style:family=\"table-cell\"/>"
           "</office:automatic-styles><office:body><office:spreadsheet>"
           "<table:table table:name=\"P\"" +
           std::string(table_attributes) +
           "><table:table-column table:default-cell-style-name=\"open\"/>"
           "<table:table-column table:number-columns-repeated=\"9\"/>"
           "<table:table-row>"
           "<table:table-cell table:style-name=\"open\"/><table:table-cell table:style-name=\"hidden\"/>"
           "<table:table-cell table:style-name=\"locked\"/><table:table-cell table:style-name=\"child\"/>"
           "<table:table-cell table:style-name=\"silent\"/>"
           "<table:table-cell office:value-type=\"string\"><text:p>kept</text:p></table:table-cell>"
           "</table:table-row>"
           "<table:table-row><table:table-cell table:number-columns-repeated=\"3\"/></table:table-row>"
           "<table:table-row table:default-cell-style-name=\"open\"><table:table-cell/></table:table-row>"
           "</table:table></office:spreadsheet></office:body></office:document-content>";
}

// By default the table carries table:protected="true"; any table argument replaces that default
// rather than adding to it, so passing "" leaves the sheet unprotected.
Document protected_document(std::string_view table_attributes = " table:protected=\"true\"",
                            std::string_view spreadsheet_attributes = "") {
    std::string content = protected_content(table_attributes);
    // 19 is the length of "<office:spreadsheet", so the attributes land right after the tag name
    // and before its closing ">". Like the table attributes, they need a leading space, and an
    // empty string leaves the text as it was.
    content.insert(content.find("<office:spreadsheet") + 19, spreadsheet_attributes);
    Document d;
    d.content = test::parse_document(content);
    // The style set is built from the content tree alone, which here holds both the common and the
    // automatic cell styles, and it is in place before the sheets are rebuilt from that tree.
    d.style_set = StyleSet::build(nullptr, d.content);
    d.rebuild_sheets();
    return d;
}

TEST(ProtectedSheet, CellStylesDecideWhichPlacesStayEditable) {
    const Document d = protected_document();
    struct Place {
        std::uint64_t row, column;
        bool locked;
        const char* why;
    };
    // Rows and columns are zero-based: {0, 2} is C1 with the "locked" style, {2, 1} is B3 in the
    // row whose default is "open", row 7 lies past the three rows written, and column 500 lies
    // past the ten declared columns.
    const Place places[] = {
        {0, 0, false, "cell-protect none"},
        {0, 1, false, "formula-hidden alone"},
        {0, 2, true, "hidden-and-protected over an open parent"},
        {0, 3, false, "inherited from its parent"},
        {0, 4, true, "a style that says nothing"},
        {0, 5, true, "no style in a column without a default"},
        {1, 0, false, "no style in an open column"},
        {1, 1, true, "no style in a plain column"},
        {2, 1, false, "the row's default cell style"},
        {7, 0, false, "past the rows, in an open column"},
        {7, 1, true, "past the rows, in a plain column"},
        {0, 500, true, "past the columns"},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.why);
        // block_locked takes the sheet index, then the first row and column, then the last row and
        // column, so a one-cell block asks about that place alone. cell_edit_block must give
        // Protected for exactly the same places.
        EXPECT_EQ(d.block_locked(0, p.row, p.column, p.row, p.column), p.locked);
        EXPECT_EQ(d.cell_edit_block(0, p.row, p.column) == EditRefusal::Protected, p.locked);
    }
    // Rows 2 to 10 of column A mix an unstyled cell, a cell in the row whose default is "open" and
    // rows past the end; none of them locks.
    EXPECT_FALSE(d.block_locked(0, 1, 0, 9, 0)) << "column A is open all the way down";
    // Columns A to C of row 1 include C1, so that one locked cell locks the whole block.
    EXPECT_TRUE(d.block_locked(0, 0, 0, 0, 1 + 1)) << "a block reaching a locked cell";
}

TEST(ProtectedSheet, OnlyAProtectedSheetLocks) {
    // A protected document structure guards the sheets as a whole, not their cells.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {" table:protected=\"false\"", ""}, {"", " table:structure-protected=\"true\""}};
    for (const auto& [table, spreadsheet] : cases) {
        SCOPED_TRACE(std::string(table) + spreadsheet);
        // An empty table argument replaces the protected default, so the first two cases drop or
        // negate table:protected, while the third protects only the document structure.
        Document d = protected_document(table, spreadsheet);
        EXPECT_FALSE(d.block_locked(0, 0, 0, 100, 100));
        // E1 carries the "silent" style, a place that locks on a protected sheet; an insertion at
        // row 0 is refused on a protected sheet, as the next test shows.
        EXPECT_TRUE(d.set_cell(0, 0, 4, CellValue::Text{"x"}).has_value());
        EXPECT_TRUE(d.restructure(0, {RestructureOp::InsertRows, 0, 1}).has_value());
    }
}

TEST(ProtectedSheet, WritesToLockedPlacesAndRestructuresChangeNothing) {
    Document d = protected_document();
    // The serialized content before any attempt, so the end of the test can show that the refusals
    // left the tree untouched.
    const std::string before = xml_text(d.content);
    const CellValue text = CellValue::Text{"x"};
    // F1 holds text with no style in a column without a default, and B10 lies past the rows in
    // that plain column; both are locked places.
    EXPECT_EQ(d.set_cell(0, 0, 5, text).error(), EditRefusal::Protected);
    EXPECT_EQ(d.set_cell(0, 9, 1, text).error(), EditRefusal::Protected);
    // All or none: an open place beside a locked one is not written either.
    const CellWrite writes[] = {{0, 0, &text}, {0, 2, &text}};
    EXPECT_EQ(d.set_cells(0, writes).error(), EditRefusal::Protected);
    const CellRunWrite run{1, 1, 0, 3, &text};  // the unstyled run reaches column B
    EXPECT_EQ(d.set_cell_runs(0, std::span(&run, 1)).error(), EditRefusal::Protected);
    // Each of the four kinds is refused at index 0 with the Protected refusal, not with one about
    // references.
    for (const auto kind : {RestructureOp::InsertRows, RestructureOp::DeleteRows, RestructureOp::InsertColumns,
                            RestructureOp::DeleteColumns}) {
        auto done = d.restructure(0, {kind, 0, 1});
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().kind, RestructureRefusal::Protected);
    }
    EXPECT_EQ(xml_text(d.content), before);

    // The same document still accepts writes to open places: A1, and A21 past the written rows in
    // the open column, whose cell can then be found and read back.
    ASSERT_TRUE(d.set_cell(0, 0, 0, text).has_value());
    ASSERT_TRUE(d.set_cell(0, 20, 0, text).has_value());
    EXPECT_EQ(read_cell_value(*cell_at(d.content, d.sheets[0], 20, 0).element), text);
}

TEST(ProtectedSheet, TheCorpusSheetLocksEveryCell) {
    // The corpus file marks its first sheet locked as a whole; A1 and D51 are both refused.
    const std::string bytes = test::read_file(std::string(QELG_CORPUS_DIR) + "/sods/protected.ods");
    auto opened = Document::open(test::as_bytes(bytes));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_TRUE(opened->sheets[0].locked);
    EXPECT_EQ(opened->cell_edit_block(0, 0, 0), EditRefusal::Protected);
    EXPECT_EQ(opened->cell_edit_block(0, 50, 3), EditRefusal::Protected);
}

}  // namespace
}  // namespace zavu::core
