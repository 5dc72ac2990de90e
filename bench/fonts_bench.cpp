// The document fonts' share of an open: gathering the font names and characters of the
// generated 200,000 × 10 sheet, building the registry over the system's fonts for a few
// families (the font database indexed once), both for a real file of the bench data, and the
// atlas that the first frame builds for a file of many font families.
//
// Targets: gathering at most 40 % of the parse and index of the same sheet (counter
// gather_vs_open_pct; one walk of each tree serves both the names and the characters);
// building the registry at most 100 ms; the atlas at most 200 ms (and atlas_MB at most 16), also
// for a document of 3,000 CJK characters zoomed (install_cjk: a screenful of them drawn in each of
// four faces at the zoom's size, as the frame after an open or a zoom step builds them).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/xml/reader.hpp"
#include "support/content_xml.hpp"
#include "support/corpus_file.hpp"
#include "ui/fonts.hpp"

#include <imgui.h>

namespace {

using namespace zavu::core;

using zavu::bench::generated_document;

const Document& large() {
    static const Document document = generated_document(200'000, 10);
    return document;
}

// The Document in a file, or none with the benchmark skipped.
std::optional<Document> open_file(benchmark::State& state, const std::string& path) {
    const auto bytes = zavu::bench::read_file(path);
    if (!bytes) {
        state.SkipWithError((path + " is missing").c_str());
        return std::nullopt;
    }
    auto document = Document::open(std::as_bytes(std::span(bytes->data(), bytes->size())));
    if (!document) {
        state.SkipWithError((path + " does not open").c_str());
        return std::nullopt;
    }
    return std::move(*document);
}

void gather_fonts(benchmark::State& state) {
    const Document& document = large();
    // The parse and index that an open of the same content costs, for the ratio.
    const std::string text = zavu::bench::generate_content_xml(200'000, 10);
    const auto start = std::chrono::steady_clock::now();
    auto parsed = xml::parse_xml(text, "content.xml");
    Document opened;
    opened.content = std::move(*parsed);
    opened.style_set = StyleSet::build(nullptr, opened.content);
    opened.rebuild_sheets();
    const double open_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double gather_seconds = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        auto fonts = zavu::ui::gather_document_fonts(document);
        gather_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        benchmark::DoNotOptimize(fonts);
    }
    state.counters["gather_vs_open_pct"] = 100.0 * gather_seconds / static_cast<double>(state.iterations()) / open_seconds;
}
BENCHMARK(gather_fonts)->Unit(benchmark::kMillisecond);

// Each of its two parts alone (a walk of its own each).
void collect_faces(benchmark::State& state) {
    const Document& document = large();
    for (auto _ : state) {
        zavu::ui::FontNames used;
        zavu::ui::FaceMap faces;
        zavu::ui::collect_font_faces(document.content, used, faces);
        benchmark::DoNotOptimize(used);
    }
}
BENCHMARK(collect_faces)->Unit(benchmark::kMillisecond);

void text_chars(benchmark::State& state) {
    const Document& document = large();
    const xml::XmlElement* roots[] = {&document.content};
    for (auto _ : state) benchmark::DoNotOptimize(zavu::ui::document_text_chars(roots));
}
BENCHMARK(text_chars)->Unit(benchmark::kMillisecond);

void build_registry(benchmark::State& state) {
    const zavu::ui::FontNames families{"Arial", "Liberation Serif", "Courier New", "Unknown Family"};
    std::vector<char32_t> characters;
    for (char32_t c = 0x20; c < 0x7F; ++c) characters.push_back(c);
    characters.push_back(U'\u00E4');
    characters.push_back(U'\u4E2D');  // one CJK character: a fallback searched for
    for (auto _ : state) {
        auto registry = zavu::ui::build_font_registry(families, characters);
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(build_registry)->Unit(benchmark::kMillisecond);

void document_registry(benchmark::State& state) {
    const auto document = open_file(state, std::string(QELG_BENCH_DATA_DIR) + "/large-100k-x10.ods");
    if (!document) return;
    for (auto _ : state) {
        auto registry = zavu::ui::document_font_registry(*document);
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(document_registry)->Unit(benchmark::kMillisecond);

// The atlas built from the registry of the corpus file that declares the most faces (22), as the
// first frame after its open builds it: the headers' and four families' 12-pixel faces.
void install_registry(benchmark::State& state) {
    const auto document = open_file(state, std::string(QELG_CORPUS_DIR) + "/readsxc/GasLichtWater.ods");
    if (!document) return;
    const auto registry = zavu::ui::document_font_registry(*document);
    zavu::ui::gui::FontSizes sizes;
    for (const auto& [family, faces] : registry.families)
        if (sizes.size() < 5) sizes[family] = {12};
    for (auto _ : state) {
        ImFontAtlas atlas;
        auto installed = zavu::ui::gui::install_fonts(atlas, registry, sizes);
        benchmark::DoNotOptimize(installed);
        state.counters["atlas_MB"] = atlas.TexWidth * atlas.TexHeight * 4 / 1e6;
    }
    state.counters["families"] = static_cast<double>(registry.families.size());
}
BENCHMARK(install_registry)->Unit(benchmark::kMillisecond);

void install_cjk(benchmark::State& state) {
    std::vector<char32_t> characters;
    for (char32_t c = 0x20; c < 0x7F; ++c) characters.push_back(c);
    for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) characters.push_back(c);
    const auto registry = zavu::ui::build_font_registry({"Liberation Sans"}, characters);
    zavu::ui::gui::FontSizes sizes;
    zavu::ui::gui::FontChars drawn;
    for (const char* face : {"Liberation Sans", "Liberation Sans:bold", "Liberation Sans:italic", "Liberation Sans:bolditalic"}) {
        sizes[face] = {14};
        for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) drawn[face][14].insert(c);
    }
    for (auto _ : state) {
        ImFontAtlas atlas;
        auto installed = zavu::ui::gui::install_fonts(atlas, registry, sizes, drawn);
        benchmark::DoNotOptimize(installed);
        state.counters["atlas_MB"] = atlas.TexWidth * atlas.TexHeight * 4 / 1e6;
    }
}
BENCHMARK(install_cjk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
