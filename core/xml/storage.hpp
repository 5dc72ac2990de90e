// core/xml/storage.hpp: how tree nodes are laid out in memory (internal to core/xml).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <stdexcept>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/huge_pages.hpp"
#include "core/xml/arena.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core::xml {

namespace detail {

// The record behind a QName, in one allocation with its text: "prefix:local" or "local", as
// the writer puts it, followed by zero bytes up to a multiple of 16 so that it can be read in
// whole 16-byte pieces. A tag may hold a million names of its own, so the record is small.
struct NameData {
    std::uint32_t refs = 1;        // mortal records only; plain integer, see tree.hpp
    std::uint32_t size = 0;        // of the text
    std::uint32_t prefix_size = 0;
    bool has_prefix = false;
    bool owns_ns = false;          // `ns` was made for this record (a namespace of no known id)
    const OptNamespace* ns = nullptr;

    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view written() const { return {text(), size}; }
    std::string_view prefix() const { return {text(), prefix_size}; }
    std::string_view local() const {
        const std::uint32_t skip = has_prefix ? prefix_size + 1 : 0;
        return {text() + skip, size - skip};
    }
};
static_assert(sizeof(NameData) % alignof(NameData) == 0 && sizeof(NameData) == 24);

extern const NameData& EMPTY_NAME;  // what a default QName stands for

// The table behind QName numbers: segments of 65536 records, never moved once published,
// so readers need no lock.
inline constexpr unsigned NAME_SEGMENT_BITS = 16;
extern std::atomic<NameData**> NAME_SEGMENTS[std::size_t{1} << (31 - NAME_SEGMENT_BITS)];

inline const NameData& name_record(std::uint32_t id) {
    if (id == 0) return EMPTY_NAME;
    std::uint32_t index = id & 0x7FFFFFFFu;
    return *NAME_SEGMENTS[index >> NAME_SEGMENT_BITS].load(std::memory_order_acquire)[index & 0xFFFFu];
}

}  // namespace detail

namespace detail {

// Element storage: a 16-byte header, then the attributes, then room for the children, in
// one allocation. The parser makes exactly the room it needs; an element that grows gets a
// power of two (SPARE), so its capacity is never stored: bit_ceil of the count is at most
// what was allocated. A CHUNKED element holds, in place of its children, a pointer to its
// ChunkTable (see tree.hpp).
struct ElementData {
    std::uint32_t refs;
    QName name;
    std::uint32_t attr_word;  // attribute count, and the flags below
    std::uint32_t child_count;

    static constexpr std::uint32_t SELF_CLOSING = 1u << 31;
    static constexpr std::uint32_t SPARE = 1u << 30;
    static constexpr std::uint32_t LARGE = 1u << 29;  // allocated outside the arena blocks
    static constexpr std::uint32_t CHUNKED = 1u << 28;
    static constexpr std::uint32_t COUNT = CHUNKED - 1;
    static constexpr std::uint32_t MIN_SPARE = 4;

    std::uint32_t attr_count() const { return attr_word & COUNT; }
    bool chunked() const { return attr_word & CHUNKED; }
    ChunkTable*& table() { return *reinterpret_cast<ChunkTable**>(attrs() + attr_count()); }
    const ChunkTable* table() const { return *reinterpret_cast<ChunkTable* const*>(attrs() + attr_count()); }
    bool self_closing() const { return attr_word & SELF_CLOSING; }
    std::uint32_t capacity() const {
        if (!(attr_word & SPARE)) return child_count;
        return std::bit_ceil(std::max(child_count, MIN_SPARE));
    }
    XmlAttribute* attrs() { return reinterpret_cast<XmlAttribute*>(this + 1); }
    const XmlAttribute* attrs() const { return reinterpret_cast<const XmlAttribute*>(this + 1); }
    XmlNode* kids() { return reinterpret_cast<XmlNode*>(attrs() + attr_count()); }
    const XmlNode* kids() const { return reinterpret_cast<const XmlNode*>(attrs() + attr_count()); }

    static std::size_t bytes(std::uint32_t attrs, std::uint32_t capacity) {
        return sizeof(ElementData) + std::size_t{attrs} * sizeof(XmlAttribute) + std::size_t{capacity} * sizeof(XmlNode);
    }

    // Storage with room for the given counts; attributes and children left unconstructed.
    // `spare`: capacity is a power of two of at least MIN_SPARE.
    // `chunked`: room for the table pointer instead (set it before the element is used).
    static ElementData* create(QName name, bool self_closing, std::uint32_t attrs, std::uint32_t capacity,
                               bool spare = false, bool chunked = false) {
        if (attrs > COUNT) throw std::length_error("too many attributes");
        std::size_t size = chunked ? bytes(attrs, 0) + sizeof(ChunkTable*) : bytes(attrs, capacity);
        auto* d = static_cast<ElementData*>(arena::allocate(size));
        d->refs = 1;
        new (&d->name) QName(std::move(name));
        d->attr_word = attrs | (self_closing ? SELF_CLOSING : 0) | (spare && !chunked ? SPARE : 0) |
                       (chunked ? CHUNKED : 0) | (arena::is_large(size) ? LARGE : 0);
        d->child_count = 0;
        return d;
    }
    void free_storage(arena::BatchRelease& batch) { batch.release(this, (attr_word & LARGE) != 0); }
};
static_assert(sizeof(ElementData) == 16);
static_assert(sizeof(XmlAttribute) == 16);
static_assert(sizeof(XmlNode) == 16);

// For comparing a tree as it is read (reader.cpp): whether `expected` has this name, these
// attributes and this many children, and is no empty-element tag; and whether `n` nodes
// equal the children of `expected` from `first` on.
bool head_equal(const XmlElement& expected, const QName& name, const XmlAttribute* attrs, std::size_t attr_count,
                std::size_t child_count);
bool children_equal(const XmlNode* nodes, std::size_t n, const XmlElement& expected, std::size_t first);

// Frees an element whose count has reached zero and all that only it held, iteratively.
void destroy_element(ElementData* d);

// Element storage for `n` children moved byte for byte from `nodes` (which the caller then
// forgets), in chunks; attributes left unconstructed as with create().
ElementData* create_chunked(QName name, bool self_closing, std::uint32_t attrs, XmlNode* nodes, std::uint32_t n);

// Calls visit(const XmlNode* first, std::uint32_t n) for each run of consecutive children.
template <class Visit>
void for_each_run(const ElementData& d, Visit visit) {
    if (!d.chunked()) {
        if (d.child_count != 0) visit(d.kids(), d.child_count);
        return;
    }
    const ChunkTable* t = d.table();
    for (std::uint32_t c = 0; c < t->count; ++c) visit(t->chunks()[c]->nodes(), t->chunks()[c]->count);
}
inline void release_element(ElementData* d) {
    if (d != nullptr && --d->refs == 0) destroy_element(d);
}

}  // namespace detail

using detail::ElementData;

// Stores n bytes from `src` (n <= 14, or 15 with tag_bits < 256) into the 16 bytes at `dst`,
// zero-padded, with `tag_bits` in the top two bytes (byte 14 low, byte 15 high), in one
// store; `end` bounds what may be read after src.
inline void store_short(char* dst, const char* src, std::size_t n, const char* end, unsigned tag_bits) {
#if defined(__SSE2__)
    alignas(16) static constexpr unsigned char MASKS[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (end - src >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(MASKS + 16 - n));
        __m128i tag = _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(tag_bits)), 14);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(_mm_and_si128(v, m), tag));
        return;
    }
#else
    (void)end;
#endif
    std::memset(dst, 0, 16);
    if (n != 0) std::memcpy(dst, src, n);
    dst[14] = static_cast<char>(dst[14] | static_cast<char>(tag_bits & 0xFF));
    dst[15] = static_cast<char>(tag_bits >> 8);
}

// The same for a 12-byte slot: n <= 11 bytes, the length in byte 11.
inline void store_short12(char* dst, const char* src, std::size_t n, const char* end) {
#if defined(__SSE2__)
    alignas(16) static constexpr unsigned char MASKS[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (end - src >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(MASKS + 16 - n));
        v = _mm_and_si128(v, m);
        std::uint64_t lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
        auto hi = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8))) |
                  (static_cast<std::uint32_t>(n) << 24);
        std::memcpy(dst, &lo, 8);
        std::memcpy(dst + 8, &hi, 4);
        return;
    }
#else
    (void)end;
#endif
    std::memset(dst, 0, 12);
    if (n != 0) std::memcpy(dst, src, n);
    dst[11] = static_cast<char>(n);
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

    // An attribute or text node from input bytes readable up to `end`, built in place.
    static void fill_attribute(XmlAttribute& at, const QName& name, std::string_view value, const char* end) {
        at.name_ = name;
        if (value.size() <= detail::ShortText::INLINE_MAX) {
            store_short12(at.value_.raw_, value.data(), value.size(), end);
        } else {
            at.value_.init(value);
        }
    }
    static void fill_text(XmlNode& n, std::string_view text, const char* end) {
        if (text.size() <= XmlNode::INLINE_MAX) {
            store_short(n.raw_, text.data(), text.size(), end,
                        static_cast<unsigned>(XmlNode::Kind::Text) | static_cast<unsigned>(text.size()) << 8);
        } else {
            n.init_text(XmlNode::Kind::Text, text);
        }
    }
    static XmlNode* new_empty_node(void* slot) { return new (slot) XmlNode(); }
    static std::uint32_t name_id(const QName& q) { return q.id_; }

    // Destructors that hand what they free to a batch.
    static void destroy_attribute(XmlAttribute& a, arena::BatchRelease& batch) {
        a.name_.~QName();
        detail::ShortText& t = a.value_;
        if (t.is_heap()) batch.release(const_cast<char*>(t.heap_ptr()), arena::is_large(8 + t.heap_size()));
    }
    static void destroy_text_node(XmlNode& n, arena::BatchRelease& batch) {
        if (n.mode() == XmlNode::HEAP) {
            auto t = n.text();
            batch.release(const_cast<char*>(t.data()), arena::is_large(t.size()));
        }
    }
    static const detail::NameData& name_data(const QName& q) { return detail::name_record(q.id_); }
    static const char* short_bytes(const detail::ShortText& t) { return t.raw_; }
    static const char* node_bytes(const XmlNode& n) { return n.raw_; }
};

// A stack of T kept as raw bytes, so that a run of entries moves into tree storage as a
// byte copy. Only for types that are trivially relocatable: XmlAttribute and XmlNode hold
// pointers and inline bytes, nothing that points into the object itself.
template <class T>
class RelocStack {
public:
    RelocStack() = default;
    RelocStack(const RelocStack&) = delete;
    RelocStack& operator=(const RelocStack&) = delete;
    ~RelocStack() {
        truncate(0);
        std::free(buffer_);
    }

    std::size_t size() const { return size_; }
    T* data() { return static_cast<T*>(buffer_); }
    T& operator[](std::size_t i) { return data()[i]; }

    // Room for one more entry at the top; the caller constructs it.
    void* push_slot() {
        if (size_ == capacity_) grow();
        return static_cast<char*>(buffer_) + sizeof(T) * size_++;
    }
    // Moves the entries from `from` up to `dst` (raw storage) and forgets them here.
    void relocate_tail(std::size_t from, void* dst) {
        if (size_ > from) std::memcpy(dst, static_cast<char*>(buffer_) + sizeof(T) * from, sizeof(T) * (size_ - from));
        size_ = from;
    }
    // Forgets the entries from `from` up, which the caller has moved out byte for byte.
    void forget_tail(std::size_t from) { size_ = std::min(size_, from); }
    void truncate(std::size_t n) {
        for (std::size_t i = n; i < size_; ++i) data()[i].~T();
        size_ = std::min(size_, n);
    }

private:
    void grow() {
        std::size_t capacity = capacity_ ? capacity_ * 2 : 256;
        void* b = std::malloc(sizeof(T) * capacity);
        if (b == nullptr) throw std::bad_alloc();
        // The children of a large table run to megabytes.
        prefer_huge_pages(b, sizeof(T) * capacity);
        if (size_) std::memcpy(b, buffer_, sizeof(T) * size_);
        std::free(buffer_);
        buffer_ = b;
        capacity_ = capacity;
    }
    void* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace zavu::core::xml
