// core/xml/reader.cpp: parse_xml over our own tokenizer.
//
// One pass over the bytes. Text and attribute values are copied only where they need
// normalising (a CR, a reference); namespace scope is a stack of bindings.
//
// Sections: character classes, the reader (names and scope, references, tags, markup,
// the main loop), parse_xml.
#include "core/xml/reader.hpp"

#include <array>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/xml/utf8.hpp"

namespace zavu::core::xml {

namespace {

constexpr std::string_view XML_NAMESPACE_URI = "http://www.w3.org/XML/1998/namespace";

// ---------------------------------------------------------------------------------------
// Character classes

enum : std::uint8_t { WS = 1, NAME_END = 2, TEXT_STOP = 4, VALUE_SPECIAL = 8 };

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= WS | NAME_END;
    t['>'] |= NAME_END;
    t['/'] |= NAME_END;
    t['='] |= 0;
    t['<'] |= TEXT_STOP;
    t['&'] |= TEXT_STOP | VALUE_SPECIAL;
    t['\r'] |= TEXT_STOP | VALUE_SPECIAL;
    t['\t'] |= VALUE_SPECIAL;
    t['\n'] |= VALUE_SPECIAL;
    return t;
}
constexpr auto CLASS = make_classes();

bool is_ws(char c) { return CLASS[static_cast<unsigned char>(c)] & WS; }

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// What a reference's name stands for.
enum class RefKind { Char, Literal, Bad };

// "#65", "#x41", "lt", ...: appends the replacement (the reference's own text for an
// unknown entity) and says which kind it was.
RefKind decode_reference(std::string_view name, std::string& out) {
    if (name.empty() || name[0] != '#') {
        char c = 0;
        if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "amp") c = '&';
        else if (name == "apos") c = '\'';
        else if (name == "quot") c = '"';
        if (c != 0) {
            out.push_back(c);
            return RefKind::Char;
        }
        out.push_back('&');
        out.append(name);
        out.push_back(';');
        return RefKind::Literal;
    }
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return RefKind::Bad;
    std::uint32_t cp = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return RefKind::Bad;
        cp = cp * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        if (cp > 0x10FFFF) return RefKind::Bad;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return RefKind::Bad;
    append_utf8(out, cp);
    return RefKind::Char;
}

// ---------------------------------------------------------------------------------------
// The reader

struct Binding {
    std::string_view prefix;  // "" for the default namespace
    OptNamespace ns;          // none when bound to the empty URI
};

struct RawAttribute {
    std::string_view name;
    std::string_view value;  // into the input, or into `owned`
    bool normalised;
    std::string owned;
};

struct OpenElement {
    std::string_view raw_name;
    XmlElement element;
    std::size_t bindings;  // scope size before this element's declarations
};

class Reader {
public:
    explicit Reader(std::string_view input) : p_(input.data()), end_(input.data() + input.size()) {}

    std::expected<XmlElement, std::string> run();

private:
    // --- names and scope
    QName resolve(std::string_view raw, bool attribute) const;
    bool declare(const RawAttribute& a);

    // --- references
    bool text_reference();
    // Normalises an attribute value; false when it must become empty.
    bool normalise_value(std::string_view raw, std::string& out) const;

    // --- tags and markup
    bool start_tag();
    bool end_tag();
    bool markup_bang();
    bool processing_instruction();

    // --- tree
    void flush_text();
    void append_text(std::string_view s);
    bool attach(XmlNode node);
    bool attach_element(XmlElement e);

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
    std::vector<OpenElement> open_;
    std::optional<XmlElement> root_;
    std::string pending_;
    bool has_pending_ = false;
    std::vector<RawAttribute> raw_attrs_;
};

QName Reader::resolve(std::string_view raw, bool attribute) const {
    auto colon = raw.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : raw.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? raw : raw.substr(colon + 1);
    if (prefix == "xmlns" || (colon == std::string_view::npos && local == "xmlns")) {
        return QName::make(prefix, local, Namespace::Xmlns);
    }
    if (colon == std::string_view::npos && attribute) return QName::make("", local, std::nullopt);
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
        if (it->prefix == prefix) return QName::make(prefix, local, it->ns);
    }
    if (prefix == "xml") return QName::make(prefix, local, Namespace::other(std::string(XML_NAMESPACE_URI)));
    return QName::make(prefix, local, std::nullopt);
}

bool Reader::declare(const RawAttribute& a) {
    std::string_view prefix;
    if (a.name == "xmlns") {
        prefix = "";
    } else if (a.name.starts_with("xmlns:") && a.name.size() > 6) {
        prefix = a.name.substr(6);
    } else {
        return true;
    }
    if (prefix == "xmlns") return fail("the prefix \"xmlns\" cannot be declared");
    if (prefix == "xml" && a.value != XML_NAMESPACE_URI) {
        return fail("the prefix \"xml\" cannot be bound to another namespace");
    }
    if (scope_.size() >= MAX_NAMESPACE_DECLARATIONS) {
        return fail("more than " + std::to_string(MAX_NAMESPACE_DECLARATIONS) + " namespace declarations in scope");
    }
    OptNamespace ns;
    if (!a.value.empty()) ns = Namespace::from_uri(a.value);
    scope_.push_back({prefix, std::move(ns)});
    return true;
}

bool Reader::normalise_value(std::string_view raw, std::string& out) const {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            out.push_back(' ');
        } else if (c == '\t' || c == '\n') {
            out.push_back(' ');
        } else if (c == '&') {
            std::size_t j = i + 1;
            while (j < raw.size() && raw[j] != ';' && raw[j] != '&') ++j;
            if (j == raw.size() || raw[j] != ';') return false;
            if (decode_reference(raw.substr(i + 1, j - i - 1), out) != RefKind::Char) return false;
            i = j;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

void Reader::flush_text() {
    if (!has_pending_) return;
    has_pending_ = false;
    open_.back().element.push_child(XmlNode::make_text(pending_));
    pending_.clear();
}

void Reader::append_text(std::string_view s) {
    if (open_.empty() || s.empty()) return;
    pending_.append(s);
    has_pending_ = true;
}

bool Reader::attach(XmlNode node) {
    if (open_.empty()) return true;  // outside the root: dropped
    flush_text();
    open_.back().element.push_child(std::move(node));
    return true;
}

bool Reader::attach_element(XmlElement e) {
    if (!open_.empty()) {
        flush_text();
        open_.back().element.push_child(std::move(e));
        return true;
    }
    if (root_) return fail("a second root element");
    root_ = std::move(e);
    return true;
}

bool Reader::text_reference() {
    // At "&": the name runs to ";", which must come before any "&" or "<".
    const char* q = p_ + 1;
    while (q < end_ && *q != ';' && *q != '&' && *q != '<') ++q;
    if (q == end_ || *q != ';') return fail("\"&\" without \";\"");
    std::string_view name(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
    std::string decoded;
    if (decode_reference(name, decoded) == RefKind::Bad) {
        return fail("bad character reference &" + std::string(name) + ";");
    }
    append_text(decoded);
    p_ = q + 1;
    return true;
}

bool Reader::start_tag() {
    // p_ is just past "<".
    const char* name_start = p_;
    while (p_ < end_) {
        auto c = CLASS[static_cast<unsigned char>(*p_)];
        if ((c & NAME_END) && !(*p_ == '/' && (p_ + 1 == end_ || p_[1] != '>'))) break;
        ++p_;
    }
    std::string_view raw_name(name_start, static_cast<std::size_t>(p_ - name_start));
    if (p_ == end_) return fail("a tag is not closed");
    if (raw_name.empty()) return fail("a tag without a name");
    if (raw_name[0] == ':') return fail("the name " + std::string(raw_name) + " has an empty prefix");

    raw_attrs_.clear();
    bool self_closing = false;
    for (;;) {
        skip_ws();
        if (p_ == end_) return fail("a tag is not closed");
        if (*p_ == '>') {
            ++p_;
            break;
        }
        if (*p_ == '/' && p_ + 1 < end_ && p_[1] == '>') {
            p_ += 2;
            self_closing = true;
            break;
        }
        const char* an = p_;
        while (p_ < end_ && !is_ws(*p_) && *p_ != '=' && *p_ != '>' &&
               !(*p_ == '/' && p_ + 1 < end_ && p_[1] == '>')) {
            ++p_;
        }
        std::string_view aname(an, static_cast<std::size_t>(p_ - an));
        skip_ws();
        if (p_ == end_ || *p_ != '=') continue;  // a name without "=": left out
        ++p_;
        skip_ws();
        if (p_ == end_) return fail("a tag is not closed");
        if (*p_ != '"' && *p_ != '\'') {
            // A value without quotes: left out, with the value.
            while (p_ < end_ && !is_ws(*p_) && *p_ != '>' && !(*p_ == '/' && p_ + 1 < end_ && p_[1] == '>')) ++p_;
            continue;
        }
        char quote = *p_++;
        const char* q = static_cast<const char*>(std::memchr(p_, quote, static_cast<std::size_t>(end_ - p_)));
        if (q == nullptr) return fail("an attribute value is not closed");
        std::string_view raw_value(p_, static_cast<std::size_t>(q - p_));
        p_ = q + 1;
        if (aname.empty() || aname[0] == ':') continue;
        bool duplicate = false;
        for (const auto& a : raw_attrs_) {
            if (a.name == aname) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        RawAttribute ra{aname, raw_value, false, {}};
        bool special = false;
        for (char c : raw_value) {
            if (CLASS[static_cast<unsigned char>(c)] & VALUE_SPECIAL) {
                special = true;
                break;
            }
        }
        if (special) {
            if (!normalise_value(raw_value, ra.owned)) ra.owned.clear();
            ra.normalised = true;
        }
        raw_attrs_.push_back(std::move(ra));
    }
    for (auto& a : raw_attrs_) {
        if (a.normalised) a.value = a.owned;
    }

    if (open_.size() >= MAX_XML_DEPTH) {
        return fail("elements nested deeper than " + std::to_string(MAX_XML_DEPTH) + " levels");
    }
    std::size_t scope_before = scope_.size();
    for (const auto& a : raw_attrs_) {
        if (!declare(a)) return false;
    }
    XmlElement e(resolve(raw_name, false), self_closing);
    for (const auto& a : raw_attrs_) e.push_attribute(XmlAttribute(resolve(a.name, true), a.value));
    if (self_closing) {
        scope_.resize(scope_before);
        return attach_element(std::move(e));
    }
    if (!open_.empty()) flush_text();
    open_.push_back({raw_name, std::move(e), scope_before});
    return true;
}

bool Reader::end_tag() {
    // p_ is just past "</".
    const char* name_start = p_;
    while (p_ < end_ && !is_ws(*p_) && *p_ != '>') ++p_;
    std::string_view raw_name(name_start, static_cast<std::size_t>(p_ - name_start));
    skip_ws();
    if (p_ == end_) return fail("a tag is not closed");
    if (*p_ != '>') return fail("the end tag </" + std::string(raw_name) + "> holds more than a name");
    ++p_;
    if (open_.empty()) return fail("an end tag with nothing open");
    if (open_.back().raw_name != raw_name) {
        return fail("the end tag </" + std::string(raw_name) + "> does not match the start tag <" +
                    std::string(open_.back().raw_name) + ">");
    }
    flush_text();
    OpenElement done = std::move(open_.back());
    open_.pop_back();
    scope_.resize(done.bindings);
    return attach_element(std::move(done.element));
}

namespace {

// Line ends of a comment or CDATA section: CR LF and a lone CR become LF.
std::string normalise_line_ends(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out.push_back('\n');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

const char* find(const char* from, const char* end, std::string_view what) {
    std::string_view hay(from, static_cast<std::size_t>(end - from));
    auto at = hay.find(what);
    return at == std::string_view::npos ? nullptr : from + at;
}

bool starts_with_ci(const char* p, const char* end, std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

bool Reader::markup_bang() {
    // p_ is just past "<!".
    std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    if (rest.starts_with("--")) {
        const char* close = find(p_ + 2, end_, "-->");
        if (close == nullptr) return fail("a comment is not closed");
        std::string_view content(p_ + 2, static_cast<std::size_t>(close - p_ - 2));
        p_ = close + 3;
        return attach(XmlNode::make_comment(normalise_line_ends(content)));
    }
    if (rest.starts_with("[CDATA[")) {
        const char* close = find(p_ + 7, end_, "]]>");
        if (close == nullptr) return fail("a CDATA section is not closed");
        std::string_view content(p_ + 7, static_cast<std::size_t>(close - p_ - 7));
        p_ = close + 3;
        return attach(XmlNode::make_cdata(normalise_line_ends(content)));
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
            if (c == '[') ++depth;
            else if (c == ']') --depth;
            else if (c == '>' && depth <= 0) {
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
    if (content.starts_with("xml") && (content.size() == 3 || is_ws(content[3]))) return true;  // declaration
    return attach(XmlNode::make_processing_instruction(content));
}

std::expected<XmlElement, std::string> Reader::run() {
    while (p_ < end_) {
        const char* start = p_;
        while (p_ < end_ && !(CLASS[static_cast<unsigned char>(*p_)] & TEXT_STOP)) ++p_;
        if (p_ > start) append_text(std::string_view(start, static_cast<std::size_t>(p_ - start)));
        if (p_ == end_) break;
        bool ok = true;
        switch (*p_) {
            case '\r':
                ++p_;
                if (p_ < end_ && *p_ == '\n') ++p_;
                append_text("\n");
                continue;
            case '&':
                ok = text_reference();
                break;
            case '<':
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
        if (!ok) return std::unexpected(error_);
    }
    if (!root_) return std::unexpected(std::string("no root element"));
    return std::move(*root_);
}

}  // namespace

std::expected<XmlElement, DocumentError> parse_xml(std::string_view bytes, std::string_view part_name) {
    auto malformed = [&](std::string message) {
        return std::unexpected(DocumentError::MalformedXml{std::string(part_name), std::move(message)});
    };
    if (auto bad = utf8_error(bytes); !bad.empty()) return malformed("not UTF-8: " + bad);
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    Reader reader(bytes);
    auto root = reader.run();
    if (!root) return malformed(std::move(root.error()));
    return std::move(*root);
}

}  // namespace zavu::core::xml
