// Reference rewriting over a large sheet, against parsing the same content.xml: inserting
// rows rewrites the formula of nearly every row, so the walk and the formula scan must stay
// a small fraction of the parse. The work copy is made inside the timing, as the
// restructure makes it.
#include <benchmark/benchmark.h>

#include <string>

#include "core/doc/refs.hpp"
#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"

namespace {

using namespace zavu::core;

// Each generated row is numbered 1 through ROWS, and content_text reserves ROWS * 1100 bytes up
// front. That comes to 220,000,000 bytes for the whole text.
constexpr int ROWS = 200000;

// Ten cells per row in LibreOffice's markup, one of them a formula over its own row.
const std::string& content_text() {
    // The lambda runs only on the first call, and every benchmark shares the resulting string.
    // Each benchmark calls content_text before its timed loop, so building the text is never
    // measured.
    static const std::string text = [] {
        std::string s =
            "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
            " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
            " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
            " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
            " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
            "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\" table:style-name=\"ta1\">"
            "<table:table-column table:style-name=\"co1\" table:number-columns-repeated=\"10\""
            " table:default-cell-style-name=\"Default\"/>";
        // Reserving once lets 200000 rows of appends proceed without repeated reallocation and
        // copying. If a row ran past the estimate, the string would simply grow.
        s.reserve(std::size_t{ROWS} * 1100);
        // Rows count from 1 so that n matches the 1-based row numbers in the formula's references.
        for (int r = 1; r <= ROWS; ++r) {
            const std::string n = std::to_string(r);
            s += "<table:table-row table:style-name=\"ro1\">";
            s += "<table:table-cell office:value-type=\"float\" office:value=\"" + n +
                 "\" calcext:value-type=\"float\"><text:p>" + n + "</text:p></table:table-cell>";
            s += "<table:table-cell office:value-type=\"string\" calcext:value-type=\"string\"><text:p>Item " + n +
                 "</text:p></table:table-cell>";
            s += "<table:table-cell office:value-type=\"string\" calcext:value-type=\"string\"><text:p>Tools"
                 "</text:p></table:table-cell>";
            s += "<table:table-cell office:value-type=\"float\" office:value=\"12.5\" calcext:value-type=\"float\">"
                 "<text:p>12.5</text:p></table:table-cell>";
            s += "<table:table-cell office:value-type=\"float\" office:value=\"3\" calcext:value-type=\"float\">"
                 "<text:p>3</text:p></table:table-cell>";
            // The formula refers to columns D and E of its own row, so row 7 yields
            // of:=[.D7]*[.E7]. Its cached value 37.5 is 12.5 * 3, taken from those two cells.
            s += "<table:table-cell table:formula=\"of:=[.D" + n + "]*[.E" + n +
                 "]\" office:value-type=\"float\" office:value=\"37.5\" calcext:value-type=\"float\">"
                 "<text:p>37.5</text:p></table:table-cell>";
            s += "<table:table-cell table:style-name=\"ce2\" office:value-type=\"date\" office:date-value=\"2024-01-15\""
                 " calcext:value-type=\"date\"><text:p>01/15/24</text:p></table:table-cell>";
            s += "<table:table-cell table:style-name=\"ce3\" office:value-type=\"percentage\" office:value=\"0.25\""
                 " calcext:value-type=\"percentage\"><text:p>25.00%</text:p></table:table-cell>";
            s += "<table:table-cell table:style-name=\"ce4\" office:value-type=\"boolean\" office:boolean-value=\"true\""
                 " calcext:value-type=\"boolean\"><text:p>TRUE</text:p></table:table-cell>";
            s += "<table:table-cell office:value-type=\"float\" office:value=\"0.125\" calcext:value-type=\"float\">"
                 "<text:p>0.125</text:p></table:table-cell>";
            s += "</table:table-row>";
        }
        s += "</table:table></office:spreadsheet></office:body></office:document-content>";
        return s;
    }();
    return text;
}

// This expects the root to hold office:body and, inside it, office:spreadsheet, as content_text's
// tree does. Neither lookup result is checked before it is dereferenced.
xml::XmlElement& spreadsheet_of(xml::XmlElement& root) {
    return *root.find_child_mut(xml::Namespace::Office, "body")->find_child_mut(xml::Namespace::Office, "spreadsheet");
}

// Each iteration parses the whole 200000-row text again.
void BM_ParseContent(benchmark::State& state) {
    const std::string& text = content_text();
    for (auto _ : state) {
        auto root = xml::parse_xml(text, "content.xml");
        benchmark::DoNotOptimize(root);
    }
    // Total bytes parsed is iterations times the text size, which the library reports as
    // throughput. That figure can be set against the time of the shift benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContent)->Unit(benchmark::kMillisecond);

// `sheet` Sheet1: nearly every formula changes. Another sheet: none does, which is the
// allocation-free path.
void shift_copy(benchmark::State& state, const char* sheet) {
    // The text is parsed once, outside timing, and every iteration clones this same tree.
    auto root = *xml::parse_xml(content_text(), "content.xml");
    const ReferenceShift shift{sheet, Axis::Rows, 5, 10, false};
    for (auto _ : state) {
        // Cloning from the untouched root gives every iteration identical input. Without it, later
        // iterations would shift references that were already shifted.
        xml::XmlElement copy = xml::clone_element(root);
        auto result = shift_references(spreadsheet_of(copy), std::nullopt, shift);
        // A failed result marks the benchmark as errored, but the loop still runs its remaining
        // iterations.
        if (!result) state.SkipWithError("refused");
        benchmark::DoNotOptimize(copy);
        // Assigning an empty element frees the clone's whole tree while timing is paused, before
        // the next clone is made.
        state.PauseTiming();
        copy = xml::XmlElement();  // dropping the copy is not part of the rewrite
        state.ResumeTiming();
    }
}

void BM_ShiftInsert10Rows(benchmark::State& state) { shift_copy(state, "Sheet1"); }
BENCHMARK(BM_ShiftInsert10Rows)->Unit(benchmark::kMillisecond);

// content_text has only Sheet1, so a shift naming Sheet2 matches no reference in any formula.
void BM_ShiftOtherSheet(benchmark::State& state) { shift_copy(state, "Sheet2"); }
BENCHMARK(BM_ShiftOtherSheet)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
