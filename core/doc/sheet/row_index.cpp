// core/doc/sheet/row_index.cpp
//
// Sections: what a row holds, finding kept rows.
#include "core/doc/sheet/row_index.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>
#include <utility>

#include "core/document.hpp"

namespace zavu::core {

using xml::XmlElement;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Clamps at U64_MAX instead of wrapping, so column sums and shifted reference ends stay upper
// bounds: a = U64_MAX - 2 and b = 5 give U64_MAX.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > U64_MAX - a ? U64_MAX : a + b; }

// A repeat or span count as repeat_count reads it. Plain digits, the usual form, are read
// here; anything else goes the general way, which trims white space and takes a "+".
std::uint64_t count_of(std::string_view value, const XmlElement& element, std::string_view local) {
    // Nineteen decimal digits can never overflow 64 bits, so the fast path needs no overflow
    // check; longer or empty values take the general way.
    if (!value.empty() && value.size() <= 19) {
        std::uint64_t n = 0;
        bool digits = true;
        for (char c : value) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // A zero count is read as 1, so "0" counts one item and "12" counts twelve.
        if (digits) return n > 0 ? n : 1;
    }
    return repeat_count(element, local);
}

// Gathers one row's RowFacts in a single pass: facts_ and bounds_ build up over the row's
// attributes, its cells and every other subtree below it, so each object serves one row only.
class RowSummary {
public:
    RowSummary(NameRoles& roles, const StyleSet* styles) : roles_(roles), styles_(styles) {}

    // Only the first repeat and the first style attribute are taken; a later duplicate goes to
    // note_attribute, which reacts only to formulas, blocking roles, address holders and '#'
    // links.
    RowFacts run(const XmlElement& row) {
        bool repeat_seen = false, style_seen = false;
        for (const auto& a : row.attributes()) {
            const NameRole role = roles_.of(a.name());
            if (role == NameRole::RowsRepeated && !repeat_seen) {
                repeat_seen = true;
                facts_.repeat = count_of(a.value(), row, "number-rows-repeated");
            } else if (role == NameRole::StyleName && !style_seen) {
                style_seen = true;
                if (styles_) facts_.height_pt = styles_->resolve(StyleFamily::TableRow, a.value())->row_height;
            } else {
                note_attribute(role, a.value(), ON_ROW);
            }
        }
        // Cells add their repeat to the running column, and used_end keeps the end of the last
        // used one: cells repeating 3 (empty), 2 (with a value) and 4 (empty) bring column to 3, 5
        // and 9, and leave used_end at 5.
        std::uint64_t column = 0;
        const auto children = row.children();
        for (std::size_t i = 0; i < children.size(); ++i) {
            const XmlElement* child = children[i].as_element();
            if (!child) continue;
            const NameRole role = roles_.of(child->name());
            if (role != NameRole::TableCell && role != NameRole::CoveredCell) {
                note_subtree(*child);
                continue;
            }
            // `i` counts every child node, text included, so formula_children bits go by child
            // position, not by cell number.
            const auto [repeat, used] = cell(*child, i);
            column = add_saturating(column, repeat);
            if (used) facts_.used_end = column;
        }
        // A row becomes Bounded only when some reference was read and nothing made it Opaque.
        if (bounds_.any && facts_.references != RowReferences::Opaque) {
            facts_.references = RowReferences::Bounded;
            facts_.sheetless = bounds_.sheetless;
            facts_.reference_row_end = bounds_.row_end;
            facts_.reference_column_end = bounds_.column_end;
        }
        // Clears the Bounded-only fields for None and Opaque rows, so they never keep what was
        // read before the row turned opaque.
        if (facts_.references != RowReferences::Bounded) {
            facts_.sheetless = facts_.deep_formulas = false;
            facts_.reference_row_end = facts_.reference_column_end = facts_.formula_children = 0;
        }
        return facts_;
    }

private:
    // The columns a cell covers and whether it is used (a value type, a formula or a
    // paragraph); spans and references go into the facts.
    std::pair<std::uint64_t, bool> cell(const XmlElement& cell, std::size_t index) {
        std::uint64_t repeat = 1;
        bool used = false;
        bool repeat_seen = false, rows_span_seen = false, columns_span_seen = false, matrix_rows_seen = false,
             matrix_columns_seen = false;
        for (const auto& a : cell.attributes()) {
            const NameRole role = roles_.of(a.name());
            switch (role) {
            case NameRole::ColumnsRepeated:
                if (!repeat_seen) repeat = count_of(a.value(), cell, "number-columns-repeated");
                repeat_seen = true;
                break;
            case NameRole::RowsSpanned:
                if (!rows_span_seen && count_of(a.value(), cell, "number-rows-spanned") > 1) facts_.spanned = true;
                rows_span_seen = true;
                break;
            case NameRole::ColumnsSpanned:
                if (!columns_span_seen && count_of(a.value(), cell, "number-columns-spanned") > 1)
                    facts_.spanned = true;
                columns_span_seen = true;
                break;
            case NameRole::MatrixRowsSpanned:
                if (!matrix_rows_seen && count_of(a.value(), cell, "number-matrix-rows-spanned") > 1)
                    facts_.spanned = true;
                matrix_rows_seen = true;
                break;
            case NameRole::MatrixColumnsSpanned:
                if (!matrix_columns_seen && count_of(a.value(), cell, "number-matrix-columns-spanned") > 1)
                    facts_.spanned = true;
                matrix_columns_seen = true;
                break;
            case NameRole::ValueType: used = true; break;
            case NameRole::Formula:
                used = true;
                note_attribute(role, a.value(), index);
                break;
            default: note_attribute(role, a.value(), index); break;
            }
        }
        // Element children are still walked for references after a paragraph has marked the cell
        // used.
        for (const auto& node : cell.children()) {
            const XmlElement* child = node.as_element();
            if (!child) continue;
            if (roles_.of(child->name()) == NameRole::Paragraph) used = true;
            note_subtree(*child);
        }
        return {repeat, used};
    }

    // Both markers sit at the top of the size_t range, so neither can be mistaken for a child
    // index below 64.
    static constexpr std::size_t ON_ROW = ~std::size_t{0} - 1;
    static constexpr std::size_t DEEP = ~std::size_t{0};

    // `where`: ON_ROW, the index of the row's child whose attribute it is, or DEEP.
    void note_attribute(NameRole role, std::string_view value, std::size_t where) {
        if (role == NameRole::Formula) {
            if (facts_.references == RowReferences::Opaque) return;
            add_formula_references(value, bounds_);
            // One unreadable reference makes the whole row Opaque; later formulas are then ignored
            // by the early return above.
            if (!bounds_.clean) facts_.references = RowReferences::Opaque;
            if (where < 64) facts_.formula_children |= std::uint64_t{1} << where;
            else if (where != ON_ROW) facts_.deep_formulas = true;
        } else if (role == NameRole::Blocking || role == NameRole::AddressHolder ||
                   (role == NameRole::Link && value.starts_with('#'))) {
            // Blocking features, address holders and in-document links ('#') are left for the
            // reference walk to look at itself.
            facts_.references = RowReferences::Opaque;
        }
    }

    // What the reference walk would look at in an element and below it: formulas, named
    // ranges and expressions, tables, and whatever may stop a restructure.
    void note_subtree(const XmlElement& top) {
        // Depth first with an explicit stack reused from call to call; it stops as soon as the row
        // turns Opaque.
        if (facts_.references == RowReferences::Opaque) return;
        pending_.clear();
        pending_.push_back(&top);
        while (!pending_.empty() && facts_.references != RowReferences::Opaque) {
            const XmlElement* e = pending_.back();
            pending_.pop_back();
            switch (roles_.of(e->name())) {
            case NameRole::Table:
            case NameRole::NamedRange:
            case NameRole::NamedExpression:
            // Tables, named ranges and expressions and anything that may block make the row Opaque
            // before their attributes are read.
            case NameRole::MayBlock: facts_.references = RowReferences::Opaque; return;
            default: break;
            }
            for (const auto& a : e->attributes()) note_attribute(roles_.of(a.name()), a.value(), DEEP);
            for (const auto& node : e->children())
                if (const XmlElement* child = node.as_element()) pending_.push_back(child);
        }
    }

    NameRoles& roles_;
    const StyleSet* styles_;
    RowFacts facts_;
    ReferenceBounds bounds_;
    std::vector<const XmlElement*> pending_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// What a row holds

RowFacts summarize_row(const XmlElement& row, NameRoles& roles, const StyleSet* styles) {
    // A fresh summary per row, so no facts or bounds carry over between rows.
    return RowSummary(roles, styles).run(row);
}

// Only an insert can push a bound up; a delete only lowers coordinates, so the old ends stay upper
// bounds and the facts are returned as they are.
RowFacts facts_after_shift(RowFacts facts, const ReferenceShift& shift) {
    if (facts.references != RowReferences::Bounded || shift.deletes) return facts;
    std::uint64_t& end = shift.axis == Axis::Rows ? facts.reference_row_end : facts.reference_column_end;
    // With rows inserted at start 10, count 3: a reference_row_end of 15 becomes 18, while an end
    // of 10 stays, since references up to row 9 keep their place.
    if (end > shift.start) end = add_saturating(end, shift.count);
    return facts;
}

// ---------------------------------------------------------------------------------------
// Kept results

PackedRowFacts RowMemo::pack(const RowFacts& facts, RowFacts* slot) {
    constexpr std::uint64_t U32 = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t U16 = std::numeric_limits<std::uint16_t>::max();
    // Heights are numbered from 1 in heights_; 0 means the row has none.
    std::size_t height = 0;
    if (facts.height_pt) {
        // Compared as bits, so that every height, whatever its value, comes back as it went in.
        const auto same = [&](float h) { return std::bit_cast<std::uint32_t>(h) == std::bit_cast<std::uint32_t>(*facts.height_pt); };
        // Rows in a run mostly share one height, so the last one named is tried first.
        if (last_height_ != 0 && same(heights_[last_height_ - 1])) {
            height = last_height_;
        } else {
            const auto it = std::find_if(heights_.begin(), heights_.end(), same);
            height = static_cast<std::size_t>(it - heights_.begin()) + 1;
            // Once MAX_HEIGHTS heights are kept, an unseen height gets a number past
            // heights_.size(), which fails `fits` below and makes the facts wide.
            if (it == heights_.end() && heights_.size() < PackedRowFacts::MAX_HEIGHTS) heights_.push_back(*facts.height_pt);
            if (height <= heights_.size()) last_height_ = height;
        }
    }
    // Each field must fit its packed width; formula_children within 16 bits means formulas only
    // among the first 16 children.
    const bool fits = facts.repeat <= U32 && facts.reference_row_end <= U32 && facts.used_end <= U16 &&
                      facts.reference_column_end <= U16 && facts.formula_children <= U16 &&
                      height <= heights_.size();
    if (!fits) {
        std::uint32_t where;
        // A given slot (from set) is overwritten in place, so rewriting a wide entry does not grow
        // wide_; otherwise the facts are appended and their index goes into the repeat field
        // beside the WIDE bit.
        if (slot) {
            *slot = facts;
            where = static_cast<std::uint32_t>(slot - wide_.data());
        } else {
            where = static_cast<std::uint32_t>(wide_.size());
            wide_.push_back(facts);
        }
        return PackedRowFacts{where, 0, 0, 0, 0, PackedRowFacts::WIDE};
    }
    // Bits 0-1 hold the references value, then DEEP, SHEETLESS, SPANNED and WIDE, and the height
    // number from bit 6: Bounded (1), spanned, height 2 give 1 | 16 | 128 = 145.
    auto bits = static_cast<unsigned>(facts.references) | (facts.deep_formulas ? PackedRowFacts::DEEP : 0u) |
                (facts.sheetless ? PackedRowFacts::SHEETLESS : 0u) | (facts.spanned ? PackedRowFacts::SPANNED : 0u) |
                static_cast<unsigned>(height) << PackedRowFacts::HEIGHT_SHIFT;
    return PackedRowFacts{static_cast<std::uint32_t>(facts.repeat), static_cast<std::uint32_t>(facts.reference_row_end),
                          static_cast<std::uint16_t>(facts.used_end), static_cast<std::uint16_t>(facts.reference_column_end),
                          static_cast<std::uint16_t>(facts.formula_children), static_cast<std::uint16_t>(bits)};
}

// Wide entries are copied whole from wide_ at the index held in `repeat`; any other entry is
// rebuilt field by field.
void RowMemo::unpack(const PackedRowFacts& p, RowFacts& out) const {
    if (p.wide()) {
        out = wide_[p.repeat];
        return;
    }
    out.repeat = p.repeat;
    out.used_end = p.used_end;
    out.reference_row_end = p.reference_row_end;
    out.reference_column_end = p.reference_column_end;
    out.formula_children = p.formula_children;
    out.references = static_cast<RowReferences>(p.bits & 3u);
    out.deep_formulas = p.bits & PackedRowFacts::DEEP;
    out.sheetless = p.bits & PackedRowFacts::SHEETLESS;
    out.spanned = p.bits & PackedRowFacts::SPANNED;
    // Height number 0 resets the optional, so every field of `out` is written either way.
    if (const unsigned height = p.bits >> PackedRowFacts::HEIGHT_SHIFT) out.height_pt = heights_[height - 1];
    else out.height_pt.reset();
}

// ---------------------------------------------------------------------------------------
// Finding kept rows

namespace {

// Drops the four always-zero low bits, mixes the rest by the multiply and takes bits from 20 up;
// `mask` is the slot count minus 1, the count being a power of two.
std::size_t slot_of(std::uintptr_t id, std::size_t mask) {
    // Storage is at least 16-byte aligned; the multiply spreads the rest over the table.
    return static_cast<std::size_t>(((id >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

}  // namespace

// Linear probing; id 0 marks an empty slot and so is never stored, and a duplicate id keeps its
// first place.
void RowFinder::Table::put(std::uintptr_t id, std::uint64_t where) {
    if (id == 0) return;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = slot_of(id, mask);; i = (i + 1) & mask) {
        if (slots[i].first == id) return;  // the same storage twice: one place will do
        if (slots[i].first == 0) {
            slots[i] = {id, where};
            return;
        }
    }
}

// The probe ends at an empty slot, which the tables always have since they get at least twice as
// many slots as entries; a table never made has no slots and finds nothing.
const std::uint64_t* RowFinder::Table::get(std::uintptr_t id) const {
    if (slots.empty()) return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = slot_of(id, mask);; i = (i + 1) & mask) {
        if (slots[i].first == id) return &slots[i].second;
        if (slots[i].first == 0) return nullptr;
    }
}

// The table is built once, on the first search, over the index of each known row.
const RowFacts* RowFinder::search_known(std::uintptr_t id) {
    if (known_.empty()) return nullptr;
    if (!known_table_.made) {
        known_table_.made = true;
        known_table_.slots.assign(std::bit_ceil(2 * known_.size()), {0, 0});
        for (std::size_t j = 0; j < known_.size(); ++j) known_table_.put(known_[j].id, j);
    }
    const std::uint64_t* where = known_table_.get(id);
    if (!where) return nullptr;
    // Most known rows were rewritten in place of the row expected here.
    ++cursor_;
    known_cursor_ = static_cast<std::size_t>(*where) + 1;
    return &known_[*where].facts;
}

// `made` is set before counting, so with no entries the count is not redone and later lookups find
// nothing in the empty table.
const RowFacts* RowFinder::search_memos(std::uintptr_t id) {
    if (!memo_table_.made) {
        memo_table_.made = true;
        std::size_t count = 0;
        for (const RowMemo* memo : memos_)
            if (memo) count += memo->entries.size();
        if (count == 0) return nullptr;
        memo_table_.slots.assign(std::bit_ceil(2 * count), {0, 0});
        for (std::size_t m = 0; m < memos_.size(); ++m) {
            if (!memos_[m]) continue;
            const auto& entries = memos_[m]->entries;
            // The place packs the sheet in the high 32 bits and the entry in the low ones: sheet
            // 2, entry 5 give (2 << 32) | 5.
            for (std::size_t j = 0; j < entries.size(); ++j) memo_table_.put(entries[j].id, std::uint64_t{m} << 32 | j);
        }
    }
    const std::uint64_t* where = memo_table_.get(id);
    if (!where) return nullptr;
    // The search switches to the memo it hit and resumes after the entry, so the rows that follow
    // are again expected one after another.
    memo_ = static_cast<std::size_t>(*where >> 32);
    const std::size_t j = static_cast<std::size_t>(*where & 0xFFFFFFFFu);
    cursor_ = j + 1;
    return found(*memos_[memo_], j);
}

// Tries, in order: the next memo entry, the next known row, the next few entries of each, and, for
// rows only, the search tables once misses have piled up.
const RowFacts* RowFinder::find(const XmlElement& element, NameRoles& roles) {
    // Cleared first so that found_packed only reports this call's result.
    found_memo_ = nullptr;
    const std::uintptr_t id = element.storage_identity();
    // Identity 0 marks empty table slots, so an element without one is never looked for.
    if (id == 0) return nullptr;
    const RowMemo* memo = memo_ < memos_.size() ? memos_[memo_] : nullptr;
    if (memo && cursor_ < memo->entries.size() && memo->entries[cursor_].id == id) {
        misses_ = 0;
        return found(*memo, cursor_++);
    }
    // A row that a change rewrote comes in the place of the one it replaced.
    if (known_cursor_ < known_.size() && known_[known_cursor_].id == id) {
        misses_ = 0;
        // A known row takes the place of a memo row, so the memo cursor moves past that row too.
        ++cursor_;
        return &known_[known_cursor_++].facts;
    }
    if (memo) {
        const std::size_t end = std::min(memo->entries.size(), cursor_ + LOOK_AHEAD);
        // Starts after cursor_, already checked: with cursor_ at 10 and entries 10 and 11 deleted,
        // a row stored as entry 12 is found and cursor_ becomes 13.
        for (std::size_t j = cursor_ + 1; j < end; ++j) {
            if (memo->entries[j].id != id) continue;
            cursor_ = j + 1;
            misses_ = 0;
            return found(*memo, j);
        }
    }
    const std::size_t known_end = std::min(known_.size(), known_cursor_ + LOOK_AHEAD);
    for (std::size_t j = known_cursor_ + 1; j < known_end; ++j) {
        if (known_[j].id != id) continue;
        misses_ = 0;
        ++cursor_;
        known_cursor_ = j + 1;
        return &known_[j].facts;
    }
    // Only a row can have been kept; anything else is not worth a search.
    if (roles.of(element.name()) != NameRole::TableRow) return nullptr;
    // A new row (inserted, or split off a run) is the usual miss; a search pays only once
    // the rows have stopped following the memo.
    if (++misses_ < MISSES_BEFORE_SEARCH) return nullptr;
    const RowFacts* facts = search_known(id);
    if (!facts) facts = search_memos(id);
    if (facts) misses_ = 0;
    return facts;
}

// One entry per sheet in sheet order, null where a sheet has no memo, as RowFinder and start_sheet
// expect.
std::vector<const RowMemo*> memos_of(std::span<const Sheet> sheets) {
    std::vector<const RowMemo*> memos;
    memos.reserve(sheets.size());
    for (const Sheet& sheet : sheets) memos.push_back(sheet.row_memo.get());
    return memos;
}

}  // namespace zavu::core
