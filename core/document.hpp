// core/document.hpp: the open spreadsheet (its trees, entries, metadata and styles) and the
// sheet index that maps row and column numbers onto elements of the content tree without
// expanding repeated rows or cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/doc/sheet/restructure_refusal.hpp"
#include "core/document_error.hpp"
#include "core/huge_pages.hpp"
#include "core/package.hpp"
#include "core/style.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

struct CellValue;
struct RestructureOp;
struct RowMemo;
struct KnownRow;
class FormulaIndex;

inline constexpr std::string_view SPREADSHEET_MEDIA_TYPE = "application/vnd.oasis.opendocument.spreadsheet";
// Columns are listed one per column in the index, so their number is capped.
inline constexpr std::size_t MAX_INDEXED_COLUMNS = 16384;

// What meta.xml supplies; texts verbatim.
struct Metadata {
    std::vector<std::string> keywords;
    std::optional<std::string> title;
    std::optional<std::string> subject;
    std::optional<std::string> description;
    std::optional<std::string> initial_creator;
    std::optional<std::string> creator;
    std::optional<std::string> creation_date;
    std::optional<std::string> date;
    std::optional<std::string> generator;
    std::optional<std::string> language;

    bool operator==(const Metadata&) const = default;
};

// Child-node indices from a table:table down to a row element. Almost every row is a direct
// child of its table, so one index is held without an allocation; the index holds one path
// per row element, so a path is kept to one word: the index itself, NONE for no index, or
// with LONG set, the address of the length followed by the indices.
class RowPath {
public:
    RowPath() = default;
    explicit RowPath(std::span<const std::size_t> indices);
    RowPath(const RowPath& o) : RowPath(o.indices()) {}
    RowPath(RowPath&& o) noexcept : word_(o.word_) { o.word_ = NONE; }
    RowPath& operator=(const RowPath& o) {
        if (this != &o) *this = RowPath(o);
        return *this;
    }
    RowPath& operator=(RowPath&& o) noexcept {
        std::swap(word_, o.word_);
        return *this;
    }
    ~RowPath() {
        if (is_long()) delete[] block();
    }

    std::span<const std::size_t> indices() const {
        if (word_ == NONE) return {};
        if (is_long()) return {block() + 1, block()[0]};
        return {&word_, 1};
    }
    std::size_t size() const { return indices().size(); }
    std::size_t operator[](std::size_t i) const { return indices()[i]; }
    bool operator==(const RowPath& o) const;
    // Adds `delta` to the index at `depth` (< size()).
    void shift(std::size_t depth, std::size_t delta) {
        if (is_long()) block()[1 + depth] += delta;
        else word_ += delta;
    }

private:
    static constexpr std::size_t LONG = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
    static constexpr std::size_t NONE = ~std::size_t{0};
    bool is_long() const { return (word_ & LONG) && word_ != NONE; }
    std::size_t* block() const { return reinterpret_cast<std::size_t*>(word_ & ~LONG); }
    std::size_t word_ = NONE;
};
static_assert(sizeof(RowPath) == sizeof(std::size_t));

// One table:table-row: a run of `repeat` rows starting at `first_row`; never expanded.
struct RowSpan {
    RowPath path;
    std::uint64_t first_row = 0;
    std::uint64_t repeat = 1;  // at least 1
    // Its style's row height in points, when the style gives one: the grid lays rows out
    // from the index alone, without visiting a million row elements.
    std::optional<float> height_pt;
};

// One column (repeats expanded).
struct ColumnInfo {
    std::optional<std::string> default_cell_style;
    std::optional<float> width_pt;  // the column style's width, when it has one
    bool shown = true;

    bool operator==(const ColumnInfo&) const = default;
};

struct Sheet {
    std::string name;
    std::vector<ColumnInfo> columns;   // at most MAX_INDEXED_COLUMNS
    LargeVector<RowSpan> row_spans;    // document order, first_row strictly increasing
    std::uint64_t used_rows = 0;       // rows up to and including the last with a used cell
    std::uint64_t used_columns = 0;    // one past the last column with a used cell
    std::size_t table_index = 0;       // among all child nodes of office:spreadsheet
    bool shown = true;
    bool locked = false;  // table:protected="true": only cells whose style unlocks them change
    // What the build met in each row element, for the next build to reuse where the rows
    // still share their storage (core/doc/sheet/row_index.hpp). Not part of what the index
    // says: two indexes of one tree may hold different memos.
    std::shared_ptr<RowMemo> row_memo;
};

// The same index: every field above but the memo.
bool same_index(const Sheet& a, const Sheet& b);

enum class CellKind { Cell, Covered, None };

// What sits at a place of a sheet. `element` is null exactly when `kind` is None; then
// `index` and `first_column` mean nothing.
struct CellAt {
    const xml::XmlElement* element = nullptr;
    CellKind kind = CellKind::None;
    std::size_t index = 0;           // the cell's child index within its row element
    std::uint64_t first_column = 0;  // the first column of the cell's run
};

// Why a cell may not be set.
enum class EditRefusal { Covered, Formula, NoSuchCell, Protected };

// One place and value of a block write.
struct CellWrite {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    const CellValue* value = nullptr;  // not null
    // When given, the cell's table:style-name becomes this style, or goes for none; a value
    // moved within its document keeps the style that says how readers show it.
    const std::optional<std::string>* style = nullptr;
};

struct TextReplacement;  // core/edit.hpp

// One value for a block of places that one row element and one cell element of the tree
// stand for: rows [row, row + rows) by columns [column, column + columns).
struct CellRunWrite {
    std::uint64_t row = 0;
    std::uint64_t rows = 1;
    std::uint64_t column = 0;
    std::uint64_t columns = 1;
    const CellValue* value = nullptr;  // not null, unless `text` is given
    // With it, the cell's paragraphs are edited in place (replace_in_paragraphs) and keep
    // what they hold around the replaced ranges; the value is not written.
    const TextReplacement* text = nullptr;
    const std::optional<std::string>* style = nullptr;  // as for CellWrite
};

// A character that XML cannot carry, met at the open in a part that a save writes back: the
// document can be read, but a save is refused while the character stays.
struct UnwritableAtOpen {
    std::string part;                 // "content.xml" or "styles.xml"
    char32_t character = 0;
    std::optional<std::string> cell;  // the cell that holds it, such as "Sheet1.B3", when one does

    bool operator==(const UnwritableAtOpen&) const = default;
};

// What the formulas read (core/doc/stale_results.hpp), with a copy of the content root it was
// built from: it describes the content while the two share their storage, which every change
// of the content unshares. Copies of a document share the index.
struct FormulaCache {
    std::shared_ptr<const FormulaIndex> index;
    xml::XmlElement content;
};

struct Document {
    xml::XmlElement content;
    std::optional<xml::XmlElement> styles;   // absent without styles.xml
    std::vector<PackageEntry> entries;       // archive order, content.xml and styles.xml included
    std::optional<std::string> media_type;
    Metadata metadata;
    StyleSet style_set;
    std::vector<Sheet> sheets;               // rebuilt from content after every change
    std::optional<UnwritableAtOpen> unwritable;  // as the open found the parts
    FormulaCache formula_cache;              // built when an edit first needs it

    // `limits`: what the package may inflate; the caller sets their memory_bytes from the machine.
    static std::expected<Document, DocumentError> open(std::span<const std::byte> bytes, InflateLimits limits = {});

    // Replaces the sheets by a fresh index of the content tree; call after every change of it.
    // Rows that still share their storage with rows of the index being replaced are not read
    // again.
    void rebuild_sheets();
    // The same, told of rows of the content tree whose facts the change itself worked out.
    void rebuild_sheets(LargeVector<KnownRow> known);
    // The index of sheet `sheet` brought up to date in place, after a change that touched
    // only the subtrees of the row elements holding `rows`, each left where it was. False, with
    // nothing changed, when that cannot be done without a rebuild: the index is shared, or a
    // row's repeat, height or spanned cells changed, or its used cells shrank.
    bool refresh_rows(std::size_t sheet, std::span<const std::uint64_t> rows);

    // None when the cell may be set (also where no element exists yet).
    std::optional<EditRefusal> cell_edit_block(std::size_t sheet, std::uint64_t row, std::uint64_t column) const;
    // Whether a protected sheet keeps any place of rows [top, bottom] by columns [left,
    // right] from changing (core/doc/sheet/protection.cpp).
    bool block_locked(std::size_t sheet, std::uint64_t top, std::uint64_t left, std::uint64_t bottom,
                      std::uint64_t right) const;

    // Writes the value into one cell, creating rows and cells and splitting runs as needed,
    // then rebuilds the sheets; a refusal changes nothing (core/edit.cpp).
    std::expected<void, EditRefusal> set_cell(std::size_t sheet, std::uint64_t row, std::uint64_t column,
                                              const CellValue& value);
    // The same for many places of one sheet, in order, all or none: every place is checked
    // first, so a refusal (the first in order) changes nothing. The sheets are rebuilt once.
    std::expected<void, EditRefusal> set_cells(std::size_t sheet, std::span<const CellWrite> writes);
    // The same for blocks, each written as one: the block's row and cell runs are split off as
    // runs of their own and keep their repeat, so a block of a billion places costs what one
    // place does. A block that one row and one cell element do not stand for is refused as
    // NoSuchCell; blocks must not overlap.
    std::expected<void, EditRefusal> set_cell_runs(std::size_t sheet, std::span<const CellRunWrite> writes);

    // Inserts or deletes whole rows or columns of one sheet, moving the references, as one
    // transaction on a copy of content; a refusal changes nothing (core/doc/sheet/restructure.cpp).
    std::expected<void, RestructureRefusal> restructure(std::size_t sheet, const RestructureOp& op);
};

// A save of the document: package.hpp's write_package over its trees and entries.
std::expected<std::vector<std::byte>, DocumentError> write_package(Document& document);

// `root_children`: the child nodes of meta.xml's root element.
Metadata read_metadata(xml::ChildRange root_children);

// Reads every row that does not share its storage with one that the document's current
// sheets have met.
std::vector<Sheet> build_sheets(const Document& document);
// The walk of one table:table (or row or column container) into `sheet`, reading every row.
void index_table(const xml::XmlElement& table, const StyleSet& style_set, Sheet& sheet);

// office:spreadsheet inside office:body of the content root, or null.
const xml::XmlElement* spreadsheet_element(const xml::XmlElement& content);
// The sheet's table:table element, or null.
const xml::XmlElement* table_element(const xml::XmlElement& content, const Sheet& sheet);
// The span holding `row`, or null (beyond the last span, or no spans).
const RowSpan* find_row_span(std::span<const RowSpan> spans, std::uint64_t row);
inline const RowSpan* find_row_span(const Sheet& sheet, std::uint64_t row) { return find_row_span(sheet.row_spans, row); }

const xml::XmlElement* row_element(const xml::XmlElement& content, const Sheet& sheet, std::uint64_t row);
// The same row for changing it; unshares the path to it (see the tree's mutation model).
xml::XmlElement* row_element_mut(xml::XmlElement& content, const Sheet& sheet, std::uint64_t row);

CellAt cell_at(const xml::XmlElement& content, const Sheet& sheet, std::uint64_t row, std::uint64_t column);

// The row's table:table-cell or table:covered-table-cell children at `column`, with their
// kind; for callers that already hold the row element.
CellAt cell_in_row(const xml::XmlElement& row, std::uint64_t column);

// A repeat or span count as the index reads it: absent, unreadable or 0 count as 1.
std::uint64_t repeat_count(const xml::XmlElement& element, std::string_view local);

}  // namespace zavu::core
