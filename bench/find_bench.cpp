// The find bar's search: SheetView::find over every place of the used area of the generated
// 200,000 × 10 sheet, for a text that no cell holds (each keystroke of a find text that matches
// nothing pays this), one that a few cells hold and one that many cells hold in another case; and the
// matching rule alone over one cell's text. The search runs again only when the find text or
// the history changed, so this is the cost of one keystroke in the find field. And Replace all
// over the many hits.
#include <benchmark/benchmark.h>

#include <string>

#include "app/view/view.hpp"
#include "core/document.hpp"
#include "core/xml/reader.hpp"
#include "support/content_xml.hpp"
#include "ui/edit.hpp"
#include "ui/find_bar.hpp"

namespace {

using namespace zavu::core;

qelg::SheetView generated_view(std::size_t rows, std::size_t cols) {
    qelg::SheetView view;
    view.install(zavu::bench::generated_document(rows, cols));
    return view;
}

void find_in_sheet(benchmark::State& state, const std::string& needle) {
    static const qelg::SheetView view = generated_view(200000, 10);
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto found = view.find(needle);
        hits = found->size();
        benchmark::DoNotOptimize(found->runs());
    }
    const Sheet& sheet = view.document->sheets.at(0);
    state.counters["places"] = static_cast<double>(sheet.used_rows * sheet.used_columns);
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_FindNothing(benchmark::State& state) { find_in_sheet(state, "no cell holds this"); }
void BM_FindRare(benchmark::State& state) { find_in_sheet(state, "199999"); }
void BM_FindCommon(benchmark::State& state) { find_in_sheet(state, "OMEGA"); }

// Replace all of the many hits: one undo step, one block write per sheet.
void BM_ReplaceAllCommon(benchmark::State& state) {
    std::size_t replaced = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qelg::SheetView view = generated_view(200000, 10);
        zavu::ui::UndoHistory history;
        const auto found = view.find("OMEGA");
        state.ResumeTiming();
        replaced = view.replace(*found, "Omega", history)->replaced;
        state.PauseTiming();
        view = qelg::SheetView();  // freed outside the timing
        state.ResumeTiming();
    }
    state.counters["replaced"] = static_cast<double>(replaced);
}

void BM_FindMatchesInOneCell(benchmark::State& state) {
    const std::string text = "Gr\u00FC\u00DFe aus K\u00F6ln, ein l\u00E4ngerer Zellentext mit Umlauten";
    for (auto _ : state) benchmark::DoNotOptimize(zavu::ui::find_matches(text, "K\u00D6LN"));
}

}  // namespace

BENCHMARK(BM_FindNothing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAllCommon)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindMatchesInOneCell);

BENCHMARK_MAIN();
