// core/xml/references.hpp: character and entity references, and the normalising of
// attribute values and line ends (internal to core/xml).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavu::core::xml::refs {

enum class RefKind { Char, Literal, Bad };

// The name between "&" and ";": appends what it stands for (its own text for an unknown
// entity) and says which kind it was.
RefKind decode_reference(std::string_view name, std::string& out);

// Attribute-value normalisation, appended to `out`; false when the value must become empty.
bool normalise_value(std::string_view raw, std::string& out);

// Line ends of a comment or CDATA section: CR LF and a lone CR become LF.
std::string normalise_line_ends(std::string_view s);

}  // namespace zavu::core::xml::refs
