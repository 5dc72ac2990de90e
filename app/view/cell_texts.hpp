// app/view/cell_texts.hpp: the small texts that the sheet view's parts share: the letters
// that name a column, the text a cell shows, the text an in-cell edit starts from and the
// message of a refused edit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/document.hpp"
#include "core/xml/tree.hpp"

namespace qelg {

// Bijective base 26: 0 is "A", 25 "Z", 26 "AA", 16383 (the last column) "XFD".
std::string column_letters(std::size_t column);

// The text an edit of `cell` starts from: the display text of its value, except that a
// percentage gives its stored fraction (0.25, not 25%), so that committing an edit left
// unchanged parses back to the same number and writes nothing.
std::string cell_edit_text(const zavu::core::xml::XmlElement& cell);

// What the grid and the content line show of `cell`: its paragraph text; for a value stored
// without any (as some producers write them), the display text of its value.
std::string cell_shown_text(const zavu::core::xml::XmlElement& cell);

// A table:formula as the content line shows it: "=" and the formula after its namespace prefix
// (of:=SUM([.A1:.A3]) shows as =SUM([.A1:.A3])). A formula written without a prefix keeps its own
// "=" (=SQRT([.A1]) shows as it is, not with a second one).
std::string formula_text(std::string_view formula);

// Whether `cell` holds a formula but no result of it: none was stored, or an edit dropped it
// as stale. Such a cell never shows a value, since qelg does not calculate.
bool uncalculated_formula(const zavu::core::xml::XmlElement& cell);

// The message id for every change that a protected sheet refuses.
inline constexpr const char* SHEET_PROTECTED = "This sheet is protected.";

// The message line's text for a refused cell edit, translated through the installed
// catalogue (the English message id when there is none).
std::string cell_refusal_message(zavu::core::EditRefusal refusal);

}  // namespace qelg
