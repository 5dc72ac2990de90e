// core/xml/tree.cpp: element and node storage, copy-on-write and the changes to elements.
//
// Sections: short texts, element storage, node.
#include "core/xml/tree.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/xml/arena.hpp"
#include "core/xml/chunks.hpp"
#include "core/xml/storage.hpp"

namespace zavu::core::xml {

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
        auto free_kids = [&](XmlNode* k, std::uint32_t n) {
            for (std::uint32_t i = 0; i < n; ++i) {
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
        };
        if (!e->chunked()) {
            free_kids(e->kids(), e->child_count);
        } else {
            // A chunk still held by another table stays; its nodes are that table's.
            detail::ChunkTable* t = e->table();
            for (std::uint32_t c = 0; c < t->count; ++c) {
                detail::ChildChunk* chunk = t->chunks()[c];
                if (--chunk->refs != 0) continue;
                free_kids(chunk->nodes(), chunk->count);
                detail::chunk_free(chunk, batch);
            }
            detail::table_free(t, batch);
        }
        e->free_storage(batch);
    }
}

namespace {

// A fresh copy of `d` (count 1) with room for `capacity` children; attributes and children
// are copied, or moved when `steal` is set (then `d` must be exclusively ours, and is freed).
// A chunked `d` stays chunked, whatever `capacity` says: the copy gets a table of its own
// over the same chunks.
// A value for attribute `index` that a copy takes in place of the one it copies.
struct NewValue {
    std::uint32_t index;
    std::string_view value;
};

ElementData* reshape(ElementData* d, std::uint32_t capacity, bool steal, bool spare = false,
                     const NewValue* new_value = nullptr) {
    std::uint32_t attrs = d->attr_count();
    const bool chunked = d->chunked();
    auto* n = ElementData::create(d->name, d->self_closing(), attrs, capacity, spare, chunked);
    XmlAttribute* src_a = d->attrs();
    XmlAttribute* dst_a = n->attrs();
    for (std::uint32_t i = 0; i < attrs; ++i) {
        if (steal) new (&dst_a[i]) XmlAttribute(std::move(src_a[i]));
        else if (new_value && new_value->index == i) new (&dst_a[i]) XmlAttribute(src_a[i].name(), new_value->value);
        else new (&dst_a[i]) XmlAttribute(src_a[i]);
    }
    if (chunked) {
        if (steal) {
            n->table() = d->table();
            d->attr_word &= ~ElementData::CHUNKED;  // now an element without children
        } else {
            n->table() = detail::table_share(d->table());
        }
        n->child_count = d->child_count;
        if (steal) d->child_count = 0;
    } else {
        XmlNode* src_k = d->kids();
        XmlNode* dst_k = n->kids();
        std::uint32_t kids = std::min(d->child_count, capacity);
        for (std::uint32_t i = 0; i < kids; ++i) {
            if (steal) new (&dst_k[i]) XmlNode(std::move(src_k[i]));
            else new (&dst_k[i]) XmlNode(src_k[i]);
        }
        n->child_count = kids;
    }
    if (steal) {
        release_element(d);  // what was moved out is empty; the rest goes with it
    } else {
        --d->refs;
    }
    return n;
}

// `d`, exclusively ours, with its children moved into chunks.
ElementData* chunk_children(ElementData* d) {
    std::uint32_t attrs = d->attr_count();
    auto* n = ElementData::create(d->name, d->self_closing(), attrs, 0, false, true);
    XmlAttribute* src_a = d->attrs();
    XmlAttribute* dst_a = n->attrs();
    for (std::uint32_t i = 0; i < attrs; ++i) new (&dst_a[i]) XmlAttribute(std::move(src_a[i]));
    n->table() = detail::table_from_nodes(d->kids(), d->child_count);  // moved as bytes
    n->child_count = d->child_count;
    d->child_count = 0;
    release_element(d);
    return n;
}

// `d`, exclusively ours and chunked, with its children back in one array.
ElementData* flatten_children(ElementData* d) {
    std::uint32_t attrs = d->attr_count();
    auto cap = std::bit_ceil(std::max(d->child_count, ElementData::MIN_SPARE));  // what SPARE promises
    auto* n = ElementData::create(d->name, d->self_closing(), attrs, cap, true);
    XmlAttribute* src_a = d->attrs();
    XmlAttribute* dst_a = n->attrs();
    for (std::uint32_t i = 0; i < attrs; ++i) new (&dst_a[i]) XmlAttribute(std::move(src_a[i]));
    XmlNode* dst = n->kids();
    std::uint32_t done = 0;
    detail::for_each_run(*d, [&](const XmlNode* k, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) new (&dst[done++]) XmlNode(k[i]);
    });
    n->child_count = done;
    release_element(d);  // the chunks go with it unless another table holds them
    return n;
}

}  // namespace

ElementData* detail::create_chunked(QName name, bool self_closing, std::uint32_t attrs, XmlNode* nodes,
                                    std::uint32_t n) {
    ElementData* d = ElementData::create(std::move(name), self_closing, attrs, 0, false, true);
    d->table() = table_from_nodes(nodes, n);
    d->child_count = n;
    return d;
}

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
        // Shallow copy: children (and chunks of children) keep sharing their own storage
        // until they are changed.
        d_ = reshape(d_, d_->child_count, false);
    }
    return *d_;
}

namespace {

// Makes room for `extra` more children (exclusive, flat storage assumed); a list that
// outgrows FLAT_MAX becomes chunked.
ElementData* grow_children(ElementData* d, std::size_t extra) {
    std::size_t need = d->child_count + extra;
    if (need <= d->capacity()) return d;
    if (need > detail::FLAT_MAX) return chunk_children(d);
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

void XmlElement::set_attribute_value(std::size_t index, std::string_view value) {
    if (d_ != nullptr && d_->refs != 1 && index < d_->attr_count()) {
        const NewValue new_value{static_cast<std::uint32_t>(index), value};
        d_ = reshape(d_, d_->child_count, false, false, &new_value);
        return;
    }
    attributes_mut()[index].set_value(value);
}

namespace {

// Moves the children of `old` (exclusively ours, its attributes moved out already) to `nd`
// and frees `old`.
void move_children_and_free(ElementData* old, ElementData* nd) {
    std::uint32_t n = old->attr_count();
    if (old->chunked()) {
        nd->table() = old->table();
        nd->child_count = old->child_count;
    } else {
        XmlNode* sk = old->kids();
        XmlNode* dk = nd->kids();
        for (std::uint32_t i = 0; i < old->child_count; ++i) new (&dk[i]) XmlNode(std::move(sk[i]));
        nd->child_count = old->child_count;
        for (std::uint32_t i = 0; i < old->child_count; ++i) sk[i].~XmlNode();
    }
    XmlAttribute* src = old->attrs();
    for (std::uint32_t i = 0; i < n; ++i) src[i].~XmlAttribute();
    // Nothing left inside; how it was allocated still decides how it is freed.
    old->attr_word &= ElementData::SELF_CLOSING | ElementData::LARGE;
    old->child_count = 0;
    release_element(old);
}

}  // namespace

void XmlElement::insert_attribute(std::size_t index, XmlAttribute attribute) {
    auto& d = write();
    std::uint32_t n = d.attr_count();
    if (index > n) index = n;
    // Children follow the attributes, so a new attribute always means new storage.
    ElementData* old = &d;
    std::uint32_t cap = old->child_count;
    auto* nd = ElementData::create(old->name, old->self_closing(), n + 1, cap, false, old->chunked());
    XmlAttribute* src = old->attrs();
    XmlAttribute* dst = nd->attrs();
    for (std::uint32_t i = 0, j = 0; j < n + 1; ++j) {
        if (j == index) new (&dst[j]) XmlAttribute(std::move(attribute));
        else new (&dst[j]) XmlAttribute(std::move(src[i++]));
    }
    move_children_and_free(old, nd);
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
    auto* nd = ElementData::create(old->name, old->self_closing(), n - 1, old->child_count, false, old->chunked());
    XmlAttribute* src = old->attrs();
    XmlAttribute* dst = nd->attrs();
    for (std::uint32_t i = 0, j = 0; i < n; ++i) {
        if (i != index) new (&dst[j++]) XmlAttribute(std::move(src[i]));
    }
    move_children_and_free(old, nd);
    d_ = nd;
}

ChildRange XmlElement::children() const {
    const ElementData* d = read();
    if (d->chunked()) return ChildRange(d->table(), 0, d->child_count);
    return ChildRange(std::span<const XmlNode>(d->kids(), d->child_count));
}
std::size_t XmlElement::child_count() const { return read()->child_count; }
const XmlNode& XmlElement::child(std::size_t index) const {
    const ElementData* d = read();
    if (d->chunked()) return d->table()->at(static_cast<std::uint32_t>(index));
    return d->kids()[index];
}

const XmlElement* XmlElement::find_child(const OptNamespace& ns, std::string_view local) const {
    for (const auto& c : children()) {
        if (c.is_element() && c.element().name().matches(ns, local)) return &c.element();
    }
    return nullptr;
}

std::optional<std::size_t> XmlElement::find_child_index(const OptNamespace& ns, std::string_view local) const {
    auto kids = children();
    std::size_t i = 0;
    for (const auto& c : kids) {
        if (c.is_element() && c.element().name().matches(ns, local)) return i;
        ++i;
    }
    return std::nullopt;
}

const XmlElement* XmlElement::descendant(std::span<const std::size_t> path) const {
    const XmlElement* e = this;
    for (auto i : path) {
        const ElementData* d = e->read();
        if (i >= d->child_count) return nullptr;
        const XmlNode& n = d->chunked() ? d->table()->at(static_cast<std::uint32_t>(i)) : d->kids()[i];
        if (!n.is_element()) return nullptr;
        e = &n.element();
    }
    return e;
}

ChildRangeMut XmlElement::children_mut() {
    auto& d = write();
    return ChildRangeMut(this, d.child_count);
}

XmlNode& XmlElement::child_mut(std::size_t index) {
    ElementData& d = write();
    if (d.chunked()) return detail::table_child_mut(d.table(), static_cast<std::uint32_t>(index));
    return d.kids()[index];
}

XmlElement* XmlElement::child_element_mut(std::size_t index) {
    if (index >= child_count() || !child(index).is_element()) return nullptr;
    return child_mut(index).as_element_mut();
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

// Moves `m` nodes from `nodes` in before child `index` (clamped to the end), as they are.
void XmlElement::insert_raw(std::size_t index, XmlNode* nodes, std::size_t m) {
    if (m == 0) return;
    write();
    if (m > (std::size_t{1} << 31)) throw std::length_error("too many children");
    if (!d_->chunked()) d_ = grow_children(d_, m);
    ElementData& d = *d_;
    std::uint32_t n = d.child_count;
    if (index > n) index = n;
    auto count = static_cast<std::uint32_t>(m);
    if (d.chunked()) {
        d.table() = detail::table_insert(d.table(), static_cast<std::uint32_t>(index), nodes, count);
        d.child_count = n + count;
        return;
    }
    XmlNode* k = d.kids();
    // Shift the tail up by m, constructing into the raw slots at the end.
    for (std::uint32_t i = n; i-- > index;) {
        if (i + count >= n) new (&k[i + count]) XmlNode(std::move(k[i]));
        else k[i + count] = std::move(k[i]);
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        std::uint32_t at = static_cast<std::uint32_t>(index) + j;
        if (at >= n) new (&k[at]) XmlNode(std::move(nodes[j]));
        else k[at] = std::move(nodes[j]);
    }
    d.child_count = n + count;
}

// Removes [first, last) (clamped to the end), whatever stands on either side.
void XmlElement::erase_raw(std::size_t first, std::size_t last) {
    std::uint32_t n = read()->child_count;
    if (last > n) last = n;
    if (first >= last) return;
    ElementData& d = write();
    auto gap = static_cast<std::uint32_t>(last - first);
    if (d.chunked()) {
        d.table() = detail::table_erase(d.table(), static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
        d.child_count = n - gap;
        // Well below the bound, one array again: short lists stay cheap to read and to copy.
        if (d.child_count <= detail::FLAT_MAX / 2) d_ = flatten_children(d_);
        return;
    }
    XmlNode* k = d.kids();
    for (std::uint32_t i = static_cast<std::uint32_t>(first); i + gap < n; ++i) k[i] = std::move(k[i + gap]);
    for (std::uint32_t i = n - gap; i < n; ++i) k[i].~XmlNode();
    d.child_count = n - gap;
}

namespace {

void append_text(XmlNode& to, const XmlNode& from) {
    std::string joined;
    joined.reserve(to.text().size() + from.text().size());
    joined.append(to.text());
    joined.append(from.text());
    to.set_text(joined);
}

}  // namespace

bool XmlElement::join_texts_at(std::size_t index) {
    if (index + 1 >= child_count() || !child(index).is_text() || !child(index + 1).is_text()) return false;
    append_text(child_mut(index), child(index + 1));
    erase_raw(index + 1, index + 2);
    return true;
}

// Every change of shape comes through here, so that none leaves a text beside a text or an
// empty text: the new nodes are joined among themselves, and then with the texts on either
// side of where they go. The result is where the child that followed [first, last) now is.
std::size_t XmlElement::splice(std::size_t first, std::size_t last, XmlNode* nodes, std::size_t m) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (nodes[i].is_text() && nodes[i].text().empty()) continue;
        if (nodes[i].is_text() && kept > 0 && nodes[kept - 1].is_text()) {
            append_text(nodes[kept - 1], nodes[i]);
            continue;
        }
        if (kept != i) nodes[kept] = std::move(nodes[i]);
        ++kept;
    }
    const std::size_t n = child_count();
    last = std::min(last, n);
    first = std::min(first, last);
    erase_raw(first, last);
    insert_raw(first, nodes, kept);
    std::size_t follower = first + kept;
    if (follower > 0 && join_texts_at(follower - 1)) --follower;
    // With nothing put in, the two sides are one seam, joined above.
    if (kept > 0 && first > 0 && join_texts_at(first - 1)) --follower;
    return follower;
}

std::size_t XmlElement::insert_children(std::size_t index, std::span<const XmlNode> nodes) {
    // The nodes may live in this element's own storage: copy them out first.
    std::vector<XmlNode> copies(nodes.begin(), nodes.end());
    return splice(index, index, copies.data(), copies.size());
}

std::size_t XmlElement::insert_children(std::size_t index, ChildRange nodes) {
    std::vector<XmlNode> copies(nodes.begin(), nodes.end());
    return splice(index, index, copies.data(), copies.size());
}

std::size_t XmlElement::insert_child(std::size_t index, XmlNode node) { return splice(index, index, &node, 1); }

void XmlElement::push_child(XmlNode node) {
    const std::size_t n = child_count();
    splice(n, n, &node, 1);
}

std::size_t XmlElement::replace_child(std::size_t index, XmlNode node) {
    // A node that is no text cannot meet a text: it takes the place as it is.
    if (!node.is_text() && index < child_count()) {
        child_mut(index) = std::move(node);
        return index + 1;
    }
    return splice(index, index + 1, &node, 1);
}

std::size_t XmlElement::erase_children(std::size_t first, std::size_t last) { return splice(first, last, nullptr, 0); }

std::size_t XmlElement::erase_child(std::size_t index) { return erase_children(index, index + 1); }

void XmlElement::clear_children() { erase_raw(0, read()->child_count); }

void XmlElement::reserve_children(std::size_t count) {
    write();
    // A list that will be long is chunked as it grows; chunks need no room made ahead.
    if (d_->chunked() || count > detail::FLAT_MAX) return;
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

}  // namespace zavu::core::xml
