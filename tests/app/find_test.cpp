// Find and replace through the real shell and sheet view in a headless runner: the search over
// the shown sheets, the bar's rows and status texts, stepping with wrap-around, replacing one
// hit or all of them as one undo step, searching again after a change, and the find shortcuts.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "app/support/view_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/writer.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
using zavu::core::CellValue;
using zavu::ui::FindFocus;
using zavu::ui::FindMatch;
namespace gui = zavu::ui::gui;
using gui::CTRL;
using gui::Key;
using gui::SHIFT;

std::string text_cell(std::string_view text, std::string_view attributes = "") {
    return "<table:table-cell office:value-type=\"string\"" + std::string(attributes) + "><text:p>" +
           std::string(text) + "</text:p></table:table-cell>";
}
std::string row(std::string_view cells, std::string_view attributes = "") {
    return "<table:table-row" + std::string(attributes) + ">" + std::string(cells) + "</table:table-row>";
}
std::string table(std::string_view name, std::string_view rows, std::string_view attributes = "") {
    return "<table:table table:name=\"" + std::string(name) + "\"" + std::string(attributes) + ">" +
           std::string(rows) + "</table:table>";
}

// "A" finds: a, Banana three times, not ä; the spanning cell's own place but not the covered
// one; nothing in the hidden sheet; a cell repeated over two columns of a repeated row at all
// four places.
const std::string SEARCHED = content_xml(
    "", table("One", row(text_cell("a") + text_cell("Banana") + text_cell("\u00E4")) +
                         row(text_cell("xa", " table:number-columns-spanned=\"2\"") +
                             "<table:covered-table-cell office:value-type=\"string\"><text:p>a</text:p>"
                             "</table:covered-table-cell>")) +
            table("Hidden", row(text_cell("a")), " table:display=\"false\"") +
            table("Three", row(text_cell("\u00C4 A", " table:number-columns-repeated=\"2\""),
                               " table:number-rows-repeated=\"2\"")));

// "1" finds two hits in A1 and one in A2 (text), one in the formula B1 and one in the number C1.
const std::string MIXED = content_xml(
    "", table("S", row(text_cell("1 x 1") +
                       "<table:table-cell table:formula=\"of:=1\" office:value-type=\"float\" office:value=\"1\">"
                       "<text:p>1</text:p></table:table-cell>"
                       "<table:table-cell office:value-type=\"float\" office:value=\"12.5\"><text:p>12.5</text:p>"
                       "</table:table-cell>") +
                       row(text_cell("10"))));

std::string column_of(std::initializer_list<std::string_view> texts) {
    std::string rows;
    for (std::string_view t : texts) rows += row(text_cell(t));
    return content_xml("", table("S", rows));
}

// The process's peak resident size so far.
long peak_rss_kib() {
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Caps the address space at what the process maps now plus `extra` bytes.
void cap_address_space(std::size_t extra) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const auto limit = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + extra);
    struct rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
}

struct FindTest : ::testing::Test {
    Harness h;

    void SetUp() override { zavu::ui::install_catalog(std::nullopt); }

    zavu::ui::FindBar& bar() { return h.shell->find_bar; }
    SheetView& view() { return h.view(); }

    // The input, then only the frames that a window draws for it: what they show is what a
    // person sees.
    void settle() { h.runner.frames_as_window(*h.shell); }
    // A key with its modifiers held, which are let go afterwards.
    void press(Key key, gui::Modifiers modifiers = gui::NO_MODIFIERS) {
        h.runner.press(key, modifiers);
        if (modifiers != gui::NO_MODIFIERS) h.runner.hold(gui::NO_MODIFIERS);
        settle();
    }
    void type(std::string text) {
        h.runner.type(std::move(text));
        settle();
    }
    // Opens the bar with Ctrl+F and types the find text into its field.
    void find(std::string text) {
        press(Key::F, CTRL);
        type(std::move(text));
    }
    const gui::WidgetRecord* widget(std::string_view text) const { return h.runner.find_widget(text); }
    void click(std::string_view text) {
        const gui::WidgetRecord* w = widget(text);
        ASSERT_NE(w, nullptr) << "no widget " << text;
        h.runner.click(w->center());
        settle();
    }
    // The field of the bar that holds the keyboard focus: "find", "replace" or "".
    std::string focused_field() const {
        ImGuiWindow* window = ImGui::FindWindowByName("##find_bar");
        if (!window || ImGui::GetActiveID() == 0) return "";
        if (ImGui::GetActiveID() == window->GetID("##find_field")) return "find";
        if (ImGui::GetActiveID() == window->GetID("##replace_field")) return "replace";
        return "";
    }
    std::string cell_text(std::uint64_t r, std::uint64_t c) const {
        const zavu::core::Document& d = *h.shell->view.document;
        const zavu::core::CellAt at = zavu::core::cell_at(d.content, d.sheets.at(0), r, c);
        return at.element ? zavu::core::cell_paragraph_text(at.element->children()) : "";
    }
    CellValue cell_value(std::uint64_t r, std::uint64_t c) const {
        const zavu::core::Document& d = *h.shell->view.document;
        return zavu::core::read_cell_value(*zavu::core::cell_at(d.content, d.sheets.at(0), r, c).element);
    }
};

// A1 holds a ruby over "Tokyo" and then plain text; B1 two rubies whose bases make "Tokyo", as a
// spreadsheet writes phonetic readings character by character; C1 a ruby and a text:s.
const std::string RUBY = content_xml(
    "", table("S", row("<table:table-cell office:value-type=\"string\"><text:p><text:ruby>"
                       "<text:ruby-base>Tokyo</text:ruby-base><text:ruby-text>toukyou</text:ruby-text></text:ruby>"
                       " eki</text:p></table:table-cell>"
                       "<table:table-cell office:value-type=\"string\"><text:p>"
                       "<text:ruby><text:ruby-base>To</text:ruby-base><text:ruby-text>tou</text:ruby-text></text:ruby>"
                       "<text:ruby><text:ruby-base>kyo</text:ruby-base><text:ruby-text>kyou</text:ruby-text>"
                       "</text:ruby></text:p></table:table-cell>"
                       "<table:table-cell office:value-type=\"string\"><text:p><text:ruby><text:ruby-base>a"
                       "</text:ruby-base><text:ruby-text>r</text:ruby-text></text:ruby><text:s/>b</text:p>"
                       "</table:table-cell>")));

TEST_F(FindTest, RubyReadingsAreNotShownFoundOrCopiedAndAReplaceLeavesThemAsTheyAre) {
    h.install(open_document(RUBY));
    const auto paragraph = [&](std::uint64_t column) {
        const zavu::core::Document& d = *h.shell->view.document;
        const auto* cell = zavu::core::cell_at(d.content, d.sheets.at(0), 0, column).element;
        std::string out;
        zavu::core::xml::write_element(out, *cell->find_child(zavu::core::xml::Namespace::Text, "p"));
        return out;
    };
    EXPECT_EQ(cell_text(0, 0), "Tokyo eki");
    EXPECT_EQ(cell_text(0, 1), "Tokyo");
    h.view().cursor = h.view().anchor = {0, 0};
    settle();
    EXPECT_NE(widget("Tokyo eki"), nullptr) << "the content line";
    h.view().cursor = {0, 2};
    h.runner.copy();
    settle();
    EXPECT_EQ(h.runner.clipboard(), "Tokyo eki\tTokyo\ta b\n");

    find("kyou");
    EXPECT_EQ(bar().match_count, 0u) << "only the readings hold it";
    const std::string before_c = paragraph(2);
    find("Tokyo");
    ASSERT_EQ(bar().needle, "Tokyo");
    ASSERT_EQ(bar().match_count, 2u);
    EXPECT_EQ(view().matches[1], (FindMatch{0, {0, 1}, 0, 5}));
    bar().replacement = "Osaka";
    click("Replace all");
    EXPECT_NE(widget("2 replaced"), nullptr);
    EXPECT_EQ(paragraph(0),
              "<text:p><text:ruby><text:ruby-base>Osaka</text:ruby-base><text:ruby-text>toukyou</text:ruby-text>"
              "</text:ruby> eki</text:p>");
    // The replacement goes where the hit begins; the rest of the hit leaves the next base.
    EXPECT_EQ(paragraph(1),
              "<text:p><text:ruby><text:ruby-base>Osaka</text:ruby-base><text:ruby-text>tou</text:ruby-text>"
              "</text:ruby><text:ruby><text:ruby-base></text:ruby-base><text:ruby-text>kyou</text:ruby-text>"
              "</text:ruby></text:p>");
    EXPECT_EQ(cell_text(0, 1), "Osaka");

    // A hit over a text:s has no text of its own to go into: the cell is left whole.
    find("a b");
    ASSERT_EQ(bar().needle, "a b");
    ASSERT_EQ(bar().match_count, 1u);
    bar().replacement = "c";
    click("Replace all");
    EXPECT_NE(widget("0 replaced, 1 left"), nullptr);
    EXPECT_EQ(paragraph(2), before_c);

    press(Key::Z, CTRL);
    EXPECT_EQ(paragraph(0),
              "<text:p><text:ruby><text:ruby-base>Tokyo</text:ruby-base><text:ruby-text>toukyou</text:ruby-text>"
              "</text:ruby> eki</text:p>");
}

TEST_F(FindTest, SearchesTheUsedAreaOfShownSheetsRowByRowWithCharacterOffsets) {
    h.install(open_document(SEARCHED));
    const std::vector<FindMatch> expected = {
        {0, {0, 0}, 0, 1}, {0, {0, 1}, 1, 2}, {0, {0, 1}, 3, 4}, {0, {0, 1}, 5, 6}, {0, {1, 0}, 1, 2},
        {2, {0, 0}, 2, 3}, {2, {0, 1}, 2, 3}, {2, {1, 0}, 2, 3}, {2, {1, 1}, 2, 3},
    };
    EXPECT_EQ(view().find("A")->to_vector(), expected);
    EXPECT_TRUE(view().find("")->empty());

    // Through the bar: the first hit is shown as soon as the text is typed.
    view().cursor = view().anchor = CellPosition{5, 5};
    find("A");
    EXPECT_EQ(view().matches.to_vector(), expected);
    EXPECT_EQ(view().selected_match, 0u);
    EXPECT_EQ(view().cursor, (CellPosition{0, 0}));
    EXPECT_NE(widget("1 of 9"), nullptr);
    EXPECT_EQ(focused_field(), "find") << "typing stays in the field";
    EXPECT_EQ(cell_text(0, 0), "a") << "the typed text never reached the grid";
}

TEST_F(FindTest, StatusTextsAndNoMatchesInTheWarningColour) {
    h.install(open_document(column_of({"one", "two"})));
    press(Key::F, CTRL);
    EXPECT_NE(widget("Find"), nullptr);
    EXPECT_EQ(widget("No matches"), nullptr) << "no status for an empty find text";
    EXPECT_NE(widget("\u00D7"), nullptr);

    type("o");
    EXPECT_NE(widget("1 of 2"), nullptr);
    type("x");
    const gui::WidgetRecord* none = widget("No matches");
    ASSERT_NE(none, nullptr);
    const ImU32 warning = ImGui::ColorConvertFloat4ToU32(gui::visuals().warning_text);
    bool drawn_in_warning = false;
    for (const ImRect& g : glyph_boxes(warning))
        drawn_in_warning |= g.Min.x >= none->min.x - 1 && g.Max.x <= none->max.x + 1;
    EXPECT_TRUE(drawn_in_warning);
    EXPECT_FALSE(widget("Replace")->enabled);
    EXPECT_FALSE(widget("Replace all")->enabled);

    // Resting on "×" names it; clicking it closes the bar, whose results go on the frame after.
    h.runner.move_pointer(widget("\u00D7")->center());
    h.frames(2);
    EXPECT_NE(widget("Close"), nullptr);
    press(Key::Backspace);
    ASSERT_EQ(bar().match_count, 2u);
    click("\u00D7");
    EXPECT_FALSE(bar().open);
    EXPECT_FALSE(bar().has_results);
    EXPECT_TRUE(view().matches.empty());
    EXPECT_FALSE(view().selected_match);
    EXPECT_EQ(widget("Find"), nullptr);
    EXPECT_EQ(bar().needle, "o");
}

TEST_F(FindTest, PreviousAndNextWrapAroundAndRevealTheirMatch) {
    h.install(open_document(column_of({"x", "x", "x"})));
    find("x");
    struct Step {
        std::string_view button;
        std::string_view status;
        std::uint64_t row;
    };
    for (const Step& s : std::vector<Step>{{"Next", "2 of 3", 1}, {"Next", "3 of 3", 2}, {"Next", "1 of 3", 0},
                                           {"Previous", "3 of 3", 2}, {"Previous", "2 of 3", 1}}) {
        click(s.button);
        EXPECT_NE(widget(s.status), nullptr) << s.button << " to " << s.status;
        EXPECT_EQ(view().selected_match, bar().current);
        EXPECT_EQ(view().cursor, (CellPosition{s.row, 0}));
    }
}

TEST_F(FindTest, EnterInTheFindFieldStepsAndKeepsTheFocusShiftEnterStepsBack) {
    h.install(open_document(column_of({"x", "x", "x"})));
    find("x");
    press(Key::Enter);
    EXPECT_EQ(bar().current, 1u);
    EXPECT_EQ(focused_field(), "find");
    EXPECT_FALSE(view().is_editing()) << "the Enter was the field's alone";
    press(Key::Enter);
    EXPECT_EQ(bar().current, 2u);
    press(Key::Enter, SHIFT);
    EXPECT_EQ(bar().current, 1u);
    EXPECT_EQ(view().cursor, (CellPosition{1, 0}));
    EXPECT_NE(widget("2 of 3"), nullptr);
    EXPECT_EQ(focused_field(), "find");
}

TEST_F(FindTest, ShiftEnterStepsBackInEveryOrderTheWindowDeliversTheKeysIn) {
    // Shift's own press and release are modifier changes; a frame holds the input up to Enter's
    // release, so letting go of Shift before Enter comes up puts Shift's release beside the press.
    struct Order {
        std::string_view name;
        bool shift_up_before_enter_up;
    };
    for (const Order& order : {Order{"Shift up last", false}, Order{"Shift up before Enter up (a quick chord)", true}}) {
        SCOPED_TRACE(order.name);
        h.install(open_document(column_of({"x", "x", "x"})));
        bar() = zavu::ui::FindBar{};
        find("x");
        ASSERT_EQ(bar().current, 0u);
        for (std::size_t expected : {2u, 1u, 0u}) {
            h.runner.hold(SHIFT);
            h.runner.key_down(Key::Enter, SHIFT);
            if (order.shift_up_before_enter_up) {
                h.runner.hold(gui::NO_MODIFIERS);
                h.runner.key_up(Key::Enter);
            } else {
                h.runner.key_up(Key::Enter, SHIFT);
                h.runner.hold(gui::NO_MODIFIERS);
            }
            settle();
            EXPECT_EQ(bar().current, expected);
            EXPECT_EQ(view().cursor, (CellPosition{expected, 0}));
            EXPECT_EQ(focused_field(), "find");
        }
        EXPECT_FALSE(view().is_editing());
    }
}

TEST_F(FindTest, ReplaceAllWritesTextCellsOnlyAsOneUndoStep) {
    h.install(open_document(MIXED));
    find("1");
    ASSERT_EQ(bar().match_count, 5u);
    bar().replacement = "2";
    click("Replace all");
    EXPECT_NE(widget("3 replaced, 2 left"), nullptr);
    EXPECT_EQ(cell_text(0, 0), "2 x 2");
    EXPECT_EQ(cell_value(1, 0), CellValue(CellValue::Text{"20"})) << "a replaced text is never parsed";
    EXPECT_EQ(cell_value(0, 1), CellValue(CellValue::Float{1})) << "formulas keep their result";
    EXPECT_EQ(cell_value(0, 2), CellValue(CellValue::Float{12.5}));
    EXPECT_EQ(h.shell->history.depth(), 1u);
    // The search that the change causes finds what is left; the message stays.
    EXPECT_EQ(bar().match_count, 2u);
    EXPECT_NE(widget("1 of 2"), nullptr);
    EXPECT_NE(widget("3 replaced, 2 left"), nullptr);

    press(Key::Z, CTRL);  // the focus is in no field after the click
    EXPECT_EQ(cell_text(0, 0), "1 x 1");
    EXPECT_EQ(cell_text(1, 0), "10");
    EXPECT_EQ(h.shell->history.depth(), 0u);
    EXPECT_EQ(bar().match_count, 5u) << "searched again after the undo";
    press(Key::Y, CTRL);
    EXPECT_EQ(cell_text(1, 0), "20");
    EXPECT_EQ(bar().match_count, 2u) << "and after the redo";

    // Replacing what cannot be replaced writes nothing and adds no step.
    click("Replace all");
    EXPECT_NE(widget("0 replaced, 2 left"), nullptr);
    EXPECT_EQ(h.shell->history.depth(), 1u);

    // A new find text drops the message.
    click("Find");
    type("x");
    EXPECT_EQ(bar().needle, "1x");
    EXPECT_EQ(widget("0 replaced, 2 left"), nullptr);
    EXPECT_NE(widget("No matches"), nullptr);
}

TEST_F(FindTest, ReplaceGoesPastTheOccurrencesThatTheReplacementItselfHolds) {
    struct Case {
        std::string replacement;
        std::string first, second;
    };
    for (const Case& c : std::vector<Case>{{"ab", "ab a", "ab ab"}, {"aa", "aa a", "aa aa"}, {"b", "b a", "b b"}}) {
        h.shell->history.clear();
        bar() = zavu::ui::FindBar{};
        h.install(open_document(column_of({"a a"})));
        find("a");
        bar().replacement = c.replacement;
        click("Replace");
        EXPECT_EQ(cell_text(0, 0), c.first) << c.replacement;
        click("Replace");
        EXPECT_EQ(cell_text(0, 0), c.second) << c.replacement;
        EXPECT_EQ(h.shell->history.depth(), 2u) << "one step per request";
    }
}

TEST_F(FindTest, AfterReplacingTheLastMatchTheShownOneIsTheLastAndTheSelectedOneTheFirst) {
    h.install(open_document(column_of({"a", "a", "a"})));
    find("a");
    click("Previous");
    ASSERT_EQ(bar().current, 2u);
    bar().replacement = "b";
    click("Replace");
    EXPECT_EQ(cell_text(2, 0), "b");
    EXPECT_NE(widget("2 of 2"), nullptr) << "the current match is clamped to the last";
    EXPECT_EQ(view().selected_match, 0u) << "a selected match past the end goes back to the first";
    click("Replace");
    EXPECT_EQ(cell_text(0, 0), "b") << "the next Replace writes over the selected match";
    EXPECT_EQ(cell_text(1, 0), "a");
}

TEST_F(FindTest, EnterInTheReplaceFieldReplacesAndWithNothingToFindReportsNone) {
    h.install(open_document(column_of({"a", "a"})));
    press(Key::H, CTRL);
    EXPECT_EQ(focused_field(), "find") << "nothing to find yet";
    click("Replace with");
    EXPECT_EQ(focused_field(), "replace");
    press(Key::Enter);
    EXPECT_NE(widget("0 replaced"), nullptr);
    EXPECT_EQ(focused_field(), "replace");
    EXPECT_EQ(h.shell->history.depth(), 0u);

    bar().needle = "a";
    type("z");
    press(Key::Enter);
    EXPECT_EQ(cell_text(0, 0), "z");
    EXPECT_NE(widget("1 replaced"), nullptr);
    EXPECT_FALSE(view().is_editing());

    press(Key::H, CTRL);
    EXPECT_EQ(focused_field(), "replace") << "with a find text, Ctrl+H goes to the replacement";
}

TEST_F(FindTest, EscapeClosesTheBarKeepingItsTextAndTheNextOpeningSearchesAfresh) {
    h.install(open_document(column_of({"b", "b", "b"})));
    find("b");
    click("Next");
    bar().replacement = "c";
    click("Replace");
    ASSERT_TRUE(bar().replace_status);
    ASSERT_EQ(bar().current, 1u);

    click("Find");
    press(Key::Escape);
    EXPECT_FALSE(bar().open);
    EXPECT_FALSE(bar().last_search);
    EXPECT_EQ(bar().needle, "b") << "Escape keeps the typed text";
    EXPECT_TRUE(view().matches.empty());

    view().cursor = view().anchor = CellPosition{3, 3};
    press(Key::F, CTRL);
    EXPECT_EQ(bar().current, 0u);
    EXPECT_FALSE(bar().replace_status);
    EXPECT_EQ(view().cursor, (CellPosition{0, 0})) << "the first hit is shown again";
    EXPECT_EQ(focused_field(), "find");
    type("a");  // the whole text was selected, so typing replaces it
    EXPECT_EQ(bar().needle, "a");
}

TEST_F(FindTest, FindShortcutsWorkFromTheFieldWhileTheGlobalOnesDoNot) {
    h.install(open_document(column_of({"q", "q", "q"})));
    press(Key::F3);  // closed: opens and focuses
    EXPECT_TRUE(bar().open);
    EXPECT_EQ(focused_field(), "find");
    type("q");
    ASSERT_EQ(bar().match_count, 3u);
    press(Key::F3);
    EXPECT_EQ(bar().current, 1u);
    press(Key::F3, SHIFT);
    press(Key::F3, SHIFT);
    EXPECT_EQ(bar().current, 2u);
    EXPECT_EQ(view().cursor, (CellPosition{2, 0}));
    EXPECT_EQ(focused_field(), "find");

    bar().replacement = "r";
    click("Replace");  // one change to undo
    ASSERT_EQ(h.shell->history.depth(), 1u);
    click("Find");
    press(Key::Z, CTRL);
    press(Key::S, CTRL);
    EXPECT_EQ(h.shell->history.depth(), 1u) << "Ctrl+Z reached the field, not the document";
    EXPECT_FALSE(h.shell->history.is_clean());

    // Closed, the results are cleared and Shift+F3 does nothing.
    press(Key::Escape);
    const CellPosition before = view().cursor;
    press(Key::F3, SHIFT);
    EXPECT_FALSE(bar().open);
    EXPECT_EQ(view().cursor, before);
    EXPECT_FALSE(view().selected_match);
}

TEST_F(FindTest, NoFindShortcutWhileThePromptIsOpenNorWithoutADocument) {
    press(Key::F, CTRL);
    EXPECT_FALSE(bar().open) << "no document";

    h.install(open_document(column_of({"a"})));
    h.shell->history.push_snapshot(view().document->content);
    ASSERT_TRUE(view().document->set_cell(0, 0, 0, CellValue::parse_input("b")));
    press(Key::W, CTRL);
    ASSERT_TRUE(h.shell->pending_action);
    press(Key::F, CTRL);
    press(Key::F3);
    EXPECT_FALSE(bar().open);
}

TEST_F(FindTest, TheEditMenuOpensTheBarOnlyWithADocument) {
    h.frames(2);
    click("Edit");
    ASSERT_NE(widget("Find…"), nullptr);
    EXPECT_FALSE(widget("Find…")->enabled);
    EXPECT_FALSE(widget("Replace…")->enabled);
    press(Key::Escape);

    h.install(open_document(column_of({"a"})));
    bar().needle = "a";
    click("Edit");
    click("Replace…");
    EXPECT_TRUE(bar().open);
    EXPECT_EQ(focused_field(), "replace");
    click("Edit");
    click("Find…");
    EXPECT_EQ(focused_field(), "find");
}

TEST_F(FindTest, WithoutADocumentTheOpenBarIsHiddenAndItsResultsCleared) {
    h.install(open_document(column_of({"k", "k"})));
    find("k");
    ASSERT_EQ(view().matches.size(), 2u);
    h.shell->close_document();
    h.frames(2);
    EXPECT_TRUE(bar().open);
    EXPECT_FALSE(bar().has_results);
    EXPECT_EQ(bar().match_count, 0u);
    EXPECT_EQ(widget("Find"), nullptr);

    // The next document is searched for the same text.
    h.install(open_document(column_of({"x", "k"})));
    EXPECT_EQ(bar().match_count, 1u);
    EXPECT_NE(widget("1 of 1"), nullptr);
}

// A cell repeated over a billion places is held as one run: the search is quick and small,
// and still every hit is counted, reached, highlighted and replaced.
TEST_F(FindTest, ABillionRepeatedPlacesAreOneRunFoundQuicklyAndReplacedWhole) {
    h.install(open_document(content_xml(
        "", table("S", row(text_cell("aXb", " table:number-columns-repeated=\"1000\""),
                           " table:number-rows-repeated=\"1000000\"")))));
    const long peak_before = peak_rss_kib();
    const auto started = std::chrono::steady_clock::now();
    const auto found = view().find("x");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(found.has_value());
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_LT(peak_rss_kib() - peak_before, 100 * 1024) << "KiB more at the peak";
    ASSERT_EQ(found->size(), 1'000'000'000u);
    EXPECT_EQ((*found)[0], (FindMatch{0, {0, 0}, 1, 2}));
    EXPECT_EQ((*found)[1'000], (FindMatch{0, {1, 0}, 1, 2}));
    EXPECT_EQ((*found)[999'999'999], (FindMatch{0, {999'999, 999}, 1, 2}));
    EXPECT_EQ(found->hits_of(0, 500'000, 7), (std::pair<std::size_t, std::size_t>{500'000'007, 500'000'008}));
    EXPECT_EQ(found->hits_of(0, 0, 1'000).first, found->hits_of(0, 0, 1'000).second) << "past the run";

    find("x");
    EXPECT_NE(widget("1 of 1000000000"), nullptr);
    click("Previous");
    EXPECT_EQ(view().cursor, (CellPosition{999'999, 999}));
    EXPECT_NE(widget("1000000000 of 1000000000"), nullptr);

    bar().replacement = "yy";
    click("Replace all");
    EXPECT_NE(widget("1000000000 replaced"), nullptr);
    EXPECT_NE(widget("No matches"), nullptr);
    EXPECT_EQ(cell_text(0, 0), "ayyb");
    EXPECT_EQ(cell_text(999'999, 999), "ayyb");
    const zavu::core::Document& d = *view().document;
    ASSERT_EQ(d.sheets[0].row_spans.size(), 1u) << "the rows stay one run";
    EXPECT_EQ(table_element(d.content, d.sheets[0])->descendant(d.sheets[0].row_spans[0].path.indices())->child_count(), 1u)
        << "and the cells one";
    EXPECT_EQ(h.shell->history.depth(), 1u);
    press(Key::Z, CTRL);
    EXPECT_EQ(cell_text(999'999, 999), "aXb");
    EXPECT_NE(widget("1 of 1000000000"), nullptr);
}

// Runs that reach past the grid's last row and column (a few hundred bytes can say so) are
// searched as far as the grid goes: a hit beyond it could not be shown.
TEST_F(FindTest, PlacesPastTheGridAreNotSearched) {
    h.install(open_document(content_xml(
        "", table("S", row(text_cell("X", " table:number-columns-repeated=\"999999999\""),
                           " table:number-rows-repeated=\"999999999\"")))));
    find("x");
    EXPECT_EQ(bar().match_count, std::uint64_t{1'048'576} * 16'384);
    click("Previous");
    EXPECT_EQ(view().cursor, (CellPosition{1'048'575, 16'383}));

    // Replace all writes what was found, and says so; the places past the grid keep their text.
    bar().replacement = "y";
    click("Replace all");
    EXPECT_NE(widget("17179869184 replaced"), nullptr);
    EXPECT_EQ(cell_text(1'048'575, 16'383), "y");
    EXPECT_EQ(cell_text(1'048'576, 0), "X");
    EXPECT_EQ(cell_text(0, 16'384), "X");
}

// A value stored without text is found, and copied, by the text the grid shows for it. A
// replacement leaves a typed value as it is; a text value given only as an attribute becomes
// the cell's written text.
TEST_F(FindTest, ValuesStoredWithoutTextAreFoundByTheirShownText) {
    h.install(open_document(content_xml(
        "", table("S", row("<table:table-cell office:value-type=\"float\" office:value=\"3.14\"/>"
                           "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
                           "<table:table-cell office:value-type=\"string\" office:string-value=\"a3b\"/>")))));
    EXPECT_EQ(view().find("3")->to_vector(), (std::vector<FindMatch>{{0, {0, 0}, 0, 1}, {0, {0, 2}, 1, 2}}));
    EXPECT_EQ(view().find("true")->to_vector(), (std::vector<FindMatch>{{0, {0, 1}, 0, 4}}));

    find("3");
    bar().replacement = "9";
    click("Replace all");
    EXPECT_NE(widget("1 replaced, 1 left"), nullptr);
    EXPECT_EQ(cell_value(0, 0), CellValue(CellValue::Float{3.14}));
    EXPECT_EQ(cell_value(0, 2), CellValue(CellValue::Text{"a9b"}));
    EXPECT_EQ(cell_text(0, 2), "a9b");
}

// Out of memory, a search and a replacement say so and change nothing. Run in a child whose
// address space is capped a little above what it holds, so that only the search's and the
// replacement's own allocations fail.
TEST(FindOutOfMemory, SearchAndReplaceReportItAndWriteNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    SheetView view;
    view.install(open_document(content_xml("", table("S", row(text_cell(std::string(4'000'000, 'a')))))));
    const auto all = view.find("a");
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 4'000'000u);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const auto tree_text = [&view] {
            std::string text;
            zavu::core::xml::write_element(text, view.document->content);
            return text;
        };
        const std::string before = tree_text();
        cap_address_space(16u << 20);
        int faults = 0;
        zavu::ui::UndoHistory history;
        const auto replaced = view.replace(*all, std::string(64, 'b'), history);
        if (replaced || replaced.error() != zavu::ui::FindFailure::OutOfMemory) faults |= 1;
        if (history.depth() != 0) faults |= 2;
        const auto found = view.find("a");
        if (found || found.error() != zavu::ui::FindFailure::OutOfMemory) faults |= 4;
        struct rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &unlimited);
        if (tree_text() != before) faults |= 8;
        _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replace did not fail, 2: it pushed a step, 4: find did not fail, "
                                         "8: the tree changed";
}

}  // namespace
}  // namespace qelg
