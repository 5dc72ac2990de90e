// core/xml/storage.hpp: how tree nodes are laid out in memory (internal to core/xml).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/xml/arena.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core::xml {

namespace detail {

// The record behind a QName.
struct NameData {
    std::uint32_t refs = 1;  // mortal records only; plain integer, see tree.hpp
    OptNamespace ns;
    bool has_prefix = false;
    std::string prefix;
    std::string local;
};

}  // namespace detail

namespace detail {

// Element storage: a 24-byte header, then the attributes, then room for the children, in
// one allocation.
struct ElementData {
    std::uint32_t refs;
    std::uint32_t attr_word;  // attribute count; SELF_CLOSING bit
    QName name;
    std::uint32_t child_count;
    std::uint32_t child_capacity;

    static constexpr std::uint32_t SELF_CLOSING = 0x80000000u;

    std::uint32_t attr_count() const { return attr_word & ~SELF_CLOSING; }
    bool self_closing() const { return attr_word & SELF_CLOSING; }
    XmlAttribute* attrs() { return reinterpret_cast<XmlAttribute*>(this + 1); }
    const XmlAttribute* attrs() const { return reinterpret_cast<const XmlAttribute*>(this + 1); }
    XmlNode* kids() { return reinterpret_cast<XmlNode*>(attrs() + attr_count()); }
    const XmlNode* kids() const { return reinterpret_cast<const XmlNode*>(attrs() + attr_count()); }

    static std::size_t bytes(std::uint32_t attrs, std::uint32_t capacity) {
        return sizeof(ElementData) + attrs * sizeof(XmlAttribute) + capacity * sizeof(XmlNode);
    }
    std::size_t bytes() const { return bytes(attr_count(), child_capacity); }

    // Storage with room for the given counts; attributes and children left unconstructed.
    static ElementData* create(QName name, bool self_closing, std::uint32_t attrs, std::uint32_t capacity) {
        auto* d = static_cast<ElementData*>(arena::allocate(bytes(attrs, capacity)));
        d->refs = 1;
        d->attr_word = attrs | (self_closing ? SELF_CLOSING : 0);
        new (&d->name) QName(std::move(name));
        d->child_count = 0;
        d->child_capacity = capacity;
        return d;
    }
};
static_assert(sizeof(ElementData) == 24);
static_assert(sizeof(XmlAttribute) == 24);
static_assert(sizeof(XmlNode) == 16);

// Frees an element whose count has reached zero and all that only it held, iteratively.
void destroy_element(ElementData* d);
inline void release_element(ElementData* d) {
    if (d != nullptr && --d->refs == 0) destroy_element(d);
}

}  // namespace detail

using detail::ElementData;

// Copies n <= 16 bytes from `src` into the 16 bytes at `dst`, zeroing the rest; `end`
// bounds what may be read after src.
inline void copy_padded(char* dst, const char* src, std::size_t n, const char* end) {
#if defined(__SSE2__)
    alignas(16) static constexpr unsigned char MASKS[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (end - src >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(MASKS + 16 - n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_and_si128(v, m));
        return;
    }
#else
    (void)end;
#endif
    std::memset(dst, 0, 16);
    if (n != 0) std::memcpy(dst, src, n);
}

// Reader and tree code reach into nodes and elements through this.
struct TreeAccess {
    static ElementData* take(XmlElement& e) {
        auto* d = e.d_;
        e.d_ = nullptr;
        return d;
    }
    static ElementData* data(const XmlElement& e) { return e.d_; }
    static XmlElement adopt(ElementData* d) {
        XmlElement e;
        e.d_ = d;
        return e;
    }
    static ElementData* element_data_of(const XmlNode& n) {
        ElementData* d;
        std::memcpy(&d, n.raw_, sizeof d);
        return d;
    }
    static void clear_element_of(XmlNode& n) {
        // Leaves the node an empty text, without touching the element it held.
        n.set_empty_text();
    }
    static bool same_bytes(const XmlNode& a, const XmlNode& b) { return a.same_bytes(b); }
    static const detail::ShortText& value_of(const XmlAttribute& a) { return a.value_; }

    // An attribute or text node from input bytes readable up to `end`.
    static XmlAttribute attribute(const QName& name, std::string_view value, const char* end) {
        XmlAttribute at;
        at.name_ = name;
        if (value.size() <= 15) {
            copy_padded(at.value_.raw_, value.data(), value.size(), end);
            at.value_.raw_[15] = static_cast<char>(value.size());
        } else {
            at.value_.init(value);
        }
        return at;
    }
    static XmlNode text_node(std::string_view text, const char* end) {
        XmlNode n;
        if (text.size() <= XmlNode::INLINE_MAX) {
            copy_padded(n.raw_, text.data(), text.size(), end);
            n.raw_[14] = static_cast<char>(XmlNode::Kind::Text);
            n.raw_[15] = static_cast<char>(text.size());
        } else {
            n.init_text(XmlNode::Kind::Text, text);
        }
        return n;
    }
    static std::uintptr_t name_bits(const QName& q) { return q.bits_; }
};

}  // namespace zavu::core::xml
