// core/xml/writer.cpp: serialisation, iterative so that nesting depth never meets the stack.
#include "core/xml/writer.hpp"

#include <array>
#include <vector>

namespace zavu::core::xml {

namespace {

// 1 where a text node needs an escape, 2 where only an attribute value does.
constexpr std::array<std::uint8_t, 256> make_escape_table() {
    std::array<std::uint8_t, 256> t{};
    t['&'] = t['<'] = t['>'] = t['\r'] = 1;
    t['"'] = t['\t'] = t['\n'] = 2;
    return t;
}
constexpr auto ESCAPE = make_escape_table();

void append_escaped(std::string& out, std::string_view s, bool attribute) {
    const std::uint8_t limit = attribute ? 2 : 1;
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto k = ESCAPE[static_cast<unsigned char>(s[i])];
        if (k == 0 || k > limit) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (s[i]) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\t': out.append("&#9;"); break;
            case '\n': out.append("&#10;"); break;
            case '\r': out.append("&#13;"); break;
        }
    }
    out.append(s.data() + run, s.size() - run);
}

// Writes the start tag; true when the element is complete (an empty-element tag).
bool write_start(std::string& out, const XmlElement& e) {
    out.push_back('<');
    write_qname(out, e.name());
    for (const auto& a : e.attributes()) {
        out.push_back(' ');
        write_qname(out, a.name());
        out.append("=\"");
        append_escaped(out, a.value(), true);
        out.push_back('"');
    }
    if (!e.has_children() && e.self_closing()) {
        out.append("/>");
        return true;
    }
    out.push_back('>');
    return false;
}

void write_end(std::string& out, const XmlElement& e) {
    out.append("</");
    write_qname(out, e.name());
    out.push_back('>');
}

}  // namespace

void write_qname(std::string& out, const QName& name) {
    if (auto p = name.prefix()) {
        out.append(*p);
        out.push_back(':');
    }
    out.append(name.local());
}

void write_element(std::string& out, const XmlElement& root) {
    struct Frame {
        const XmlElement* e;
        std::size_t next;
    };
    if (write_start(out, root)) return;
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& top = stack.back();
        auto kids = top.e->children();
        if (top.next == kids.size()) {
            write_end(out, *top.e);
            stack.pop_back();
            continue;
        }
        const XmlNode& n = kids[top.next++];
        switch (n.kind()) {
            case XmlNode::Kind::Element:
                if (!write_start(out, n.element())) stack.push_back({&n.element(), 0});
                break;
            case XmlNode::Kind::Text:
                append_escaped(out, n.text(), false);
                break;
            case XmlNode::Kind::CData:
                out.append("<![CDATA[").append(n.text()).append("]]>");
                break;
            case XmlNode::Kind::Comment:
                out.append("<!--").append(n.text()).append("-->");
                break;
            case XmlNode::Kind::ProcessingInstruction:
                out.append("<?").append(n.text()).append("?>");
                break;
        }
    }
}

}  // namespace zavu::core::xml
