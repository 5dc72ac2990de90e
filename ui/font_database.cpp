/*
 * Indexes the scalable outline faces of a fontconfig configuration and answers family and style
 * queries from memory. system() or of_directories() builds the configuration; index_faces() reads
 * each font set into faces_, the parallel char_sets_ and the by_family_ map of lower-cased names;
 * choose_generics() then settles which installed family each generic name stands for. query()
 * walks the requested families and narrows one family's faces by stretch, slant and weight, in
 * that order. face_has_char() checks a character against fontconfig's set before reading the face
 * itself through FaceCharMaps.
 */
#include "ui/font_database.hpp"

#include "ui/font_file.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace zavu::ui {

namespace {

// fontconfig's slant values rise from roman through italic to oblique, so the thresholds are
// tested from the top; anything below italic counts as upright.
FontSlant slant_of(int fc_slant) {
    if (fc_slant >= FC_SLANT_OBLIQUE) return FontSlant::Oblique;
    if (fc_slant >= FC_SLANT_ITALIC) return FontSlant::Italic;
    return FontSlant::Normal;
}

// The faces among `candidates` whose `key` is `wanted`.
template <class Key>
std::vector<std::size_t> keep(const std::vector<std::size_t>& candidates, Key key, int wanted) {
    // Candidates keep their order, so the configuration's order survives every filter.
    std::vector<std::size_t> kept;
    for (std::size_t face : candidates)
        if (key(face) == wanted) kept.push_back(face);
    return kept;
}

// The stretch to use: the wanted one when present; else, for a normal or narrower request, the
// nearest narrower before the nearest wider, and for a wider one the other way round.
int nearest_stretch(const std::vector<int>& available, int wanted) {
    // The sentinels mean none seen; one pass finds the widest narrower and the narrowest wider
    // stretch. Example: available {75, 125} gives 75 for a request of 100 and 125 for one of 112.
    // query always passes a non-empty list.
    int below = std::numeric_limits<int>::min(), above = std::numeric_limits<int>::max();
    for (int s : available) {
        if (s == wanted) return s;
        if (s < wanted) below = std::max(below, s);
        else above = std::min(above, s);
    }
    const bool has_below = below != std::numeric_limits<int>::min();
    const bool has_above = above != std::numeric_limits<int>::max();
    if (wanted <= 100) return has_below ? below : above;
    return has_above ? above : below;
}

// The weight to use: for a request from 400 to 500 the weights up to 500 upwards, then the
// lighter ones downwards, then the heavier ones upwards; below 400 the lighter ones first; above
// 500 the heavier ones first.
int nearest_weight(const std::vector<int>& available, int wanted) {
    // pick returns the smallest (ascending) or the largest accepted weight, or nothing when none
    // is accepted.
    const auto pick = [&](auto accept, bool ascending) {
        std::optional<int> best;
        for (int w : available)
            if (accept(w) && (!best || (ascending ? w < *best : w > *best))) best = w;
        return best;
    };
    const auto at_or_below = [&](int w) { return w <= wanted; };
    const auto at_or_above = [&](int w) { return w >= wanted; };
    std::optional<int> found;
    // Example: available {300, 700} and a request of 400: nothing lies in [400, 500], so the
    // heaviest lighter weight, 300, wins; available {500, 600} and a request of 450 give 500.
    if (wanted >= 400 && wanted <= 500) {
        found = pick([&](int w) { return w >= wanted && w <= 500; }, true);
        if (!found) found = pick([&](int w) { return w < wanted; }, false);
        if (!found) found = pick([&](int w) { return w > 500; }, true);
    } else if (wanted < 400) {
        found = pick(at_or_below, false);
        if (!found) found = pick(at_or_above, true);
    } else {
        found = pick(at_or_above, true);
        if (!found) found = pick(at_or_below, false);
    }
    // Only an empty list falls back to the requested weight itself.
    return found.value_or(wanted);
}

// Example: an italic request tries italic, then oblique, then upright; an upright request prefers
// oblique over italic.
std::array<FontSlant, 3> slant_order(FontSlant wanted) {
    switch (wanted) {
        case FontSlant::Italic: return {FontSlant::Italic, FontSlant::Oblique, FontSlant::Normal};
        case FontSlant::Oblique: return {FontSlant::Oblique, FontSlant::Italic, FontSlant::Normal};
        case FontSlant::Normal: break;
    }
    return {FontSlant::Normal, FontSlant::Oblique, FontSlant::Italic};
}

struct GenericCandidates {
    std::string_view generic;
    // Five slots; a shorter list is padded with empty names, which choose_generics skips.
    std::array<std::string_view, 5> candidates;
    std::string_view otherwise;
};

// Each generic's candidates are tried in order, and otherwise is used when none of them is
// installed.
constexpr GenericCandidates GENERICS[] = {
    {GENERIC_SERIF, {"Liberation Serif", "DejaVu Serif", "Noto Serif", "Times New Roman", "Georgia"}, "Times New Roman"},
    {GENERIC_SANS_SERIF, {"Liberation Sans", "DejaVu Sans", "Noto Sans", "Arial", "Helvetica"}, "Arial"},
    {GENERIC_MONOSPACE, {"Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono", "Courier New", ""}, "Courier New"},
};

}  // namespace

// Only A to Z change; every other byte, UTF-8 included, passes through, so ARIAL and arial match
// but accented capitals and their small letters do not.
std::string family_key(std::string_view family) {
    std::string key(family);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// Owns the configuration. The FcCharSet pointers in char_sets_ belong to its patterns, so they are
// valid only while it lives. A null config, when fontconfig fails, leaves the database without
// faces.
struct FontDatabase::Config {
    FcConfig* config = nullptr;
    explicit Config(FcConfig* c) : config(c) {}
    ~Config() {
        if (config) FcConfigDestroy(config);
    }
};

FontDatabase::FontDatabase() = default;
FontDatabase::FontDatabase(FontDatabase&&) noexcept = default;
FontDatabase& FontDatabase::operator=(FontDatabase&&) noexcept = default;
FontDatabase::~FontDatabase() = default;

FontDatabase FontDatabase::system() {
    // A configuration of our own, dropped with the database, so that fonts installed since the
    // last open are seen.
    FontDatabase db;
    // FcInitLoadConfigAndFonts reads the system's configuration and builds its font sets; on
    // failure it gives null and index_faces finds nothing.
    db.config_ = std::make_unique<Config>(FcInitLoadConfigAndFonts());
    db.index_faces();
    if (!db.faces_.empty()) {
        db.choose_generics();
        return db;
    }
    // Reached only when the configuration gave no usable face; db is then discarded with its
    // configuration.
    std::vector<std::filesystem::path> directories{"/usr/share/fonts/", "/usr/local/share/fonts/"};
    // HOME adds the user's directories only when it is set and non-empty.
    if (const char* home = std::getenv("HOME"); home && *home) {
        directories.emplace_back(std::filesystem::path(home) / ".fonts");
        directories.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
    }
    return of_directories(directories);
}

FontDatabase FontDatabase::of_directories(std::span<const std::filesystem::path> directories) {
    FontDatabase db;
    // An empty configuration, so only the listed directories and the cache locations below are
    // known to it.
    db.config_ = std::make_unique<Config>(FcConfigCreate());
    // The system's and the user's caches, so that directories already indexed are not scanned.
    static constexpr char CACHES[] =
        "<fontconfig><cachedir>/var/cache/fontconfig</cachedir><cachedir prefix=\"xdg\">fontconfig</cachedir>"
        "</fontconfig>";
    if (db.config_->config)
        FcConfigParseAndLoadFromMemory(db.config_->config, reinterpret_cast<const FcChar8*>(CACHES), FcFalse);
    // FcConfigAppFontAddDir scans each directory into the application font set, which index_faces
    // reads after the system set.
    if (db.config_->config)
        for (const auto& directory : directories)
            FcConfigAppFontAddDir(db.config_->config, reinterpret_cast<const FcChar8*>(directory.c_str()));
    db.index_faces();
    // Generics are chosen even when no face was found; they then hold the fallback names.
    db.choose_generics();
    return db;
}

void FontDatabase::index_faces() {
    if (!config_ || !config_->config) return;
    // Faces are numbered through the system set, then the application set; query breaks ties by
    // this order.
    for (FcSetName set_name : {FcSetSystem, FcSetApplication}) {
        const FcFontSet* set = FcConfigGetFonts(config_->config, set_name);
        if (!set) continue;
        for (int i = 0; i < set->nfont; ++i) {
            const FcPattern* pattern = set->fonts[i];
            FcBool scalable = FcFalse, variable = FcFalse;
            // Bitmap faces do not scale with the zoom; a variable font's own entry stands for a
            // range of styles, whose named instances are listed as faces of their own.
            if (FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
            // Colour bitmap faces (emoji) count as scalable, yet the atlas can only draw outlines.
            FcBool outline = FcTrue;
            if (FcPatternGetBool(pattern, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
            if (FcPatternGetBool(pattern, FC_VARIABLE, 0, &variable) == FcResultMatch && variable) continue;
            FcChar8* file = nullptr;
            if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) continue;
            FontFace face;
            face.file = reinterpret_cast<const char*>(file);
            // A missing index leaves 0.
            FcPatternGetInteger(pattern, FC_INDEX, 0, &face.index);
            FcChar8* family = nullptr;
            for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &family) == FcResultMatch; ++n)
                face.families.emplace_back(reinterpret_cast<const char*>(family));
            if (face.families.empty()) continue;
            int value = 0;
            if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &value) == FcResultMatch)
                face.weight = std::clamp(FcWeightToOpenType(value), 1, 1000);
            if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &value) == FcResultMatch) face.stretch = value;
            if (FcPatternGetInteger(pattern, FC_SLANT, 0, &value) == FcResultMatch) face.slant = slant_of(value);
            FcCharSet* chars = nullptr;
            // A face without a character set keeps a null entry, and face_has_char then goes
            // straight to the file.
            if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &chars) != FcResultMatch) chars = nullptr;

            // id indexes both faces_ and char_sets_, which are pushed together and so stay the
            // same length.
            const std::size_t id = faces_.size();
            std::vector<std::string> keys;
            for (const auto& name : face.families) keys.push_back(family_key(name));
            // Names that differ only in ASCII case give the same key; removing duplicates keeps a
            // face from appearing twice in one family's list.
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            // Ids are appended in rising order, so each family's list keeps the configuration's
            // order.
            for (auto& key : keys) by_family_[std::move(key)].push_back(id);
            faces_.push_back(std::move(face));
            char_sets_.push_back(chars);
        }
    }
}

void FontDatabase::choose_generics() {
    for (const auto& g : GENERICS) {
        std::string chosen(g.otherwise);
        for (std::string_view candidate : g.candidates)
            if (!candidate.empty() && by_family_.contains(family_key(candidate))) {
                chosen = candidate;
                break;
            }
        (g.generic == GENERIC_SERIF ? serif_ : g.generic == GENERIC_SANS_SERIF ? sans_serif_ : monospace_) = chosen;
    }
}

const std::string& FontDatabase::generic_family(std::string_view generic) const {
    if (generic == GENERIC_SERIF) return serif_;
    if (generic == GENERIC_MONOSPACE) return monospace_;
    // Any other name, generic or not, gets the sans-serif family.
    return sans_serif_;
}

std::optional<std::size_t> FontDatabase::query(std::span<const std::string> families, const FontQuery& q) const {
    for (const std::string& requested : families) {
        // A generic name is replaced by the family chosen for it; every name is then compared by
        // its family_key.
        const bool generic = requested == GENERIC_SERIF || requested == GENERIC_SANS_SERIF || requested == GENERIC_MONOSPACE;
        const auto found = by_family_.find(family_key(generic ? generic_family(requested) : requested));
        if (found == by_family_.end()) continue;
        // Not empty, since a key is only inserted together with a face.
        std::vector<std::size_t> candidates = found->second;

        std::vector<int> stretches;
        for (std::size_t f : candidates) stretches.push_back(faces_[f].stretch);
        // Stretch first: only the faces of the nearest available stretch survive.
        candidates = keep(candidates, [&](std::size_t f) { return faces_[f].stretch; },
                          nearest_stretch(stretches, q.stretch));
        // The first slant in preference order that any remaining face has wins; since every face
        // has one of the three slants, one of them always matches.
        for (FontSlant slant : slant_order(q.slant)) {
            auto styled = keep(candidates, [&](std::size_t f) { return static_cast<int>(faces_[f].slant); },
                               static_cast<int>(slant));
            if (styled.empty()) continue;
            candidates = std::move(styled);
            break;
        }
        std::vector<int> weights;
        for (std::size_t f : candidates) weights.push_back(faces_[f].weight);
        // Example: faces of weight 400 and 700 and a request of 700 keep only the 700 face. The
        // list is never empty here, so a family that is found always yields a face.
        candidates = keep(candidates, [&](std::size_t f) { return faces_[f].weight; }, nearest_weight(weights, q.weight));
        if (!candidates.empty()) return candidates.front();  // ties: the configuration's order
    }
    return std::nullopt;
}

// Wraps the single name in a one-element list so the same matching applies.
std::optional<std::size_t> FontDatabase::query(std::string_view family, const FontQuery& q) const {
    const std::string families[] = {std::string(family)};
    return query(families, q);
}

// An index past faces_ gives nothing instead of reading out of range.
std::optional<gui::FontData> FontDatabase::load_face_bytes(std::size_t face) const {
    if (face >= faces_.size()) return std::nullopt;
    auto bytes = gui::read_font_file(faces_[face].file);
    if (!bytes) return std::nullopt;
    return gui::FontData{std::move(bytes), faces_[face].index};
}

bool FontDatabase::face_has_char(std::size_t face, char32_t c, FaceCharMaps& char_maps) const {
    if (face >= faces_.size()) return false;
    // The configuration's character set is at hand without reading the file; the file's own
    // map has the last word.
    if (const auto* chars = static_cast<const FcCharSet*>(char_sets_[face]); chars && !FcCharSetHasChar(chars, c))
        return false;
    // Only when fontconfig's set is absent or says yes is the face's data loaded and its character
    // maps consulted; char_maps keeps the parsed face for later characters.
    const auto data = load_face_bytes(face);
    return data && char_maps.maps(*data, c);
}

}  // namespace zavu::ui
