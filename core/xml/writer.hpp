// core/xml/writer.hpp: a tree back to XML text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/xml/tree.hpp"

namespace zavu::core::xml {

// Appends the element's XML text: no declaration, no added white space or namespace
// declarations; attribute values in double quotes; the escapes keep every tree that holds
// the tree invariants reading back as an identical tree.
void write_element(std::string& out, const XmlElement& e);
// The same text handed to `piece` a stretch of about `piece_size` bytes at a time (longer
// where one text is), so that a large part is never held whole.
void write_element_pieces(const XmlElement& e, std::size_t piece_size,
                          const std::function<void(std::string_view)>& piece);
// "prefix:local", or "local" alone without a prefix.
void write_qname(std::string& out, const QName& name);

}  // namespace zavu::core::xml
