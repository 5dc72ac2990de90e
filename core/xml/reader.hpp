// core/xml/reader.hpp: XML text to a tree, by our own single-pass tokenizer.
#pragma once

#include <expected>
#include <string_view>

#include "core/document_error.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core::xml {

// The root element of one package part, keeping everything inside it. Fails with
// DocumentError::MalformedXml{part_name, message}; part_name is used only there.
std::expected<XmlElement, DocumentError> parse_xml(std::string_view bytes, std::string_view part_name);

// The largest nesting depth and the most namespace declarations in scope (besides "xml"
// and "xmlns") that the reader accepts.
inline constexpr std::size_t MAX_XML_DEPTH = 65535;
inline constexpr std::size_t MAX_NAMESPACE_DECLARATIONS = 128;

}  // namespace zavu::core::xml
