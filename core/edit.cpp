// core/edit.cpp: setting a cell.
//
// Sections: names, runs, cell value, paragraph white space, replacing in paragraphs,
// Document::set_cell.
#include "core/edit.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "core/doc/stale_results.hpp"
#include "core/document.hpp"
#include "core/xml/text_walk.hpp"
#include "core/xml/utf8.hpp"

namespace zavu::core {

using xml::Namespace;
using xml::QName;
using xml::XmlElement;
using xml::XmlNode;

// ---------------------------------------------------------------------------------------
// Names

CellQNames CellQNames::for_root(const XmlElement& content) {
    // Each name is looked up by namespace in the root's attributes, so the written elements and
    // attributes use the prefixes this document declares rather than fixed ones.
    auto attrs = content.attributes();
    auto name = [&](Namespace ns, std::string_view local) { return xml::qname_for(attrs, ns, local); };
    return CellQNames{
        name(Namespace::Table, "table-row"),
        name(Namespace::Table, "table-cell"),
        name(Namespace::Table, "number-rows-repeated"),
        name(Namespace::Table, "number-columns-repeated"),
        name(Namespace::Office, "value-type"),
        name(Namespace::Office, "value"),
        name(Namespace::Office, "boolean-value"),
        name(Namespace::Office, "date-value"),
        name(Namespace::Office, "time-value"),
        name(Namespace::Office, "currency"),
        name(Namespace::Calcext, "value-type"),
        name(Namespace::Text, "p"),
        name(Namespace::Table, "style-name"),
    };
}

// True only when some xmlns attribute on the root binds a URI that maps to the Calcext namespace;
// write_cell_value then also writes the calcext value-type.
bool declares_calcext(const XmlElement& content) {
    for (const auto& a : content.attributes()) {
        if (a.name().ns() == Namespace(Namespace::Xmlns) &&
            Namespace::from_uri(a.value()) == Namespace(Namespace::Calcext))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Runs

XmlElement with_repeat(XmlElement element, std::uint64_t count, const QName& repeat_name) {
    // A count below 2 removes the repeat attribute, because one element then stands for one place.
    if (count < 2) {
        xml::remove_attr(element, repeat_name.ns(), repeat_name.local());
        return element;
    }
    // Matched by namespace and local name, not prefix: a second attribute of the same
    // expanded name would make the element unreadable.
    const std::string text = std::to_string(count);
    auto attrs = element.attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].name().matches(repeat_name.ns(), repeat_name.local())) {
            element.attributes_mut()[i].set_value(text);
            return element;
        }
    }
    element.push_attribute(xml::XmlAttribute(repeat_name, text));
    return element;
}

// Splits a run element that stands for `repeat` places into up to three copies: the `offset`
// places before, the `count` places wanted, and the rest. It returns the middle copy's index. For
// example, repeat 10, offset 3 and count 2 give parts of 3, 2 and 5, and the result is index + 1.
// When count equals repeat (so offset is 0), or any argument is out of range, nothing changes and
// index comes back as it was.
std::size_t split_run(XmlElement& container, std::size_t index, std::uint64_t offset, std::uint64_t count,
                      std::uint64_t repeat, const QName& repeat_name) {
    if (repeat <= 1 || offset >= repeat || count == 0 || count > repeat - offset || count == repeat ||
        index >= container.child_count() || !container.child(index).is_element())
        return index;
    const XmlElement run = container.child(index).element();  // shares storage: O(1)

    std::vector<XmlNode> parts;
    parts.reserve(3);
    if (offset >= 1) parts.emplace_back(with_repeat(run, offset, repeat_name));
    // The wanted part lands after the leading part, if there is one.
    const std::size_t target_index = index + parts.size();
    parts.emplace_back(with_repeat(run, count, repeat_name));
    if (repeat - offset - count >= 1) parts.emplace_back(with_repeat(run, repeat - offset - count, repeat_name));

    // The first part takes the old element's slot and the rest are inserted after it, so the
    // pieces keep their order in the container.
    container.replace_child(index, std::move(parts[0]));
    if (parts.size() > 1) container.insert_children(index + 1, std::span<const XmlNode>(parts).subspan(1));
    return target_index;
}

// Picks out a single place from a run.
std::size_t split_repeated(XmlElement& container, std::size_t index, std::uint64_t offset, std::uint64_t repeat,
                           const QName& repeat_name) {
    return split_run(container, index, offset, 1, repeat, repeat_name);
}

XmlElement new_cell_element(const CellQNames& names) { return XmlElement(names.cell, true); }

// A new row always holds one new cell, so it is never empty.
XmlElement new_row_element(const CellQNames& names) {
    XmlElement row(names.row, false);
    row.push_child(new_cell_element(names));
    return row;
}

// ---------------------------------------------------------------------------------------
// Cell value

namespace {

struct AttrName {
    Namespace::Id ns;
    std::string_view local;
};

// Every attribute that carries a cell's value or formula. write_cell_value clears all of them
// first, including string-value and formula, which it never writes back.
constexpr std::array<AttrName, 9> VALUE_ATTRIBUTES = {{
    {Namespace::Office, "value-type"},
    {Namespace::Office, "value"},
    {Namespace::Office, "boolean-value"},
    {Namespace::Office, "date-value"},
    {Namespace::Office, "time-value"},
    {Namespace::Office, "string-value"},
    {Namespace::Office, "currency"},
    {Namespace::Calcext, "value-type"},
    {Namespace::Table, "formula"},
}};

bool is_text_element(const XmlElement& e, std::string_view local) { return e.name().matches(Namespace::Text, local); }

bool is_paragraph(const XmlNode& node) {
    const XmlElement* e = node.as_element();
    return e != nullptr && is_text_element(*e, "p");
}

// Gives the office:value-type text. Empty gives nullptr, so the cell gets no value-type attribute
// at all.
const char* type_text(const CellValue& value) {
    struct Visitor {
        const char* operator()(const CellValue::Empty&) const { return nullptr; }
        const char* operator()(const CellValue::Float&) const { return "float"; }
        const char* operator()(const CellValue::Percentage&) const { return "percentage"; }
        const char* operator()(const CellValue::Currency&) const { return "currency"; }
        const char* operator()(const CellValue::Date&) const { return "date"; }
        const char* operator()(const CellValue::Time&) const { return "time"; }
        const char* operator()(const CellValue::Boolean&) const { return "boolean"; }
        const char* operator()(const CellValue::Text&) const { return "string"; }
    };
    return std::visit(Visitor{}, value.data);
}

void push_attr(XmlElement& e, const QName& name, std::string_view value) {
    e.push_attribute(xml::XmlAttribute(name, value));
}

// The value without the characters that XML cannot carry (a pasted form feed, say), which
// would make the saved file one that other programs refuse; none when it holds none. A text
// of nothing else is no value.
std::optional<CellValue> writable_value(const CellValue& value) {
    // clean returns nullopt when the text has nothing unwritable, so the caller can tell that no
    // cleaning was needed.
    const auto clean = [](const std::string& text) -> std::optional<std::string> {
        if (!xml::first_unwritable(text)) return std::nullopt;
        return xml::without_unwritable(text);
    };
    if (auto* t = value.get_if<CellValue::Text>()) {
        auto text = clean(t->text);
        if (!text) return std::nullopt;
        // A text made only of unwritable characters becomes the empty value, not an empty string.
        if (text->empty()) return CellValue{};
        return CellValue::Text{std::move(*text)};
    }
    if (auto* d = value.get_if<CellValue::Date>()) {
        if (auto text = clean(d->text)) return CellValue::Date{std::move(*text)};
    } else if (auto* t = value.get_if<CellValue::Time>()) {
        if (auto text = clean(t->text)) return CellValue::Time{std::move(*text)};
    } else if (auto* c = value.get_if<CellValue::Currency>(); c && c->code) {
        if (auto code = clean(*c->code)) return CellValue::Currency{std::move(*code), c->amount};
    }
    // Float, Percentage, Boolean, Empty and a Currency without a code carry no text to clean, so
    // they never need a cleaned copy.
    return std::nullopt;
}

}  // namespace

// Clears the value attributes and the cell's paragraphs but keeps its other children. It then
// writes the type and value attributes and appends one paragraph per line of the display text.
// Finally it turns white space in those new paragraphs into text:s, text:tab and text:line-break.
void write_cell_value(XmlElement& cell, const CellValue& typed, const CellQNames& names, bool calcext) {
    const std::optional<CellValue> cleaned = writable_value(typed);
    // Falls back to the given value when nothing needed removing.
    const CellValue& value = cleaned ? *cleaned : typed;
    for (const auto& a : VALUE_ATTRIBUTES) xml::remove_attr(cell, Namespace(a.ns), a.local);

    {
        // The children are rebuilt only when a paragraph was actually found, so a cell with no
        // paragraphs is not rewritten.
        auto kids = cell.children();
        std::vector<XmlNode> kept;
        bool removed = false;
        for (const XmlNode& node : kids) {
            if (is_paragraph(node)) removed = true;
            else kept.push_back(node);
        }
        if (removed) {
            cell.clear_children();
            cell.insert_children(0, kept);
        }
    }

    if (const char* type = type_text(value)) {
        push_attr(cell, names.value_type, type);
        if (calcext) push_attr(cell, names.ext_value_type, type);
    }
    if (auto* v = value.get_if<CellValue::Float>()) {
        push_attr(cell, names.value, shortest_number(v->value));
    } else if (auto* p = value.get_if<CellValue::Percentage>()) {
        push_attr(cell, names.value, shortest_number(p->value));
    } else if (auto* c = value.get_if<CellValue::Currency>()) {
        push_attr(cell, names.value, shortest_number(c->amount));
        if (c->code) push_attr(cell, names.currency, *c->code);
    } else if (auto* d = value.get_if<CellValue::Date>()) {
        push_attr(cell, names.date_value, d->text);
    } else if (auto* t = value.get_if<CellValue::Time>()) {
        push_attr(cell, names.time_value, t->text);
    } else if (auto* b = value.get_if<CellValue::Boolean>()) {
        push_attr(cell, names.boolean_value, b->value ? "true" : "false");
    }

    // The display text is split on line feeds. "a\n\nb" gives three paragraphs: "a", an empty
    // self-closing one, and "b". A trailing line feed gives an empty last paragraph.
    const std::string text = value.display_text();
    // The kept children come first, so only children from this index on are new paragraphs.
    const std::size_t first_new = cell.child_count();
    if (!text.empty()) {
        std::size_t from = 0;
        while (true) {
            const std::size_t lf = text.find('\n', from);
            const std::string_view piece =
                std::string_view(text).substr(from, lf == std::string::npos ? std::string::npos : lf - from);
            XmlElement paragraph(names.paragraph, piece.empty());
            if (!piece.empty()) paragraph.push_child(XmlNode::make_text(piece));
            cell.push_child(std::move(paragraph));
            if (lf == std::string::npos) break;
            from = lf + 1;
        }
    }
    // The cell is self-closing only when it has no children left, as with an empty value and no
    // kept children.
    cell.set_self_closing(!cell.has_children());

    // The prefix for the generated text:s, text:tab and text:line-break elements is the
    // paragraph's own prefix, or "text" when it has none.
    const std::string_view prefix = names.paragraph.prefix().value_or("text");
    for (std::size_t i = first_new; i < cell.child_count(); ++i) {
        // Each paragraph starts as if after a space, so its leading spaces all become text:s.
        bool space_before = true;
        write_paragraph_text(*cell.child_element_mut(i), prefix, space_before);
    }
}

// ---------------------------------------------------------------------------------------
// Paragraph white space

namespace {

// Inline text elements whose text write_paragraph_text walks into as part of the same paragraph.
bool is_inline_wrapper(std::string_view local) {
    return local == "a" || local == "span" || local == "ruby" || local == "meta" || local == "ruby-base" ||
           local == "meta-field" || local == "bibliography-mark";
}

// After these elements the next text is treated as following a space.
bool is_break(std::string_view local) { return local == "line-break" || local == "tab" || local == "s"; }

// Text that a reader would keep exactly as it stands.
bool keeps_its_form(std::string_view text, bool space_before) {
    if (space_before && text.front() == ' ') return false;
    char previous = '\0';
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || (c == ' ' && previous == ' ')) return false;
        previous = c;
    }
    return true;
}

// One text rewritten into text nodes and text:s, text:tab and text:line-break elements.
class SpaceWriter {
public:
    // space_before is held by reference, so the state carries across all the text nodes of a
    // paragraph and back to the caller.
    SpaceWriter(std::string_view prefix, bool& space_before) : prefix_(prefix), space_before_(space_before) {}

    // Spaces are only counted until a non-space decides how they are written. Carriage returns are
    // dropped. A tab or line feed closes the buffered text and becomes its own element.
    void feed(std::string_view text) {
        for (char c : text) {
            if (c == ' ') {
                ++pending_;
            } else if (c == '\r') {
                continue;
            } else if (c == '\t' || c == '\n') {
                flush_pending_spaces();
                flush_buffer();
                out_.emplace_back(XmlElement(QName::make(prefix_, c == '\t' ? "tab" : "line-break", Namespace::Text), true));
                space_before_ = true;
            } else {
                flush_pending_spaces();
                buffer_.push_back(c);
                space_before_ = false;
            }
        }
    }

    // Pending trailing spaces are flushed before the buffer, so they become a literal space and/or
    // text:s at the end.
    std::vector<XmlNode> finish() {
        flush_pending_spaces();
        flush_buffer();
        return std::move(out_);
    }

private:
    void flush_buffer() {
        if (buffer_.empty()) return;
        out_.push_back(XmlNode::make_text(buffer_));
        buffer_.clear();
    }

    // After a character a reader keeps one space, so the first pending one stays literal;
    // the rest (or all of them where a reader would drop a space) become one text:s.
    void flush_pending_spaces() {
        if (pending_ == 0) return;
        if (!space_before_) {
            buffer_.push_back(' ');
            --pending_;
            if (pending_ == 0) {
                space_before_ = true;
                return;
            }
        }
        flush_buffer();
        XmlElement s(QName::make(prefix_, "s", Namespace::Text), true);
        if (pending_ != 1) s.push_attribute(xml::XmlAttribute(QName::make(prefix_, "c", Namespace::Text), std::to_string(pending_)));
        out_.emplace_back(std::move(s));
        pending_ = 0;
        space_before_ = true;
    }

    std::string_view prefix_;
    bool& space_before_;
    // Spaces seen but not yet written; 64 bits, so long runs do not overflow the count.
    std::uint64_t pending_ = 0;
    std::string buffer_;
    std::vector<XmlNode> out_;
};

}  // namespace

// Rewrites the white space of every text and CDATA node under the element, descending into inline
// wrappers. space_before is read at the start and left as it stands after the last text, so a
// caller can chain calls.
void write_paragraph_text(XmlElement& element, std::string_view prefix, bool& space_before) {
    // An explicit stack, so that deeply nested spans cost heap rather than call stack. Only
    // the top element changes shape, so the pointers below it stay valid.
    struct Frame {
        XmlElement* element;
        std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({&element, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        XmlElement& e = *top.element;
        // All children of this element are done; resume in its parent, whose next index was
        // already advanced.
        if (top.next >= e.child_count()) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = top.next;
        const XmlNode& node = e.child(i);
        if (const XmlElement* child = node.as_element()) {
            ++top.next;
            const auto& ns = child->name().ns();
            // Elements outside the text namespace, or with no namespace, are passed over without
            // being entered.
            if (!ns || *ns != Namespace(Namespace::Text)) continue;
            const std::string_view local = child->name().local();
            // A wrapper with no children is skipped. Other text-namespace elements that are
            // neither wrappers nor breaks are not entered and leave space_before as it was.
            if (is_inline_wrapper(local) && child->has_children()) {
                stack.push_back({e.child_element_mut(i), 0});
            } else if (is_break(local)) {
                space_before = true;
            }
            continue;
        }
        // Node kinds other than text and CDATA are passed over.
        if (node.kind() != XmlNode::Kind::Text && node.kind() != XmlNode::Kind::CData) {
            ++top.next;
            continue;
        }
        const std::string_view text = node.text();
        if (text.empty()) {
            ++top.next;
            continue;
        }
        // Text already in readable form stays untouched. Only space_before moves, to whether it
        // ends in a space.
        if (keeps_its_form(text, space_before)) {
            space_before = text.back() == ' ';
            ++top.next;
            continue;
        }
        // What a CDATA section becomes joins the text after it, so that text is rewritten
        // with it; the tree keeps no two texts side by side, so nothing else can join.
        SpaceWriter writer(prefix, space_before);
        writer.feed(text);
        std::size_t end = i + 1;
        // A CDATA node followed by a text node is rewritten as one, and both are replaced by the
        // writer's output.
        if (node.kind() == XmlNode::Kind::CData && end < e.child_count() && e.child(end).is_text())
            writer.feed(e.child(end++).text());
        const std::vector<XmlNode> nodes = writer.finish();
        e.erase_children(i, end);
        // The walk resumes at the index insert_children returns, so the nodes just written are not
        // visited again.
        top.next = e.insert_children(i, nodes);
    }
}

// ---------------------------------------------------------------------------------------
// Replacing in paragraphs

namespace {

// One text node of a cell's paragraphs: its path of child indices from the cell and the
// characters of the paragraph text it holds.
struct TextSegment {
    // The first index is the paragraph's index among the cell's children.
    std::vector<std::size_t> path;
    // The character offset in the cell's text, where paragraphs are joined by one line feed each.
    std::size_t start = 0;
    std::size_t chars = 0;
};

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "é", two bytes, counts as 1.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Counts characters as text_content does; only text nodes become segments.
void collect_segments(const XmlElement& element, std::vector<std::size_t>& path, std::size_t& at,
                      std::vector<TextSegment>& out) {
    // text:s adds its c count (1 when absent, capped at MAX_SPACE_RUN), tab and line-break add 1
    // each, and note and ruby-text add nothing. Other elements are descended into with their index
    // pushed on the path.
    for (std::size_t i = 0; i < element.child_count(); ++i) {
        const XmlNode& node = element.child(i);
        if (node.kind() == XmlNode::Kind::Text) {
            path.push_back(i);
            out.push_back({path, at, char_count(node.text())});
            path.pop_back();
            at += out.back().chars;
            continue;
        }
        // CDATA advances the count but becomes no segment, so a range touching it has a character
        // outside any segment and is refused.
        if (node.kind() == XmlNode::Kind::CData) at += char_count(node.text());
        const XmlElement* child = node.as_element();
        if (!child) continue;
        if (child->name().ns() && *child->name().ns() == Namespace::Text) {
            const std::string_view local = child->name().local();
            if (local == "s") {
                at += std::min(xml::attr_unsigned(*child, Namespace::Text, "c").value_or(1), xml::MAX_SPACE_RUN);
                continue;
            }
            if (local == "tab" || local == "line-break") {
                ++at;
                continue;
            }
            if (local == "note" || local == "ruby-text") continue;
        }
        path.push_back(i);
        collect_segments(*child, path, at, out);
        path.pop_back();
    }
}

// For example, paragraphs "ab" and "cd" give segments {[0], start 0, chars 2} and {[1], start 3,
// chars 2}, with the line feed at offset 2.
std::vector<TextSegment> paragraph_segments(const XmlElement& cell) {
    std::vector<TextSegment> out;
    std::vector<std::size_t> path;
    std::size_t at = 0;
    for (std::size_t i = 0; i < cell.child_count(); ++i) {
        const XmlElement* p = cell.child(i).as_element();
        if (!p || !p->name().matches(Namespace::Text, "p")) continue;
        // The line feed is counted only once some character has been counted before this
        // paragraph.
        if (at > 0) ++at;  // the line feed between paragraphs
        path.assign(1, i);
        collect_segments(*p, path, at, out);
    }
    return out;
}

// The segments that [start, end) lies over, first to last, when they follow one another with
// no character between them that is not theirs (a text:s, a tab, a paragraph's end); else none.
std::optional<std::pair<std::size_t, std::size_t>> covering_segments(std::span<const TextSegment> segments,
                                                                     std::size_t start, std::size_t end) {
    // An empty or reversed range covers nothing.
    if (start >= end) return std::nullopt;
    std::size_t k = 0;
    while (k < segments.size() && segments[k].start + segments[k].chars <= start) ++k;
    // start falls in a gap between segments, or past the last one.
    if (k == segments.size() || segments[k].start > start) return std::nullopt;
    const std::size_t first = k;
    // For example, with segments [0,2) and [3,5), the range [0,2) gives (0,0), while [1,4) crosses
    // the gap at 2 and gives none.
    while (end > segments[k].start + segments[k].chars) {
        if (k + 1 == segments.size() || segments[k + 1].start != segments[k].start + segments[k].chars)
            return std::nullopt;
        ++k;
    }
    return std::pair{first, k};
}

// Returns the byte index where the character numbered `chars` begins, or the text's size when
// `chars` equals its character count. For "éa", chars 1 gives byte 2.
std::size_t byte_of_char(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == 0) break;
        --chars;
    }
    return i;
}

}  // namespace

// True when every range lies over adjacent text segments; an empty list of ranges is true.
bool replaceable_in_paragraphs(const XmlElement& cell, const TextReplacement& edit) {
    const std::vector<TextSegment> segments = paragraph_segments(cell);
    return std::all_of(edit.ranges.begin(), edit.ranges.end(), [&](const auto& range) {
        return covering_segments(segments, range.first, range.second).has_value();
    });
}

// Ranges that do not lie over adjacent segments are skipped here without notice;
// replaceable_in_paragraphs tells beforehand whether any will be.
void replace_in_paragraphs(XmlElement& cell, const TextReplacement& edit) {
    const std::vector<TextSegment> segments = paragraph_segments(cell);
    // Per segment, the character ranges it loses; the replacement goes where a hit begins, so a
    // hit over several texts leaves the rest of it out of the texts that follow.
    struct Cut {
        std::size_t start, end;
        bool replaced;
    };
    // Cuts are kept in the order of edit.ranges, and the writing loop below appends from `done`
    // onward. Within one segment they must therefore come ascending and must not overlap.
    std::vector<std::vector<Cut>> local(segments.size());
    for (const auto& [start, end] : edit.ranges) {
        const auto covered = covering_segments(segments, start, end);
        if (!covered) continue;
        for (std::size_t k = covered->first; k <= covered->second; ++k) {
            const TextSegment& s = segments[k];
            // For example, the range [3,7) over segments [0,5) and [5,10) gives the cut [3,5) with
            // the replacement in the first segment and the cut [0,2) without it in the second.
            const std::size_t from = std::max(start, s.start) - s.start;
            const std::size_t to = std::min(end, s.start + s.chars) - s.start;
            local[k].push_back({from, to, k == covered->first});
        }
    }
    // From the last segment back, so that the paths of those before stay true.
    std::vector<std::size_t> edited_paragraphs;
    // Erasing or replacing a later child leaves the child indices on earlier segments' paths
    // unchanged.
    for (std::size_t k = segments.size(); k-- > 0;) {
        if (local[k].empty()) continue;
        const std::vector<std::size_t>& path = segments[k].path;
        XmlElement* parent = cell.descendant_mut(std::span(path).first(path.size() - 1));
        const std::string old(parent->child(path.back()).text());
        std::string text;
        std::size_t done = 0;  // bytes of old written
        for (const Cut& cut : local[k]) {
            const std::size_t from = byte_of_char(old, cut.start);
            text.append(old, done, from - done);
            if (cut.replaced) text.append(edit.replacement);
            done = byte_of_char(old, cut.end);
        }
        text.append(old, done);
        // A text emptied by the edit is removed rather than left as an empty node.
        if (text.empty()) parent->erase_child(path.back());
        else parent->replace_child(path.back(), XmlNode::make_text(text));
        // Segments of one paragraph come one after another, so checking only the last entry keeps
        // each paragraph once; the list runs in descending order.
        if (edited_paragraphs.empty() || edited_paragraphs.back() != path.front()) edited_paragraphs.push_back(path.front());
    }
    // Only text children changed, so the paragraph indices still hold. Each edited paragraph is
    // rewritten from its start.
    for (const std::size_t i : edited_paragraphs) {
        XmlElement& paragraph = *cell.child_element_mut(i);
        bool space_before = true;
        write_paragraph_text(paragraph, paragraph.name().prefix().value_or("text"), space_before);
    }
    // office:string-value is dropped once any paragraph changed, so it cannot disagree with the
    // new text.
    if (!edited_paragraphs.empty()) xml::remove_attr(cell, Namespace::Office, "string-value");
}

// ---------------------------------------------------------------------------------------
// Document::set_cell

namespace {

// Clamps to the largest uint64 instead of wrapping, so a huge repeat count cannot make a run's end
// fall below its start.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Covered cells are counted too, since they take up columns like ordinary cells.
bool is_cell(const XmlElement& e) {
    const auto& ns = e.name().ns();
    if (!ns || ns->id() != Namespace::Table) return false;
    const std::string_view local = e.name().local();
    return local == "table-cell" || local == "covered-table-cell";
}

// Makes one table:table-cell of the row stand for `columns` columns from `column`, appending
// cells up to it when the row is shorter (one column then); returns its child index.
std::size_t target_cell(XmlElement& row, std::uint64_t column, std::uint64_t columns, const CellQNames& names) {
    const auto children = row.children();
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlElement* cell = children[i].as_element();
        if (!cell || !is_cell(*cell)) continue;
        const std::uint64_t repeat = repeat_count(*cell, "number-columns-repeated");
        const std::uint64_t end = add_saturating(start, repeat);
        // When the run is exactly `columns` long, split_run returns i and the run itself becomes
        // the target.
        if (column < end) return split_run(row, i, column - start, columns, repeat, names.columns_repeat);
        start = end;
    }
    const std::uint64_t gap = column - start;
    if (gap >= 1) row.push_child(with_repeat(new_cell_element(names), gap, names.columns_repeat));
    row.push_child(new_cell_element(names));
    row.set_self_closing(false);
    return row.child_count() - 1;
}

}  // namespace

namespace {

// The refusals set_cell makes before it touches the tree, in its order.
std::optional<EditRefusal> write_refusal(const Document& document, const Sheet& sheet, std::uint64_t row,
                                         std::uint64_t column) {
    // The order sets which refusal wins when several apply: covered first, then formula, then a
    // missing table or row element.
    const CellAt found = cell_at(document.content, sheet, row, column);
    if (found.kind == CellKind::Covered) return EditRefusal::Covered;
    if (found.kind == CellKind::Cell && xml::attr_value(*found.element, Namespace::Table, "formula"))
        return EditRefusal::Formula;
    const XmlElement* table_view = table_element(document.content, sheet);
    const RowSpan* span = find_row_span(sheet, row);
    // A row span whose recorded path no longer resolves in the table is refused like a missing
    // cell.
    if (!table_view || (span && !table_view->descendant(span->path.indices()))) return EditRefusal::NoSuchCell;
    return std::nullopt;
}

// After a run of rows was split into `parts` elements where span `k` stood, `count` rows from
// `offset` being one of them, the spans that follow it in the same container move along.
void follow_split(Sheet& sheet, std::size_t k, std::uint64_t offset, std::uint64_t count, std::size_t parts) {
    // For example, a span from row 10 repeating 5, split at offset 2 with count 1, becomes spans
    // for rows 10 to 11, 12, and 13 to 14. With parts 3, later spans in the same container shift
    // by 2 at this depth.
    const RowSpan old = sheet.row_spans[k];
    const std::size_t depth = old.path.size() - 1;
    const auto prefix = old.path.indices().first(depth);
    for (std::size_t i = k + 1; i < sheet.row_spans.size(); ++i) {
        RowPath& path = sheet.row_spans[i].path;
        const auto indices = path.indices();
        // Only spans whose path starts with the same container and goes at least as deep are
        // shifted.
        if (indices.size() <= depth || !std::equal(prefix.begin(), prefix.end(), indices.begin())) continue;
        path.shift(depth, parts - 1);
    }
    std::vector<RowSpan> pieces;
    RowPath at = old.path;
    if (offset >= 1) {
        pieces.push_back(RowSpan{at, old.first_row, offset, old.height_pt});
        at.shift(depth, 1);
    }
    pieces.push_back(RowSpan{at, old.first_row + offset, count, old.height_pt});
    if (old.repeat - count - offset >= 1) {
        at.shift(depth, 1);
        pieces.push_back(RowSpan{at, old.first_row + offset + count, old.repeat - count - offset, old.height_pt});
    }
    sheet.row_spans[k] = std::move(pieces[0]);
    sheet.row_spans.insert(sheet.row_spans.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                           std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
}

// The path of a row that is the table's last direct child.
RowPath last_child_path(const XmlElement& table) {
    const std::size_t index = table.child_count() - 1;
    return RowPath(std::span<const std::size_t>(&index, 1));
}

// Writes one checked block of places, which one row element and one cell element stand for
// (or a single place). With `follow`, the sheet's row spans are kept true to the tree for the
// next write; its used area is left for the rebuild. True when the write changed nothing but
// the subtree of a row element that was already there, so every row kept its place.
bool write_checked(Document& document, std::size_t sheet_index, const CellRunWrite& write, const CellQNames& names,
                   bool calcext, bool follow) {
    const std::uint64_t row = write.row;
    Sheet& sheet = document.sheets[sheet_index];
    const RowSpan* span = find_row_span(sheet, row);
    // The first row past the last span; 0 for a sheet with no spans.
    const std::uint64_t rows_end =
        sheet.row_spans.empty() ? 0 : add_saturating(sheet.row_spans.back().first_row, sheet.row_spans.back().repeat);
    // write_refusal already found this sheet's table before any write, which these chained lookups
    // rely on.
    XmlElement* table = document.content.find_child_mut(Namespace::Office, "body")
                            ->find_child_mut(Namespace::Office, "spreadsheet")
                            ->child_element_mut(sheet.table_index);

    XmlElement* row_element = nullptr;
    bool in_place = false;
    if (span) {
        const auto path = span->path.indices();
        XmlElement* container = table->descendant_mut(path.first(path.size() - 1));
        const std::size_t count_before = container->child_count();
        const std::uint64_t offset = row - span->first_row;
        const std::size_t index =
            split_run(*container, path.back(), offset, write.rows, span->repeat, names.rows_repeat);
        row_element = container->child_element_mut(index);
        // No new siblings means the whole run was the target, so no row moved.
        in_place = container->child_count() == count_before;
        if (follow && !in_place) {
            const auto k = static_cast<std::size_t>(span - sheet.row_spans.data());
            // Parts equal the children gained plus the one replaced.
            follow_split(sheet, k, offset, write.rows, container->child_count() - count_before + 1);
        }
    } else {
        // For a row past every span, for example rows_end 5 and row 8: a row repeating 3 covers
        // rows 5 to 7, then the new row 8 is appended.
        const std::uint64_t gap = row - rows_end;
        if (gap >= 1) {
            table->push_child(with_repeat(new_row_element(names), gap, names.rows_repeat));
            if (follow) sheet.row_spans.push_back(RowSpan{last_child_path(*table), rows_end, gap});
        }
        table->push_child(new_row_element(names));
        table->set_self_closing(false);
        row_element = table->child_element_mut(table->child_count() - 1);
        if (follow) sheet.row_spans.push_back(RowSpan{last_child_path(*table), row, 1});
    }

    const std::size_t cell_index = target_cell(*row_element, write.column, write.columns, names);
    XmlElement& cell = *row_element->child_element_mut(cell_index);
    // A text replacement edits the existing paragraphs; otherwise the typed value is written anew.
    if (write.text) replace_in_paragraphs(cell, *write.text);
    else write_cell_value(cell, *write.value, names, calcext);
    // An absent outer style leaves the style as it is; a present but empty one removes
    // table:style-name.
    if (write.style) {
        if (*write.style) xml::set_attr(cell, names.style, **write.style);
        else xml::remove_attr(cell, Namespace::Table, "style-name");
    }
    return in_place;
}

}  // namespace

std::expected<void, EditRefusal> Document::set_cell(std::size_t sheet_index, std::uint64_t row, std::uint64_t column,
                                                    const CellValue& value) {
    const CellWrite write{row, column, &value};
    return set_cells(sheet_index, std::span<const CellWrite>(&write, 1));
}

namespace {

// A single-place write becomes a 1×1 run with no text replacement.
CellRunWrite as_run(const CellWrite& w) { return CellRunWrite{w.row, 1, w.column, 1, w.value, nullptr, w.style}; }
const CellRunWrite& as_run(const CellRunWrite& w) { return w; }

// A block must be what one row element and one cell element stand for.
bool one_run(const Document& document, const Sheet& sheet, const CellRunWrite& w) {
    // Any 1×1 write passes here; its place is created later if it does not exist yet.
    if (w.rows == 1 && w.columns == 1) return true;
    const RowSpan* span = find_row_span(sheet, w.row);
    const CellAt at = cell_at(document.content, sheet, w.row, w.column);
    // For example, with a span covering rows 10 to 14, a write from row 12 may take at most 3 rows
    // (15 - 12); 4 is refused. Columns are checked the same way against the cell's run.
    return w.rows != 0 && w.columns != 0 && span && at.kind == CellKind::Cell &&
           w.rows <= add_saturating(span->first_row, span->repeat) - w.row &&
           w.columns <= add_saturating(at.first_column, repeat_count(*at.element, "number-columns-repeated")) - w.column;
}

template <class Write>
std::expected<void, EditRefusal> write_all(Document& document, std::size_t sheet_index, std::span<const Write> writes) {
    // Checks every write before any change, then writes them in order, refreshes or rebuilds the
    // sheet index, restores formulas and drops stale results for the changed blocks.
    if (sheet_index >= document.sheets.size()) return std::unexpected(EditRefusal::NoSuchCell);
    const Sheet& sheet = document.sheets[sheet_index];
    // Everything is looked up read-only first, so that a refusal unshares nothing. A write
    // changes nothing that decides another place's refusal: splits copy a run's attributes.
    for (const Write& w : writes) {
        const CellRunWrite& run = as_run(w);
        // A zero-sized block skips the lock check; one_run then refuses it.
        if (run.rows != 0 && run.columns != 0 &&
            document.block_locked(sheet_index, run.row, run.column, add_saturating(run.row, run.rows - 1),
                                  add_saturating(run.column, run.columns - 1)))
            return std::unexpected(EditRefusal::Protected);
        if (auto refusal = write_refusal(document, sheet, w.row, w.column)) return std::unexpected(*refusal);
        if (!one_run(document, sheet, as_run(w))) return std::unexpected(EditRefusal::NoSuchCell);
    }
    // With no writes there is nothing to do after the checks, so the document stays untouched.
    if (writes.empty()) return {};

    // Formulas are kept before the tree changes and restored after the sheets are refreshed or
    // rebuilt.
    KeptFormulas formulas = keep_formulas(document);
    const CellQNames names = CellQNames::for_root(document.content);
    const bool calcext = declares_calcext(document.content);
    bool in_place = true;
    std::vector<std::uint64_t> rows;
    rows.reserve(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Row spans are kept up to date for every write but the last, since later writes look rows
        // up through them. After the last write the sheet is refreshed or rebuilt anyway.
        in_place &= write_checked(document, sheet_index, as_run(writes[i]), names, calcext, i + 1 < writes.size());
        rows.push_back(writes[i].row);
    }
    // A typed value changes one row of what may be a million: reading that row again keeps
    // the edit from holding a second index of the whole sheet beside the first.
    if (!in_place || !document.refresh_rows(sheet_index, rows)) document.rebuild_sheets();
    // No write changes a formula: formula cells are refused above.
    restore_formulas(document, std::move(formulas));
    std::vector<CellBlock> changed;
    changed.reserve(writes.size());
    for (const Write& w : writes) {
        const CellRunWrite& run = as_run(w);
        changed.push_back(CellBlock{sheet_index, run.row, run.rows, run.column, run.columns});
    }
    // Every written block is reported, including zero-sized ones, which cannot reach here because
    // one_run refuses them.
    drop_stale_results(document, changed);
    return {};
}

}  // namespace

std::expected<void, EditRefusal> Document::set_cells(std::size_t sheet_index, std::span<const CellWrite> writes) {
    // Shares write_all with set_cell_runs; each CellWrite becomes a 1×1 run.
    return write_all(*this, sheet_index, writes);
}

std::expected<void, EditRefusal> Document::set_cell_runs(std::size_t sheet_index,
                                                         std::span<const CellRunWrite> writes) {
    // Each block must match one row element and one cell element, as one_run checks.
    return write_all(*this, sheet_index, writes);
}

}  // namespace zavu::core
