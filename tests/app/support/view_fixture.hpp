// The sheet view under test: documents made from small content.xml texts (installed from
// their package bytes through Document::open, as an open does), the real shell around the
// view in a headless runner, and what the last frame drew.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/view/grid.hpp"
#include "app/view/view.hpp"
#include "core/document.hpp"
#include "ui/gui/headless.hpp"

namespace qelg::test {

// A content.xml with the usual namespace declarations: `styles` inside
// office:automatic-styles, `tables` inside office:spreadsheet.
std::string content_xml(std::string_view styles, std::string_view tables);

// The bytes of a package holding mimetype, content.xml and, when given, styles.xml.
std::vector<std::byte> package_bytes(std::string_view content, std::optional<std::string_view> styles = {});

// Document::open of those bytes; fails the test when it does not open.
zavu::core::Document open_document(std::string_view content, std::optional<std::string_view> styles = {});
// A file on disk, opened the same way; none when it cannot be read or opened.
std::optional<zavu::core::Document> open_file(const std::string& path);

// A fresh folder under the system's temporary one, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The shell as create_app makes it, in a headless runner of 1000 × 760.
struct Harness {
    zavu::ui::gui::HeadlessRunner runner;
    std::unique_ptr<Shell> shell;

    Harness();
    SheetView& view() { return shell->view; }
    // Installs the document and draws the frames that settle the layout.
    void install(zavu::core::Document document);
    void frames(int at_least = 1) { runner.frames(*shell, at_least); }

    // The grid's scroll area and its visible rectangle on the screen.
    ImGuiWindow* grid_window() const;
    ImRect grid_inner() const;
    // The screen rectangle of a cell's own tracks, and a point inside it.
    ImRect cell_rect(std::uint64_t row, std::uint64_t column) const;
    ImVec2 cell_point(std::uint64_t row, std::uint64_t column) const;
};

// Over the last frame's draw data: solid rectangles of one colour (exactly), and the
// bounding boxes of the glyphs drawn in one colour.
std::vector<ImRect> solid_rects(ImU32 color);
std::vector<ImRect> glyph_boxes(ImU32 color);
// The glyphs drawn in one colour, each with the size in texels of its bitmap in the font atlas:
// a glyph drawn at the size it was rasterised for is as many pixels as texels.
struct Glyph {
    ImRect rect;
    ImVec2 texels;
    ImVec2 uv;  // of its top-left corner
};
std::vector<Glyph> glyphs(ImU32 color);
// The characters of the glyphs drawn in one colour inside `area`, from left to right, as the
// atlas maps them (glyphs that clipping cut are left out; spaces draw nothing).
std::u32string drawn_text(ImU32 color, const ImRect& area);
// True when some solid rectangle of that colour covers `area` (to within half a pixel).
bool filled(ImU32 color, const ImRect& area);

ImU32 to_u32(Color color);

}  // namespace qelg::test

namespace qelg {
// For readable test failures.
void PrintTo(const CellPosition& p, std::ostream* out);
void PrintTo(const GridClick& c, std::ostream* out);
void PrintTo(const TrackRange& r, std::ostream* out);
}  // namespace qelg

namespace qelg::test {

}  // namespace qelg::test
