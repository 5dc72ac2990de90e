// core/xml/tree.cpp: names, namespaces, element storage and the small operations on trees.
//
// Sections: namespaces, names, element storage, node, equality, attribute helpers,
// text_content, qname_for.
#include "core/xml/tree.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/xml/arena.hpp"
#include "core/xml/storage.hpp"

namespace zavu::core::xml {

// ---------------------------------------------------------------------------------------
// Namespaces

namespace {

struct KnownNamespace {
    std::string_view uri;
    std::string_view prefix;
};

constexpr std::array<KnownNamespace, Namespace::Other + 1> KNOWN = {{
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "text"},
    {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", "style"},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table"},
    {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", "draw"},
    {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0", "presentation"},
    {"urn:oasis:names:tc:opendocument:xmlns:chart:1.0", "chart"},
    {"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0", "fo"},
    {"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0", "svg"},
    {"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0", "number"},
    {"urn:oasis:names:tc:opendocument:xmlns:meta:1.0", "meta"},
    {"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", "manifest"},
    {"urn:oasis:names:tc:opendocument:xmlns:config:1.0", "config"},
    {"urn:oasis:names:tc:opendocument:xmlns:of:1.2", "of"},
    {"http://www.w3.org/1999/xlink", "xlink"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0", "loext"},
    {"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0", "calcext"},
    {"http://www.w3.org/2000/xmlns/", "xmlns"},
    {"", ""},
}};

}  // namespace

Namespace Namespace::other(std::string uri) {
    Namespace ns(Other);
    ns.uri_ = std::move(uri);
    return ns;
}

Namespace Namespace::from_uri(std::string_view uri) {
    for (int i = 0; i < Xmlns; ++i) {
        if (KNOWN[i].uri == uri) return Namespace(static_cast<Id>(i));
    }
    return other(std::string(uri));
}

std::string_view Namespace::uri() const { return id_ == Other ? std::string_view(uri_) : KNOWN[id_].uri; }

std::string_view Namespace::default_prefix() const { return KNOWN[id_].prefix; }

// ---------------------------------------------------------------------------------------
// Names


const detail::NameData detail::EMPTY_NAME{};

namespace {

// Interned names never die, so their number is bounded: a hostile stream of distinct names
// gets refcounted records instead once this many exist.
constexpr std::size_t MAX_INTERNED_NAMES = 1 << 16;

struct NameTable {
    std::mutex lock;
    std::unordered_map<std::string, std::uint32_t> interned;
    std::uint32_t next = 1;               // 0 is the empty name
    std::vector<std::uint32_t> free_ids;  // of mortal records that died
};

NameTable& name_table() {
    static NameTable* t = new NameTable;  // never destroyed: names outlive static trees
    return *t;
}

// Lengths go in front of the parts, so that no two names share a key (names may hold NUL).
std::string name_key(std::string_view prefix, std::string_view local, const OptNamespace& ns) {
    std::string_view uri = ns && ns->is_other() ? ns->uri() : std::string_view();
    std::string key;
    key.reserve(1 + 16 + uri.size() + prefix.size() + local.size());
    key.push_back(ns ? static_cast<char>(ns->id()) : '\xff');
    for (std::size_t n : {uri.size(), prefix.size()}) {
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    key.append(uri);
    key.append(prefix);
    key.append(local);
    return key;
}

// Puts a record at a number (the table lock held).
void publish(std::uint32_t index, detail::NameData* d) {
    auto& segment = detail::NAME_SEGMENTS[index >> detail::NAME_SEGMENT_BITS];
    detail::NameData** s = segment.load(std::memory_order_relaxed);
    if (s == nullptr) {
        s = new detail::NameData*[std::size_t{1} << detail::NAME_SEGMENT_BITS]();
        segment.store(s, std::memory_order_release);
    }
    s[index & 0xFFFFu] = d;
}

}  // namespace

std::atomic<detail::NameData**> detail::NAME_SEGMENTS[std::size_t{1} << (31 - detail::NAME_SEGMENT_BITS)];

QName QName::make(std::string_view prefix, std::string_view local, OptNamespace ns) {
    if (prefix.empty() && local.empty() && !ns) return QName();
    auto build = [&] {
        auto* d = new detail::NameData;
        d->ns = std::move(ns);
        d->has_prefix = !prefix.empty();
        d->prefix.assign(prefix);
        d->local.assign(local);
        // Room to read the written form in whole 16-byte pieces (the writer does).
        d->written.reserve((prefix.size() + 1 + local.size() + 16) & ~std::size_t{15});
        if (d->has_prefix) d->written.append(prefix).push_back(':');
        d->written.append(local);
        return d;
    };
    std::string key = name_key(prefix, local, ns);
    NameTable& t = name_table();
    std::lock_guard<std::mutex> g(t.lock);
    if (auto it = t.interned.find(key); it != t.interned.end()) return QName(it->second);
    std::uint32_t index;
    if (!t.free_ids.empty()) {
        index = t.free_ids.back();
        t.free_ids.pop_back();
    } else {
        if (t.next == MORTAL) throw std::length_error("too many names");
        index = t.next++;
    }
    publish(index, build());
    if (t.interned.size() >= MAX_INTERNED_NAMES) return QName(index | MORTAL);
    t.interned.emplace(std::move(key), index);
    return QName(index);
}

void QName::retain_slow() const noexcept { ++const_cast<detail::NameData&>(data()).refs; }

void QName::release_slow() noexcept {
    auto& d = const_cast<detail::NameData&>(data());
    if (--d.refs == 0) {
        std::uint32_t index = id_ & ~MORTAL;
        NameTable& t = name_table();
        {
            std::lock_guard<std::mutex> g(t.lock);
            publish(index, nullptr);
            t.free_ids.push_back(index);
        }
        delete &d;
    }
    id_ = 0;
}

const detail::NameData& QName::data() const { return detail::name_record(id_); }

std::optional<std::string_view> QName::prefix() const {
    const auto& d = data();
    if (!d.has_prefix) return std::nullopt;
    return std::string_view(d.prefix);
}

std::string_view QName::local() const { return data().local; }

const OptNamespace& QName::ns() const { return data().ns; }

bool QName::matches(const OptNamespace& ns, std::string_view local) const {
    const auto& d = data();
    return d.local == local && d.ns == ns;
}

bool QName::equal_slow(const QName& a, const QName& b) {
    // Two distinct interned records are distinct names.
    if (a.id_ != 0 && b.id_ != 0 && !(a.id_ & MORTAL) && !(b.id_ & MORTAL)) return false;
    const auto& x = a.data();
    const auto& y = b.data();
    return x.has_prefix == y.has_prefix && x.prefix == y.prefix && x.local == y.local && x.ns == y.ns;
}

// ---------------------------------------------------------------------------------------
// Short texts

namespace detail {

void ShortText::init(std::string_view s) {
    clear();
    if (s.size() <= INLINE_MAX) {
        if (!s.empty()) std::memcpy(raw_, s.data(), s.size());
        raw_[11] = static_cast<char>(s.size());
        return;
    }
    // A longer text lives on its own, its length in front.
    std::uint64_t n = s.size();
    auto* p = static_cast<char*>(arena::allocate(8 + s.size()));
    std::memcpy(p, &n, 8);
    std::memcpy(p + 8, s.data(), s.size());
    std::memcpy(raw_, &p, 8);
    raw_[11] = static_cast<char>(HEAP);
}

void ShortText::free_heap() {
    char* p;
    std::memcpy(&p, raw_, 8);
    arena::release(p, arena::is_large(8 + heap_size()));
}

ShortText::ShortText(const ShortText& o) {
    if (o.is_heap()) {
        init(o.view());
    } else {
        std::memcpy(raw_, o.raw_, 12);
    }
}

ShortText& ShortText::operator=(const ShortText& o) {
    if (this != &o) {
        ShortText tmp(o);
        std::swap(raw_, tmp.raw_);
    }
    return *this;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Element storage

using detail::ElementData;
using detail::release_element;

namespace {

const ElementData EMPTY_ELEMENT{0, QName(), 0, 0};

// A dying element's count (zero) and released name make room for the link.
std::size_t child_element_link_offset() { return offsetof(ElementData, refs); }
static_assert(offsetof(ElementData, refs) == 0 && offsetof(ElementData, name) == 4);

void set_link(ElementData* d, ElementData* next) {
    std::memcpy(reinterpret_cast<char*>(d) + child_element_link_offset(), &next, sizeof next);
}
ElementData* get_link(ElementData* d) {
    ElementData* next;
    std::memcpy(&next, reinterpret_cast<char*>(d) + child_element_link_offset(), sizeof next);
    return next;
}

}  // namespace

// Dying elements are chained through their count and (released) name slots, so a 65535-deep tree
// frees without a deep stack and without allocating.
void detail::destroy_element(ElementData* d) {
    d->name.~QName();
    set_link(d, nullptr);
    ElementData* dying = d;
    arena::BatchRelease batch;
    while (dying != nullptr) {
        ElementData* e = dying;
        dying = get_link(e);
        XmlAttribute* a = e->attrs();
        for (std::uint32_t i = 0, n = e->attr_count(); i < n; ++i) TreeAccess::destroy_attribute(a[i], batch);
        XmlNode* k = e->kids();
        for (std::uint32_t i = 0, n = e->child_count; i < n; ++i) {
            if (k[i].is_element()) {
                ElementData* c = TreeAccess::element_data_of(k[i]);
                TreeAccess::clear_element_of(k[i]);
                if (c != nullptr && --c->refs == 0) {
                    c->name.~QName();
                    set_link(c, dying);
                    dying = c;
                }
            } else {
                TreeAccess::destroy_text_node(k[i], batch);
            }
        }
        e->free_storage(batch);
    }
}

namespace {

// A fresh copy of `d` (count 1) with room for `capacity` children; attributes and children
// are copied, or moved when `steal` is set (then `d` must be exclusively ours, and is freed).
ElementData* reshape(ElementData* d, std::uint32_t capacity, bool steal, bool spare = false) {
    std::uint32_t attrs = d->attr_count();
    auto* n = ElementData::create(d->name, d->self_closing(), attrs, capacity, spare);
    XmlAttribute* src_a = d->attrs();
    XmlAttribute* dst_a = n->attrs();
    for (std::uint32_t i = 0; i < attrs; ++i) {
        if (steal) new (&dst_a[i]) XmlAttribute(std::move(src_a[i]));
        else new (&dst_a[i]) XmlAttribute(src_a[i]);
    }
    XmlNode* src_k = d->kids();
    XmlNode* dst_k = n->kids();
    std::uint32_t kids = std::min(d->child_count, capacity);
    for (std::uint32_t i = 0; i < kids; ++i) {
        if (steal) new (&dst_k[i]) XmlNode(std::move(src_k[i]));
        else new (&dst_k[i]) XmlNode(src_k[i]);
    }
    n->child_count = kids;
    if (steal) {
        release_element(d);  // what was moved out is empty; the rest goes with it
    } else {
        --d->refs;
    }
    return n;
}

}  // namespace

XmlElement::XmlElement() : d_(nullptr) {}

XmlElement::XmlElement(QName name, bool self_closing) : d_(ElementData::create(std::move(name), self_closing, 0, 0)) {}

XmlElement::XmlElement(const XmlElement& o) : d_(o.d_) {
    if (d_) ++d_->refs;
}

XmlElement& XmlElement::operator=(const XmlElement& o) {
    if (o.d_) ++o.d_->refs;
    release_element(d_);
    d_ = o.d_;
    return *this;
}

XmlElement& XmlElement::operator=(XmlElement&& o) noexcept {
    if (this != &o) {
        ElementData* old = d_;
        d_ = o.d_;
        o.d_ = nullptr;
        release_element(old);
    }
    return *this;
}

XmlElement::~XmlElement() { release_element(d_); }

const ElementData* XmlElement::read() const { return d_ ? d_ : &EMPTY_ELEMENT; }

ElementData& XmlElement::write() {
    if (d_ == nullptr) {
        d_ = ElementData::create(QName(), false, 0, 0);
    } else if (d_->refs != 1) {
        // Shallow copy: children keep sharing their own storage until they are changed.
        d_ = reshape(d_, d_->child_count, false);
    }
    return *d_;
}

namespace {

// Makes room for `extra` more children (exclusive storage assumed).
ElementData* grow_children(ElementData* d, std::size_t extra) {
    std::size_t need = d->child_count + extra;
    if (need <= d->capacity()) return d;
    if (need > (std::size_t{1} << 31)) throw std::length_error("too many children");
    auto cap = std::bit_ceil(std::max<std::uint32_t>(static_cast<std::uint32_t>(need), ElementData::MIN_SPARE));
    return reshape(d, cap, true, true);
}

}  // namespace

const QName& XmlElement::name() const { return read()->name; }
void XmlElement::set_name(QName name) { write().name = std::move(name); }
bool XmlElement::self_closing() const { return read()->self_closing(); }
void XmlElement::set_self_closing(bool value) {
    if (self_closing() == value) return;
    auto& d = write();
    d.attr_word = value ? (d.attr_word | ElementData::SELF_CLOSING) : (d.attr_word & ~ElementData::SELF_CLOSING);
}

std::span<const XmlAttribute> XmlElement::attributes() const { return {read()->attrs(), read()->attr_count()}; }
std::span<XmlAttribute> XmlElement::attributes_mut() {
    auto& d = write();
    return {d.attrs(), d.attr_count()};
}

void XmlElement::insert_attribute(std::size_t index, XmlAttribute attribute) {
    auto& d = write();
    std::uint32_t n = d.attr_count();
    if (index > n) index = n;
    // Children follow the attributes, so a new attribute always means new storage.
    ElementData* old = &d;
    std::uint32_t cap = old->child_count;
    auto* nd = ElementData::create(old->name, old->self_closing(), n + 1, cap);
    XmlAttribute* src = old->attrs();
    XmlAttribute* dst = nd->attrs();
    for (std::uint32_t i = 0, j = 0; j < n + 1; ++j) {
        if (j == index) new (&dst[j]) XmlAttribute(std::move(attribute));
        else new (&dst[j]) XmlAttribute(std::move(src[i++]));
    }
    XmlNode* sk = old->kids();
    XmlNode* dk = nd->kids();
    for (std::uint32_t i = 0; i < old->child_count; ++i) new (&dk[i]) XmlNode(std::move(sk[i]));
    nd->child_count = old->child_count;
    for (std::uint32_t i = 0; i < n; ++i) src[i].~XmlAttribute();
    for (std::uint32_t i = 0; i < old->child_count; ++i) sk[i].~XmlNode();
    old->attr_word &= ElementData::SELF_CLOSING;
    old->child_count = 0;
    release_element(old);
    d_ = nd;
}

void XmlElement::push_attribute(XmlAttribute attribute) {
    insert_attribute(read()->attr_count(), std::move(attribute));
}

void XmlElement::erase_attribute(std::size_t index) {
    auto& d = write();
    std::uint32_t n = d.attr_count();
    if (index >= n) return;
    ElementData* old = &d;
    auto* nd = ElementData::create(old->name, old->self_closing(), n - 1, old->child_count);
    XmlAttribute* src = old->attrs();
    XmlAttribute* dst = nd->attrs();
    for (std::uint32_t i = 0, j = 0; i < n; ++i) {
        if (i != index) new (&dst[j++]) XmlAttribute(std::move(src[i]));
    }
    XmlNode* sk = old->kids();
    XmlNode* dk = nd->kids();
    for (std::uint32_t i = 0; i < old->child_count; ++i) new (&dk[i]) XmlNode(std::move(sk[i]));
    nd->child_count = old->child_count;
    for (std::uint32_t i = 0; i < n; ++i) src[i].~XmlAttribute();
    for (std::uint32_t i = 0; i < old->child_count; ++i) sk[i].~XmlNode();
    old->attr_word &= ElementData::SELF_CLOSING;
    old->child_count = 0;
    release_element(old);
    d_ = nd;
}

std::span<const XmlNode> XmlElement::children() const { return {read()->kids(), read()->child_count}; }
const XmlNode& XmlElement::child(std::size_t index) const { return read()->kids()[index]; }

const XmlElement* XmlElement::find_child(const OptNamespace& ns, std::string_view local) const {
    for (const auto& c : children()) {
        if (c.is_element() && c.element().name().matches(ns, local)) return &c.element();
    }
    return nullptr;
}

std::optional<std::size_t> XmlElement::find_child_index(const OptNamespace& ns, std::string_view local) const {
    auto kids = children();
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (kids[i].is_element() && kids[i].element().name().matches(ns, local)) return i;
    }
    return std::nullopt;
}

const XmlElement* XmlElement::descendant(std::span<const std::size_t> path) const {
    const XmlElement* e = this;
    for (auto i : path) {
        auto kids = e->children();
        if (i >= kids.size() || !kids[i].is_element()) return nullptr;
        e = &kids[i].element();
    }
    return e;
}

std::span<XmlNode> XmlElement::children_mut() {
    auto& d = write();
    return {d.kids(), d.child_count};
}
XmlNode& XmlElement::child_mut(std::size_t index) { return write().kids()[index]; }

XmlElement* XmlElement::child_element_mut(std::size_t index) {
    if (index >= child_count() || !child(index).is_element()) return nullptr;
    return write().kids()[index].as_element_mut();
}

XmlElement* XmlElement::find_child_mut(const OptNamespace& ns, std::string_view local) {
    auto i = find_child_index(ns, local);
    return i ? child_element_mut(*i) : nullptr;
}

XmlElement* XmlElement::descendant_mut(std::span<const std::size_t> path) {
    if (descendant(path) == nullptr) return nullptr;  // check first: a failed walk unshares nothing
    XmlElement* e = this;
    for (auto i : path) e = e->child_element_mut(i);
    return e;
}

void XmlElement::insert_children(std::size_t index, std::span<const XmlNode> nodes) {
    if (nodes.empty()) return;
    // The nodes may live in this element's own storage: copy them out first.
    std::vector<XmlNode> copies(nodes.begin(), nodes.end());
    write();
    d_ = grow_children(d_, copies.size());
    ElementData& d = *d_;
    XmlNode* k = d.kids();
    std::uint32_t n = d.child_count;
    if (index > n) index = n;
    auto m = static_cast<std::uint32_t>(copies.size());
    // Shift the tail up by m, constructing into the raw slots at the end.
    for (std::uint32_t i = n; i-- > index;) {
        if (i + m >= n) new (&k[i + m]) XmlNode(std::move(k[i]));
        else k[i + m] = std::move(k[i]);
    }
    for (std::uint32_t j = 0; j < m; ++j) {
        std::uint32_t at = static_cast<std::uint32_t>(index) + j;
        if (at >= n) new (&k[at]) XmlNode(std::move(copies[j]));
        else k[at] = std::move(copies[j]);
    }
    d.child_count = n + m;
}

void XmlElement::insert_child(std::size_t index, XmlNode node) {
    write();
    d_ = grow_children(d_, 1);
    ElementData& d = *d_;
    XmlNode* k = d.kids();
    std::uint32_t n = d.child_count;
    if (index > n) index = n;
    if (index == n) {
        new (&k[n]) XmlNode(std::move(node));
    } else {
        new (&k[n]) XmlNode(std::move(k[n - 1]));
        for (std::uint32_t i = n - 1; i > index; --i) k[i] = std::move(k[i - 1]);
        k[index] = std::move(node);
    }
    d.child_count = n + 1;
}

void XmlElement::push_child(XmlNode node) { insert_child(read()->child_count, std::move(node)); }

void XmlElement::replace_child(std::size_t index, XmlNode node) { write().kids()[index] = std::move(node); }

void XmlElement::erase_children(std::size_t first, std::size_t last) {
    std::uint32_t n = read()->child_count;
    if (last > n) last = n;
    if (first >= last) return;
    ElementData& d = write();
    XmlNode* k = d.kids();
    auto gap = static_cast<std::uint32_t>(last - first);
    for (std::uint32_t i = static_cast<std::uint32_t>(first); i + gap < n; ++i) k[i] = std::move(k[i + gap]);
    for (std::uint32_t i = n - gap; i < n; ++i) k[i].~XmlNode();
    d.child_count = n - gap;
}

void XmlElement::erase_child(std::size_t index) { erase_children(index, index + 1); }

void XmlElement::clear_children() { erase_children(0, read()->child_count); }

void XmlElement::reserve_children(std::size_t count) {
    write();
    if (count > d_->child_count) d_ = grow_children(d_, count - d_->child_count);
}

// ---------------------------------------------------------------------------------------
// Node

XmlNode::XmlNode(XmlElement element) {
    std::memset(raw_, 0, 16);
    new (raw_) XmlElement(std::move(element));
    raw_[14] = static_cast<char>(Kind::Element);
    raw_[15] = static_cast<char>(ELEMENT);
}

void XmlNode::init_text(Kind kind, std::string_view content) {
    std::memset(raw_, 0, 16);
    raw_[14] = static_cast<char>(kind);
    if (content.size() <= INLINE_MAX) {
        if (!content.empty()) std::memcpy(raw_, content.data(), content.size());
        raw_[15] = static_cast<char>(content.size());
        return;
    }
    if (content.size() >= (std::uint64_t{1} << 48)) throw std::length_error("text too long");
    auto* p = static_cast<char*>(arena::allocate(content.size()));
    std::memcpy(p, content.data(), content.size());
    std::memcpy(raw_, &p, 8);
    std::uint64_t len = content.size();
    std::memcpy(raw_ + 8, &len, 6);
    raw_[15] = static_cast<char>(HEAP);
}

XmlNode XmlNode::make(Kind kind, std::string_view content) {
    if (kind == Kind::Element) return XmlNode(XmlElement());
    XmlNode n;
    n.init_text(kind, content);
    return n;
}

void XmlNode::destroy() noexcept {
    if (mode() == ELEMENT) {
        element_ref().~XmlElement();
    } else {
        auto t = text();
        arena::release(const_cast<char*>(t.data()), arena::is_large(t.size()));
    }
}

XmlNode::XmlNode(const XmlNode& o) {
    if (o.mode() == ELEMENT) {
        std::memset(raw_, 0, 16);
        new (raw_) XmlElement(o.element_ref());
        raw_[14] = o.raw_[14];
        raw_[15] = o.raw_[15];
    } else if (o.mode() == HEAP) {
        init_text(o.kind(), o.text());
    } else {
        std::memcpy(raw_, o.raw_, 16);
    }
}

XmlNode& XmlNode::operator=(const XmlNode& o) {
    if (this != &o) {
        XmlNode tmp(o);
        *this = std::move(tmp);
    }
    return *this;
}

XmlNode& XmlNode::operator=(XmlNode&& o) noexcept {
    if (this != &o) {
        // Ours goes last: `o` may live inside the element we hold.
        XmlNode old(std::move(*this));
        std::memcpy(raw_, o.raw_, 16);
        o.set_empty_text();
    }
    return *this;
}

void XmlNode::set_text(std::string_view text) {
    if (is_element()) return;
    XmlNode n;
    n.init_text(kind(), text);
    *this = std::move(n);
}

// ---------------------------------------------------------------------------------------
// Equality

namespace {

bool attributes_equal(const XmlAttribute* a, const XmlAttribute* b, std::uint32_t n) {
    // Interned names and inline values make equal attributes equal bytes.
    const auto* x = reinterpret_cast<const char*>(a);
    const auto* y = reinterpret_cast<const char*>(b);
    std::uint64_t diff = 0;
    for (std::uint32_t i = 0; i < n * 2; ++i) {
        std::uint64_t u, v;
        std::memcpy(&u, x + 8 * i, 8);
        std::memcpy(&v, y + 8 * i, 8);
        diff |= u ^ v;
    }
    if (diff == 0) return true;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!(a[i].name() == b[i].name())) return false;
        if (!TreeAccess::value_of(a[i]).same_bytes(TreeAccess::value_of(b[i])) && a[i].value() != b[i].value()) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool elements_equal(const XmlElement& a, const XmlElement& b) {
    // Order does not matter for a yes-or-no answer: a work list of element pairs whose
    // parts are still to compare.
    static const ElementData EMPTY{0, QName(), 0, 0};
    auto data = [](const XmlElement& e) {
        const ElementData* d = TreeAccess::data(e);
        return d ? d : &EMPTY;
    };
    std::vector<std::pair<const ElementData*, const ElementData*>> work;
    work.emplace_back(data(a), data(b));
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x == y) continue;
        constexpr std::uint32_t SHAPE = ElementData::COUNT | ElementData::SELF_CLOSING;  // not how it was allocated
        if (((x->attr_word ^ y->attr_word) & SHAPE) != 0 || x->child_count != y->child_count || !(x->name == y->name)) {
            return false;
        }
        if (!attributes_equal(x->attrs(), y->attrs(), x->attr_count())) return false;
        const XmlNode* xk = x->kids();
        const XmlNode* yk = y->kids();
        for (std::uint32_t i = 0, n = x->child_count; i < n; ++i) {
            if (xk[i].is_element()) {
                if (!yk[i].is_element()) return false;
                const ElementData* xe = TreeAccess::element_data_of(xk[i]);
                const ElementData* ye = TreeAccess::element_data_of(yk[i]);
                work.emplace_back(xe ? xe : &EMPTY, ye ? ye : &EMPTY);
            } else if (!TreeAccess::same_bytes(xk[i], yk[i])) {
                if (xk[i].kind() != yk[i].kind() || xk[i].text() != yk[i].text()) return false;
            }
        }
    }
    return true;
}

XmlElement clone_element(const XmlElement& e) { return e; }
XmlAttribute clone_attribute(const XmlAttribute& a) { return a; }

// ---------------------------------------------------------------------------------------
// Attribute helpers

std::optional<std::string_view> attr_value(const XmlElement& e, const OptNamespace& ns, std::string_view local) {
    for (const auto& a : e.attributes()) {
        if (a.name().matches(ns, local)) return a.value();
    }
    return std::nullopt;
}

namespace {

// Unicode White_Space, as UTF-8.
std::size_t white_space_length(std::string_view s, bool from_end) {
    static constexpr std::string_view MULTI[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    if (s.empty()) return 0;
    char c = from_end ? s.back() : s.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto w : MULTI) {
        if (from_end ? s.ends_with(w) : s.starts_with(w)) return w.size();
    }
    return 0;
}

}  // namespace

std::optional<std::uint64_t> attr_unsigned(const XmlElement& e, const OptNamespace& ns, std::string_view local) {
    auto v = attr_value(e, ns, local);
    if (!v) return std::nullopt;
    std::string_view s = *v;
    while (auto n = white_space_length(s, false)) s.remove_prefix(n);
    while (auto n = white_space_length(s, true)) s.remove_suffix(n);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

bool same_name(const QName& a, const QName& b) { return a == b; }

}  // namespace

void set_attr(XmlElement& e, QName name, std::string value) {
    auto attrs = e.attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (same_name(attrs[i].name(), name)) {
            e.attributes_mut()[i].set_value(value);
            return;
        }
    }
    e.push_attribute(XmlAttribute(std::move(name), value));
}

void set_attr_str(XmlElement& e, const QName& name, std::string_view value) {
    auto attrs = e.attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (same_name(attrs[i].name(), name)) {
            e.attributes_mut()[i].set_value(value);
            return;
        }
    }
    e.push_attribute(XmlAttribute(name, value));
}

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

// A text:s count beyond any cell's width can only come from a damaged file; one element
// gives at most this many spaces, so such a file cannot make us build a gigantic string.
constexpr std::uint64_t MAX_SPACE_RUN = 65536;

void text_content(const XmlElement& root, std::string& out) {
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
                out.append(n.text());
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
                        auto count = attr_unsigned(c, Namespace::Text, "c").value_or(1);
                        out.append(static_cast<std::size_t>(std::min(count, MAX_SPACE_RUN)), ' ');
                        break;
                    }
                    if (local == "tab") {
                        out.push_back('\t');
                        break;
                    }
                    if (local == "line-break") {
                        out.push_back('\n');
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

std::string text_content(const XmlElement& e) {
    std::string out;
    text_content(e, out);
    return out;
}

// ---------------------------------------------------------------------------------------
// qname_for

QName qname_for(std::span<const XmlAttribute> root_attributes, const OptNamespace& ns, std::string_view local) {
    if (!ns) return QName::make("", local, std::nullopt);
    for (const auto& a : root_attributes) {
        const auto& n = a.name();
        if (n.ns() != Namespace(Namespace::Xmlns) || n.prefix() != std::optional<std::string_view>("xmlns")) continue;
        if (Namespace::from_uri(a.value()) == *ns) return QName::make(n.local(), local, ns);
    }
    return QName::make(ns->default_prefix(), local, ns);
}

}  // namespace zavu::core::xml
