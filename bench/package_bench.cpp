// Opening and saving a generated package of 200,000 rows by 10 cells with styles, against
// what the open cannot avoid: inflating content.xml with zlib and parsing it. The ratio
// counters compare the two measured within the same iterations; memory is reported as
// multiples of the uncompressed content.xml.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/document.hpp"
#include "core/xml/reader.hpp"
#include "support/content_xml.hpp"
#include "support/memory.hpp"

namespace {

using namespace zavu::core;
using Clock = std::chrono::steady_clock;

// The size of the generated sheet; the counters divide by its content.xml byte count, not by
// these.
constexpr std::size_t ROWS = 200000;
constexpr std::size_t COLUMNS = 10;

// A fixed styles.xml with a font face, default cell and column styles, a Heading style with a
// parent and a page layout, so the open has styles to read alongside the content.
constexpr std::string_view STYLES_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.3\">"
    "<office:font-face-decls><style:font-face style:name=\"Liberation Sans\" svg:font-family=\"'Liberation Sans'\"/>"
    "</office:font-face-decls><office:styles>"
    "<style:default-style style:family=\"table-cell\"><style:paragraph-properties style:tab-stop-distance=\"0.5in\"/>"
    "<style:text-properties style:font-name=\"Liberation Sans\" fo:font-size=\"10pt\"/></style:default-style>"
    "<style:default-style style:family=\"table-column\"><style:table-column-properties style:column-width=\"0.889in\"/>"
    "</style:default-style>"
    "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
    "<style:style style:name=\"Heading\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
    "<style:text-properties fo:font-size=\"24pt\" fo:font-weight=\"bold\"/></style:style>"
    "</office:styles><office:automatic-styles><style:page-layout style:name=\"pm1\">"
    "<style:page-layout-properties fo:margin=\"2cm\"/></style:page-layout></office:automatic-styles>"
    "<office:master-styles><style:master-page style:name=\"Default\" style:page-layout-name=\"pm1\"/>"
    "</office:master-styles></office:document-styles>";

constexpr std::string_view META_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<office:meta><dc:title>Generated</dc:title><meta:generator>package_bench</meta:generator>"
    "<meta:keyword>bench</meta:keyword></office:meta></office:document-meta>";

// Lists the root media type and the three XML parts the fixture writes; the empty Thumbnails/
// entry is not listed.
constexpr std::string_view MANIFEST_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

struct Fixture {
    std::size_t content_size = 0;
    std::vector<std::byte> package;
    std::string content_deflated;  // the raw deflate stream of content.xml inside the package
};

// Built once on first use through a static set by a lambda, so every benchmark shares one package
// and one compressed stream.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture made;
        std::string content = zavu::bench::generate_content_xml(ROWS, COLUMNS);
        made.content_size = content.size();
        // The mimetype entry comes first, as the OpenDocument packaging rules require.
        std::vector<PackageEntry> entries = {
            {"mimetype", std::string(SPREADSHEET_MEDIA_TYPE), true, false},
            {"content.xml", std::move(content), false, false},
            {"styles.xml", std::string(STYLES_XML), false, false},
            {"meta.xml", std::string(META_XML), false, false},
            {"Thumbnails/", "", true, true},
            {"META-INF/manifest.xml", std::string(MANIFEST_XML), false, false},
        };
        made.package = *write_archive(entries);

        // Take content.xml's compressed bytes straight from the archive, as an open would see them.
        const auto* b = reinterpret_cast<const unsigned char*>(made.package.data());
        // Little-endian readers over the archive bytes, as ZIP stores its integers; get32 joins
        // two 16-bit halves.
        const auto get16 = [&](std::size_t at) { return static_cast<std::size_t>(b[at] | b[at + 1] << 8); };
        const auto get32 = [&](std::size_t at) { return get16(at) | get16(at + 2) << 16; };
        std::size_t at = 0;
        // Walks the local file headers from the start: the compressed size sits at offset 18, the
        // name length at 26, the extra field length at 28, and the name follows the 30-byte
        // header. The walk relies on content.xml being present and on each header carrying its
        // compressed size.
        for (;;) {
            const std::size_t name_length = get16(at + 26);
            const std::size_t data = at + 30 + name_length + get16(at + 28);
            const std::string_view name(reinterpret_cast<const char*>(b) + at + 30, name_length);
            if (name == "content.xml") {
                // The compressed bytes start after the name and the extra field and run for the
                // compressed size.
                made.content_deflated.assign(reinterpret_cast<const char*>(b) + data, get32(at + 18));
                break;
            }
            // The next local header follows this entry's data directly.
            at = data + get32(at + 18);
        }
        return made;
    }();
    return f;
}

// Negative window bits select a raw deflate stream with no zlib header or trailer, the form ZIP
// stores. The output is sized up front from the known length and filled by one inflate call with
// Z_FINISH; anything but a finished stream of exactly that length aborts the run.
std::string zlib_inflate(const std::string& deflated, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != size) std::abort();
    inflateEnd(&z);
    return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The floor: zlib inflating content.xml, then the parse of it.
void BM_InflateAndParseContent(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::string text = zlib_inflate(f.content_deflated, f.content_size);
        auto root = xml::parse_xml(text, "content.xml");
        benchmark::DoNotOptimize(root);
    }
    // Decimal megabytes of uncompressed content.xml, to read the times against.
    state.counters["content_MB"] = static_cast<double>(f.content_size) / 1e6;
}

// Document::open and the floor, alternated within each iteration.
void BM_DocumentOpen(benchmark::State& state) {
    const Fixture& f = fixture();
    double open_s = 0, floor_s = 0;
    // Each iteration times the floor and then the open; the blocks end before the clock is read,
    // so freeing the text, tree and document counts in each time.
    for (auto _ : state) {
        auto start = Clock::now();
        {
            std::string text = zlib_inflate(f.content_deflated, f.content_size);
            auto root = xml::parse_xml(text, "content.xml");
            benchmark::DoNotOptimize(root);
        }
        floor_s += seconds_since(start);
        start = Clock::now();
        {
            auto document = Document::open(f.package);
            if (!document) state.SkipWithError(document.error().message().c_str());
            benchmark::DoNotOptimize(document);
        }
        open_s += seconds_since(start);
    }
    state.counters["open_s"] = open_s / static_cast<double>(state.iterations());
    state.counters["floor_s"] = floor_s / static_cast<double>(state.iterations());
    // The open's total over the floor's; 1.5 would mean the open costs half again what inflating
    // and parsing alone cost.
    state.counters["open_per_floor"] = open_s / floor_s;
}

// The sheet index alone, which every change of the tree rebuilds.
void BM_BuildSheets(benchmark::State& state) {
    // Opened once outside the loop; each iteration rebuilds the sheet index from the same tree.
    auto document = Document::open(fixture().package);
    if (!document) {
        state.SkipWithError(document.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto sheets = build_sheets(*document);
        benchmark::DoNotOptimize(sheets);
    }
    // Taken from the document as opened, not from the loop's result.
    state.counters["row_spans"] = static_cast<double>(document->sheets[0].row_spans.size());
}

// write_package with its read-back check, against Document::open, within each iteration.
void BM_WritePackage(benchmark::State& state) {
    const Fixture& f = fixture();
    auto document = Document::open(f.package);
    if (!document) {
        state.SkipWithError(document.error().message().c_str());
        return;
    }
    double write_s = 0, open_s = 0;
    std::size_t written_size = 0;
    // The open runs first and is timed with its result freed; the write follows, with its failure
    // checked after the clock stops.
    for (auto _ : state) {
        auto start = Clock::now();
        {
            auto reopened = Document::open(f.package);
            benchmark::DoNotOptimize(reopened);
        }
        open_s += seconds_since(start);
        start = Clock::now();
        auto bytes = write_package(*document);
        write_s += seconds_since(start);
        // written_size keeps the last successful write's size for package_MB.
        if (!bytes) state.SkipWithError(bytes.error().message().c_str());
        else written_size = bytes->size();
    }
    state.counters["write_s"] = write_s / static_cast<double>(state.iterations());
    state.counters["open_s"] = open_s / static_cast<double>(state.iterations());
    state.counters["write_per_open"] = write_s / open_s;
    state.counters["package_MB"] = static_cast<double>(written_size) / 1e6;
}

// Memory of an open: the peak resident size reached during the open and the resident size
// with the document open, both beyond what the process held before (the package bytes among
// it), per byte of content.xml.
void BM_OpenMemory(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const zavu::bench::OpenMemory memory = zavu::bench::open_memory(f.package);
        // A negative peak is taken as the child's failure and skips the benchmark.
        if (memory.peak < 0) state.SkipWithError("the child failed");
        const double content = static_cast<double>(f.content_size);
        // Both counters are per byte of content.xml: a peak of 3e8 bytes over 1.2e8 bytes of
        // content reads 2.5.
        state.counters["peak_rss_per_content"] = memory.peak / content;
        state.counters["rss_after_open_per_content"] = memory.after / content;
    }
}

}  // namespace

// First, while no parse has filled the tree's block pool: its blocks outlive their trees.
BENCHMARK(BM_OpenMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
// MinTime sets the least running time per benchmark, in seconds, so the alternating ratios rest on
// several iterations.
BENCHMARK(BM_InflateAndParseContent)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DocumentOpen)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_BuildSheets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePackage)->Unit(benchmark::kMillisecond)->MinTime(5);

BENCHMARK_MAIN();
