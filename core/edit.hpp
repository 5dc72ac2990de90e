// core/edit.hpp: writing one typed value into one cell of the content tree.
//
// The tree is the only model of a sheet, so setting a cell splits repeated runs of rows and
// cells until one table:table-cell stands for the target, and rewrites that cell's value
// attributes and paragraphs. Document::set_cell (declared with Document) drives these pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/value.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {

// The names one edit writes with, carrying the prefixes that the content root declares.
struct CellQNames {
    xml::QName row;             // table:table-row
    xml::QName cell;            // table:table-cell
    xml::QName rows_repeat;     // table:number-rows-repeated
    xml::QName columns_repeat;  // table:number-columns-repeated
    xml::QName value_type;      // office:value-type
    xml::QName value;           // office:value
    xml::QName boolean_value;   // office:boolean-value
    xml::QName date_value;      // office:date-value
    xml::QName time_value;      // office:time-value
    xml::QName currency;        // office:currency
    xml::QName ext_value_type;  // calcext:value-type
    xml::QName paragraph;       // text:p
    xml::QName style;           // table:style-name

    static CellQNames for_root(const xml::XmlElement& content);
};

// Whether the content root declares the calcext namespace, which decides whether
// calcext:value-type is written beside office:value-type.
bool declares_calcext(const xml::XmlElement& content);

// Splits the repeated child at `index` so that the `count` positions from `offset` of its run
// are one element of their own, repeated `count` times; returns that element's index. A child
// that is no run, or a range that does not fit in it or is all of it, is left and its index
// returned.
std::size_t split_run(xml::XmlElement& container, std::size_t index, std::uint64_t offset, std::uint64_t count,
                      std::uint64_t repeat, const xml::QName& repeat_name);

// split_run of one position: position `offset` (< repeat) of the run becomes one element of
// its own; returns that element's index. A child that is no run (repeat 1 or
// less, no such child, not an element) is left and its index returned.
std::size_t split_repeated(xml::XmlElement& container, std::size_t index, std::uint64_t offset,
                           std::uint64_t repeat, const xml::QName& repeat_name);

// The element with its repeat attribute set to `count`, or removed for a count below 2.
xml::XmlElement with_repeat(xml::XmlElement element, std::uint64_t count, const xml::QName& repeat_name);

// A table:table-row holding one new cell.
xml::XmlElement new_row_element(const CellQNames& names);
// An empty table:table-cell without attributes.
xml::XmlElement new_cell_element(const CellQNames& names);

// Replaces the cell's value attributes, formula and paragraphs by those of `value`; every
// other attribute and child stays in its order.
void write_cell_value(xml::XmlElement& cell, const CellValue& value, const CellQNames& names, bool calcext);

// Puts the element's text into ODF's white-space form: spaces that a reader would collapse
// or drop become text:s, tabs text:tab, line feeds text:line-break, carriage returns go.
// `space_before` is true where a following space would be dropped: at the start of a
// paragraph, after a text:s, text:tab or text:line-break, and after a text ending in a space.
// `prefix` is the one new text elements get.
void write_paragraph_text(xml::XmlElement& element, std::string_view prefix, bool& space_before);

// A replacement over character ranges [first, second) of a cell's paragraph text as
// cell_paragraph_text reads it; the ranges ascend and do not overlap.
struct TextReplacement {
    std::span<const std::pair<std::size_t, std::size_t>> ranges;
    std::string_view replacement;
};

// Whether every range lies over text nodes of the cell's paragraphs that follow one another in
// the text (no text:s, tab, line break or paragraph end inside it), so that
// replace_in_paragraphs can write it into those texts alone.
bool replaceable_in_paragraphs(const xml::XmlElement& cell, const TextReplacement& edit);

// Writes the replacement over the ranges inside their text nodes, so that spans, ruby readings
// and every other element stay: a range's replacement goes into the text where it begins, and
// the rest of it leaves the texts that follow. The edited paragraphs are then put into ODF's
// white-space form, and an office:string-value, which stood for the old text, goes. Ranges
// that replaceable_in_paragraphs refuses are left.
void replace_in_paragraphs(xml::XmlElement& cell, const TextReplacement& edit);

}  // namespace zavu::core
