// core/xml/reader.cpp: parse_xml over our own tokenizer.
//
// One pass over the bytes after the UTF-8 check. Scanning is SSE2-driven; text and
// attribute values are copied straight from the input into the tree's inline storage unless
// they need normalising (a CR, a reference, TAB/LF in a value). An open element's
// attributes and children collect in shared scratch stacks and move into exactly-sized
// storage when its end tag is read. Raw names resolve through a small cache that is
// invalidated whenever the namespace scope changes.
//
// parse_xml_pieces and reads_as read a text that arrives in pieces through a window of it:
// whatever points into the window is copied out before the window moves on, and reads_as
// compares the complete children of open elements with the expected tree and drops them at
// every move, so that no second tree is built.
//
// Sections: the reader (scope and names, text, tags, markup, the main loop), reading in
// windows, parse_xml.
// Scanning is in scan.hpp, references in references.cpp, the name cache in name_cache.hpp.
#include "core/xml/reader.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/xml/arena.hpp"
#include "core/xml/name_cache.hpp"
#include "core/xml/references.hpp"
#include "core/xml/scan.hpp"
#include "core/xml/storage.hpp"
#include "core/xml/utf8.hpp"

namespace zavu::core::xml {

namespace {

using namespace scan;
using namespace refs;

constexpr std::string_view XML_NAMESPACE_URI = "http://www.w3.org/XML/1998/namespace";

// Reading in windows: how much text a window holds (it grows for a longer piece of markup or text), the zero
// bytes kept past it for loads of 16 or 32 bytes, and the outcome of a comparison that failed.
// Comparing, the children read in a window are held until it moves on, and a smaller window
// holds fewer.
constexpr std::size_t WINDOW = std::size_t{1} << 20;
constexpr std::size_t COMPARE_WINDOW = std::size_t{128} << 10;
constexpr std::size_t WINDOW_PAD = 64;
constexpr const char* DIFFERS = "differs from the expected tree";

// ---------------------------------------------------------------------------------------
// The reader

struct Binding {
    std::string_view prefix;  // "" for the default namespace
    OptNamespace ns;          // none when bound to the empty URI
};


struct OpenElement {
    const char* raw_name;
    std::uint32_t raw_length;
    std::uint32_t attr_begin;  // in attrs_
    std::uint32_t kid_begin;   // in kids_
    std::uint32_t scope_before;
    QName name;
    // Comparing (Reader::expected_): the element of the expected tree this one must equal,
    // and how many of its children were compared and dropped already.
    const XmlElement* live = nullptr;
    std::uint32_t consumed = 0;
};

class Reader {
public:
    // `unwritable`: whether to look for what XML cannot carry, references included.
    Reader(const char* begin, const char* end, bool unwritable = false)
        : p_(begin), end_(end), tracks_unwritable_(unwritable), start_(begin) {}
    // Reads from `source` a window at a time; with `expected`, compares instead of building.
    Reader(TextSource& source, const XmlElement* expected, bool unwritable = false)
        : p_(nullptr), end_(nullptr), source_(&source), expected_(expected), tracks_unwritable_(unwritable) {}

    bool compared() const { return compared_; }
    const std::optional<Unwritable>& unwritable() const { return unwritable_; }
    // What a look over the raw text found, before the reading starts.
    void set_unwritable(std::optional<Unwritable> found) { unwritable_ = found; }

    std::expected<XmlElement, std::string> run();

private:
    // --- scope and names
    QName resolve(std::string_view raw, bool attribute) const;
    [[gnu::always_inline]] const QName& resolve_cached(std::string_view raw, bool attribute) {
        NameCache& cache = attribute ? attribute_names_ : element_names_;
        // A tag of a great many names of its own would grow the cache as large as the tree:
        // past its bound, names are resolved each time, and the cache, which then holds the
        // names that came first, is not searched.
        if (cache.full(generation_)) return (attribute ? uncached_attribute_ : uncached_element_) = resolve(raw, attribute);
        if (const QName* hit = cache.find(raw, generation_, end_)) return *hit;
        return cache.insert(raw, resolve(raw, attribute), end_);
    }
    // Whether one of the first few attributes of the tag being read has this raw name.
    bool among_few(std::string_view name) const;
    // Drops every attribute of the tag being read, from `attr_begin` on, whose raw name an
    // earlier one has: for a tag of many, in one sorted pass once its attributes are read.
    void drop_repeated(std::uint32_t attr_begin);
    bool declare(std::string_view name, std::string_view value);
    void pop_scope(std::uint32_t size) {
        if (scope_.size() != size) {
            scope_.resize(size);
            ++generation_;
        }
    }

    // --- text
    // `stable`: the bytes stay put until the text is flushed (they are in the input).
    void append_text(const char* p, std::size_t n, bool stable = true);
    void flush_text() {
        if (pending_ != nullptr || pending_copied_) flush_pending();
    }
    void flush_pending();
    bool text_reference();

    // --- tags and markup
    bool start_tag();
    bool end_tag();
    bool finish_element();
    bool markup_bang();
    bool processing_instruction();
    bool attach(XmlNode&& node);
    bool read_window();

    // --- reading in windows
    int refill();
    void grow_window(std::size_t size);
    bool drain();
    bool open_live(OpenElement& top);
    bool finish_compared();

    // A reference's character that XML cannot carry, which no look at the raw text sees.
    void note_decoded(std::string_view decoded) {
        if (!tracks_unwritable_ || unwritable_) return;
        if (auto bad = first_unwritable(decoded))
            unwritable_ = Unwritable{start_offset_ + static_cast<std::size_t>(p_ - start_), bad->character};
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    void skip_ws() {
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }

    const char* p_;
    const char* end_;
    std::string error_;

    std::vector<Binding> scope_;
    std::uint32_t generation_ = 1;
    NameCache element_names_;
    NameCache attribute_names_;

    std::vector<OpenElement> open_;
    RelocStack<XmlAttribute> attrs_;
    RelocStack<XmlNode> kids_;
    std::optional<XmlElement> root_;

    // Pending character data of the innermost open element: a view into the input while it
    // is one piece, else copied into pending_buffer_.
    const char* pending_ = nullptr;
    std::size_t pending_length_ = 0;
    bool pending_copied_ = false;
    std::string pending_buffer_;

    QName uncached_attribute_, uncached_element_;

    std::vector<std::string_view> raw_names_;
    std::string normalised_;
    std::string decoded_;
    // drop_repeated's scratch: the names' hashes with their indices, in and out of each
    // radix pass, and which names go.
    std::vector<std::uint64_t> keyed_, keyed_out_;
    std::vector<std::uint8_t> repeated_;

    // Reading in windows: the window holds the text from the last cut on; a cut falls just
    // before a "<", so that only markup that holds a "<" of its own can run past it, and
    // that fails the read (the caller then reads the text whole).
    TextSource* source_ = nullptr;
    // Never cleared: only what is read into it is touched.
    std::unique_ptr<char[]> window_;
    std::size_t window_size_ = 0;
    std::size_t have_ = 0;  // bytes of the window filled
    bool source_done_ = false;
    bool first_window_ = true;
    std::vector<std::unique_ptr<char[]>> kept_names_;  // names of open elements, out of the window
    const XmlElement* expected_ = nullptr;
    bool compared_ = false;  // the root was compared and dropped
    // What first_unwritable finds in the text, each window looked at as it comes, while the
    // bytes are at hand, and in what references stand for; its offset counts from the text's
    // start, where the window that holds it starts.
    bool tracks_unwritable_ = false;
    std::optional<Unwritable> unwritable_;
    const char* start_ = nullptr;
    std::size_t start_offset_ = 0;
};

QName Reader::resolve(std::string_view raw, bool attribute) const {
    auto colon = raw.find(':');
    bool prefixed = colon != std::string_view::npos;
    std::string_view prefix = prefixed ? raw.substr(0, colon) : std::string_view();
    std::string_view local = prefixed ? raw.substr(colon + 1) : raw;
    if (prefix == "xmlns" || (!prefixed && local == "xmlns")) return QName::make(prefix, local, Namespace::Xmlns);
    if (!prefixed && attribute) return QName::make("", local, std::nullopt);
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
        if (it->prefix == prefix) return QName::make(prefix, local, it->ns);
    }
    if (prefix == "xml") return QName::make(prefix, local, Namespace::other(std::string(XML_NAMESPACE_URI)));
    return QName::make(prefix, local, std::nullopt);
}

bool Reader::declare(std::string_view name, std::string_view value) {
    std::string_view prefix;
    if (name == "xmlns") {
        prefix = "";
    } else if (name.size() > 6 && name.starts_with("xmlns:")) {
        prefix = name.substr(6);
    } else {
        return true;
    }
    if (prefix == "xmlns") return fail("the prefix \"xmlns\" cannot be declared");
    if (prefix == "xml" && value != XML_NAMESPACE_URI) return fail("the prefix \"xml\" cannot be bound to another namespace");
    if (scope_.size() >= MAX_NAMESPACE_DECLARATIONS) {
        return fail("more than " + std::to_string(MAX_NAMESPACE_DECLARATIONS) + " namespace declarations in scope");
    }
    OptNamespace ns;
    if (!value.empty()) ns = Namespace::from_uri(value);
    scope_.push_back({prefix, std::move(ns)});
    ++generation_;
    return true;
}

void Reader::append_text(const char* p, std::size_t n, bool stable) {
    if (open_.empty() || n == 0) return;  // outside the root: dropped
    if (pending_ == nullptr && !pending_copied_ && stable) {
        pending_ = p;
        pending_length_ = n;
        return;
    }
    if (!pending_copied_) {
        pending_buffer_.assign(pending_ ? pending_ : "", pending_ ? pending_length_ : 0);
        pending_copied_ = true;
        pending_ = nullptr;  // the buffer holds it now, and whatever follows
    }
    pending_buffer_.append(p, n);
}

void Reader::flush_pending() {
    if (pending_copied_) {
        TreeAccess::fill_text(*TreeAccess::new_empty_node(kids_.push_slot()), pending_buffer_,
                              pending_buffer_.data() + pending_buffer_.size());
        pending_copied_ = false;
        pending_buffer_.clear();
    } else if (pending_ != nullptr) {
        TreeAccess::fill_text(*TreeAccess::new_empty_node(kids_.push_slot()), std::string_view(pending_, pending_length_),
                              end_);
    }
    pending_ = nullptr;
}

bool Reader::text_reference() {
    // At "&": the name runs to ";", which must come before any "&" or "<".
    const char* q = p_ + 1;
    while (q < end_ && *q != ';' && *q != '&' && *q != '<') ++q;
    if (q == end_ || *q != ';') return fail("\"&\" without \";\"");
    std::string_view name(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
    decoded_.clear();
    if (decode_reference(name, decoded_) == RefKind::Bad) return fail("bad character reference &" + std::string(name) + ";");
    note_decoded(decoded_);
    append_text(decoded_.data(), decoded_.size(), false);
    p_ = q + 1;
    return true;
}

bool Reader::attach(XmlNode&& node) {
    if (open_.empty()) return true;  // outside the root: dropped
    flush_text();
    new (kids_.push_slot()) XmlNode(std::move(node));
    return true;
}

// Up to this many attributes a tag's names are searched as they come; a tag of more is
// sorted out once it is read, which costs no search per attribute.
constexpr std::size_t FEW_NAMES = 16;

bool Reader::among_few(std::string_view name) const {
    for (std::string_view n : raw_names_)
        if (n == name) return true;
    return false;
}

void Reader::drop_repeated(std::uint32_t attr_begin) {
    const std::size_t n = raw_names_.size();
    // Each name's hash in the upper half of a word, its index in the lower: a stable radix sort
    // by the hash leaves names of one hash together, earliest first.
    keyed_.resize(n);
    keyed_out_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t h = std::hash<std::string_view>{}(raw_names_[i]);
        keyed_[i] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(h ^ (h >> 32))) << 32) | i;
    }
    for (unsigned shift = 32; shift < 64; shift += 8) {
        std::size_t counts[257] = {};
        for (const std::uint64_t k : keyed_) ++counts[((k >> shift) & 0xFF) + 1];
        for (std::size_t b = 1; b < 257; ++b) counts[b] += counts[b - 1];
        for (const std::uint64_t k : keyed_) keyed_out_[counts[(k >> shift) & 0xFF]++] = k;
        keyed_.swap(keyed_out_);
    }
    repeated_.assign(n, 0);
    bool any = false;
    const auto index = [](std::uint64_t k) { return static_cast<std::uint32_t>(k); };
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && (keyed_[j] >> 32) == (keyed_[i] >> 32)) ++j;
        if (j - i > 1) {
            // One hash: names sorted by their text, then by place, so that each repeat follows
            // the first of its name whatever the names that share the hash.
            std::sort(keyed_.begin() + static_cast<std::ptrdiff_t>(i), keyed_.begin() + static_cast<std::ptrdiff_t>(j),
                      [&](std::uint64_t a, std::uint64_t b) {
                          const int order = raw_names_[index(a)].compare(raw_names_[index(b)]);
                          return order != 0 ? order < 0 : index(a) < index(b);
                      });
            for (std::size_t k = i + 1; k < j; ++k) {
                if (raw_names_[index(keyed_[k])] == raw_names_[index(keyed_[k - 1])]) {
                    repeated_[index(keyed_[k])] = 1;
                    any = true;
                }
            }
        }
        i = j;
    }
    if (!any) return;
    XmlAttribute* attrs = attrs_.data() + attr_begin;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (repeated_[i]) {
            attrs[i].~XmlAttribute();
            continue;
        }
        if (kept != i) {
            std::memcpy(static_cast<void*>(attrs + kept), static_cast<const void*>(attrs + i), sizeof(XmlAttribute));
            raw_names_[kept] = raw_names_[i];
        }
        ++kept;
    }
    attrs_.forget_tail(attr_begin + kept);
    raw_names_.resize(kept);
}

bool Reader::start_tag() {
    // p_ is just past "<".
    const char* name_start = p_;
    p_ = scan_name<false>(p_, end_);
    std::string_view raw_name(name_start, static_cast<std::size_t>(p_ - name_start));
    if (p_ == end_) return fail("a tag is not closed");
    if (raw_name.empty()) return fail("a tag without a name");
    if (raw_name[0] == ':') return fail("the name " + std::string(raw_name) + " has an empty prefix");

    // Attributes go straight onto attrs_, named as the scope stands before this tag; a tag
    // that declares namespaces has its names resolved again once they are in scope.
    auto attr_begin = static_cast<std::uint32_t>(attrs_.size());
    raw_names_.clear();
    normalised_.clear();
    bool self_closing = false;
    bool declares = false;
    for (;;) {
        skip_ws();
        if (p_ == end_) return fail("a tag is not closed");
        char c = *p_;
        if (c == '>') {
            ++p_;
            break;
        }
        if (c == '/' && p_ + 1 < end_ && p_[1] == '>') {
            p_ += 2;
            self_closing = true;
            break;
        }
        const char* an = p_;
        p_ = scan_name<true>(p_, end_);
        std::string_view aname(an, static_cast<std::size_t>(p_ - an));
        if (p_ < end_ && *p_ != '=') skip_ws();
        if (p_ == end_ || *p_ != '=') continue;  // a name without "=": left out
        ++p_;
        if (p_ < end_ && *p_ != '"' && *p_ != '\'') skip_ws();
        if (p_ == end_) return fail("a tag is not closed");
        char quote = *p_;
        if (quote != '"' && quote != '\'') {
            // A value without quotes: left out, with the value.
            while (p_ < end_ && !is_ws(*p_) && *p_ != '>' && !(*p_ == '/' && p_ + 1 < end_ && p_[1] == '>')) ++p_;
            continue;
        }
        ++p_;
        bool special = false;
        const char* q = scan_value(p_, end_, quote, special);
        if (q == nullptr) return fail("an attribute value is not closed");
        std::string_view value(p_, static_cast<std::size_t>(q - p_));
        p_ = q + 1;
        if (aname.empty() || aname[0] == ':') continue;
        // A repeated name: the first stays.
        if (raw_names_.size() < FEW_NAMES && among_few(aname)) continue;
        if (raw_names_.size() == ElementData::COUNT) return fail("a tag with more attributes than the reader keeps");
        raw_names_.emplace_back(an, aname.size());
        if (aname[0] == 'x' && aname.starts_with("xmlns")) declares = true;
        if (special) {
            normalised_.clear();
            if (!normalise_value(value, normalised_)) normalised_.clear();
            value = normalised_;
            note_decoded(value);
            TreeAccess::fill_attribute(*new (attrs_.push_slot()) XmlAttribute(), resolve_cached(aname, true), value,
                                       value.data() + value.size());
        } else {
            TreeAccess::fill_attribute(*new (attrs_.push_slot()) XmlAttribute(), resolve_cached(aname, true), value,
                                       end_);
        }
    }

    if (raw_names_.size() > FEW_NAMES) drop_repeated(attr_begin);
    if (open_.size() >= MAX_XML_DEPTH) {
        return fail("elements nested deeper than " + std::to_string(MAX_XML_DEPTH) + " levels");
    }
    auto scope_before = static_cast<std::uint32_t>(scope_.size());
    if (declares) {
        for (std::size_t i = 0; i < raw_names_.size(); ++i) {
            if (!declare(raw_names_[i], attrs_[attr_begin + i].value())) return false;
        }
        for (std::size_t i = 0; i < raw_names_.size(); ++i) {
            attrs_[attr_begin + i].set_name(resolve_cached(raw_names_[i], true));
        }
    }
    const QName& name = resolve_cached(raw_name, false);

    if (self_closing) {
        auto n = static_cast<std::uint32_t>(attrs_.size() - attr_begin);
        ElementData* d = ElementData::create(name, true, n, 0);
        attrs_.relocate_tail(attr_begin, d->attrs());
        pop_scope(scope_before);
        XmlElement e = TreeAccess::adopt(d);
        if (!open_.empty()) {
            flush_text();
            new (kids_.push_slot()) XmlNode(std::move(e));
            return true;
        }
        if (root_) return fail("a second root element");
        root_ = std::move(e);
        return true;
    }

    if (!open_.empty()) flush_text();
    OpenElement& top = open_.emplace_back();
    top.raw_name = raw_name.data();
    top.raw_length = static_cast<std::uint32_t>(raw_name.size());
    top.attr_begin = attr_begin;
    top.kid_begin = static_cast<std::uint32_t>(kids_.size());
    top.scope_before = scope_before;
    top.name = name;
    if (expected_) return open_live(top);
    return true;
}

bool Reader::finish_element() {
    if (expected_ && open_.back().consumed > 0) return finish_compared();
    flush_text();
    OpenElement& top = open_.back();
    auto na = static_cast<std::uint32_t>(attrs_.size() - top.attr_begin);
    auto nk = static_cast<std::uint32_t>(kids_.size() - top.kid_begin);
    ElementData* d;
    if (nk <= detail::FLAT_MAX) {
        d = ElementData::create(std::move(top.name), false, na, nk);
        kids_.relocate_tail(top.kid_begin, d->kids());
        d->child_count = nk;
    } else {
        d = detail::create_chunked(std::move(top.name), false, na, kids_.data() + top.kid_begin, nk);
        kids_.forget_tail(top.kid_begin);
    }
    attrs_.relocate_tail(top.attr_begin, d->attrs());
    pop_scope(top.scope_before);
    open_.pop_back();
    XmlElement e = TreeAccess::adopt(d);
    if (!open_.empty()) {
        new (kids_.push_slot()) XmlNode(std::move(e));
        return true;
    }
    if (root_) return fail("a second root element");
    root_ = std::move(e);
    return true;
}

bool Reader::end_tag() {
    // p_ is just past "</". The usual case: the innermost name, then ">".
    if (!open_.empty()) {
        const OpenElement& top = open_.back();
        if (static_cast<std::size_t>(end_ - p_) > top.raw_length && p_[top.raw_length] == '>' &&
            same_input_bytes(p_, top.raw_name, top.raw_length, end_)) {
            p_ += top.raw_length + 1;
            return finish_element();
        }
    }
    const char* name_start = p_;
    while (p_ < end_ && !is_ws(*p_) && *p_ != '>') ++p_;
    std::string_view raw_name(name_start, static_cast<std::size_t>(p_ - name_start));
    skip_ws();
    if (p_ == end_) return fail("a tag is not closed");
    if (*p_ != '>') return fail("the end tag </" + std::string(raw_name) + "> holds more than a name");
    ++p_;
    if (open_.empty()) return fail("an end tag with nothing open");
    std::string_view open_name(open_.back().raw_name, open_.back().raw_length);
    if (open_name != raw_name) {
        return fail("the end tag </" + std::string(raw_name) + "> does not match the start tag <" +
                    std::string(open_name) + ">");
    }
    return finish_element();
}

bool Reader::markup_bang() {
    // p_ is just past "<!".
    std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    if (rest.starts_with("--")) {
        const char* close = find(p_ + 2, end_, "-->");
        if (close == nullptr) return fail("a comment is not closed");
        std::string_view content(p_ + 2, static_cast<std::size_t>(close - p_ - 2));
        p_ = close + 3;
        if (open_.empty()) return true;
        return attach(XmlNode::make_comment(content.find('\r') == std::string_view::npos
                                                ? content
                                                : std::string_view(normalise_line_ends(content))));
    }
    if (rest.starts_with("[CDATA[")) {
        const char* close = find(p_ + 7, end_, "]]>");
        if (close == nullptr) return fail("a CDATA section is not closed");
        std::string_view content(p_ + 7, static_cast<std::size_t>(close - p_ - 7));
        p_ = close + 3;
        if (open_.empty()) return true;
        return attach(XmlNode::make_cdata(content.find('\r') == std::string_view::npos
                                              ? content
                                              : std::string_view(normalise_line_ends(content))));
    }
    if (starts_with_ci(p_, end_, "DOCTYPE")) {
        // Skipped whole: quoted literals, the internal subset and its comments may hold ">".
        const char* q = p_ + 7;
        int depth = 0;
        while (q < end_) {
            char c = *q;
            if (c == '"' || c == '\'') {
                const char* close = static_cast<const char*>(std::memchr(q + 1, c, static_cast<std::size_t>(end_ - q - 1)));
                if (close == nullptr) break;
                q = close + 1;
                continue;
            }
            if (c == '<' && std::string_view(q, static_cast<std::size_t>(end_ - q)).starts_with("<!--")) {
                const char* close = find(q + 4, end_, "-->");
                if (close == nullptr) break;
                q = close + 3;
                continue;
            }
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                p_ = q + 1;
                return true;
            }
            ++q;
        }
        return fail("a document type declaration is not closed");
    }
    return fail("unrecognised markup after \"<!\"");
}

bool Reader::processing_instruction() {
    // p_ is just past "<?".
    const char* close = find(p_, end_, "?>");
    if (close == nullptr) return fail("a processing instruction is not closed");
    std::string_view content(p_, static_cast<std::size_t>(close - p_));
    p_ = close + 2;
    if (content.starts_with("xml") && (content.size() == 3 || is_ws(content[3]))) return true;  // the declaration
    if (open_.empty()) return true;
    return attach(XmlNode::make_processing_instruction(content));
}

bool Reader::read_window() {
    while (p_ < end_) {
        const char* start = p_;
        p_ = scan_text(p_, end_);
        if (p_ > start) append_text(start, static_cast<std::size_t>(p_ - start));
        if (p_ == end_) break;
        bool ok = true;
        switch (*p_) {
            case '\r':
                ++p_;
                if (p_ < end_ && *p_ == '\n') ++p_;
                append_text("\n", 1, false);
                continue;
            case '&':
                ok = text_reference();
                break;
            default:  // '<'
                ++p_;
                if (p_ == end_) {
                    ok = fail("a tag is not closed");
                } else if (*p_ == '/') {
                    ++p_;
                    ok = end_tag();
                } else if (*p_ == '!') {
                    ++p_;
                    ok = markup_bang();
                } else if (*p_ == '?') {
                    ++p_;
                    ok = processing_instruction();
                } else {
                    ok = start_tag();
                }
                break;
        }
        if (!ok) return false;
    }
    return true;
}

std::expected<XmlElement, std::string> Reader::run() {
    for (;;) {
        if (!read_window()) return std::unexpected(std::move(error_));
        if (!source_) break;
        const int more = refill();
        if (more < 0) return std::unexpected(std::move(error_));
        if (more == 0) break;
    }
    if (!root_) return std::unexpected(std::string("no root element"));
    return std::move(*root_);
}

// ---------------------------------------------------------------------------------------
// Reading in windows

int Reader::refill() {
    // Nothing may point into the window once it moves on: pending text is copied, and so are
    // the names of open elements, which their end tags are matched against.
    if (pending_ != nullptr) {
        pending_buffer_.assign(pending_, pending_length_);
        pending_copied_ = true;
        pending_ = nullptr;
    }
    const char* base = window_.get();
    const auto keep = [&](const char* name, std::size_t length) -> const char* {
        if (name < base || name >= base + window_size_) return name;
        // Padded for the 16-byte loads that compare names.
        auto& kept = kept_names_.emplace_back(std::make_unique<char[]>(length + WINDOW_PAD));
        std::memcpy(kept.get(), name, length);
        return kept.get();
    };
    for (OpenElement& e : open_) e.raw_name = keep(e.raw_name, e.raw_length);
    for (Binding& b : scope_) b.prefix = std::string_view(keep(b.prefix.data(), b.prefix.size()), b.prefix.size());
    if (expected_ && !drain()) return -1;

    // The uncut tail moves to the front, and the window fills up behind it.
    const std::size_t done = end_ ? static_cast<std::size_t>(end_ - base) : 0;
    const std::size_t tail = end_ ? have_ - done : 0;
    if (tail > 0) std::memmove(window_.get(), end_, tail);
    have_ = tail;
    if (!window_) grow_window((expected_ ? COMPARE_WINDOW : WINDOW) + WINDOW_PAD);
    std::size_t cut = 0;
    for (;;) {
        const std::size_t room = window_size_ - WINDOW_PAD;
        while (have_ < room && !source_done_) {
            const std::size_t n = source_->read(window_.get() + have_, room - have_);
            if (n == 0) source_done_ = true;
            have_ += n;
        }
        if (have_ == 0) return 0;
        if (source_done_) {
            cut = have_;
            break;
        }
        const void* last = have_ > 1 ? memrchr(window_.get() + 1, '<', have_ - 1) : nullptr;
        if (last != nullptr) {
            cut = static_cast<std::size_t>(static_cast<const char*>(last) - window_.get());
            break;
        }
        grow_window(2 * room + WINDOW_PAD);  // one piece of text or markup longer than the window
    }
    std::memset(window_.get() + have_, 0, WINDOW_PAD);
    // The "<" after the cut is checked with the bytes before it, as a check of the whole
    // text would see them. A look for what XML cannot carry that finds nothing has shown the
    // bytes before the cut to be UTF-8.
    const std::string_view text(window_.get(), cut);
    std::optional<Unwritable> bad;
    if (tracks_unwritable_ && !unwritable_) bad = first_unwritable(text);
    const bool checked = tracks_unwritable_ && !unwritable_ && !bad && (cut == have_ || window_[cut] == '<');
    if (!checked && !utf8_error(std::string_view(window_.get(), std::min(cut + 1, have_))).empty()) {
        fail("not UTF-8");
        return -1;
    }
    start_offset_ += done;
    if (bad) unwritable_ = Unwritable{start_offset_ + bad->offset, bad->character};
    start_ = window_.get();
    p_ = window_.get();
    end_ = p_ + cut;
    if (first_window_ && std::string_view(p_, cut).starts_with("\xEF\xBB\xBF")) p_ += 3;
    first_window_ = false;
    return 1;
}

// A window of `size` bytes holding what the last one had.
void Reader::grow_window(std::size_t size) {
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (have_ > 0) std::memcpy(bigger.get(), window_.get(), have_);
    window_ = std::move(bigger);
    window_size_ = size;
}

// Compares the complete children of every open element with the expected ones and drops
// them.
bool Reader::drain() {
    for (std::size_t i = 0; i < open_.size(); ++i) {
        OpenElement& e = open_[i];
        const std::size_t end = i + 1 < open_.size() ? open_[i + 1].kid_begin : kids_.size();
        const std::size_t n = end - e.kid_begin;
        if (n == 0) continue;
        if (!detail::children_equal(kids_.data() + e.kid_begin, n, *e.live, e.consumed)) return fail(DIFFERS);
        e.consumed += static_cast<std::uint32_t>(n);
    }
    kids_.truncate(0);
    for (OpenElement& e : open_) e.kid_begin = 0;
    return true;
}

// The expected element at the place of the element just opened.
bool Reader::open_live(OpenElement& top) {
    if (open_.size() == 1) {
        top.live = expected_;
    } else {
        const OpenElement& parent = open_[open_.size() - 2];
        const std::size_t index = parent.consumed + (kids_.size() - parent.kid_begin);
        if (index < parent.live->child_count()) {
            const XmlNode& n = parent.live->child(index);
            if (n.is_element()) top.live = &n.element();
        }
    }
    if (top.live == nullptr || !(top.live->name() == top.name)) return fail(DIFFERS);
    return true;
}

// The end of an element some of whose children were dropped: the rest of it, and the
// children of its parent before it, are compared and dropped too.
bool Reader::finish_compared() {
    flush_text();
    OpenElement& top = open_.back();
    const std::size_t nk = kids_.size() - top.kid_begin;
    const std::size_t na = attrs_.size() - top.attr_begin;
    if (!detail::head_equal(*top.live, top.name, attrs_.data() + top.attr_begin, na, top.consumed + nk) ||
        !detail::children_equal(kids_.data() + top.kid_begin, nk, *top.live, top.consumed))
        return fail(DIFFERS);
    std::size_t from = top.kid_begin;
    if (open_.size() > 1) {
        OpenElement& parent = open_[open_.size() - 2];
        const std::size_t before = top.kid_begin - parent.kid_begin;
        if (!detail::children_equal(kids_.data() + parent.kid_begin, before, *parent.live, parent.consumed))
            return fail(DIFFERS);
        parent.consumed += static_cast<std::uint32_t>(before + 1);
        from = parent.kid_begin;
    }
    kids_.truncate(from);
    attrs_.truncate(top.attr_begin);
    pop_scope(top.scope_before);
    open_.pop_back();
    if (!open_.empty()) return true;
    if (root_) return fail("a second root element");
    root_.emplace();
    compared_ = true;
    return true;
}

}  // namespace

std::expected<XmlElement, DocumentError> parse_xml(std::string_view bytes, std::string_view part_name,
                                                   std::optional<Unwritable>* unwritable) {
    auto malformed = [&](std::string message) {
        return std::unexpected(DocumentError::MalformedXml{std::string(part_name), std::move(message)});
    };
    // A look for what XML cannot carry that finds nothing has shown the text to be UTF-8.
    std::optional<Unwritable> raw;
    if (unwritable) raw = first_unwritable(bytes);
    if (!unwritable || raw) {
        if (auto bad = utf8_error(bytes); !bad.empty()) return malformed("not UTF-8: " + bad);
    }
    const std::size_t bom = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    bytes.remove_prefix(bom);
    Reader reader(bytes.data(), bytes.data() + bytes.size(), unwritable != nullptr);
    if (raw) reader.set_unwritable(Unwritable{raw->offset - bom, raw->character});
    auto root = reader.run();
    if (!root) return malformed(std::move(root.error()));
    if (unwritable) *unwritable = reader.unwritable();
    return std::move(*root);
}

std::optional<XmlElement> parse_xml_pieces(TextSource& text, std::optional<Unwritable>* unwritable) {
    Reader reader(text, nullptr, unwritable != nullptr);
    auto root = reader.run();
    if (!root) return std::nullopt;
    if (unwritable) *unwritable = reader.unwritable();
    return std::move(*root);
}

bool reads_as(TextSource& text, const XmlElement& expected, std::optional<Unwritable>* unwritable) {
    // What is read is dropped at every window.
    const arena::FewBlocks few;
    Reader reader(text, &expected, unwritable != nullptr);
    auto root = reader.run();
    const bool same = root && (reader.compared() || elements_equal(*root, expected));
    if (same && unwritable) *unwritable = reader.unwritable();
    return same;
}

}  // namespace zavu::core::xml
