// Data entry through the real shell in a headless runner: every typed character reaches its cell
// whatever the pace, shortcuts type nothing, Enter and Tab move after every commit, the grid ends
// at the format's limits, and the top strip stays one line high.
#include <gtest/gtest.h>

#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/app.hpp"
#include "app/support/view_fixture.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
namespace gui = zavu::ui::gui;
using gui::Key;

// A sheet with no rows, so the used area is empty.
const std::string EMPTY_SHEET = content_xml("", "<table:table table:name=\"S\"/>");

// Three used rows and two used columns.
const std::string SMALL_SHEET = content_xml(
    "", "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"3\">"
        "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\"><text:p>v</text:p>"
        "</table:table-cell></table:table-row></table:table>");

// A hundred used rows, taller than the grid's view.
const std::string TALL_SHEET = content_xml(
    "", "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"100\">"
        "<table:table-cell office:value-type=\"string\"><text:p>v</text:p></table:table-cell></table:table-row>"
        "</table:table>");

// A used area past the format's limits, as a hostile file claims it.
const std::string HUGE_SHEET = content_xml(
    "", "<table:table table:name=\"H\"><table:table-row table:number-rows-repeated=\"999999999\">"
        "<table:table-cell table:number-columns-repeated=\"999999999\" office:value-type=\"float\" "
        "office:value=\"1\"/></table:table-row></table:table>");

// The zero-based last row and column. Their one-based numbers, 1048576 and column XFD, appear in
// the paste refusal message.
constexpr std::uint64_t LAST_ROW = 1048575;
constexpr std::uint64_t LAST_COLUMN = 16383;

// The key a character is typed with.
Key key_of(char c) {
    // Relies on Key::A..Z and Key::Num0..9 being consecutive. For example, 'c' gives Key::A + 2.
    // Any other character maps to Space.
    if (c >= 'a' && c <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
    if (c == '\n') return Key::Enter;
    if (c == '\t') return Key::Tab;
    return Key::Space;
}

// Queues the keys of `text` as a keyboard sends them: Enter and Tab without text.
void queue_keys(gui::HeadlessRunner& runner, std::string_view text) {
    for (const char c : text) {
        // Enter and Tab produce only a key event. Every other character also carries its
        // one-character text, the way a keyboard delivers input characters.
        if (c == '\n' || c == '\t') runner.press(key_of(c));
        else runner.press(key_of(c), {}, std::string(1, c));
    }
}

struct TypingTest : ::testing::Test {
    Harness h;
    void SetUp() override {
        zavu::ui::install_catalog(std::nullopt);
        h.install(open_document(EMPTY_SHEET));
    }
    SheetView& view() { return h.view(); }
    void place(CellPosition at) { view().cursor = view().anchor = at; }
    // Reads one cell through `range_as_tsv`, so a value ends with the row's "\n" and an empty cell
    // is just "\n". Without a current sheet the result is "no sheet".
    std::string cell(std::uint64_t row, std::uint64_t column) {
        const auto* sheet = view().current();
        return sheet ? range_as_tsv(*view().document, *sheet, row, row + 1, column, column + 1) : "no sheet";
    }
    // One key per frame, as a person types while frames are quick.
    void type_one_key_per_frame(std::string_view text) {
        for (const char c : text) {
            queue_keys(h.runner, std::string_view(&c, 1));
            h.runner.frame(*h.shell);
        }
        // The extra frames let the last commit and the cursor move settle before the checks.
        h.frames(3);
    }
};

// Every pace must end the same way after Enter: the editor closed, the text in A1, the cursor on
// A2, and exactly one new undo step.
TEST_F(TypingTest, EveryCharacterReachesTheCellAtAnyPace) {
    const struct {
        const char* name;
        std::function<void(TypingTest&)> type;
        std::string text;
    } cases[] = {
        {"one frame per key", [](TypingTest& t) { t.type_one_key_per_frame("abcdefgh\n"); }, "abcdefgh"},
        {"a key twice", [](TypingTest& t) { t.type_one_key_per_frame("zz9\n"); }, "zz9"},
        {"two frames per key",
         [](TypingTest& t) {
             for (const char c : std::string_view("abcdef")) {
                 queue_keys(t.h.runner, std::string_view(&c, 1));
                 t.h.frames(2);
             }
             queue_keys(t.h.runner, "\n");
             t.h.frames(3);
         },
         "abcdef"},
        {"several keys in one frame",
         [](TypingTest& t) {
             // Several keys queued before any frame arrive while no editor exists yet, and none
             // may be lost.
             t.h.runner.type("abc");
             t.h.runner.type("def");
             t.h.runner.press(Key::Enter);
             t.h.frames(3);
         },
         "abcdef"},
        {"a first frame, then several keys in the next",
         [](TypingTest& t) {
             t.h.runner.type("a");
             // The keys of the next frame arrive while the editor opened by "a" may not yet hold
             // the focus.
             t.h.runner.frame(*t.h.shell);
             t.h.runner.type("bc");
             t.h.runner.type("de");
             t.h.runner.frame(*t.h.shell);
             t.h.runner.type("f");
             t.h.runner.press(Key::Enter);
             t.h.frames(3);
         },
         "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.install(open_document(EMPTY_SHEET));
        const std::size_t steps = h.shell->history.depth();
        place({0, 0});
        c.type(*this);
        EXPECT_FALSE(view().edit);
        EXPECT_EQ(cell(0, 0), c.text + "\n");
        EXPECT_EQ(view().cursor, (CellPosition{1, 0}));
        EXPECT_EQ(h.shell->history.depth(), steps + 1);
    }
}

TEST_F(TypingTest, CellsTypedWithEnterOrTabBetweenFillTheirRowOrColumn) {
    // Each Enter commits and moves down, so the six cells fill A1:A6, from "11" to "66", and the
    // cursor ends on row 6.
    type_one_key_per_frame("11\n22\n33\n44\n55\n66\n");
    for (std::uint64_t r = 0; r < 6; ++r) EXPECT_EQ(cell(r, 0), std::string(2, char('1' + r)) + "\n") << r;
    EXPECT_EQ(view().cursor, (CellPosition{6, 0}));

    h.install(open_document(EMPTY_SHEET));
    type_one_key_per_frame("1\t2\t3\t");
    // Tab moves right instead, so the row reads 1, 2, 3 and the cursor ends on column 3.
    EXPECT_EQ(range_as_tsv(*view().document, *view().current(), 0, 1, 0, 3), "1\t2\t3\n");
    EXPECT_EQ(view().cursor, (CellPosition{0, 3}));
}

TEST_F(TypingTest, EnterAndTabMoveOnAtTheUsedEdgeAndBeyond) {
    const struct {
        const char* name;
        CellPosition from;
        Key key;
        gui::Modifiers modifiers;
        CellPosition to;
    } cases[] = {
        {"enter on the last used row", {2, 0}, Key::Enter, {}, {3, 0}},
        {"shift+enter on the last used row", {2, 1}, Key::Enter, gui::SHIFT, {1, 1}},
        {"shift+enter on the first row", {0, 1}, Key::Enter, gui::SHIFT, {0, 1}},
        {"enter below the used rows", {10, 0}, Key::Enter, {}, {11, 0}},
        {"enter on the grid's last row", {42, 0}, Key::Enter, {}, {43, 0}},
        {"tab on the last used column", {0, 1}, Key::Tab, {}, {0, 2}},
        {"shift+tab on the last used column", {1, 1}, Key::Tab, gui::SHIFT, {1, 0}},
        {"shift+tab on column A", {1, 0}, Key::Tab, gui::SHIFT, {1, 0}},
        {"tab right of the used columns", {0, 30}, Key::Tab, {}, {0, 31}},
        {"tab on the grid's last column", {0, 41}, Key::Tab, {}, {0, 42}},
    };
    // `SMALL_SHEET` uses rows 0–2 and columns 0–1. Enter and Tab move past the used edge freely.
    // Shift+Enter and Shift+Tab stop at row 0 and column A.
    for (const auto& c : cases) {
        // The key once the editor holds the focus, and in the frame right after the letter.
        for (const bool waiting : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (waiting ? ", before the editor holds the focus" : ""));
            h.install(open_document(SMALL_SHEET));
            place(c.from);
            h.frames(2);
            queue_keys(h.runner, "x");
            if (!waiting) h.frames(3);
            h.runner.press(c.key, c.modifiers);
            h.frames(3);
            EXPECT_FALSE(view().edit);
            // The "x" is committed either way. Anchor and cursor both move, so the selection
            // collapses onto the new cell.
            EXPECT_EQ(cell(c.from.row, c.from.column), "x\n");
            EXPECT_EQ(view().cursor, c.to);
            EXPECT_EQ(view().anchor, c.to);
        }
    }
}

TEST_F(TypingTest, ShortcutsTypeNothing) {
    const struct {
        Key key;
        const char* text;
        float zoom;
    } cases[] = {
        {Key::Plus, "+", 1.1f},
        {Key::Equals, "=", 1.1f},
        {Key::Minus, "-", 1.0f / 1.1f},
        {Key::Num0, "0", 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts at zoom 1. The expected values show zooming in by 1.1, zooming out by
        // 1/1.1, and Ctrl+0 resetting to 1.
        h.shell->zoom = 1.0f;
        place({0, 0});
        h.runner.press(c.key, gui::CTRL, c.text);
        h.frames(3);
        EXPECT_FALSE(view().edit);
        EXPECT_FLOAT_EQ(h.shell->zoom, c.zoom);
        // A click elsewhere and Enter would write what an editor held.
        h.runner.press(Key::Enter);
        h.frames(3);
        ASSERT_TRUE(view().edit);
        // The editor that Enter opens must be empty, which shows the shortcut's character was not
        // queued into an edit. Escape then closes it without writing.
        EXPECT_EQ(view().edit->text, "");
        h.runner.press(Key::Escape);
        h.frames(2);
    }
    // None of the shortcuts or the empty editors left an undo step.
    EXPECT_EQ(h.shell->history.depth(), 0u);

    // Among the keys of an edit that is still waiting for its editor, and once the editor has it:
    // both belong to the edit.
    h.shell->zoom = 1.25f;
    queue_keys(h.runner, "a");
    h.runner.frame(*h.shell);
    h.runner.press(Key::Plus, gui::CTRL, "+");
    h.runner.frame(*h.shell);
    queue_keys(h.runner, "b");
    h.frames(3);
    h.runner.press(Key::Num0, gui::CTRL, "0");
    h.frames(2);
    type_one_key_per_frame("c\n");
    EXPECT_EQ(cell(0, 0), "abc\n");
    EXPECT_FLOAT_EQ(h.shell->zoom, 1.25f) << "a zoom shortcut acted during the edit";
}

// A shortcut acts where it was pressed among the keys: typing that a slow frame queued before
// it is already in the document, typing queued after it is not yet.
TEST_F(TypingTest, AShortcutQueuedAmongTypedKeysActsWhereItWasPressed) {
    // The process id makes the file name unique between runs that share the temporary folder.
    const auto file = std::filesystem::temp_directory_path() / ("qelg-typed-" + std::to_string(::getpid()) + ".ods");
    const struct {
        const char* name;
        std::function<void(TypingTest&)> type;
        std::string saved_a1, saved_a2;  // as the file holds them
        std::string a1, a2;              // as the document holds them in the end
        bool clean;
    } cases[] = {
        {"a cell, Enter and Ctrl+S in one frame",
         [](TypingTest& t) {
             queue_keys(t.h.runner, "abc\n");
             t.h.runner.press(Key::S, gui::CTRL);
         },
         "abc\n", "\n", "abc\n", "\n", true},
        {"the editor open, then the rest of the cell, Enter and Ctrl+S in one frame",
         [](TypingTest& t) {
             queue_keys(t.h.runner, "a");
             t.h.runner.frame(*t.h.shell);
             t.h.runner.frame(*t.h.shell);
             queue_keys(t.h.runner, "bc\n");
             t.h.runner.press(Key::S, gui::CTRL);
         },
         "abc\n", "\n", "abc\n", "\n", true},
        {"two cells around Ctrl+S in one frame",
         [](TypingTest& t) {
             // Ctrl+S lands between the two cells. The file gets only "abc", while the document
             // also holds "de" and is no longer clean.
             queue_keys(t.h.runner, "abc\n");
             t.h.runner.press(Key::S, gui::CTRL);
             queue_keys(t.h.runner, "de\n");
         },
         "abc\n", "\n", "abc\n", "de\n", false},
        {"Ctrl+Z between two cells in one frame",
         [](TypingTest& t) {
             queue_keys(t.h.runner, "abc\n");
             t.h.runner.press(Key::Z, gui::CTRL);
             queue_keys(t.h.runner, "de\n");
             t.h.runner.press(Key::S, gui::CTRL);
         },
         "\n", "de\n", "\n", "de\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.install(open_document(EMPTY_SHEET));
        h.shell->path = file;
        // `mark_saved` makes the current state the saved one. `is_clean` and the title's unsaved
        // marker then compare against it.
        h.shell->history.mark_saved();
        place({0, 0});
        h.frames(2);
        c.type(*this);
        h.frames(3);
        EXPECT_FALSE(view().edit);
        EXPECT_EQ(cell(0, 0), c.a1);
        EXPECT_EQ(cell(1, 0), c.a2);
        EXPECT_EQ(h.shell->history.is_clean(), c.clean);
        // The title carries U+25CF exactly when the history is not clean.
        EXPECT_EQ(h.runner.title().find("\u25cf") == std::string::npos, c.clean) << h.runner.title();
        const auto saved = open_file(file.string());
        ASSERT_TRUE(saved);
        const auto& sheet = saved->sheets.at(0);
        EXPECT_EQ(range_as_tsv(*saved, sheet, 0, 1, 0, 1), c.saved_a1);
        EXPECT_EQ(range_as_tsv(*saved, sheet, 1, 2, 0, 1), c.saved_a2);
    }
    std::filesystem::remove(file);
}

TEST_F(TypingTest, TheFindFieldsKeepWhatIsTypedBeforeTheyHoldTheFocus) {
    h.install(open_document(SMALL_SHEET));
    h.runner.press(Key::F, gui::CTRL);
    type_one_key_per_frame("vvx");
    // Keys typed in the frames before the new find field takes the focus still land in it.
    EXPECT_EQ(h.shell->find_bar.needle, "vvx");
    // Ctrl+F again selects the whole text: the first key typed replaces it.
    h.runner.press(Key::F, gui::CTRL);
    h.runner.hold({});
    h.runner.type("v");
    h.runner.frame(*h.shell);
    type_one_key_per_frame("v");
    EXPECT_EQ(h.shell->find_bar.needle, "vv");
    // Enter steps to the next match and gives the field the focus back.
    type_one_key_per_frame("\nx");
    EXPECT_EQ(h.shell->find_bar.needle, "vvx");
    h.runner.press(Key::H, gui::CTRL);
    type_one_key_per_frame("new");
    EXPECT_EQ(h.shell->find_bar.replacement, "new");
    EXPECT_FALSE(view().edit);
    // Typing in the find and replace fields opened no cell editor and wrote nothing to the sheet.
    EXPECT_EQ(h.shell->history.depth(), 0u);
}

TEST_F(TypingTest, TypingWithTheCursorCellOutOfViewEditsThatCell) {
    h.install(open_document(TALL_SHEET));
    place({80, 30});
    h.frames(2);
    // Row 80, column 30 of the tall sheet lies outside the grid's visible rectangle.
    ASSERT_FALSE(h.grid_inner().Overlaps(h.cell_rect(80, 30))) << "the cell should start out of view";

    type_one_key_per_frame("xyz\n");
    EXPECT_EQ(cell(80, 30), "xyz\n");
    EXPECT_EQ(h.shell->history.depth(), 1u);
    EXPECT_EQ(view().cursor, (CellPosition{81, 30}));
}

TEST_F(TypingTest, AnOpenEditorStillCommitsWhenItsCellIsScrolledAway) {
    h.install(open_document(SMALL_SHEET));
    type_one_key_per_frame("q");
    ASSERT_TRUE(view().edit);
    ASSERT_FALSE(view().edit->focus_pending);
    // Scrolling 2000 pixels right takes A1, and with it the open editor, out of view. The edit
    // must be committed, not dropped.
    ImGui::SetScrollX(h.grid_window(), 2000.0f);
    h.frames(3);
    EXPECT_FALSE(view().edit);
    EXPECT_EQ(cell(0, 0), "q\n");
}

TEST_F(TypingTest, TheCursorStopsAtTheFormatsLastRowAndColumn) {
    h.install(open_document(HUGE_SHEET));
    // The huge sheet claims 999999999 rows and columns, yet the grid's geometry stops at the
    // format's limits.
    ASSERT_EQ(view().geometry->rows(), LAST_ROW + 1);
    ASSERT_EQ(view().geometry->columns(), LAST_COLUMN + 1);
    const struct {
        const char* name;
        CellPosition from;
        std::function<void(TypingTest&)> input;
        CellPosition to;
    } cases[] = {
        {"arrow down", {LAST_ROW, 3}, [](TypingTest& t) { t.h.runner.press(Key::ArrowDown); }, {LAST_ROW, 3}},
        {"arrow right", {3, LAST_COLUMN}, [](TypingTest& t) { t.h.runner.press(Key::ArrowRight); }, {3, LAST_COLUMN}},
        {"enter after typing", {LAST_ROW, 0}, [](TypingTest& t) { t.type_one_key_per_frame("x\n"); }, {LAST_ROW, 0}},
        {"tab after typing", {0, LAST_COLUMN}, [](TypingTest& t) { t.type_one_key_per_frame("y\t"); }, {0, LAST_COLUMN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place(c.from);
        // Scrolls the cursor's cell into view before the input so the key reaches it there.
        view().scroll_to_cursor = true;
        h.frames(2);
        c.input(*this);
        h.frames(3);
        EXPECT_EQ(view().cursor, c.to);
    }
    // The Enter and Tab cases still wrote their cells, even though the cursor could not move on.
    EXPECT_EQ(cell(LAST_ROW, 0), "x\n");
    EXPECT_EQ(cell(0, LAST_COLUMN), "y\n");
}

TEST_F(TypingTest, APasteThatWouldCrossTheFormatsLimitsWritesNothingAndSaysSo) {
    h.install(open_document(HUGE_SHEET));
    const std::string refused =
        "A sheet ends at row 1048576 and column XFD: the pasted cells would reach past it, so nothing was pasted.";
    const struct {
        const char* name;
        CellPosition at;
        std::string text;
        bool written;
    } cases[] = {
        {"one row too many", {LAST_ROW, 0}, "a\nb", false},
        {"one column too many", {0, LAST_COLUMN}, "a\tb", false},
        {"the last cell itself", {LAST_ROW, LAST_COLUMN}, "z", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t steps = h.shell->history.depth();
        place(c.at);
        h.runner.paste(c.text);
        h.frames(2);
        EXPECT_EQ(h.shell->history.depth(), steps + (c.written ? 1 : 0));
        EXPECT_EQ(view().message.has_value(), !c.written);
        if (!c.written) {
            EXPECT_EQ(view().message, refused);
            EXPECT_EQ(view().cursor, c.at);
            // The huge sheet's float cells hold 1, so a refused paste leaves "1\n" in place.
            EXPECT_EQ(cell(c.at.row, c.at.column), "1\n") << "the cell keeps its value, copied as shown";
        }
    }
    EXPECT_EQ(cell(LAST_ROW, LAST_COLUMN), "z\n");

    // The lookup stands in for the environment: `LANG` gives de_DE.UTF-8 and every other name is
    // unset, so the German catalog is installed for the message below.
    ASSERT_TRUE(install_language([](const char* name) -> const char* {
        return std::string_view(name) == "LANG" ? "de_DE.UTF-8" : nullptr;
    }));
    place({LAST_ROW, 5});
    h.runner.paste("1\n2\n");
    h.frames(2);
    EXPECT_EQ(view().message, "Eine Tabelle endet bei Zeile 1048576 und Spalte XFD: Die eingefügten Zellen reichten "
                              "darüber hinaus, daher wurde nichts eingefügt.");
    // Resets the process-wide catalog for later tests.
    zavu::ui::install_catalog(std::nullopt);
}

// A1 one line; A2 four lines; A3 sixty lines.
std::string multi_line_sheet() {
    std::string sixty;
    for (int i = 1; i <= 60; ++i) sixty += "<text:p>line " + std::to_string(i) + "</text:p>";
    return content_xml("", "<table:table table:name=\"S\">"
                           "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>single</text:p>"
                           "</table:table-cell></table:table-row>"
                           "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>first</text:p>"
                           "<text:p>second</text:p><text:p>third</text:p><text:p>fourth</text:p></table:table-cell>"
                           "</table:table-row><table:table-row><table:table-cell office:value-type=\"string\">" +
                               sixty + "</table:table-cell></table:table-row></table:table>");
}

TEST_F(TypingTest, TheTopStripIsOneLineHighWhateverTheCursorCellHolds) {
    h.install(open_document(multi_line_sheet()));
    const ImRect grid = h.grid_inner();
    ASSERT_GT(grid.GetHeight(), 300.0f);
    const struct {
        std::uint64_t row;
        const char* shown;
    } cases[] = {{0, "single"}, {1, "first\u2026"}, {2, "line 1\u2026"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        place({c.row, 0});
        h.frames(2);
        EXPECT_NE(h.runner.find_widget(c.shown), nullptr);
        // The grid keeps its top and bottom edges for one, four and sixty lines, so the strip
        // above stays one line high.
        EXPECT_EQ(h.grid_inner().Min.y, grid.Min.y);
        EXPECT_EQ(h.grid_inner().Max.y, grid.Max.y);
        EXPECT_NE(h.runner.find_widget("S"), nullptr) << "the sheet tab";
    }
}

TEST_F(TypingTest, AClickSelectsTheCellUnderThePointerAtThePress) {
    h.install(open_document(TALL_SHEET));
    // The row that the grid's bottom edge cuts: selecting it scrolls the grid before the release.
    const auto cut_row = [this] {
        std::uint64_t row = 0;
        while (h.cell_rect(row, 1).Max.y <= h.grid_inner().Max.y) ++row;
        return row;
    };
    // When less than 3 pixels of the cut row are visible, six more pixels of window height move
    // the edge so the press below has a row to hit.
    if (h.cell_rect(cut_row(), 1).Min.y > h.grid_inner().Max.y - 3.0f) {
        h.runner.resize(1000.0f, 766.0f);
        h.frames(3);
    }
    const ImRect grid = h.grid_inner();
    const std::uint64_t row = cut_row();
    ASSERT_LT(h.cell_rect(row, 1).Min.y, grid.Max.y - 2.0f);
    // The press lands 1 pixel above the grid's bottom, on the cut row. Selecting it scrolls the
    // grid, so the release falls over another row, and the press must decide.
    const ImVec2 at(h.cell_point(row, 1).x, grid.Max.y - 1.0f);
    h.runner.click(at);
    h.frames(3);
    EXPECT_EQ(view().cursor, (CellPosition{row, 1}));
    EXPECT_EQ(view().anchor, (CellPosition{row, 1}));
}

}  // namespace
}  // namespace qelg
