// The sheet view's part of find and replace: the search over the shown sheets, the installing
// of a match list and the writing of replacements.
#include <algorithm>
#include <limits>
#include <new>

#include "app/view/cell_texts.hpp"
#include "app/view/view.hpp"
#include "core/edit.hpp"
#include "core/xml/text_walk.hpp"
#include "core/value.hpp"
#include "ui/find_bar.hpp"
#include "ui/i18n.hpp"

namespace qelg {

using namespace zavu::core;
using zavu::ui::FindFailure;
using zavu::ui::MatchList;
using zavu::ui::ReplaceCounts;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The hits of one run of columns of a row element, whose cells all hold the same text.
struct CellRunHits {
    std::uint64_t first_column = 0;
    std::uint64_t columns = 0;
    std::size_t first_hit = 0;  // into the row's hit list
    std::size_t hits_end = 0;
};

// The hits of a row's cells within the first `used_columns` columns, one entry for each cell
// element however many columns it is repeated over. Covered cells are never searched, so a
// merged cell is found once, at its own place.
void row_hits(const xml::XmlElement& row, std::uint64_t used_columns, zavu::ui::TextMatcher& matcher,
              std::vector<CellRunHits>& runs, std::vector<zavu::ui::CharRange>& hits) {
    runs.clear();
    hits.clear();
    std::vector<zavu::ui::CharRange> found;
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
            // What the grid shows: the written text, a formula's stored result (never the
            // formula), or the value of a cell stored without text.
            matcher.find(cell_shown_text(*cell), found);
            if (!found.empty()) {
                runs.push_back(CellRunHits{start, end - start, hits.size(), hits.size() + found.size()});
                hits.insert(hits.end(), found.begin(), found.end());
            }
        }
        start = end;
    }
}

zavu::ui::MatchList find_in(const Document& doc, std::string_view needle) {
    zavu::ui::MatchList found;
    zavu::ui::TextMatcher matcher(needle);
    std::vector<CellRunHits> runs;
    std::vector<zavu::ui::CharRange> hits;
    for (std::size_t s = 0; s < doc.sheets.size(); ++s) {
        const Sheet& sheet = doc.sheets[s];
        if (!sheet.shown) continue;  // hidden sheets are not searched
        const xml::XmlElement* table = table_element(doc.content, sheet);
        if (!table) continue;
        // A place past the grid's last row or column could not be shown as the current hit.
        const std::uint64_t used_rows = std::min(sheet.used_rows, MAX_GRID_ROWS);
        const std::uint64_t used_columns = std::min(sheet.used_columns, MAX_GRID_COLUMNS);
        for (const RowSpan& span : sheet.row_spans) {
            if (span.first_row >= used_rows) break;
            const xml::XmlElement* row = table->descendant(span.path.indices());
            if (!row) continue;
            // A repeated row holds the same cells at every row it stands for.
            row_hits(*row, used_columns, matcher, runs, hits);
            if (runs.empty()) continue;
            const std::uint64_t end_row = std::min(saturating_add(span.first_row, span.repeat), used_rows);
            found.begin_rows(s, span.first_row, end_row - span.first_row);
            for (const CellRunHits& run : runs)
                found.add_cells(run.first_column, run.columns,
                                std::span(hits).subspan(run.first_hit, run.hits_end - run.first_hit));
        }
    }
    return found;
}

}  // namespace

std::expected<MatchList, FindFailure> SheetView::find(std::string_view needle) const {
    if (needle.empty() || !document) return MatchList{};
    try {
        return find_in(*document, needle);
    } catch (const std::bad_alloc&) {
        return std::unexpected(FindFailure::OutOfMemory);
    }
}

void SheetView::set_matches(MatchList list) {
    matches = std::move(list);
    // A selected hit that fell off the end goes back to the first, while the bar's current
    // match is clamped to the last.
    if (matches.empty()) selected_match.reset();
    else if (!selected_match || *selected_match >= matches.size()) selected_match = 0;
}

namespace {

// The cells of one sheet that a replacement writes: each a run of places alike.
struct Edit {
    std::size_t sheet = 0;
    CellRunWrite place;
    std::string text;
    std::size_t matches = 0;
    // For a cell whose paragraphs hold ruby readings: the hits replaced in its text nodes, which
    // keeps the readings, where writing the new text would drop them.
    std::optional<TextReplacement> in_place;
};

// Whether the cell's paragraphs hold a ruby, whose reading the shown text leaves out.
bool holds_ruby(const xml::XmlElement& cell) {
    bool found = false;
    for (const xml::XmlNode& node : cell.children()) {
        const xml::XmlElement* p = node.as_element();
        if (!p || !p->name().matches(xml::Namespace::Text, "p")) continue;
        xml::walk_text_content(*p, [](std::string_view) {}, [&found](const xml::XmlElement& e) {
            found = found || e.name().matches(xml::Namespace::Text, "ruby");
        });
        if (found) return true;
    }
    return false;
}

std::size_t add_counts(std::size_t a, std::size_t b) {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Writes the edits, one block per sheet, so that the sheet index is rebuilt once per sheet
// rather than per cell. Places the document would refuse are left out of the block and
// counted as left; `locked` tells whether a protected sheet kept some. True when anything
// was written.
bool write_edits(Document& doc, std::vector<Edit>& edits, ReplaceCounts& counts, bool& locked) {
    bool wrote = false;
    std::vector<CellValue> values;
    std::vector<CellRunWrite> writes;
    std::vector<const Edit*> written;
    for (std::size_t i = 0; i < edits.size();) {
        const std::size_t sheet = edits[i].sheet;
        values.clear();
        writes.clear();
        written.clear();
        std::size_t j = i;
        for (; j < edits.size() && edits[j].sheet == sheet; ++j) {
            const CellRunWrite& place = edits[j].place;
            const auto refusal = doc.block_locked(sheet, place.row, place.column, saturating_add(place.row, place.rows - 1),
                                                  saturating_add(place.column, place.columns - 1))
                                     ? std::optional(EditRefusal::Protected)
                                     : doc.cell_edit_block(sheet, place.row, place.column);
            if (refusal) {
                counts.left = add_counts(counts.left, edits[j].matches);
                if (*refusal == EditRefusal::Protected) locked = true;
                continue;
            }
            // The new text is written as text, never parsed: "12" stays a text cell.
            values.push_back(CellValue::Text{std::move(edits[j].text)});
            written.push_back(&edits[j]);
        }
        i = j;
        for (std::size_t k = 0; k < written.size(); ++k) {
            writes.push_back(written[k]->place);
            writes.back().value = &values[k];
            if (written[k]->in_place) writes.back().text = &*written[k]->in_place;
        }
        if (writes.empty()) continue;
        const bool done = doc.set_cell_runs(sheet, writes).has_value();
        for (const Edit* edit : written) {
            std::size_t& count = done ? counts.replaced : counts.left;
            count = add_counts(count, edit->matches);
        }
        wrote = wrote || done;
    }
    return wrote;
}

}  // namespace

std::expected<ReplaceCounts, FindFailure> SheetView::replace(const MatchList& targets, std::string_view replacement,
                                                             zavu::ui::UndoHistory& history) {
    ReplaceCounts counts;
    if (!document) return counts;
    Document& doc = *document;
    std::optional<zavu::ui::UndoSnapshot> snapshot;
    try {
        std::vector<Edit> edits;
        // A run is a cell element over all the places it holds: one edit writes them all.
        for (const zavu::ui::MatchRun& run : targets.runs()) {
            if (run.sheet >= doc.sheets.size()) continue;
            const CellAt at = cell_at(doc.content, doc.sheets[run.sheet], run.first_row, run.first_column);
            // A covered place is passed over like an empty one: there is no cell of its own to write.
            if (at.kind != CellKind::Cell) continue;
            if (xml::attr_value(*at.element, xml::Namespace::Table, "formula") ||
                !read_cell_value(*at.element).is<CellValue::Text>()) {
                // Formulas and typed values keep what they hold, also one stored without text,
                // whose shown text is its value's.
                counts.left = add_counts(counts.left, run.count());
                continue;
            }
            std::optional<TextReplacement> in_place;
            if (holds_ruby(*at.element)) {
                in_place = TextReplacement{run.hits, replacement};
                // A hit over a text:s, a tab or a paragraph's end has no text of its own to be
                // written into: such a cell is left as it is.
                if (!replaceable_in_paragraphs(*at.element, *in_place)) {
                    counts.left = add_counts(counts.left, run.count());
                    continue;
                }
            }
            std::string text = in_place ? std::string()
                                        : zavu::ui::replace_char_ranges(cell_shown_text(*at.element), run.hits,
                                                                        replacement);
            edits.push_back(Edit{run.sheet, CellRunWrite{run.first_row, run.rows, run.first_column, run.columns},
                                 std::move(text), run.count(), std::move(in_place)});
        }
        if (edits.empty()) return counts;

        // The whole replacement is one undo step. The copy is taken before the tree is touched
        // and becomes a step only when some cell was written.
        snapshot.emplace(zavu::ui::UndoSnapshot{xml::clone_element(doc.content)});
        bool locked = false;
        const bool wrote = write_edits(doc, edits, counts, locked);
        // What a protected sheet kept is said where every other refused change is.
        if (locked) message = std::string(zavu::ui::tr(SHEET_PROTECTED));
        if (wrote) {
            // A copy shares the tree's storage; the snapshot stays whole should the push fail.
            history.push(*snapshot);
            geometry.reset();  // the next frame measures the sheet anew
        }
        return counts;
    } catch (const std::bad_alloc&) {
        // What was written of it goes back, so that the message can say nothing was replaced.
        if (snapshot) {
            doc.content = std::move(snapshot->content);
            doc.rebuild_sheets();
            geometry.reset();
        }
        return std::unexpected(FindFailure::OutOfMemory);
    }
}

}  // namespace qelg
