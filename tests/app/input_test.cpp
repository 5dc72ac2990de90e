// The sheet view's keyboard and pointer input, frame by frame through the real shell in a
// headless runner.
#include <gtest/gtest.h>

#include <imgui.h>

#include "app/support/view_fixture.hpp"
#include "app/view/input.hpp"
#include "ui/shortcuts.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
namespace gui = zavu::ui::gui;
using gui::Key;

// Five used columns in row 1 (A1 "a", E1 "e"), a span over B2:C2, a formula in A3.
const std::string SHEET = content_xml(
    "", "<table:table table:name=\"S\"><table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"3\"/>"
        "<table:table-cell office:value-type=\"string\"><text:p>e</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell/><table:table-cell table:number-columns-spanned=\"2\" "
        "office:value-type=\"string\"><text:p>wide</text:p></table:table-cell><table:covered-table-cell/>"
        "</table:table-row>"
        "<table:table-row><table:table-cell table:formula=\"of:=1\" office:value-type=\"float\" office:value=\"1\">"
        "<text:p>1</text:p></table:table-cell></table:table-row></table:table>");

// This sheet has no rows, so it has no last used column.
const std::string EMPTY_SHEET = content_xml("", "<table:table table:name=\"S\"/>");

struct InputTest : ::testing::Test {
    Harness h;
    void SetUp() override {
        zavu::ui::install_catalog(std::nullopt);
        // Every test in this fixture starts from SHEET.
        h.install(open_document(SHEET));
    }
    SheetView& view() { return h.view(); }
    // Only the view's state changes here. Nothing is drawn until the next frames, which then act
    // on this selection.
    void place(CellPosition cursor, CellPosition anchor) {
        view().cursor = cursor;
        view().anchor = anchor;
    }
    void place(CellPosition at) { place(at, at); }
};

TEST_F(InputTest, NavigationKeysMoveWithinTheGrid) {
    // Five used columns plus 40 give a last grid column of 44, which the clamped case below
    // expects.
    const std::uint64_t last_row = 3 + 39;  // used rows + 40 grid rows
    const struct {
        const char* name;
        CellPosition from;
        Key key;
        gui::Modifiers modifiers;
        CellPosition cursor;
        CellPosition anchor;
    } cases[] = {
        {"down", {0, 0}, Key::ArrowDown, {}, {1, 0}, {1, 0}},
        {"right", {2, 2}, Key::ArrowRight, {}, {2, 3}, {2, 3}},
        {"left", {2, 2}, Key::ArrowLeft, {}, {2, 1}, {2, 1}},
        {"up", {2, 2}, Key::ArrowUp, {}, {1, 2}, {1, 2}},
        {"shift extends", {1, 1}, Key::ArrowRight, gui::SHIFT, {1, 2}, {1, 1}},
        {"home", {4, 7}, Key::Home, {}, {4, 0}, {4, 0}},
        {"end goes to the last used column", {4, 1}, Key::End, {}, {4, 4}, {4, 4}},
        {"end from the right", {4, 30}, Key::End, {}, {4, 4}, {4, 4}},
        {"last grid row", {last_row, 0}, Key::ArrowDown, {}, {last_row, 0}, {last_row, 0}},
        {"beyond the grid is brought back", {500, 900}, Key::ArrowUp, {}, {last_row, 44}, {last_row, 44}},
        {"top row", {0, 3}, Key::ArrowUp, {}, {0, 3}, {0, 3}},
        {"first column", {3, 0}, Key::ArrowLeft, {}, {3, 0}, {3, 0}},
        {"backspace", {2, 2}, Key::Backspace, {}, {2, 2}, {2, 2}},
        {"page up", {2, 2}, Key::PageUp, {}, {2, 2}, {2, 2}},
        {"page down", {2, 2}, Key::PageDown, {}, {2, 2}, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place(c.from);
        // The message is set again before each key. It must survive only when the cursor does not
        // move.
        view().message = "kept unless the selection moves";
        h.runner.press(c.key, c.modifiers);
        // Two frames are needed: one to read the key, one to settle.
        h.frames(2);
        EXPECT_EQ(view().cursor, c.cursor);
        EXPECT_EQ(view().anchor, c.anchor);
        // The case "beyond the grid" moves the cursor when it is clamped, so its message is
        // cleared.
        EXPECT_EQ(view().message.has_value(), c.cursor == c.from);
        EXPECT_FALSE(view().edit);
    }
}

TEST_F(InputTest, EndOnAnEmptySheetGoesToColumnA) {
    // This replaces the fixture's sheet with one that has no used cells.
    h.install(open_document(EMPTY_SHEET));
    place({3, 5});
    h.runner.press(Key::End);
    h.frames(2);
    // With no used column, End falls back to column A in the same row.
    EXPECT_EQ(view().cursor, (CellPosition{3, 0}));
}

TEST_F(InputTest, TypingEnterAndF2StartAnEdit) {
    const struct {
        const char* name;
        std::function<void(gui::HeadlessRunner&)> input;
        std::string text;
    } cases[] = {
        {"typing replaces", [](gui::HeadlessRunner& r) { r.type("7"); }, "7"},
        {"fast typing keeps every character of the frame",
         [](gui::HeadlessRunner& r) { r.type("4"); r.type("2"); }, "42"},
        {"enter opens the cell's text", [](gui::HeadlessRunner& r) { r.press(Key::Enter); }, "a"},
        {"F2 opens the cell's text", [](gui::HeadlessRunner& r) { r.press(Key::F2); }, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view().edit.reset();
        h.frames(2);  // the last case's editor lets go of the keyboard
        place({0, 0});
        c.input(h.runner);
        h.frames();
        ASSERT_TRUE(view().edit);
        // Typing replaces A1's text, while Enter and F2 open it unchanged.
        EXPECT_EQ(view().edit->text, c.text);
        // The starting text is A1's "a" in every case, even when typing replaces it.
        EXPECT_EQ(view().edit->start_text, "a");
    }
}

TEST_F(InputTest, TypingOnACoveredCellShowsWhyUntilTheCursorMoves) {
    // C2 is the cell covered by the span over B2:C2.
    place({1, 2});
    h.runner.type("7");
    h.frames(2);
    EXPECT_FALSE(view().edit);
    EXPECT_EQ(view().message, "This cell is covered by the one that spans it.");
    h.runner.press(Key::ArrowDown);
    h.frames(2);
    EXPECT_FALSE(view().message);
}

TEST_F(InputTest, DeleteOutweighsTypingInTheSameFrame) {
    // The selection covers A1:E1, with the cursor on A1.
    place({0, 0}, {0, 4});
    h.runner.type("x");
    h.runner.press(Key::Delete);
    h.frames(2);
    EXPECT_FALSE(view().edit);
    const auto* sheet = view().current();
    ASSERT_TRUE(sheet);
    // Row 1 now reads as five empty fields, and the clear is a single undo step.
    EXPECT_EQ(range_as_tsv(*view().document, *sheet, 0, 1, 0, 5), "\t\t\t\t\n");
    EXPECT_EQ(h.shell->history.depth(), 1u);
}

// Enter is also the key that opens an edit: the one that ends an edit moves the selection once.
TEST_F(InputTest, TheEnterThatEndsAnEditOnlyMovesTheSelection) {
    place({0, 0});
    h.runner.type("7");
    // The third frame leaves the editor focused, so the Enter below goes to it.
    h.frames(3);  // the editor opens and takes the focus
    ASSERT_TRUE(view().edit);
    h.runner.press(Key::Enter);
    // A single frame shows that the commit and the one move happen together.
    h.runner.frame(*h.shell);
    EXPECT_FALSE(view().edit);
    EXPECT_EQ(view().cursor, (CellPosition{1, 0}));
    EXPECT_EQ(range_as_tsv(*view().document, *view().current(), 0, 1, 0, 1), "7\n");
    // Further frames must neither open a new edit nor move the cursor a second time.
    h.frames(3);
    EXPECT_FALSE(view().edit);
    EXPECT_EQ(view().cursor, (CellPosition{1, 0}));
}

TEST_F(InputTest, ATypedKeyInTheFrameAnEditEndsStartsNothing) {
    place({0, 0});
    h.runner.type("7");
    h.frames(3);
    ASSERT_TRUE(view().edit);
    // The x must not start a new edit in the frame where the Tab commits.
    h.runner.type("x");  // in the same frame as the Tab that ends the edit
    h.runner.press(Key::Tab);
    h.frames(3);
    EXPECT_FALSE(view().edit);
    // Tab moved the cursor one column to the right, and only once.
    EXPECT_EQ(view().cursor, (CellPosition{0, 1}));
}

TEST_F(InputTest, ClicksSelectAndExtend) {
    place({0, 0});
    view().message = "cleared by a selection change";
    h.runner.click(h.cell_point(2, 1));
    h.frames(2);
    EXPECT_EQ(view().cursor, (CellPosition{2, 1}));
    EXPECT_EQ(view().anchor, (CellPosition{2, 1}));
    // Moving the selection clears the message.
    EXPECT_FALSE(view().message);

    // Shift is held across the click and its frames, then released, so the click extends from the
    // anchor at C3.
    h.runner.hold(gui::SHIFT);
    h.runner.click(h.cell_point(4, 3));
    h.frames(3);
    h.runner.hold({});
    h.frames();
    EXPECT_EQ(view().cursor, (CellPosition{4, 3}));
    EXPECT_EQ(view().anchor, (CellPosition{2, 1}));

    // Clicking the cell that is already the whole selection changes nothing.
    place({3, 3});
    view().message = "kept";
    h.runner.click(h.cell_point(3, 3));
    h.frames(2);
    EXPECT_EQ(view().message, "kept");
}

// The shell with a text field drawn before it that holds the keyboard focus, as the find
// field does.
struct FocusedField : gui::App {
    Shell& shell;
    // This is the field's own text buffer, with room for 63 bytes and a terminator.
    char text[64] = "";
    bool focus = true;

    explicit FocusedField(Shell& s) : shell(s) {}
    void update(gui::GuiContext& context, gui::Frame& frame) override {
        ImGui::SetNextWindowPos(ImVec2(600, 700));
        ImGui::Begin("##probe");
        // Focus is requested only on the first frame, and the field keeps it after that.
        if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof text);
        ImGui::End();
        // The shell is drawn in the same frame after the field, so both compete for the same
        // input.
        shell.update(context, frame);
    }
};

TEST_F(InputTest, AFocusedFieldKeepsTypingAndClipboardButTheArrowsMoveTheGrid) {
    FocusedField app(*h.shell);
    // Frames are run through this app so that the field is drawn and holds the focus in each one.
    h.runner.frames(app, 2);
    ASSERT_TRUE(zavu::ui::keyboard_focus_held());
    place({1, 1});
    h.runner.set_clipboard("before");
    h.runner.type("q");
    h.runner.copy();
    h.runner.press(Key::Delete);
    h.runner.frames(app, 2);
    h.runner.press(Key::ArrowRight);
    h.runner.frames(app, 2);
    EXPECT_STREQ(app.text, "q");
    EXPECT_FALSE(view().edit);
    // Copy, typing and Delete go to the field. The clipboard, the edit state and the history stay
    // untouched.
    EXPECT_EQ(h.runner.clipboard(), "before");
    EXPECT_EQ(h.shell->history.depth(), 0u);
    // Arrow keys are still handled by the grid and move the cursor from B2 to C2.
    EXPECT_EQ(view().cursor, (CellPosition{1, 2}));
}

TEST_F(InputTest, NoKeyActsWhileThePromptIsOpen) {
    place({1, 1});
    h.runner.paste("changed");  // a dirty document, so that closing it asks first
    h.frames();
    // Ctrl+W on a changed document opens the prompt instead of closing.
    h.runner.press(Key::W, gui::CTRL);
    h.frames(2);
    ASSERT_TRUE(h.shell->modal_open);
    // The depth is recorded after the paste, so any step added while the prompt is open would
    // show.
    const std::size_t steps = h.shell->history.depth();
    h.runner.press(Key::ArrowDown);
    h.runner.type("7");
    h.runner.press(Key::Delete);
    h.runner.paste("x");
    h.frames(3);
    EXPECT_TRUE(h.shell->modal_open);
    EXPECT_EQ(view().cursor, (CellPosition{1, 1}));
    EXPECT_FALSE(view().edit);
    EXPECT_EQ(h.shell->history.depth(), steps);
}

TEST(NextClipboardEvent, YieldsTheClipboardRequestsInOrder) {
    const std::vector<gui::Event> events = {gui::KeyPress{Key::A}, gui::Paste{"one"}, gui::TextInput{"t"},
                                            gui::Copy{}, gui::PointerMoved{}, gui::Cut{}, gui::Paste{"two"}};
    // The walk keeps its position between calls, so each call resumes after the last event it
    // returned.
    ClipboardEvents walk{events};
    std::vector<std::string> seen;
    // The loop ends when the walk returns empty. Key presses, text input and pointer events are
    // passed over along the way.
    while (const auto e = next_clipboard_event(walk)) {
        if (std::holds_alternative<gui::Copy>(*e)) seen.push_back("copy");
        else if (std::holds_alternative<gui::Cut>(*e)) seen.push_back("cut");
        else seen.push_back("paste " + std::get<gui::Paste>(*e).text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"paste one", "copy", "cut", "paste two"}));
}

}  // namespace
}  // namespace qelg
