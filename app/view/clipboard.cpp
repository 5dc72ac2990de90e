// Tab-separated text out of a sheet and back in, and block writes. Nothing here needs the
// toolkit, so the fuzz targets build it as it is.
//
// Sections: the writer, pasted text, block writes.
#include "app/view/clipboard.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "app/view/cell_texts.hpp"
#include "ui/i18n.hpp"

namespace qelg {

using namespace zavu::core;
using xml::Namespace;
using xml::XmlElement;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > U64_MAX - a ? U64_MAX : a + b; }

bool is_cell_element(const XmlElement& e) {
    return e.name().matches(Namespace::Table, "table-cell") || e.name().matches(Namespace::Table, "covered-table-cell");
}

// A cell's text as one field, as the grid shows it (a value stored without text gives its
// value's text); TAB and LF would end the field or the line.
std::string field_text(const XmlElement& cell) {
    std::string text = cell_shown_text(cell);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    return text;
}

// What a copied cell pastes as: its stored value, which for a formula is its stored result. A
// cell whose value cannot be read (a formula without a result, a number without its number)
// gives the text it shows, as text, so that nothing shown is lost.
CellValue copied_value(const XmlElement& cell) {
    CellValue value = read_cell_value(cell);
    if (!value.is<CellValue::Empty>()) return value;
    std::string shown = cell_shown_text(cell);
    if (shown.empty()) return value;
    return CellValue::Text{std::move(shown)};
}

std::optional<std::string> style_of(const XmlElement& cell) {
    const auto style = xml::attr_value(cell, Namespace::Table, "style-name");
    return style ? std::optional<std::string>(*style) : std::nullopt;
}

// Calls `run(cell, columns)` for columns c0..c1 of one row element (none: a row with no
// element), left to right, a cell over the columns of its run that lie there, nullptr for the
// columns past the row's last cell. The row's cells are walked once, so a wide row costs its
// cells plus the places visited.
template <class Run>
void for_each_column_run(const XmlElement* row, std::uint64_t c0, std::uint64_t c1, Run&& run) {
    std::uint64_t column = c0;
    if (row) {
        std::uint64_t start = 0;
        for (const auto& node : row->children()) {
            if (column >= c1) break;
            const XmlElement* cell = node.as_element();
            if (!cell || !is_cell_element(*cell)) continue;
            const std::uint64_t end = saturating_add(start, repeat_count(*cell, "number-columns-repeated"));
            if (end > column) {
                const std::uint64_t stop = std::min(end, c1);
                run(cell, stop - column);
                column = stop;
            }
            start = end;
        }
    }
    if (column < c1) run(nullptr, c1 - column);
}

// The fields of columns c0..c1 of one row element, TAB-joined, and a line feed.
void append_row_line(std::string& out, const XmlElement* row, std::uint64_t c0, std::uint64_t c1) {
    bool first = true;
    for_each_column_run(row, c0, c1, [&](const XmlElement* cell, std::uint64_t columns) {
        const std::string text = cell ? field_text(*cell) : std::string();
        for (; columns > 0; --columns) {
            if (!first) out += '\t';
            first = false;
            out += text;
        }
    });
    out += '\n';
}

// range_as_tsv; with `rows`, also the row elements it was made from, one for each run of rows
// alike. Those are copies that share the tree's storage, so keeping them costs next to nothing
// and their values are read only when they are pasted.
std::string range_text(const Document& document, const Sheet& sheet, std::uint64_t r0, std::uint64_t r1,
                       std::uint64_t c0, std::uint64_t c1, std::vector<CopiedCells::RowRun>* rows) {
    std::string out;
    const XmlElement* table = table_element(document.content, sheet);
    // All rows of a repeated run read alike: their line is built once.
    for (std::uint64_t r = r0; r < r1;) {
        const XmlElement* row = nullptr;
        std::uint64_t run_end = r1;
        if (const RowSpan* span = find_row_span(sheet, r)) {
            if (table) row = table->descendant(span->path.indices());
            run_end = saturating_add(span->first_row, span->repeat);
        } else {
            const auto next = std::upper_bound(sheet.row_spans.begin(), sheet.row_spans.end(), r,
                                               [](std::uint64_t v, const RowSpan& s) { return v < s.first_row; });
            if (next != sheet.row_spans.end()) run_end = next->first_row;
        }
        run_end = std::min(run_end, r1);
        std::string line;
        append_row_line(line, row, c0, c1);
        if (rows) rows->push_back({run_end - r, row ? std::optional(xml::clone_element(*row)) : std::nullopt});
        for (; r < run_end; ++r) out += line;
    }
    return out;
}

bool holds_formula(const XmlElement& cell) { return xml::attr_value(cell, Namespace::Table, "formula").has_value(); }

// The write phase of a block whose places have all been checked: one call, so the sheet
// index is rebuilt once for the whole block, and a refusal writes nothing.
std::expected<bool, EditRefusal> write_targets(Document& document, std::size_t sheet, std::span<const CellWrite> targets,
                                               zavu::ui::UndoHistory& history) {
    if (targets.empty()) return false;
    // The copy becomes the undo step once every place is written.
    zavu::ui::UndoSnapshot snapshot{xml::clone_element(document.content)};
    try {
        if (auto written = document.set_cells(sheet, targets); !written) return std::unexpected(written.error());
        history.push(zavu::ui::UndoSnapshot{xml::clone_element(snapshot.content)});
    } catch (const std::bad_alloc&) {
        // A write cut short would leave the sheet half changed and without its undo step: it goes
        // back to the copy, and the caller tells why nothing was written.
        document.content = std::move(snapshot.content);
        document.rebuild_sheets();
        throw;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// the writer

std::string range_as_tsv(const Document& document, const Sheet& sheet, std::uint64_t r0, std::uint64_t r1,
                         std::uint64_t c0, std::uint64_t c1) {
    return range_text(document, sheet, r0, r1, c0, c1, nullptr);
}

CopiedCells copy_cells(const Document& document, const Sheet& sheet, std::uint64_t r0, std::uint64_t r1,
                       std::uint64_t c0, std::uint64_t c1) {
    CopiedCells copied;
    copied.text = range_text(document, sheet, r0, r1, c0, c1, &copied.rows);
    copied.first_column = c0;
    copied.end_column = c1;
    return copied;
}

CellBlock CopiedCells::block(bool styles) const {
    CellBlock block;
    for (const RowRun& run : rows) {
        std::vector<CellValue> row;
        std::vector<std::optional<std::string>> row_styles;
        for_each_column_run(run.element ? &*run.element : nullptr, first_column, end_column,
                            [&](const XmlElement* cell, std::uint64_t columns) {
                                CellValue value = cell ? copied_value(*cell) : CellValue::Empty{};
                                row.insert(row.end(), columns - 1, value);
                                row.push_back(std::move(value));
                                if (!styles) return;
                                std::optional<std::string> style = cell ? style_of(*cell) : std::nullopt;
                                row_styles.insert(row_styles.end(), columns - 1, style);
                                row_styles.push_back(std::move(style));
                            });
        // A line without fields reads back as one empty field.
        if (row.empty()) {
            row.emplace_back();
            row_styles.emplace_back();
        }
        block.rows.insert(block.rows.end(), run.rows - 1, row);
        block.rows.push_back(std::move(row));
        if (!styles) continue;
        block.styles.insert(block.styles.end(), run.rows - 1, row_styles);
        block.styles.push_back(std::move(row_styles));
    }
    return block;
}

// ---------------------------------------------------------------------------------------
// pasted text

namespace {

// The text as its lines are read: CR LF pairs as LF, without one final LF.
std::string line_text(std::string_view pasted) {
    std::string text;
    text.reserve(pasted.size());
    for (std::size_t i = 0; i < pasted.size(); ++i) {
        if (pasted[i] == '\r' && i + 1 < pasted.size() && pasted[i + 1] == '\n') continue;
        text += pasted[i];
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

PastedLines::PastedLines(std::string_view pasted) : text_(line_text(pasted)) {}

std::optional<std::string_view> PastedLines::next() {
    if (done_) return std::nullopt;
    const std::string_view rest = std::string_view(text_).substr(position_);
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
        done_ = true;
        return rest;
    }
    position_ += end + 1;
    return rest.substr(0, end);
}

std::optional<std::vector<CellValue>> next_pasted_row(PastedLines& lines) {
    const auto line = lines.next();
    if (!line) return std::nullopt;
    std::vector<CellValue> row;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line->find('\t', start);
        row.push_back(CellValue::parse_input(line->substr(start, tab == std::string_view::npos ? tab : tab - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return row;
}

CellBlock read_pasted_block(std::string_view pasted) {
    CellBlock block;
    PastedLines lines(pasted);
    while (auto row = next_pasted_row(lines)) block.rows.push_back(std::move(*row));
    return block;
}

CellBlock pasted_block(std::string_view pasted, const std::optional<CopiedCells>& copied, std::uint64_t document) {
    // Most pastes are of the program's own copy, whose text is compared as it came first.
    if (copied && (pasted == copied->text || line_text(pasted) == line_text(copied->text)))
        return copied->block(copied->document == document);
    return read_pasted_block(pasted);
}

std::string paste_failure_message(zavu::ui::gui::ClipboardFailure failure) {
    using zavu::ui::gui::ClipboardFailure;
    switch (failure) {
    case ClipboardFailure::NoText:
        return std::string(zavu::ui::tr("The clipboard holds no text, so nothing was pasted."));
    case ClipboardFailure::NoAnswer:
        break;
    }
    return std::string(
        zavu::ui::tr("The program that holds the clipboard did not hand its text over, so nothing was pasted."));
}

// ---------------------------------------------------------------------------------------
// block writes

std::expected<bool, EditRefusal> write_cell_block(Document& document, std::size_t sheet, std::uint64_t top,
                                                  std::uint64_t left, const CellBlock& block, bool clear,
                                                  zavu::ui::UndoHistory& history) {
    const Sheet* indexed = sheet < document.sheets.size() ? &document.sheets[sheet] : nullptr;
    // A locked place anywhere in the block refuses it, empty fields too, as it does in other
    // spreadsheet programs.
    if (!block.rows.empty()) {
        std::size_t widest = 0;
        for (const auto& row : block.rows) widest = std::max(widest, row.size());
        if (widest > 0 && document.block_locked(sheet, top, left, saturating_add(top, block.rows.size() - 1),
                                                saturating_add(left, widest - 1)))
            return std::unexpected(EditRefusal::Protected);
    }

    // Check every place before writing any, so that a refusal leaves the sheet as it was.
    std::vector<CellWrite> targets;
    for (std::size_t i = 0; i < block.rows.size(); ++i) {
        for (std::size_t j = 0; j < block.rows[i].size(); ++j) {
            const CellValue& value = block.rows[i][j];
            const bool empty = value.is<CellValue::Empty>();
            if (i > U64_MAX - top || j > U64_MAX - left) {
                // Past the last row or column that can be numbered: there is no cell there.
                if (empty) continue;
                return std::unexpected(EditRefusal::NoSuchCell);
            }
            const std::uint64_t row = top + i;
            const std::uint64_t column = left + j;
            const CellAt at = indexed ? cell_at(document.content, *indexed, row, column) : CellAt{};
            if (empty && (at.kind == CellKind::None || (clear && at.kind == CellKind::Covered))) continue;
            if (!indexed) return std::unexpected(EditRefusal::NoSuchCell);
            if (at.kind == CellKind::Covered) return std::unexpected(EditRefusal::Covered);
            if (at.kind == CellKind::Cell && holds_formula(*at.element)) return std::unexpected(EditRefusal::Formula);
            targets.push_back({row, column, &value, block.styles.empty() ? nullptr : &block.styles[i][j]});
        }
    }
    return write_targets(document, sheet, targets, history);
}

std::expected<bool, EditRefusal> clear_cell_range(Document& document, std::size_t sheet, std::uint64_t top,
                                                  std::uint64_t left, std::uint64_t bottom, std::uint64_t right,
                                                  zavu::ui::UndoHistory& history) {
    static const CellValue EMPTY = CellValue::Empty{};
    // Without the sheet every place is empty of elements, and an empty value skips those.
    if (sheet >= document.sheets.size() || top > bottom || left > right) return false;
    if (document.block_locked(sheet, top, left, bottom, right)) return std::unexpected(EditRefusal::Protected);
    const Sheet& indexed = document.sheets[sheet];
    const XmlElement* table = table_element(document.content, indexed);
    if (!table) return false;

    // The rows that have an element are those of the spans; each span's cells are walked once.
    std::vector<CellWrite> targets;
    const auto& spans = indexed.row_spans;
    auto span = std::upper_bound(spans.begin(), spans.end(), top,
                                 [](std::uint64_t r, const RowSpan& s) { return r < s.first_row; });
    if (span != spans.begin()) --span;
    std::vector<std::uint64_t> columns;
    for (; span != spans.end() && span->first_row <= bottom; ++span) {
        const std::uint64_t first = std::max(span->first_row, top);
        const std::uint64_t last = std::min(saturating_add(span->first_row, span->repeat) - 1, bottom);
        const XmlElement* row = table->descendant(span->path.indices());
        if (first > last || !row) continue;
        columns.clear();
        std::uint64_t start = 0;
        for (const auto& node : row->children()) {
            if (start > right) break;
            const XmlElement* cell = node.as_element();
            if (!cell || !is_cell_element(*cell)) continue;
            const std::uint64_t end = saturating_add(start, repeat_count(*cell, "number-columns-repeated"));
            if (end > left && !cell->name().matches(Namespace::Table, "covered-table-cell")) {
                if (holds_formula(*cell)) return std::unexpected(EditRefusal::Formula);
                for (std::uint64_t c = std::max(start, left), stop = std::min(end - 1, right);; ++c) {
                    columns.push_back(c);
                    if (c == stop) break;
                }
            }
            start = end;
        }
        for (std::uint64_t r = first;; ++r) {
            for (const std::uint64_t c : columns) targets.push_back({r, c, &EMPTY});
            if (r == last) break;
        }
    }
    return write_targets(document, sheet, targets, history);
}

}  // namespace qelg
