/*
 * Tests how ShellApp opens, reloads and closes documents, using HoldingView as a view that counts
 * installs and resets, a headless GUI runner and temporary folders. The path helpers come first:
 * the shown name, the parent folder, the default extension and the temporary name written beside a
 * target. OpenShell sets up a shell holding a.ods with one unsaved change, and expect_unchanged
 * compares a failed open against that state. A file that cannot be read leaves the shell as it
 * was, while a file that is read but is not a spreadsheet drops the document; both put a message
 * in the error banner. The dialog tests run a fake zenity with no session bus.
 */
#include "ui/shell.hpp"

#include "ui/gui/headless.hpp"
#include "ui/i18n.hpp"
#include "ui/support/desktop.hpp"
#include "ui/support/documents.hpp"
#include "ui/support/hostile_files.hpp"
#include "ui/support/little_memory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

namespace zavu::ui {
namespace {

using testing::FakeZenity;
using testing::HoldingView;
using testing::ScopedEnv;
using testing::TempDir;

using TestShell = ShellApp<HoldingView>;

// A shell named qelg whose files take the ods extension. The last argument is the file-type label
// shown in the open dialog's filter, as the dialog test checks.
TestShell make_shell() { return TestShell(HoldingView{}, "qelg", "ods", "OpenDocument Spreadsheet"); }

// The reason given when a package declares a text document's media type instead of a
// spreadsheet's.
const std::string WRONG_TYPE =
    "this is an application/vnd.oasis.opendocument.text package, not an "
    "application/vnd.oasis.opendocument.spreadsheet one";

TEST(FileNames, DisplayNameFolderExtensionAndTemporaryFile) {
    struct Case {
        std::string path;
        std::string display;
        std::optional<std::string> folder;
    };
    // Trailing slashes and "." parts are dropped before the name is taken, but ".." is kept as
    // written. Bytes that are not UTF-8 are shown as U+FFFD.
    const std::vector<Case> cases = {
        {"/a/b/budget.ods", "budget.ods", "/a/b"},
        {"budget.ods", "budget.ods", ""},
        {"budget.ods/", "budget.ods", ""},
        {"budget.ods/.", "budget.ods", ""},
        {"a/./budget.ods/./", "budget.ods", "a"},
        {"/budget.ods", "budget.ods", "/"},
        {"//a//b.ods", "b.ods", "//a"},
        {"/", "/", std::nullopt},
        {"", "", std::nullopt},
        {".", ".", ""},
        {"./", "./", ""},
        {"a/..", "a/..", "a"},
        {"..", "..", ""},
        {"/a/b\xff\xfe.ods", "b\uFFFD\uFFFD.ods", "/a"},
        {"/a/\xe2\x82.ods", "\uFFFD.ods", "/a"},  // one replacement for a cut-off sequence
    };
    // A folder of nullopt means the path has no parent at all, as for "/" or "". An empty string
    // means a bare name such as budget.ods, which has no folder part.
    for (const Case& c : cases) {
        EXPECT_EQ(display_file_name(c.path), c.display) << c.path;
        const auto folder = parent_folder(c.path);
        EXPECT_EQ(folder.has_value(), c.folder.has_value()) << c.path;
        if (folder && c.folder) {
            EXPECT_EQ(folder->native(), *c.folder) << c.path;
        }
    }

    struct Extension {
        std::string chosen, saved;
    };
    // An extension is added only when the name has none. A leading dot, as in .budget, does not
    // count as an extension, but a trailing dot does, and a trailing slash is dropped first.
    const std::vector<Extension> extensions = {
        {"/d/budget", "/d/budget.ods"},   {"/d/.budget", "/d/.budget.ods"}, {"/d/budget.xlsx", "/d/budget.xlsx"},
        {"/d/budget.", "/d/budget."},     {"/d/b.tar.gz", "/d/b.tar.gz"},   {"budget", "budget.ods"},
        {"/d/budget/", "/d/budget.ods"},  {"/", "/"},
    };
    for (const Extension& e : extensions) EXPECT_EQ(with_default_extension(e.chosen, "ods").native(), e.saved);

    // The temporary name is the shown name plus .part, so bytes that are not UTF-8 become U+FFFD
    // there too.
    EXPECT_EQ(temporary_path("/a/budget.ods").native(), "/a/budget.ods.part");
    EXPECT_EQ(temporary_path("budget.ods").native(), "budget.ods.part");
    EXPECT_EQ(temporary_path("a/budget.ods/").native(), "a/budget.ods.part");
    EXPECT_EQ(temporary_path("/a/b\xff.ods").native(), "/a/b\uFFFD.ods.part");
}

// When the shown name plus .part would pass the folder's limit, the name is cut and given a tilde,
// eight hex digits and .part.
TEST(FileNames, ATemporaryNameTooLongForTheFolderIsShortenedBesideTheTarget) {
    struct Case {
        std::string name;
        std::size_t kept;  // bytes of the display name before the suffix; all of it when it fits
    };
    const std::string umlauts = [] {
        std::string text;
        for (int i = 0; i < 125; ++i) text += "\u00E4";
        return text;
    }();
    // Worked sizes: 246 a plus .ods is 250 bytes, and 255 with .part. 247 a make 256, so 241 bytes
    // are kept and 241 + 14 = 255. The 125 umlauts take two bytes each, so 241 would split one and
    // 240 are kept. The 200 bytes of \xff show as 600, and 240 is the last character boundary
    // below 241.
    const std::vector<Case> cases = {
        {std::string(246, 'a') + ".ods", 250},                // 255 with ".part": fits
        {std::string(247, 'a') + ".ods", 241},                // one byte over
        {std::string(251, 'a') + ".ods", 241},
        {umlauts + ".ods", 240},                              // no character is cut in two
        {std::string(200, '\xff'), 240},                      // 600 bytes once shown as U+FFFD
    };
    for (const Case& c : cases) {
        const std::string display = display_file_name(c.name);
        const std::string part = temporary_path("/d/" + c.name).native();
        ASSERT_TRUE(part.starts_with("/d/")) << part;
        // Strips the three bytes of "/d/" so only the file name is measured against the limit.
        const std::string made = part.substr(3);
        EXPECT_LE(made.size(), 255u) << c.name;
        // lossy_utf8 returns the same string only when it is already valid UTF-8.
        EXPECT_EQ(lossy_utf8(made), made) << "not UTF-8: " << made;
        EXPECT_TRUE(made.ends_with(".part")) << made;
        EXPECT_EQ(made.substr(0, c.kept), display.substr(0, c.kept)) << made;
        if (c.kept == display.size()) {
            EXPECT_EQ(made, display + ".part");
        } else {
            EXPECT_EQ(made.size(), c.kept + 14) << made;  // "~", eight hex digits, ".part"
            EXPECT_EQ(made[c.kept], '~') << made;
        }
    }
    // Long names alike in their first bytes part in their suffix; a name keeps its own.
    const std::string stem(300, 'x');
    EXPECT_NE(temporary_path("/d/" + stem + "1.ods"), temporary_path("/d/" + stem + "2.ods"));
    EXPECT_EQ(temporary_path("/d/" + stem + "1.ods"), temporary_path("/d/" + stem + "1.ods"));
    // A folder with a lower limit of its own.
    EXPECT_EQ(temporary_path("/d/abcdefghijklmnop.ods", 20).native().size(), std::string("/d/").size() + 20);
}

// A shell with a.ods open and one unsaved change.
struct OpenShell {
    TempDir dir;
    TestShell shell = make_shell();
    gui::HeadlessRunner runner;
    // Declared after dir, and members are initialized in declaration order, so dir exists by the
    // time this path is built from it.
    std::filesystem::path file = dir / "a.ods";

    // Opens a.ods holding "old", pushes a snapshot that stands for one unsaved change, and clears
    // just_opened. This is the state that expect_unchanged compares against.
    OpenShell() {
        // Uses the untranslated messages, because the banners are compared as English text.
        install_catalog(std::nullopt);
        testing::write_bytes(file, testing::spreadsheet_package("old"));
        shell.open_path(*runner.context(), file);
        shell.history.push_snapshot(shell.view.document->content);
        shell.just_opened = false;
    }
};

// The shell's state that a refused read must leave alone.
void expect_unchanged(const OpenShell& open, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(open.shell.view.document);
    EXPECT_EQ(open.shell.path, open.file);
    EXPECT_TRUE(open.shell.is_dirty());
    // The single snapshot from OpenShell: a refused read must neither clear the history nor add to
    // it.
    EXPECT_EQ(open.shell.history.depth(), 1u);
    EXPECT_TRUE(open.shell.edit_mode);
    EXPECT_FALSE(open.shell.just_opened);
    // No reset and one install, the install being OpenShell's own open.
    EXPECT_EQ(open.shell.view.resets, 0);
    EXPECT_EQ(open.shell.view.installs, 1);
}

TEST(OpenPath, AFileThatCannotBeReadLeavesEverythingAsItWas) {
    struct Case {
        std::string what;
        std::filesystem::path path;
        std::string expected_banner;
    };
    OpenShell open;
    std::vector<Case> cases = {
        {"missing", open.dir / "missing.ods", "missing.ods could not be read: No such file or directory (os error 2)"},
        {"not UTF-8", open.dir / "in\xff.ods",
         "in\uFFFD.ods could not be read: No such file or directory (os error 2)"},
    };
    // None of these may block or be read whole: each is refused on sight.
    for (const auto& hostile : testing::hostile_paths(open.dir.path()))
        cases.push_back({hostile.what, hostile.path,
                         display_file_name(hostile.path) + " could not be read: " + hostile.reason});
    ::alarm(60);  // a read that blocks ends the run here rather than at the suite's time limit
    // edit_mode is set before each open so that keeping it can be checked, since expect_unchanged
    // requires it to be true.
    for (const Case& c : cases) {
        open.shell.edit_mode = true;
        const auto start = std::chrono::steady_clock::now();
        open.shell.open_path(*open.runner.context(), c.path);
        // Each refusal must come within two seconds, long before the sixty-second alarm.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
        EXPECT_EQ(open.shell.error_banner, c.expected_banner) << c.what;
        expect_unchanged(open, c.what);
    }
    ::alarm(0);

    const std::filesystem::path locked_folder = open.dir / "locked";
    std::filesystem::create_directory(locked_folder);
    const std::filesystem::path locked = locked_folder / "locked.ods";
    testing::write_bytes(locked, testing::spreadsheet_package("secret"));
    const auto banner = testing::with_unreadable_file(locked, [&] {
        open.shell.open_path(*open.runner.context(), locked);
        // One string carries both the banner and whether the shell changed, so a single comparison
        // checks both.
        const bool unchanged = open.shell.view.installs == 1 && open.shell.path == open.file && open.shell.is_dirty();
        return open.shell.error_banner.value_or("no banner") + (unchanged ? "" : " (and the shell changed)");
    });
    // No value means the file could still be read, as it can for a user whom permissions do not
    // stop. The case is then only reported.
    if (banner) {
        EXPECT_EQ(*banner, "locked.ods could not be read: Permission denied (os error 13)");
    } else {
        std::cout << "no user here who may not read a file; the unreadable case did not run\n";
        ::testing::Test::RecordProperty("unreadable_file", "not available");
    }
}

// The package holds 32 MiB of text against the 8 MiB that with_little_memory allows, so the open
// is refused and the shell stays as it was. Without that limit the same file opens, which shows
// that the limit caused the refusal.
TEST(OpenPath, AFileThatDoesNotFitIntoMemoryOnceInflatedLeavesEverythingAsItWas) {
    if (!testing::can_limit_memory()) GTEST_SKIP() << "the address sanitizer reserves more than any limit";
    OpenShell open;
    const std::filesystem::path big = open.dir / "big.ods";
    testing::write_bytes(big, testing::spreadsheet_package(std::string(32 << 20, 'x')));
    const std::string result = testing::with_little_memory(8 << 20, [&] {
        open.shell.edit_mode = true;
        open.shell.open_path(*open.runner.context(), big);
        const bool unchanged = open.shell.view.installs == 1 && open.shell.path == open.file &&
                               open.shell.is_dirty() && open.shell.history.depth() == 1 && open.shell.edit_mode;
        return open.shell.error_banner.value_or("no banner") + (unchanged ? "" : " (and the shell changed)");
    });
    EXPECT_THAT(result, ::testing::StartsWith("big.ods could not be read: the parts to read would inflate to "));
    EXPECT_THAT(result, ::testing::EndsWith(" this machine's memory allows"));
    // With the memory it needs, the same file opens.
    open.shell.open_path(*open.runner.context(), big);
    EXPECT_FALSE(open.shell.error_banner);
    EXPECT_EQ(open.shell.path, big);
}

// Unlike a failed read, a file that was read but is not a spreadsheet drops the current document,
// path and history, while edit_mode and just_opened stay as they were.
TEST(OpenPath, AFileThatIsNoSpreadsheetDropsTheDocument) {
    struct Case {
        std::string name;
        std::vector<std::byte> bytes;
        std::string banner_start;
    };
    const std::string junk = "not a zip at all";
    // empty.ods has zero bytes, and only the start of its banner is checked, because the reason
    // that follows is not fixed here.
    const std::vector<Case> cases = {
        {"letter.odt", testing::text_document_package(), "letter.odt could not be opened: " + WRONG_TYPE},
        {"junk.ods", std::vector<std::byte>(reinterpret_cast<const std::byte*>(junk.data()),
                                            reinterpret_cast<const std::byte*>(junk.data()) + junk.size()),
         "junk.ods could not be opened: not a readable package: "},
        {"empty.ods", {}, "empty.ods could not be opened: "},
    };
    for (const Case& c : cases) {
        // A fresh shell for each case, since each case drops the document.
        OpenShell open;
        testing::write_bytes(open.dir / c.name, c.bytes);
        open.shell.edit_mode = true;
        open.shell.open_path(*open.runner.context(), open.dir / c.name);
        ASSERT_TRUE(open.shell.error_banner) << c.name;
        EXPECT_TRUE(open.shell.error_banner->starts_with(c.banner_start)) << *open.shell.error_banner;
        EXPECT_FALSE(open.shell.view.document);
        EXPECT_EQ(open.shell.view.resets, 1);
        EXPECT_FALSE(open.shell.path);
        EXPECT_TRUE(open.shell.history.is_clean());
        EXPECT_EQ(open.shell.history.depth(), 0u);
        EXPECT_TRUE(open.shell.edit_mode);       // kept
        EXPECT_FALSE(open.shell.just_opened);    // kept
    }
}

TEST(OpenPath, ATrailingSlashStillNamesTheFile) {
    OpenShell open;
    open.shell.open_path(*open.runner.context(), open.dir / "a.ods/");
    EXPECT_EQ(open.shell.error_banner, "a.ods could not be read: Not a directory (os error 20)");
}

// Runs with the setting both off and on, with edit_mode set the other way beforehand, so that edit
// mode is shown to come from the setting.
TEST(OpenPath, ASuccessfulOpenInstallsTheDocumentCleanAndInEditModeFromTheSetting) {
    for (const bool setting : {false, true}) {
        OpenShell open;
        open.shell.error_banner = "an earlier failure";
        open.shell.settings.open_in_edit_mode = setting;
        open.shell.edit_mode = !setting;
        open.shell.zoom = 2.0f;
        // The revision before the open, so the check below can show that it moved forward.
        const std::uint64_t revision = open.shell.history.revision;
        const std::filesystem::path other = open.dir / "b.ods";
        testing::write_bytes(other, testing::spreadsheet_package("new", "Title"));
        open.shell.open_path(*open.runner.context(), other);
        ASSERT_TRUE(open.shell.view.document);
        EXPECT_EQ(open.shell.view.installs, 2);
        EXPECT_EQ(open.shell.view.document->metadata.title, "Title");
        EXPECT_EQ(open.shell.path, other);
        EXPECT_FALSE(open.shell.error_banner);
        EXPECT_TRUE(open.shell.just_opened);
        EXPECT_TRUE(open.shell.history.is_clean());
        EXPECT_EQ(open.shell.history.depth(), 0u);
        EXPECT_GT(open.shell.history.revision, revision);  // the find bar searches again
        EXPECT_EQ(open.shell.edit_mode, setting);
        // Zoom belongs to the shell and is kept across opens.
        EXPECT_EQ(open.shell.zoom, 2.0f);
    }
}

// take_font_change hands over a pending font request and leaves none behind. The first call clears
// what OpenShell's open left, so the next call sees only b.ods, and a failed open or a close adds
// nothing.
TEST(OpenPath, TheDocumentsFontsAreHandedToTheGuiOnlyWhenItOpens) {
    OpenShell open;
    gui::GuiContext& context = *open.runner.context();
    context.take_font_change();
    const std::filesystem::path other = open.dir / "b.ods";
    testing::write_bytes(other, testing::spreadsheet_package("\u05D0\u4E2D"));
    open.shell.open_path(context, other);
    const auto fonts = context.take_font_change();
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->characters, (std::vector<char32_t>{U'\u05D0', U'\u4E2D'}));
    open.shell.open_path(context, open.dir / "missing.ods");
    open.shell.close_document();
    EXPECT_FALSE(context.take_font_change());  // the last fonts stay installed
}

// The current folder changes only around the open and is restored straight after it. The shell
// stores the path as given, not made absolute.
TEST(OpenPath, ARelativePathIsKeptAsItIs) {
    OpenShell open;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(open.dir.path());
    open.shell.open_path(*open.runner.context(), "a.ods");
    std::filesystem::current_path(previous);
    EXPECT_EQ(open.shell.path, std::filesystem::path("a.ods"));
    EXPECT_FALSE(open.shell.error_banner);
}

// Reload reads the file again and installs it clean. When the file has gone, the banner says so
// and the document, path and unsaved change all stay. A shell with no path does nothing on reload.
TEST(Reload, ShowsTheFileAsItIsNowOrKeepsTheDocumentWhenItIsGone) {
    OpenShell open;
    testing::write_bytes(open.file, testing::spreadsheet_package("changed on disk", "Now"));
    open.shell.reload(*open.runner.context());
    ASSERT_TRUE(open.shell.view.document);
    EXPECT_EQ(open.shell.view.document->metadata.title, "Now");
    EXPECT_TRUE(open.shell.history.is_clean());

    // A new change, so that the failed reload below can be shown to keep it.
    open.shell.history.push_snapshot(open.shell.view.document->content);
    std::filesystem::remove(open.file);
    open.shell.reload(*open.runner.context());
    EXPECT_EQ(open.shell.error_banner, "a.ods could not be read: No such file or directory (os error 2)");
    ASSERT_TRUE(open.shell.view.document);
    EXPECT_EQ(open.shell.view.document->metadata.title, "Now");
    EXPECT_EQ(open.shell.path, open.file);
    EXPECT_TRUE(open.shell.is_dirty());

    TestShell without_file = make_shell();
    without_file.reload(*open.runner.context());
    EXPECT_FALSE(without_file.error_banner);
    EXPECT_EQ(without_file.view.installs, 0);
}

// Closing keeps edit_mode, which belongs to the shell rather than to the document.
TEST(CloseDocument, ForgetsTheDocumentPathBannerAndHistory) {
    OpenShell open;
    open.shell.error_banner = "x";
    open.shell.edit_mode = true;
    open.shell.close_document();
    EXPECT_FALSE(open.shell.view.document);
    EXPECT_FALSE(open.shell.path);
    EXPECT_FALSE(open.shell.error_banner);
    EXPECT_TRUE(open.shell.history.is_clean());
    EXPECT_EQ(open.shell.history.depth(), 0u);
    EXPECT_TRUE(open.shell.edit_mode);
}

// The catalog is parsed from a small .po text: a German header and the two message forms. The
// system's reason stays as it was given, and only the message around it is translated.
TEST(OpenMessages, AreTranslated) {
    OpenShell open;
    install_catalog(*Catalog::parse(
        "msgid \"\"\nmsgstr \"Language: de\\n\"\n\n"
        "msgid \"{file} could not be read: {reason}\"\nmsgstr \"{file} konnte nicht gelesen werden: {reason}\"\n\n"
        "msgid \"{file} could not be opened: {reason}\"\nmsgstr \"{file} konnte nicht ge\xC3\xB6" "ffnet werden: "
        "{reason}\"\n"));
    open.shell.open_path(*open.runner.context(), open.dir / "x.ods");
    EXPECT_EQ(open.shell.error_banner,
              "x.ods konnte nicht gelesen werden: No such file or directory (os error 2)");  // reason untranslated
    testing::write_bytes(open.dir / "l.odt", testing::text_document_package());
    open.shell.open_path(*open.runner.context(), open.dir / "l.odt");
    EXPECT_EQ(open.shell.error_banner, "l.odt konnte nicht ge\xC3\xB6" "ffnet werden: " + WRONG_TYPE);
    // Puts the untranslated messages back, since the installed catalog stays in place for later
    // tests.
    install_catalog(std::nullopt);
}

// use_no_session_bus leaves zenity as the dialog that gets run, as was_run confirms.
TEST(OpenDialog, OpensTheChosenFileAndCancellingChangesNothing) {
    OpenShell open;
    ScopedEnv env;
    testing::use_no_session_bus(env);
    {
        // Exit status 1 with no output is a cancelled dialog, and the shell must keep its
        // document, path and change.
        FakeZenity cancelled("", 1);
        open.shell.open_dialog(*open.runner.context());
        EXPECT_TRUE(cancelled.was_run());
        // The filter is built from the shell's file-type label and the ods extension.
        EXPECT_EQ(cancelled.arguments(),
                  (std::vector<std::string>{"--no-markup", "--file-selection", "--file-filter",
                                            "OpenDocument Spreadsheet | *.ods"}));
        EXPECT_EQ(open.shell.path, open.file);
        EXPECT_FALSE(open.shell.error_banner);
        EXPECT_TRUE(open.shell.is_dirty());
    }
    const std::filesystem::path other = open.dir / "b.ods";
    testing::write_bytes(other, testing::spreadsheet_package("b"));
    // The chosen path comes back with a trailing newline, which has to be stripped for the path to
    // match.
    FakeZenity chosen(other.string() + "\n");
    open.shell.open_dialog(*open.runner.context());
    EXPECT_EQ(open.shell.path, other);
    EXPECT_TRUE(open.shell.history.is_clean());
}

// With no document the empty state offers an Open button. Two frames run before the button is
// looked up, and more run after the click for the open to finish and the new title to be drawn.
TEST(OpenDialog, TheEmptyStateButtonOpensADocumentWhoseNameIsThenTheTitle) {
    install_catalog(std::nullopt);
    TempDir dir;
    const std::filesystem::path file = dir / "budget.ods";
    testing::write_bytes(file, testing::spreadsheet_package("x"));
    ScopedEnv env;
    testing::use_no_session_bus(env);
    // Here zenity answers with no trailing newline, unlike the dialog test above.
    FakeZenity zenity(file.string());
    gui::HeadlessRunner runner;
    TestShell shell = make_shell();
    runner.frames(shell, 2);
    const gui::WidgetRecord* open = runner.find_widget("Open a document…");
    ASSERT_NE(open, nullptr);
    runner.click(open->center());
    runner.frames(shell, 3);
    EXPECT_EQ(shell.path, file);
    EXPECT_EQ(runner.title(), "budget.ods \u2014 qelg");
}

}  // namespace
}  // namespace zavu::ui
