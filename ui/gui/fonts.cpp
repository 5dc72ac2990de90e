#include "ui/gui/fonts.hpp"

#include "ui/gui/state.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <unicode/utf8.h>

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

bool in_ranges(RangeList ranges, char32_t c) {
    return std::any_of(ranges.begin(), ranges.end(), [c](const ImWchar (&r)[2]) { return c >= r[0] && c <= r[1]; });
}

// The defaults, then every character of `characters` and `more` outside them (consecutive ones
// joined into one range); zero-terminated as the atlas wants it.
// Lent codes are left out: the atlas draws their characters' glyphs there.
std::vector<ImWchar> glyph_ranges(RangeList defaults, const std::vector<char32_t>& characters,
                                  const std::set<char32_t>* more, const BorrowedCodes* codes) {
    std::set<ImWchar> extra;
    const auto add = [&](char32_t c) {
        if (c >= 0x20 && c <= 0xFFFF && !in_ranges(defaults, c) && !(codes && codes->is_lent(c)))
            extra.insert(static_cast<ImWchar>(c));
    };
    for (char32_t c : characters) add(c);
    if (more)
        for (char32_t c : *more) add(c);
    std::vector<ImWchar> ranges;
    for (const auto& r : defaults) {
        ranges.push_back(r[0]);
        ranges.push_back(r[1]);
    }
    for (auto it = extra.begin(); it != extra.end();) {
        ImWchar first = *it, last = *it;
        for (++it; it != extra.end() && *it == last + 1; ++it) last = *it;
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

// Renders the glyphs of characters drawn at lent codes, which the atlas cannot ask its builder
// for, as the builder renders its own (light hinting, 8-bit coverage), into rectangles the atlas
// keeps for them.
class LentGlyphs {
public:
    LentGlyphs() {
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }
    ~LentGlyphs() {
        for (auto& [name, face] : faces_)
            if (face) FT_Done_Face(face);
        if (library_) FT_Done_FreeType(library_);
    }
    LentGlyphs(const LentGlyphs&) = delete;
    LentGlyphs& operator=(const LentGlyphs&) = delete;

    // Adds `c`'s glyph at `code` to `font`, from the first of `faces` that has it, at the size
    // ImGui's builder gives that face (`size`, or per em when `em_heights` is given). False when
    // none of them has it.
    bool add(ImFontAtlas& atlas, ImFont* font, const FontDefinitions& defs, const std::vector<std::string>& faces,
             float size, EmHeights* em_heights, char32_t c, char32_t code) {
        for (const std::string& name : faces) {
            const auto data = defs.font_data.find(name);
            if (data == defs.font_data.end()) continue;
            FT_Face face = face_of(name, data->second);
            if (!face) continue;
            const FT_UInt index = FT_Get_Char_Index(face, c);
            if (index == 0) continue;
            const float request = em_heights ? size * em_heights->of(name, data->second) : size;
            FT_Size_RequestRec req{};
            req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
            req.height = static_cast<FT_Long>(static_cast<std::uint32_t>(request) * 64);
            if (FT_Request_Size(face, &req) != 0) continue;
            // A face of bitmaps only (colour emoji) cannot be drawn by this 8-bit atlas.
            if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) continue;
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
            Glyph glyph{font, code, {}, static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows), 0,
                        static_cast<float>(face->glyph->bitmap_top)};
            glyph.pixels.resize(static_cast<std::size_t>(glyph.width) * static_cast<std::size_t>(glyph.height));
            for (int y = 0; y < glyph.height; ++y) {
                const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
                std::copy_n(row, glyph.width, glyph.pixels.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width);
            }
            const float advance = std::ceil(static_cast<float>(face->glyph->advance.x) / 64.0f);
            glyph.rect = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(code), std::max(glyph.width, 1),
                                                      std::max(glyph.height, 1), advance,
                                                      ImVec2(static_cast<float>(face->glyph->bitmap_left), 0.0f));
            glyphs_.push_back(std::move(glyph));
            return true;
        }
        return false;
    }

    // After the atlas is built: the pixels into their rectangles, and each glyph placed on its
    // font's baseline, which only the build knows.
    void finish(ImFontAtlas& atlas) {
        if (!atlas.TexPixelsAlpha8) return;
        for (const Glyph& glyph : glyphs_) {
            const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(glyph.rect);
            if (!rect || !rect->IsPacked()) continue;
            for (int y = 0; y < glyph.height; ++y)
                std::copy_n(glyph.pixels.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width, glyph.width,
                            atlas.TexPixelsAlpha8 + static_cast<std::ptrdiff_t>(rect->Y + y) * atlas.TexWidth + rect->X);
            // The last glyph of the code is the one the font's lookup finds.
            for (int g = glyph.font->Glyphs.Size - 1; g >= 0; --g) {
                ImFontGlyph& placed = glyph.font->Glyphs[g];
                if (placed.Codepoint != glyph.code) continue;
                const float top = std::round(glyph.font->Ascent) - glyph.top;
                placed.Y1 += top - placed.Y0;
                placed.Y0 = top;
                break;
            }
        }
    }

private:
    struct Glyph {
        ImFont* font;
        char32_t code;
        std::vector<unsigned char> pixels;
        int width, height;
        int rect;
        float top;  // of the bitmap, above the baseline
    };

    FT_Face face_of(const std::string& name, const FontData& data) {
        if (const auto known = faces_.find(name); known != faces_.end()) return known->second;
        FT_Face face = nullptr;
        if (!library_ || !data.bytes || data.bytes->empty() ||
            FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(data.bytes->data()),
                               static_cast<FT_Long>(data.bytes->size()), data.index, &face) != 0)
            face = nullptr;
        faces_.emplace(name, face);
        return face;
    }

    FT_Library library_ = nullptr;
    std::map<std::string, FT_Face, std::less<>> faces_;
    std::vector<Glyph> glyphs_;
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
        // The atlas copies bytes it does not own, for every face at every size; it reads the
        // shared bytes instead, which outlive every build from these definitions.
        ImFontConfig& added_config = atlas.ConfigData.back();
        if (added && added_config.FontDataOwnedByAtlas && added_config.FontData != bytes.data()) {
            IM_FREE(added_config.FontData);
            added_config.FontData = const_cast<char*>(bytes.data());
            added_config.FontDataOwnedByAtlas = false;
        }
        if (!font) font = added;
    }
    return font;
}

const std::set<char32_t>* chars_of(const FontChars& chars, std::string_view family, int pixels) {
    const auto f = chars.find(family);
    if (f == chars.end()) return nullptr;
    const auto p = f->second.find(pixels);
    return p == f->second.end() ? nullptr : &p->second;
}

bool build(ImFontAtlas& atlas, const FontDefinitions& defs, const FontSizes& sizes, const FontChars& chars,
           const BorrowedCodes* codes, InstalledFonts& out) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    out = InstalledFonts{};
    out.definitions = defs;
    const auto& d = out.definitions;
    static const std::vector<char32_t> none;
    const auto ranges = [&](RangeList defaults, const std::vector<char32_t>& characters, std::string_view family,
                            int pixels) {
        return out.ranges.emplace_back(glyph_ranges(defaults, characters, chars_of(chars, family, pixels), codes)).data();
    };
    // Each face built, with what its lent glyphs are rendered from.
    struct Built {
        ImFont* font;
        const std::vector<std::string>* faces;
        float size;
        bool per_em;
        const std::set<char32_t>* chars;
        const std::vector<char32_t>* characters;
    };
    std::vector<Built> built;
    const auto add = [&](const std::vector<std::string>& faces, float size, const ImWchar* glyphs, EmHeights* em,
                         std::string_view family, int pixels, const std::vector<char32_t>& characters) {
        ImFont* f = add_family(atlas, d, faces, size, glyphs, em);
        if (f) built.push_back(Built{f, &faces, size, em != nullptr, chars_of(chars, family, pixels), &characters});
        return f;
    };

    // The proportional body face holds the document's characters: it stands in for any face that
    // lacks one of them, so that no text waits for its own face with a missing glyph drawn.
    const auto proportional = d.families.find(PROPORTIONAL);
    ImFont* body = proportional != d.families.end()
                       ? add(proportional->second, BODY_FONT_SIZE,
                             ranges(DEFAULT_RANGES, d.characters, PROPORTIONAL, BODY_FACE), nullptr, PROPORTIONAL,
                             BODY_FACE, d.characters)
                       : nullptr;
    if (!body) {
        ImFontConfig config;
        config.SizePixels = BODY_FONT_SIZE;
        body = atlas.AddFontDefault(&config);
    }
    out.families[std::string(PROPORTIONAL)] = body;
    for (const auto& [family, faces] : d.families) {
        if (family == PROPORTIONAL) continue;
        // A document's families are drawn at sizes of their own; at body size they only stand in,
        // scaled, for the frame before their size is installed. Latin-1 keeps the atlas of a
        // document with many families small.
        ImFont* f = add(faces, BODY_FONT_SIZE,
                        family == MONOSPACE ? ranges(DEFAULT_RANGES, none, family, BODY_FACE)
                                            : ranges(LARGE_SIZED_RANGES, none, family, BODY_FACE),
                        nullptr, family, BODY_FACE, none);
        out.families[family] = f ? f : body;
    }
    out.heading = proportional != d.families.end()
                      ? add(proportional->second, HEADING_FONT_SIZE,
                            ranges(DEFAULT_RANGES, none, PROPORTIONAL, HEADING_FACE), nullptr, PROPORTIONAL,
                            HEADING_FACE, none)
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
            const ImWchar* sized_ranges =
                ranges(pixels > LARGE_SIZE_PIXELS ? RangeList(LARGE_SIZED_RANGES) : RangeList(SIZED_RANGES), none,
                       family, pixels);
            const float size = static_cast<float>(pixels);
            if (faces != d.families.end()) f = add(faces->second, size, sized_ranges, &em_heights, family, pixels, none);
            if (!f && proportional != d.families.end())
                f = add(proportional->second, size, sized_ranges, &em_heights, family, pixels, none);
            if (!f) {
                // No system face at all: ImGui's built-in font.
                ImFontConfig config;
                config.SizePixels = size;
                f = atlas.AddFontDefault(&config);
            }
            ++sized_count;
        }
    }

    LentGlyphs lent;
    if (codes)
        for (const Built& b : built) {
            const auto draw = [&](char32_t c) {
                const auto code = codes->codes().find(c);
                if (code == codes->codes().end()) return;
                if (!lent.add(atlas, b.font, d, *b.faces, b.size, b.per_em ? &em_heights : nullptr, c, code->second))
                    out.not_drawn.insert(c);
            };
            if (b.chars)
                for (char32_t c : *b.chars) draw(c);
            for (char32_t c : *b.characters) draw(c);
        }
    if (!atlas.Build()) return false;
    lent.finish(atlas);
    return true;
}

// The installed face that FontChars keeps under (family, pixels); null when there is none.
ImFont* installed_face(const InstalledFonts& fonts, std::string_view family, int pixels) {
    if (pixels == HEADING_FACE) return family == PROPORTIONAL ? fonts.heading : nullptr;
    if (pixels == BODY_FACE) {
        const auto f = fonts.families.find(family);
        return f == fonts.families.end() ? nullptr : f->second;
    }
    const auto f = fonts.sized.find(family);
    if (f == fonts.sized.end()) return nullptr;
    const auto p = f->second.find(pixels);
    return p == f->second.end() ? nullptr : p->second;
}

// The characters of `chars` that their installed faces lack: no face of the definitions draws them.
std::vector<char32_t> uncovered(const InstalledFonts& fonts, const FontChars& chars, const BorrowedCodes& codes) {
    std::set<char32_t> missing = fonts.not_drawn;
    for (const auto& [family, by_pixels] : chars)
        for (const auto& [pixels, set] : by_pixels)
            if (const ImFont* f = installed_face(fonts, family, pixels))
                for (char32_t c : set) {
                    const auto code = codes.codes().find(c);
                    const char32_t at = code == codes.codes().end() ? c : code->second;
                    if (at <= 0xFFFF && !f->FindGlyphNoFallback(static_cast<ImWchar>(at))) missing.insert(c);
                }
    return {missing.begin(), missing.end()};
}

// Keeps the characters of the faces that the next build has: the families of `defs`, and of the
// sized faces those of `sizes`.
void prune(FontChars& chars, const FontDefinitions& defs, const FontSizes& sizes) {
    for (auto f = chars.begin(); f != chars.end();) {
        const auto sized = sizes.find(f->first);
        for (auto p = f->second.begin(); p != f->second.end();) {
            const bool kept = p->first <= BODY_FACE || (sized != sizes.end() && sized->second.contains(p->first));
            p = kept ? std::next(p) : f->second.erase(p);
        }
        f = f->second.empty() || !defs.families.contains(f->first) ? chars.erase(f) : std::next(f);
    }
}

bool is_drawn(char32_t c) { return c > 0x20 && !(c >= 0x7F && c <= 0xA0) && c != 0x3000 && !(c >= 0x2000 && c <= 0x200F); }

// Notes `c`, drawn with the face kept under (family, pixels), for the next build.
void note_char(GuiState& state, std::string_view family, int pixels, char32_t c) {
    auto f = state.font_chars.find(family);
    if (f == state.font_chars.end()) f = state.font_chars.emplace(std::string(family), std::map<int, std::set<char32_t>>{}).first;
    if (!f->second[pixels].insert(c).second) return;
    state.font_chars_added = true;
    state.layout_changed = true;  // another frame, which installs it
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

InstalledFonts install_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions, const FontSizes& sizes,
                             const FontChars& chars, const BorrowedCodes* codes) {
    InstalledFonts installed;
    if (build(atlas, definitions, sizes, chars, codes, installed)) return installed;
    if (build(atlas, FontDefinitions::defaults(), sizes, chars, codes, installed)) return installed;
    build(atlas, FontDefinitions{}, sizes, chars, codes, installed);
    return installed;
}

bool update_fonts(GuiState& state, GuiContext& context) {
    auto change = context.take_font_change();
    if (!change && !state.font_size_missing && !state.font_chars_added) return false;
    // Other definitions may come with other system fonts: what was not found is looked for again.
    if (change) state.fallbacks_searched.clear();
    const FontDefinitions definitions = change ? std::move(*change) : state.fonts.definitions;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    prune(state.font_chars, definitions, state.font_sizes_used);
    // The document's characters beyond 16 bits have their codes from the first frame on, and its
    // own private-use characters are never lent.
    state.codes.keep_free(definitions.characters);
    for (char32_t c : definitions.characters)
        if (c > 0xFFFF) state.codes.drawn(c);
    state.fonts = install_fonts(atlas, definitions, state.font_sizes_used, state.font_chars, &state.codes);
    // Characters that no face draws are searched for once each; faces found take a second build.
    // The definitions' own characters were searched for when they were made.
    const auto& known = state.fonts.definitions.characters;
    std::vector<char32_t> wanted;
    for (char32_t c : uncovered(state.fonts, state.font_chars, state.codes))
        if (!std::binary_search(known.begin(), known.end(), c) && state.fallbacks_searched.insert(c).second)
            wanted.push_back(c);
    if (!wanted.empty())
        if (const FallbackSearch search = context.fallback_search())
            if (auto extended = search(state.fonts.definitions, wanted); extended && *extended != state.fonts.definitions)
                state.fonts = install_fonts(atlas, *extended, state.font_sizes_used, state.font_chars, &state.codes);
    state.font_sizes_used.clear();
    state.font_size_missing = false;
    state.font_chars_added = false;
    ImGui::GetIO().FontDefault = font(PROPORTIONAL);
    return true;
}

ImFont* font(std::string_view family) {
    const GuiState* state = current_state();
    if (!state) return ImGui::GetFont();
    const auto& families = state->fonts.families;
    if (auto it = families.find(family); it != families.end()) return it->second;
    return families.find(PROPORTIONAL)->second;
}

namespace {

// sized_font, and under which (family, pixels) its own face is kept; `own` when that face is
// the one given rather than a stand-in.
SizedFont sized_face(GuiState& state, std::string_view family, float pixel_size, std::string_view& key_family,
                     int& key_pixels, bool& own) {
    const auto& families = state.fonts.families;
    auto known = families.find(family);
    if (known == families.end()) known = families.find(PROPORTIONAL);
    key_family = known->first;
    key_pixels = BODY_FACE;
    own = true;
    // A body face drawn scaled: its size is its ascent plus descent, so the em asked for is
    // widened by the face's height per em.
    const auto em_height = state.fonts.em_heights.find(known->first);
    const float scaled = pixel_size * (em_height != state.fonts.em_heights.end() ? em_height->second : 1.0f);
    const float rounded = std::round(pixel_size);
    if (!(rounded >= MIN_SIZED_FONT_PIXELS && rounded <= MAX_SIZED_FONT_PIXELS))
        return SizedFont{known->second, scaled};
    const int pixels = static_cast<int>(rounded);
    key_pixels = pixels;
    auto used = state.font_sizes_used.find(known->first);
    if (used == state.font_sizes_used.end()) used = state.font_sizes_used.emplace(known->first, std::set<int>{}).first;
    used->second.insert(pixels);
    own = false;
    if (const auto sized = state.fonts.sized.find(known->first); sized != state.fonts.sized.end())
        if (const auto face = sized->second.find(pixels); face != sized->second.end()) {
            own = face->second != nullptr;
            return own ? SizedFont{face->second, face->second->FontSize} : SizedFont{known->second, scaled};
        }
    // The next frame installs the size; this one draws the body face scaled.
    state.font_size_missing = true;
    state.layout_changed = true;
    return SizedFont{known->second, scaled};
}

bool has_glyph(const ImFont* font, unsigned int c) {
    return c <= 0xFFFF && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

// Calls `f`(code drawn at, real character) for each character of `text`, which may be real or
// drawn (BorrowedCodes); a character beyond 16 bits gets its code here, as it is about to be drawn.
template <class F>
void each_char(GuiState& state, std::string_view text, F&& f) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c == 0) break;
        if (c < 0) c = 0xFFFD;
        const auto u = static_cast<char32_t>(c);
        if (u > 0xFFFF) f(state.codes.drawn(u), u);
        else f(u, state.codes.real(u));
    }
}

}  // namespace

SizedFont sized_font(std::string_view family, float pixel_size) {
    GuiState* state = current_state();
    if (!state) return SizedFont{ImGui::GetFont(), pixel_size};
    std::string_view key_family;
    int key_pixels = 0;
    bool own = false;
    return sized_face(*state, family, pixel_size, key_family, key_pixels, own);
}

SizedFont sized_font(std::string_view family, float pixel_size, std::string_view text) {
    GuiState* state = current_state();
    if (!state) return SizedFont{ImGui::GetFont(), pixel_size};
    std::string_view key_family;
    int key_pixels = 0;
    bool own = false;
    const SizedFont chosen = sized_face(*state, family, pixel_size, key_family, key_pixels, own);
    const ImFont* body = state->fonts.families.find(PROPORTIONAL)->second;
    bool body_needed = false;
    each_char(*state, text, [&](char32_t c, char32_t real) {
        if (c < 0x80 || !is_drawn(real)) return;
        const bool has = has_glyph(chosen.font, c);
        // A face still to be built gets every character drawn with its stand-in.
        if (!own || !has) note_char(*state, key_family, key_pixels, real);
        if (has) return;
        if (has_glyph(body, c)) body_needed = true;
        else note_char(*state, PROPORTIONAL, BODY_FACE, real);
    });
    if (!body_needed) return chosen;
    const auto em_height = state->fonts.em_heights.find(PROPORTIONAL);
    return SizedFont{const_cast<ImFont*>(body), pixel_size * (em_height != state->fonts.em_heights.end() ? em_height->second : 1.0f)};
}

std::size_t missing_glyphs_drawn(const ImDrawData& draw_data) {
    std::vector<ImVec4> signs;  // the fallback glyphs' rectangles in the texture
    for (const ImFont* f : ImGui::GetIO().Fonts->Fonts)
        if (const ImFontGlyph* g = f->FallbackGlyph) signs.emplace_back(g->U0, g->V0, g->U1, g->V1);
    const auto inside = [](const ImVec4& r, const ImVec2& uv) {
        return uv.x >= r.x && uv.x <= r.z && uv.y >= r.y && uv.y <= r.w;
    };
    std::size_t count = 0;
    for (int l = 0; l < draw_data.CmdListsCount; ++l) {
        const auto& vertices = draw_data.CmdLists[l]->VtxBuffer;
        // A glyph's quad runs top-left, top-right, bottom-right, bottom-left; one clipped to a cell
        // keeps the part of its rectangle that shows.
        for (int v = 0; v + 2 < vertices.Size; ++v) {
            const ImVec2 a = vertices[v].uv, b = vertices[v + 1].uv, c = vertices[v + 2].uv;
            if (!(b.y == a.y && b.x > a.x && c.x == b.x && c.y > b.y)) continue;
            if (std::any_of(signs.begin(), signs.end(), [&](const ImVec4& r) { return inside(r, a) && inside(r, c); }))
                ++count;
        }
    }
    return count;
}

void note_text(std::string_view text) {
    GuiState* state = current_state();
    if (!state || text.empty()) return;
    const ImFont* current = ImGui::GetFont();
    const ImFont* body = state->fonts.families.find(PROPORTIONAL)->second;
    each_char(*state, text, [&](char32_t code, char32_t c) {
        if (code < 0x80 || !is_drawn(c) || has_glyph(current, code)) return;
        // Rare: the face the character was drawn with is looked up by its address.
        bool found = false;
        for (const auto& [family, by_pixels] : state->fonts.sized)
            for (const auto& [pixels, face] : by_pixels)
                if (!found && face == current) {
                    note_char(*state, family, pixels, c);
                    found = true;
                }
        if (!found && current == state->fonts.heading) {
            note_char(*state, PROPORTIONAL, HEADING_FACE, c);
            found = true;
        }
        for (const auto& [family, face] : state->fonts.families)
            if (!found && face == current) {
                note_char(*state, family, BODY_FACE, c);
                found = true;
            }
        if (current != body && !has_glyph(body, code)) note_char(*state, PROPORTIONAL, BODY_FACE, c);
    });
}

std::string drawn_text(std::string_view text) {
    GuiState* state = current_state();
    return state ? state->codes.drawn_text(text) : std::string(text);
}

std::string real_text(std::string_view text) {
    const GuiState* state = current_state();
    return state ? state->codes.real_text(text) : std::string(text);
}

ImFont* heading_font() {
    const GuiState* state = current_state();
    return state && state->fonts.heading ? state->fonts.heading : ImGui::GetFont();
}

}  // namespace zavu::ui::gui
