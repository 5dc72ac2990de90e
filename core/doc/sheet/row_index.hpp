// core/doc/sheet/row_index.hpp: the walk over a table's rows and columns, and what is known
// of each row element, kept from one index build to the next.
//
// The tree is copy-on-write, so after an edit every row element but the few it wrote still
// shares its storage with the tree the last index was built from. What the index and a
// restructure need of a row depends on nothing but the row's own subtree, so it is worked out
// once per storage and found again by the storage's identity. The kept results hold a copy of
// the table element they were read from, and with it the storage of every row they name, so
// that no storage they name can be freed and reused by another element while they can still
// be found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/doc/name_roles.hpp"
#include "core/doc/refs.hpp"
#include "core/huge_pages.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

struct Sheet;
class StyleSet;

// ---------------------------------------------------------------------------------------
// The walk

// The element children of a table, and of the containers the caller descends into, in
// document order, each with its path of child indices from the table. Iterative, since
// containers may nest as deep as the reader allows. Reads only; the tree must not change
// while the walk is in use.
class TableWalk {
public:
    explicit TableWalk(const xml::XmlElement& table) { frames_.push_back(Frame{table.children(), 0}); }

    // The next element, or null at the end.
    const xml::XmlElement* next() {
        if (current_) {
            path_.pop_back();
            current_ = nullptr;
        }
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            if (frame.next >= frame.children.size()) {
                frames_.pop_back();
                if (!frames_.empty()) path_.pop_back();
                continue;
            }
            const std::size_t i = frame.next++;
            if (const xml::XmlElement* element = frame.children[i].as_element()) {
                path_.push_back(i);
                current_ = element;
                return element;
            }
        }
        return nullptr;
    }

    // The path of the element that next() gave last.
    std::span<const std::size_t> path() const { return path_; }

    // The children of the element that next() gave last come next, before its siblings.
    void descend() {
        if (!current_) return;
        frames_.push_back(Frame{current_->children(), 0});
        current_ = nullptr;
    }

private:
    using Children = decltype(std::declval<const xml::XmlElement&>().children());
    struct Frame {
        Children children;
        std::size_t next;
    };
    std::vector<Frame> frames_;
    std::vector<std::size_t> path_;
    const xml::XmlElement* current_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// What a row holds

// How the reference walk stands to a row's subtree.
enum class RowReferences : std::uint8_t {
    None,     // nothing it would rewrite or refuse for
    Bounded,  // only formulas, every reference readable and written as a rewrite writes it
    Opaque,   // anything else: the walk has to look for itself
};

struct RowFacts {
    std::uint64_t repeat = 1;    // table:number-rows-repeated as the index reads it
    std::uint64_t used_end = 0;  // one past the last column of the row's last used cell; 0: none
    // One past the largest row and column number that a reference below names (Bounded only).
    std::uint64_t reference_row_end = 0;
    std::uint64_t reference_column_end = 0;
    // Bounded only: bit i is set when child i of the row has a formula among its own
    // attributes; `deep_formulas` when a formula sits anywhere else below the row.
    std::uint64_t formula_children = 0;
    RowReferences references = RowReferences::None;
    bool deep_formulas = false;
    bool sheetless = false;  // a reference names no sheet, so it needs the default sheet
    bool spanned = false;    // a cell, or an array formula's range, spans more than one row or column
    // The row style's height in points, when a style set was given and the style has one.
    std::optional<float> height_pt;

    bool operator==(const RowFacts&) const = default;
};

// `styles`: the document's, for the row's height; without it the height stays unknown.
RowFacts summarize_row(const xml::XmlElement& row, NameRoles& roles, const StyleSet* styles = nullptr);

// True when the reference walk would neither change nor refuse anything in a row with these
// facts, for this shift and with or without a default sheet. Asked of every row a
// restructure passes, so inline.
inline bool references_stay(const RowFacts& facts, const ReferenceShift& shift, bool has_default_sheet) {
    switch (facts.references) {
    case RowReferences::None: return true;
    case RowReferences::Opaque: return false;
    case RowReferences::Bounded: break;
    }
    if (facts.sheetless && !has_default_sheet) return false;
    // Every coordinate before the band's start keeps its place, whatever the shift.
    const std::uint64_t end = shift.axis == Axis::Rows ? facts.reference_row_end : facts.reference_column_end;
    return end <= shift.start;
}

// The facts of the row once the reference walk has rewritten it: the walk changes formula
// texts only, so all but the reference bounds stay; those stay upper bounds.
RowFacts facts_after_shift(RowFacts facts, const ReferenceShift& shift);

// ---------------------------------------------------------------------------------------
// Kept results

// The facts of a row in 16 bytes, for the usual row: a repeat and reference rows below 2^32,
// used and referenced columns below 2^16, formulas only among the first 16 children and one
// of the first 1023 row heights met. Any other row's facts are kept whole beside the list,
// and `repeat` then says where.
struct PackedRowFacts {
    std::uint32_t repeat;
    std::uint32_t reference_row_end;
    std::uint16_t used_end;
    std::uint16_t reference_column_end;
    std::uint16_t formula_children;
    std::uint16_t bits;  // references, the three flags, WIDE, then the height's number (0: none)

    static constexpr std::uint16_t DEEP = 1u << 2, SHEETLESS = 1u << 3, SPANNED = 1u << 4, WIDE = 1u << 5;
    static constexpr unsigned HEIGHT_SHIFT = 6;
    static constexpr std::size_t MAX_HEIGHTS = (1u << (16 - HEIGHT_SHIFT)) - 1;

    bool wide() const { return bits & WIDE; }
};
static_assert(sizeof(PackedRowFacts) == 16);

// The row elements of one sheet as the last build met them, in document order. A million
// rows are a million entries, so each is packed; facts() gives them back as they were put.
struct RowMemo {
    struct Entry {
        std::uintptr_t id;  // storage identity
        PackedRowFacts packed;
    };
    xml::XmlElement table;  // as it was read: keeps the storage of every row below alive
    LargeVector<Entry> entries;
    std::vector<std::size_t> spanned;  // the entries whose row has a spanned cell, in order

    void push_back(std::uintptr_t id, const RowFacts& facts) { entries.push_back(Entry{id, pack(facts, nullptr)}); }
    // Facts packed by the memo this one started from (start_from), taken as they are.
    void push_packed(std::uintptr_t id, const PackedRowFacts& packed) { entries.push_back(Entry{id, packed}); }
    // Packs heights as `previous` did, so that its packed entries that are not wide stand here
    // unchanged.
    void start_from(const RowMemo& previous) {
        heights_ = previous.heights_;
        last_height_ = 0;
    }
    // Entry k now names this storage with these facts.
    void set(std::size_t k, std::uintptr_t id, const RowFacts& facts) {
        Entry& e = entries[k];
        e = Entry{id, pack(facts, e.packed.wide() ? &wide_[e.packed.repeat] : nullptr)};
    }
    RowFacts facts(std::size_t k) const {
        RowFacts f;
        unpack(entries[k].packed, f);
        return f;
    }
    // Writes every field of `out`.
    void unpack(const PackedRowFacts& p, RowFacts& out) const;

private:
    // `slot`: a place in wide_ free for these facts, should they not pack.
    PackedRowFacts pack(const RowFacts& facts, RowFacts* slot);
    std::vector<RowFacts> wide_;   // facts that do not pack, where their entries say
    std::vector<float> heights_;   // the row heights met, in order; packed facts name them from 1
    std::size_t last_height_ = 0;  // the one named last
};

// A row whose facts a change worked out beside the memos, for the next build, named by its
// storage identity: the tree that build indexes holds the row, so that storage cannot be
// freed and reused meanwhile.
struct KnownRow {
    std::uintptr_t id;
    RowFacts facts;
};

// Finds rows among the memos of a build (one per sheet, in sheet order) and further known
// rows, by storage identity. Rows are looked for in document order: each is first expected
// just after the last one found, as the next known row, or among the next few of either
// (rows removed before it). Only after several misses in a row, when the tree no longer
// follows them (an undo that swapped trees, rows moved), is a table of all kept rows made.
class RowFinder {
public:
    // `memos`: may hold nulls. Both must outlive the finder.
    RowFinder(std::vector<const RowMemo*> memos, std::span<const KnownRow> known)
        : memos_(std::move(memos)), known_(known) {}

    // The next rows are expected from the start of the memo of sheet `sheet`.
    void start_sheet(std::size_t sheet) {
        memo_ = sheet;
        cursor_ = 0;
    }

    // `roles` decides, for an element not found where expected, whether it can be a row at
    // all before anything is searched. What it gives stays valid until the next find.
    const RowFacts* find(const xml::XmlElement& element, NameRoles& roles);

    // When the row found last came from an entry of `memo` that is not wide, that entry's
    // packing.
    const PackedRowFacts* found_packed(const RowMemo* memo) const {
        return memo && found_memo_ == memo ? found_packed_ : nullptr;
    }

    // The memo of sheet `sheet`, if any.
    const RowMemo* memo(std::size_t sheet) const { return sheet < memos_.size() ? memos_[sheet] : nullptr; }

    // The next `count` rows expected are passed over.
    void skip(std::size_t count) { cursor_ += count; }

    // The facts of the row expected `ahead` places after the one found last, when that row is
    // `element`; for fetching ahead, so it never searches. What it gives stays valid until
    // the next peek.
    const RowFacts* peek(std::size_t ahead, const xml::XmlElement& element) const {
        if (memo_ >= memos_.size() || !memos_[memo_] || cursor_ == 0) return nullptr;
        const RowMemo& memo = *memos_[memo_];
        const std::size_t j = cursor_ - 1 + ahead;
        if (j >= memo.entries.size() || memo.entries[j].id != element.storage_identity()) return nullptr;
        memo.unpack(memo.entries[j].packed, peeked_);
        return &peeked_;
    }

private:
    static constexpr std::size_t LOOK_AHEAD = 8;
    static constexpr std::size_t MISSES_BEFORE_SEARCH = 4;

    // Open addressing over storage identities; `where` is memo << 32 | index, or KNOWN | index.
    struct Table {
        LargeVector<std::pair<std::uintptr_t, std::uint64_t>> slots;
        bool made = false;
        void put(std::uintptr_t id, std::uint64_t where);
        const std::uint64_t* get(std::uintptr_t id) const;
    };
    const RowFacts* search_known(std::uintptr_t id);
    const RowFacts* search_memos(std::uintptr_t id);
    const RowFacts* found(const RowMemo& memo, std::size_t j) {
        const PackedRowFacts& packed = memo.entries[j].packed;
        memo.unpack(packed, found_);
        if (!packed.wide()) {
            found_memo_ = &memo;
            found_packed_ = &packed;
        }
        return &found_;
    }

    std::vector<const RowMemo*> memos_;
    std::span<const KnownRow> known_;
    std::size_t memo_ = 0;
    std::size_t cursor_ = 0;
    std::size_t misses_ = 0;
    std::size_t known_cursor_ = 0;
    Table known_table_;
    Table memo_table_;
    RowFacts found_;
    const RowMemo* found_memo_ = nullptr;
    const PackedRowFacts* found_packed_ = nullptr;
    mutable RowFacts peeked_;
};

// The memos of a list of sheets.
std::vector<const RowMemo*> memos_of(std::span<const Sheet> sheets);

}  // namespace zavu::core
