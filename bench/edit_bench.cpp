// Setting a cell and inserting rows in the generated 200,000 x 10 sheet, and a column insert
// and delete in the million-row file of the bench data, each against parsing the same
// content.xml in the same run. Both start, as in the view, right after an undo
// snapshot has been taken, so the first write unshares the path it changes; the document is
// put back between iterations outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/doc/sheet/restructure.hpp"
#include "core/doc/stale_results.hpp"
#include "core/document.hpp"
#include "core/value.hpp"
#include "core/xml/reader.hpp"
#include "support/content_xml.hpp"
#include "support/corpus_file.hpp"

namespace {

using namespace zavu::core;

constexpr std::size_t ROWS = 200000;
constexpr std::size_t COLS = 10;

const std::string& content_text() {
    static const std::string text = zavu::bench::generate_content_xml(ROWS, COLS);
    return text;
}

// The best of a few parses of `text`, for the ratios.
double best_parse_ms(const std::string& text) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto root = xml::parse_xml(text, "content.xml");
        benchmark::DoNotOptimize(root);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

double parse_ms() {
    static const double ms = best_parse_ms(content_text());
    return ms;
}

// With what its formulas read indexed, as the view holds it after its first edit.
const Document& pristine() {
    static const Document document = [] {
        Document d = zavu::bench::document_of_content(*xml::parse_xml(content_text(), "content.xml"));
        index_formulas(d);
        return d;
    }();
    return document;
}

// Runs `edit` on a fresh copy of `original` each iteration, with an undo snapshot held;
// `parse` is the time of one parse of its content.xml.
template <class Edit>
void edit_loop(benchmark::State& state, const Document& original, double parse, Edit edit) {
    Document d;
    d.style_set = original.style_set;
    xml::XmlElement snapshot;
    double total_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        d.content = original.content;
        d.sheets = original.sheets;
        d.formula_cache = original.formula_cache;
        snapshot = xml::clone_element(d.content);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!edit(d)) state.SkipWithError("refused");
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(d.content);
        state.PauseTiming();
        // Freeing what the edit replaced is the undo history's business, later.
        snapshot = xml::XmlElement();
        d.content = xml::XmlElement();
        state.ResumeTiming();
    }
    state.counters["parse_ms"] = parse;
    state.counters["ratio_to_parse"] = total_ms / static_cast<double>(state.iterations()) / parse;
}

template <class Edit>
void edit_loop(benchmark::State& state, Edit edit) {
    edit_loop(state, pristine(), parse_ms(), edit);
}

void BM_ParseContent(benchmark::State& state) {
    for (auto _ : state) {
        auto root = xml::parse_xml(content_text(), "content.xml");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content_text().size()));
}
BENCHMARK(BM_ParseContent)->Unit(benchmark::kMillisecond);

// The part of every edit that is not the edit: the index of the whole sheet, built anew.
void BM_RebuildSheets(benchmark::State& state) {
    Document d;
    d.content = pristine().content;
    d.style_set = pristine().style_set;
    for (auto _ : state) {
        d.rebuild_sheets();
        benchmark::DoNotOptimize(d.sheets);
    }
}
BENCHMARK(BM_RebuildSheets)->Unit(benchmark::kMillisecond);

// The first edit after opening or an undo reads every formula of the sheet.
void BM_IndexFormulas(benchmark::State& state) {
    Document d;
    d.content = pristine().content;
    d.sheets = pristine().sheets;
    for (auto _ : state) {
        d.formula_cache = FormulaCache{};
        index_formulas(d);
        benchmark::DoNotOptimize(d.formula_cache);
    }
}
BENCHMARK(BM_IndexFormulas)->Unit(benchmark::kMillisecond);

// Inside the sheet: the row is split out of nothing (every row is its own element), the cell
// rewritten, the index rebuilt.
void BM_SetCell(benchmark::State& state) {
    edit_loop(state, [](Document& d) { return d.set_cell(0, 100000, 5, CellValue::Text{"two  spaces"}).has_value(); });
}
BENCHMARK(BM_SetCell)->Unit(benchmark::kMillisecond);

// A cell that a formula reads: that formula's result is dropped too.
void BM_SetCellThatAFormulaReads(benchmark::State& state) {
    edit_loop(state, [](Document& d) { return d.set_cell(0, 100000, 0, CellValue::Float{7}).has_value(); });
}
BENCHMARK(BM_SetCellThatAFormulaReads)->Unit(benchmark::kMillisecond);

// Past the end: rows and cells are appended.
void BM_SetCellPastTheEnd(benchmark::State& state) {
    edit_loop(state, [](Document& d) { return d.set_cell(0, 500000, 200, CellValue::Float{1.5}).has_value(); });
}
BENCHMARK(BM_SetCellPastTheEnd)->Unit(benchmark::kMillisecond);

// The whole transaction: copy, checks, the edit, the references of every formula row, the
// index.
void BM_InsertRows(benchmark::State& state) {
    edit_loop(state, [](Document& d) { return d.restructure(0, {RestructureOp::InsertRows, 100000, 10}).has_value(); });
}
BENCHMARK(BM_InsertRows)->Unit(benchmark::kMillisecond);

void BM_DeleteRows(benchmark::State& state) {
    edit_loop(state, [](Document& d) { return d.restructure(0, {RestructureOp::DeleteRows, 100000, 10}).has_value(); });
}
BENCHMARK(BM_DeleteRows)->Unit(benchmark::kMillisecond);

void BM_InsertColumns(benchmark::State& state) {
    edit_loop(state, [](Document& d) { return d.restructure(0, {RestructureOp::InsertColumns, 3, 2}).has_value(); });
}
BENCHMARK(BM_InsertColumns)->Unit(benchmark::kMillisecond);

// Files of the bench data as LibreOffice wrote them. A million rows of two columns: a column
// insert or delete reaches every row. A hundred thousand rows of ten columns, one of them a
// formula over two others of its row: a cell that a formula reads, a cell that none reads, and
// rows inserted across them.
struct LargeFile {
    std::optional<Document> document;
    double parse_ms = 0;
};

LargeFile load_large_file(const std::string& name) {
    LargeFile f;
    const auto content = zavu::bench::package_entry(std::string(QELG_BENCH_DATA_DIR) + "/" + name, "content.xml");
    if (!content) return f;
    auto root = xml::parse_xml(*content, "content.xml");
    if (!root) return f;
    f.document = zavu::bench::document_of_content(std::move(*root));
    index_formulas(*f.document);
    f.parse_ms = best_parse_ms(*content);
    return f;
}

const LargeFile& million_rows() {
    static const LargeFile file = load_large_file("large-1M-x2.ods");
    return file;
}

const LargeFile& formula_rows() {
    static const LargeFile file = load_large_file("large-100k-x10.ods");
    return file;
}

template <class Edit>
void large_file_edit(benchmark::State& state, const LargeFile& file, Edit edit) {
    if (!file.document) {
        state.SkipWithError("the bench data file is missing or does not parse");
        return;
    }
    edit_loop(state, *file.document, file.parse_ms, edit);
}

void BM_LargeFileInsertColumn(benchmark::State& state) {
    large_file_edit(state, million_rows(),
                    [](Document& d) { return d.restructure(0, {RestructureOp::InsertColumns, 1, 1}).has_value(); });
}
BENCHMARK(BM_LargeFileInsertColumn)->Unit(benchmark::kMillisecond);

void BM_LargeFileDeleteColumn(benchmark::State& state) {
    large_file_edit(state, million_rows(),
                    [](Document& d) { return d.restructure(0, {RestructureOp::DeleteColumns, 1, 1}).has_value(); });
}
BENCHMARK(BM_LargeFileDeleteColumn)->Unit(benchmark::kMillisecond);

void BM_FormulaFileSetReadCell(benchmark::State& state) {
    large_file_edit(state, formula_rows(),
                    [](Document& d) { return d.set_cell(0, 50000, 3, CellValue::Float{7}).has_value(); });
}
BENCHMARK(BM_FormulaFileSetReadCell)->Unit(benchmark::kMillisecond);

void BM_FormulaFileSetUnreadCell(benchmark::State& state) {
    large_file_edit(state, formula_rows(),
                    [](Document& d) { return d.set_cell(0, 50000, 0, CellValue::Float{7}).has_value(); });
}
BENCHMARK(BM_FormulaFileSetUnreadCell)->Unit(benchmark::kMillisecond);

void BM_FormulaFileInsertRows(benchmark::State& state) {
    large_file_edit(state, formula_rows(),
                    [](Document& d) { return d.restructure(0, {RestructureOp::InsertRows, 50000, 10}).has_value(); });
}
BENCHMARK(BM_FormulaFileInsertRows)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
