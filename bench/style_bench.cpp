// Style resolution: the grid asks for every visible cell's style each frame, so a memo hit
// must be cheap; a first resolution walks the default style and the parent chain.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/style.hpp"
#include "core/xml/reader.hpp"

namespace {

using namespace zavu::core;

constexpr int STYLE_COUNT = 2000;

// A default cell style, a base style and STYLE_COUNT automatic styles under it, each with
// text, paragraph and cell properties, like a spreadsheet's automatic cell styles.
xml::XmlElement make_content() {
    std::string text =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"><office:styles>"
        "<style:default-style style:family=\"table-cell\"><style:text-properties style:font-name=\"Liberation Sans\""
        " fo:font-size=\"10pt\"/></style:default-style>"
        "<style:style style:name=\"Default\" style:family=\"table-cell\"><style:table-cell-properties"
        " fo:border=\"0.06pt solid #000000\" style:vertical-align=\"middle\"/></style:style>"
        "</office:styles><office:automatic-styles>";
    for (int i = 0; i < STYLE_COUNT; ++i) {
        text += "<style:style style:name=\"ce" + std::to_string(i) +
                "\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
                "<style:table-cell-properties fo:background-color=\"#ffcc00\" fo:wrap-option=\"wrap\"/>"
                "<style:paragraph-properties fo:text-align=\"center\" fo:margin-left=\"0.2cm\"/>"
                "<style:text-properties fo:font-weight=\"bold\" fo:color=\"#333333\"/></style:style>";
    }
    text += "</office:automatic-styles></office:document-content>";
    return *zavu::core::xml::parse_xml(text, "content.xml");
}

std::vector<std::string> style_names() {
    std::vector<std::string> names;
    for (int i = 0; i < STYLE_COUNT; ++i) names.push_back("ce" + std::to_string(i));
    return names;
}

void BM_ResolveMemoHit(benchmark::State& state) {
    xml::XmlElement content = make_content();
    StyleSet set = StyleSet::build(nullptr, content);
    std::vector<std::string> names = style_names();
    for (const auto& name : names) set.resolve(StyleFamily::TableCell, name);
    std::size_t i = 0;
    for (auto _ : state) {
        auto style = set.resolve(StyleFamily::TableCell, names[i]);
        benchmark::DoNotOptimize(style.get());
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_ResolveMemoHit);

void BM_ResolveCold(benchmark::State& state) {
    xml::XmlElement content = make_content();
    std::vector<std::string> names = style_names();
    for (auto _ : state) {
        StyleSet set = StyleSet::build(nullptr, content);
        for (const auto& name : names) benchmark::DoNotOptimize(set.resolve(StyleFamily::TableCell, name).get());
    }
    state.SetItemsProcessed(state.iterations() * STYLE_COUNT);
}
BENCHMARK(BM_ResolveCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
