// Edited packages as a user would save them: opened from real package bytes, edited with
// set_cell and restructure, written with the save's writer and opened again. With
// QELG_PEER_DIR set the saved packages are also written there, for
// tests/e2e/libreoffice_peer_test.sh to have another spreadsheet program read them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/doc/sheet/restructure.hpp"
#include "core/document.hpp"
#include "core/package.hpp"
#include "core/support/corpus_files.hpp"
#include "core/support/zip_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/tree.hpp"

namespace zavu::core {
namespace {

// The smallest manifest these tests need: the root entry with the spreadsheet media type and an
// entry for content.xml.
constexpr std::string_view MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

// Declares every namespace the test tables use, including calcext, so writes add calcext value
// types. The styles text goes before the body, where office:automatic-styles belongs.
std::string content_xml(std::string_view tables, std::string_view styles = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
           "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
           "office:version=\"1.3\">" + std::string(styles) + "<office:body><office:spreadsheet>" +
           std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

// The shortest number form is used for both the value and the shown text, so 2.5 gives
// office:value="2.5" and the paragraph 2.5.
std::string number_cell(double value) {
    const std::string v = shortest_number(value);
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" + v +
           "</text:p></table:table-cell>";
}

// A formula with a cached result that goes stale once the cells it reads change.
std::string formula_cell(std::string_view formula, double cached) {
    const std::string v = shortest_number(cached);
    return "<table:table-cell table:formula=\"" + std::string(formula) + "\" office:value-type=\"float\" office:value=\"" +
           v + "\"><text:p>" + v + "</text:p></table:table-cell>";
}

// One row with no repeat attribute, holding the given cells.
std::string row(std::string_view cells) { return "<table:table-row>" + std::string(cells) + "</table:table-row>"; }

// One table-column element carries the whole column count through its repeat attribute, which is
// passed as text.
std::string sheet(std::string_view name, std::string_view columns, std::string_view rows) {
    return "<table:table table:name=\"" + std::string(name) + "\"><table:table-column table:number-columns-repeated=\"" +
           std::string(columns) + "\"/>" + std::string(rows) + "</table:table>";
}

// Builds a package in memory, with the mimetype entry stored uncompressed and listed first as ODF
// packages require, then opens it the way a saved file is opened. On failure it records a test
// failure and returns a default Document.
Document open_document(std::string_view tables, std::string_view styles = "") {
    std::vector<PackageEntry> entries{
        {.name = "mimetype", .data = std::string(SPREADSHEET_MEDIA_TYPE), .stored = true},
        {.name = "content.xml", .data = content_xml(tables, styles)},
        {.name = "META-INF/manifest.xml", .data = std::string(MANIFEST)},
    };
    auto bytes = write_archive(entries);
    EXPECT_TRUE(bytes.has_value());
    auto document = Document::open(*bytes);
    EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().message());
    return document ? std::move(*document) : Document{};
}

// Saves, writes the file for the peer when asked to, and gives the document read back.
Document save(Document& d, std::string_view file_name) {
    auto bytes = write_package(d);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    if (!bytes) return Document{};
    // With QELG_PEER_DIR unset the package is only read back. A name such as
    // "restructure/ours-..." puts the file under a subfolder of that directory.
    if (const char* dir = std::getenv("QELG_PEER_DIR")) {
        std::ofstream out(std::string(dir) + "/" + std::string(file_name), std::ios::binary);
        // The package bytes are written unchanged, with the binary flag so no line-ending
        // translation touches them.
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        EXPECT_TRUE(out.good()) << file_name;
    }
    // Opens the same bytes the peer will read, so each check is made against the saved file and
    // not against the edited tree.
    auto reopened = Document::open(*bytes);
    EXPECT_TRUE(reopened.has_value()) << (reopened ? "" : reopened.error().message());
    return reopened ? std::move(*reopened) : Document{};
}

// sheets.at throws on a sheet index past the end. A place with no cell element reads as a default
// CellValue.
CellValue value_at(const Document& d, std::size_t sheet_index, std::uint64_t r, std::uint64_t c) {
    const CellAt at = cell_at(d.content, d.sheets.at(sheet_index), r, c);
    return at.element ? read_cell_value(*at.element) : CellValue{};
}

// Gives an empty string when there is no element at the place or it has no table:formula
// attribute.
std::string formula_at(const Document& d, std::size_t sheet_index, std::uint64_t r, std::uint64_t c) {
    const CellAt at = cell_at(d.content, d.sheets.at(sheet_index), r, c);
    auto formula = at.element ? xml::attr_value(*at.element, xml::Namespace::Table, "formula") : std::nullopt;
    return formula ? std::string(*formula) : std::string();
}

// Text "TRUE" must come back as text and stay apart from Boolean true. The leading and doubled
// spaces and the newline must also survive the save.
TEST(PeerFiles, TypedValues) {
    Document d = open_document(sheet("Sheet1", "2", row("<table:table-cell table:number-columns-repeated=\"2\"/>")));
    ASSERT_TRUE(d.set_cell(0, 0, 0, CellValue::Float{2.5}).has_value());
    ASSERT_TRUE(d.set_cell(0, 1, 0, CellValue::Text{"  lead  double\nsecond line"}).has_value());
    ASSERT_TRUE(d.set_cell(0, 2, 0, CellValue::Boolean{true}).has_value());
    ASSERT_TRUE(d.set_cell(0, 2, 1, CellValue::Text{"TRUE"}).has_value());
    const Document back = save(d, "values.ods");
    ASSERT_EQ(back.sheets.size(), 1u);
    EXPECT_EQ(value_at(back, 0, 0, 0), CellValue(CellValue::Float{2.5}));
    EXPECT_EQ(value_at(back, 0, 1, 0), CellValue(CellValue::Text{"  lead  double\nsecond line"}));
    EXPECT_EQ(value_at(back, 0, 2, 0), CellValue(CellValue::Boolean{true}));
    EXPECT_EQ(value_at(back, 0, 2, 1), CellValue(CellValue::Text{"TRUE"}));
}

// Rows 2 and 3 are inserted and filled, so that a SUM that did not move, or a reference on
// the other sheet that did not, would show other numbers.
TEST(PeerFiles, InsertedRowsMoveASumAndAReferenceOnAnotherSheet) {
    // Sheet1 holds 1, 2 and 3 in A1 to A3 and SUM(A1:A3) in A4. Sheet2 A1 reads Sheet1.A3.
    Document d = open_document(
        sheet("Sheet1", "1",
              row(number_cell(1)) + row(number_cell(2)) + row(number_cell(3)) +
                  row(formula_cell("of:=SUM([.A1:.A3])", 6))) +
        sheet("Sheet2", "1", row(formula_cell("of:=[Sheet1.A3]", 3))));
    // Inserting 2 rows at index 1 moves the old rows 1 to 3 down to rows 3 to 5. The SUM range
    // grows to A1:A5, because the new rows fall inside it, and the reference to A3 becomes A5.
    ASSERT_TRUE(d.restructure(0, {RestructureOp::InsertRows, 1, 2}).has_value());
    ASSERT_TRUE(d.set_cell(0, 1, 0, CellValue::Float{10}).has_value());
    ASSERT_TRUE(d.set_cell(0, 2, 0, CellValue::Float{100}).has_value());
    const Document back = save(d, "insert_rows.ods");
    EXPECT_EQ(formula_at(back, 0, 5, 0), "of:=SUM([.A1:.A5])");
    EXPECT_EQ(formula_at(back, 1, 0, 0), "of:=[Sheet1.A5]");
    // Row 3 now holds the 2 that was at row 1, which shows the old cells moved down with their
    // rows.
    EXPECT_EQ(value_at(back, 0, 3, 0), CellValue(CellValue::Float{2}));
}

TEST(PeerFiles, ADeletedColumnTakesItsCellsAndMovesAReference) {
    Document d = open_document(sheet(
        "Sheet1", "4", row(number_cell(1) + number_cell(2) + number_cell(3) + formula_cell("of:=[.C1]*2", 6))));
    // Deleting column B moves the 3 from C to B and the formula from D to C, and its reference to
    // C1 becomes B1. The four columns become three.
    ASSERT_TRUE(d.restructure(0, {RestructureOp::DeleteColumns, 1, 1}).has_value());
    const Document back = save(d, "delete_column.ods");
    EXPECT_EQ(value_at(back, 0, 0, 1), CellValue(CellValue::Float{3}));
    EXPECT_EQ(formula_at(back, 0, 0, 2), "of:=[.B1]*2");
    EXPECT_EQ(back.sheets[0].columns.size(), 3u);
}

// Deleting row 0 would remove A1, which the formula in A2 reads, so the restructure must be
// refused with WouldDelete naming ".A1".
TEST(PeerFiles, ARefusedDeleteLeavesTheFileAsItWas) {
    const std::string tables = sheet("Sheet1", "1", row(number_cell(5)) + row(formula_cell("of:=[.A1]+1", 6)));
    Document original = open_document(tables);
    (void)save(original, "refused_original.ods");
    Document d = open_document(tables);
    auto refused = d.restructure(0, {RestructureOp::DeleteRows, 0, 1});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (RestructureRefusal{RestructureRefusal::WouldDelete, ".A1"}));
    const Document back = save(d, "refused.ods");
    // After the refusal, the saved and reopened tree must equal the original content.
    EXPECT_TRUE(xml::elements_equal(back.content, original.content));
}

// Restructures that LibreOffice carries out, or refuses, too: array formulas, which a band
// must take whole or leave alone, and named ranges relative to their base cell. The
// originals and what this system made of them go to restructure/ in the peer's folder,
// with restructure/jobs.txt listing them for the peer to do the same.
using test::read_file;

// Used for the corpus copies and for the job lists, which do not go through save.
void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
}

// Eight rows, each with the number i and a formula reading two named ranges. "below" has base B2
// and points at the relative A3. "above" has base B6 and covers the relative A4 through the
// absolute $A$5. The cached results are 0.
std::string relative_names_tables() {
    std::string rows;
    for (int i = 1; i <= 8; ++i) rows += row(number_cell(i) + formula_cell("of:=below+above", 0));
    return sheet("Sheet1", "2", rows) +
           "<table:named-expressions>"
           "<table:named-range table:name=\"below\" table:base-cell-address=\"$Sheet1.$B$2\" "
           "table:cell-range-address=\"$Sheet1.A3\"/>"
           "<table:named-range table:name=\"above\" table:base-cell-address=\"$Sheet1.$B$6\" "
           "table:cell-range-address=\"$Sheet1.A4:$Sheet1.$A$5\"/>"
           "</table:named-expressions>";
}

TEST(PeerFiles, RestructuresThatThePeerDoesAlike) {
    // read_file giving an empty string is taken to mean the corpus file could not be read.
    const std::string array_bytes = read_file(std::string(QELG_CORPUS_DIR) + "/phpspreadsheet/ArrayFormulaTest.ods");
    ASSERT_FALSE(array_bytes.empty());
    const char* dir = std::getenv("QELG_PEER_DIR");
    // Empty when QELG_PEER_DIR is unset. The jobs still run and are checked; nothing is written
    // for the peer.
    const std::string folder = dir ? std::string(dir) + "/restructure/" : std::string();
    Document names = open_document(relative_names_tables());
    if (dir) {
        write_file(folder + "array_formulas.ods", array_bytes);
        (void)save(names, "restructure/relative_names.ods");
    }

    const std::string scenario_bytes =
        read_file(std::string(QELG_CORPUS_DIR) + "/odftoolkit/content_scenarios_import_xml_MSO15.ods");
    ASSERT_FALSE(scenario_bytes.empty());
    if (dir) write_file(folder + "scenarios.ods", scenario_bytes);

    // Each job opens a fresh document, so one job's restructure never carries into the next.
    const auto open_job = [&](std::string_view file) {
        if (file == "relative_names") return open_document(relative_names_tables());
        auto opened = Document::open(std::as_bytes(std::span(file == "array_formulas" ? array_bytes : scenario_bytes)));
        EXPECT_TRUE(opened.has_value());
        return opened ? std::move(*opened) : Document{};
    };
    // An unset refused means the restructure must succeed and its result is saved. A set refused
    // means it must fail with that kind.
    struct Job {
        const char* file;
        RestructureOp op;
        std::optional<RestructureRefusal::Kind> refused;
        std::size_t sheet = 0;
        // Why this system refuses what the peer carries out, when it does.
        const char* differs = nullptr;
    };
    // Short names to keep the job table readable.
    constexpr auto SCENARIOS = RestructureRefusal::DocumentHas;
    constexpr auto ARRAY = RestructureRefusal::ArrayFormula;
    const Job jobs[] = {
        {"array_formulas", {RestructureOp::DeleteRows, 8, 1}, ARRAY},      // D8:E9 cut from below
        {"array_formulas", {RestructureOp::DeleteRows, 7, 1}, ARRAY},      // and from above
        {"array_formulas", {RestructureOp::InsertColumns, 5, 1}, ARRAY},   // through E1:H1
        {"array_formulas", {RestructureOp::DeleteRows, 7, 2}, std::nullopt},   // D8:E9 whole
        {"array_formulas", {RestructureOp::InsertRows, 3, 1}, std::nullopt},   // between arrays
        {"relative_names", {RestructureOp::InsertRows, 2, 1}, std::nullopt},   // between base and target
        {"relative_names", {RestructureOp::DeleteRows, 0, 1}, std::nullopt},   // above both
        // Scenario sheets move with their sheet, their ranges too.
        {"scenarios", {RestructureOp::InsertRows, 0, 1}, std::nullopt},
        {"scenarios", {RestructureOp::DeleteRows, 0, 1}, std::nullopt},
        {"scenarios", {RestructureOp::InsertColumns, 0, 1}, std::nullopt},
        {"scenarios", {RestructureOp::DeleteColumns, 0, 1}, SCENARIOS, 0,
         "a band through scenario ranges (A8:B9, A14), which the peer shrinks or drops"},
        {"scenarios", {RestructureOp::InsertRows, 10, 2}, std::nullopt},     // between the ranges
        {"scenarios", {RestructureOp::DeleteColumns, 2, 3}, std::nullopt},   // right of them
        {"scenarios", {RestructureOp::DeleteRows, 7, 1}, SCENARIOS, 0,
         "a band through a scenario range (A8:B9), which the peer shrinks"},
        {"scenarios", {RestructureOp::InsertRows, 8, 1}, SCENARIOS, 0,
         "a band inside a scenario range (A8:B9), which the peer widens"},
        {"scenarios", {RestructureOp::InsertColumns, 1, 1}, SCENARIOS, 0,
         "a band inside a scenario range (A8:B9), which the peer widens"},
    };
    // Indexed by op.kind, so this order must follow the order of RestructureOp's kinds.
    constexpr const char* OPS[] = {"insert_rows", "delete_rows", "insert_columns", "delete_columns"};
    std::string list, differences;
    for (const Job& job : jobs) {
        // The output name, for example "array_formulas-0-delete_rows-8-1.ods", is built from the
        // file, sheet, op, index and count.
        const std::string out = std::string(job.file) + "-" + std::to_string(job.sheet) + "-" + OPS[job.op.kind] + "-" +
                                std::to_string(job.op.index) + "-" + std::to_string(job.op.count) + ".ods";
        SCOPED_TRACE(out);
        Document d = open_job(job.file);
        auto done = d.restructure(job.sheet, job.op);
        // A refused job is checked only for its refusal kind and produces no file of its own.
        if (job.refused) {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().kind, *job.refused);
        } else {
            // On failure the message shows the refusal kind as a number, along with its payload.
            ASSERT_TRUE(done.has_value()) << int(done.error().kind) << " " << done.error().payload;
            (void)save(d, "restructure/ours-" + out);
        }
        // One comma-separated line per job: source file, sheet, op, index, count, and the output
        // name.
        list += std::string(job.file) + ".ods," + std::to_string(job.sheet) + "," + OPS[job.op.kind] + "," +
                std::to_string(job.op.index) + "," + std::to_string(job.op.count) + "," + out + "\n";
        // Only jobs this system refuses while the peer carries them out get a line here, with the
        // reason.
        if (job.differs) differences += out + "," + job.differs + "\n";
    }
    // Both lists are written only for the peer; the assertions above do not depend on them.
    if (dir) {
        write_file(folder + "jobs.txt", list);
        write_file(folder + "differences.txt", differences);
    }
}

// A protected sheet whose B2 alone is left open by its style: every kind of edit at A1 and
// B2, as this system answers it, for the peer to make the same edits through its window.
TEST(PeerFiles, EditsOfAProtectedSheet) {
    // An automatic cell style "open" whose cell-protect is none. B2 uses it, so it stays editable
    // while the sheet is protected.
    const std::string styles =
        "<office:automatic-styles><style:style style:name=\"open\" style:family=\"table-cell\" "
        "style:parent-style-name=\"Default\"><style:table-cell-properties style:cell-protect=\"none\"/>"
        "</style:style></office:automatic-styles>";
    const std::string tables =
        "<table:table table:name=\"P\" table:protected=\"true\"><table:table-column table:number-columns-repeated=\"3\"/>" +
        row("<table:table-cell office:value-type=\"string\"><text:p>a1</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\"><text:p>b1</text:p></table:table-cell>") +
        row("<table:table-cell/><table:table-cell table:style-name=\"open\" office:value-type=\"string\">"
            "<text:p>b2</text:p></table:table-cell>") +
        "</table:table>";
    // Each edit starts from a freshly opened copy of the same protected sheet.
    const auto open = [&] { return open_document(tables, styles); };
    Document original = open();
    (void)save(original, "protected.ods");

    struct Place {
        const char* name;
        std::uint64_t row, column;
        bool open;
    };
    const Place places[] = {{"A1", 0, 0, false}, {"B2", 1, 1, true}};
    const char* kinds[] = {"type", "delete", "cut", "replace", "replace_all",
                           "insert_rows", "delete_rows", "insert_columns", "delete_columns"};
    const CellValue typed = CellValue::Text{"typed"};
    const CellValue empty = CellValue::Empty{};
    std::string list;
    for (const Place& place : places) {
        for (const std::string_view kind : kinds) {
            SCOPED_TRACE(std::string(kind) + " at " + place.name);
            Document d = open();
            bool done = false;
            // cell_edit_block giving a false value means the place may be edited, and done is then
            // true only if set_cell succeeds.
            if (kind == "type" || kind == "replace" || kind == "replace_all") {
                // Typing and a replacement write through the same gate.
                done = !d.cell_edit_block(0, place.row, place.column) && d.set_cell(0, place.row, place.column, typed);
            } else if (kind == "delete" || kind == "cut") {
                // The view refuses a clear or a cut whose range holds a locked place.
                done = !d.block_locked(0, place.row, place.column, place.row, place.column) &&
                       d.set_cell(0, place.row, place.column, empty);
            } else {
                const bool rows = kind.ends_with("rows");
                // The kind's name picks the op, and the band starts at the place's row or column
                // with a count of 1.
                const RestructureOp op{kind.starts_with("insert") ? (rows ? RestructureOp::InsertRows : RestructureOp::InsertColumns)
                                                                : (rows ? RestructureOp::DeleteRows : RestructureOp::DeleteColumns),
                                       rows ? place.row : place.column, 1};
                auto restructured = d.restructure(0, op);
                done = restructured.has_value();
                if (!done) {
                    // Every refused restructure must be refused because of protection, and not for
                    // some other reason.
                    EXPECT_EQ(restructured.error().kind, RestructureRefusal::Protected);
                }
            }
            // Value edits succeed only at the open B2. Every row and column insert or delete is
            // refused, at B2 as well as at A1.
            EXPECT_EQ(done, place.open && (kind == "type" || kind == "delete" || kind == "cut" || kind.starts_with("replace")));
            list += "edit " + std::string(kind) + " " + place.name + (done ? " done" : " refused") + "\n";
        }
    }
    if (const char* dir = std::getenv("QELG_PEER_DIR")) write_file(std::string(dir) + "/protected_edits.txt", list);
}

// A producer that indents its content.xml leaves white space between the elements, on both
// sides of every cell's paragraph and of every row.
TEST(PeerFiles, AnIndentedFileAfterACellWriteAndARowDelete) {
    // This corpus file has indented XML, so white-space text lies between the rows, cells and
    // paragraphs.
    const std::string bytes = read_file(std::string(QELG_CORPUS_DIR) + "/openspout/one_sheet_with_strings.ods");
    auto opened = Document::open(test::as_bytes(bytes));
    ASSERT_TRUE(opened.has_value());
    Document d = std::move(*opened);
    // The cell at row 1, column 1 is written, then row 0 is deleted, so the edited cell should
    // read back at row 0, column 1.
    ASSERT_TRUE(d.set_cell(0, 1, 1, CellValue::Text{"edited"}).has_value());
    ASSERT_TRUE(d.restructure(0, {RestructureOp::DeleteRows, 0, 1}).has_value());
    const Document back = save(d, "indented.ods");
    EXPECT_EQ(value_at(back, 0, 0, 1), CellValue(CellValue::Text{"edited"}));
}

// Word processors write a form feed for a page break; XML has no form for it.
TEST(PeerFiles, TypedTextWithAFormFeed) {
    // XML 1.0 does not allow a form feed character, so the expected reading drops it and leaves
    // "pagebreak".
    Document d = open_document(sheet("Sheet1", "1", row("<table:table-cell/>")));
    ASSERT_TRUE(d.set_cell(0, 0, 0, CellValue::parse_input("page\fbreak")).has_value());
    const Document back = save(d, "form_feed.ods");
    EXPECT_EQ(value_at(back, 0, 0, 0), CellValue(CellValue::Text{"pagebreak"}));
}

}  // namespace
}  // namespace zavu::core
