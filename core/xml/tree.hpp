// core/xml/tree.hpp: the lossless XML tree that content.xml and styles.xml live in.
//
// Sections: Namespace, QName, XmlAttribute, XmlElement, XmlNode, operations on trees.
//
// Mutation model
// --------------
// XmlElement is a value type with copy-on-write storage. Copying an element (or calling
// clone_element) is O(1): the copies share storage. Every change made through one copy
// first unshares the storage of that copy (and, because a mutable child is reached through
// its parent, of every element on the path to it), so a change is never visible in any
// other copy. Reading never copies.
//
// Mutable access is explicit: `children_mut()`, `child_mut(i)`, `child_element_mut(i)`,
// `find_child_mut(...)`, `descendant_mut(path)`, `attributes_mut()`. The references, pointers,
// spans and ranges they return stay valid until the element they came from (or any
// ancestor) is changed in shape (insert, erase, push) or copied. In particular: take an undo snapshot
// first, then ask for the mutable reference; never keep a mutable reference across a copy,
// since writes through it would land in storage that the copy now shares.
//
// A long child list (a table's rows) is stored in shared chunks of consecutive children, so
// that unsharing its element copies only the list of chunks, and writing one child copies
// only the chunk that holds it; short lists are one array. Both read through ChildRange.
//
// Refcounts are plain integers, not atomics: the core is single-threaded. A tree and all
// copies sharing its storage must stay on one thread; a tree whose copies are all handed
// over together may move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <algorithm>
#include <compare>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zavu::core::xml {

// ---------------------------------------------------------------------------------------
// Namespace

// One of the namespaces the core knows, or Other with the URI as written.
// `Namespace::Table` etc. are enumerators that convert implicitly, so lookups read
// `attr_value(e, Namespace::Table, "style-name")`. A name in no namespace carries
// std::nullopt instead (which differs from Other with an empty URI).
class Namespace {
public:
    enum Id : std::uint8_t {
        Office,
        Text,
        Style,
        Table,
        Draw,
        Presentation,
        Chart,
        Fo,
        Svg,
        Number,
        Meta,
        Manifest,
        Config,
        Of,
        Xlink,
        Dc,
        Loext,
        Calcext,
        Xmlns,  // never produced from a URI: the reader gives it to namespace declarations
        Other,
    };

    Namespace(Id id) : id_(id) {}  // NOLINT: implicit on purpose
    static Namespace other(std::string uri);
    // Exact, case-sensitive; anything unknown (the empty URI too) is Other with that URI.
    static Namespace from_uri(std::string_view uri);

    Id id() const { return id_; }
    bool is_other() const { return id_ == Other; }
    // The URI: the table's for a known namespace, the held one for Other; Xmlns gives the
    // XMLNS namespace name.
    std::string_view uri() const;
    // "office", "table", ... ; empty for Other.
    std::string_view default_prefix() const;

    bool operator==(const Namespace& o) const { return id_ == o.id_ && (id_ != Other || uri_ == o.uri_); }

private:
    Id id_;
    std::string uri_;  // only for Other
};

using OptNamespace = std::optional<Namespace>;

// ---------------------------------------------------------------------------------------
// QName

struct TreeAccess;
namespace detail {
struct NameData;
}

// The qualified name of an element or attribute: namespace (or none), local name, and the
// prefix exactly as written (never empty: an empty prefix means none). Cheap to copy.
// Trees compare all three parts (operator==); lookups only namespace and local name
// (`matches`).
class QName {
public:
    constexpr QName() noexcept : id_(0) {}  // no namespace, no prefix, empty local name
    // `QName::new` of the data model; `new` being taken, this is `make`.
    static QName make(std::string_view prefix, std::string_view local, OptNamespace ns);

    QName(const QName& o) noexcept : id_(o.id_) { retain(); }
    QName(QName&& o) noexcept : id_(o.id_) { o.id_ = 0; }
    QName& operator=(const QName& o) noexcept {
        o.retain();
        release();
        id_ = o.id_;
        return *this;
    }
    QName& operator=(QName&& o) noexcept {
        std::swap(id_, o.id_);
        return *this;
    }
    ~QName() { release(); }

    std::optional<std::string_view> prefix() const;
    std::string_view local() const;
    const OptNamespace& ns() const;

    // Namespace and local name equal; the prefix ignored.
    bool matches(const OptNamespace& ns, std::string_view local) const;
    // All three parts equal.
    friend bool operator==(const QName& a, const QName& b) { return a.id_ == b.id_ || equal_slow(a, b); }

private:
    // A QName is a 32-bit number in a process-wide table of name records. Names are
    // interned: equal names made anywhere get the same number, so most comparisons are one
    // integer test and trees store names in four bytes. Interned records live for the
    // whole process; past a bound on their number, further names get refcounted records
    // of their own (MORTAL set), which compare by content.
    static constexpr std::uint32_t MORTAL = 0x80000000u;
    explicit QName(std::uint32_t id) : id_(id) {}
    const detail::NameData& data() const;
    void retain() const noexcept {
        if (id_ & MORTAL) retain_slow();
    }
    void release() noexcept {
        if (id_ & MORTAL) release_slow();
    }
    void retain_slow() const noexcept;
    void release_slow() noexcept;
    static bool equal_slow(const QName& a, const QName& b);
    std::uint32_t id_;
    friend struct detail::NameData;
    friend struct TreeAccess;
};

// ---------------------------------------------------------------------------------------
// XmlAttribute

namespace detail {

// 12 bytes of text: up to 11 bytes inline (the last byte is the length), else a pointer to
// an exclusively owned buffer that starts with the length. Unused inline bytes are zero,
// so two inline values compare as their bytes.
class ShortText {
public:
    static constexpr std::size_t INLINE_MAX = 11;

    ShortText() noexcept { clear(); }
    explicit ShortText(std::string_view s) { init(s); }
    ShortText(const ShortText& o);
    ShortText(ShortText&& o) noexcept {
        std::memcpy(raw_, o.raw_, 12);
        o.clear();
    }
    ShortText& operator=(const ShortText& o);
    ShortText& operator=(ShortText&& o) noexcept {
        ShortText tmp(std::move(o));
        std::swap(raw_, tmp.raw_);
        return *this;
    }
    ~ShortText() {
        if (is_heap()) free_heap();
    }
    std::string_view view() const {
        if (!is_heap()) return {raw_, static_cast<std::size_t>(raw_[11])};
        return {heap_ptr() + 8, heap_size()};
    }
    void assign(std::string_view s) {
        ShortText tmp(s);
        std::swap(raw_, tmp.raw_);
    }
    bool is_inline() const { return !is_heap(); }
    // Whether the text holds byte `c`; an inline text is searched in one go, without a call.
    bool contains(char c) const {
        if (is_heap()) return view().find(c) != std::string_view::npos;
        std::uint64_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, raw_, 8);
        std::memcpy(&hi, raw_ + 8, 4);
        const std::uint64_t n = static_cast<unsigned char>(raw_[11]);
        // Bytes equal to c become zero; the zero-byte test below marks them, and the length
        // mask drops what lies past the text.
        const std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const std::uint64_t x = lo ^ (ones * static_cast<unsigned char>(c));
        const std::uint64_t y = (hi | 0xFF000000ull) ^ (ones * static_cast<unsigned char>(c) & 0xFFFFFFFFull);
        const std::uint64_t zx = (x - ones) & ~x & highs;
        const std::uint64_t zy = (y - ones) & ~y & highs & 0xFFFFFFFFull;
        const std::uint64_t mask_lo = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
        const std::uint64_t mask_hi = n <= 8 ? 0 : (std::uint64_t{1} << (8 * (n - 8))) - 1;
        return (zx & mask_lo) != 0 || (zy & mask_hi) != 0;
    }
    bool same_bytes(const ShortText& o) const { return std::memcmp(raw_, o.raw_, 12) == 0; }

private:
    static constexpr unsigned char HEAP = 0xFF;
    bool is_heap() const { return static_cast<unsigned char>(raw_[11]) == HEAP; }
    void clear() { std::memset(raw_, 0, 12); }
    void init(std::string_view s);
    void free_heap();
    const char* heap_ptr() const {
        const char* p;
        std::memcpy(&p, raw_, 8);
        return p;
    }
    std::size_t heap_size() const {
        std::uint64_t n;
        std::memcpy(&n, heap_ptr(), 8);
        return static_cast<std::size_t>(n);
    }
    char raw_[12];
    friend struct ::zavu::core::xml::TreeAccess;
};

}  // namespace detail

// One attribute: its name and its value, unescaped (as the reader normalised it).
class XmlAttribute {
public:
    XmlAttribute() = default;
    XmlAttribute(QName name, std::string_view value) : name_(std::move(name)), value_(value) {}

    const QName& name() const { return name_; }
    std::string_view value() const { return value_.view(); }
    bool value_contains(char c) const { return value_.contains(c); }
    void set_name(QName name) { name_ = std::move(name); }
    void set_value(std::string_view value) { value_.assign(value); }

    bool operator==(const XmlAttribute& o) const { return name_ == o.name_ && value() == o.value(); }

private:
    QName name_;
    detail::ShortText value_;
    friend struct TreeAccess;
};

// ---------------------------------------------------------------------------------------
// XmlElement

class XmlNode;
class ChildRange;
class ChildRangeMut;
namespace detail {
struct ElementData;
}

// An element: name, attributes in source order (namespace declarations among them, in the
// Xmlns namespace), children in document order, and whether it is written as an
// empty-element tag (which takes effect only while it has no children).
// See the mutation model at the top of this file.
class XmlElement {
public:
    XmlElement();  // empty name, nothing inside
    explicit XmlElement(QName name, bool self_closing = false);

    XmlElement(const XmlElement& o);
    XmlElement(XmlElement&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
    XmlElement& operator=(const XmlElement& o);
    XmlElement& operator=(XmlElement&& o) noexcept;
    ~XmlElement();

    // --- name and flag
    const QName& name() const;
    void set_name(QName name);
    bool self_closing() const;
    void set_self_closing(bool value);

    // --- attributes (see also attr_value, set_attr, remove_attr below)
    std::span<const XmlAttribute> attributes() const;
    std::span<XmlAttribute> attributes_mut();
    // Gives attribute `index` (below the count) a new value. Storage shared with a copy is
    // copied with the new value in its place, so the old value is never copied just to be
    // replaced.
    void set_attribute_value(std::size_t index, std::string_view value);
    void push_attribute(XmlAttribute attribute);
    void insert_attribute(std::size_t index, XmlAttribute attribute);
    void erase_attribute(std::size_t index);

    // --- children, read
    ChildRange children() const;
    std::size_t child_count() const;
    bool has_children() const { return child_count() != 0; }
    const XmlNode& child(std::size_t index) const;
    // First child element matching namespace and local name (prefix ignored), or nullptr.
    const XmlElement* find_child(const OptNamespace& ns, std::string_view local) const;
    std::optional<std::size_t> find_child_index(const OptNamespace& ns, std::string_view local) const;
    // Follows child indices; nullptr when an index is out of range or names a non-element.
    // An empty path gives this element.
    const XmlElement* descendant(std::span<const std::size_t> path) const;
    const XmlElement* descendant(std::initializer_list<std::size_t> path) const {
        return descendant(std::span<const std::size_t>(path.begin(), path.size()));
    }

    // --- children, change. Shape changes do not touch self_closing: a caller that gives an
    // element its first child clears the flag (see the tree invariants).
    //
    // They keep the text invariants instead: no change leaves two text nodes side by side or
    // an empty text node. Empty texts are not put in; a text that would stand next to a text
    // is joined to it, the later into the earlier. So a removal between two texts leaves one
    // text, and an inserted text may become part of its neighbour. The changes that return an
    // index give where the child that followed the changed place now is: just past the new
    // nodes, or one less when it was a text and was joined to the text before it. Nodes that
    // are not text always land where they are put. A node written through child_mut or
    // children_mut takes no part in this: a text is changed through replace_child.
    //
    // Unshares this element; each child is unshared when it is reached through the range.
    ChildRangeMut children_mut();
    XmlNode& child_mut(std::size_t index);
    // The child at `index` as a mutable element, or nullptr if it is not an element.
    XmlElement* child_element_mut(std::size_t index);
    XmlElement* find_child_mut(const OptNamespace& ns, std::string_view local);
    XmlElement* descendant_mut(std::span<const std::size_t> path);
    XmlElement* descendant_mut(std::initializer_list<std::size_t> path) {
        return descendant_mut(std::span<const std::size_t>(path.begin(), path.size()));
    }
    void push_child(XmlNode node);
    std::size_t insert_child(std::size_t index, XmlNode node);
    std::size_t insert_children(std::size_t index, std::span<const XmlNode> nodes);
    std::size_t insert_children(std::size_t index, ChildRange nodes);  // may be this element's own
    std::size_t replace_child(std::size_t index, XmlNode node);
    std::size_t erase_child(std::size_t index);
    std::size_t erase_children(std::size_t first, std::size_t last);  // [first, last)
    void clear_children();
    void reserve_children(std::size_t count);

    // True when both share storage (a clone not yet changed on either side). For tests and
    // for fast paths; semantics never depend on it.
    bool shares_storage_with(const XmlElement& o) const { return d_ != nullptr && d_ == o.d_; }
    // A number naming this element's storage: equal exactly when shares_storage_with holds,
    // 0 for an empty element. Storage is reused once its last copy is gone, so a cache keyed
    // by it must hold a copy of the element beside the key.
    std::uintptr_t storage_identity() const { return reinterpret_cast<std::uintptr_t>(d_); }

private:
    const detail::ElementData* read() const;
    detail::ElementData& write();  // unshares first
    std::size_t splice(std::size_t first, std::size_t last, XmlNode* nodes, std::size_t count);
    void insert_raw(std::size_t index, XmlNode* nodes, std::size_t count);
    void erase_raw(std::size_t first, std::size_t last);
    bool join_texts_at(std::size_t index);  // child index + 1 into child index, when both are text
    detail::ElementData* d_;  // nullptr: the empty element
    friend struct detail::ElementData;
    friend class XmlNode;
    friend struct TreeAccess;
};

// ---------------------------------------------------------------------------------------
// XmlNode

// One child of an element: an element, or character data of one of four kinds. 16 bytes:
// an element handle, or text of up to 14 bytes inline, or an owned text buffer.
class XmlNode {
public:
    enum class Kind : std::uint8_t { Element, Text, CData, Comment, ProcessingInstruction };

    XmlNode(XmlElement element);  // NOLINT: implicit, so `push_child(std::move(cell))` reads well
    // Text: character data, references already replaced. CData, Comment: the content
    // without delimiters. ProcessingInstruction: everything between "<?" and "?>".
    static XmlNode make(Kind kind, std::string_view content);
    static XmlNode make_text(std::string_view text) { return make(Kind::Text, text); }
    static XmlNode make_cdata(std::string_view content) { return make(Kind::CData, content); }
    static XmlNode make_comment(std::string_view content) { return make(Kind::Comment, content); }
    static XmlNode make_processing_instruction(std::string_view content) {
        return make(Kind::ProcessingInstruction, content);
    }

    XmlNode(const XmlNode& o);
    XmlNode(XmlNode&& o) noexcept {
        std::memcpy(raw_, o.raw_, 16);
        o.set_empty_text();
    }
    XmlNode& operator=(const XmlNode& o);
    XmlNode& operator=(XmlNode&& o) noexcept;
    ~XmlNode() {
        if (mode() >= HEAP) destroy();
    }

    Kind kind() const { return static_cast<Kind>(raw_[14]); }
    bool is_element() const { return mode() == ELEMENT; }
    bool is_text() const { return kind() == Kind::Text; }

    // nullptr unless an element.
    const XmlElement* as_element() const { return is_element() ? &element_ref() : nullptr; }
    XmlElement* as_element_mut() { return is_element() ? &element_ref() : nullptr; }
    // Precondition: is_element().
    const XmlElement& element() const { return element_ref(); }
    XmlElement& element_mut() { return element_ref(); }

    // The content of a non-element node; empty for an element.
    std::string_view text() const {
        auto m = mode();
        if (m < HEAP) return {raw_, m};
        if (m == ELEMENT) return {};
        const char* p;
        std::memcpy(&p, raw_, 8);
        std::uint64_t w;
        std::memcpy(&w, raw_ + 8, 8);
        return {p, static_cast<std::size_t>(w & 0x0000FFFFFFFFFFFFull)};
    }
    // Replaces the content of a non-element node, keeping its kind. No effect on an element.
    void set_text(std::string_view text);

private:
    static constexpr unsigned char INLINE_MAX = 14;
    static constexpr unsigned char HEAP = 0x80;
    static constexpr unsigned char ELEMENT = 0x81;
    XmlNode() noexcept { set_empty_text(); }
    unsigned char mode() const { return static_cast<unsigned char>(raw_[15]); }
    void set_empty_text() noexcept {
        std::memset(raw_, 0, 16);
        raw_[14] = static_cast<char>(Kind::Text);
    }
    void init_text(Kind kind, std::string_view content);
    void destroy() noexcept;
    XmlElement& element_ref() { return *std::launder(reinterpret_cast<XmlElement*>(raw_)); }
    const XmlElement& element_ref() const { return *std::launder(reinterpret_cast<const XmlElement*>(raw_)); }
    bool same_bytes(const XmlNode& o) const { return std::memcmp(raw_, o.raw_, 16) == 0; }
    alignas(8) char raw_[16];
    friend struct TreeAccess;
};

// ---------------------------------------------------------------------------------------
// Child ranges

namespace detail {

// The most children one chunk holds; a list of more than FLAT_MAX children is chunked.
inline constexpr std::uint32_t CHUNK_NODES = 512;
inline constexpr std::uint32_t FLAT_MAX = 512;

// Consecutive children of a long list, shared by every copy of the list until one of them
// writes a child in it. Room for CHUNK_NODES nodes follows the header.
struct ChildChunk {
    std::uint32_t refs;
    std::uint32_t count;  // never 0 while in a table
    XmlNode* nodes() { return reinterpret_cast<XmlNode*>(this + 1); }
    const XmlNode* nodes() const { return reinterpret_cast<const XmlNode*>(this + 1); }
};
static_assert(sizeof(ChildChunk) == 8);

// The chunks of one element's list, owned by that element's storage alone. After the
// header: `capacity` end indices (ends()[c] is the index just past chunk c), then
// `capacity` chunk pointers; capacity is even, so the pointers are aligned.
struct ChunkTable {
    std::uint32_t count;
    std::uint32_t capacity;

    std::uint32_t* ends() { return reinterpret_cast<std::uint32_t*>(this + 1); }
    const std::uint32_t* ends() const { return reinterpret_cast<const std::uint32_t*>(this + 1); }
    ChildChunk** chunks() { return reinterpret_cast<ChildChunk**>(ends() + capacity); }
    ChildChunk* const* chunks() const { return reinterpret_cast<ChildChunk* const*>(ends() + capacity); }
    std::uint32_t start(std::uint32_t c) const { return c == 0 ? 0 : ends()[c - 1]; }

    // The chunk holding child i (i below the list's size). Lists that were read are full
    // chunks, where the first guess is right; after an edit of a few children, or a chunk
    // split, the chunk is usually next to it.
    std::uint32_t chunk_of(std::uint32_t i) const {
        const std::uint32_t* e = ends();
        std::uint32_t g = std::min(i / CHUNK_NODES, count - 1);
        if (e[g] <= i) {
            if (g + 1 < count && e[g + 1] > i) return g + 1;
        } else if (g == 0 || e[g - 1] <= i) {
            return g;
        } else if (g == 1 || e[g - 2] <= i) {
            return g - 1;
        }
        std::uint32_t lo = 0, hi = count - 1;  // the first chunk whose end lies past i
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            if (e[mid] > i) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    }
    const XmlNode& at(std::uint32_t i) const {
        std::uint32_t c = chunk_of(i);
        return chunks()[c]->nodes()[i - start(c)];
    }
};
static_assert(sizeof(ChunkTable) == 8);

}  // namespace detail

// A read-only, random-access view of children in document order, one array or a run of
// chunks. Valid as long as a span of the children would be (see the mutation model).
class ChildRange {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = XmlNode;
        using difference_type = std::ptrdiff_t;
        using pointer = const XmlNode*;
        using reference = const XmlNode&;

        iterator() = default;
        reference operator*() const { return *p_; }
        pointer operator->() const { return p_; }
        reference operator[](difference_type n) const { return *(*this + n); }

        iterator& operator++() {
            ++p_;
            ++index_;
            if (p_ == stop_) [[unlikely]] next_chunk();
            return *this;
        }
        iterator operator++(int) {
            iterator t = *this;
            ++*this;
            return t;
        }
        iterator& operator--() { return *this -= 1; }
        iterator operator--(int) {
            iterator t = *this;
            --*this;
            return t;
        }
        iterator& operator+=(difference_type n) {
            if (table_ == nullptr) {
                p_ += n;
                index_ = static_cast<std::uint32_t>(index_ + n);
            } else {
                seek(static_cast<std::uint32_t>(index_ + n));
            }
            return *this;
        }
        iterator& operator-=(difference_type n) { return *this += -n; }
        friend iterator operator+(iterator a, difference_type n) { return a += n; }
        friend iterator operator+(difference_type n, iterator a) { return a += n; }
        friend iterator operator-(iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

    private:
        friend class ChildRange;
        // Flat: stop_ is the end of the range. Chunked: the end of the current chunk's part
        // of the range; index_ counts from the list's start.
        const XmlNode* p_ = nullptr;
        const XmlNode* stop_ = nullptr;
        const detail::ChunkTable* table_ = nullptr;
        std::uint32_t index_ = 0;
        std::uint32_t end_ = 0;
        std::uint32_t chunk_ = 0;

        void next_chunk() {
            if (table_ == nullptr || index_ >= end_) return;
            ++chunk_;
            place(table_->chunks()[chunk_]->nodes());
        }
        void place(const XmlNode* chunk_nodes) {
            std::uint32_t first = table_->start(chunk_);
            std::uint32_t stop = std::min(table_->ends()[chunk_], end_);
            p_ = chunk_nodes + (index_ - first);
            stop_ = chunk_nodes + (stop - first);
        }
        void seek(std::uint32_t index) {
            index_ = index;
            if (index >= end_) {
                // Past the end: nothing to read, only to compare.
                p_ = stop_ = nullptr;
                return;
            }
            chunk_ = table_->chunk_of(index);
            place(table_->chunks()[chunk_]->nodes());
        }
    };
    using const_iterator = iterator;
    using value_type = XmlNode;

    ChildRange() = default;
    ChildRange(std::span<const XmlNode> nodes)  // NOLINT: a span of nodes is a range of them
        : flat_(nodes.data()), size_(static_cast<std::uint32_t>(nodes.size())) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const XmlNode& operator[](std::size_t i) const {
        if (table_ == nullptr) return flat_[i];
        const std::uint32_t at = first_ + static_cast<std::uint32_t>(i);
        if (at - hint_start_ < hint_count_) return hint_nodes_[at - hint_start_];
        return look_up(at);
    }
    const XmlNode& front() const { return (*this)[0]; }
    const XmlNode& back() const { return (*this)[size_ - 1]; }
    // `count` children from `first`, both within the range.
    ChildRange subrange(std::size_t first, std::size_t count) const {
        ChildRange r = *this;
        if (table_ == nullptr) r.flat_ = flat_ + first;
        else r.first_ = first_ + static_cast<std::uint32_t>(first);
        r.size_ = static_cast<std::uint32_t>(count);
        return r;
    }

    iterator begin() const {
        iterator it;
        if (table_ == nullptr) {
            it.p_ = flat_;
            it.stop_ = flat_ + size_;
            it.end_ = size_;
            return it;
        }
        it.table_ = table_;
        it.end_ = first_ + size_;
        it.seek(first_);
        return it;
    }
    iterator end() const {
        iterator it;
        if (table_ == nullptr) {
            it.p_ = it.stop_ = flat_ + size_;
            it.index_ = it.end_ = size_;
            return it;
        }
        it.table_ = table_;
        it.index_ = it.end_ = first_ + size_;
        return it;
    }

private:
    ChildRange(const detail::ChunkTable* table, std::uint32_t first, std::uint32_t size)
        : table_(table), first_(first), size_(size) {}
    // Indexing mostly goes child by child, so the chunk found last is tried first.
    const XmlNode& look_up(std::uint32_t at) const {
        const std::uint32_t c = table_->chunk_of(at);
        hint_start_ = table_->start(c);
        hint_count_ = table_->chunks()[c]->count;
        hint_nodes_ = table_->chunks()[c]->nodes();
        return hint_nodes_[at - hint_start_];
    }
    const XmlNode* flat_ = nullptr;
    const detail::ChunkTable* table_ = nullptr;  // set for a chunked list
    std::uint32_t first_ = 0;                    // chunked: where the range starts in the list
    std::uint32_t size_ = 0;
    mutable const XmlNode* hint_nodes_ = nullptr;  // chunked: the chunk of the last look-up
    mutable std::uint32_t hint_start_ = 0;
    mutable std::uint32_t hint_count_ = 0;
    friend class XmlElement;
};

// The children of an element being changed: reaching a child through it unshares what holds
// that child (child_mut). Valid until the element changes shape or is copied.
class ChildRangeMut {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    XmlNode& operator[](std::size_t i) const { return element_->child_mut(i); }

private:
    ChildRangeMut(XmlElement* element, std::size_t size) : element_(element), size_(size) {}
    XmlElement* element_;
    std::size_t size_;
    friend class XmlElement;
};

// ---------------------------------------------------------------------------------------
// Operations

// Structurally identical: self_closing, prefix, local name, namespace, attributes in order,
// children in order and of the same kinds. Stops at the first difference.
bool elements_equal(const XmlElement& a, const XmlElement& b);

// A copy that behaves exactly as a deep copy; O(1) because storage is shared until changed.
XmlElement clone_element(const XmlElement& e);
XmlAttribute clone_attribute(const XmlAttribute& a);

// The value of the first attribute matching namespace and local name (prefix ignored).
// The view points into the element and is invalidated by changing it.
std::optional<std::string_view> attr_value(const XmlElement& e, const OptNamespace& ns, std::string_view local);
// attr_value trimmed of white space, read as a decimal unsigned 64-bit count with an
// optional "+"; none for anything else.
std::optional<std::uint64_t> attr_unsigned(const XmlElement& e, const OptNamespace& ns, std::string_view local);
// Replaces the value of the first attribute with the same prefix, local name and namespace,
// keeping its place (the given name is then dropped); otherwise appends.
void set_attr(XmlElement& e, QName name, std::string value);
void set_attr_str(XmlElement& e, const QName& name, std::string_view value);
// Removes the first attribute matching namespace and local name; returns its value.
std::optional<std::string> remove_attr(XmlElement& e, const OptNamespace& ns, std::string_view local);

// Appends the plain text of a paragraph-like element: text and CDATA as they are, text:s as
// spaces, text:tab as TAB, text:line-break as LF, nothing for comments, processing
// instructions and text:note, other elements by their own text.
void text_content(const XmlElement& e, std::string& out);
std::string text_content(const XmlElement& e);

// The first character that XML cannot carry anywhere in the element (names, attribute values,
// texts, comments, processing instructions), in document order; U+FFFD for bytes that are not
// UTF-8.
std::optional<char32_t> unwritable_in(const XmlElement& e);

// The name to give a new element or attribute: the prefix that the content root's first
// prefixed declaration of `ns` binds, else the default prefix (none for Other and for none).
QName qname_for(std::span<const XmlAttribute> root_attributes, const OptNamespace& ns, std::string_view local);

}  // namespace zavu::core::xml
