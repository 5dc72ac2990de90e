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

// The row elements of one sheet as the last build met them, in document order.
struct RowMemo {
    struct Entry {
        std::uintptr_t id;  // storage identity
        RowFacts facts;
    };
    xml::XmlElement table;  // as it was read: keeps the storage of every row below alive
    LargeVector<Entry> entries;
    std::vector<std::size_t> spanned;  // the entries whose row has a spanned cell, in order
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
    // all before anything is searched.
    const RowFacts* find(const xml::XmlElement& element, NameRoles& roles);

    // The next `count` rows expected are passed over.
    void skip(std::size_t count) { cursor_ += count; }

    // The facts of the row expected `ahead` places after the one found last, when that row is
    // `element`; for fetching ahead, so it never searches.
    const RowFacts* peek(std::size_t ahead, const xml::XmlElement& element) const {
        if (memo_ >= memos_.size() || !memos_[memo_] || cursor_ == 0) return nullptr;
        const auto& entries = memos_[memo_]->entries;
        const std::size_t j = cursor_ - 1 + ahead;
        return j < entries.size() && entries[j].id == element.storage_identity() ? &entries[j].facts : nullptr;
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

    std::vector<const RowMemo*> memos_;
    std::span<const KnownRow> known_;
    std::size_t memo_ = 0;
    std::size_t cursor_ = 0;
    std::size_t misses_ = 0;
    std::size_t known_cursor_ = 0;
    Table known_table_;
    Table memo_table_;
};

// The memos of a list of sheets.
std::vector<const RowMemo*> memos_of(std::span<const Sheet> sheets);

}  // namespace zavu::core
