// core/xml/names.cpp: the known namespaces and the process-wide table of interned names.
//
// Sections: namespaces, names.
#include "core/xml/tree.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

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

}  // namespace zavu::core::xml
