// The sheet view's costs: one frame (headless, 1000 × 760) on a sheet of a million used rows
// against one of a thousand; the track layout of a million rows; and committed cell edits on
// the generated 200,000 × 10 sheet, each with its undo snapshot and index rebuild, with the
// memory that a hundred of them hold.
//
// Targets: a frame at most 2 ms of CPU and at most 1.2 × the 1,000-row frame; GridGeometry::build
// of a million rows at most 50 ms; a committed edit at most 50 ms; 100 edits raise the allocated
// bytes by at most 10 % of the tree's own size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "app/view/grid.hpp"
#include "app/view/view.hpp"
#include "core/document.hpp"
#include "core/xml/reader.hpp"
#include "support/content_xml.hpp"
#include "support/memory.hpp"
#include "ui/gui/headless.hpp"

namespace {

using namespace zavu::core;

using zavu::bench::generated_document;
using zavu::bench::allocated_bytes;

// The generated rows repeated `copies` times: a sheet of many distinct row elements (not a
// repeat count) whose copies share their storage, so that a million rows fit in memory.
Document with_rows_copied(Document document, std::size_t copies) {
    const zavu::bench::GeneratedLayout layout;
    xml::XmlElement* table = document.content.descendant_mut({layout.body, layout.spreadsheet, layout.table});
    if (!table) return document;
    const std::size_t end = table->child_count();
    std::vector<xml::XmlNode> rows;
    for (std::size_t i = layout.first_row; i < end; ++i) rows.push_back(table->child(i));
    table->reserve_children(end + rows.size() * (copies - 1));
    for (std::size_t k = 1; k < copies; ++k)
        for (const xml::XmlNode& row : rows) table->push_child(row);
    document.rebuild_sheets();
    return document;
}

// A sheet of `rows` used rows of `cols` generated columns, every row an element of its own.
Document frame_document(std::size_t rows, std::size_t cols = 6) { return generated_document(rows, cols); }

// The same height of sheet made of copies of 1,000 generated rows of 14 columns, as many as
// the window shows: the copies share their storage, so the frame draws full rows at every
// place while the memory stays small.
Document copied_rows_document(std::size_t rows) {
    constexpr std::size_t PATTERN = 1000;
    Document document = generated_document(std::min(rows, PATTERN), 14);
    return rows > PATTERN ? with_rows_copied(std::move(document), rows / PATTERN) : document;
}

void view_frame(benchmark::State& state, Document document) {
    zavu::ui::gui::HeadlessRunner runner(1000.0f, 760.0f);
    auto creation = runner.creation_context();
    auto shell = qelg::create_app(creation, qelg::AppInfo{});
    const std::uint64_t used = document.sheets.empty() ? 0 : document.sheets[0].used_rows;
    shell->view.install(std::move(document));
    // The middle of the sheet, with the frames that settle the layout and the font sizes.
    shell->view.cursor = shell->view.anchor = qelg::CellPosition{used / 2, 3};
    shell->view.scroll_to_cursor = true;
    runner.frames(*shell, 6);
    for (auto _ : state) runner.frame(*shell);
    state.counters["used_rows"] = static_cast<double>(used);
}

void BM_ViewFrame(benchmark::State& state) { view_frame(state, frame_document(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_ViewFrame)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_ViewFrameFullRows(benchmark::State& state) {
    view_frame(state, copied_rows_document(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ViewFrameFullRows)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Rows of 2 columns, as in the million-row file of the benchmark data, and of 6.
void BM_GeometryBuild(benchmark::State& state) {
    const Document document =
        frame_document(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        qelg::GridGeometry geometry = qelg::GridGeometry::build(document, document.sheets[0], 1.0f);
        benchmark::DoNotOptimize(geometry.row_offsets.data());
    }
    state.counters["used_rows"] = static_cast<double>(document.sheets[0].used_rows);
}
BENCHMARK(BM_GeometryBuild)->Args({1000000, 2})->Args({1000000, 6})->Unit(benchmark::kMillisecond);

// Commits one typed edit through the view, as Enter does: snapshot, set_cell, index rebuild.
void commit_edit(qelg::SheetView& view, zavu::ui::UndoHistory& history, std::uint64_t row, int value) {
    view.cursor = view.anchor = qelg::CellPosition{row, 0};
    qelg::start_cell_edit(view, std::to_string(value));
    qelg::finish_cell_edit(view, qelg::EditorOutcome::CommitDown, history);
}

constexpr std::size_t EDIT_ROWS = 200000;

void BM_CommittedEdit(benchmark::State& state) {
    const double before_parse = allocated_bytes();
    qelg::SheetView view;
    view.install(generated_document(EDIT_ROWS, 10));
    const double tree_bytes = allocated_bytes() - before_parse;
    zavu::ui::UndoHistory history = zavu::ui::UndoHistory::make();
    int i = 0;
    for (auto _ : state) {
        // Column 0 of the generated rows holds plain numbers, so no edit is refused.
        commit_edit(view, history, (static_cast<std::uint64_t>(i) * 1987) % EDIT_ROWS, i);
        ++i;
        if (history.depth() == zavu::ui::UNDO_LIMIT) {
            state.PauseTiming();
            history.clear();
            state.ResumeTiming();
        }
    }
    state.counters["tree_MB"] = tree_bytes / 1e6;
}
BENCHMARK(BM_CommittedEdit)->Unit(benchmark::kMillisecond);

void BM_HundredCommittedEditsMemory(benchmark::State& state) {
    double tree_bytes = 0, growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before_parse = allocated_bytes();
        qelg::SheetView view;
        view.install(generated_document(EDIT_ROWS, 10));
        tree_bytes = allocated_bytes() - before_parse;
        zavu::ui::UndoHistory history = zavu::ui::UndoHistory::make();
        state.ResumeTiming();
        const double before_edits = allocated_bytes();
        for (int i = 0; i < 100; ++i) commit_edit(view, history, (static_cast<std::uint64_t>(i) * 1987) % EDIT_ROWS, i);
        growth = allocated_bytes() - before_edits;
        state.PauseTiming();
        history.clear();
        view.reset();
        state.ResumeTiming();
    }
    state.counters["tree_MB"] = tree_bytes / 1e6;
    state.counters["growth_MB"] = growth / 1e6;
    state.counters["growth_pct"] = tree_bytes > 0 ? 100.0 * growth / tree_bytes : 0;
    if (growth > 0.10 * tree_bytes) {
        std::fprintf(stderr, "tree %.1f MB, growth after 100 edits %.1f MB (%.1f %%)\n", tree_bytes / 1e6,
                     growth / 1e6, 100.0 * growth / tree_bytes);
        state.SkipWithError("100 committed edits grew memory by more than 10 % of the tree");
    }
}
BENCHMARK(BM_HundredCommittedEditsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
