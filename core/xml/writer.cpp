// core/xml/writer.cpp: serialisation.
//
// Iterative, so nesting depth never meets the call stack. Output goes into the caller's
// spare capacity when it has reserved some, and then into chunks of 1 MiB and more, which
// are appended to the caller's buffer once at the end: a large part then costs one
// allocation of the final size instead of a series of doubling copies. Names are written
// from the "prefix:local" text kept with each interned name; values and text are scanned
// 16 bytes at a time for the few characters that need escapes.
#include "core/xml/writer.hpp"

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/huge_pages.hpp"
#include "core/xml/storage.hpp"

namespace zavu::core::xml {

namespace {

// Output goes first into one region, either a small buffer of its own or the spare capacity
// of the caller's string, then into chunks of its own.
class Sink {
public:
    Sink() : first_(own_), p_(own_), end_(own_ + sizeof own_) {}
    Sink(char* begin, char* end) : first_(begin), p_(begin), end_(end) {}
    // Hands each full stretch of `buffer` to `piece` and writes on from its start.
    Sink(std::string& buffer, const std::function<void(std::string_view)>& piece)
        : first_(buffer.data()), p_(first_), end_(first_ + buffer.size()), buffer_(&buffer), piece_(&piece) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Room for n more bytes at the cursor.
    __attribute__((always_inline)) char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) spill(n);
        return p_;
    }
    void advance(std::size_t n) { p_ += n; }
    void put(char c) { *room(1) = c, ++p_; }
    void put(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        p_ += s.size();
    }

    // Bytes written into the first region.
    std::size_t first_used() const { return chunks_.empty() ? static_cast<std::size_t>(p_ - first_) : first_used_; }

    // Appends what went past the first region, or with `with_first` everything.
    void append_to(std::string& out, bool with_first) {
        std::size_t total = with_first ? first_used() : 0;
        if (!chunks_.empty()) {
            chunks_.back().used = static_cast<std::size_t>(p_ - current_);
            for (const auto& c : chunks_) total += c.used;
        }
        if (total == 0) return;
        out.reserve(out.size() + total);
        prefer_huge_pages_for(out);
        if (with_first) out.append(first_, first_used());
        for (const auto& c : chunks_) out.append(c.data.get(), c.used);
    }

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t used;
    };
    static constexpr std::size_t CHUNK = std::size_t{1} << 20;
    static constexpr std::size_t MAX_GROWTH = 6;  // chunks of up to 64 MiB

    void spill(std::size_t n) {
        if (piece_) {
            hand_on();
            if (n > buffer_->size()) {
                buffer_->resize(n);
                first_ = p_ = buffer_->data();
                end_ = first_ + n;
            }
            return;
        }
        if (chunks_.empty()) {
            first_used_ = static_cast<std::size_t>(p_ - first_);
        } else {
            chunks_.back().used = static_cast<std::size_t>(p_ - current_);
        }
        // Chunks grow with the output, so that a large part is held in a few large ones
        // that can take huge pages.
        std::size_t size = std::max(CHUNK << std::min<std::size_t>(chunks_.size(), MAX_GROWTH), n);
        chunks_.push_back({std::make_unique_for_overwrite<char[]>(size), 0});
        current_ = chunks_.back().data.get();
        prefer_huge_pages(current_, size);
        p_ = current_;
        end_ = current_ + size;
    }

public:
    // Writing in pieces: hands on what is written since the last piece.
    void hand_on() {
        if (p_ > first_) (*piece_)(std::string_view(first_, static_cast<std::size_t>(p_ - first_)));
        p_ = first_;
    }

private:
    char own_[4096];
    char* first_;
    std::size_t first_used_ = 0;
    std::vector<Chunk> chunks_;  // the last one is current_, its `used` set on spill
    char* current_ = nullptr;
    char* p_;
    char* end_;
    std::string* buffer_ = nullptr;
    const std::function<void(std::string_view)>* piece_ = nullptr;
};

// What needs an escape: in attribute values & < > " TAB LF CR, in text & < > CR.
constexpr std::array<std::uint8_t, 256> make_escape_table(bool attribute) {
    std::array<std::uint8_t, 256> t{};
    t['&'] = t['<'] = t['>'] = t['\r'] = 1;
    if (attribute) t['"'] = t['\t'] = t['\n'] = 1;
    return t;
}
constexpr auto ESCAPE_ATTRIBUTE = make_escape_table(true);
constexpr auto ESCAPE_TEXT = make_escape_table(false);

std::string_view escape_of(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        default: return "&#13;";
    }
}

#if defined(__SSE2__)
template <bool ATTRIBUTE>
unsigned special_mask(__m128i v) {
    auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i m = _mm_or_si128(_mm_or_si128(eq('&'), eq('<')), _mm_or_si128(eq('>'), eq('\r')));
    if (ATTRIBUTE) m = _mm_or_si128(m, _mm_or_si128(eq('"'), _mm_or_si128(eq('\t'), eq('\n'))));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

template <bool ATTRIBUTE>
void write_escaped(Sink& out, std::string_view s) {
    const auto& table = ATTRIBUTE ? ESCAPE_ATTRIBUTE : ESCAPE_TEXT;
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
#if defined(__SSE2__)
        // Plain runs, 16 bytes at a time.
        while (end - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            unsigned m = special_mask<ATTRIBUTE>(v);
            if (m == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out.room(16)), v);
                out.advance(16);
                p += 16;
                continue;
            }
            unsigned run = static_cast<unsigned>(__builtin_ctz(m));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.room(16)), v);
            out.advance(run);
            p += run;
            break;
        }
#endif
        const char* run = p;
        while (p < end && !table[static_cast<unsigned char>(*p)]) ++p;
        out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
        if (p < end) out.put(escape_of(*p++));
    }
}

// An inline text of n bytes in a slot of 16 (a node) or 12 (an attribute value) bytes.
template <bool ATTRIBUTE>
void write_short(Sink& out, const char* slot, std::size_t n) {
#if defined(__SSE2__)
    __m128i v;
    if (ATTRIBUTE) {
        std::uint64_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, slot, 8);
        std::memcpy(&hi, slot + 8, 4);
        v = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    } else {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot));
    }
    unsigned m = special_mask<ATTRIBUTE>(v) & ((1u << n) - 1);
    if (m == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.room(16)), v);
        out.advance(n);
        return;
    }
#endif
    write_escaped<ATTRIBUTE>(out, std::string_view(slot, n));
}

// A name's text is stored with room to read it in whole 16-byte pieces.
__attribute__((always_inline)) inline void put_name(char* p, std::string_view name) {
#if defined(__SSE2__)
    for (std::size_t i = 0; i < name.size(); i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data() + i)));
    }
#else
    std::memcpy(p, name.data(), name.size());
#endif
}

std::size_t padded(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

void write_name(Sink& out, const QName& name) {
    const std::string_view text = TreeAccess::name_data(name).written();
    put_name(out.room(padded(text.size())), text);
    out.advance(text.size());
}

// The start tag; true when that completes the element (an empty-element tag).
bool write_start(Sink& out, const ElementData& e) {
    out.put('<');
    write_name(out, e.name);
    const XmlAttribute* a = e.attrs();
    for (std::uint32_t i = 0, n = e.attr_count(); i < n; ++i) {
        const std::string_view name = TreeAccess::name_data(a[i].name()).written();
        char* p = out.room(padded(name.size()) + 3);
        p[0] = ' ';
        put_name(p + 1, name);
        p[name.size() + 1] = '=';
        p[name.size() + 2] = '"';
        out.advance(name.size() + 3);
        const auto& value = TreeAccess::value_of(a[i]);
        if (value.is_inline()) {
            const char* slot = TreeAccess::short_bytes(value);
            write_short<true>(out, slot, static_cast<unsigned char>(slot[11]));
        } else {
            write_escaped<true>(out, value.view());
        }
        out.put('"');
    }
    if (e.child_count == 0 && e.self_closing()) {
        out.put("/>");
        return true;
    }
    out.put('>');
    return false;
}

void write_end(Sink& out, const ElementData& e) {
    const std::string_view name = TreeAccess::name_data(e.name).written();
    char* p = out.room(padded(name.size()) + 3);
    p[0] = '<';
    p[1] = '/';
    put_name(p + 2, name);
    p[name.size() + 2] = '>';
    out.advance(name.size() + 3);
}

// Below this much spare capacity a caller's string is written through a buffer of the
// sink's own, since in place its whole capacity would be handed over.
constexpr std::size_t DIRECT_MIN = 64 * 1024;

void write_tree(Sink& out, const XmlElement& root) {
    static const ElementData EMPTY{0, QName(), 0, 0};
    auto data = [](const ElementData* d) { return d ? d : &EMPTY; };
    // An element's children are read as runs: all of them, or one chunk at a time.
    struct Frame {
        const ElementData* e;
        const XmlNode* next;
        const XmlNode* stop;
        std::uint32_t chunk;
    };
    auto open = [](const ElementData* e) {
        if (!e->chunked()) return Frame{e, e->kids(), e->kids() + e->child_count, 0};
        if (e->table()->count == 0) return Frame{e, nullptr, nullptr, 0};
        const detail::ChildChunk* c = e->table()->chunks()[0];
        return Frame{e, c->nodes(), c->nodes() + c->count, 0};
    };
    const ElementData* r = data(TreeAccess::data(root));
    if (!write_start(out, *r)) {
        std::vector<Frame> stack{open(r)};
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.stop) {
                if (top.e->chunked() && top.chunk + 1 < top.e->table()->count) {
                    const detail::ChildChunk* c = top.e->table()->chunks()[++top.chunk];
                    top.next = c->nodes();
                    top.stop = c->nodes() + c->count;
                    continue;
                }
                write_end(out, *top.e);
                stack.pop_back();
                continue;
            }
            const XmlNode& n = *top.next++;
            switch (n.kind()) {
                case XmlNode::Kind::Element: {
                    const ElementData* c = data(TreeAccess::element_data_of(n));
                    if (!write_start(out, *c)) stack.push_back(open(c));
                    break;
                }
                case XmlNode::Kind::Text: {
                    const char* slot = TreeAccess::node_bytes(n);
                    auto mode = static_cast<unsigned char>(slot[15]);
                    if (mode <= 14) {
                        write_short<false>(out, slot, mode);
                    } else {
                        write_escaped<false>(out, n.text());
                    }
                    break;
                }
                case XmlNode::Kind::CData:
                    out.put("<![CDATA[");
                    out.put(n.text());
                    out.put("]]>");
                    break;
                case XmlNode::Kind::Comment:
                    out.put("<!--");
                    out.put(n.text());
                    out.put("-->");
                    break;
                case XmlNode::Kind::ProcessingInstruction:
                    out.put("<?");
                    out.put(n.text());
                    out.put("?>");
                    break;
            }
        }
    }
}

}  // namespace

void write_element_pieces(const XmlElement& e, std::size_t piece_size,
                          const std::function<void(std::string_view)>& piece) {
    std::string buffer(std::max<std::size_t>(piece_size, 4096), '\0');
    Sink sink(buffer, piece);
    write_tree(sink, e);
    sink.hand_on();
}

void write_qname(std::string& out, const QName& name) { out.append(TreeAccess::name_data(name).written()); }

void write_element(std::string& out, const XmlElement& root) {
    // A caller that has reserved room (a save, over the storage of the stale part) gets the
    // text written in place, without a copy.
    const std::size_t had = out.size();
    if (out.capacity() - had < DIRECT_MIN) {
        Sink sink;
        write_tree(sink, root);
        sink.append_to(out, true);
        return;
    }
    const std::size_t capacity = out.capacity();
    std::optional<Sink> sink;
    std::exception_ptr failed;
    out.resize_and_overwrite(capacity, [&](char* buffer, std::size_t) {
        sink.emplace(buffer + had, buffer + capacity);
        // The operation must not throw; a failure (out of memory) is thrown once it is over.
        try {
            write_tree(*sink, root);
        } catch (...) {
            failed = std::current_exception();
        }
        return had + sink->first_used();
    });
    if (failed) {
        out.resize(had);
        std::rethrow_exception(failed);
    }
    sink->append_to(out, false);
}

}  // namespace zavu::core::xml
