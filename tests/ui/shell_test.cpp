/*
 * Tests the application shell that wraps a document view, using a headless runner that draws
 * frames and records the title, the widgets and the frame commands. window_title is checked on its
 * own, and the other tests draw whole frames. FakeView stands in for a real view: each test sets
 * whether a document is loaded and what its title is, and the view counts the calls to ui and
 * side_panel. The tests then set the shell's own state, such as its undo history, error banner,
 * find bar and flags, and check what the frames show.
 */
#include "ui/shell.hpp"

#include "ui/gui/headless.hpp"
#include "ui/i18n.hpp"
#include "ui/support/documents.hpp"

#include <gtest/gtest.h>

namespace zavu::ui {
namespace {

// A view whose answers the test sets, counting how the shell calls it.
struct FakeView : testing::FindsNothing {
    // Fields the tests set directly to shape what the shell sees of the document; the two counters
    // record how often the shell drew the central area and the side panel.
    bool loaded = false;
    std::optional<std::string> document_title;
    bool draws_side_panel = false;
    int ui_calls = 0;
    int side_panel_calls = 0;

    bool is_loaded() const { return loaded; }
    std::optional<std::string_view> title() const {
        if (!document_title) return std::nullopt;
        return std::string_view(*document_title);
    }
    // Counts every call and returns draws_side_panel, false by default, which the shell reads as
    // an empty side panel.
    bool side_panel() {
        ++side_panel_calls;
        return draws_side_panel;
    }
    void ui(UndoHistory&, bool, float) { ++ui_calls; }

    std::optional<core::Document> document;
    // install and reset keep `loaded` in step with whether a document is held.
    void install(core::Document opened) {
        document = std::move(opened);
        loaded = true;
    }
    void reset() {
        document.reset();
        loaded = false;
    }
    void refresh_after_restore() {}
    std::string_view menu_label() const { return "Sheet"; }
    void menu(bool) {}
    bool is_editing() const { return false; }
    bool edit_changed() const { return false; }
    bool commit_edit(UndoHistory&) { return true; }
    void discard_edit() {}
    void resume_edit() {}
    std::optional<std::size_t> edit_start_event(const gui::Frame&) const { return std::nullopt; }
    void view_menu_items() {}
};

// Checks at compile time that FakeView meets every requirement of the DocumentView concept, so the
// shell template can be built with it.
static_assert(DocumentView<FakeView>);

using TestShell = ShellApp<FakeView>;

// The app id "qelg", the extension, and the document kind that the empty state shows.
TestShell make_shell() { return TestShell(FakeView{}, "qelg", "ods", "OpenDocument Spreadsheet"); }

TEST(WindowTitle, NameMarkerAndAppId) {
    struct Case {
        std::optional<std::string_view> document_title, file_name;
        bool dirty;
        std::string expected;
    };
    // The expected rules: a title that is not blank is used as given, spaces included; a blank
    // one, Unicode white space included, falls back to the file name; with neither, the title is
    // the app id alone and the dirty marker is dropped, since it only marks a named document.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, "qelg"},
        {std::nullopt, std::nullopt, true, "qelg"},  // no name, no marker
        {"Budget", "b.ods", true, "\u25CF Budget \u2014 qelg"},
        {"Budget", "b.ods", false, "Budget \u2014 qelg"},
        {"  Budget ", std::nullopt, false, "  Budget  \u2014 qelg"},  // used unchanged
        {"   ", "b.ods", false, "b.ods \u2014 qelg"},
        {"\u3000\u00A0\t", "b.ods", true, "\u25CF b.ods \u2014 qelg"},  // Unicode white space only
        {"", "b.ods", false, "b.ods \u2014 qelg"},
        {"  ", std::nullopt, false, "qelg"},
        {std::nullopt, "b.ods", false, "b.ods \u2014 qelg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_title(c.document_title, c.file_name, c.dirty, "qelg"), c.expected)
            << (c.document_title ? *c.document_title : "-");
}

TEST(ShellFrame, WithoutADocumentShowsTheEmptyStateAndTheAppIdAsTitle) {
    // Clears any catalog left by another test, so the English texts below are found.
    install_catalog(std::nullopt);
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    runner.frames(shell, 2);
    EXPECT_EQ(runner.title(), "qelg");
    const gui::WidgetRecord* heading = runner.find_widget("qelg");
    const gui::WidgetRecord* kind = runner.find_widget("OpenDocument Spreadsheet");
    const gui::WidgetRecord* open = runner.find_widget("Open a document…");
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(kind, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(heading->kind, gui::WidgetRecord::Kind::Heading);
    EXPECT_EQ(open->kind, gui::WidgetRecord::Kind::Button);
    // A column, top-down, centred horizontally, starting below 30 % of the central area.
    EXPECT_LT(heading->max.y, kind->min.y + 1);
    // open->min.y must exceed kind->max.y + 11, so there is a gap of more than 11 pixels between
    // the kind and the button.
    EXPECT_LT(kind->max.y + 12, open->min.y + 1);
    EXPECT_GT(heading->min.y, 760 * 0.3f);
    for (const auto* w : {heading, kind, open}) EXPECT_NEAR(w->center().x, 500.0f, 2.0f) << w->text;
    // Without a loaded document, neither of the view's drawing methods is called.
    EXPECT_EQ(shell.view.ui_calls, 0);
    EXPECT_EQ(shell.view.side_panel_calls, 0);
}

TEST(ShellFrame, EmptyStateInGerman) {
    // A catalog of two msgid and msgstr pairs; parse returns nothing on malformed text, which the
    // next line guards against.
    auto catalog = Catalog::parse(
        "msgid \"OpenDocument Spreadsheet\"\nmsgstr \"OpenDocument-Tabellendokument\"\n"
        "msgid \"Open a document…\"\nmsgstr \"Ein Dokument öffnen …\"\n");
    ASSERT_TRUE(catalog);
    install_catalog(std::move(*catalog));
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    runner.frames(shell, 2);
    // The catalog is removed again before the checks, so no later test runs with the German texts
    // even if one of these checks fails.
    install_catalog(std::nullopt);
    EXPECT_NE(runner.find_widget("qelg"), nullptr);  // the app id is never translated
    EXPECT_NE(runner.find_widget("OpenDocument-Tabellendokument"), nullptr);
    EXPECT_NE(runner.find_widget("Ein Dokument öffnen …"), nullptr);
    EXPECT_EQ(runner.find_widget("Open a document…"), nullptr);
}

TEST(ShellFrame, CloseRequestGoesThroughUnlessTheDocumentIsDirty) {
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    runner.frame(shell);
    EXPECT_FALSE(runner.closed());

    // A pushed snapshot makes the history differ from its saved state, which the shell treats as
    // dirty.
    shell.history.push(UndoSnapshot{});  // one unsaved change
    runner.request_close();
    runner.frame(shell);
    // A dirty shell answers a close request by cancelling it in that frame's commands.
    EXPECT_TRUE(runner.last_frame().commands().cancel_close);
    EXPECT_FALSE(runner.closed());

    // quit_confirmed stands for the user having confirmed the prompt; the next request then closes
    // the window.
    shell.quit_confirmed = true;
    runner.request_close();
    runner.frame(shell);
    EXPECT_TRUE(runner.closed());

    gui::HeadlessRunner clean_runner;
    TestShell clean = make_shell();
    // A shell with no change closes on the first request, without cancelling.
    clean_runner.request_close();
    clean_runner.frame(clean);
    EXPECT_FALSE(clean_runner.last_frame().commands().cancel_close);
    EXPECT_TRUE(clean_runner.closed());
}

TEST(ShellFrame, TitleMarksADirtyDocument) {
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    shell.view.loaded = true;
    shell.view.document_title = "Budget";
    shell.history.push(UndoSnapshot{});
    runner.frame(shell);
    EXPECT_EQ(runner.title(), "\u25CF Budget \u2014 qelg");
    // mark_saved makes the current state the saved one, so the next frame drops the marker.
    shell.history.mark_saved();
    runner.frame(shell);
    EXPECT_EQ(runner.title(), "Budget \u2014 qelg");
}

TEST(ShellFrame, ErrorBannerUntilDismissed) {
    install_catalog(std::nullopt);
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    shell.error_banner = "first";
    runner.frames(shell, 2);
    // Each text gets two frames; the checks below find only the second message, which shows that
    // the banner holds the latest text and not a list.
    shell.error_banner = "b.ods could not be read: gone";  // a later failure replaces the message
    runner.frames(shell, 2);
    EXPECT_EQ(runner.find_widget("first"), nullptr);
    const gui::WidgetRecord* message = runner.find_widget("b.ods could not be read: gone");
    const gui::WidgetRecord* sign = runner.find_widget("\u26A0");
    const gui::WidgetRecord* dismiss = runner.find_widget("Dismiss");
    ASSERT_NE(message, nullptr);
    ASSERT_NE(sign, nullptr);
    ASSERT_NE(dismiss, nullptr);
    // The banner lies below y = 700, and the warning sign ends to the left of where the message
    // begins.
    EXPECT_GT(message->min.y, 700.0f) << "at the bottom of the window";
    EXPECT_LT(sign->max.x, message->min.x + 1);
    // Clicking Dismiss clears error_banner within the following frames; the frame after that must
    // no longer draw the button.
    runner.click(dismiss->center());
    runner.frames(shell);
    EXPECT_EQ(shell.error_banner, std::nullopt);
    runner.frame(shell);
    EXPECT_EQ(runner.find_widget("Dismiss"), nullptr);
}

TEST(ShellFrame, BannerWrapsOnANarrowWindow) {
    gui::HeadlessRunner runner(420, 320);
    TestShell shell = make_shell();
    shell.error_banner = std::string(120, 'x') + " " + std::string(20, 'y');
    runner.frames(shell, 3);
    const gui::WidgetRecord* message = runner.find_widget(*shell.error_banner);
    const gui::WidgetRecord* dismiss = runner.find_widget("Dismiss");
    ASSERT_NE(message, nullptr);
    ASSERT_NE(dismiss, nullptr);
    EXPECT_LE(message->max.x, 420.0f);
    EXPECT_LE(dismiss->max.x, 420.0f);
    EXPECT_LE(dismiss->max.y, 320.0f);
}

TEST(ShellFrame, LoadedViewDrawsAndTheTitleUsesItsDocumentTitle) {
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    shell.view.loaded = true;
    shell.view.document_title = "Budget";
    runner.frame(shell);
    EXPECT_EQ(runner.title(), "Budget \u2014 qelg");
    // A loaded view is drawn once per frame, in place of the empty state.
    EXPECT_EQ(shell.view.ui_calls, 1);
    EXPECT_EQ(runner.find_widget("Open a document…"), nullptr);
    // An empty side panel is drawn once, then switched off.
    EXPECT_EQ(shell.view.side_panel_calls, 1);
    EXPECT_FALSE(shell.show_side_panel);
    runner.frame(shell);
    EXPECT_EQ(shell.view.side_panel_calls, 1);
}

TEST(ShellFrame, TheFrameOfAnOpenDrawsNothingCentralAndAsksForARepaint) {
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    shell.view.loaded = true;
    // just_opened marks the frame right after a document was opened: that frame skips the view's
    // ui, asks the runner for another repaint and clears the flag, so drawing starts on the next
    // frame.
    shell.just_opened = true;
    runner.frame(shell);
    EXPECT_EQ(shell.view.ui_calls, 0);
    EXPECT_TRUE(runner.repaint_requested());
    EXPECT_FALSE(shell.just_opened);
    runner.frame(shell);
    EXPECT_EQ(shell.view.ui_calls, 1);
}

// Out of memory, the find status says so in place of a count, and a replacement says that it
// wrote nothing.
TEST(ShellFind, RunningOutOfMemoryIsShownInsteadOfACount) {
    // Hides the find and replace of FakeView's base with versions that always fail with
    // OutOfMemory.
    struct OutOfMemoryView : FakeView {
        std::expected<MatchList, FindFailure> find(std::string_view) const {
            return std::unexpected(FindFailure::OutOfMemory);
        }
        std::expected<ReplaceCounts, FindFailure> replace(const MatchList&, std::string_view, UndoHistory&) {
            return std::unexpected(FindFailure::OutOfMemory);
        }
    };
    gui::HeadlessRunner runner;
    ShellApp<OutOfMemoryView> shell(OutOfMemoryView{}, "qelg", "ods", "OpenDocument Spreadsheet");
    shell.view.loaded = true;
    shell.find_bar.open = true;
    shell.find_bar.needle = "x";
    // Two frames with the find bar open and a needle run the search; the failure must set
    // search_failed, leave the count at 0, and show the memory message instead of the no-match
    // text.
    runner.frames(shell, 2);
    EXPECT_TRUE(shell.find_bar.search_failed);
    EXPECT_EQ(shell.find_bar.match_count, 0u);
    EXPECT_NE(runner.find_widget("Not enough memory to search this document."), nullptr);
    EXPECT_EQ(runner.find_widget("No matches"), nullptr);
    // Replace all goes through the same failing view, and one more frame shows that nothing was
    // replaced.
    shell.replace_matches(ReplaceRequest::All);
    runner.frames(shell, 1);
    EXPECT_NE(runner.find_widget("Not enough memory to replace: nothing was replaced."), nullptr);
}

}  // namespace
}  // namespace zavu::ui
