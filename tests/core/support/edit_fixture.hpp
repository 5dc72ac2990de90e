// Small content trees for the edit and restructure tests: XML fragments with the usual
// namespace declarations, parsed, and elements written back for comparison.
#pragma once

#include <string>
#include <string_view>

#include "core/document.hpp"
#include "core/xml/tree.hpp"

namespace zavu::test {

// The office, table, text, draw, of and calcext declarations with their usual prefixes,
// plus x for a foreign namespace; `calcext` false leaves that declaration out.
std::string namespace_declarations(bool calcext = true);

// Any XML text as a tree; fails the test on a parse error (an empty tree then).
core::xml::XmlElement parse_document(std::string_view text);

// `body` parsed inside an element carrying namespace_declarations(); returns its first child
// element. Fails the test on a parse error.
core::xml::XmlElement parse_fragment(std::string_view body);

// A whole content root: office:document-content > office:body > office:spreadsheet > `tables`.
core::xml::XmlElement parse_content(std::string_view tables, bool calcext = true);

// The office:spreadsheet element of a root from parse_content.
core::xml::XmlElement& spreadsheet_of(core::xml::XmlElement& root);

// A document made straight from parse_content(tables), without a package: no entries, no
// styles.xml, its sheets indexed.
core::Document document_of(std::string_view tables, bool calcext = true);

// The sheet's table:table element as written.
std::string table_text(const core::Document& document, std::size_t sheet = 0);

std::string xml_text(const core::xml::XmlElement& e);

// The first text node of the tree that stands beside a text or is empty, as its path of child
// indices and what is wrong with it; empty when the tree keeps the text invariants.
std::string text_node_fault(const core::xml::XmlElement& e);

}  // namespace zavu::test
