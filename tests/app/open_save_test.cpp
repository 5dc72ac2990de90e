/*
 * Starts the real app from a command line, as `create_app` with `app_info` of a built argv, then
 * checks what it opened. One test copies corpus files, edits the first editable cell, saves,
 * reopens and compares every package entry with the untouched file given the same edit. The others
 * check a missing file and a non-UTF-8 file name.
 */
#include "app/app.hpp"

#include "app/support/view_fixture.hpp"

#include "core/value.hpp"
#include "ui/gui/headless.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qelg {
namespace {

namespace fs = std::filesystem;
using zavu::core::CellValue;
using zavu::core::Document;
using test::TempDir;

// Reads the whole file in binary mode into a string, then copies those characters as bytes. A path
// that cannot be opened gives an empty vector.
std::vector<std::byte> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(data, data + text.size());
}

AppInfo info_for(const fs::path& file) {
    const std::string argument = file.native();
    // The file is argv[1]. A third entry follows, and the tests still expect `shell->path` to be
    // that first file.
    const char* argv[] = {"qelg", argument.c_str(), "ignored.ods"};
    return app_info(3, argv);
}

// The first cell of the first sheet that an edit may change, looking at the used area.
std::optional<std::pair<std::uint64_t, std::uint64_t>> editable_cell(const Document& document) {
    const zavu::core::Sheet& sheet = document.sheets.at(0);
    // The bounds are at least 1, so an empty used area still tries A1. Rows are scanned first,
    // then the columns within each row, and the first cell without an edit block is returned.
    for (std::uint64_t row = 0; row < std::max<std::uint64_t>(sheet.used_rows, 1); ++row)
        for (std::uint64_t column = 0; column < std::max<std::uint64_t>(sheet.used_columns, 1); ++column)
            if (!document.cell_edit_block(0, row, column)) return std::pair{row, column};
    return std::nullopt;
}

// From the command line: open, edit one cell, save, open again. The saved trees are those of the
// original with the same one edit, and every other entry is byte for byte the original's.
TEST(CommandLineOpen, EditOneCellSaveAndOpenAgain) {
    const std::vector<std::string> files = {"calamine/special_cells.ods", "odftoolkit/TestSpreadsheetTable.ods",
                                            "openspout/two_sheets_one_hidden_one_not.ods"};
    for (const std::string& name : files) {
        TempDir dir;
        const fs::path file = dir.path / "copy.ods";
        fs::copy_file(fs::path(QELG_CORPUS_DIR) / name, file);

        zavu::ui::gui::HeadlessRunner runner;
        auto creation = runner.creation_context();
        auto shell = create_app(creation, info_for(file));
        ASSERT_FALSE(shell->error_banner) << name << ": " << *shell->error_banner;
        ASSERT_TRUE(shell->view.document) << name;
        EXPECT_EQ(shell->path, file);
        EXPECT_TRUE(shell->just_opened);

        const auto cell = editable_cell(*shell->view.document);
        ASSERT_TRUE(cell) << name;
        const CellValue value = CellValue::parse_input("qelg was here");
        // The snapshot goes into the history before `set_cell`, so it holds the unedited content.
        shell->history.push_snapshot(shell->view.document->content);
        ASSERT_TRUE(shell->view.document->set_cell(0, cell->first, cell->second, value)) << name;
        ASSERT_TRUE(shell->is_dirty());
        ASSERT_TRUE(shell->save()) << name << ": " << shell->error_banner.value_or("");
        EXPECT_FALSE(shell->is_dirty());

        // `expected` is the corpus file opened fresh, with the same value written to the same
        // cell. Any difference from `saved` therefore comes from the save and the reopen.
        auto expected = Document::open(read_bytes(fs::path(QELG_CORPUS_DIR) / name));
        ASSERT_TRUE(expected);
        ASSERT_TRUE(expected->set_cell(0, cell->first, cell->second, value));
        shell->open_path(*runner.context(), file);
        ASSERT_FALSE(shell->error_banner) << name;
        const Document& saved = *shell->view.document;
        EXPECT_TRUE(zavu::core::xml::elements_equal(saved.content, expected->content)) << name;
        ASSERT_EQ(saved.styles.has_value(), expected->styles.has_value());
        if (saved.styles) {
            EXPECT_TRUE(zavu::core::xml::elements_equal(*saved.styles, *expected->styles)) << name;
        }
        const zavu::core::CellAt at = zavu::core::cell_at(saved.content, saved.sheets[0], cell->first, cell->second);
        ASSERT_NE(at.element, nullptr);
        EXPECT_EQ(zavu::core::cell_paragraph_text(at.element->children()), "qelg was here") << name;
        // Every entry other than the two XML trees must come back with equal data. When an entry
        // is packed, its packed bytes must be identical too. The size check after the loop catches
        // entries that the save added.
        for (const auto& entry : expected->entries) {
            if (entry.name == "content.xml" || entry.name == "styles.xml") continue;
            const auto* copy = zavu::core::find_package_entry(saved.entries, entry.name);
            ASSERT_NE(copy, nullptr) << name << " lost " << entry.name;
            EXPECT_TRUE(zavu::core::entry_data(*copy) == zavu::core::entry_data(entry)) << name << ": " << entry.name;
            ASSERT_EQ(copy->packed.has_value(), entry.packed.has_value()) << name << ": " << entry.name;
            if (copy->packed) {
                EXPECT_TRUE(copy->packed->bytes == entry.packed->bytes) << name << ": " << entry.name;
            }
        }
        EXPECT_EQ(saved.entries.size(), expected->entries.size()) << name;
    }
}

TEST(CommandLineOpen, AMissingFileStartsEmptyWithTheReadMessage) {
    TempDir dir;
    // Removing the catalog makes the banner the English text compared below.
    zavu::ui::install_catalog(std::nullopt);
    zavu::ui::gui::HeadlessRunner runner;
    auto creation = runner.creation_context();
    auto shell = create_app(creation, info_for(dir.path / "gone.ods"));
    EXPECT_FALSE(shell->view.document);
    EXPECT_FALSE(shell->path);
    // The banner names only the file, not its folder.
    EXPECT_EQ(shell->error_banner, "gone.ods could not be read: No such file or directory (os error 2)");
    runner.frames(*shell, 2);
    EXPECT_EQ(runner.title(), "qelg");
    EXPECT_NE(runner.find_widget("Open a document…"), nullptr);
}

TEST(CommandLineOpen, AnArgumentThatIsNotUtf8StillNamesTheFile) {
    TempDir dir;
    // A lone 0xFF byte is not valid UTF-8. The path keeps the raw byte, so `path->native()`
    // matches exactly, while the title shows U+FFFD in its place.
    const fs::path file = dir.path / "b\xff.ods";
    fs::copy_file(fs::path(QELG_CORPUS_DIR) / "openspout/two_sheets_with_custom_names.ods", file);
    zavu::ui::gui::HeadlessRunner runner;
    auto creation = runner.creation_context();
    auto shell = create_app(creation, info_for(file));
    ASSERT_TRUE(shell->view.document);
    EXPECT_EQ(shell->path->native(), file.native());
    runner.frames(*shell, 2);
    EXPECT_EQ(runner.title(), "b\uFFFD.ods \u2014 qelg");
}

}  // namespace
}  // namespace qelg
