/*
 * Builds the parsed trees and documents that the edit tests start from, and writes trees back as
 * text for comparison. Fragments and content are wrapped in elements carrying
 * namespace_declarations and parsed through parse_document, which records a test failure and
 * returns an empty tree rather than stopping. document_of indexes a Document built from that
 * content, and text_node_fault walks a tree with its own stack.
 */
#include "core/support/edit_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/xml/reader.hpp"
#include "core/xml/writer.hpp"

namespace zavu::test {

using core::xml::Namespace;
using core::xml::XmlElement;

// Each declaration starts with a space, so the result can follow an element name directly, as in
// "<r" + namespace_declarations() + ">".
std::string namespace_declarations(bool calcext) {
    std::string s =
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
        " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
        " xmlns:x=\"urn:example:other\"";
    if (calcext) s += " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"";
    return s;
}

XmlElement parse_document(std::string_view text) {
    auto root = core::xml::parse_xml(text, "content.xml");
    // On failure the message carries the parser's error and the whole input, and the test goes on
    // with an empty tree.
    EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().message()) << "\n" << text;
    return root ? std::move(*root) : XmlElement();
}

XmlElement parse_fragment(std::string_view body) {
    XmlElement root = parse_document("<r" + namespace_declarations() + ">" + std::string(body) + "</r>");
    // Text or comment nodes before the first element are skipped, and any later elements in body
    // are dropped.
    for (const auto& child : root.children()) {
        if (child.is_element()) return child.element();
    }
    ADD_FAILURE() << "no element in " << body;
    return XmlElement();
}

XmlElement parse_content(std::string_view tables, bool calcext) {
    return parse_document("<office:document-content" + namespace_declarations(calcext) +
                 "><office:body><office:spreadsheet>" + std::string(tables) +
                 "</office:spreadsheet></office:body></office:document-content>");
}

// Precondition: root holds office:body > office:spreadsheet, as parse_content builds it, because
// the results of both lookups are dereferenced without a null check.
XmlElement& spreadsheet_of(XmlElement& root) {
    return *root.find_child_mut(Namespace::Office, "body")->find_child_mut(Namespace::Office, "spreadsheet");
}

core::Document document_of(std::string_view tables, bool calcext) {
    core::Document document;
    // The content is set before StyleSet::build reads it, and sheets are indexed only after both
    // content and styles are in place.
    document.content = parse_content(tables, calcext);
    document.style_set = core::StyleSet::build(nullptr, document.content);
    document.rebuild_sheets();
    return document;
}

std::string table_text(const core::Document& document, std::size_t sheet) {
    // An out-of-range sheet or a missing table gives a marker string, so a comparison against
    // expected XML fails with a readable value.
    if (sheet >= document.sheets.size()) return "(no sheet)";
    const XmlElement* table = core::table_element(document.content, document.sheets[sheet]);
    return table ? xml_text(*table) : "(no table)";
}

std::string xml_text(const XmlElement& e) {
    std::string out;
    core::xml::write_element(out, e);
    return out;
}

std::string text_node_fault(const XmlElement& e) {
    struct Frame {
        const XmlElement* element;
        std::string path;
    };
    // An explicit stack stands in for recursion. Paths are child indices joined by "/", so a root
    // whose second child is an empty text gives "/1 is an empty text". Subtrees are popped
    // last-pushed first, so when there are several faults, the one reported is not always the
    // earliest in document order.
    std::vector<Frame> pending{{&e, ""}};
    while (!pending.empty()) {
        const Frame frame = std::move(pending.back());
        pending.pop_back();
        const auto kids = frame.element->children();
        for (std::size_t i = 0; i < kids.size(); ++i) {
            const std::string here = frame.path + "/" + std::to_string(i);
            if (kids[i].is_text() && kids[i].text().empty()) return here + " is an empty text";
            if (kids[i].is_text() && i > 0 && kids[i - 1].is_text()) return here + " is a text beside a text";
            if (kids[i].is_element()) pending.push_back({&kids[i].element(), here});
        }
    }
    return "";
}

}  // namespace zavu::test
