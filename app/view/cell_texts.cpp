/*
 * Builds the texts the sheet view shows or edits for a cell: the letters of a column, a cell's
 * shown and editable text, a formula as the content line writes it, and a refused edit's
 * translated message. Shown text prefers the cell's paragraphs and falls back on its stored value.
 */
#include "app/view/cell_texts.hpp"

#include <algorithm>

#include "core/doc/stale_results.hpp"
#include "core/value.hpp"
#include "ui/i18n.hpp"

namespace qelg {

std::string column_letters(std::size_t column) {
    std::string letters;
    for (;;) {
        letters.push_back(static_cast<char>('A' + column % 26));
        if (column < 26) break;
        // Each step takes one off, since the letters have no zero digit: for 27, 'B' is pushed,
        // then 27 / 26 − 1 = 0 gives 'A', and the reversal yields "AB".
        column = column / 26 - 1;
    }
    std::reverse(letters.begin(), letters.end());
    return letters;
}

std::string cell_edit_text(const zavu::core::xml::XmlElement& cell) {
    zavu::core::CellValue value = zavu::core::read_cell_value(cell);
    if (const auto* percentage = value.get_if<zavu::core::CellValue::Percentage>())
        return zavu::core::shortest_number(percentage->value);
    return value.display_text();
}

std::string cell_shown_text(const zavu::core::xml::XmlElement& cell) {
    std::string text = zavu::core::cell_paragraph_text(cell.children());
    // Paragraph text, when present, wins over the stored value.
    if (!text.empty()) return text;
    return zavu::core::read_cell_value(cell).display_text();
}

std::string formula_text(std::string_view formula) {
    const std::size_t marker = formula.find(":=");
    // Only the first ":=" counts: for "of:=SUM([.A1])" the marker is at 2 and the body is
    // "SUM([.A1])".
    const std::string_view body = marker == std::string_view::npos ? formula : formula.substr(marker + 2);
    if (body.starts_with('=')) return std::string(body);
    return "=" + std::string(body);
}

bool uncalculated_formula(const zavu::core::xml::XmlElement& cell) {
    return zavu::core::xml::attr_value(cell, zavu::core::xml::Namespace::Table, "formula") &&
           !zavu::core::has_stored_result(cell);
}

std::string cell_refusal_message(zavu::core::EditRefusal refusal) {
    using zavu::core::EditRefusal;
    std::string_view id;
    switch (refusal) {
        case EditRefusal::Covered:
            id = "This cell is covered by the one that spans it.";
            break;
        case EditRefusal::Formula:
            id = "This cell holds a formula, which this version does not edit.";
            break;
        case EditRefusal::NoSuchCell:
            id = "There is no cell there.";
            break;
        case EditRefusal::Protected:
            id = SHEET_PROTECTED;
            break;
    }
    return std::string(zavu::ui::tr(id));
}

}  // namespace qelg
