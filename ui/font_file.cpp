/*
 * Answers whether a face maps a character, using FreeType on font bytes held in memory.
 * face_maps_char opens a library and the face for one question and frees both. FaceCharMaps keeps
 * one library and every parsed face, keyed by the bytes' address and the face index, and holds a
 * shared pointer to the bytes because FreeType reads a memory face in place. Both go through
 * open_face, then maps, which tries every Unicode character map in turn.
 */
#include "ui/font_file.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

namespace zavu::ui {

namespace {

// Accepts Apple Unicode and Windows Unicode BMP maps, and Windows UCS-4 maps only in cmap formats
// 12 and 13.
bool is_unicode_map(FT_CharMap map) {
    if (map->platform_id == TT_PLATFORM_APPLE_UNICODE) return true;
    if (map->platform_id != TT_PLATFORM_MICROSOFT) return false;
    if (map->encoding_id == TT_MS_ID_UNICODE_CS) return true;
    if (map->encoding_id != TT_MS_ID_UCS_4) return false;
    const FT_Long format = FT_Get_CMap_Format(map);
    return format == 12 || format == 13;
}

bool maps(FT_Face face, char32_t c) {
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        // FT_Set_Charmap changes the face's selected map, which FT_Get_Char_Index uses; a map
        // FreeType refuses is skipped. Glyph 0 is the missing glyph, so it counts as not mapped.
        if (!is_unicode_map(map) || FT_Set_Charmap(face, map) != 0) continue;
        if (FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) != 0) return true;
    }
    return false;
}

FT_Face open_face(FT_Library library, std::string_view bytes, int index) {
    // A negative index would make FreeType probe the file instead of opening a face, so it is
    // refused, as are empty bytes and a null library.
    if (!library || bytes.empty() || index < 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), index, &face) != 0)
        return nullptr;
    return face;
}

}  // namespace

struct FaceCharMaps::Library {
    FT_Library library = nullptr;
    Library() {
        // A failed init leaves library null, and open_face then refuses every face.
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~Library() {
        if (library) FT_Done_FreeType(library);
    }
};

bool face_maps_char(std::string_view bytes, int index, char32_t c) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = open_face(library, bytes, index);
    const bool found = face && maps(face, c);
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return found;
}

FaceCharMaps::FaceCharMaps() : library_(std::make_unique<Library>()) {}

FaceCharMaps::~FaceCharMaps() {
    // Faces are released in the destructor body, before library_ is destroyed with the members.
    for (auto& [key, face] : faces_)
        if (face.face) FT_Done_Face(static_cast<FT_Face>(face.face));
}

bool FaceCharMaps::maps(const gui::FontData& data, char32_t c) {
    if (!data.bytes) return false;
    // A failed parse is stored too, with a null face, so it is not tried again; the key's pointer
    // stays valid because the entry keeps the shared bytes.
    auto [it, added] = faces_.try_emplace({data.bytes.get(), data.index});
    if (added) {
        it->second.bytes = data.bytes;
        it->second.face = open_face(library_->library, *data.bytes, data.index);
    }
    return it->second.face && ui::maps(static_cast<FT_Face>(it->second.face), c);
}

}  // namespace zavu::ui
