/*
 * Builds small spreadsheet packages (content.xml text, archived with mimetype and optional
 * styles.xml), opens them through `Document::open`, and makes temporary folders. `Harness` wraps
 * the shell from `create_app`: `install` puts a document into its view and draws frames. The
 * drawing helpers scan the last frame's ImGui vertex buffers for four-vertex quads of one exact
 * colour. They split them into solid fills and glyphs and map glyph texture coordinates back to
 * codepoints through the font atlas. `cell_rect` turns view geometry and scroll into screen
 * rectangles for clicks.
 */
#include "app/support/view_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <iterator>

#include "core/package.hpp"

namespace qelg::test {

using namespace zavu::core;

// Declares the prefixes the tests' snippets use: office, style, text, table, fo and of. Empty
// `styles` and `tables` give a spreadsheet with no automatic styles and no sheets.
std::string content_xml(std::string_view styles, std::string_view tables) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content"
               " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
               " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
               " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
               " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
               " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
               " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
               " office:version=\"1.3\"><office:automatic-styles>") +
           std::string(styles) + "</office:automatic-styles><office:body><office:spreadsheet>" + std::string(tables) +
           "</office:spreadsheet></office:body></office:document-content>";
}

std::vector<std::byte> package_bytes(std::string_view content, std::optional<std::string_view> styles) {
    std::vector<PackageEntry> entries;
    entries.push_back({"mimetype", std::string(SPREADSHEET_MEDIA_TYPE), true, false});
    entries.push_back({"content.xml", std::string(content), false, false});
    if (styles) entries.push_back({"styles.xml", std::string(*styles), false, false});
    auto bytes = write_archive(entries);
    // A failed archive fails the test but still returns empty bytes. The caller goes on, and
    // `Document::open` then reports its own error.
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::move(*bytes) : std::vector<std::byte>{};
}

Document open_document(std::string_view content, std::optional<std::string_view> styles) {
    const auto bytes = package_bytes(content, styles);
    auto document = Document::open(bytes);
    // On failure the open error's message is recorded and a default `Document` is returned, so the
    // test continues.
    EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().message());
    return document ? std::move(*document) : Document{};
}

// Unlike `open_document`, this fails no test. Both an unreadable file and one that does not open
// give `nullopt`.
std::optional<Document> open_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* data = reinterpret_cast<const std::byte*>(raw.data());
    auto document = Document::open(std::span<const std::byte>(data, raw.size()));
    if (!document) return std::nullopt;
    return std::move(*document);
}

TempDir::TempDir() {
    // `mkdtemp` replaces the trailing XXXXXX in place, which needs the writable buffer of
    // `pattern`, and creates a folder with a unique name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qelg-app-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The `error_code` overload keeps the destructor from throwing. A removal that fails is
    // silently ignored.
    std::filesystem::remove_all(path, ignored);
}

Harness::Harness() {
    auto creation = runner.creation_context();
    // An empty `AppInfo` opens no file, so each test installs its own document.
    shell = create_app(creation, AppInfo{});
}

void Harness::install(Document document) {
    shell->view.install(std::move(document));
    frames(3);
}

ImGuiWindow* Harness::grid_window() const {
    // The first window whose name contains "##grid" and that was active in the last frame. It is
    // null before the grid has been drawn.
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string_view(w->Name).find("##grid") != std::string_view::npos && w->WasActive) return w;
    return nullptr;
}

ImRect Harness::grid_inner() const {
    const ImGuiWindow* w = grid_window();
    return w ? w->InnerRect : ImRect();
}

ImRect Harness::cell_rect(std::uint64_t row, std::uint64_t column) const {
    const ImGuiWindow* w = grid_window();
    const SheetView& v = shell->view;
    if (!w || !v.geometry) return ImRect();
    // Track offsets have one entry more than tracks, so widths are differences of neighbours, and
    // `column + 1` and `row + 1` must be in range. The header sizes are multiplied by the zoom;
    // for example, at zoom 1.25 the cells shift right by 1.25 × `ROW_HEADER_WIDTH`.
    const float z = v.geometry_key.zoom;
    const auto& g = *v.geometry;
    const float x0 = w->InnerRect.Min.x + (g.col_offsets[column] - w->Scroll.x) + ROW_HEADER_WIDTH * z;
    const float y0 = w->InnerRect.Min.y + (g.row_offsets[row] - w->Scroll.y) + COLUMN_HEADER_HEIGHT * z;
    return ImRect(x0, y0, x0 + (g.col_offsets[column + 1] - g.col_offsets[column]),
                  y0 + (g.row_offsets[row + 1] - g.row_offsets[row]));
}

ImVec2 Harness::cell_point(std::uint64_t row, std::uint64_t column) const { return cell_rect(row, column).GetCenter(); }

namespace {

template <class Keep>
std::vector<Glyph> quads(ImU32 color, Keep keep) {
    // Looks at every window of four consecutive vertices in each draw list. Nothing is found
    // before any frame has been drawn.
    std::vector<Glyph> found;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return found;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const ImDrawVert &a = v[i], &b = v[i + 1], &c = v[i + 2], &d = v[i + 3];
            if (a.col != color || b.col != color || c.col != color || d.col != color) continue;
            // The vertex order of a quad: top-left, top-right, bottom-right, bottom-left.
            if (a.pos.y != b.pos.y || b.pos.x != c.pos.x || c.pos.y != d.pos.y || d.pos.x != a.pos.x) continue;
            // Requires positive width and height, which rules out degenerate or mirrored quads.
            if (!(a.pos.x < b.pos.x && a.pos.y < d.pos.y)) continue;
            // A quad counts as solid when its top-left and bottom-right texture coordinates both
            // sit on the atlas's white pixel, as ImGui uses for filled rectangles. Glyph quads
            // sample their bitmap instead.
            const bool solid = a.uv.x == white.x && a.uv.y == white.y && c.uv.x == white.x && c.uv.y == white.y;
            if (!keep(solid)) continue;
            const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
            // `texels` is the uv span times the atlas size. For example, a span of 0.01 in a
            // 512-wide atlas gives 5.12 texels.
            found.push_back(Glyph{ImRect(a.pos, c.pos),
                                  ImVec2((c.uv.x - a.uv.x) * static_cast<float>(atlas.TexWidth),
                                         (c.uv.y - a.uv.y) * static_cast<float>(atlas.TexHeight)),
                                  a.uv});
            // A match skips its remaining three vertices. A miss advances by one, so quads are
            // found at any vertex offset.
            i += 3;
        }
    }
    return found;
}

}  // namespace

std::vector<ImRect> solid_rects(ImU32 color) {
    std::vector<ImRect> rects;
    for (const Glyph& q : quads(color, [](bool solid) { return solid; })) rects.push_back(q.rect);
    return rects;
}

std::vector<Glyph> glyphs(ImU32 color) {
    return quads(color, [](bool solid) { return !solid; });
}

std::vector<ImRect> glyph_boxes(ImU32 color) {
    std::vector<ImRect> rects;
    for (const Glyph& q : glyphs(color)) rects.push_back(q.rect);
    return rects;
}

std::u32string drawn_text(ImU32 color, const ImRect& area) {
    std::vector<std::pair<float, char32_t>> found;
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    for (const Glyph& g : glyphs(color)) {
        // The glyph must lie wholly inside `area`, within half a pixel. A glyph that is partly
        // outside is dropped.
        if (g.rect.Min.x < area.Min.x - 0.5f || g.rect.Max.x > area.Max.x + 0.5f || g.rect.Min.y < area.Min.y - 0.5f ||
            g.rect.Max.y > area.Max.y + 0.5f)
            continue;
        for (const ImFont* font : atlas.Fonts) {
            const auto at = std::find_if(font->Glyphs.begin(), font->Glyphs.end(), [&](const ImFontGlyph& glyph) {
                // A glyph is identified by its exact top-left uv. The first font with a visible
                // glyph at that uv gives the codepoint.
                return glyph.Visible && glyph.U0 == g.uv.x && glyph.V0 == g.uv.y;
            });
            if (at == font->Glyphs.end()) continue;
            found.emplace_back(g.rect.Min.x, static_cast<char32_t>(at->Codepoint));
            break;
        }
    }
    // Sorts by left edge only, so glyphs from different lines interleave. A stable sort keeps draw
    // order for equal x.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::u32string text;
    for (const auto& [x, c] : found) text += c;
    return text;
}

bool filled(ImU32 color, const ImRect& area) {
    // `area` counts as covered when a single solid rectangle contains it, with half a pixel of
    // slack on each side. Several rectangles that together cover it do not count.
    for (const ImRect& r : solid_rects(color))
        if (r.Min.x <= area.Min.x + 0.5f && r.Min.y <= area.Min.y + 0.5f && r.Max.x >= area.Max.x - 0.5f &&
            r.Max.y >= area.Max.y - 0.5f)
            return true;
    return false;
}

// Packs the channels the way ImGui stores vertex colours, so the result compares exactly with
// `ImDrawVert::col`.
ImU32 to_u32(Color c) { return IM_COL32(c.red, c.green, c.blue, c.alpha); }

}  // namespace qelg::test

namespace qelg {

// googletest finds these printers by argument-dependent lookup, so they live in the types'
// namespace.
void PrintTo(const CellPosition& p, std::ostream* out) { *out << "(" << p.row << ", " << p.column << ")"; }
void PrintTo(const GridClick& c, std::ostream* out) {
    *out << (c.kind == GridClickKind::Select ? "Select" : "Extend") << "(" << c.row << ", " << c.column << ")";
}
// Printed as half-open: `first` is included, `end` is not.
void PrintTo(const TrackRange& r, std::ostream* out) { *out << "[" << r.first << ", " << r.end << ")"; }

}  // namespace qelg
