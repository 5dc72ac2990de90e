// core/doc/refs.cpp
//
// Sections: scanning a part without allocating; moving coordinates; writing parts back;
// one reference; one formula; the public wrappers; the walk over the content tree.
//
// The hot path (the walk over a large sheet) reads parts as views into the attribute value
// and compares sheet names without unquoting them into new strings, so a formula whose
// references do not change costs no allocation.
#include "core/doc/refs.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>

#include "core/doc/name_roles.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// The largest 0-based coordinate whose 1-based form still fits in 64 bits.
constexpr std::uint64_t MAX_INDEX = U64_MAX - 1;

RestructureRefusal cannot_move(std::string_view text) {
    return RestructureRefusal{RestructureRefusal::CannotMove, std::string(text)};
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- Scanning -------------------------------------------------------------------------

// One part as views into its text. A quoted sheet name is kept with its quote pairs still
// doubled; `NameCursor` reads it unquoted.
struct PartScan {
    std::string_view prefix;
    std::string_view sheet;
    bool has_sheet = false;
    bool quoted = false;
    std::optional<RefCoord> column;
    std::optional<RefCoord> row;
};

// Reads a sheet name character by character with every pair of single quotes as one.
struct NameCursor {
    std::string_view text;
    bool quoted = false;
    std::size_t at = 0;

    bool next(char& c) {
        if (at >= text.size()) return false;
        c = text[at++];
        if (quoted && c == '\'' && at < text.size() && text[at] == '\'') ++at;
        return true;
    }
};

bool names_equal(NameCursor a, NameCursor b) {
    if (!a.quoted && !b.quoted) return a.text == b.text;
    char ca = 0;
    char cb = 0;
    for (;;) {
        bool more_a = a.next(ca);
        bool more_b = b.next(cb);
        if (more_a != more_b) return false;
        if (!more_a) return true;
        if (ca != cb) return false;
    }
}

NameCursor cursor_of(const PartScan& part) { return NameCursor{part.sheet, part.quoted}; }
NameCursor cursor_of(std::string_view plain) { return NameCursor{plain, false}; }

bool scan_sheet(std::string_view sheet_part, PartScan& out) {
    if (sheet_part.empty()) return true;
    std::string_view name = sheet_part;
    if (name.front() == '$') name.remove_prefix(1);
    if (name.empty()) return false;
    out.has_sheet = true;
    if (name.front() == '\'') {
        if (name.size() < 2 || name.back() != '\'') return false;
        out.quoted = true;
        out.sheet = name.substr(1, name.size() - 2);
        return true;
    }
    if (name.find_first_of("#':[]") != std::string_view::npos) return false;
    out.sheet = name;
    return true;
}

bool scan_cell(std::string_view cell, PartScan& out) {
    std::size_t i = 0;
    const std::size_t n = cell.size();

    bool column_absolute = false;
    if (i < n && cell[i] == '$') {
        column_absolute = true;
        ++i;
    }
    const std::size_t letters_at = i;
    std::uint64_t letters = 0;
    for (; i < n && is_ascii_letter(cell[i]); ++i) {
        std::uint64_t digit = static_cast<std::uint64_t>((cell[i] | 0x20) - 'a' + 1);
        if (letters > (U64_MAX - digit) / 26) return false;  // no column fits it
        letters = letters * 26 + digit;
    }
    const bool has_letters = i > letters_at;
    if (column_absolute && !has_letters) return false;

    bool row_absolute = false;
    if (i < n && cell[i] == '$') {
        if (!has_letters) return false;
        row_absolute = true;
        ++i;
    }
    const std::size_t digits_at = i;
    std::uint64_t number = 0;
    for (; i < n && is_digit(cell[i]); ++i) {
        std::uint64_t digit = static_cast<std::uint64_t>(cell[i] - '0');
        if (number > (U64_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    const bool has_digits = i > digits_at;
    if (row_absolute && !has_digits) return false;
    if (i != n || (!has_letters && !has_digits)) return false;
    if (has_digits && number == 0) return false;

    if (has_letters) out.column = RefCoord{letters - 1, column_absolute};
    if (has_digits) out.row = RefCoord{number - 1, row_absolute};
    return true;
}

bool scan_part(std::string_view text, PartScan& out) {
    out = PartScan{};
    if (text.empty()) return false;
    std::size_t separator = std::string_view::npos;
    bool in_quotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') in_quotes = !in_quotes;
        else if (c == '.' && !in_quotes) separator = i;
    }
    if (separator == std::string_view::npos) return false;
    out.prefix = text.substr(0, separator + 1);
    return scan_sheet(text.substr(0, separator), out) && scan_cell(text.substr(separator + 1), out);
}

// Up to three parts: a third already makes the reference unmovable.
struct PartSplit {
    std::string_view parts[2];
    std::size_t count = 0;
    bool too_many = false;
};

PartSplit split_parts(std::string_view text) {
    PartSplit split;
    bool in_quotes = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') {
            in_quotes = !in_quotes;
        } else if (c == ':' && !in_quotes) {
            if (split.count == 2) {
                split.too_many = true;
                return split;
            }
            split.parts[split.count++] = text.substr(from, i - from);
            from = i + 1;
        }
    }
    if (split.count == 2) {
        split.too_many = true;
        return split;
    }
    split.parts[split.count++] = text.substr(from);
    return split;
}

// ---- Moving coordinates ---------------------------------------------------------------

using Coord = std::optional<RefCoord>;

// `second` is null for a one-part reference. Changes nothing unless the answer is Moved.
CoordShift shift_coords(Coord* first, Coord* second, const ReferenceShift& shift) {
    const std::uint64_t b = shift.start;
    const std::uint64_t n = shift.count;
    Coord* coords[2] = {first, second};

    if (!shift.deletes) {
        for (Coord* c : coords)
            if (c && *c && (*c)->index >= b && (n > MAX_INDEX || (*c)->index > MAX_INDEX - n))
                return CoordShift::OutOfRange;
        for (Coord* c : coords)
            if (c && *c && (*c)->index >= b) (*c)->index += n;
        return CoordShift::Moved;
    }

    if (n == 0) return CoordShift::Moved;
    const std::uint64_t d = b > U64_MAX - (n - 1) ? U64_MAX : b + (n - 1);
    const std::uint64_t e = b == 0 ? 0 : b - 1;
    auto in_band = [&](const Coord* c) { return c && *c && (*c)->index >= b && (*c)->index <= d; };
    auto outside = [&](RefCoord& c) {
        if (c.index > d) c.index -= n;
    };

    if (!second) {
        if (in_band(first)) return CoordShift::WouldDelete;
        if (*first) outside(**first);
        return CoordShift::Moved;
    }

    if (*first && *second) {
        RefCoord& x = **first;
        RefCoord& y = **second;
        const std::uint64_t lo = std::min(x.index, y.index);
        const std::uint64_t hi = std::max(x.index, y.index);
        if (lo >= b && hi <= d) return CoordShift::WouldDelete;
        // At most one of the two lies in the band: it becomes the first survivor after the
        // band when it is the lower end, the last one before it when it is the upper end.
        for (RefCoord* c : {&x, &y}) {
            if (c->index >= b && c->index <= d) c->index = c->index == lo ? b : e;
            else outside(*c);
        }
        return CoordShift::Moved;
    }

    for (Coord* c : coords) {
        if (!*c) continue;
        if (in_band(c)) (*c)->index = e;
        else outside(**c);
    }
    return CoordShift::Moved;
}

Coord* axis_coord(CellRef& part, Axis axis) { return axis == Axis::Rows ? &part.row : &part.column; }
Coord* axis_coord(PartScan& part, Axis axis) { return axis == Axis::Rows ? &part.row : &part.column; }

// ---- Writing back ---------------------------------------------------------------------

void append_column_letters(std::uint64_t column, std::string& out) {
    char letters[16];  // 26^14 > 2^64
    std::size_t count = 0;
    std::uint64_t value = column + 1;
    while (value > 0) {
        --value;
        letters[count++] = static_cast<char>('A' + value % 26);
        value /= 26;
    }
    while (count > 0) out.push_back(letters[--count]);
}

void append_part(std::string_view prefix, const Coord& column, const Coord& row, std::string& out) {
    out.append(prefix);
    if (column) {
        if (column->absolute) out.push_back('$');
        append_column_letters(column->index, out);
    }
    if (row) {
        if (row->absolute) out.push_back('$');
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, row->index + 1).ptr;
        out.append(digits, end);
    }
}

// ---- One reference --------------------------------------------------------------------

bool is_invalid_reference(std::string_view text) { return text == ".#REF!" || text.starts_with("#REF!"); }

// ---- The common form ------------------------------------------------------------------

// A part as spreadsheet writers put a reference to their own sheet: ".", then a column in
// capitals and a row without leading zeros, each maybe after "$", and nothing else. Kept
// to a size whose numbers cannot overflow, so reading it needs none of the general checks.
struct PlainPart {
    RefCoord column;
    RefCoord row;
};

// Reads a plain part from `text` at `at`, moving `at` past it.
bool read_plain_part(std::string_view text, std::size_t& at, PlainPart& part) {
    std::size_t i = at;
    const std::size_t n = text.size();
    if (i >= n || text[i] != '.') return false;
    ++i;
    part.column.absolute = i < n && text[i] == '$';
    if (part.column.absolute) ++i;
    std::uint64_t letters = 0;
    const std::size_t letters_at = i;
    for (; i < n && text[i] >= 'A' && text[i] <= 'Z'; ++i) letters = letters * 26 + static_cast<std::uint64_t>(text[i] - 'A' + 1);
    if (i == letters_at || i - letters_at > 3) return false;
    part.row.absolute = i < n && text[i] == '$';
    if (part.row.absolute) ++i;
    if (i >= n || text[i] < '1' || text[i] > '9') return false;
    std::uint64_t number = 0;
    const std::size_t digits_at = i;
    for (; i < n && is_digit(text[i]); ++i) number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (i - digits_at > 9) return false;
    part.column.index = letters - 1;
    part.row.index = number - 1;
    at = i;
    return true;
}

char* write_plain_part(const PlainPart& part, char* out) {
    *out++ = '.';
    if (part.column.absolute) *out++ = '$';
    char letters[16];  // 26^14 > 2^64
    std::size_t count = 0;
    for (std::uint64_t value = part.column.index + 1; value > 0; value /= 26) {
        --value;
        letters[count++] = static_cast<char>('A' + value % 26);
    }
    while (count > 0) *out++ = letters[--count];
    if (part.row.absolute) *out++ = '$';
    return std::to_chars(out, out + 24, part.row.index + 1).ptr;
}

enum class Plain : std::uint8_t { NotPlain, Same, Rewritten };

// Room for two parts of the largest coordinates and the colon.
constexpr std::size_t PLAIN_MAX = 2 * 48 + 1;

// The general rewrite of a reference of one or two plain parts that takes its sheet from
// `default_sheet`, which names the shifted sheet; most references of a large sheet are of
// this form. Rewritten: `buffer` holds the new text, `length` bytes.
std::expected<Plain, RestructureRefusal> rewrite_plain_reference(std::string_view text, const ReferenceShift& shift,
                                                                 char (&buffer)[PLAIN_MAX], std::size_t& length) {
    PlainPart parts[2];
    std::size_t at = 0;
    if (!read_plain_part(text, at, parts[0])) return Plain::NotPlain;
    std::size_t count = 1;
    if (at < text.size()) {
        if (text[at] != ':') return Plain::NotPlain;
        ++at;
        if (!read_plain_part(text, at, parts[1]) || at != text.size()) return Plain::NotPlain;
        count = 2;
    }
    const auto axis = [&](PlainPart& part) { return shift.axis == Axis::Rows ? &part.row : &part.column; };
    Coord first = *axis(parts[0]);
    Coord second = count == 2 ? Coord(*axis(parts[1])) : Coord();
    switch (shift_coords(&first, count == 2 ? &second : nullptr, shift)) {
    case CoordShift::WouldDelete: return std::unexpected(would_delete_result(text));
    case CoordShift::OutOfRange: return std::unexpected(cannot_move(text));
    case CoordShift::Moved: break;
    }
    if (*first == *axis(parts[0]) && (count == 1 || *second == *axis(parts[1]))) return Plain::Same;
    *axis(parts[0]) = *first;
    if (count == 2) *axis(parts[1]) = *second;
    char* end = write_plain_part(parts[0], buffer);
    if (count == 2) {
        *end++ = ':';
        end = write_plain_part(parts[1], end);
    }
    length = static_cast<std::size_t>(end - buffer);
    return Plain::Rewritten;
}

// A reference read for rewriting: its parts, and whether its sheet is the shifted one.
struct ReadReference {
    PartScan parts[2];
    std::size_t count = 0;
    bool on_sheet = false;
};

// Ok(false): an invalid "#REF!" reference, which stays as written. Refuses a reference that
// cannot be read or whose sheet cannot be told.
std::expected<bool, RestructureRefusal> read_reference(std::string_view text,
                                                       std::optional<std::string_view> default_sheet,
                                                       const ReferenceShift& shift, ReadReference& out) {
    if (is_invalid_reference(text)) return false;
    PartSplit split = split_parts(text);
    if (split.too_many) return std::unexpected(cannot_move(text));
    out.count = split.count;
    for (std::size_t i = 0; i < split.count; ++i)
        if (!scan_part(split.parts[i], out.parts[i])) return std::unexpected(cannot_move(text));

    NameCursor sheet;
    if (out.parts[0].has_sheet) sheet = cursor_of(out.parts[0]);
    else if (default_sheet) sheet = cursor_of(*default_sheet);
    else return std::unexpected(cannot_move(text));

    if (split.count == 2 && out.parts[1].has_sheet && !names_equal(cursor_of(out.parts[1]), sheet))
        return std::unexpected(cannot_move(text));
    out.on_sheet = names_equal(sheet, cursor_of(shift.sheet));
    return true;
}

void write_reference(const ReadReference& reference, std::string& scratch) {
    scratch.clear();
    for (std::size_t i = 0; i < reference.count; ++i) {
        if (i > 0) scratch.push_back(':');
        append_part(reference.parts[i].prefix, reference.parts[i].column, reference.parts[i].row, scratch);
    }
}

// rewrite_reference_to without the short path.
std::expected<bool, RestructureRefusal> rewrite_reference_generally(std::string_view text,
                                                                    std::optional<std::string_view> default_sheet,
                                                                    const ReferenceShift& shift, std::string& scratch) {
    ReadReference reference;
    auto read = read_reference(text, default_sheet, shift, reference);
    if (!read) return read;
    if (!*read || !reference.on_sheet) return false;
    PartScan* parts = reference.parts;
    Coord* second = reference.count == 2 ? axis_coord(parts[1], shift.axis) : nullptr;
    switch (shift_coords(axis_coord(parts[0], shift.axis), second, shift)) {
    case CoordShift::WouldDelete: return std::unexpected(would_delete_result(text));
    case CoordShift::OutOfRange: return std::unexpected(cannot_move(text));
    case CoordShift::Moved: break;
    }
    write_reference(reference, scratch);
    return true;
}

// Ok(false): the text stays as written. Ok(true): `scratch` holds its canonical rewrite,
// which may or may not differ from the text.
std::expected<bool, RestructureRefusal> rewrite_reference_to(std::string_view text,
                                                             std::optional<std::string_view> default_sheet,
                                                             const ReferenceShift& shift, std::string& scratch) {
    if (default_sheet && !text.empty() && text.front() == '.' && *default_sheet == shift.sheet) {
        char buffer[PLAIN_MAX];
        std::size_t length = 0;
        auto plain = rewrite_plain_reference(text, shift, buffer, length);
        if (!plain) return std::unexpected(std::move(plain.error()));
        if (*plain == Plain::Rewritten) scratch.assign(buffer, length);
        if (*plain != Plain::NotPlain) return *plain == Plain::Rewritten;
    }
    return rewrite_reference_generally(text, default_sheet, shift, scratch);
}

// ---- One formula ----------------------------------------------------------------------

// Calls `reference(open, close)` with the places of the brackets of each reference outside
// string literals, in order, while it returns true. Returns the place of a "[" left
// unclosed, else npos.
template <class Reference>
std::size_t each_reference(std::string_view formula, Reference reference) {
    const std::size_t n = formula.size();
    // Most formulas hold no reference at all; one memchr settles them.
    if (formula.find('[') == std::string_view::npos) return std::string_view::npos;
    std::size_t at = 0;
    while (at < n) {
        std::size_t open = at;
        while (open < n && formula[open] != '"' && formula[open] != '[') ++open;
        if (open == n) break;
        if (formula[open] == '"') {
            // Two quotes in a row inside a literal end it and open the next: the same.
            std::size_t close = formula.find('"', open + 1);
            if (close == std::string_view::npos) break;  // an open literal runs to the end
            at = close + 1;
            continue;
        }
        std::size_t close = open + 1;
        bool in_quotes = false;
        for (; close < n; ++close) {
            char c = formula[close];
            if (c == '\'') in_quotes = !in_quotes;
            else if (c == ']' && !in_quotes) break;
        }
        if (close == n) return open;
        if (!reference(open, close)) break;
        at = close + 1;
    }
    return std::string_view::npos;
}

struct RewriteBuffers {
    std::string scratch;  // the current reference's rewrite
    std::string out;      // the rebuilt formula, valid only when a reference changed
};

// Ok(false): no reference changed its text. Ok(true): `buffers.out` holds the new formula.
std::expected<bool, RestructureRefusal> rewrite_formula_to(std::string_view formula,
                                                           std::optional<std::string_view> default_sheet,
                                                           const ReferenceShift& shift, RewriteBuffers& buffers) {
    std::size_t copied = 0;
    bool changed = false;
    std::optional<RestructureRefusal> refusal;
    const auto replace = [&](std::size_t open, std::size_t close, std::string_view by) {
        if (!changed) buffers.out.clear();
        changed = true;
        buffers.out.append(formula.substr(copied, open + 1 - copied));
        buffers.out.append(by);
        copied = close;
    };
    const bool own_sheet = default_sheet && *default_sheet == shift.sheet;
    const std::size_t unclosed = each_reference(formula, [&](std::size_t open, std::size_t close) {
        std::string_view reference = formula.substr(open + 1, close - open - 1);
        // The short path writes straight into the output, without the scratch text.
        if (own_sheet && !reference.empty() && reference.front() == '.') {
            char buffer[PLAIN_MAX];
            std::size_t length = 0;
            auto plain = rewrite_plain_reference(reference, shift, buffer, length);
            if (!plain) {
                refusal = std::move(plain.error());
                return false;
            }
            if (*plain == Plain::Rewritten) replace(open, close, std::string_view(buffer, length));
            if (*plain != Plain::NotPlain) return true;
        }
        auto rewritten = rewrite_reference_generally(reference, default_sheet, shift, buffers.scratch);
        if (!rewritten) {
            refusal = std::move(rewritten.error());
            return false;
        }
        if (*rewritten && buffers.scratch != reference) replace(open, close, buffers.scratch);
        return true;
    });
    if (refusal) return std::unexpected(std::move(*refusal));
    if (unclosed != std::string_view::npos) return std::unexpected(cannot_move(formula.substr(unclosed + 1)));
    if (changed) buffers.out.append(formula.substr(copied));
    return changed;
}

// ---- References relative to a base cell ----------------------------------------------

// A named range or expression holds its relative coordinates as offsets from its base cell,
// so on the shift's axis they go where the base cell goes, and only absolute ones follow the
// band. `from` is the base cell's coordinate on the axis, `to` where the shift puts it.
struct Anchor {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// None when the base cell gives no coordinate on the axis to go by: its references are then
// moved as any others. A base cell that the shift cannot move refuses when it is rewritten.
std::optional<Anchor> anchor_of(std::string_view base, const ReferenceShift& shift) {
    PartScan part;
    if (!scan_part(split_parts(base).parts[0], part) || !part.has_sheet) return std::nullopt;
    Coord* coord = axis_coord(part, shift.axis);
    if (!*coord) return std::nullopt;
    const std::uint64_t from = (*coord)->index;
    if (!names_equal(cursor_of(part), cursor_of(shift.sheet))) return Anchor{from, from};
    if (shift_coords(coord, nullptr, shift) != CoordShift::Moved) return std::nullopt;
    return Anchor{from, (*coord)->index};
}

// As rewrite_reference_generally, with the relative coordinates on the axis following the
// anchor, also when the reference names another sheet than the shifted one.
std::expected<bool, RestructureRefusal> rewrite_anchored_reference(std::string_view text,
                                                                   std::optional<std::string_view> default_sheet,
                                                                   const Anchor& anchor, const ReferenceShift& shift,
                                                                   std::string& scratch) {
    ReadReference reference;
    auto read = read_reference(text, default_sheet, shift, reference);
    if (!read || !*read) return read;
    const bool on_sheet = reference.on_sheet;
    if (!on_sheet && anchor.from == anchor.to) return false;
    PartScan* parts = reference.parts;
    const std::size_t count = reference.count;

    // The absolute coordinates move with the band, as in a reference of their own.
    Coord fixed[2];
    for (std::size_t i = 0; i < count; ++i) {
        const Coord& c = *axis_coord(parts[i], shift.axis);
        if (c && c->absolute && on_sheet) fixed[i] = c;
    }
    switch (shift_coords(&fixed[0], count == 2 ? &fixed[1] : nullptr, shift)) {
    case CoordShift::WouldDelete: return std::unexpected(would_delete_result(text));
    case CoordShift::OutOfRange: return std::unexpected(cannot_move(text));
    case CoordShift::Moved: break;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Coord& c = *axis_coord(parts[i], shift.axis);
        if (!c) continue;
        if (c->absolute) {
            if (fixed[i]) c = fixed[i];
            continue;
        }
        if (anchor.to >= anchor.from) {
            if (c->index > MAX_INDEX - (anchor.to - anchor.from)) return std::unexpected(cannot_move(text));
            c->index += anchor.to - anchor.from;
        } else {
            if (c->index < anchor.from - anchor.to) return std::unexpected(cannot_move(text));
            c->index -= anchor.from - anchor.to;
        }
    }
    write_reference(reference, scratch);
    return true;
}

// rewrite_formula_to for a formula whose references go by an anchor.
std::expected<bool, RestructureRefusal> rewrite_anchored_formula(std::string_view formula,
                                                                 std::optional<std::string_view> default_sheet,
                                                                 const Anchor& anchor, const ReferenceShift& shift,
                                                                 RewriteBuffers& buffers) {
    std::size_t copied = 0;
    bool changed = false;
    std::optional<RestructureRefusal> refusal;
    const std::size_t unclosed = each_reference(formula, [&](std::size_t open, std::size_t close) {
        const std::string_view reference = formula.substr(open + 1, close - open - 1);
        auto rewritten = rewrite_anchored_reference(reference, default_sheet, anchor, shift, buffers.scratch);
        if (!rewritten) {
            refusal = std::move(rewritten.error());
            return false;
        }
        if (!*rewritten || buffers.scratch == reference) return true;
        if (!changed) buffers.out.clear();
        changed = true;
        buffers.out.append(formula.substr(copied, open + 1 - copied));
        buffers.out.append(buffers.scratch);
        copied = close;
        return true;
    });
    if (refusal) return std::unexpected(std::move(*refusal));
    if (unclosed != std::string_view::npos) return std::unexpected(cannot_move(formula.substr(unclosed + 1)));
    if (changed) buffers.out.append(formula.substr(copied));
    return changed;
}

// The cell part as format_reference_part writes it: letters in upper case, no leading zero.
bool canonical_cell(std::string_view part, const PartScan& scan) {
    std::string_view cell = part.substr(scan.prefix.size());
    bool digits = false;
    for (char c : cell) {
        if (c >= 'a' && c <= 'z') return false;
        if (is_digit(c)) {
            if (!digits && c == '0') return false;
            digits = true;
        }
    }
    return true;
}

void add_reference(std::string_view text, ReferenceBounds& bounds) {
    if (is_invalid_reference(text)) return;
    const PartSplit split = split_parts(text);
    if (split.too_many) {
        bounds.clean = false;
        return;
    }
    PartScan parts[2];
    for (std::size_t i = 0; i < split.count; ++i) {
        if (!scan_part(split.parts[i], parts[i]) || !canonical_cell(split.parts[i], parts[i])) {
            bounds.clean = false;
            return;
        }
    }
    // A second part with a sheet of its own belongs with the first part's sheet only when
    // that one is written out; against a default sheet it depends on where it stands.
    if (split.count == 2 && parts[1].has_sheet &&
        (!parts[0].has_sheet || !names_equal(cursor_of(parts[1]), cursor_of(parts[0])))) {
        bounds.clean = false;
        return;
    }
    bounds.any = true;
    if (!parts[0].has_sheet) bounds.sheetless = true;
    for (std::size_t i = 0; i < split.count; ++i) {
        if (parts[i].row) bounds.row_end = std::max(bounds.row_end, parts[i].row->index + 1);
        if (parts[i].column) bounds.column_end = std::max(bounds.column_end, parts[i].column->index + 1);
    }
}

CellRef to_cell_ref(const PartScan& scan) {
    CellRef part{std::string(scan.prefix), std::nullopt, scan.column, scan.row};
    if (scan.has_sheet) {
        std::string name;
        name.reserve(scan.sheet.size());
        NameCursor cursor = cursor_of(scan);
        for (char c = 0; cursor.next(c);) name.push_back(c);
        part.sheet = std::move(name);
    }
    return part;
}

// ---- Addresses outside formulas -------------------------------------------------------

// Calls `visit(address, at, end)` for each address of a list with spaces between them (the
// address at [at, end) of the list); `visit` answers false to stop, which the walk then does.
template <class Visit>
bool each_address(std::string_view value, Visit visit) {
    bool in_quotes = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            if (value[i] == '\'') in_quotes = !in_quotes;
            if (value[i] != ' ' || in_quotes) continue;
        }
        const std::size_t at = from;
        from = i + 1;
        if (i > at && !visit(value.substr(at, i - at), at, i)) return false;
    }
    return true;
}

// A list of addresses with spaces between them, as scenario ranges and linked cells hold
// it. One that cannot be read refuses with `phrase`, for the feature that holds it.
std::expected<bool, RestructureRefusal> rewrite_address_list(std::string_view value,
                                                             std::optional<std::string_view> default_sheet,
                                                             const ReferenceShift& shift, std::string_view phrase,
                                                             RewriteBuffers& buffers) {
    bool changed = false;
    std::size_t copied = 0;
    std::optional<RestructureRefusal> refusal;
    each_address(value, [&](std::string_view address, std::size_t at, std::size_t i) {
        auto rewritten = rewrite_reference_to(address, default_sheet, shift, buffers.scratch);
        if (!rewritten) {
            refusal = rewritten.error().kind == RestructureRefusal::CannotMove
                          ? RestructureRefusal{RestructureRefusal::DocumentHas, std::string(phrase)}
                          : std::move(rewritten.error());
            return false;
        }
        if (!*rewritten || buffers.scratch == address) return true;
        if (!changed) buffers.out.clear();
        changed = true;
        buffers.out.append(value.substr(copied, at - copied));
        buffers.out.append(buffers.scratch);
        copied = i;
        return true;
    });
    if (refusal) return std::unexpected(std::move(*refusal));
    if (changed) buffers.out.append(value.substr(copied));
    return changed;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// xlink:href: after "#" an address that the grammar reads is moved; a sheet or a name (no
// ".") is left. One written with escapes is refused rather than written back in another
// form, and so is a cell without a sheet.
std::expected<bool, RestructureRefusal> rewrite_link(std::string_view value,
                                                     std::optional<std::string_view> default_sheet,
                                                     const ReferenceShift& shift, RewriteBuffers& buffers) {
    if (!value.starts_with('#')) return false;
    const std::string_view fragment = value.substr(1);
    const RestructureRefusal refused{RestructureRefusal::DocumentHas, std::string(FEATURE_CELL_LINKS)};
    if (fragment.find('%') != std::string_view::npos) {
        std::string decoded;
        for (std::size_t i = 0; i < fragment.size(); ++i) {
            const int high = i + 2 < fragment.size() ? hex_digit(fragment[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(fragment[i + 2]) : -1;
            if (fragment[i] == '%' && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
            } else {
                decoded.push_back(fragment[i]);
            }
        }
        if (decoded.find('.') == std::string::npos) return false;
        auto rewritten = rewrite_reference_to(decoded, default_sheet, shift, buffers.scratch);
        if (!rewritten || (*rewritten && buffers.scratch != decoded)) return std::unexpected(refused);
        return false;
    }
    if (fragment.find('.') == std::string_view::npos) {
        // A cell without a sheet ("#A1") names a place whose sheet the grammar cannot tell;
        // anything else, a sheet name such as "Sheet1" too, lies past a sheet's last column.
        const PartSplit split = split_parts(fragment);
        bool cells = !split.too_many;
        for (std::size_t i = 0; cells && i < split.count; ++i) {
            PartScan scan;
            cells = scan_cell(split.parts[i], scan) && scan.column && scan.row &&
                    scan.column->index < SHEET_COLUMNS && scan.row->index < SHEET_ROWS;
        }
        if (cells) return std::unexpected(refused);
        return false;
    }
    auto rewritten = rewrite_reference_to(fragment, default_sheet, shift, buffers.scratch);
    if (!rewritten) {
        if (rewritten.error().kind == RestructureRefusal::CannotMove) return std::unexpected(refused);
        return std::unexpected(std::move(rewritten.error()));
    }
    if (!*rewritten || buffers.scratch == fragment) return false;
    buffers.out.assign("#");
    buffers.out.append(buffers.scratch);
    return true;
}

}  // namespace

// ---- Public wrappers ------------------------------------------------------------------

void add_formula_references(std::string_view formula, ReferenceBounds& bounds) {
    const std::size_t unclosed = each_reference(formula, [&](std::size_t open, std::size_t close) {
        add_reference(formula.substr(open + 1, close - open - 1), bounds);
        return bounds.clean;
    });
    if (unclosed != std::string_view::npos) bounds.clean = false;
}

bool formula_references(std::string_view formula, std::vector<std::string_view>& out) {
    return each_reference(formula, [&](std::size_t open, std::size_t close) {
               out.push_back(formula.substr(open + 1, close - open - 1));
               return true;
           }) == std::string_view::npos;
}

RewriteResult rewrite_formula(std::string_view formula, std::optional<std::string_view> default_sheet,
                              const ReferenceShift& shift) {
    RewriteBuffers buffers;
    auto changed = rewrite_formula_to(formula, default_sheet, shift, buffers);
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (*changed) return std::move(buffers.out);
    return std::string(formula);
}

RewriteResult rewrite_reference(std::string_view text, std::optional<std::string_view> default_sheet,
                                const ReferenceShift& shift) {
    std::string scratch;
    auto rewritten = rewrite_reference_to(text, default_sheet, shift, scratch);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    if (*rewritten) return scratch;
    return std::string(text);
}

std::vector<std::string_view> split_reference_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    bool in_quotes = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            in_quotes = !in_quotes;
        } else if (text[i] == ':' && !in_quotes) {
            parts.push_back(text.substr(from, i - from));
            from = i + 1;
        }
    }
    parts.push_back(text.substr(from));
    return parts;
}

std::optional<CellRef> parse_reference_part(std::string_view text) {
    PartScan scan;
    if (!scan_part(text, scan)) return std::nullopt;
    return to_cell_ref(scan);
}

CoordShift shift_reference_coords(CellRange& range, const ReferenceShift& shift) {
    Coord* second = range.second ? axis_coord(*range.second, shift.axis) : nullptr;
    return shift_coords(axis_coord(range.first, shift.axis), second, shift);
}

std::string format_reference_part(const CellRef& part) {
    std::string out;
    append_part(part.prefix, part.column, part.row, out);
    return out;
}

std::string join_reference_parts(const CellRange& range) {
    std::string out;
    append_part(range.first.prefix, range.first.column, range.first.row, out);
    if (range.second) {
        out.push_back(':');
        append_part(range.second->prefix, range.second->column, range.second->row, out);
    }
    return out;
}

RestructureRefusal would_delete_result(std::string_view text) {
    return RestructureRefusal{RestructureRefusal::WouldDelete, std::string(text)};
}

std::optional<std::vector<CellRange>> read_scenario_ranges(std::string_view value, std::string_view table) {
    std::vector<CellRange> ranges;
    const bool read = each_address(value, [&](std::string_view address, std::size_t, std::size_t) {
        const std::vector<std::string_view> parts = split_reference_parts(address);
        if (parts.size() > 2) return false;
        CellRange range;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            std::optional<CellRef> part = parse_reference_part(parts[k]);
            if (!part || !part->column || !part->row) return false;
            if (part->sheet ? *part->sheet != table : k == 0) return false;
            if (k == 0) range.first = std::move(*part);
            else range.second = std::move(*part);
        }
        ranges.push_back(std::move(range));
        return true;
    });
    if (!read || ranges.empty()) return std::nullopt;
    return ranges;
}

// ---- The walk over the content tree ---------------------------------------------------

namespace {

using xml::Namespace;
using xml::QName;
using xml::XmlElement;

bool is_table_name(const QName& name, std::string_view local) {
    if (name.local() != local) return false;
    const xml::OptNamespace& ns = name.ns();
    return ns && ns->id() == Namespace::Table;
}

// The sheet that a named expression's sheet-less references belong to: the one its base
// cell names.
std::optional<std::string> base_cell_sheet(const XmlElement& e) {
    auto base = xml::attr_value(e, Namespace::Table, "base-cell-address");
    if (!base) return std::nullopt;
    PartScan first;
    if (!scan_part(split_parts(*base).parts[0], first) || !first.has_sheet) return std::nullopt;
    return to_cell_ref(first).sheet;
}

// Depth-first over an explicit stack, so that nesting depth costs heap, not call stack.
// The tree is read through const pointers; only when an attribute changes is the path from
// the root to its element made writable, which unshares just that path of a
// copy-on-write tree. The walk is bound by memory latency on a large sheet, so each
// element's name, attributes and children are fetched once, and an element that the guide
// skips is not fetched at all.
class Walk {
public:
    Walk(XmlElement& root, std::optional<std::string_view> default_sheet, const ReferenceShift& shift,
         WalkGuide* guide)
        : root_(root), default_sheet_(default_sheet), shift_(shift), guide_(guide) {
        stack_.reserve(64);
    }

    std::expected<void, RestructureRefusal> run() {
        auto choice = ask(root_, default_sheet_, false, xml::ChildRange(), 0);
        if (!choice) return std::unexpected(std::move(choice.error()));
        if (choice->kind == WalkChoice::Skip) return {};
        enter(&root_, 0, default_sheet_, *choice, false, false);
        stack_.back().writable = &root_;
        if (auto visited = visit(); !visited) return visited;
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            const std::size_t index = next_child(top);
            if (index == top.children.size()) {
                if (top.report) guide_->left(*top.element, top.rewritten);
                stack_.pop_back();
                continue;
            }
            top.next_child = index + 1;
            const XmlElement& child = top.children[index].element();
            const bool trusted = top.trusted || top.report;
            const bool leaf = top.children_mask != WalkChoice::ALL;
            const std::optional<std::string_view> inherited = top.default_sheet;
            choice = ask(child, inherited, trusted, top.children, index);
            if (!choice) return std::unexpected(std::move(choice.error()));
            if (choice->kind == WalkChoice::Skip) {
                top.next_child = std::min<std::size_t>(top.children.size(), index + 1 + choice->then_skip);
                continue;
            }
            enter(&child, index, inherited, *choice, trusted, leaf);
            if (auto visited = visit(); !visited) return visited;
        }
        return {};
    }

private:
    struct Frame {
        const XmlElement* element;
        XmlElement* writable;  // null until something in this element or below it changes
        xml::ChildRange children;  // empty when nothing below is looked at
        std::size_t index_in_parent;
        std::size_t next_child;
        std::uint64_t children_mask;  // the children looked at, when not all
        std::optional<std::string_view> default_sheet;
        NameRole role;
        bool trusted;    // inside an element that the guide let be visited whole
        bool report;     // entered with VisitAll: the guide hears when it is left
        bool rewritten;  // something in it or below it changed
    };

    // The index of the frame's next child element to look at, or the number of children.
    static std::size_t next_child(const Frame& frame) {
        const std::size_t count = frame.children.size();
        std::size_t index = frame.next_child;
        if (frame.children_mask != WalkChoice::ALL) {
            for (; index < count && index < 64; ++index)
                if ((frame.children_mask >> index & 1) && frame.children[index].is_element()) return index;
            return count;
        }
        while (index < count && !frame.children[index].is_element()) ++index;
        return index;
    }

    std::expected<WalkChoice, RestructureRefusal> ask(const XmlElement& element,
                                                      std::optional<std::string_view> inherited, bool trusted,
                                                      const xml::ChildRange& siblings, std::size_t index) {
        if (!guide_ || trusted) return WalkChoice{};
        return guide_->enter(element, inherited, siblings, index);
    }

    // `leaf`: the element's own attributes are all that is looked at.
    void enter(const XmlElement* element, std::size_t index, std::optional<std::string_view> inherited,
               const WalkChoice& choice, bool trusted, bool leaf) {
        const NameRole role = roles_.of(element->name());
        if (role == NameRole::Table) {
            auto name = xml::attr_value(*element, Namespace::Table, "name");
            inherited = name ? std::optional<std::string_view>(table_names_.emplace_back(*name)) : std::nullopt;
        }
        const bool report = choice.kind == WalkChoice::VisitAll && !trusted;
        stack_.push_back(Frame{element, nullptr, leaf ? xml::ChildRange() : element->children(), index,
                               0, report ? choice.children : WalkChoice::ALL, inherited, role, trusted, report,
                               false});
    }

    // The attributes of the element on top of the stack.
    std::expected<void, RestructureRefusal> visit() {
        const Frame& top = stack_.back();
        std::span<const xml::XmlAttribute> attributes = top.element->attributes();
        const NameRole role = top.role;
        const std::optional<std::string_view> default_sheet = top.default_sheet;
        // What the guide lets be visited whole holds formulas only.
        const bool holders = !top.trusted && !top.report;
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            // A formula without "[" neither changes nor refuses; testing the value first
            // spares reaching for the name.
            if (attributes[i].value_contains('[') && roles_.of(attributes[i].name()) == NameRole::Formula) {
                if (auto done = rewrite(attributes, i, [&](std::string_view value) {
                        return rewrite_formula_to(value, default_sheet, shift_, buffers_);
                    });
                    !done)
                    return done;
                continue;
            }
            if (!holders) continue;
            std::expected<void, RestructureRefusal> done;
            switch (roles_.of(attributes[i].name())) {
            case NameRole::AddressHolder: {
                if (!is_table_name(attributes[i].name(), "scenario-ranges")) {
                    done = rewrite(attributes, i, [&](std::string_view value) {
                        return rewrite_address_list(value, default_sheet, shift_, FEATURE_LINKED_CONTROLS, buffers_);
                    });
                    break;
                }
                // Ranges on the scenario's own table move with that table, which the
                // restructure itself takes care of. Others would be read there all the same,
                // so one that the shift would change cannot be moved faithfully.
                const std::string_view value = attributes[i].value();
                if (default_sheet && read_scenario_ranges(value, *default_sheet)) break;
                auto changed = rewrite_address_list(value, default_sheet, shift_, FEATURE_SCENARIOS, buffers_);
                if (!changed || *changed)
                    done = std::unexpected(RestructureRefusal{RestructureRefusal::DocumentHas, std::string(FEATURE_SCENARIOS)});
                break;
            }
            case NameRole::Link:
                done = rewrite(attributes, i, [&](std::string_view value) {
                    return rewrite_link(value, default_sheet, shift_, buffers_);
                });
                break;
            default: break;
            }
            if (!done) return done;
        }

        if (role != NameRole::NamedRange && role != NameRole::NamedExpression) return {};
        const XmlElement& element = *stack_.back().element;
        const auto base = xml::attr_value(element, Namespace::Table, "base-cell-address");
        const std::optional<Anchor> anchor = base ? anchor_of(*base, shift_) : std::nullopt;
        if (role == NameRole::NamedRange) {
            for (std::size_t i = 0; i < attributes.size(); ++i) {
                const QName& attr = attributes[i].name();
                std::expected<void, RestructureRefusal> done;
                if (is_table_name(attr, "cell-range-address")) done = rewrite_reference_attribute(attributes, i, anchor, std::nullopt);
                else if (is_table_name(attr, "base-cell-address"))
                    done = rewrite_reference_attribute(attributes, i, std::nullopt, std::nullopt);
                if (!done) return done;
            }
        } else {
            const std::optional<std::string> base_sheet = base_cell_sheet(element);
            for (std::size_t i = 0; i < attributes.size(); ++i) {
                const QName& attr = attributes[i].name();
                std::expected<void, RestructureRefusal> done;
                if (is_table_name(attr, "expression")) {
                    done = rewrite(attributes, i, [&](std::string_view value) {
                        return anchor ? rewrite_anchored_formula(value, base_sheet, *anchor, shift_, buffers_)
                                      : rewrite_formula_to(value, base_sheet, shift_, buffers_);
                    });
                } else if (is_table_name(attr, "base-cell-address")) {
                    done = rewrite_reference_attribute(attributes, i, std::nullopt, std::nullopt);
                }
                if (!done) return done;
            }
        }
        return {};
    }

    // A range address, moved by the anchor when there is one.
    std::expected<void, RestructureRefusal> rewrite_reference_attribute(std::span<const xml::XmlAttribute>& attributes,
                                                                        std::size_t attribute,
                                                                        const std::optional<Anchor>& anchor,
                                                                        std::optional<std::string_view> default_sheet) {
        return rewrite(attributes, attribute, [&](std::string_view value) -> std::expected<bool, RestructureRefusal> {
            auto rewritten = anchor ? rewrite_anchored_reference(value, default_sheet, *anchor, shift_, buffers_.scratch)
                                    : rewrite_reference_to(value, default_sheet, shift_, buffers_.scratch);
            if (!rewritten) return std::unexpected(std::move(rewritten.error()));
            if (!*rewritten || buffers_.scratch == value) return false;
            buffers_.out = buffers_.scratch;
            return true;
        });
    }

    // `produce(value)` answers whether the attribute changes, leaving its new value in
    // `buffers_.out`. `attributes` is refreshed when the element had to be made writable.
    template <class Produce>
    std::expected<void, RestructureRefusal> rewrite(std::span<const xml::XmlAttribute>& attributes,
                                                    std::size_t attribute, Produce produce) {
        auto changed = produce(attributes[attribute].value());
        if (!changed) return std::unexpected(std::move(changed.error()));
        if (!*changed) return {};
        attributes = set_on_top(attribute, buffers_.out);
        for (Frame& frame : stack_) frame.rewritten = true;
        return {};
    }

    // Unshares the path from the deepest writable frame down to the top one, sets the value
    // there and points the frames at the writable elements, whose storage may have moved.
    std::span<const xml::XmlAttribute> set_on_top(std::size_t attribute, std::string_view value) {
        std::size_t first = stack_.size() - 1;
        while (!stack_[first].writable) --first;  // the root frame is always writable
        for (std::size_t i = first + 1; i < stack_.size(); ++i) {
            XmlElement* element = stack_[i - 1].writable->child_element_mut(stack_[i].index_in_parent);
            stack_[i].writable = element;
            stack_[i].element = element;
        }
        XmlElement& top = *stack_.back().writable;
        top.set_attribute_value(attribute, value);
        for (std::size_t i = first; i < stack_.size(); ++i)
            if (!stack_[i].children.empty()) stack_[i].children = stack_[i].element->children();
        return top.attributes();
    }

    XmlElement& root_;
    std::optional<std::string_view> default_sheet_;
    const ReferenceShift& shift_;
    WalkGuide* guide_;
    NameRoles roles_;
    std::vector<Frame> stack_;
    std::deque<std::string> table_names_;  // stable homes for the frames' default sheets
    RewriteBuffers buffers_;
};

}  // namespace

std::expected<void, RestructureRefusal> shift_references(XmlElement& element,
                                                         std::optional<std::string_view> default_sheet,
                                                         const ReferenceShift& shift, WalkGuide* guide) {
    return Walk(element, default_sheet, shift, guide).run();
}

}  // namespace zavu::core
