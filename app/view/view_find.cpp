// The sheet view's part of find and replace: the search over the shown sheets, the installing
// of a match list and the writing of replacements.
#include <algorithm>
#include <limits>

#include "app/view/view.hpp"
#include "core/value.hpp"
#include "ui/find_bar.hpp"

namespace qelg {

using namespace zavu::core;
using zavu::ui::FindMatch;
using zavu::ui::ReplaceCounts;

namespace {

// A hit within one row element, at a column.
struct RowHit {
    std::uint64_t column = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The hits of a row's cells within the first `used_columns` columns. A cell repeated over
// several columns is found at each of them; covered cells are never searched, so a merged
// cell is found once, at its own place.
void row_hits(const xml::XmlElement& row, std::uint64_t used_columns, zavu::ui::TextMatcher& matcher,
              std::vector<RowHit>& hits) {
    hits.clear();
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::uint64_t start = 0;
    for (const xml::XmlNode& child : row.children()) {
        if (start >= used_columns) break;
        const xml::XmlElement* cell = child.as_element();
        if (!cell) continue;
        const bool plain = cell->name().matches(xml::Namespace::Table, "table-cell");
        if (!plain && !cell->name().matches(xml::Namespace::Table, "covered-table-cell")) continue;
        const std::uint64_t end =
            std::min(saturating_add(start, repeat_count(*cell, "number-columns-repeated")), used_columns);
        if (plain) {
            // The written text for every kind of value; a formula's stored result, never the formula.
            matcher.find(cell_paragraph_text(cell->children()), found);
            if (!found.empty()) {
                for (std::uint64_t column = start; column < end; ++column)
                    for (const auto& [s, e] : found) hits.push_back({column, s, e});
            }
        }
        start = end;
    }
}

}  // namespace

std::vector<FindMatch> SheetView::find(std::string_view needle) const {
    std::vector<FindMatch> found;
    if (needle.empty() || !document) return found;
    const Document& doc = *document;
    zavu::ui::TextMatcher matcher(needle);
    std::vector<RowHit> hits;
    for (std::size_t s = 0; s < doc.sheets.size(); ++s) {
        const Sheet& sheet = doc.sheets[s];
        if (!sheet.shown) continue;  // hidden sheets are not searched
        const xml::XmlElement* table = table_element(doc.content, sheet);
        if (!table) continue;
        for (const RowSpan& span : sheet.row_spans) {
            if (span.first_row >= sheet.used_rows) break;
            const xml::XmlElement* row = table->descendant(span.path.indices());
            if (!row) continue;
            // A repeated row holds the same cells at every row it stands for.
            row_hits(*row, sheet.used_columns, matcher, hits);
            if (hits.empty()) continue;
            const std::uint64_t end_row = std::min(saturating_add(span.first_row, span.repeat), sheet.used_rows);
            for (std::uint64_t r = span.first_row; r < end_row; ++r)
                for (const RowHit& hit : hits) found.push_back(FindMatch{s, {r, hit.column}, hit.start, hit.end});
        }
    }
    return found;
}

void SheetView::set_matches(std::vector<FindMatch> list) {
    matches = std::move(list);
    // A selected hit that fell off the end goes back to the first, while the bar's current
    // match is clamped to the last.
    if (matches.empty()) selected_match.reset();
    else if (!selected_match || *selected_match >= matches.size()) selected_match = 0;
}

ReplaceCounts SheetView::replace(std::span<const FindMatch> targets, std::string_view replacement,
                                 zavu::ui::UndoHistory& history) {
    ReplaceCounts counts;
    if (!document) return counts;
    Document& doc = *document;

    struct Edit {
        std::size_t sheet = 0;
        std::uint64_t row = 0;
        std::uint64_t column = 0;
        std::string text;
        std::size_t matches = 0;
    };
    std::vector<Edit> edits;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t i = 0; i < targets.size();) {
        const FindMatch& first = targets[i];
        if (first.path.size() != 2) {
            ++i;  // not a place of a sheet
            continue;
        }
        // The list's order puts all hits of one cell next to each other.
        std::size_t j = i + 1;
        while (j < targets.size() && targets[j].sheet == first.sheet && targets[j].path == first.path) ++j;
        const std::span<const FindMatch> group = targets.subspan(i, j - i);
        i = j;
        if (first.sheet >= doc.sheets.size()) continue;
        const std::uint64_t row = first.path[0];
        const std::uint64_t column = first.path[1];
        const CellAt at = cell_at(doc.content, doc.sheets[first.sheet], row, column);
        // A covered place is passed over like an empty one: there is no cell of its own to write.
        if (at.kind != CellKind::Cell) continue;
        if (xml::attr_value(*at.element, xml::Namespace::Table, "formula") ||
            !read_cell_value(*at.element).is<CellValue::Text>()) {
            counts.left += group.size();  // formulas and typed values keep what they hold
            continue;
        }
        ranges.clear();
        for (const FindMatch& m : group) ranges.emplace_back(m.start, m.end);
        std::string text = zavu::ui::replace_char_ranges(cell_paragraph_text(at.element->children()), ranges, replacement);
        edits.push_back(Edit{first.sheet, row, column, std::move(text), group.size()});
    }
    if (edits.empty()) return counts;

    // The whole replacement is one undo step. The copy is taken before the tree is touched and
    // becomes a step only when some cell was written.
    zavu::ui::UndoSnapshot snapshot{xml::clone_element(doc.content)};
    // One block per sheet, so the sheet index is rebuilt once per sheet rather than per cell.
    // Places the document would refuse are left out of the block and counted as left.
    bool wrote = false;
    std::vector<CellValue> values;
    std::vector<CellWrite> writes;
    std::vector<const Edit*> written;
    for (std::size_t i = 0; i < edits.size();) {
        const std::size_t sheet = edits[i].sheet;
        values.clear();
        writes.clear();
        written.clear();
        std::size_t j = i;
        for (; j < edits.size() && edits[j].sheet == sheet; ++j) {
            if (doc.cell_edit_block(sheet, edits[j].row, edits[j].column)) {
                counts.left += edits[j].matches;
                continue;
            }
            // The new text is written as text, never parsed: "12" stays a text cell.
            values.push_back(CellValue::Text{edits[j].text});
            written.push_back(&edits[j]);
        }
        i = j;
        for (std::size_t k = 0; k < written.size(); ++k)
            writes.push_back(CellWrite{written[k]->row, written[k]->column, &values[k]});
        if (writes.empty()) continue;
        const bool done = doc.set_cells(sheet, writes).has_value();
        for (const Edit* edit : written) (done ? counts.replaced : counts.left) += edit->matches;
        wrote = wrote || done;
    }
    if (wrote) {
        history.push(std::move(snapshot));
        geometry.reset();  // the next frame measures the sheet anew
    }
    return counts;
}

}  // namespace qelg
