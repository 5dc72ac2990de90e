// core/xml/writer.hpp: a tree back to XML text.
#pragma once

#include <string>

#include "core/xml/tree.hpp"

namespace zavu::core::xml {

// Appends the element's XML text: no declaration, no added white space or namespace
// declarations; attribute values in double quotes; the escapes keep every tree that holds
// the tree invariants reading back as an identical tree.
void write_element(std::string& out, const XmlElement& e);
// "prefix:local", or "local" alone without a prefix.
void write_qname(std::string& out, const QName& name);

}  // namespace zavu::core::xml
