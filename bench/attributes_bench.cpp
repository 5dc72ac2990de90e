// One element holding 10k, 100k and 1M attributes of distinct names, opened and saved, against
// the same number of content.xml bytes spread over ordinary rows: the two are measured within
// the same iterations, and their ratio is the figure.
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <string>

#include "core/document.hpp"
#include "support/content_xml.hpp"
#include "support/memory.hpp"

namespace {

using namespace zavu::core;
using Clock = std::chrono::steady_clock;

// The start text stops inside the one cell's start tag, so pair_of can append the attributes
// there; that row holds only this cell, and the sheet only this row.
constexpr std::string_view CONTENT_START =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
    "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row><table:table-cell";
// Its leading > closes the cell's start tag after the attributes, and the cell's paragraph holds
// one character.
constexpr std::string_view CONTENT_END =
    "><text:p>x</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
    "</office:document-content>";

// Built once per attribute count by pair_of; content_size is the byte length of the attributes'
// content.xml, the divisor of the size and memory counters.
struct Pair {
    std::size_t content_size = 0;
    std::vector<std::byte> attributes;  // one cell with the attributes
    std::vector<std::byte> rows;        // about as many bytes of rows of ten cells
};

std::vector<std::byte> package_of(std::string content) {
    std::vector<PackageEntry> entries = {
        {"mimetype", std::string(SPREADSHEET_MEDIA_TYPE), true, false},
        {"content.xml", std::move(content), false, false},
    };
    return *write_archive(entries);
}

// One Pair per count is cached for the whole process, so all three benchmarks share the packages;
// std::map keeps node addresses stable, so a returned reference stays valid when later counts are
// added.
const Pair& pair_of(std::size_t count) {
    static std::map<std::size_t, Pair> made;
    auto [it, fresh] = made.try_emplace(count);
    if (!fresh) return it->second;
    std::string content(CONTENT_START);
    // The names a0, a1, ... are distinct; each attribute costs its digits plus six bytes, so a9999
    // adds ten.
    for (std::size_t i = 0; i < count; ++i) content += " a" + std::to_string(i) + "=\"1\"";
    content += CONTENT_END;
    Pair& pair = it->second;
    pair.content_size = content.size();
    // per_row is the mean row size of a 1,000-row sample; dividing the attribute content's size by
    // it gives a row count of about the same bytes, rounded down: at 300 bytes per row, 3,000,000
    // bytes give 10,000 rows.
    const std::size_t per_row = zavu::bench::generate_content_xml(1000, 10).size() / 1000;
    pair.rows = package_of(zavu::bench::generate_content_xml(content.size() / per_row, 10));
    pair.attributes = package_of(std::move(content));
    return pair;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// On a failed open the benchmark is marked skipped and an empty Document is returned, so the
// caller's loop still has a value to pass on.
Document opened(const std::vector<std::byte>& bytes, benchmark::State& state) {
    auto document = Document::open(bytes);
    if (!document) {
        state.SkipWithError(document.error().message().c_str());
        return Document{};
    }
    return std::move(*document);
}

void BM_Open(benchmark::State& state) {
    const Pair& p = pair_of(static_cast<std::size_t>(state.range(0)));
    double attributes_s = 0, rows_s = 0;
    // The two opens alternate in each iteration under their own clocks, so both meet the same
    // machine state; the framework's own time covers both.
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(opened(p.attributes, state));
        attributes_s += seconds_since(start);
        start = Clock::now();
        benchmark::DoNotOptimize(opened(p.rows, state));
        rows_s += seconds_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["attributes_s"] = attributes_s / n;
    state.counters["rows_s"] = rows_s / n;
    state.counters["attributes_per_rows"] = attributes_s / rows_s;
    state.counters["content_MB"] = static_cast<double>(p.content_size) / 1e6;
}

// write_package with its read-back check.
void BM_Save(benchmark::State& state) {
    const Pair& p = pair_of(static_cast<std::size_t>(state.range(0)));
    // Both documents are opened outside the loop, so only the writes are timed.
    Document attributes = opened(p.attributes, state), rows = opened(p.rows, state);
    double attributes_s = 0, rows_s = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto saved = write_package(attributes);
        attributes_s += seconds_since(start);
        if (!saved) state.SkipWithError(saved.error().message().c_str());
        start = Clock::now();
        saved = write_package(rows);
        rows_s += seconds_since(start);
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["attributes_s"] = attributes_s / n;
    state.counters["rows_s"] = rows_s / n;
    state.counters["attributes_per_rows"] = attributes_s / rows_s;
}

void BM_OpenMemory(benchmark::State& state) {
    const Pair& p = pair_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The peak resident size of an open, as a multiple of content.xml.
        const double content = static_cast<double>(p.content_size);
        // Measured once (Iterations(1)); each counter is the peak divided by the content.xml size,
        // so 2.5 means a peak two and a half times the text.
        state.counters["attributes_peak_per_content"] = zavu::bench::open_memory(p.attributes).peak / content;
        state.counters["rows_peak_per_content"] = zavu::bench::open_memory(p.rows).peak / content;
    }
}

}  // namespace

// Registered first; benchmarks run in registration order by default.
BENCHMARK(BM_OpenMemory)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1);
BENCHMARK(BM_Open)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Save)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
