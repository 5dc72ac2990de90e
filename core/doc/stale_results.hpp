// core/doc/stale_results.hpp: the stored formula results that an edit may have made wrong.
//
// qelg does not calculate formulas. When an edit changes a cell that a formula reads, the
// result stored beside that formula is no longer known to be right, so it is dropped, and a
// reader that meets a formula without a stored result calculates it. What each formula reads
// comes from its references as the reference rewriting reads them (core/doc/refs), with named
// ranges and named expressions resolved; a formula whose inputs cannot be bounded that way
// reads every cell. The index of what the formulas read is built when an edit first needs it
// and kept with the document while its formulas stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/xml/tree.hpp"

namespace zavu::core {

struct Document;
class FormulaIndex;
struct ReferenceShift;

// Rows [row, row + rows) by columns [column, column + columns) of one sheet.
struct CellBlock {
    std::size_t sheet = 0;
    std::uint64_t row = 0;
    std::uint64_t rows = 1;
    std::uint64_t column = 0;
    std::uint64_t columns = 1;
};

// Drops the stored results of the formulas that read a place of `changed`, then of those
// that read such a formula, and so on. For writes that change no formula; keeps the sheet
// index true to the tree.
void drop_stale_results(Document& document, std::span<const CellBlock> changed);

// The formula cells whose results a restructure by `shift` may change, as blocks of the tree
// before it (ask before the change): those reading a deleted band or across an inserted one,
// those whose result depends on where a cell stands, and those reading such a formula.
std::vector<CellBlock> results_a_shift_changes(Document& document, const ReferenceShift& shift);

// After the restructure: the formula cells of `before`, where the shift moved them, lose their
// stored results. The formulas have changed, so the kept index is dropped.
void drop_shifted_results(Document& document, std::span<const CellBlock> before, const ReferenceShift& shift);

// The kept index, when it describes the content, taken before writes that change no formula
// and put back after them, so that it is not built again and the copy of the tree that it
// keeps does not make the writes copy what they change.
struct KeptFormulas {
    std::shared_ptr<const FormulaIndex> index;
};
KeptFormulas keep_formulas(Document& document);
void restore_formulas(Document& document, KeptFormulas kept);

// Builds the index of what the formulas read, unless the kept one describes the content.
void index_formulas(Document& document);

// Whether a formula cell holds a stored result: a value type, a value or a paragraph.
bool has_stored_result(const xml::XmlElement& cell);

// Removes the value type, value, date, time, boolean, string and currency attributes and the
// paragraphs; every other attribute and child stays. False, with the cell untouched, when it
// held none of them.
bool drop_stored_result(xml::XmlElement& cell);

}  // namespace zavu::core
