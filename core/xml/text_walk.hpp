// core/xml/text_walk.hpp: the plain text of an element, handed over piece by piece, for callers
// that want less than the whole string (text_content builds it from these pieces).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/xml/tree.hpp"

namespace zavu::core::xml {

// A text:s count beyond any cell's width can only come from a damaged file; one element
// gives at most this many spaces, so such a file cannot make us build a gigantic string.
inline constexpr std::uint64_t MAX_SPACE_RUN = 65536;

// Calls `piece(std::string_view)` with text_content's text in order: text and CDATA as they
// are, text:s as spaces, text:tab as TAB, text:line-break as LF, nothing for comments,
// processing instructions and text:note, other elements by their own text.
template <class Piece>
void walk_text_content(const XmlElement& root, Piece&& piece) {
    static constexpr std::string_view SPACES = "                                                                ";
    struct Frame {
        const XmlElement* e;
        std::size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& top = stack.back();
        auto kids = top.e->children();
        if (top.next == kids.size()) {
            stack.pop_back();
            continue;
        }
        const XmlNode& n = kids[top.next++];
        switch (n.kind()) {
            case XmlNode::Kind::Text:
            case XmlNode::Kind::CData:
                piece(n.text());
                break;
            case XmlNode::Kind::Comment:
            case XmlNode::Kind::ProcessingInstruction:
                break;
            case XmlNode::Kind::Element: {
                const XmlElement& c = n.element();
                const auto& ns = c.name().ns();
                if (ns && *ns == Namespace::Text) {
                    auto local = c.name().local();
                    if (local == "s") {
                        auto count = std::min(attr_unsigned(c, Namespace::Text, "c").value_or(1), MAX_SPACE_RUN);
                        for (; count > 0; count -= std::min<std::uint64_t>(count, SPACES.size()))
                            piece(SPACES.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(count, SPACES.size()))));
                        break;
                    }
                    if (local == "tab") {
                        piece(std::string_view("\t"));
                        break;
                    }
                    if (local == "line-break") {
                        piece(std::string_view("\n"));
                        break;
                    }
                    if (local == "note") break;
                }
                stack.push_back({&c, 0});
                break;
            }
        }
    }
}

}  // namespace zavu::core::xml
