// Copy, cut, paste and Delete in the sheet view, from the clipboard events of headless frames.
#include <gtest/gtest.h>

#include "app/support/view_fixture.hpp"
#include "ui/i18n.hpp"
#include "ui/support/little_memory.hpp"

#include <functional>

// The German catalog's text, which the unreadable-clipboard test parses with Catalog::parse to
// check that each failure message also appears translated.
extern const std::string_view qelg_po_de;

namespace qelg {
namespace {

using namespace qelg::test;
using zavu::core::CellValue;
using V = CellValue;

// A1 "a", B1 "b"; A2 "c", B2 empty; C2 a formula; rows 3 and 4 hold nothing.
const std::string SHEET = content_xml(
    "", "<table:table table:name=\"S\"><table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>b</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>c</text:p></table:table-cell>"
        "<table:table-cell/><table:table-cell table:formula=\"of:=1+1\" office:value-type=\"float\" "
        "office:value=\"2\"><text:p>2</text:p></table:table-cell></table:table-row></table:table>");

// The message expected whenever a paste or a cut would write over a formula cell; the refused
// paste over C2 and the cut across row 2 both compare against it.
const std::string FORMULA_MESSAGE = "This cell holds a formula, which this version does not edit.";

// Each test gets a fresh Harness holding SHEET with no catalog installed, so the messages compare
// against their English texts.
struct ClipboardViewTest : ::testing::Test {
    Harness h;
    void SetUp() override {
        // The catalog is emptied before the document opens, so no translation installed by an
        // earlier test reaches the messages checked here.
        zavu::ui::install_catalog(std::nullopt);
        h.install(open_document(SHEET));
    }
    SheetView& view() { return h.view(); }
    // Sets the selection directly, without input events; the selected rectangle spans both corners
    // whichever one is the anchor.
    void select(CellPosition anchor, CellPosition cursor) {
        view().anchor = anchor;
        view().cursor = cursor;
    }
    // The ranges are half-open: text(0, 1, 0, 2) reads row 0, columns 0 and 1, and text(1, 2, 0,
    // 3) reads row 1, columns 0 to 2.
    std::string text(std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1) {
        return range_as_tsv(*view().document, *view().current(), r0, r1, c0, c1);
    }
    // Tells a place with no cell element (nullopt) apart from an element that reads as Empty,
    // which a cut leaves behind.
    std::optional<CellValue> value_at(std::uint64_t row, std::uint64_t column) {
        const auto at = zavu::core::cell_at(view().document->content, *view().current(), row, column);
        if (!at.element) return std::nullopt;
        return zavu::core::read_cell_value(*at.element);
    }
    // The shell's undo depth; the tests use it to tell whether an edit was committed, and a copy
    // or a refused edit must leave it unchanged.
    std::size_t undo_steps() const { return h.shell->history.depth(); }
};

// The selection is A1:B2, given from its bottom-right corner; each row ends in "\n" and fields are
// tab-separated, so the empty B2 yields "c\t\n".
TEST_F(ClipboardViewTest, CopyPutsTheSelectionOnTheClipboard) {
    select({1, 1}, {0, 0});  // whichever corner the anchor is on
    h.runner.copy();
    // Queued runner events take effect only while frames run.
    h.frames();
    EXPECT_EQ(h.runner.clipboard(), "a\tb\nc\t\n");
    EXPECT_EQ(undo_steps(), 0u);
}

// A 2 by 2 block with CRLF line ends pasted at C3: the numeric fields become Float values, the
// whole block is a single undo step, and the selection becomes the block.
TEST_F(ClipboardViewTest, PasteWritesOneUndoStepAndSelectsTheBlock) {
    select({2, 2}, {2, 2});
    view().message = "cleared by the paste";
    h.runner.paste("1\t2\r\n3\t4\r\n");
    h.frames();
    EXPECT_EQ(value_at(2, 2), V{V::Float{1}});
    EXPECT_EQ(value_at(2, 3), V{V::Float{2}});
    EXPECT_EQ(value_at(3, 2), V{V::Float{3}});
    EXPECT_EQ(value_at(3, 3), V{V::Float{4}});
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(view().anchor, (CellPosition{2, 2}));
    EXPECT_EQ(view().cursor, (CellPosition{3, 3}));
    EXPECT_FALSE(view().message);
    // The grid grows with the used area.
    h.frames();
    ASSERT_TRUE(view().geometry);
    // After the paste the used area reaches row 4 (index 3), and the grid shows 40 rows beyond it:
    // 4 + 40.
    EXPECT_EQ(view().geometry->rows(), 4u + 40u);
}

// Rows of two fields and one field make a 2 by 2 block from A4 to B5; the short row's missing
// field writes nothing, so B5 gets no cell.
TEST_F(ClipboardViewTest, PastedRowsOfDifferentLengthsSelectTheWidest) {
    select({3, 0}, {3, 0});
    h.runner.paste("a\tb\nc");
    h.frames();
    EXPECT_EQ(view().anchor, (CellPosition{3, 0}));
    EXPECT_EQ(view().cursor, (CellPosition{4, 1}));
    EXPECT_EQ(value_at(4, 1), std::nullopt);  // the short row's missing place
}

// A single empty line writes no cell, so the earlier selection stays and no step is added.
TEST_F(ClipboardViewTest, APasteThatWritesNothingKeepsTheSelection) {
    select({3, 0}, {4, 1});
    h.runner.paste("\n");
    h.frames();
    EXPECT_EQ(view().anchor, (CellPosition{3, 0}));
    EXPECT_EQ(view().cursor, (CellPosition{4, 1}));
    EXPECT_EQ(undo_steps(), 0u);
}

// An empty clipboard is not an empty field: A1 keeps "a", and the earlier message stays because
// nothing was attempted.
TEST_F(ClipboardViewTest, AnEmptyClipboardPastesNothing) {
    select({0, 0}, {0, 0});  // A1 holds "a", which an empty field would empty
    view().message = "kept";
    h.runner.paste("");
    h.frames();
    EXPECT_EQ(value_at(0, 0), V{V::Text{"a"}});
    EXPECT_EQ(view().cursor, (CellPosition{0, 0}));
    EXPECT_EQ(view().message, "kept");
    EXPECT_EQ(undo_steps(), 0u);
}

// Two failures arrive as ClipboardFailure values with no text, and one as text that is not valid
// UTF-8; each must leave A1 and the history untouched.
TEST_F(ClipboardViewTest, AClipboardTextThatCannotBeReadShowsWhyAndWritesNothing) {
    using zavu::ui::gui::ClipboardFailure;
    struct Case {
        std::optional<ClipboardFailure> failure;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {ClipboardFailure::NoText, "", "The clipboard holds no text, so nothing was pasted."},
        {ClipboardFailure::NoAnswer, "",
         "The program that holds the clipboard did not hand its text over, so nothing was pasted."},
        {std::nullopt, "x\t\xff\xfe", "The clipboard's text is not valid UTF-8, so nothing was pasted."},
    };
    // Each case resets the selection and the message. In German mode the expected text is the
    // installed catalog's translation of the English message, and a missing translation stops the
    // case.
    const auto run = [&](bool german) {
        for (const auto& c : cases) {
            select({0, 0}, {0, 0});
            view().message.reset();
            // The failure kinds go through paste_failed; only the third case delivers actual text.
            if (c.failure) h.runner.paste_failed(*c.failure);
            else h.runner.paste(c.text);
            h.frames();
            const std::optional<std::string_view> translation =
                german ? zavu::ui::installed_catalog()->translation(c.message) : std::string_view(c.message);
            ASSERT_TRUE(translation) << c.message;
            EXPECT_EQ(view().message, std::string(*translation));
            EXPECT_EQ(value_at(0, 0), V{V::Text{"a"}});
            EXPECT_EQ(undo_steps(), 0u);
        }
    };
    run(false);
    // The German catalog is installed for the second run and removed afterwards.
    auto catalog = zavu::ui::Catalog::parse(qelg_po_de);
    ASSERT_TRUE(catalog);
    zavu::ui::install_catalog(std::move(*catalog));
    run(true);
    zavu::ui::install_catalog(std::nullopt);
}

// A 2 by 2 block at B1 would cover B1:C2, and C2 holds a formula, so the whole paste is refused:
// B1 keeps "b" and the cursor does not move.
TEST_F(ClipboardViewTest, ARefusedPasteShowsWhyAndWritesNothing) {
    select({0, 1}, {0, 1});
    h.runner.paste("x\ty\nz\tw");  // its bottom-right place is the formula
    h.frames();
    EXPECT_EQ(view().message, FORMULA_MESSAGE);
    EXPECT_EQ(value_at(0, 1), V{V::Text{"b"}});
    EXPECT_EQ(view().cursor, (CellPosition{0, 1}));
    EXPECT_EQ(undo_steps(), 0u);
}

// A1:B1 is copied first, then emptied; the cells remain but read as empty, giving "\t\n", all in
// one undo step.
TEST_F(ClipboardViewTest, CutCopiesThenClears) {
    select({0, 0}, {0, 1});
    h.runner.cut();
    h.frames();
    EXPECT_EQ(h.runner.clipboard(), "a\tb\n");
    EXPECT_EQ(text(0, 1, 0, 2), "\t\n");
    EXPECT_EQ(undo_steps(), 1u);
}

// The copy still happens, with C2 giving its stored result 2, but the clear is refused with the
// formula message and the cells keep their text.
TEST_F(ClipboardViewTest, CutOverAFormulaCopiesButClearsNothing) {
    select({1, 0}, {1, 2});
    h.runner.cut();
    h.frames();
    EXPECT_EQ(h.runner.clipboard(), "c\t\t2\n");
    EXPECT_EQ(view().message, FORMULA_MESSAGE);
    EXPECT_EQ(text(1, 2, 0, 3), "c\t\t2\n");
    EXPECT_EQ(undo_steps(), 0u);
}

// Rows 3 to 6 and columns 0 to 5 hold no cells, so Delete changes nothing, adds no step and leaves
// the history clean.
TEST_F(ClipboardViewTest, DeleteWhereThereAreNoCellsMakesNoUndoStep) {
    select({3, 0}, {6, 5});
    h.runner.press(zavu::ui::gui::Key::Delete);
    h.frames(2);
    EXPECT_EQ(undo_steps(), 0u);
    EXPECT_TRUE(h.shell->history.is_clean());
}

// All three events are queued before the frames run: the copy sees the first paste, and the second
// paste then overwrites A1, giving two steps.
TEST_F(ClipboardViewTest, EventsApplyInTheOrderTheyArrived) {
    select({0, 0}, {0, 0});
    h.runner.paste("first");
    h.runner.copy();
    h.runner.paste("second");
    h.frames();
    EXPECT_EQ(h.runner.clipboard(), "first\n");
    EXPECT_EQ(value_at(0, 0), V{V::Text{"second"}});
    EXPECT_EQ(undo_steps(), 2u);
}

// Work that does not fit into memory is not done, the message line says so, and the program
// goes on: a paste leaves the sheet as it was, and a cut whose copy failed empties nothing.
TEST_F(ClipboardViewTest, APasteOrCutThatDoesNotFitIntoMemoryChangesNothingAndSaysWhy) {
    // Skipped when the runner cannot limit memory.
    if (!zavu::ui::testing::can_limit_memory()) GTEST_SKIP() << "the address sanitizer reserves more than any limit";
    // True only if there is no step, A1 still holds "a" and the clipboard still holds "before".
    auto unchanged = [&] {
        return undo_steps() == 0 && value_at(0, 0) == V{V::Text{"a"}} && h.runner.clipboard() == "before";
    };
    // Two fields of 16 << 20 = 16,777,216 bytes each, far beyond the 4 MiB limit below.
    const std::string block = std::string(16 << 20, 'x') + "\t" + std::string(16 << 20, 'y') + "\n";
    select({3, 0}, {3, 0});
    h.runner.set_clipboard("before");
    // with_little_memory runs the lambda under the limit and returns its string, so the message
    // and the unchanged check are both computed while the limit holds.
    const std::string pasted = zavu::ui::testing::with_little_memory(4 << 20, [&] {
        // Called directly on the view rather than queued through the runner.
        view().paste_text(block, h.shell->history);
        return view().message.value_or("no message") + (unchanged() ? "" : " (and something changed)");
    });
    EXPECT_EQ(pasted, "There is not enough memory for this paste, so nothing was pasted.");

    // A sheet used to its last cell, whose text would take 16 GiB.
    h.install(open_document(content_xml(
        "", "<table:table table:name=\"S\"><table:table-row><table:table-cell office:value-type=\"string\">"
            "<text:p>a</text:p></table:table-cell></table:table-row>"
            "<table:table-row table:number-rows-repeated=\"1048574\"><table:table-cell/></table:table-row>"
            "<table:table-row><table:table-cell table:number-columns-repeated=\"16383\"/>"
            "<table:table-cell office:value-type=\"string\"><text:p>z</text:p></table:table-cell>"
            "</table:table-row></table:table>")));
    // Selects the whole grid: 1,048,576 × 16,384 = 2^34 places. At one byte or more each, that is
    // at least 16 GiB of text.
    select({0, 0}, {1048575, 16383});
    h.runner.set_clipboard("before");
    // The copy fails under 64 MiB, so the cut's clear never runs, and the clipboard keeps
    // "before".
    const std::string cut = zavu::ui::testing::with_little_memory(64 << 20, [&] {
        h.runner.cut();
        h.frames();
        return view().message.value_or("no message") + (unchanged() ? "" : " (and something changed)");
    });
    EXPECT_EQ(cut, "There is not enough memory to copy these cells, so nothing was copied.");
}

TEST_F(ClipboardViewTest, WithoutTheSheetNothingIsCopiedOrCleared) {
    // SHEET has a single table, so sheet index 5 does not exist.
    view().current_sheet = 5;
    h.runner.set_clipboard("before");
    view().copy_selection();
    view().clear_selection(h.shell->history);
    // An empty paste returns before any sheet is looked up, so it neither sets a message nor adds
    // a step.
    view().paste_text("", h.shell->history);  // an empty value needs no sheet
    EXPECT_EQ(h.runner.clipboard(), "before");
    EXPECT_EQ(undo_steps(), 0u);
    EXPECT_FALSE(view().message);
    view().paste_text("x", h.shell->history);
    // A non-empty paste needs the sheet, and says there is none.
    EXPECT_EQ(view().message, "There is no cell there.");
}

// Row 1 holds one cell of every kind, each showing a text that would not read back as its
// value; rows 3 and below are empty.
const std::string TYPED = content_xml(
    "", "<table:table table:name=\"T\"><table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1234.5\"><text:p>1,234.50</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"><text:p>25%</text:p></table:table-cell>"
        "<table:table-cell table:style-name=\"money\" office:value-type=\"currency\" office:currency=\"EUR\" "
        "office:value=\"70.71\"><text:p>70.71 €</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"currency\" office:value=\"3\"><text:p>3.00</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-02-29\"><text:p>02/29/24</text:p>"
        "</table:table-cell>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT12H30M00S\"><text:p>12:30 PM</text:p>"
        "</table:table-cell>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>WAHR</text:p>"
        "</table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>12</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>x</text:p><text:p>y</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=1+1\" office:value-type=\"float\" office:value=\"2\">"
        "<text:p>2.00</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=1/0\"><text:p>#DIV/0!</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A1]\"/>"
        "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" office:value=\"7\">"
        "<text:p>7.0</text:p></table:table-cell>"
        "</table:table-row></table:table>");

// Copies all 14 places of row 1 and pastes them at B3. Each place must receive the value its cell
// held rather than its shown text, and no formula may be carried over.
TEST(ClipboardValues, APasteOfTheProgramsOwnCopyWritesTheValuesTheCellsHeld) {
    Harness h;
    zavu::ui::install_catalog(std::nullopt);
    h.install(open_document(TYPED));
    struct Case {
        const char* kind;
        std::optional<CellValue> pasted;
    };
    const Case cases[] = {
        {"number", V{V::Float{1234.5}}},
        {"percentage", V{V::Percentage{0.25}}},
        {"currency with its code", V{V::Currency{"EUR", 70.71}}},
        {"currency without a code", V{V::Currency{std::nullopt, 3}}},
        {"date", V{V::Date{"2024-02-29"}}},
        {"time", V{V::Time{"PT12H30M00S"}}},
        {"boolean", V{V::Boolean{true}}},
        {"text that reads as a number", V{V::Text{"12"}}},
        {"text of two lines", V{V::Text{"x\ny"}}},
        {"formula: its stored result", V{V::Float{2}}},
        {"formula without a stored result: its shown text", V{V::Text{"#DIV/0!"}}},
        {"formula that shows nothing", V{V::Empty{}}},
        {"repeated cell, first place", V{V::Float{7}}},
        {"repeated cell, second place", V{V::Float{7}}},
    };
    // One case per place: twelve cell elements, plus one more because the last is repeated over
    // two columns.
    const std::uint64_t width = std::size(cases);
    h.view().anchor = {0, 0};
    h.view().cursor = {0, width - 1};
    h.runner.copy();
    h.frames();
    h.view().anchor = h.view().cursor = {2, 1};
    h.runner.paste(h.runner.clipboard());
    h.frames();
    // The block runs from column 1 to 1 + 14 − 1 = 14.
    EXPECT_EQ(h.view().cursor, (CellPosition{2, width}));
    const zavu::core::Sheet& sheet = *h.view().current();
    for (std::uint64_t j = 0; j < width; ++j) {
        const auto at = zavu::core::cell_at(h.view().document->content, sheet, 2, 1 + j);
        const std::optional<CellValue> got =
            at.element ? std::optional(zavu::core::read_cell_value(*at.element)) : std::nullopt;
        EXPECT_EQ(got, cases[j].pasted) << cases[j].kind;
        // A pasted formula cell arrives as its value only, with no formula attribute.
        if (at.element) {
            EXPECT_FALSE(zavu::core::xml::attr_value(*at.element, zavu::core::xml::Namespace::Table, "formula"))
                << cases[j].kind;
        }
    }
    // The copy adds no step, so the single step is the paste.
    EXPECT_EQ(h.shell->history.depth(), 1u);
}

// Copied values come back only when the clipboard text matches the copy apart from its line ends.
// Any other text is parsed as typed input, so "3" becomes Float 3 and "70.71 €" stays text.
TEST(ClipboardValues, OnlyTheCopiedTextItselfPastesTheCopiedValues) {
    struct Case {
        const char* clipboard;
        std::vector<CellValue> pasted;  // into A3 and on
    };
    const Case cases[] = {
        {"70.71 €\t3.00\n", {V{V::Currency{"EUR", 70.71}}, V{V::Currency{std::nullopt, 3}}}},
        // Line ends that a clipboard changed make the same rows and fields.
        {"70.71 €\t3.00\r\n", {V{V::Currency{"EUR", 70.71}}, V{V::Currency{std::nullopt, 3}}}},
        {"70.71 €\t3.00", {V{V::Currency{"EUR", 70.71}}, V{V::Currency{std::nullopt, 3}}}},
        // Another program's text is typed input, also where it differs only a little.
        {"70.71 €\t3\n", {V{V::Text{"70.71 €"}}, V{V::Float{3}}}},
        {"70.71 €\t3.00\n\n", {V{V::Text{"70.71 €"}}, V{V::Float{3}}}},
        {"70.71 €\n", {V{V::Text{"70.71 €"}}}},
    };
    // Each case uses a fresh Harness, so it copies and pastes into an unchanged TYPED document.
    for (const Case& c : cases) {
        Harness h;
        zavu::ui::install_catalog(std::nullopt);
        h.install(open_document(TYPED));
        h.view().anchor = {0, 2};
        h.view().cursor = {0, 3};
        h.runner.copy();
        h.frames();
        // C1:D1 are copied as their shown texts, which are not the values they store.
        ASSERT_EQ(h.runner.clipboard(), "70.71 €\t3.00\n");
        h.view().anchor = h.view().cursor = {2, 0};
        h.runner.paste(c.clipboard);
        h.frames();
        for (std::size_t j = 0; j < c.pasted.size(); ++j) {
            const auto at = zavu::core::cell_at(h.view().document->content, *h.view().current(), 2, j);
            ASSERT_TRUE(at.element) << c.clipboard;
            EXPECT_EQ(zavu::core::read_cell_value(*at.element), c.pasted[j]) << c.clipboard << " column " << j;
        }
    }
}

// Within its document a value keeps its cell style, which says how it is shown (LibreOffice
// reads money as money only through it); another document's styles mean other things.
TEST(ClipboardValues, CutAndPasteMovesTheValuesWithTheirStylesAndIntoAnotherDocumentWithout) {
    // Cuts B1:C1 (a percentage with no style and a currency styled "money") and pastes them at E5,
    // giving two steps: the cut and the paste.
    Harness h;
    zavu::ui::install_catalog(std::nullopt);
    h.install(open_document(TYPED));
    h.view().anchor = {0, 1};
    h.view().cursor = {0, 2};
    h.runner.cut();
    h.frames();
    h.view().anchor = h.view().cursor = {4, 4};
    h.runner.paste(h.runner.clipboard());
    h.frames();
    const auto value = [&](std::uint64_t row, std::uint64_t column) -> std::optional<CellValue> {
        const auto at = zavu::core::cell_at(h.view().document->content, *h.view().current(), row, column);
        return at.element ? std::optional(zavu::core::read_cell_value(*at.element)) : std::nullopt;
    };
    // The cut leaves cell elements behind that read as Empty.
    EXPECT_EQ(value(0, 1), (V{V::Empty{}}));
    EXPECT_EQ(value(0, 2), (V{V::Empty{}}));
    EXPECT_EQ(value(4, 4), V{V::Percentage{0.25}});
    EXPECT_EQ(value(4, 5), (V{V::Currency{"EUR", 70.71}}));
    // Gives the cell's table:style-name, or nullopt when the cell has none.
    const auto style = [&](std::uint64_t row, std::uint64_t column) -> std::optional<std::string> {
        const auto at = zavu::core::cell_at(h.view().document->content, *h.view().current(), row, column);
        const auto name = zavu::core::xml::attr_value(*at.element, zavu::core::xml::Namespace::Table, "style-name");
        return name ? std::optional<std::string>(*name) : std::nullopt;
    };
    // Within the same document the currency keeps its "money" style.
    EXPECT_EQ(style(4, 5), "money");
    EXPECT_EQ(style(4, 4), std::nullopt);
    EXPECT_EQ(h.shell->history.depth(), 2u);

    // What was copied outlives the document it came from.
    h.install(open_document(SHEET));
    h.view().anchor = h.view().cursor = {3, 0};
    h.runner.paste(h.runner.clipboard());
    h.frames();
    EXPECT_EQ(value(3, 0), V{V::Percentage{0.25}});
    EXPECT_EQ(value(3, 1), (V{V::Currency{"EUR", 70.71}}));
    // The value arrives in the other document, but its style does not.
    EXPECT_EQ(style(3, 1), std::nullopt);
}

}  // namespace
}  // namespace qelg
