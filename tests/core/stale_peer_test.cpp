// One edit of a number cell that a formula reads, in small files of each way of reading a
// cell and in every file of the corpus that has such a cell: the edit drops some results and
// leaves every other formula cell byte for byte, and the document saves and reads back. With
// QELG_STALE_PEER_DIR set, the originals and the saved packages go there with a list of the
// edits, for tests/e2e/stale_results_peer_test.sh to have LibreOffice make the same edit and
// compare every formula result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/doc/refs.hpp"
#include "core/doc/sheet/restructure.hpp"
#include "core/doc/stale_results.hpp"
#include "core/document.hpp"
#include "core/package.hpp"
#include "core/support/corpus_files.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/support/zip_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {
namespace {

using test::xml_text;

// Manifest of the test package: the root as a spreadsheet, plus content.xml and meta.xml. No
// styles.xml is listed, and package() writes none.
constexpr std::string_view MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

// LibreOffice trusts the stored results of a file that it wrote itself.
constexpr std::string_view META =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.3\"><office:meta>"
    "<meta:generator>LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/40$Build-2</meta:generator>"
    "</office:meta></office:document-meta>";

// Wraps the given tables and named expressions in a full content.xml and zips it with the manifest
// and meta. The mimetype entry goes first and uses method 0 (stored, uncompressed), as the ODF
// package format requires.
std::string package(std::string_view inside_spreadsheet) {
    // The namespace declarations come from the shared edit fixture, so the same prefixes bind here
    // and in the other core tests.
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " + test::namespace_declarations() +
        " office:version=\"1.3\"><office:body><office:spreadsheet>" + std::string(inside_spreadsheet) +
        "</office:spreadsheet></office:body></office:document-content>";
    return test::make_zip({{.name = "mimetype", .data = std::string(SPREADSHEET_MEDIA_TYPE), .method = 0},
                           {.name = "META-INF/manifest.xml", .data = std::string(MANIFEST)},
                           {.name = "meta.xml", .data = std::string(META)},
                           {.name = "content.xml", .data = content}});
}

// A float cell whose shortest number text appears both as office:value and as the paragraph, the
// way LibreOffice writes it.
std::string number(double v) {
    const std::string t = shortest_number(v);
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + t +
           "\" calcext:value-type=\"float\"><text:p>" + t + "</text:p></table:table-cell>";
}

// A formula cell carrying a cached float result. The edits under test must remove this cached
// value when it may no longer hold.
std::string formula(std::string_view text, double cached) {
    const std::string t = shortest_number(cached);
    return "<table:table-cell table:formula=\"" + std::string(text) + "\" office:value-type=\"float\" office:value=\"" +
           t + "\" calcext:value-type=\"float\"><text:p>" + t + "</text:p></table:table-cell>";
}

std::string row(std::string_view cells) { return "<table:table-row>" + std::string(cells) + "</table:table-row>"; }

// Every table declares four columns through one repeated column element. Each fixture row fits
// inside these columns.
std::string table(std::string_view name, std::string_view rows) {
    return "<table:table table:name=\"" + std::string(name) + "\">" +
           "<table:table-column table:number-columns-repeated=\"4\"/>" + std::string(rows) + "</table:table>";
}

// Indices are zero-based, so {Set, 0, 0, 1, 5} writes 5 into B1 of the first sheet. DeleteRow
// removes the single row `row` and ignores column and value. PeerList writes the fields in this
// order.
struct Edit {
    enum Kind { Set, DeleteRow } kind = Set;
    std::size_t sheet = 0;
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    double value = 0;
};

// The name becomes the file stem "fixture_<name>", so each name must be distinct or the peer files
// would overwrite one another.
struct Fixture {
    const char* name;
    std::string bytes;
    Edit edit;
};

// Each with the results as LibreOffice calculated them before the edit.
std::vector<Fixture> fixtures() {
    // Amounts covers Sheet1.A1:B1. It is appended after the table inside office:spreadsheet.
    const std::string names =
        "<table:named-expressions><table:named-range table:name=\"Amounts\" table:base-cell-address=\"$Sheet1.$A$1\" "
        "table:cell-range-address=\"$Sheet1.$A$1:.$B$1\"/></table:named-expressions>";
    // In "direct", A1 becomes 5, so B1 (=A1*2) must drop its result while C1 (=B2+1, reading an
    // empty cell) keeps it. In "chain", both B1 and C1 drop through B1. In "other_sheet", only
    // Sheet2.A1 reads the edited Sheet1.A1. In "delete_row", the second row (value 2) goes, so the
    // SUM and the [.A1] formula move up a row.
    return {
        {"direct", package(table("Sheet1", row(number(1) + formula("of:=[.A1]*2", 2) + formula("of:=[.B2]+1", 1)))),
         {Edit::Set, 0, 0, 0, 5}},
        {"range", package(table("Sheet1", row(number(1) + number(2) + formula("of:=SUM([.A1:.B1])", 3)))),
         {Edit::Set, 0, 0, 1, 5}},
        {"chain", package(table("Sheet1", row(number(1) + formula("of:=[.A1]+1", 2) + formula("of:=[.B1]*2", 4)))),
         {Edit::Set, 0, 0, 0, 5}},
        {"other_sheet",
         package(table("Sheet1", row(number(1) + number(2))) +
                 table("Sheet2", row(formula("of:=[$Sheet1.A1]*3", 3) + formula("of:=[$Sheet1.B1]", 2)))),
         {Edit::Set, 0, 0, 0, 5}},
        {"named_range", package(table("Sheet1", row(number(1) + number(2) + formula("of:=SUM(Amounts)", 3))) + names),
         {Edit::Set, 0, 0, 1, 5}},
        {"indirect",
         package(table("Sheet1", row(number(1) + number(2) + formula("of:=INDIRECT(&quot;B1&quot;)", 2)))),
         {Edit::Set, 0, 0, 1, 5}},
        {"delete_row",
         package(table("Sheet1", row(number(1)) + row(number(2)) + row(number(3)) +
                                     row(formula("of:=SUM([.A1:.A3])", 6)) + row(formula("of:=[.A1]", 1)))),
         {Edit::DeleteRow, 0, 1, 0, 0}},
    };
}

// A cell as it reads once its result is dropped.
std::string dropped(const xml::XmlElement& cell) {
    // Works on a copy, so the cell of the document before the edit stays intact for the byte
    // comparison.
    xml::XmlElement copy = cell;
    drop_stored_result(copy);
    return xml_text(copy);
}

// Every formula cell of `before` at the place `after` finds for it: byte for byte the same,
// or the same without its result. Gives the number that lost their results.
std::size_t check_formula_cells(const Document& before, const Document& after) {
    // Only suitable for edits that move no cell. A formula is looked up in `after` at the same
    // sheet, row and column it had in `before`. A missing cell reads as "", which matches neither
    // form, so the expectation fails.
    std::size_t stale = 0;
    for (std::size_t s = 0; s < before.sheets.size(); ++s) {
        const Sheet& sheet = before.sheets[s];
        // Only the first row of each span is read. A run of repeated rows is checked once, through
        // its first row.
        for (const RowSpan& span : sheet.row_spans) {
            const xml::XmlElement* row = row_element(before.content, sheet, span.first_row);
            if (!row) continue;
            std::uint64_t column = 0;
            for (const auto& node : row->children()) {
                const xml::XmlElement* cell = node.as_element();
                // Covered cells are counted as well, because they occupy columns just like
                // ordinary cells.
                if (!cell || (!cell->name().matches(xml::Namespace::Table, "table-cell") &&
                              !cell->name().matches(xml::Namespace::Table, "covered-table-cell")))
                    continue;
                if (xml::attr_value(*cell, xml::Namespace::Table, "formula")) {
                    const CellAt at = cell_at(after.content, after.sheets.at(s), span.first_row, column);
                    const std::string now = at.element ? xml_text(*at.element) : "";
                    const std::string was = xml_text(*cell);
                    // A changed cell must equal the original with its result dropped; any other
                    // change fails with sheet:row:column in the message.
                    if (now != was) {
                        EXPECT_EQ(now, dropped(*cell)) << s << ":" << span.first_row << ":" << column;
                        ++stale;
                    }
                }
                // A cell repeated N times takes up N columns. For example, a run of 3 starting at
                // column 0 puts the next element at column 3.
                column += repeat_count(*cell, "number-columns-repeated");
            }
        }
    }
    return stale;
}

// The first number cell, in document order of the formulas, that a formula's reference
// names, read with the reference grammar; looked for among the first cells of each range.
std::optional<Edit> number_cell_a_formula_reads(const Document& d) {
    // Scans formulas sheet by sheet, row by row, and returns the first float cell found.
    // References with more than two parts are skipped, as are parts lacking a row or a column
    // (whole rows or columns).
    for (std::size_t s = 0; s < d.sheets.size(); ++s) {
        const Sheet& sheet = d.sheets[s];
        for (const RowSpan& span : sheet.row_spans) {
            const xml::XmlElement* row = row_element(d.content, sheet, span.first_row);
            if (!row) continue;
            for (const auto& node : row->children()) {
                const xml::XmlElement* cell = node.as_element();
                const auto text = cell ? xml::attr_value(*cell, xml::Namespace::Table, "formula") : std::nullopt;
                if (!text) continue;
                std::vector<std::string_view> references;
                formula_references(*text, references);
                for (std::string_view reference : references) {
                    const auto parts = split_reference_parts(reference);
                    if (parts.size() > 2) continue;
                    const auto first = parse_reference_part(parts[0]);
                    // A single-cell reference serves as both corners of its own range.
                    const auto second = parts.size() == 2 ? parse_reference_part(parts[1]) : first;
                    if (!first || !second || !first->row || !first->column || !second->row || !second->column) continue;
                    std::size_t target = s;
                    if (first->sheet) {
                        // sheets.size() marks "no sheet by that name". If several sheets share the
                        // name, the last one wins. Only the first corner's sheet is consulted.
                        target = d.sheets.size();
                        for (std::size_t t = 0; t < d.sheets.size(); ++t)
                            if (d.sheets[t].name == *first->sheet) target = t;
                        if (target == d.sheets.size()) continue;
                    }
                    // At most 20 rows by 20 columns from the first corner are tried. For A1:Z100,
                    // that means rows 0–19 and columns 0–19.
                    for (std::uint64_t r = first->row->index; r <= second->row->index && r < first->row->index + 20; ++r) {
                        for (std::uint64_t c = first->column->index;
                             c <= second->column->index && c < first->column->index + 20; ++c) {
                            const CellAt at = cell_at(d.content, d.sheets[target], r, c);
                            // Positions that are not plain cells, or that cell_edit_block flags,
                            // are passed over.
                            if (at.kind != CellKind::Cell || d.cell_edit_block(target, r, c)) continue;
                            // Only a float value qualifies. The edit writes that number plus 17.
                            const CellValue value = read_cell_value(*at.element);
                            if (const auto* f = value.get_if<CellValue::Float>())
                                return Edit{Edit::Set, target, r, c, f->value + 17};
                        }
                    }
                }
            }
        }
    }
    return std::nullopt;
}

// True when the document reports success for its one change: either one row deleted at e.row, or
// one float written.
bool apply(Document& d, const Edit& e) {
    if (e.kind == Edit::DeleteRow) return d.restructure(e.sheet, {RestructureOp::DeleteRows, e.row, 1}).has_value();
    return d.set_cell(e.sheet, e.row, e.column, CellValue::Float{e.value}).has_value();
}

// What the peer script is given, when it is asked for.
class PeerList {
public:
    // Without QELG_STALE_PEER_DIR, the list stays inert. With it, jobs.txt is opened once here and
    // truncated.
    PeerList() {
        if (const char* dir = std::getenv("QELG_STALE_PEER_DIR")) dir_ = dir;
        if (dir_) jobs_.open(*dir_ + "/jobs.txt");
    }

    // Writes the original and the saved package side by side, then one comma-separated line:
    // original path, sheet, set or delete_row, row, column, value, saved path. The value field is
    // written for delete_row too.
    void add(const std::string& stem, std::string_view original, std::span<const std::byte> saved, const Edit& e) {
        if (!dir_) return;
        const std::string in = *dir_ + "/" + stem + ".original.ods";
        const std::string out = *dir_ + "/" + stem + ".qelg.ods";
        std::ofstream(in, std::ios::binary).write(original.data(), static_cast<std::streamsize>(original.size()));
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
        jobs_ << in << "," << e.sheet << "," << (e.kind == Edit::Set ? "set" : "delete_row") << "," << e.row << ","
              << e.column << "," << shortest_number(e.value) << "," << out << "\n";
    }

private:
    std::optional<std::string> dir_;
    std::ofstream jobs_;
};

// A single function-local instance, so both tests append to the same jobs.txt within one test
// process.
PeerList& peer_list() {
    static PeerList list;
    return list;
}

// The edit, its check and the save; false when the file is left out.
bool edit_and_save(const std::string& stem, const std::string& bytes, const Edit& e, std::size_t& stale) {
    // A file that fails to open, or whose edit is refused, is left out with false. Only a failed
    // save counts as a test failure.
    auto opened = Document::open(test::as_bytes(bytes));
    if (!opened) return false;
    // The copy must be taken before the move, because check_formula_cells compares the untouched
    // document against the edited one.
    const Document before = *opened;
    Document d = std::move(*opened);
    if (!apply(d, e)) return false;
    // Only a Set keeps every cell in place. After a DeleteRow, `stale` keeps its caller's value
    // and the cells are not compared.
    if (e.kind == Edit::Set) stale = check_formula_cells(before, d);
    auto saved = write_package(d);
    EXPECT_TRUE(saved.has_value()) << stem << ": " << (saved ? "" : saved.error().message());
    if (!saved) return false;
    peer_list().add(stem, bytes, *saved, e);
    return true;
}

// Each fixture must open, edit and save. Every Set fixture must also drop at least one result; the
// delete_row fixture is only saved for the peer comparison.
TEST(StalePeer, FixturesDropTheResultsTheEditChanges) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        std::size_t stale = 0;
        EXPECT_TRUE(edit_and_save(std::string("fixture_") + f.name, f.bytes, f.edit, stale));
        if (f.edit.kind == Edit::Set) EXPECT_GE(stale, 1u);
    }
}

// Makes a corpus name usable as one file name in the peer directory. For example, "a b/c.ods"
// becomes "corpus_a_b_c.ods".
std::string stem_of(std::string name) {
    for (char& c : name)
        if (c == '/' || c == ' ') c = '_';
    return "corpus_" + name;
}

// Files that fail to open, or have no float cell that a formula reads, are skipped without a
// trace. Only files that also edit and save are counted.
TEST(StalePeer, EveryCorpusFileWithANumberCellThatAFormulaReads) {
    std::size_t files = 0, stale = 0;
    for (const auto& path : test::corpus_files()) {
        const std::string bytes = test::read_file(path);
        auto d = Document::open(test::as_bytes(bytes));
        if (!d) continue;
        const auto edit = number_cell_a_formula_reads(*d);
        if (!edit) continue;
        SCOPED_TRACE(test::corpus_name(path));
        std::size_t dropped_here = 0;
        if (edit_and_save(stem_of(test::corpus_name(path)), bytes, *edit, dropped_here)) ++files;
        stale += dropped_here;
    }
    // The file of the reported row delete, deleted as there.
    const auto page_setup = std::filesystem::path(QELG_CORPUS_DIR) / "phpspreadsheet/PageSetup.ods";
    // Deletes the first row of the first sheet, and only when the file is present. Its dropped
    // results are not added to the totals.
    if (std::filesystem::exists(page_setup)) {
        std::size_t ignored = 0;
        EXPECT_TRUE(edit_and_save("corpus_delete_row_PageSetup", test::read_file(page_setup),
                                  Edit{Edit::DeleteRow, 0, 0, 0, 0}, ignored));
    }
    std::cout << files << " corpus files edited, " << stale << " formula results dropped\n";
    EXPECT_GT(files, 10u);
    // Requires at least one dropped result per edited file on average across the corpus, not in
    // each file.
    EXPECT_GE(stale, files);
}

}  // namespace
}  // namespace zavu::core
