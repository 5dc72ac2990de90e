// XML reader, writer, copies and equality against pugixml and expat, on the same bytes:
// a generated LibreOffice-style content.xml of 200,000 rows x 10 cells and the largest
// content.xml of the corpus. bench/run turns the figures into ratios.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <filesystem>
#include <memory>

#include "core/xml/reader.hpp"
#include "core/xml/writer.hpp"
#include "support/content_xml.hpp"
#include "support/corpus_file.hpp"
#include "support/memory.hpp"

#ifdef QELG_HAVE_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef QELG_HAVE_EXPAT
#include <expat.h>
#endif

using namespace zavu::core::xml;
using zavu::bench::allocated_bytes;

namespace {

// One benchmark input: the suffix used in benchmark names and the XML text it holds.
struct Input {
    std::string label;
    std::string xml;
};

const Input& generated() {
    // Built once, on first call, and kept for the life of the process, so every benchmark on it
    // reads the same bytes.
    static const Input input{"generated", zavu::bench::generate_content_xml(200000, 10)};
    return input;
}

// The largest content.xml among the corpus packages.
const Input& corpus() {
    // Chooses the package whose content.xml has the largest uncompressed size of any under the
    // corpus directory, found by walking it recursively.
    static const Input input = [] {
        std::string best_path;
        zip_uint64_t best_size = 0;
        for (const auto& f : std::filesystem::recursive_directory_iterator(QELG_CORPUS_DIR)) {
            if (!f.is_regular_file()) continue;
            int err = 0;
            zip_t* zip = zip_open(f.path().c_str(), ZIP_RDONLY, &err);
            // Files that libzip cannot open as packages are skipped.
            if (zip == nullptr) continue;
            zip_stat_t st;
            if (zip_stat(zip, "content.xml", 0, &st) == 0 && st.size > best_size) {
                best_size = st.size;
                best_path = f.path();
            }
            zip_discard(zip);
        }
        auto xml = zavu::bench::package_entry(best_path, "content.xml");
        // With no package found, best_path is empty, the read fails and the input holds empty
        // text; register_all then skips it.
        return Input{"corpus", xml.value_or("")};
    }();
    return input;
}

// Benchmarks cannot run without a tree, so a parse error is printed and the process aborts.
XmlElement parse_or_die(const std::string& xml) {
    auto r = parse_xml(xml, "content.xml");
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        std::abort();
    }
    return std::move(*r);
}

const XmlElement& tree_of(const Input& in) {
    static std::unique_ptr<XmlElement> gen, cor;
    // The slot is chosen by the input's address: generated() gives its own slot, and any other
    // input shares the corpus slot. Each tree is parsed once, on first use.
    auto& slot = &in == &generated() ? gen : cor;
    if (!slot) slot = std::make_unique<XmlElement>(parse_or_die(in.xml));
    return *slot;
}

// A second set of statics parses its own copy, so the equality benchmark compares two separately
// built trees rather than one tree with itself.
const XmlElement& second_tree_of(const Input& in) {
    static std::unique_ptr<XmlElement> gen, cor;
    auto& slot = &in == &generated() ? gen : cor;
    if (!slot) slot = std::make_unique<XmlElement>(parse_or_die(in.xml));
    return *slot;
}

void parse(benchmark::State& state, const Input* in) {
    {
        std::size_t before = allocated_bytes();
        auto tree = parse_or_die(in->xml);
        state.counters["memory_ratio"] = static_cast<double>(allocated_bytes() - before) / in->xml.size();
        state.counters["input_MB"] = static_cast<double>(in->xml.size()) / 1e6;
    }
    for (auto _ : state) {
        auto tree = parse_xml(in->xml, "content.xml");
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        // Assigning an error frees the tree while timing is paused, so only parsing is measured,
        // not the freeing.
        tree = std::unexpected(zavu::core::DocumentError::MissingPart{""});
        state.ResumeTiming();
    }
    // Throughput counts input bytes, the same for each iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->xml.size()));
}

#ifdef QELG_HAVE_PUGIXML
void pugixml_parse(benchmark::State& state, const Input* in) {
    {
        std::size_t before = allocated_bytes();
        pugi::xml_document doc;
        doc.load_buffer(in->xml.data(), in->xml.size());
        state.counters["memory_ratio"] = static_cast<double>(allocated_bytes() - before) / in->xml.size();
    }
    for (auto _ : state) {
        // A fresh document each iteration, reset while paused, mirrors the teardown excluded from
        // the timed work above.
        auto doc = std::make_unique<pugi::xml_document>();
        auto result = doc->load_buffer(in->xml.data(), in->xml.size());
        if (!result) state.SkipWithError(result.description());
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->xml.size()));
}
#endif

#ifdef QELG_HAVE_EXPAT
// Empty handlers leave expat tokenising and calling back without building anything.
void XMLCALL on_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL on_end(void*, const XML_Char*) {}
void XMLCALL on_text(void*, const XML_Char*, int) {}

void expat_parse(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(p, on_start, on_end);
        XML_SetCharacterDataHandler(p, on_text);
        // The whole text goes in one call with the final flag set.
        if (XML_Parse(p, in->xml.data(), static_cast<int>(in->xml.size()), 1) != XML_STATUS_OK) {
            state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
        }
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->xml.size()));
}
#endif

void write(benchmark::State& state, const Input* in) {
    const XmlElement& tree = tree_of(*in);
    std::size_t written = 0;
    for (auto _ : state) {
        std::string out;
        // The small reserve leaves the string to grow, so its growth is part of the timed work.
        out.reserve(4096);
        write_element(out, tree);
        written = out.size();
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts output bytes, from the size of the last write.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

void clone(benchmark::State& state, const Input* in) {
    const XmlElement& tree = tree_of(*in);
    for (auto _ : state) {
        XmlElement copy = clone_element(tree);
        benchmark::DoNotOptimize(copy);
    }
}

// What setting one cell does to the tree: its value attributes and its paragraph.
void clone_and_set_cell(benchmark::State& state, const Input* in) {
    const XmlElement& tree = tree_of(*in);
    zavu::bench::GeneratedLayout at;
    const auto& root_attrs = tree.attributes();
    QName value = qname_for(root_attrs, Namespace::Office, "value");
    QName value_type = qname_for(root_attrs, Namespace::Office, "value-type");
    QName paragraph = qname_for(root_attrs, Namespace::Text, "p");
    for (auto _ : state) {
        XmlElement copy = clone_element(tree);
        // Picks cell 0 of the row 100,000 past the first row. Only the generated input of 200,000
        // rows is sure to have it, which is why this benchmark is registered for that input alone.
        XmlElement* cell = copy.descendant_mut({at.body, at.spreadsheet, at.table, at.first_row + 100000, 0});
        if (cell == nullptr) {
            state.SkipWithError("no such cell");
            break;
        }
        set_attr_str(*cell, value_type, "float");
        set_attr_str(*cell, value, "42");
        XmlElement p(paragraph);
        p.push_child(XmlNode::make_text("42"));
        // The old content goes before the new paragraph is added, so the cell holds only that
        // paragraph.
        cell->clear_children();
        cell->push_child(std::move(p));
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        // The copy is freed while paused so its teardown is not timed.
        copy = XmlElement();
        state.ResumeTiming();
    }
}

void equal(benchmark::State& state, const Input* in) {
    const XmlElement& a = tree_of(*in);
    const XmlElement& b = second_tree_of(*in);
    for (auto _ : state) {
        bool same = elements_equal(a, b);
        // Two parses of the same text should compare equal; any difference ends the benchmark with
        // an error.
        if (!same) state.SkipWithError("trees differ");
        benchmark::DoNotOptimize(same);
    }
}

void register_all() {
    // Calling corpus() here runs the directory scan at registration, before any timing starts.
    for (const Input* in : {&generated(), &corpus()}) {
        if (in->xml.empty()) continue;
        // Names take the form "what/label", for example "parse_xml/generated".
        auto reg = [&](const char* what, void (*fn)(benchmark::State&, const Input*)) {
            // CPU time, not wall time: on a shared machine waiting for a core is no part of
            // the work. Everything measured here runs on one thread.
            return benchmark::RegisterBenchmark((std::string(what) + "/" + in->label).c_str(), fn, in)
                ->Unit(benchmark::kMillisecond);
        };
        // Runs for at least two seconds of measurement.
        reg("parse_xml", parse)->MinTime(2);
#ifdef QELG_HAVE_PUGIXML
        reg("pugixml", pugixml_parse)->MinTime(2);
#endif
#ifdef QELG_HAVE_EXPAT
        reg("expat", expat_parse)->MinTime(2);
#endif
        reg("write_element", write)->MinTime(2);
        // Clones are fast enough to report in microseconds.
        reg("clone_element", clone)->Unit(benchmark::kMicrosecond);
        if (in == &generated()) reg("clone_and_set_cell", clone_and_set_cell)->Unit(benchmark::kMicrosecond);
        reg("elements_equal", equal)->MinTime(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Benchmarks that take an Input pointer are registered by hand after the library parses its
    // flags, then run.
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
