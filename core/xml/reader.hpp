// core/xml/reader.hpp: XML text to a tree, by our own single-pass tokenizer.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "core/document_error.hpp"
#include "core/xml/tree.hpp"
#include "core/xml/utf8.hpp"

namespace zavu::core::xml {

// The root element of one package part, keeping everything inside it. Fails with
// DocumentError::MalformedXml{part_name, message}; part_name is used only there. With
// `unwritable`, that receives a character of the tree that XML cannot carry, if there is one,
// met raw or through a reference.
std::expected<XmlElement, DocumentError> parse_xml(std::string_view bytes, std::string_view part_name,
                                                   std::optional<Unwritable>* unwritable = nullptr);

// A part's text handed over a piece at a time, as it inflates.
class TextSource {
public:
    virtual ~TextSource() = default;
    // Writes the next bytes, at most `room`, to `out`; 0 at the end.
    virtual std::size_t read(char* out, std::size_t room) = 0;
};

// parse_xml over text that arrives in pieces, holding a window of a few megabytes of it at a
// time. Null when this read did not succeed, which a few well-formed texts also meet (markup
// holding a "<" across a window's end): the caller then reads the whole text with parse_xml,
// whose verdict stands. A tree this returns is the one parse_xml returns.
// `unwritable` as for parse_xml.
std::optional<XmlElement> parse_xml_pieces(TextSource& text, std::optional<Unwritable>* unwritable = nullptr);

// Whether the text would parse to a tree equal to `expected`, compared as it is read rather
// than built as a second tree. False when it is not shown equal: then the whole text read by
// parse_xml and compared gives the verdict. When true, `unwritable` (if given) holds what
// first_unwritable finds in the whole text.
bool reads_as(TextSource& text, const XmlElement& expected, std::optional<Unwritable>* unwritable = nullptr);

// The largest nesting depth and the most namespace declarations in scope (besides "xml"
// and "xmlns") that the reader accepts.
inline constexpr std::size_t MAX_XML_DEPTH = 65535;
inline constexpr std::size_t MAX_NAMESPACE_DECLARATIONS = 128;

}  // namespace zavu::core::xml
