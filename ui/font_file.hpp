// ui/font_file.hpp: reading one face of a font file with FreeType, for its character map.
#pragma once

#include "ui/gui/fonts.hpp"

#include <map>
#include <memory>
#include <string_view>
#include <utility>

namespace zavu::ui {

// Whether face `index` of the font file `bytes` gives `c` a glyph other than glyph 0 in one of
// its Unicode character maps (platform Unicode; Windows Unicode BMP; Windows full Unicode in the
// segmented-coverage or many-to-one formats). A face that does not parse maps nothing.
bool face_maps_char(std::string_view bytes, int index, char32_t c);

// The same question for many characters over a few faces: each face is parsed once and kept
// until the cache goes. Faces are told apart by their shared bytes and index.
class FaceCharMaps {
public:
    FaceCharMaps();
    ~FaceCharMaps();
    FaceCharMaps(const FaceCharMaps&) = delete;
    FaceCharMaps& operator=(const FaceCharMaps&) = delete;

    bool maps(const gui::FontData& face, char32_t c);

private:
    struct Library;
    struct Face {
        std::shared_ptr<const std::string> bytes;  // kept alive while FreeType reads them
        void* face = nullptr;                      // null: did not parse, not tried again
    };
    std::unique_ptr<Library> library_;
    std::map<std::pair<const std::string*, int>, Face> faces_;
};

}  // namespace zavu::ui
