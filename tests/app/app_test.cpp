/*
 * Tests for the program's entry points: the German catalogue, choosing a language from the
 * environment, the window options, reading the command line, and creating the app in a headless
 * runner. The installed catalogue is process-wide state that `tr` reads, so tests that depend on
 * it install none before they run and none again when they finish. The settings test points
 * XDG_CONFIG_HOME at a temporary directory and puts the old value back afterwards, so tests that
 * run later see the environment they started with.
 */
#include "app/app.hpp"

#include "ui/gui/headless.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

// The German .po text that both catalogue tests parse, and that the refusal-message test in the
// view tests installs.
extern const std::string_view qelg_po_de;

namespace qelg {
namespace {

using zavu::ui::Catalog;

// The first catalogue test requires the parsed entries to number exactly this list plus the
// header, so any message added to or dropped from the catalogue must be added to or dropped from
// this list as well.
const std::vector<std::string_view> MESSAGE_IDS = {
    "File", "Open…", "Reload", "Close", "Save", "Save as…", "Quit", "Edit", "Undo", "Redo", "Find…", "Replace…",
    "Edit mode", "Open documents in edit mode", "View", "Zoom in", "Zoom out", "Actual size", "Show the side panel",
    "{percent}%", "Editing", "Save changes to {file}?", "The document has changes that are not saved.", "Discard",
    "Cancel", "{file} already exists. Replace it?", "Replacing it overwrites what the file holds now.",
    "{file} was changed by another program since it was opened.",
    "(not calculated)",
    "Cell {cell} holds the character {character}, which an OpenDocument file cannot carry: it can be read, but not "
    "saved.",
    "{part} holds the character {character}, which an OpenDocument file cannot carry: it can be read, but not saved.",
    "Overwriting it replaces the other program's changes with this document.", "Overwrite",
    "No file dialog is available: install zenity or use a desktop with a file-chooser portal.",
    "Dismiss", "Open a document…", "{file} could not be read: {reason}",
    "{file} could not be opened: {reason}", "{file} could not be saved: {reason}",
    "the file is protected by a password, which qelg cannot open", "it needs more memory than this machine can give",
    "The setting could not be saved: {reason}", "{replaced} replaced", "{replaced} replaced, {skipped} left", "Find",
    "Previous", "Next", "No matches", "{current} of {count}", "Replace with", "Replace", "Replace all",
    "Not enough memory to search this document.", "Not enough memory to replace: nothing was replaced.",
    "OpenDocument Spreadsheet", "Sheet", "Insert row above", "Insert row below", "Insert column left",
    "Insert column right", "Delete row", "Delete column", "Copy the sheet as tab-separated text",
    "There is nothing there to change.", "A merged cell is in the way: this would cut through it.",
    "A formula holds [{reference}], which this version cannot move.",
    "A formula points at [{reference}], which would be deleted.",
    "This document has {what}, which this version cannot move.", "conditional formats", "validations",
    "database ranges", "pivot tables", "consolidations", "charts and objects", "print ranges",
    "shapes anchored to cells", "scenarios", "form controls linked to cells", "links to cells",
    "An array formula is in the way: this would cut through it.",
    "This would push content past the end of the sheet.", "This cell holds a formula, which this version does not edit.",
    "This cell is covered by the one that spans it.", "There is no cell there.", "This sheet is protected.",
    "The clipboard holds no text, so nothing was pasted.",
    "The program that holds the clipboard did not hand its text over, so nothing was pasted.",
    "The clipboard's text is not valid UTF-8, so nothing was pasted.",
    "A sheet ends at row 1048576 and column XFD: the pasted cells would reach past it, so nothing was pasted.",
    "too large to open", "a named pipe, not a regular file", "a device, not a regular file",
    "a socket, not a regular file", "not a regular file",
    "There is not enough memory for this paste, so nothing was pasted.",
    "There is not enough memory to copy these cells, so nothing was copied.",
    "There is not enough memory for this change, so nothing was changed.",
};

// Collects each "{...}" run, braces included, into a multiset, so that a repeated placeholder
// counts twice and the order does not matter. For example, "{file} could not be read: {reason}"
// gives {"{file}", "{reason}"}. A '{' with no '}' after it ends the scan. Each search restarts one
// past the last '{', so "{a{b}" gives both "{a{b}" and "{b}".
std::multiset<std::string> placeholders(std::string_view text) {
    std::multiset<std::string> names;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;
        names.insert(std::string(text.substr(open, close - open + 1)));
    }
    return names;
}

// Every id must have a translation that differs from the English and carries the same
// placeholders. A text left untranslated fails the inequality check, and a dropped or renamed
// placeholder fails the multiset check.
TEST(GermanCatalogue, TranslatesEveryMessageAndKeepsItsPlaceholders) {
    const auto catalog = Catalog::parse(qelg_po_de);
    ASSERT_TRUE(catalog) << zavu::ui::describe(catalog.error());
    EXPECT_EQ(catalog->header("Language"), "de");
    EXPECT_EQ(catalog->header("Content-Type"), "text/plain; charset=UTF-8");
    for (std::string_view id : MESSAGE_IDS) {
        const auto text = catalog->translation(id);
        ASSERT_TRUE(text) << id;
        EXPECT_NE(*text, id) << "untranslated: " << id;
        EXPECT_EQ(placeholders(*text), placeholders(id)) << id;
    }
    // No entries beyond those the interface looks up.
    const auto entries = zavu::ui::parse_po(qelg_po_de);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), MESSAGE_IDS.size() + 1);  // and the header
}

TEST(GermanCatalogue, TellingRows) {
    const auto catalog = Catalog::parse(qelg_po_de);
    ASSERT_TRUE(catalog);
    // Exact wording for a few entries. The percent sign is preceded by a no-break space (U+00A0),
    // not an ordinary one.
    const std::map<std::string_view, std::string_view> rows = {
        {"{percent}%", "{percent}\u00A0%"},
        {"{current} of {count}", "{current} von {count}"},
        {"{file} could not be read: {reason}", "{file} konnte nicht gelesen werden: {reason}"},
        {"{file} could not be opened: {reason}", "{file} konnte nicht geöffnet werden: {reason}"},
        {"{replaced} replaced, {skipped} left", "{replaced} ersetzt, {skipped} ausgelassen"},
        {"Open…", "Öffnen …"},
        {"OpenDocument Spreadsheet", "OpenDocument-Tabellendokument"},
        {"Save changes to {file}?", "Änderungen an {file} speichern?"},
    };
    for (const auto& [id, german] : rows) EXPECT_EQ(catalog->translation(id), german) << id;
    // An ordinary space before every ellipsis.
    for (std::string_view id : {"Save as…", "Find…", "Replace…", "Open a document…"}) {
        const std::string_view text = *catalog->translation(id);
        EXPECT_TRUE(text.ends_with(" …")) << id;
    }
}

TEST(InstallLanguage, OnlyGermanInstallsTheCatalogue) {
    // Each map lists the variables that are set; any name not in it reads as unset. In the second
    // and third cases, a variable checked ahead of LANG that names no German keeps the catalogue
    // out, even when German comes second in the LANGUAGE list.
    const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
        {{{"LANG", "de_DE.UTF-8"}}, true},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, false},
        {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, false},
        {{{"LANG", "en_US.UTF-8"}}, false},
        {{}, false},
    };
    for (const auto& [env, german] : cases) {
        // Clears what the previous case installed, so that the `tr` check below shows only this
        // case's outcome.
        zavu::ui::install_catalog(std::nullopt);
        // The callback answers in the manner of getenv: null for an unset name, otherwise a
        // pointer into `env`, which outlives the call.
        const bool installed = install_language([&env](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(installed, german);
        // The English text is its own id, so this shows whether a catalogue is actually in use.
        EXPECT_EQ(zavu::ui::tr("Dismiss"), german ? "Ausblenden" : "Dismiss");
    }
    zavu::ui::install_catalog(std::nullopt);
}

TEST(ProgramEntry, WindowOptions) {
    // Fixed values: the title and app id, the starting size, and the smallest size the window may
    // take.
    const auto options = window_options();
    EXPECT_EQ(options.title, "qelg");
    EXPECT_EQ(options.app_id, "qelg");
    EXPECT_EQ(options.width, 1000);
    EXPECT_EQ(options.height, 760);
    EXPECT_EQ(options.min_width, 420);
    EXPECT_EQ(options.min_height, 320);
}

// Only argv[1] names the file, and any further arguments are ignored. 0xE9 followed by '.' is not
// valid UTF-8, so this case shows that the name is kept as raw bytes and is not converted or
// rejected.
TEST(ProgramEntry, OnlyTheFirstArgumentNamesAFileByteForByte) {
    const char* none[] = {"qelg"};
    EXPECT_EQ(app_info(1, none).initial_file, std::nullopt);
    const char* two[] = {"qelg", "a.ods", "b.ods"};
    EXPECT_EQ(app_info(3, two).initial_file, "a.ods");
    const char* latin1[] = {"qelg", "caf\xE9.ods"};
    EXPECT_EQ(app_info(2, latin1).initial_file, std::string("caf\xE9.ods"));
    // Even with no file argument, the app's identity fields are filled in.
    const AppInfo info = app_info(1, none);
    EXPECT_EQ(info.app_id, "qelg");
    EXPECT_EQ(info.extension, "ods");
    EXPECT_EQ(info.kind_name, "OpenDocument Spreadsheet");
}

TEST(CreateApp, StartsCleanWithTheEmptyStateAndClosesWithoutAsking) {
    // No catalogue is installed, so the widgets below can be looked up by their English labels.
    zavu::ui::install_catalog(std::nullopt);
    zavu::ui::gui::HeadlessRunner runner;
    auto creation = runner.creation_context();
    const char* argv[] = {"qelg"};
    auto shell = create_app(creation, app_info(1, argv));
    EXPECT_EQ(shell->zoom, 1.0f);
    EXPECT_TRUE(shell->show_side_panel);
    EXPECT_FALSE(shell->edit_mode);
    EXPECT_FALSE(shell->is_dirty());
    EXPECT_EQ(shell->history.revision, 0u);
    EXPECT_TRUE(shell->history.undo.empty());
    EXPECT_EQ(shell->path, std::nullopt);
    EXPECT_EQ(shell->error_banner, std::nullopt);
    // The title and the empty-state widgets are checked only after frames have run.
    runner.frames(*shell, 2);
    EXPECT_EQ(runner.title(), "qelg");
    EXPECT_NE(runner.find_widget("OpenDocument Spreadsheet"), nullptr);
    EXPECT_NE(runner.find_widget("Open a document…"), nullptr);
    // The document is not dirty, so the close goes through on the very next frame without a save
    // prompt.
    runner.request_close();
    runner.frame(*shell);
    EXPECT_TRUE(runner.closed());
}

TEST(CreateApp, ReadsTheSettingsFileButStartsOutOfEditMode) {
    // The directory ends with "XXXXX" because mkdtemp requires its template to end in that form;
    // mkdtemp overwrites those characters in place through `dir.data()`, so afterwards `dir` holds
    // the name of the directory it created.
    std::string dir = (std::filesystem::temp_directory_path() / "qelg-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    std::filesystem::create_directories(std::filesystem::path(dir) / "zavu");
    std::ofstream(std::filesystem::path(dir) / "zavu/settings.toml") << "open-in-edit-mode = true\n";
    // The old value, or the fact that none was set, is kept so it can be restored below.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    zavu::ui::gui::HeadlessRunner runner;
    auto creation = runner.creation_context();
    const char* argv[] = {"qelg"};
    auto shell = create_app(creation, app_info(1, argv));
    // The settings file is read and its value reaches `settings`, yet `edit_mode` still starts out
    // false.
    EXPECT_TRUE(shell->settings.open_in_edit_mode);
    EXPECT_FALSE(shell->edit_mode);

    if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelg
