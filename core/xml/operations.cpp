// core/xml/operations.cpp: equality, copies and the small operations other modules use.
//
// Sections: equality, attribute helpers, text_content, unwritable characters, qname_for.
#include "core/xml/tree.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/xml/storage.hpp"
#include "core/xml/text_walk.hpp"
#include "core/xml/utf8.hpp"
#include "core/xml/white_space.hpp"

namespace zavu::core::xml {

// ---------------------------------------------------------------------------------------
// Equality

namespace {

// Compares n attributes as raw memory first, reading each as two 8-byte words, so equal attributes
// usually cost one pass with no per-field branch; only when some word differs does it fall back to
// comparing names and values field by field.
bool attributes_equal(const XmlAttribute* a, const XmlAttribute* b, std::uint32_t n) {
    // Interned names and inline values make equal attributes equal bytes.
    const auto* x = reinterpret_cast<const char*>(a);
    const auto* y = reinterpret_cast<const char*>(b);
    // XORs of all word pairs are ORed together, so a single test after the loop tells whether
    // every byte matched.
    std::uint64_t diff = 0;
    for (std::uint32_t i = 0; i < n * 2; ++i) {
        std::uint64_t u, v;
        std::memcpy(&u, x + 8 * i, 8);
        std::memcpy(&v, y + 8 * i, 8);
        diff |= u ^ v;
    }
    if (diff == 0) return true;
    // Differing bytes do not prove a difference: names are compared as QNames, and values first by
    // same_bytes, then by their text.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!(a[i].name() == b[i].name())) return false;
        if (!TreeAccess::value_of(a[i]).same_bytes(TreeAccess::value_of(b[i])) && a[i].value() != b[i].value()) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

using Work = std::vector<std::pair<const ElementData*, const ElementData*>>;

// Stands in for an element whose data pointer is null, with a default name and zero attributes and
// children, so the comparisons below never dereference null.
const ElementData EMPTY_DATA{0, QName(), 0, 0};

// Compares n children pairwise; element pairs go on `work`.
[[gnu::always_inline]] inline bool nodes_equal(const XmlNode* xk, const XmlNode* yk, std::uint32_t n, Work& work) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (xk[i].is_element()) {
            if (!yk[i].is_element()) return false;
            const ElementData* xe = TreeAccess::element_data_of(xk[i]);
            const ElementData* ye = TreeAccess::element_data_of(yk[i]);
            // Element pairs are deferred, not compared here, which keeps the comparison iterative;
            // two null elements both become EMPTY_DATA and then match on the pointer test in
            // pairs_equal.
            work.emplace_back(xe ? xe : &EMPTY_DATA, ye ? ye : &EMPTY_DATA);
        } else if (!TreeAccess::same_bytes(xk[i], yk[i])) {
            // A node that is not an element, facing an element or a node of another kind, fails on
            // kind; matching kinds are compared by text.
            if (xk[i].kind() != yk[i].kind() || xk[i].text() != yk[i].text()) return false;
        }
    }
    return true;
}

// The children of two lists of equal length, at least one chunked: runs of one are matched
// against runs of the other, and a stretch both share is skipped. Element pairs go on
// `found`, a list of its own, so that the caller's work list never leaves the caller.
[[gnu::noinline]] bool chunked_children_equal(const ElementData* x, const ElementData* y, Work& found) {
    // Walks one child list as runs: a flat list is a single run of child_count nodes, a chunked
    // one a run per chunk, with left counting what remains of the current run.
    struct Cursor {
        const ElementData* d;
        std::uint32_t chunk = 0;
        const XmlNode* p = nullptr;
        std::uint32_t left = 0;  // in the current run
        void load() {
            if (!d->chunked()) {
                p = d->kids();
                left = d->child_count;
            } else if (chunk < d->table()->count) {
                const detail::ChildChunk* c = d->table()->chunks()[chunk];
                p = c->nodes();
                left = c->count;
            }
        }
        void skip(std::uint32_t n) {
            p += n;
            left -= n;
            // Only a chunked list moves on, loading the next chunk once its run is used up; a flat
            // list never reloads.
            if (left == 0 && d->chunked()) {
                ++chunk;
                load();
            }
        }
    };
    Cursor cx{x}, cy{y};
    cx.load();
    cy.load();
    // The caller has already checked that both lists have the same child_count, so x's count
    // bounds both walks. Example: x in chunks of 3 and 5 and y flat with 8 compares 3 nodes, then
    // 5.
    for (std::uint32_t done = 0; done < x->child_count;) {
        std::uint32_t n = std::min(cx.left, cy.left);
        // Runs at the same address are shared storage and equal without a look.
        if (cx.p != cy.p && !nodes_equal(cx.p, cy.p, n, found)) return false;
        cx.skip(n);
        cy.skip(n);
        done += n;
    }
    return true;
}

}  // namespace

namespace {

// Works through a list of element pairs whose parts are still to compare; order does not
// matter for a yes-or-no answer.
bool pairs_equal(Work& work) {
    // Reused for every chunked pair and cleared before each one; its pairs are then moved onto
    // work.
    Work found;
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        // The same data on both sides, including two EMPTY_DATA, is equal without further work.
        if (x == y) continue;
        constexpr std::uint32_t SHAPE = ElementData::COUNT | ElementData::SELF_CLOSING;  // not how it is stored
        // Cheap rejections come first: attribute count, the self-closing flag, child count and
        // name, before any attribute bytes are read.
        if (((x->attr_word ^ y->attr_word) & SHAPE) != 0 || x->child_count != y->child_count || !(x->name == y->name)) {
            return false;
        }
        if (!attributes_equal(x->attrs(), y->attrs(), x->attr_count())) return false;
        // If either side is chunked, the run-by-run walk is used, because kids() is only a flat
        // array.
        if (((x->attr_word | y->attr_word) & ElementData::CHUNKED) != 0) [[unlikely]] {
            found.clear();
            if (!chunked_children_equal(x, y, found)) return false;
            for (const auto& pair : found) work.push_back(pair);
            continue;
        }
        if (!nodes_equal(x->kids(), y->kids(), x->child_count, work)) return false;
    }
    return true;
}

const ElementData* data_of(const XmlElement& e) {
    const ElementData* d = TreeAccess::data(e);
    return d ? d : &EMPTY_DATA;
}

}  // namespace

// Uses an explicit work list rather than recursion, so the depth of the tree does not grow the
// call stack.
bool elements_equal(const XmlElement& a, const XmlElement& b) {
    Work work;
    work.emplace_back(data_of(a), data_of(b));
    return pairs_equal(work);
}

namespace detail {

// Checks whether an expected element matches a head that was read: same name, not self-closing,
// the same attributes in the same order, and child_count children in all.
bool head_equal(const XmlElement& expected, const QName& name, const XmlAttribute* attrs, std::size_t attr_count,
                std::size_t child_count) {
    const ElementData* d = data_of(expected);
    return d->name == name && !d->self_closing() && d->attr_count() == attr_count && d->child_count == child_count &&
           attributes_equal(d->attrs(), attrs, static_cast<std::uint32_t>(attr_count));
}

bool children_equal(const XmlNode* nodes, std::size_t n, const XmlElement& expected, std::size_t first) {
    // A range reaching past the expected children fails, e.g. first 4 and n 3 against 6 children.
    if (first + n > expected.child_count()) return false;
    Work work;
    for (std::size_t i = 0; i < n; ++i) {
        const XmlNode& y = expected.child(first + i);
        // Expected children are fetched one at a time through child(), which indexes the expected
        // list whether it is flat or chunked.
        if (!nodes_equal(nodes + i, &y, 1, work)) return false;
    }
    return pairs_equal(work);
}

}  // namespace detail

XmlElement clone_element(const XmlElement& e) { return e; }
XmlAttribute clone_attribute(const XmlAttribute& a) { return a; }

// ---------------------------------------------------------------------------------------
// Attribute helpers

std::optional<std::string_view> attr_value(const XmlElement& e, const OptNamespace& ns, std::string_view local) {
    // The first attribute that matches wins.
    for (const auto& a : e.attributes()) {
        if (a.name().matches(ns, local)) return a.value();
    }
    return std::nullopt;
}

// Accepts surrounding white space and one leading "+", then decimal digits only: "  +42 " gives
// 42, while "-1", "+", "" and any overflow give nullopt.
std::optional<std::uint64_t> attr_unsigned(const XmlElement& e, const OptNamespace& ns, std::string_view local) {
    auto v = attr_value(e, ns, local);
    if (!v) return std::nullopt;
    std::string_view s = trim_white_space(*v);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // value*10+digit fits only if value <= (UINT64_MAX-digit)/10. For 1844674407370955161,
        // digit 5 passes and gives UINT64_MAX; digit 6 fails because the bound drops to ...160.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

bool same_name(const QName& a, const QName& b) { return a == b; }

}  // namespace

// Replaces the value of the first attribute with an equal QName in place, keeping its position;
// otherwise appends a new attribute at the end.
void set_attr(XmlElement& e, QName name, std::string value) {
    auto attrs = e.attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (same_name(attrs[i].name(), name)) {
            e.set_attribute_value(i, value);
            return;
        }
    }
    e.push_attribute(XmlAttribute(std::move(name), value));
}

void set_attr_str(XmlElement& e, const QName& name, std::string_view value) {
    auto attrs = e.attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (same_name(attrs[i].name(), name)) {
            e.set_attribute_value(i, value);
            return;
        }
    }
    e.push_attribute(XmlAttribute(name, value));
}

// The value is copied into a string before erase_attribute, since the view returned by value()
// points into the attribute being removed.
std::optional<std::string> remove_attr(XmlElement& e, const OptNamespace& ns, std::string_view local) {
    auto attrs = e.attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].name().matches(ns, local)) {
            std::string value(attrs[i].value());
            e.erase_attribute(i);
            return value;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// text_content

void text_content(const XmlElement& root, std::string& out) {
    // Appends in the order walk_text_content supplies the pieces; whatever out already holds is
    // kept.
    walk_text_content(root, [&out](std::string_view piece) { out.append(piece); });
}

std::string text_content(const XmlElement& e) {
    std::string out;
    text_content(e, out);
    return out;
}

// ---------------------------------------------------------------------------------------
// Unwritable characters

std::optional<char32_t> unwritable_in(const XmlElement& root) {
    // Records the first character that first_unwritable finds; when it reports none, U+FFFD is
    // stored instead.
    std::optional<char32_t> found;
    const auto bad = [&](std::string_view text) {
        const auto first = first_unwritable(text);
        if (first) found = first->character.value_or(0xFFFD);
        return first.has_value();
    };
    const auto bad_head = [&](const XmlElement& e) {
        if (bad(TreeAccess::name_data(e.name()).written())) return true;
        for (const XmlAttribute& a : e.attributes())
            if (bad(TreeAccess::name_data(a.name()).written()) || bad(a.value())) return true;
        return false;
    };
    // Checks each element's name and attributes before its content, so the result is the first
    // unwritable character in document order.
    if (bad_head(root)) return found;
    // A walk of its own stack: trees nest deeper than the call stack goes.
    struct Frame {
        const XmlElement* e;
        std::size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto kids = top.e->children();
        if (top.next == kids.size()) {
            stack.pop_back();
            continue;
        }
        // next advances before a child is descended into, so the parent resumes at the following
        // sibling.
        const XmlNode& n = kids[top.next++];
        if (!n.is_element()) {
            if (bad(n.text())) return found;
            continue;
        }
        if (bad_head(n.element())) return found;
        stack.push_back({&n.element(), 0});
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// qname_for

QName qname_for(std::span<const XmlAttribute> root_attributes, const OptNamespace& ns, std::string_view local) {
    // A name with no namespace is made without a prefix.
    if (!ns) return QName::make("", local, std::nullopt);
    for (const auto& a : root_attributes) {
        const auto& n = a.name();
        // Only prefixed declarations (xmlns:p) on the root count; the first one whose URI equals
        // ns lends its prefix, and the namespace's default_prefix is used otherwise.
        if (n.ns() != Namespace(Namespace::Xmlns) || n.prefix() != std::optional<std::string_view>("xmlns")) continue;
        if (Namespace::from_uri(a.value()) == *ns) return QName::make(n.local(), local, ns);
    }
    return QName::make(ns->default_prefix(), local, ns);
}

}  // namespace zavu::core::xml
