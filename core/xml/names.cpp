// core/xml/names.cpp: the known namespaces and the process-wide table of interned names.
//
// Sections: namespaces, names.
#include "core/xml/tree.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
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

// Indexed by Namespace::Id, with the entry at Other left empty, so Other's default prefix is
// empty.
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
    // Only Other keeps its URI in uri_; known ids read theirs from KNOWN.
    Namespace ns(Other);
    ns.uri_ = std::move(uri);
    return ns;
}

Namespace Namespace::from_uri(std::string_view uri) {
    // Only entries before Xmlns are searched; every URI that matches none of them becomes Other,
    // carrying its own copy.
    for (int i = 0; i < Xmlns; ++i) {
        if (KNOWN[i].uri == uri) return Namespace(static_cast<Id>(i));
    }
    return other(std::string(uri));
}

std::string_view Namespace::uri() const { return id_ == Other ? std::string_view(uri_) : KNOWN[id_].uri; }

std::string_view Namespace::default_prefix() const { return KNOWN[id_].prefix; }

// ---------------------------------------------------------------------------------------
// Names


namespace {

// Set before any dynamic initialisation, for static trees elsewhere.
constinit const OptNamespace NO_NAMESPACE;

// The namespace of a record: one shared object per known id and for none; a namespace of no
// known id (Other) is held by its record.
const OptNamespace* shared_namespace(const OptNamespace& ns) {
    // Built once on first use with one OptNamespace per known id, so every record of the same
    // known namespace points at the same object.
    static const auto* table = [] {
        auto* t = new std::array<OptNamespace, Namespace::Other>;
        for (int i = 0; i < Namespace::Other; ++i) (*t)[i] = Namespace(static_cast<Namespace::Id>(i));
        return t;  // never destroyed: names outlive static trees
    }();
    // No namespace maps to NO_NAMESPACE; an Other namespace returns nullptr, which tells
    // new_record to give the record its own copy.
    if (!ns) return &NO_NAMESPACE;
    if (ns->is_other()) return nullptr;
    return &(*table)[ns->id()];
}

struct EmptyName {
    detail::NameData d;
    char text[16] = {};  // right after d, where a record's text lies
};
// Code that reads a record's text right after its NameData also works on EMPTY, because no padding
// separates d from text.
static_assert(offsetof(EmptyName, text) == sizeof(detail::NameData));
constinit const EmptyName EMPTY{{.refs = 0, .ns = &NO_NAMESPACE}};

}  // namespace

const detail::NameData& detail::EMPTY_NAME = EMPTY.d;

namespace {

// Interned names never die, so their number is bounded: a hostile stream of distinct names
// gets refcounted records instead once this many exist.
constexpr std::size_t MAX_INTERNED_NAMES = 1 << 16;

// The id is added plus one, with 0 for no namespace; Other namespaces share an id, so their URI is
// mixed in too.
std::size_t hash_of(std::string_view prefix, std::string_view local, const OptNamespace& ns) {
    std::size_t h = std::hash<std::string_view>{}(local);
    h = h * 31 + std::hash<std::string_view>{}(prefix);
    h = h * 31 + (ns ? static_cast<std::size_t>(ns->id()) + 1 : 0);
    if (ns && ns->is_other()) h = h * 31 + std::hash<std::string_view>{}(ns->uri());
    return h ^ (h >> 29);
}

bool same_name(const detail::NameData& d, std::string_view prefix, std::string_view local, const OptNamespace& ns) {
    // has_prefix is compared on its own, so a prefix that is absent and one that is present but
    // empty stay apart.
    return d.has_prefix == !prefix.empty() && d.prefix() == prefix && d.local() == local && *d.ns == ns;
}

struct NameTable {
    std::mutex lock;
    // The interned names' numbers by hash_of, open addressing, each with its hash's low bits
    // so that a probe rarely reads a record; number 0 is an empty slot.
    struct Slot {
        std::uint32_t id = 0;
        std::uint32_t hash = 0;
    };
    // The slot count is a power of two so that a mask can pick the slot.
    std::vector<Slot> slots = std::vector<Slot>(1024);
    std::size_t interned = 0;
    std::uint32_t next = 1;               // 0 is the empty name
    std::vector<std::uint32_t> free_ids;  // of mortal records that died
};

NameTable& name_table() {
    static NameTable* t = new NameTable;  // never destroyed: names outlive static trees
    return *t;
}

// Puts a record at a number (the table lock held).
void publish(std::uint32_t index, detail::NameData* d) {
    // The segment is chosen from the high bits of the index, and each segment array is allocated
    // on first use.
    auto& segment = detail::NAME_SEGMENTS[index >> detail::NAME_SEGMENT_BITS];
    detail::NameData** s = segment.load(std::memory_order_relaxed);
    if (s == nullptr) {
        s = new detail::NameData*[std::size_t{1} << detail::NAME_SEGMENT_BITS]();
        // The release store makes the zeroed array visible before its pointer is.
        segment.store(s, std::memory_order_release);
    }
    s[index & 0xFFFFu] = d;
}

detail::NameData* new_record(std::string_view prefix, std::string_view local, OptNamespace ns) {
    // The text is prefix, colon and local, so prefix "a" and local "b" give size 3.
    const std::size_t size = prefix.size() + (prefix.empty() ? 0 : 1) + local.size();
    if (size > UINT32_MAX) throw std::length_error("a name longer than names may be");
    // Room to read the text in whole 16-byte pieces (the writer does).
    const std::size_t room = (size + 16) & ~std::size_t{15};
    void* block = ::operator new(sizeof(detail::NameData) + room);
    auto* d = new (block) detail::NameData;
    char* text = reinterpret_cast<char*>(d + 1);
    std::memset(text + (room - 16), 0, 16);
    if (!prefix.empty()) {
        std::memcpy(text, prefix.data(), prefix.size());
        text[prefix.size()] = ':';
    }
    // Local is written at the end of the text, after the prefix and colon when there are any.
    std::memcpy(text + size - local.size(), local.data(), local.size());
    d->size = static_cast<std::uint32_t>(size);
    d->prefix_size = static_cast<std::uint32_t>(prefix.size());
    d->has_prefix = !prefix.empty();
    d->ns = shared_namespace(ns);
    // An Other namespace is copied onto the heap, and owns_ns marks it for delete_record to free.
    if (!d->ns) {
        d->ns = new OptNamespace(std::move(ns));
        d->owns_ns = true;
    }
    return d;
}

void delete_record(detail::NameData* d) {
    if (d->owns_ns) delete d->ns;
    d->~NameData();
    ::operator delete(d);
}

}  // namespace

std::atomic<detail::NameData**> detail::NAME_SEGMENTS[std::size_t{1} << (31 - detail::NAME_SEGMENT_BITS)];

QName QName::make(std::string_view prefix, std::string_view local, OptNamespace ns) {
    // The empty name is id 0 and needs no lock or record.
    if (prefix.empty() && local.empty() && !ns) return QName();
    const std::size_t hash = hash_of(prefix, local, ns);
    NameTable& t = name_table();
    std::lock_guard<std::mutex> g(t.lock);
    std::size_t mask = t.slots.size() - 1;
    std::size_t at = hash & mask;
    // The stored low 32 bits of the hash are compared first, so a record is read only on a likely
    // match.
    for (; t.slots[at].id != 0; at = (at + 1) & mask) {
        const NameTable::Slot& slot = t.slots[at];
        if (slot.hash == static_cast<std::uint32_t>(hash) && same_name(detail::name_record(slot.id), prefix, local, ns))
            return QName(slot.id);
    }
    std::uint32_t index;
    // Ids of dead mortal records are reused before new ones are taken.
    if (!t.free_ids.empty()) {
        index = t.free_ids.back();
        t.free_ids.pop_back();
    } else {
        // Ids must stay below MORTAL, since MORTAL is or-ed into an id as a flag.
        if (t.next == MORTAL) throw std::length_error("too many names");
        index = t.next++;
    }
    publish(index, new_record(prefix, local, std::move(ns)));
    // Past the limit the record is published but not entered into slots, so every make of that
    // name creates a fresh mortal record.
    if (t.interned >= MAX_INTERNED_NAMES) return QName(index | MORTAL);
    ++t.interned;
    t.slots[at] = {index, static_cast<std::uint32_t>(hash)};
    // The table is kept at most half full: when it passes that, every interned name is rehashed
    // from its record into twice as many slots.
    if (2 * t.interned > t.slots.size()) {
        std::vector<NameTable::Slot> old(2 * t.slots.size());
        old.swap(t.slots);
        mask = t.slots.size() - 1;
        for (const NameTable::Slot& slot : old) {
            if (slot.id == 0) continue;
            const detail::NameData& d = detail::name_record(slot.id);
            std::size_t i = hash_of(d.prefix(), d.local(), *d.ns) & mask;
            while (t.slots[i].id != 0) i = (i + 1) & mask;
            t.slots[i] = slot;
        }
    }
    return QName(index);
}

// const_cast is needed because records are reached only as const.
void QName::retain_slow() const noexcept { ++const_cast<detail::NameData&>(data()).refs; }

void QName::release_slow() noexcept {
    auto& d = const_cast<detail::NameData&>(data());
    // The last release empties the record's slot and queues its id for reuse under the lock, and
    // only then deletes the record.
    if (--d.refs == 0) {
        std::uint32_t index = id_ & ~MORTAL;
        NameTable& t = name_table();
        {
            std::lock_guard<std::mutex> g(t.lock);
            publish(index, nullptr);
            t.free_ids.push_back(index);
        }
        delete_record(&d);
    }
    // Setting id_ to 0 leaves this QName as the empty name.
    id_ = 0;
}

const detail::NameData& QName::data() const { return detail::name_record(id_); }

std::optional<std::string_view> QName::prefix() const {
    const auto& d = data();
    if (!d.has_prefix) return std::nullopt;
    return d.prefix();
}

std::string_view QName::local() const { return data().local(); }

const OptNamespace& QName::ns() const { return *data().ns; }

bool QName::matches(const OptNamespace& ns, std::string_view local) const {
    const auto& d = data();
    return d.local() == local && *d.ns == ns;
}

bool QName::equal_slow(const QName& a, const QName& b) {
    // Two distinct interned records are distinct names.
    if (a.id_ != 0 && b.id_ != 0 && !(a.id_ & MORTAL) && !(b.id_ & MORTAL)) return false;
    // An interned name has only one record, but an empty or mortal id may spell the same name as
    // another id, so the fields are compared.
    const auto& x = a.data();
    const auto& y = b.data();
    return x.has_prefix == y.has_prefix && x.written() == y.written() && x.prefix_size == y.prefix_size &&
           *x.ns == *y.ns;
}

}  // namespace zavu::core::xml
