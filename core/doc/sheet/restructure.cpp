// core/doc/sheet/restructure.cpp: row and column insertion and deletion.
//
// Sections: names and runs, refusals before the edit, inserting, deleting, the transaction.
//
// Row groups may nest as deep as the reader allows, so every walk through containers keeps
// its own stack instead of recursing.
#include "core/doc/sheet/restructure.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/doc/sheet/row_index.hpp"
#include "core/doc/sheet/scenarios.hpp"
#include "core/doc/stale_results.hpp"
#include "core/edit.hpp"

namespace zavu::core {

using xml::Namespace;
using xml::QName;
using xml::XmlElement;
using xml::XmlNode;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > U64_MAX - a ? U64_MAX : a + b; }

bool is_table(const XmlElement& e, std::string_view local) {
    const auto& ns = e.name().ns();
    return ns && ns->id() == Namespace::Table && e.name().local() == local;
}

bool is_cell(const XmlElement& e) { return is_table(e, "table-cell") || is_table(e, "covered-table-cell"); }

bool has_element_child(const XmlElement& e) {
    for (const auto& node : e.children()) {
        if (node.is_element()) return true;
    }
    return false;
}

// How many positions of [start, end) the run [first, first + repeat) covers.
std::uint64_t overlap(std::uint64_t first, std::uint64_t repeat, std::uint64_t start, std::uint64_t end) {
    const std::uint64_t from = std::max(first, start);
    const std::uint64_t to = std::min(add_saturating(first, repeat), end);
    return to > from ? to - from : 0;
}

constexpr std::string_view ROW = "table-row";
constexpr std::string_view COLUMN = "table-column";
constexpr std::string_view ROWS_REPEATED = "number-rows-repeated";
constexpr std::string_view COLUMNS_REPEATED = "number-columns-repeated";

}  // namespace

// ---------------------------------------------------------------------------------------
// Names and runs

RepeatQNames RepeatQNames::for_root(const XmlElement& content) {
    return RepeatQNames{xml::qname_for(content.attributes(), Namespace::Table, ROWS_REPEATED),
                        xml::qname_for(content.attributes(), Namespace::Table, COLUMNS_REPEATED)};
}

bool is_row_container(const XmlElement& e) {
    return is_table(e, "table-rows") || is_table(e, "table-row-group") || is_table(e, "table-header-rows");
}

bool is_column_container(const XmlElement& e) {
    return is_table(e, "table-columns") || is_table(e, "table-column-group") || is_table(e, "table-header-columns");
}

namespace {

struct Run {
    std::span<const std::size_t> path;
    const XmlElement* element;
    std::uint64_t first;
    std::uint64_t repeat;
};

// Calls `visit(const Run&)` for every item (row or column element) of the table in document
// order, through its containers; `visit` returns false to stop.
template <class Visit>
void for_each_run(const XmlElement& table, std::string_view item, std::string_view repeat_local,
                  bool (*is_container)(const XmlElement&), Visit visit) {
    TableWalk walk(table);
    std::uint64_t next = 0;
    while (const XmlElement* element = walk.next()) {
        if (is_table(*element, item)) {
            const std::uint64_t repeat = repeat_count(*element, repeat_local);
            if (!visit(Run{walk.path(), element, next, repeat})) return;
            next = add_saturating(next, repeat);
        } else if (is_container(*element)) {
            walk.descend();
        }
    }
}

}  // namespace

std::optional<IndexedRows> IndexedRows::of(const Sheet& sheet, const XmlElement& table) {
    const RowMemo* memo = sheet.row_memo.get();
    if (!memo || !memo->table.shares_storage_with(table) || memo->entries.size() != sheet.row_spans.size())
        return std::nullopt;
    return IndexedRows{sheet.row_spans, memo};
}

std::vector<RowRun> collect_row_runs(const XmlElement& table) {
    std::vector<RowRun> runs;
    for_each_run(table, ROW, ROWS_REPEATED, is_row_container, [&](const Run& run) {
        runs.push_back(RowRun{RowPath(run.path), run.first, run.repeat});
        return true;
    });
    return runs;
}

std::vector<ColumnRun> collect_column_runs(const XmlElement& table) {
    std::vector<ColumnRun> runs;
    for_each_run(table, COLUMN, COLUMNS_REPEATED, is_column_container, [&](const Run& run) {
        runs.push_back(ColumnRun{RowPath(run.path), run.first, run.repeat});
        return true;
    });
    return runs;
}

// ---------------------------------------------------------------------------------------
// Refusals before the edit

std::optional<std::string_view> blocking_feature_of(const XmlElement& e) {
    const std::string_view local = e.name().local();
    if (local == "consolidation") return FEATURE_CONSOLIDATIONS;
    if (local == "data-pilot-tables" || local == "database-ranges" || local == "conditional-formats" ||
        local == "content-validations") {
        // An empty container of these names holds nothing to move.
        if (has_element_child(e)) {
            if (local == "data-pilot-tables") return FEATURE_PIVOT_TABLES;
            if (local == "database-ranges") return FEATURE_DATABASE_RANGES;
            if (local == "conditional-formats") return FEATURE_CONDITIONAL_FORMATS;
            return FEATURE_VALIDATIONS;
        }
    }
    if (e.name().matches(Namespace::Draw, "object") || e.name().matches(Namespace::Draw, "object-ole"))
        return FEATURE_CHARTS_AND_OBJECTS;
    // Every element of the document comes here, so the local name, which rarely matches, is
    // tested before the namespace.
    bool anchored = false;
    for (const auto& a : e.attributes()) {
        const std::string_view attr = a.name().local();
        const bool print_ranges = attr == "print-ranges";
        if (!print_ranges && attr != "end-cell-address") continue;
        const auto& ns = a.name().ns();
        if (!ns || ns->id() != Namespace::Table) continue;
        if (print_ranges) return FEATURE_PRINT_RANGES;
        anchored = true;
    }
    if (anchored) return FEATURE_SHAPES_ANCHORED;
    return std::nullopt;
}

std::optional<std::string_view> find_blocking_feature(const XmlElement& spreadsheet) {
    std::vector<const XmlElement*> pending{&spreadsheet};
    while (!pending.empty()) {
        const XmlElement* e = pending.back();
        pending.pop_back();
        if (auto phrase = blocking_feature_of(*e)) return phrase;
        const auto children = e->children();
        for (std::size_t i = children.size(); i-- > 0;) {
            if (const XmlElement* child = children[i].as_element()) pending.push_back(child);
        }
    }
    return std::nullopt;
}

namespace {

// Whether the band cuts the area of a cell whose span on the axis is given by `span_local`.
bool span_in_the_way(const XmlElement& table, Axis axis, std::uint64_t index, bool deletes, std::uint64_t count,
                     const IndexedRows* indexed, std::string_view span_local) {
    if (count == 0) return false;
    const std::uint64_t last = add_saturating(index, count - 1);
    auto cut = [&](std::uint64_t first, std::uint64_t span) {
        const std::uint64_t end = add_saturating(first, span - 1);
        if (!deletes) return first < index && index <= end;
        return first <= last && end >= index && (first < index || end > last);
    };
    // A row span starts at its own row: one that starts after these rows cannot be cut.
    if (axis == Axis::Rows && !deletes && index == 0) return false;
    const std::uint64_t rows_that_matter = deletes ? last : index - 1;

    const auto cuts_a_cell = [&](const XmlElement& row, std::uint64_t first_row) {
        std::uint64_t column = 0;
        for (const auto& node : row.children()) {
            const XmlElement* cell = node.as_element();
            if (!cell || !is_cell(*cell)) continue;
            const std::uint64_t span = repeat_count(*cell, span_local);
            if (span > 1 && cut(axis == Axis::Rows ? first_row : column, span)) return true;
            if (axis == Axis::Columns) column = add_saturating(column, repeat_count(*cell, COLUMNS_REPEATED));
        }
        return false;
    };
    if (indexed) {
        for (const std::size_t i : indexed->memo->spanned) {
            const RowSpan& span = indexed->spans[i];
            if (axis == Axis::Rows && span.first_row > rows_that_matter) break;
            const XmlElement* row = table.descendant(span.path.indices());
            if (row && cuts_a_cell(*row, span.first_row)) return true;
        }
        return false;
    }
    bool in_the_way = false;
    for_each_run(table, ROW, ROWS_REPEATED, is_row_container, [&](const Run& run) {
        if (axis == Axis::Rows && run.first > rows_that_matter) return false;
        in_the_way = cuts_a_cell(*run.element, run.first);
        return !in_the_way;
    });
    return in_the_way;
}

}  // namespace

bool merged_cell_in_the_way(const XmlElement& table, Axis axis, std::uint64_t index, bool deletes,
                            std::uint64_t count, const IndexedRows* indexed) {
    return span_in_the_way(table, axis, index, deletes, count, indexed,
                           axis == Axis::Rows ? "number-rows-spanned" : "number-columns-spanned");
}

bool array_formula_in_the_way(const XmlElement& table, Axis axis, std::uint64_t index, bool deletes,
                              std::uint64_t count, const IndexedRows* indexed) {
    return span_in_the_way(table, axis, index, deletes, count, indexed,
                           axis == Axis::Rows ? "number-matrix-rows-spanned" : "number-matrix-columns-spanned");
}

// ---------------------------------------------------------------------------------------
// Inserting

void insert_into_run(XmlElement& container, std::size_t index, std::uint64_t offset, std::uint64_t repeat,
                     XmlElement element, const QName& repeat_name) {
    if (offset == 0) {
        container.insert_child(std::min(index, container.child_count()), std::move(element));
        return;
    }
    if (index >= container.child_count() || !container.child(index).is_element()) return;
    const XmlElement run = container.child(index).element();
    std::vector<XmlNode> parts;
    parts.reserve(3);
    parts.emplace_back(with_repeat(run, offset, repeat_name));
    parts.emplace_back(std::move(element));
    if (repeat > offset) parts.emplace_back(with_repeat(run, repeat - offset, repeat_name));
    container.replace_child(index, std::move(parts[0]));
    container.insert_children(index + 1, std::span<const XmlNode>(parts).subspan(1));
}

XmlElement blank_cell_copy(const XmlElement& cell, std::uint64_t repeat, const QName& columns_repeat) {
    QName name = cell.name();
    if (is_table(cell, "covered-table-cell"))
        name = QName::make(name.prefix().value_or(std::string_view()), "table-cell", name.ns());
    XmlElement copy(std::move(name), true);
    for (const auto& a : cell.attributes()) {
        if (a.name().matches(Namespace::Table, "style-name")) copy.push_attribute(a);
    }
    if (repeat >= 2) copy.push_attribute(xml::XmlAttribute(columns_repeat, std::to_string(repeat)));
    return copy;
}

namespace {

// The run holding `position`, and the one holding the position before it (the same run for
// position 0), as paths that stay valid until the table changes.
struct InsertPlace {
    RowPath at;
    std::uint64_t first = 0;
    std::uint64_t repeat = 1;
    const XmlElement* template_element = nullptr;
};

std::optional<InsertPlace> find_insert_place(const XmlElement& table, std::uint64_t position, std::string_view item,
                                             std::string_view repeat_local, bool (*is_container)(const XmlElement&)) {
    std::optional<InsertPlace> place;
    const XmlElement* before = nullptr;
    for_each_run(table, item, repeat_local, is_container, [&](const Run& run) {
        if (position >= run.first && position - run.first < run.repeat) {
            const XmlElement* template_element = position == run.first && before ? before : run.element;
            place = InsertPlace{RowPath(run.path), run.first, run.repeat, template_element};
            return false;
        }
        before = run.element;
        return true;
    });
    return place;
}

// The same for a row, looked up in the index of the table.
std::optional<InsertPlace> find_row_insert_place(const XmlElement& table, std::uint64_t position,
                                                 const IndexedRows& indexed) {
    const RowSpan* span = find_row_span(indexed.spans, position);
    if (!span) return std::nullopt;
    const XmlElement* row = table.descendant(span->path.indices());
    if (!row) return std::nullopt;
    const XmlElement* before = span == indexed.spans.data() ? nullptr : table.descendant((span - 1)->path.indices());
    return InsertPlace{span->path, span->first_row, span->repeat, position == span->first_row && before ? before : row};
}

XmlElement& parent_of(XmlElement& table, const RowPath& path) {
    const auto indices = path.indices();
    return *table.descendant_mut(indices.first(indices.size() - 1));
}

// Where a row holds `column`: the cell run containing it (child index, first column and
// repeat) and the cell holding the column before it.
struct CellPlace {
    std::size_t index = 0;
    std::uint64_t first = 0;
    std::uint64_t repeat = 1;
    const XmlElement* template_cell = nullptr;
};

std::optional<CellPlace> find_cell_place(const XmlElement& row, std::uint64_t column) {
    const auto children = row.children();
    std::uint64_t start = 0;
    const XmlElement* before = nullptr;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlElement* cell = children[i].as_element();
        if (!cell || !is_cell(*cell)) continue;
        const std::uint64_t repeat = repeat_count(*cell, COLUMNS_REPEATED);
        if (column >= start && column - start < repeat)
            return CellPlace{i, start, repeat, column == start && before ? before : cell};
        before = cell;
        start = add_saturating(start, repeat);
    }
    return std::nullopt;
}

// A row pushed past the last column loses the excess from its trailing empty cell run, the
// blank run that spreadsheet writers put there to fill the row to the end.
void cut_columns(XmlElement& row, const QName& columns_repeat) {
    std::uint64_t total = 0;
    for (const auto& node : row.children()) {
        const XmlElement* cell = node.as_element();
        if (cell && is_cell(*cell)) total = add_saturating(total, repeat_count(*cell, COLUMNS_REPEATED));
    }
    if (total <= SHEET_COLUMNS) return;
    const std::uint64_t excess = total - SHEET_COLUMNS;
    const auto children = row.children();
    for (std::size_t i = children.size(); i-- > 0;) {
        const XmlElement* cell = children[i].as_element();
        if (!cell || !is_table(*cell, "table-cell")) continue;
        const std::uint64_t repeat = xml::attr_unsigned(*cell, Namespace::Table, COLUMNS_REPEATED).value_or(1);
        if (repeat > excess && !cell->has_children())
            row.replace_child(i, with_repeat(*cell, repeat - excess, columns_repeat));
        return;
    }
}

}  // namespace

void insert_rows(XmlElement& table, std::uint64_t index, std::uint64_t count, const RepeatQNames& names,
                 const IndexedRows* indexed) {
    const auto place = indexed ? find_row_insert_place(table, index, *indexed)
                               : find_insert_place(table, index, ROW, ROWS_REPEATED, is_row_container);
    if (!place) return;  // rows past the end are implicitly empty already

    const XmlElement& template_row = *place->template_element;
    XmlElement row = template_row;
    xml::remove_attr(row, Namespace::Table, ROWS_REPEATED);
    xml::remove_attr(row, Namespace::Table, "visibility");  // new rows are always visible
    std::vector<XmlNode> cells;
    for (const auto& node : template_row.children()) {
        const XmlElement* cell = node.as_element();
        if (cell && is_cell(*cell))
            cells.emplace_back(blank_cell_copy(*cell, repeat_count(*cell, COLUMNS_REPEATED), names.columns));
    }
    row.clear_children();
    row.insert_children(0, cells);
    row = with_repeat(std::move(row), count, names.rows);

    insert_into_run(parent_of(table, place->at), place->at.indices().back(), index - place->first, place->repeat,
                    std::move(row), names.rows);
}

void insert_columns(XmlElement& table, std::uint64_t index, std::uint64_t count, const RepeatQNames& names) {
    if (const auto place = find_insert_place(table, index, COLUMN, COLUMNS_REPEATED, is_column_container)) {
        XmlElement column = *place->template_element;
        xml::remove_attr(column, Namespace::Table, COLUMNS_REPEATED);
        column = with_repeat(std::move(column), count, names.columns);
        insert_into_run(parent_of(table, place->at), place->at.indices().back(), index - place->first,
                        place->repeat, std::move(column), names.columns);
    }

    // Listed after the column definitions changed, since those may sit before the rows.
    for (const RowRun& run : collect_row_runs(table)) {
        const XmlElement* row_view = table.descendant(run.path.indices());
        if (!row_view) continue;
        const auto cell = find_cell_place(*row_view, index);
        if (!cell) continue;
        XmlElement blank = blank_cell_copy(*cell->template_cell, count, names.columns);
        XmlElement& row = *table.descendant_mut(run.path.indices());
        insert_into_run(row, cell->index, index - cell->first, cell->repeat, std::move(blank), names.columns);
        cut_columns(row, names.columns);
    }
}

// ---------------------------------------------------------------------------------------
// Deleting

void remove_band_in(XmlElement& container, std::uint64_t& position, std::uint64_t start, std::uint64_t end,
                    const QName& repeat_name, bool (*is_container)(const XmlElement&), std::string_view item_local,
                    std::vector<XmlElement>* removed) {
    // Each frame looks at its container's children through read access and erases each run
    // of removed children once the next kept one (or the end) is reached: `read` is the next
    // child to look at, [cut, read) the removed run before it. Only the top frame's container
    // changes shape, so the pointers held by the frames below stay valid; a long list is
    // touched only where it changes.
    struct Frame {
        XmlElement* container;
        std::size_t read;
        std::size_t cut;
    };
    // The child at `read` may be a text joined to a text before the run: `read` follows it.
    auto erase_run = [](Frame& frame) {
        if (frame.cut == frame.read) return;
        frame.read = frame.container->erase_children(frame.cut, frame.read);
    };
    auto keep = [removed, &erase_run](Frame& frame, bool kept) {
        if (kept) {
            erase_run(frame);
            frame.cut = ++frame.read;
            return;
        }
        if (removed) removed->push_back(frame.container->child(frame.read).element());
        ++frame.read;
    };
    const std::string_view repeat_local = repeat_name.local();
    std::vector<Frame> stack{{&container, 0, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.read == frame.container->child_count()) {
            erase_run(frame);
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                keep(parent, has_element_child(parent.container->child(parent.read).element()));
            }
            continue;
        }
        const XmlElement* element = frame.container->child(frame.read).as_element();
        if (element && is_table(*element, item_local)) {
            const std::uint64_t repeat = repeat_count(*element, repeat_local);
            const std::uint64_t cut = overlap(position, repeat, start, end);
            position = add_saturating(position, repeat);
            if (cut > 0 && cut < repeat) {
                XmlElement* run = frame.container->child_element_mut(frame.read);
                *run = with_repeat(std::move(*run), repeat - cut, repeat_name);
            }
            keep(frame, cut < repeat);
        } else if (element && is_container(*element)) {
            stack.push_back({frame.container->child_element_mut(frame.read), 0, 0});
        } else {
            keep(frame, true);
        }
    }
}

void delete_band(XmlElement& table, Axis axis, std::uint64_t index, std::uint64_t count, const RepeatQNames& names,
                 std::vector<XmlElement>* removed) {
    const std::uint64_t end = add_saturating(index, count);
    std::uint64_t position = 0;
    if (axis == Axis::Rows) {
        remove_band_in(table, position, index, end, names.rows, is_row_container, ROW, removed);
        return;
    }
    remove_band_in(table, position, index, end, names.columns, is_column_container, COLUMN, removed);

    for (const RowRun& run : collect_row_runs(table)) {
        const XmlElement* row_view = table.descendant(run.path.indices());
        if (!row_view) continue;
        // Look first: a row that the band does not reach stays shared with the document.
        std::uint64_t column = 0;
        bool reached = false;
        for (const auto& node : row_view->children()) {
            const XmlElement* cell = node.as_element();
            if (!cell || !is_cell(*cell)) continue;
            const std::uint64_t repeat = repeat_count(*cell, COLUMNS_REPEATED);
            if (overlap(column, repeat, index, end) > 0) {
                reached = true;
                break;
            }
            column = add_saturating(column, repeat);
        }
        if (!reached) continue;

        XmlElement& row = *table.descendant_mut(run.path.indices());
        auto children = row.children_mut();
        // Runs of removed cells [from, to), erased last to first once the row is walked, so
        // that the places before each stay as they were.
        std::vector<std::pair<std::size_t, std::size_t>> gone;
        column = 0;
        for (std::size_t read = 0; read < children.size(); ++read) {
            XmlElement* cell = children[read].as_element_mut();
            if (!cell || !is_cell(*cell)) continue;
            const std::uint64_t repeat = repeat_count(*cell, COLUMNS_REPEATED);
            const std::uint64_t cut = overlap(column, repeat, index, end);
            column = add_saturating(column, repeat);
            if (cut > 0 && cut < repeat) *cell = with_repeat(std::move(*cell), repeat - cut, names.columns);
            if (cut < repeat) continue;
            if (removed) removed->push_back(*cell);
            if (!gone.empty() && gone.back().second == read) ++gone.back().second;
            else gone.emplace_back(read, read + 1);
        }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) row.erase_children(it->first, it->second);
    }
}

// ---------------------------------------------------------------------------------------
// The transaction

namespace {

// Guides the reference walk by what the index kept of each row: a row whose references the
// shift cannot change is skipped; one it may change is walked whole, and what the walk makes
// of it is handed to the index that follows. Every other element is checked for the
// features, which the walk meets anyway; the phrase itself is found again only when the
// transaction is refused.
class RestructureGuide final : public WalkGuide {
public:
    RestructureGuide(std::span<const Sheet> sheets, const ReferenceShift& shift)
        : finder_(memos_of(sheets), {}), shift_(shift) {
        // Room for every row to be rewritten: pages never written cost nothing, while
        // growing the list would copy it into fresh pages again and again.
        std::size_t rows = 0;
        for (const Sheet& sheet : sheets)
            if (sheet.row_memo) rows += sheet.row_memo->entries.size();
        known_.reserve(rows);
    }

    std::expected<WalkChoice, RestructureRefusal> enter(const XmlElement& element,
                                                        std::optional<std::string_view> default_sheet,
                                                        const xml::ChildRange& siblings, std::size_t index) override {
        if (const RowFacts* found = finder_.find(element, roles_)) {
            const RowFacts& facts = *found;
            const bool has_default = default_sheet.has_value();
            fetch_ahead(siblings, index, has_default);
            if (references_stay(facts, shift_, has_default)) {
                // The rows after it that are as they were and stay too go with it.
                std::size_t more = 0;
                const auto end = siblings.end();
                for (auto it = siblings.begin() + static_cast<std::ptrdiff_t>(index + 1); it != end; ++it) {
                    const XmlElement* row = it->as_element();
                    const RowFacts* next = row ? finder_.peek(more + 1, *row) : nullptr;
                    if (!next || !references_stay(*next, shift_, has_default)) break;
                    ++more;
                }
                finder_.skip(more);
                return WalkChoice{WalkChoice::Skip, WalkChoice::ALL, more};
            }
            if (facts.references == RowReferences::Bounded) {  // nothing below it can block
                walked_ = facts;
                return WalkChoice{WalkChoice::VisitAll, facts.deep_formulas ? WalkChoice::ALL : facts.formula_children};
            }
        } else if (roles_.of(element.name()) == NameRole::Table) {
            finder_.start_sheet(tables_++);
        }
        if (blocking_feature_of(element)) return std::unexpected(RestructureRefusal{RestructureRefusal::DocumentHas, {}});
        return WalkChoice{};
    }

    void left(const XmlElement& element, bool rewritten) override {
        if (rewritten) known_.push_back(KnownRow{element.storage_identity(), facts_after_shift(walked_, shift_)});
    }

    LargeVector<KnownRow> take_known() { return std::move(known_); }

private:
    static constexpr std::size_t FAR = 16;  // rows whose storage is fetched
    static constexpr std::size_t NEAR = 8;  // rows, fetched by now, whose formula cells are

    // `before`: lines before the storage too.
    static void fetch(const XmlElement& element, int lines, int before = 0) {
        const auto* storage = reinterpret_cast<const char*>(element.storage_identity());
        for (int i = -before; i < lines; ++i) __builtin_prefetch(storage + 64 * i);
    }

    // The facts of the sibling `ahead` places on, when it is the row the memo expects there.
    const RowFacts* expected(const xml::ChildRange& siblings, std::size_t index, std::size_t ahead) const {
        if (index + ahead >= siblings.size()) return nullptr;
        const XmlElement* row = siblings[index + ahead].as_element();
        return row ? finder_.peek(ahead, *row) : nullptr;
    }

    // The rows that the walk will look at lie apart in memory; fetching them, and then all
    // their cells (copying the row for its change counts a reference to each), some rows
    // ahead keeps the walk from waiting on each in turn. Each sibling is looked at once for
    // either.
    void fetch_ahead(const xml::ChildRange& siblings, std::size_t index, bool has_default) {
        const auto walked = [&](std::size_t at) -> const RowFacts* {
            const RowFacts* facts = expected(siblings, index, at - index);
            return facts && !references_stay(*facts, shift_, has_default) ? facts : nullptr;
        };
        if (&siblings != siblings_) {
            siblings_ = &siblings;
            fetched_to_ = cells_to_ = 0;
        }
        const std::size_t end = siblings.size();
        for (std::size_t at = std::max(fetched_to_, index + 1); at <= index + FAR && at < end; fetched_to_ = ++at)
            if (walked(at)) fetch(siblings[at].element(), 3);
        for (std::size_t at = std::max(cells_to_, index + 1); at <= index + NEAR && at < end; cells_to_ = ++at) {
            const RowFacts* facts = walked(at);
            if (!facts || facts->deep_formulas) continue;
            const auto cells = siblings[at].element().children();
            // The reader makes an element after its children and the texts of its
            // attributes, so a formula cell's paragraph and formula text lie just before it.
            for (std::size_t i = 0; i < cells.size() && i < 64; ++i) {
                if (!cells[i].is_element()) continue;
                if (facts->formula_children >> i & 1) fetch(cells[i].element(), 2, 1);
                else fetch(cells[i].element(), 1);
            }
        }
    }

    RowFinder finder_;
    NameRoles roles_;
    const ReferenceShift& shift_;
    std::size_t tables_ = 0;
    const xml::ChildRange* siblings_ = nullptr;
    std::size_t fetched_to_ = 0;  // siblings up to here have had their storage fetched
    std::size_t cells_to_ = 0;    // and up to here their cells
    RowFacts walked_;
    LargeVector<KnownRow> known_;
};

}  // namespace

std::expected<void, RestructureRefusal> Document::restructure(std::size_t sheet_index, const RestructureOp& op) {
    using Refusal = RestructureRefusal;
    if (sheet_index >= sheets.size()) return std::unexpected(Refusal{Refusal::NothingThere});
    const std::string sheet_name = sheets[sheet_index].name;
    if (op.count == 0) return std::unexpected(Refusal{Refusal::NothingThere});
    // Its author locked the sheet's shape, whatever its cells allow.
    if (sheets[sheet_index].locked) return std::unexpected(Refusal{Refusal::Protected});

    const RepeatQNames names = RepeatQNames::for_root(content);
    XmlElement copy = xml::clone_element(content);
    const XmlElement* original = spreadsheet_element(content);
    if (!original) return std::unexpected(Refusal{Refusal::NothingThere});

    // A feature that blocks comes before every later refusal, with the phrase of the first one
    // in document order; the features are otherwise checked in the reference walk. The
    // elements of the document itself are looked at, since the copy may have lost some.
    const auto refuse = [original](Refusal later) {
        if (auto phrase = find_blocking_feature(*original))
            return std::unexpected(Refusal{Refusal::DocumentHas, std::string(*phrase)});
        return std::unexpected(std::move(later));
    };

    const std::size_t table_index = sheets[sheet_index].table_index;
    if (table_index >= original->child_count() || !original->child(table_index).is_element())
        return refuse(Refusal{Refusal::NothingThere});
    const XmlElement& original_table = original->child(table_index).element();
    const std::optional<IndexedRows> indexed = IndexedRows::of(sheets[sheet_index], original_table);
    const IndexedRows* rows = indexed ? &*indexed : nullptr;
    if (merged_cell_in_the_way(original_table, op.axis(), op.index, op.deletes(), op.count, rows))
        return refuse(Refusal{Refusal::MergedCell});
    if (array_formula_in_the_way(original_table, op.axis(), op.index, op.deletes(), op.count, rows))
        return refuse(Refusal{Refusal::ArrayFormula});
    // A scenario's table changes only with its sheet, as the sheet's band moves.
    const auto scenarios_refused = [&] { return refuse(Refusal{Refusal::DocumentHas, std::string(FEATURE_SCENARIOS)}); };
    if (is_scenario_table(original_table)) return scenarios_refused();
    const std::vector<std::size_t> scenarios = scenario_tables_of(*original, table_index);
    for (const std::size_t at : scenarios) {
        const auto sheet = std::find_if(sheets.begin(), sheets.end(), [at](const Sheet& s) { return s.table_index == at; });
        if (scenario_band_refused(original->child(at).element(), sheet == sheets.end() ? nullptr : &*sheet, op))
            return scenarios_refused();
    }
    if (!op.deletes()) {
        const Sheet& target = sheets[sheet_index];
        const std::uint64_t used = op.axis() == Axis::Rows ? target.used_rows : target.used_columns;
        const std::uint64_t limit = op.axis() == Axis::Rows ? SHEET_ROWS : SHEET_COLUMNS;
        if (op.index < used && (used > limit || op.count > limit - used)) return refuse(Refusal{Refusal::PastTheEnd});
    }

    XmlElement& spreadsheet =
        *copy.find_child_mut(Namespace::Office, "body")->find_child_mut(Namespace::Office, "spreadsheet");
    std::vector<XmlElement> removed;
    const auto edit = [&](XmlElement& table, const IndexedRows* indexed) {
        switch (op.kind) {
            case RestructureOp::InsertRows: insert_rows(table, op.index, op.count, names, indexed); break;
            case RestructureOp::InsertColumns: insert_columns(table, op.index, op.count, names); break;
            case RestructureOp::DeleteRows:
            case RestructureOp::DeleteColumns: delete_band(table, op.axis(), op.index, op.count, names, &removed); break;
        }
    };
    edit(*spreadsheet.child_element_mut(table_index), rows);
    for (const std::size_t at : scenarios) edit(*spreadsheet.child_element_mut(at), nullptr);
    for (const XmlElement& gone : removed) {
        if (find_blocking_feature(gone)) return refuse(Refusal{Refusal::DocumentHas});
    }

    // References are checked after the edit, so formulas of removed cells are not looked at.
    const ReferenceShift shift{sheet_name, op.axis(), op.index, op.count, op.deletes()};
    RestructureGuide guide(sheets, shift);
    if (auto shifted = shift_references(spreadsheet, std::nullopt, shift, &guide); !shifted)
        return refuse(std::move(shifted.error()));
    // What the bands change is read from the formulas as they were.
    std::vector<ReferenceShift> shifts{shift};
    for (const std::size_t at : scenarios) {
        const auto name = xml::attr_value(spreadsheet.child(at).element(), Namespace::Table, "name");
        if (!name) return scenarios_refused();
        shifts.push_back(ReferenceShift{std::string(*name), op.axis(), op.index, op.count, op.deletes()});
    }
    std::vector<CellBlock> stale;
    for (const ReferenceShift& band : shifts) {
        const std::vector<CellBlock> more = results_a_shift_changes(*this, band);
        stale.insert(stale.end(), more.begin(), more.end());
    }
    // Each stale cell is found where the band of its own sheet moved it.
    const auto drop_stale = [&] {
        for (std::size_t i = shifts.size(); i-- > 0;) {
            std::vector<CellBlock> on_sheet;
            for (const CellBlock& block : stale) {
                const bool own = block.sheet < sheets.size() && sheets[block.sheet].name == shifts[i].sheet;
                const bool other = std::none_of(shifts.begin(), shifts.end(), [&](const ReferenceShift& s) {
                    return block.sheet < sheets.size() && sheets[block.sheet].name == s.sheet;
                });
                if (own || (i == 0 && other)) on_sheet.push_back(block);
            }
            drop_shifted_results(*this, on_sheet, shifts[i]);
        }
    };
    if (scenarios.empty()) {
        content = std::move(copy);
        rebuild_sheets(guide.take_known());
        drop_stale();
        return {};
    }

    // References into the scenario tables move with their bands. A name that another table
    // shares leaves such a reference ambiguous, so there it must find none to move.
    for (const std::size_t at : scenarios) {
        const auto name = xml::attr_value(spreadsheet.child(at).element(), Namespace::Table, "name");
        if (!name) return scenarios_refused();
        const bool shared = std::count_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.name == *name; }) > 1;
        const std::optional<XmlElement> before = shared ? std::optional(spreadsheet) : std::nullopt;
        const ReferenceShift moved{std::string(*name), op.axis(), op.index, op.count, op.deletes()};
        if (auto shifted = shift_references(spreadsheet, std::nullopt, moved); !shifted)
            return refuse(std::move(shifted.error()));
        if (before && !xml::elements_equal(*before, spreadsheet)) return scenarios_refused();
    }
    for (const std::size_t at : scenarios)
        if (!move_scenario_ranges(*spreadsheet.child_element_mut(at), op)) return scenarios_refused();
    content = std::move(copy);
    // Rows may have been rewritten by more than one walk: every changed row is read again.
    rebuild_sheets();
    drop_stale();
    return {};
}

}  // namespace zavu::core
