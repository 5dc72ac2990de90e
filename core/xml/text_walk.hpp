// core/xml/text_walk.hpp: the plain text of an element, handed over piece by piece, for callers
// that want less than the whole string (text_content builds it from these pieces).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/xml/tree.hpp"

namespace zavu::core::xml {

// A text:s count beyond any cell's width can only come from a damaged file; one element
// gives at most this many spaces, so such a file cannot make us build a gigantic string.
inline constexpr std::uint64_t MAX_SPACE_RUN = 65536;

// Visits no element: the walk of text_content alone.
struct NoElementVisit {
    void operator()(const XmlElement&) const {}
};

// Calls `piece(std::string_view)` with text_content's text in order: text and CDATA as they
// are, text:s as spaces, text:tab as TAB, text:line-break as LF, nothing for comments,
// processing instructions, text:note and text:ruby-text (the reading over a ruby's base, which
// spreadsheets show alone), other elements by their own text. When given,
// `element` sees every element of the tree, the root and those whose text is left out
// included, in document order; one walk then serves both.
template <class Piece, class Element = NoElementVisit>
void walk_text_content(const XmlElement& root, Piece&& piece, Element&& element = {}) {
    constexpr bool VISIT = !std::is_same_v<std::decay_t<Element>, NoElementVisit>;
    static constexpr std::string_view SPACES = "                                                                ";
    struct Frame {
        const XmlElement* e;
        std::size_t next;
        bool text;  // its text counts (false inside a text:note or text:ruby-text, only walked for `element`)
    };
    if constexpr (VISIT) element(root);
    std::vector<Frame> stack{{&root, 0, true}};
    while (!stack.empty()) {
        auto& top = stack.back();
        auto kids = top.e->children();
        if (top.next == kids.size()) {
            stack.pop_back();
            continue;
        }
        const bool text = !VISIT || top.text;  // without the visit, every walked element's text counts
        const XmlNode& n = kids[top.next++];
        switch (n.kind()) {
            case XmlNode::Kind::Text:
            case XmlNode::Kind::CData:
                if (text) piece(n.text());
                break;
            case XmlNode::Kind::Comment:
            case XmlNode::Kind::ProcessingInstruction:
                break;
            case XmlNode::Kind::Element: {
                const XmlElement& c = n.element();
                if constexpr (VISIT) element(c);
                bool own_text = text;
                const auto& ns = c.name().ns();
                if (text && ns && *ns == Namespace::Text) {
                    auto local = c.name().local();
                    if (local == "s") {
                        auto count = std::min(attr_unsigned(c, Namespace::Text, "c").value_or(1), MAX_SPACE_RUN);
                        for (; count > 0; count -= std::min<std::uint64_t>(count, SPACES.size()))
                            piece(SPACES.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(count, SPACES.size()))));
                        own_text = false;
                    } else if (local == "tab") {
                        piece(std::string_view("\t"));
                        own_text = false;
                    } else if (local == "line-break") {
                        piece(std::string_view("\n"));
                        own_text = false;
                    } else if (local == "note" || local == "ruby-text") {
                        own_text = false;
                    }
                }
                if (own_text || VISIT) stack.push_back({&c, 0, own_text});
                break;
            }
        }
    }
}

}  // namespace zavu::core::xml
