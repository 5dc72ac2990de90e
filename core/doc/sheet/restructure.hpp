// core/doc/sheet/restructure.hpp: inserting and deleting whole rows or columns of a sheet.
//
// The sheet is XML with runs of identical rows, columns and cells written once, so the
// operation splits and shrinks runs, copies the neighbouring row or column for a new band and
// drops emptied containers; then every reference to the sheet is moved (core/doc/refs).
// Document::restructure (declared with Document) runs it all as one transaction on a copy of
// the content tree, refusing what it cannot carry out faithfully.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/doc/refs.hpp"
#include "core/doc/sheet/restructure_refusal.hpp"
#include "core/document.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

struct RowMemo;

// A sheet's rows as its index has them, taken only while the index was built from the very
// table at hand: each row span with what the build kept of the row.
struct IndexedRows {
    std::span<const RowSpan> spans;
    const RowMemo* memo = nullptr;  // its entries go with the spans one for one

    // None when the index no longer describes `table`.
    static std::optional<IndexedRows> of(const Sheet& sheet, const xml::XmlElement& table);
};

struct RestructureOp {
    enum Kind : std::uint8_t {
        InsertRows = 0,     // count rows before row `index`
        DeleteRows = 1,     // rows index .. index + count - 1
        InsertColumns = 2,  // count columns before column `index`
        DeleteColumns = 3,  // columns index .. index + count - 1
    };

    Kind kind = InsertRows;
    std::uint64_t index = 0;  // 0-based
    std::uint64_t count = 0;

    Axis axis() const { return kind == InsertRows || kind == DeleteRows ? Axis::Rows : Axis::Columns; }
    bool deletes() const { return kind == DeleteRows || kind == DeleteColumns; }

    bool operator==(const RestructureOp&) const = default;
};

// The repeat attributes as the content root's declarations name them.
struct RepeatQNames {
    xml::QName rows;     // table:number-rows-repeated
    xml::QName columns;  // table:number-columns-repeated

    static RepeatQNames for_root(const xml::XmlElement& content);
};

// One table:table-row or table:table-column element: child indices from the table element
// (through containers), the first row or column it stands for, and its repeat count.
struct RowRun {
    RowPath path;
    std::uint64_t first_row = 0;
    std::uint64_t repeat = 1;
};

struct ColumnRun {
    RowPath path;
    std::uint64_t first_column = 0;
    std::uint64_t repeat = 1;
};

bool is_row_container(const xml::XmlElement& element);
bool is_column_container(const xml::XmlElement& element);

// The phrase of the first feature whose addresses a restructure would not move, in document
// order from office:spreadsheet; none when there is none.
std::optional<std::string_view> find_blocking_feature(const xml::XmlElement& spreadsheet);
// The same test for one element alone, without its descendants.
std::optional<std::string_view> blocking_feature_of(const xml::XmlElement& element);

// Whether the band would cut through a cell spanning several rows or columns. An insert may
// go at a span's first row or column or right after its last; a delete may take a span
// whole. With `indexed`, only the rows it knows to hold a spanned cell are read.
bool merged_cell_in_the_way(const xml::XmlElement& table, Axis axis, std::uint64_t index, bool deletes,
                            std::uint64_t count, const IndexedRows* indexed = nullptr);
// The same for the range of an array formula (its cell's matrix spans), which the band must
// take whole or leave alone just as a merged cell.
bool array_formula_in_the_way(const xml::XmlElement& table, Axis axis, std::uint64_t index, bool deletes,
                              std::uint64_t count, const IndexedRows* indexed = nullptr);

std::vector<RowRun> collect_row_runs(const xml::XmlElement& table);
std::vector<ColumnRun> collect_column_runs(const xml::XmlElement& table);

// The edits. They never fail: a place that does not exist is passed over. A delete hands the
// elements it removed to `removed` when given, so that they can still be looked at.
// With `indexed` (of a table that `table` still equals), the place is looked up in it.
void insert_rows(xml::XmlElement& table, std::uint64_t index, std::uint64_t count, const RepeatQNames& names,
                 const IndexedRows* indexed = nullptr);
void insert_columns(xml::XmlElement& table, std::uint64_t index, std::uint64_t count, const RepeatQNames& names);
void delete_band(xml::XmlElement& table, Axis axis, std::uint64_t index, std::uint64_t count,
                 const RepeatQNames& names, std::vector<xml::XmlElement>* removed = nullptr);

// Puts `element` at position `offset` (< repeat) of the run at `index`: before it for offset
// 0, otherwise between the two parts of the split run.
void insert_into_run(xml::XmlElement& container, std::size_t index, std::uint64_t offset, std::uint64_t repeat,
                     xml::XmlElement element, const xml::QName& repeat_name);

// An empty table:table-cell with only the cell's style, for a new row or column; a covered
// cell gives an ordinary one.
xml::XmlElement blank_cell_copy(const xml::XmlElement& cell, std::uint64_t repeat, const xml::QName& columns_repeat);

// Removes positions [start, end) of the rows or columns inside `container`, shrinking runs
// that reach into the band and removing containers left without elements. `position` is the
// first position of the container and is advanced past it.
void remove_band_in(xml::XmlElement& container, std::uint64_t& position, std::uint64_t start, std::uint64_t end,
                    const xml::QName& repeat_name, bool (*is_container)(const xml::XmlElement&),
                    std::string_view item_local, std::vector<xml::XmlElement>* removed = nullptr);

}  // namespace zavu::core
