// core/xml/tree.cpp: names, namespaces, element storage and the small operations on trees.
//
// Sections: namespaces, names, element storage, node, equality, attribute helpers,
// text_content, qname_for.
#include "core/xml/tree.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

namespace detail {

// Immutable once built; shared by every QName copy. Plain refcount: see tree.hpp.
struct NameData {
    std::uint32_t refs = 1;
    OptNamespace ns;
    bool has_prefix = false;
    std::string prefix;
    std::string local;

    static void retain(NameData* d) {
        if (d) ++d->refs;
    }
    static void release(NameData* d) {
        if (d && --d->refs == 0) delete d;
    }
};

}  // namespace detail

namespace {
const detail::NameData EMPTY_NAME{};
}

QName::QName() : d_(nullptr) {}

QName QName::make(std::string_view prefix, std::string_view local, OptNamespace ns) {
    auto* d = new detail::NameData;
    d->ns = std::move(ns);
    d->has_prefix = !prefix.empty();
    d->prefix.assign(prefix);
    d->local.assign(local);
    return QName(d);
}

QName::QName(const QName& o) : d_(o.d_) { detail::NameData::retain(d_); }

QName& QName::operator=(const QName& o) {
    detail::NameData::retain(o.d_);
    detail::NameData::release(d_);
    d_ = o.d_;
    return *this;
}

QName& QName::operator=(QName&& o) noexcept {
    if (this != &o) {
        detail::NameData::release(d_);
        d_ = o.d_;
        o.d_ = nullptr;
    }
    return *this;
}

QName::~QName() { detail::NameData::release(d_); }

const detail::NameData& QName::data() const { return d_ ? *d_ : EMPTY_NAME; }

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

bool operator==(const QName& a, const QName& b) {
    if (a.d_ == b.d_) return true;
    const auto& x = a.data();
    const auto& y = b.data();
    return x.has_prefix == y.has_prefix && x.prefix == y.prefix && x.local == y.local && x.ns == y.ns;
}

// ---------------------------------------------------------------------------------------
// Element storage

namespace detail {

struct ElementData {
    std::uint32_t refs = 1;
    bool self_closing = false;
    QName name;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlNode> children;
};

}  // namespace detail

namespace {

const detail::ElementData EMPTY_ELEMENT{};

// Destroys a tree without recursion: a dying element's child elements whose last reference
// goes are collected on an explicit stack, so a 65535-deep tree frees without a deep stack.
void release_element(detail::ElementData* d);

}  // namespace

struct TreeAccess {
    static detail::ElementData* take(XmlElement& e) {
        auto* d = e.d_;
        e.d_ = nullptr;
        return d;
    }
    static detail::ElementData* data(const XmlElement& e) { return e.d_; }
};

namespace {

void release_element(detail::ElementData* d) {
    if (d == nullptr || --d->refs != 0) return;
    std::vector<detail::ElementData*> dying{d};
    while (!dying.empty()) {
        auto* e = dying.back();
        dying.pop_back();
        for (auto& child : e->children) {
            if (auto* ce = child.as_element_mut()) {
                auto* cd = TreeAccess::take(*ce);
                if (cd != nullptr && --cd->refs == 0) dying.push_back(cd);
            }
        }
        delete e;
    }
}

}  // namespace

XmlElement::XmlElement() : d_(nullptr) {}

XmlElement::XmlElement(QName name, bool self_closing) : d_(new detail::ElementData) {
    d_->name = std::move(name);
    d_->self_closing = self_closing;
}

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
        release_element(d_);
        d_ = o.d_;
        o.d_ = nullptr;
    }
    return *this;
}

XmlElement::~XmlElement() { release_element(d_); }

const detail::ElementData* XmlElement::read() const { return d_ ? d_ : &EMPTY_ELEMENT; }

detail::ElementData& XmlElement::write() {
    if (d_ == nullptr) {
        d_ = new detail::ElementData;
    } else if (d_->refs != 1) {
        // Shallow copy: children keep sharing their own storage until they are changed.
        auto* copy = new detail::ElementData(*d_);
        copy->refs = 1;
        --d_->refs;
        d_ = copy;
    }
    return *d_;
}

const QName& XmlElement::name() const { return read()->name; }
void XmlElement::set_name(QName name) { write().name = std::move(name); }
bool XmlElement::self_closing() const { return read()->self_closing; }
void XmlElement::set_self_closing(bool value) {
    if (self_closing() != value) write().self_closing = value;
}

std::span<const XmlAttribute> XmlElement::attributes() const { return read()->attributes; }
std::span<XmlAttribute> XmlElement::attributes_mut() { return write().attributes; }
void XmlElement::push_attribute(XmlAttribute attribute) { write().attributes.push_back(std::move(attribute)); }
void XmlElement::insert_attribute(std::size_t index, XmlAttribute attribute) {
    auto& a = write().attributes;
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(index), std::move(attribute));
}
void XmlElement::erase_attribute(std::size_t index) {
    auto& a = write().attributes;
    a.erase(a.begin() + static_cast<std::ptrdiff_t>(index));
}

std::span<const XmlNode> XmlElement::children() const { return read()->children; }
const XmlNode& XmlElement::child(std::size_t index) const { return read()->children[index]; }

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

std::span<XmlNode> XmlElement::children_mut() { return write().children; }
XmlNode& XmlElement::child_mut(std::size_t index) { return write().children[index]; }

XmlElement* XmlElement::child_element_mut(std::size_t index) {
    if (index >= child_count() || !child(index).is_element()) return nullptr;
    return write().children[index].as_element_mut();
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

void XmlElement::push_child(XmlNode node) { write().children.push_back(std::move(node)); }
void XmlElement::insert_child(std::size_t index, XmlNode node) {
    auto& c = write().children;
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
}
void XmlElement::insert_children(std::size_t index, std::span<const XmlNode> nodes) {
    auto& c = write().children;
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(index), nodes.begin(), nodes.end());
}
void XmlElement::replace_child(std::size_t index, XmlNode node) { write().children[index] = std::move(node); }
void XmlElement::erase_child(std::size_t index) {
    auto& c = write().children;
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(index));
}
void XmlElement::erase_children(std::size_t first, std::size_t last) {
    auto& c = write().children;
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(first), c.begin() + static_cast<std::ptrdiff_t>(last));
}
void XmlElement::clear_children() {
    if (has_children()) write().children.clear();
}
void XmlElement::reserve_children(std::size_t count) { write().children.reserve(count); }

// ---------------------------------------------------------------------------------------
// Node

XmlNode::XmlNode(XmlElement element) : kind_(Kind::Element), element_(std::move(element)) {}

XmlNode XmlNode::make(Kind kind, std::string_view content) {
    if (kind == Kind::Element) return XmlNode(XmlElement());
    return XmlNode(kind, content);
}

void XmlNode::set_text(std::string_view text) {
    if (!is_element()) text_.assign(text);
}

// ---------------------------------------------------------------------------------------
// Equality

namespace {

bool shallow_equal(const XmlElement& a, const XmlElement& b) {
    if (a.self_closing() != b.self_closing()) return false;
    if (!(a.name() == b.name())) return false;
    auto aa = a.attributes();
    auto ba = b.attributes();
    if (aa.size() != ba.size()) return false;
    for (std::size_t i = 0; i < aa.size(); ++i) {
        if (!(aa[i] == ba[i])) return false;
    }
    return a.child_count() == b.child_count();
}

}  // namespace

bool elements_equal(const XmlElement& a, const XmlElement& b) {
    // Explicit stack of element pairs whose own parts are equal and whose children are
    // still to compare.
    struct Pending {
        const XmlElement* a;
        const XmlElement* b;
        std::size_t next;
    };
    if (a.shares_storage_with(b)) return true;
    if (!shallow_equal(a, b)) return false;
    std::vector<Pending> stack{{&a, &b, 0}};
    while (!stack.empty()) {
        auto& top = stack.back();
        auto ak = top.a->children();
        if (top.next == ak.size()) {
            stack.pop_back();
            continue;
        }
        const XmlNode& x = ak[top.next];
        const XmlNode& y = top.b->children()[top.next];
        ++top.next;
        if (x.kind() != y.kind()) return false;
        if (!x.is_element()) {
            if (x.text() != y.text()) return false;
            continue;
        }
        const XmlElement& xe = x.element();
        const XmlElement& ye = y.element();
        if (xe.shares_storage_with(ye)) continue;
        if (!shallow_equal(xe, ye)) return false;
        if (xe.has_children()) stack.push_back({&xe, &ye, 0});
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
