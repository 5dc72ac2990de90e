// Whatever the reader accepts must write out and read back as an equal tree, and write out
// the same bytes again; a copy changed on one side must leave the other as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/xml/reader.hpp"
#include "core/xml/writer.hpp"

using namespace zavu::core::xml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto tree = parse_xml(input, "fuzz.xml");
    if (!tree) return 0;
    std::string written;
    write_element(written, *tree);
    auto again = parse_xml(written, "fuzz.xml");
    if (!again || !elements_equal(*tree, *again)) std::abort();
    std::string rewritten;
    write_element(rewritten, *again);
    if (rewritten != written) std::abort();

    std::string text;
    text_content(*tree, text);

    // Copy, change the first descendant on the leftmost path, and check the original.
    XmlElement copy = clone_element(*tree);
    XmlElement* e = &copy;
    while (e->has_children() && e->child(0).is_element()) e = e->child_element_mut(0);
    e->push_child(XmlNode::make_comment("x"));
    if (elements_equal(copy, *tree) || !elements_equal(*tree, *again)) std::abort();
    return 0;
}
