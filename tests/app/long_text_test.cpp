// Long texts through the real shell in a headless runner: reasons that quote a whole file, a
// cell text of a million characters, a long sheet name and a refusal that quotes one. Each is
// drawn cut to its place with "…", the frames go on (a text that overflows the toolkit's draw
// list ends the program), and the banner's Dismiss stays in view and works.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/support/view_fixture.hpp"
#include "core/package.hpp"
#include "ui/gui/text_bound.hpp"
#include "ui/i18n.hpp"

namespace qelg {
namespace {

using namespace qelg::test;
namespace fs = std::filesystem;
namespace gui = zavu::ui::gui;
using gui::WidgetRecord;

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void write_package(const fs::path& file, std::string mimetype, std::string content) {
    std::vector<zavu::core::PackageEntry> entries;
    entries.push_back({"mimetype", std::move(mimetype), true, false});
    entries.push_back({"content.xml", std::move(content), false, false});
    const auto bytes = zavu::core::write_archive(entries);
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A drawn text: no longer than the bound allows, inside the window.
void expect_bounded(const WidgetRecord& widget, ImVec2 window) {
    EXPECT_LE(characters(widget.text), gui::DRAWN_TEXT_LIMIT + 1) << widget.text.substr(0, 80);
    EXPECT_GE(widget.min.x, 0.0f);
    EXPECT_LE(widget.max.x, window.x) << widget.text.substr(0, 80);
    EXPECT_LE(widget.max.y, window.y) << widget.text.substr(0, 80);
}

const WidgetRecord* widget_starting(const gui::HeadlessRunner& runner, std::string_view start) {
    for (const WidgetRecord& w : runner.widgets())
        if (w.text.starts_with(start)) return &w;
    return nullptr;
}

struct LongTextTest : ::testing::Test {
    Harness h;
    TempDir dir;
    void SetUp() override { zavu::ui::install_catalog(std::nullopt); }
};

TEST_F(LongTextTest, ALongReasonShowsCutInABannerWhoseDismissStaysInViewAndWorks) {
    const std::string words = [] {
        std::string text;
        while (text.size() < 20000) text += "application/vnd.oasis ";
        return text;
    }();
    const std::string content_start = content_xml("", "<table:table table:name=\"S\"/>");
    struct Case {
        const char* file;
        std::string mimetype;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"words.ods", words, content_start},
        {"five-megabytes.ods", std::string(5 << 20, 'm'), content_start},
        {"end-tag.ods", std::string(zavu::core::SPREADSHEET_MEDIA_TYPE),
         "<office:document-content><a></" + std::string(1000000, 'n') + ">"},
    };
    const ImVec2 windows[] = {{1000, 760}, {420, 320}};
    for (const ImVec2 window : windows) {
        h.runner.resize(window.x, window.y);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + " in " + std::to_string(int(window.x)) + " × " + std::to_string(int(window.y)));
            const fs::path file = dir.path / c.file;
            write_package(file, c.mimetype, c.content);
            h.shell->open_path(*h.runner.context(), file);
            ASSERT_TRUE(h.shell->error_banner);
            EXPECT_GT(h.shell->error_banner->size(), 20000u) << "the message keeps the whole reason";
            h.frames(3);
            const WidgetRecord* message = widget_starting(h.runner, std::string(c.file) + " could not be ");
            const WidgetRecord* dismiss = h.runner.find_widget("Dismiss");
            ASSERT_NE(message, nullptr);
            ASSERT_NE(dismiss, nullptr);
            expect_bounded(*message, window);
            EXPECT_TRUE(message->text.ends_with(gui::CUT_MARK));
            // The banner keeps to the bottom of the window: the message to a quarter of it.
            EXPECT_LE(message->max.y - message->min.y, window.y / 4 + 1);
            expect_bounded(*dismiss, window);
            EXPECT_GT(dismiss->min.y, message->min.y);
            h.runner.click(dismiss->center());
            h.frames();
            EXPECT_FALSE(h.shell->error_banner);
            h.frames();
            EXPECT_EQ(h.runner.find_widget("Dismiss"), nullptr);
        }
    }
}

// One cell of a million characters in one line, one of a hundred thousand lines, and a block of
// cells each with a few thousand characters: the grid and the content line draw what shows, and
// the editor takes the whole text.
TEST_F(LongTextTest, AMillionCharacterCellIsDrawnCutAndEditedWhole) {
    const std::string million(1000000, 'w');
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "line " + std::to_string(i) + "\n";
    const std::string cell_of = "<table:table-cell office:value-type=\"string\"><text:p>";
    std::string block;
    for (int r = 0; r < 40; ++r) {
        block += "<table:table-row>";
        for (int c = 0; c < 20; ++c) block += cell_of + std::string(3000, char('a' + (r + c) % 26)) + "</text:p></table:table-cell>";
        block += "</table:table-row>";
    }
    h.install(open_document(content_xml(
        "", "<table:table table:name=\"S\"><table:table-row>" + cell_of + million + "</text:p></table:table-cell>" +
                cell_of + "</text:p><text:p>" + lines + "</text:p></table:table-cell></table:table-row>" + block +
                "</table:table>")));
    const ImVec2 window(1000, 760);
    struct Case {
        std::uint64_t column;
        std::string start;  // of the content line
        std::size_t at_least;  // characters shown
    };
    const Case cases[] = {{0, "wwwwwwwwww", 50}, {1, "line 0", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        h.view().cursor = h.view().anchor = CellPosition{0, c.column};
        h.frames(2);
        const WidgetRecord* content = widget_starting(h.runner, c.start);
        ASSERT_NE(content, nullptr);
        expect_bounded(*content, window);
        EXPECT_TRUE(content->text.ends_with(gui::CUT_MARK));
        EXPECT_GE(characters(content->text), c.at_least) << "the first line as far as the row has room";
    }
    EXPECT_EQ(drawn_text(to_u32(GridPalette::for_theme(true).text), h.cell_rect(0, 0)).substr(0, 3), U"www");

    h.view().cursor = h.view().anchor = CellPosition{0, 0};
    h.runner.press(zavu::ui::gui::Key::Enter);
    h.frames(3);
    ASSERT_TRUE(h.view().edit);
    h.runner.type("z");
    h.frames(2);
    EXPECT_EQ(h.view().edit->text, million + "z");
    h.runner.press(zavu::ui::gui::Key::Escape);
    h.frames(2);
    EXPECT_FALSE(h.view().edit);
}

TEST_F(LongTextTest, ALongSheetNameShowsCutInItsTabAndInARefusal) {
    const std::string name(100000, 'N');
    // A formula on the first sheet points at A2 of the long-named one, so deleting that row is
    // refused with a message that quotes the name.
    h.install(open_document(content_xml(
        "", "<table:table table:name=\"S\"><table:table-row><table:table-cell table:formula=\"of:=[$'" + name +
                "'.A2]\" office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
                "</table:table-row></table:table><table:table table:name=\"" + name +
                "\"><table:table-row><table:table-cell/></table:table-row><table:table-row><table:table-cell "
                "office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
                "</table:table-row></table:table>")));
    const ImVec2 window(1000, 760);
    const WidgetRecord* tab = widget_starting(h.runner, "NNNNNNNNNN");
    ASSERT_NE(tab, nullptr);
    expect_bounded(*tab, window);
    EXPECT_TRUE(tab->text.ends_with(gui::CUT_MARK));
    h.runner.click(tab->center());
    h.frames(2);
    EXPECT_EQ(h.view().current_sheet, 1u);

    h.view().cursor = h.view().anchor = CellPosition{1, 0};
    h.view().pending_action = SheetAction::DeleteRow;
    h.frames(2);
    ASSERT_TRUE(h.view().message);
    EXPECT_NE(h.view().message->find(name), std::string::npos) << "the message keeps the whole name";
    const WidgetRecord* message = widget_starting(h.runner, "A formula ");
    ASSERT_NE(message, nullptr);
    expect_bounded(*message, window);
    EXPECT_TRUE(message->text.ends_with(gui::CUT_MARK));
}

}  // namespace
}  // namespace qelg
