// Undo snapshots share the tree's storage until an edit unshares the path it touches, so a
// run of committed edits must cost a small fraction of the tree, not a copy per edit.
// Target: 100 committed one-cell edits, each after its snapshot, raise the allocated bytes by
// at most 10 % of the tree's own size on a sheet of 200,000 rows by 10 columns.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "core/document.hpp"
#include "core/value.hpp"
#include "core/xml/reader.hpp"
#include "support/content_xml.hpp"
#include "support/memory.hpp"
#include "ui/edit.hpp"

namespace {

using namespace zavu::core;
using zavu::bench::allocated_bytes;

constexpr std::size_t ROWS = 200000;
constexpr std::size_t COLS = 10;
constexpr int EDITS = 100;
constexpr double TARGET = 0.10;

void BM_HundredEditsAfterSnapshots(benchmark::State& state) {
    double tree_bytes = 0;
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = zavu::bench::generate_content_xml(ROWS, COLS);
        double before_parse = allocated_bytes();
        auto parsed = xml::parse_xml(text, "content.xml");
        if (!parsed) {
            state.SkipWithError("the generated content does not parse");
            return;
        }
        tree_bytes = allocated_bytes() - before_parse;
        text = std::string();
        Document document = zavu::bench::document_of_content(std::move(*parsed));
        zavu::ui::UndoHistory history = zavu::ui::UndoHistory::make();
        state.ResumeTiming();

        // As the view commits an edit: the snapshot, then the cell written. Column 0 of the
        // generated rows holds plain numbers, so no edit is refused.
        double before_edits = allocated_bytes();
        bool refused = false;
        for (int i = 0; i < EDITS; ++i) {
            history.push_snapshot(document.content);
            std::uint64_t row = (static_cast<std::uint64_t>(i) * 1987) % ROWS;
            refused |= !document.set_cell(0, row, 0, CellValue::Float{static_cast<double>(i)});
        }
        growth = allocated_bytes() - before_edits;
        benchmark::DoNotOptimize(history.undo.size());

        state.PauseTiming();
        if (refused) state.SkipWithError("an edit was refused");
        // Dropping a tree of millions of nodes is not what is timed.
        history.clear();
        document = Document();
        state.ResumeTiming();
    }
    state.counters["tree_MB"] = tree_bytes / 1e6;
    state.counters["growth_MB"] = growth / 1e6;
    state.counters["growth_pct"] = tree_bytes > 0 ? 100.0 * growth / tree_bytes : 0;
    if (growth > TARGET * tree_bytes) {
        // An errored run prints no counters, and the figures are what the failure is about.
        std::fprintf(stderr, "tree %.1f MB, growth after %d edits %.1f MB (%.1f %%)\n", tree_bytes / 1e6, EDITS,
                     growth / 1e6, 100.0 * growth / tree_bytes);
        state.SkipWithError("100 edits grew memory by more than 10 % of the tree");
    }
}
BENCHMARK(BM_HundredEditsAfterSnapshots)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
