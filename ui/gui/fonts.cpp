#include "ui/gui/fonts.hpp"

#include "ui/gui/state.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace zavu::ui::gui {

static_assert(sizeof(ImWchar) == sizeof(unsigned short), "ImGui built with 16-bit characters");

bool FontData::operator==(const FontData& other) const {
    if (index != other.index) return false;
    if (bytes == other.bytes) return true;
    return bytes && other.bytes && *bytes == *other.bytes;
}

namespace {

std::shared_ptr<const std::string> read_whole_file(const std::string& path, std::uintmax_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank meanwhile is taken as far as it goes.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return nullptr;
    return std::make_shared<const std::string>(std::move(bytes));
}

struct SharedFile {
    std::weak_ptr<const std::string> bytes;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
};

struct SystemFace {
    std::string name;
    FontData data;
};

std::optional<SystemFace> match_system_face(FcConfig* config, const char* pattern_text) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
    if (!pattern) return std::nullopt;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    std::optional<SystemFace> face;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) != FcResultMatch) family = file;
        if (auto bytes = read_font_file(reinterpret_cast<const char*>(file)))
            face = SystemFace{reinterpret_cast<const char*>(family), FontData{std::move(bytes), index}};
    }
    FcPatternDestroy(match);
    return face;
}

FontDefinitions system_defaults() {
    FontDefinitions defs;
    defs.families[std::string(PROPORTIONAL)];
    defs.families[std::string(MONOSPACE)];
    // A configuration of our own, dropped afterwards, rather than fontconfig's process-wide one.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return defs;
    const auto sans = match_system_face(config, "sans-serif");
    const auto mono = match_system_face(config, "monospace");
    FcConfigDestroy(config);
    if (sans) {
        defs.font_data.emplace(sans->name, sans->data);
        defs.families[std::string(PROPORTIONAL)].push_back(sans->name);
    }
    if (mono) {
        defs.font_data.emplace(mono->name, mono->data);
        defs.families[std::string(MONOSPACE)].push_back(mono->name);
    }
    // Each family falls back on the other's face for the characters it lacks.
    if (sans && mono && sans->name != mono->name) {
        defs.families[std::string(PROPORTIONAL)].push_back(mono->name);
        defs.families[std::string(MONOSPACE)].push_back(sans->name);
    }
    return defs;
}

// Latin, Greek, Cyrillic, punctuation, currency, letter-like, arrows, mathematical operators,
// box drawing, geometric shapes and miscellaneous symbols (the interface uses "…", "—", "●", "⚠").
constexpr ImWchar DEFAULT_RANGES[][2] = {
    {0x0020, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x2000, 0x206F}, {0x20A0, 0x20CF},
    {0x2100, 0x214F}, {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x2500, 0x25FF}, {0x2600, 0x26FF},
    {0xFFFD, 0xFFFD},
};
// Faces at sizes of their own hold fewer characters by default, so that a zoomed atlas stays
// small: the scripts and punctuation of text, and above 64 pixels Latin-1 only. The definitions'
// own characters (the document's) are added to either.
constexpr ImWchar SIZED_RANGES[][2] = {
    {0x0020, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0xFFFD, 0xFFFD},
};
constexpr ImWchar LARGE_SIZED_RANGES[][2] = {{0x0020, 0x00FF}, {0x2010, 0x2027}, {0x20AC, 0x20AC}, {0xFFFD, 0xFFFD}};
constexpr int LARGE_SIZE_PIXELS = 64;

using RangeList = std::span<const ImWchar[2]>;

std::vector<ImWchar> glyph_ranges(const std::vector<char32_t>& characters, RangeList defaults) {
    std::set<ImWchar> extra;
    for (char32_t c : characters)
        if (c >= 0x20 && c <= 0xFFFF) extra.insert(static_cast<ImWchar>(c));
    std::vector<ImWchar> ranges;
    for (const auto& r : defaults) {
        ranges.push_back(r[0]);
        ranges.push_back(r[1]);
    }
    // Characters outside the defaults become ranges of their own, consecutive ones joined.
    const auto in_defaults = [defaults](ImWchar c) {
        return std::any_of(defaults.begin(), defaults.end(),
                           [c](const ImWchar (&r)[2]) { return c >= r[0] && c <= r[1]; });
    };
    for (auto it = extra.begin(); it != extra.end();) {
        if (in_defaults(*it)) {
            ++it;
            continue;
        }
        ImWchar first = *it, last = *it;
        for (++it; it != extra.end() && *it == last + 1 && !in_defaults(*it); ++it) last = *it;
        ranges.push_back(first);
        ranges.push_back(last);
    }
    ranges.push_back(0);
    return ranges;
}

// The atlas builder asks FreeType for a face whose ascent plus descent is the requested size, so
// its glyphs come out smaller than text of that size (an em) by this ratio, about 1.1 to 1.2.
// Measured once per face and build; 1 for a face without outline metrics.
class EmHeights {
public:
    EmHeights() {
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }
    ~EmHeights() {
        if (library_) FT_Done_FreeType(library_);
    }
    EmHeights(const EmHeights&) = delete;
    EmHeights& operator=(const EmHeights&) = delete;

    float of(const std::string& name, const FontData& data) {
        if (const auto known = heights_.find(name); known != heights_.end()) return known->second;
        float height = 1.0f;
        FT_Face face = nullptr;
        if (library_ && FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(data.bytes->data()),
                                           static_cast<FT_Long>(data.bytes->size()), data.index, &face) == 0) {
            if (FT_IS_SCALABLE(face) && face->units_per_EM > 0 && face->ascender - face->descender > 0) {
                const float h = static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
                if (h > 0.5f && h < 4.0f) height = h;  // beyond that the metrics are broken
            }
            FT_Done_Face(face);
        }
        heights_.emplace(name, height);
        return height;
    }

private:
    FT_Library library_ = nullptr;
    std::map<std::string, float, std::less<>> heights_;
};

// Adds `family` at `size` as one merged ImGui font; null when none of its faces is known. With
// `em_heights`, `size` is the em of the text rather than the faces' ascent plus descent.
ImFont* add_family(ImFontAtlas& atlas, const FontDefinitions& defs, const std::vector<std::string>& faces,
                   float size, const ImWchar* ranges, EmHeights* em_heights = nullptr) {
    ImFont* font = nullptr;
    for (const std::string& name : faces) {
        const auto data = defs.font_data.find(name);
        if (data == defs.font_data.end() || !data->second.bytes || data->second.bytes->empty()) continue;
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;  // the bytes stay in InstalledFonts::definitions
        config.FontNo = data->second.index;
        config.MergeMode = font != nullptr;
        config.OversampleH = 1;
        config.OversampleV = 1;
        const std::string& bytes = *data->second.bytes;
        const float request = em_heights ? size * em_heights->of(name, data->second) : size;
        ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()),
                                                   request, &config, ranges);
        if (!font) font = added;
    }
    return font;
}

bool build(ImFontAtlas& atlas, const FontDefinitions& defs, const FontSizes& sizes, InstalledFonts& out) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    out = InstalledFonts{};
    out.definitions = defs;
    // Reserved up front: the atlas keeps pointers into these lists.
    out.ranges.reserve(4);
    out.ranges.push_back(glyph_ranges(defs.characters, DEFAULT_RANGES));
    out.ranges.push_back(glyph_ranges(defs.characters, SIZED_RANGES));
    out.ranges.push_back(glyph_ranges(defs.characters, LARGE_SIZED_RANGES));
    out.ranges.push_back(glyph_ranges({}, LARGE_SIZED_RANGES));
    const ImWchar* ranges = out.ranges[0].data();
    // A document's families are drawn at sizes of their own; at body size they only stand in,
    // scaled, for the frame before their size is installed. Latin-1 keeps the atlas of a document
    // with many families small.
    const ImWchar* stand_in_ranges = out.ranges[3].data();
    const auto& d = out.definitions;

    const auto proportional = d.families.find(PROPORTIONAL);
    ImFont* body = proportional != d.families.end() ? add_family(atlas, d, proportional->second, BODY_FONT_SIZE, ranges)
                                                    : nullptr;
    if (!body) {
        ImFontConfig config;
        config.SizePixels = BODY_FONT_SIZE;
        body = atlas.AddFontDefault(&config);
    }
    out.families[std::string(PROPORTIONAL)] = body;
    for (const auto& [family, faces] : d.families) {
        if (family == PROPORTIONAL) continue;
        ImFont* f = add_family(atlas, d, faces, BODY_FONT_SIZE, family == MONOSPACE ? ranges : stand_in_ranges);
        out.families[family] = f ? f : body;
    }
    out.heading = proportional != d.families.end()
                      ? add_family(atlas, d, proportional->second, HEADING_FONT_SIZE, ranges)
                      : nullptr;
    if (!out.heading) out.heading = body;

    // The body faces' own heights per em, for the frame in which a size is drawn scaled from them.
    EmHeights em_heights;
    for (const auto& [family, body_face] : out.families) {
        (void)body_face;
        const auto faces = d.families.find(family);
        const auto first = faces == d.families.end() || faces->second.empty() ? d.font_data.end()
                                                                               : d.font_data.find(faces->second.front());
        out.em_heights[family] = first != d.font_data.end() && first->second.bytes && !first->second.bytes->empty()
                                     ? em_heights.of(first->first, first->second)
                                     : 1.0f;
    }

    std::size_t sized_count = 0;
    for (const auto& [family, pixel_sizes] : sizes) {
        const auto faces = d.families.find(family);
        for (int pixels : pixel_sizes) {
            // A size left out is recorded without a face, so that it is drawn scaled rather than
            // asked for again.
            ImFont*& f = out.sized[family][pixels];
            if (sized_count == MAX_SIZED_FONTS) continue;
            const ImWchar* sized_ranges = (pixels > LARGE_SIZE_PIXELS ? out.ranges[2] : out.ranges[1]).data();
            const float size = static_cast<float>(pixels);
            if (faces != d.families.end()) f = add_family(atlas, d, faces->second, size, sized_ranges, &em_heights);
            if (!f && proportional != d.families.end())
                f = add_family(atlas, d, proportional->second, size, sized_ranges, &em_heights);
            if (!f) {
                // No system face at all: ImGui's built-in font.
                ImFontConfig config;
                config.SizePixels = size;
                f = atlas.AddFontDefault(&config);
            }
            ++sized_count;
        }
    }
    return atlas.Build();
}

}  // namespace

std::shared_ptr<const std::string> read_font_file(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, SharedFile, std::less<>> files;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0) return nullptr;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return nullptr;
    std::lock_guard lock(mutex);
    SharedFile& shared = files[path];
    if (shared.size == size && shared.modified == modified)
        if (auto bytes = shared.bytes.lock()) return bytes;
    auto bytes = read_whole_file(path, size);
    if (!bytes || bytes->empty()) return nullptr;
    shared = SharedFile{bytes, size, modified};
    return bytes;
}

FontDefinitions FontDefinitions::defaults() {
    static const FontDefinitions defs = system_defaults();
    return defs;
}

InstalledFonts install_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions, const FontSizes& sizes) {
    InstalledFonts installed;
    if (build(atlas, definitions, sizes, installed)) return installed;
    if (build(atlas, FontDefinitions::defaults(), sizes, installed)) return installed;
    build(atlas, FontDefinitions{}, sizes, installed);
    return installed;
}

ImFont* font(std::string_view family) {
    const GuiState* state = current_state();
    if (!state) return ImGui::GetFont();
    const auto& families = state->fonts.families;
    if (auto it = families.find(family); it != families.end()) return it->second;
    return families.find(PROPORTIONAL)->second;
}

SizedFont sized_font(std::string_view family, float pixel_size) {
    GuiState* state = current_state();
    if (!state) return SizedFont{ImGui::GetFont(), pixel_size};
    const auto& families = state->fonts.families;
    auto known = families.find(family);
    if (known == families.end()) known = families.find(PROPORTIONAL);
    // A body face drawn scaled: its size is its ascent plus descent, so the em asked for is
    // widened by the face's height per em.
    const auto em_height = state->fonts.em_heights.find(known->first);
    const float scaled = pixel_size * (em_height != state->fonts.em_heights.end() ? em_height->second : 1.0f);
    const float rounded = std::round(pixel_size);
    if (!(rounded >= MIN_SIZED_FONT_PIXELS && rounded <= MAX_SIZED_FONT_PIXELS))
        return SizedFont{known->second, scaled};
    const int pixels = static_cast<int>(rounded);
    auto used = state->font_sizes_used.find(known->first);
    if (used == state->font_sizes_used.end()) used = state->font_sizes_used.emplace(known->first, std::set<int>{}).first;
    used->second.insert(pixels);
    if (const auto sized = state->fonts.sized.find(known->first); sized != state->fonts.sized.end())
        if (const auto face = sized->second.find(pixels); face != sized->second.end())
            return face->second ? SizedFont{face->second, face->second->FontSize} : SizedFont{known->second, scaled};
    // The next frame installs the size; this one draws the body face scaled.
    state->font_size_missing = true;
    state->layout_changed = true;
    return SizedFont{known->second, scaled};
}

ImFont* heading_font() {
    const GuiState* state = current_state();
    return state && state->fonts.heading ? state->fonts.heading : ImGui::GetFont();
}

}  // namespace zavu::ui::gui
