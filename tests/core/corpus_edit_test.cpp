// Every file of the corpus that opens, edited as a user edits it and saved: cells of each
// kind set on every shown sheet, and a row and a column inserted and deleted at the start of
// every shown sheet. Each edit is refused and changes nothing, or the document saves and
// reads back with every value where the band sends it. The restructures print a summary
// line each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/doc/sheet/restructure.hpp"
#include "core/doc/sheet/scenarios.hpp"
#include "core/document.hpp"
#include "core/support/corpus_files.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/support/zip_fixture.hpp"
#include "core/value.hpp"

namespace zavu::core {
namespace {

// Keeps the raw bytes rather than a parsed Document, so each test reopens a fresh copy with open()
// and no edit carries over to another test or another sheet.
struct CorpusFile {
    std::string name;
    std::string bytes;
};

// Built once, on the first call, as a function-local static; files that Document::open refuses are
// left out, which is what lets open() below dereference its result unchecked.
const std::vector<CorpusFile>& openable_files() {
    static const std::vector<CorpusFile> files = [] {
        std::vector<CorpusFile> out;
        for (const auto& path : test::corpus_files()) {
            std::string bytes = test::read_file(path);
            if (Document::open(test::as_bytes(bytes))) out.push_back({test::corpus_name(path), std::move(bytes)});
        }
        return out;
    }();
    return files;
}

// Precondition: the file came from openable_files(); the open result is dereferenced without a
// check.
Document open(const CorpusFile& file) { return std::move(*Document::open(test::as_bytes(file.bytes))); }

// Saves; the saved package must open with the same content.
std::optional<Document> save_and_reopen(Document& d) {
    // Failures are recorded as non-fatal expectations and give nullopt, so the caller's loop goes
    // on to the next file; the reopened content is compared with the edited tree, not with the
    // file as read.
    auto bytes = write_package(d);
    EXPECT_TRUE(bytes) << bytes.error().message();
    if (!bytes) return std::nullopt;
    auto reopened = Document::open(*bytes);
    EXPECT_TRUE(reopened) << reopened.error().message();
    if (!reopened) return std::nullopt;
    EXPECT_TRUE(xml::elements_equal(reopened->content, d.content));
    return std::move(*reopened);
}

// Zero-based indices: sheet into d.sheets, row and column within that sheet.
struct Place {
    std::size_t sheet;
    std::uint64_t row, column;
};

// The first cell of the sheet, in document order, whose value has the kind and that may be set.
std::optional<Place> first_cell_holding(const Document& d, std::size_t sheet_index, bool text) {
    const Sheet& sheet = d.sheets[sheet_index];
    // Only each span's first row is looked at, and a match is reported at span.first_row.
    for (const RowSpan& span : sheet.row_spans) {
        const xml::XmlElement* row = row_element(d.content, sheet, span.first_row);
        if (!row) continue;
        // Columns advance by number-columns-repeated: after a cell repeated 3 times, the next cell
        // is at column 3. Covered cells are never chosen but still advance the count, so later
        // cells keep their true column.
        std::uint64_t column = 0;
        for (const auto& node : row->children()) {
            const xml::XmlElement* cell = node.as_element();
            if (!cell || !cell->name().matches(xml::Namespace::Table, "table-cell")) {
                if (cell && cell->name().matches(xml::Namespace::Table, "covered-table-cell"))
                    column += repeat_count(*cell, "number-columns-repeated");
                continue;
            }
            const CellValue value = read_cell_value(*cell);
            const bool wanted = text ? value.is<CellValue::Text>() : value.is<CellValue::Float>();
            // A cell that cell_edit_block objects to is skipped and the scan goes on, so the
            // result is the first settable cell of the kind, not simply the first of the kind.
            if (wanted && !d.cell_edit_block(sheet_index, span.first_row, column))
                return Place{sheet_index, span.first_row, column};
            column += repeat_count(*cell, "number-columns-repeated");
        }
    }
    return std::nullopt;
}

// When cell_at finds no element, the result is a default-constructed CellValue, so an absent cell
// compares equal to that.
CellValue value_at(const Document& d, const Place& p) {
    const CellAt at = cell_at(d.content, d.sheets.at(p.sheet), p.row, p.column);
    return at.element ? read_cell_value(*at.element) : CellValue{};
}

TEST(CorpusEdits, ATextCellANumberCellAndAnEmptyPlaceAreSetSavedAndReadBack) {
    // Keeps the loop from passing vacuously when the corpus is missing or most of it fails to
    // open.
    ASSERT_GT(openable_files().size(), 100u);
    std::size_t texts = 0, numbers = 0, empties = 0;
    for (const CorpusFile& file : openable_files()) {
        SCOPED_TRACE(file.name);
        Document d = open(file);
        // All places are found before any is set, so the number search never meets the text just
        // written. The text and number searches want different kinds, so they never pick the same
        // cell.
        std::vector<std::pair<Place, CellValue>> writes;
        for (std::size_t s = 0; s < d.sheets.size(); ++s) {
            if (!d.sheets[s].shown) continue;
            if (auto p = first_cell_holding(d, s, true)) writes.emplace_back(*p, CellValue::Text{"edited text"}), ++texts;
            if (auto p = first_cell_holding(d, s, false)) writes.emplace_back(*p, CellValue::Float{42.5}), ++numbers;
            // The row just past the used rows, at column A: with used_rows 12 this is row 12
            // zero-based. The doubled space in its text must survive the save, because the
            // read-back is compared for equality.
            const Place beyond{s, d.sheets[s].used_rows, 0};
            if (!d.cell_edit_block(s, beyond.row, beyond.column))
                writes.emplace_back(beyond, CellValue::Text{"new  text"}), ++empties;
        }
        // Each place was cleared by cell_edit_block beforehand, so a refused set_cell is fatal and
        // ends the whole test, not just this file.
        for (const auto& [place, value] : writes)
            ASSERT_TRUE(d.set_cell(place.sheet, place.row, place.column, value)) << place.row << "," << place.column;
        // An empty string means text_node_fault found nothing wrong.
        EXPECT_EQ(test::text_node_fault(d.content), "");
        const auto back = save_and_reopen(d);
        // A failed save is already recorded inside save_and_reopen; there is nothing to read back.
        if (!back) continue;
        for (const auto& [place, value] : writes) EXPECT_EQ(value_at(*back, place), value) << place.row << "," << place.column;
    }
    // These totals prove the searches found cells across the corpus, not in a handful of files.
    EXPECT_GT(texts, 50u);
    EXPECT_GT(numbers, 50u);
    EXPECT_GT(empties, 100u);
}

// Turns a refusal into the label it is tallied under. DocumentHas is tallied by its payload, so
// each distinct payload gets its own count; "?" covers a kind outside the listed ones.
std::string reason(const RestructureRefusal& refusal) {
    switch (refusal.kind) {
        case RestructureRefusal::NothingThere: return "nothing there";
        case RestructureRefusal::MergedCell: return "a merged cell in the way";
        case RestructureRefusal::CannotMove: return "a reference that cannot move";
        case RestructureRefusal::WouldDelete: return "a reference that would be deleted";
        case RestructureRefusal::DocumentHas: return refusal.payload;
        case RestructureRefusal::ArrayFormula: return "an array formula in the way";
        case RestructureRefusal::PastTheEnd: return "content pushed past the end";
        case RestructureRefusal::Protected: return "a protected sheet";
    }
    return "?";
}

// what is printed in the summary line and stripped into the test name.
struct Operation {
    const char* what;
    RestructureOp::Kind kind;
};

using Places = std::map<std::tuple<std::size_t, std::uint64_t, std::uint64_t>, std::string>;

// Every place of the document that holds a value, and the value; false when a sheet holds
// more such places than a test can go through one by one.
bool valued_places(const Document& d, Places& out) {
    // The count restarts for each sheet and multiplies repeated rows by repeated columns: a span
    // of 1000 rows holding one valued cell repeated across 300 columns counts 300000 and gives
    // false.
    constexpr std::uint64_t MAX_PLACES = 200'000;
    for (std::size_t s = 0; s < d.sheets.size(); ++s) {
        const Sheet& sheet = d.sheets[s];
        std::uint64_t count = 0;
        for (const RowSpan& span : sheet.row_spans) {
            const xml::XmlElement* row = row_element(d.content, sheet, span.first_row);
            if (!row) continue;
            std::uint64_t column = 0;
            for (const auto& node : row->children()) {
                const xml::XmlElement* cell = node.as_element();
                if (!cell || !(cell->name().matches(xml::Namespace::Table, "table-cell") ||
                               cell->name().matches(xml::Namespace::Table, "covered-table-cell")))
                    continue;
                // Covered cells are included too, so values hidden under a merge must also land in
                // the right place.
                const std::uint64_t columns = repeat_count(*cell, "number-columns-repeated");
                const CellValue value = read_cell_value(*cell);
                // A formula's stored result may go as stale with the move, and its text is
                // rewritten: only its place is compared.
                const bool formula = xml::attr_value(*cell, xml::Namespace::Table, "formula").has_value();
                if (formula || !value.is<CellValue::Empty>()) {
                    count += span.repeat * columns;
                    if (count > MAX_PLACES) return false;
                    // The variant index prefixes the shown text, so a number and a text that
                    // display alike still compare unequal.
                    const std::string text =
                        formula ? std::string("formula") : std::to_string(value.data.index()) + ":" + value.display_text();
                    // Every repeated row and column becomes its own entry, so a move that splits a
                    // repeat is still compared place by place.
                    for (std::uint64_t r = 0; r < span.repeat; ++r)
                        for (std::uint64_t c = 0; c < columns; ++c) out[{s, span.first_row + r, column + c}] = text;
                }
                column += columns;
            }
        }
    }
    return true;
}

// Where the band at the start sends each valued place of the moved sheets: one on, or one
// back with the first row or column gone.
Places moved_places(const Places& before, const std::vector<std::size_t>& moved, RestructureOp::Kind kind) {
    // Only places on the moved sheets shift. Deleting rows drops (s,0,3) and sends (s,5,2) to
    // (s,4,2); inserting columns sends (s,5,2) to (s,5,3).
    Places after;
    for (const auto& [place, value] : before) {
        auto [sheet, row, column] = place;
        if (std::find(moved.begin(), moved.end(), sheet) != moved.end()) {
            // A reference into the local copy made by the structured binding, so the shift changes
            // the key written below.
            std::uint64_t& coordinate =
                kind == RestructureOp::InsertRows || kind == RestructureOp::DeleteRows ? row : column;
            const bool deletes = kind == RestructureOp::DeleteRows || kind == RestructureOp::DeleteColumns;
            if (deletes && coordinate == 0) continue;
            coordinate = deletes ? coordinate - 1 : coordinate + 1;
        }
        after[{sheet, row, column}] = value;
    }
    return after;
}

// The sheet and its scenario sheets, which move with it.
std::vector<std::size_t> moved_sheets(const Document& d, std::size_t s) {
    // Scenario sheets are looked up by table_index in the document passed in, which the caller
    // gives as the reopened one.
    std::vector<std::size_t> moved{s};
    for (const std::size_t table : scenario_tables_of(*spreadsheet_element(d.content), d.sheets[s].table_index))
        for (std::size_t i = 0; i < d.sheets.size(); ++i)
            if (d.sheets[i].table_index == table) moved.push_back(i);
    return moved;
}

class CorpusRestructure : public testing::TestWithParam<Operation> {};

TEST_P(CorpusRestructure, IsRefusedAndChangesNothingOrSucceedsAndSaves) {
    const Operation op = GetParam();
    // placed counts the successes where both the original and the result fit under the place cap.
    std::size_t tried = 0, refused = 0, saved = 0, placed = 0;
    std::map<std::string, std::size_t> refused_by_reason;
    for (const CorpusFile& file : openable_files()) {
        Document d = open(file);
        // Read from the unedited file at most once per file, and left empty when a sheet of it
        // holds too many places.
        std::optional<Places> original;  // read at the first success
        bool original_read = false;
        for (std::size_t s = 0; s < d.sheets.size(); ++s) {
            if (!d.sheets[s].shown) continue;
            SCOPED_TRACE(file.name + ", sheet " + d.sheets[s].name);
            // Copies taken before the attempt, so a refusal can be checked to have changed
            // nothing.
            const xml::XmlElement before = d.content;
            const std::vector<Sheet> index_before = d.sheets;
            ++tried;
            auto done = d.restructure(s, {op.kind, 0, 1});
            if (!done) {
                ++refused;
                ++refused_by_reason[reason(done.error())];
                const auto kind = done.error().kind;
                // These refusals must name what stands in the way.
                if (kind == RestructureRefusal::CannotMove || kind == RestructureRefusal::WouldDelete ||
                    kind == RestructureRefusal::DocumentHas)
                    EXPECT_FALSE(done.error().payload.empty());
                EXPECT_TRUE(xml::elements_equal(d.content, before));
                ASSERT_EQ(d.sheets.size(), index_before.size());
                for (std::size_t i = 0; i < d.sheets.size(); ++i) EXPECT_TRUE(same_index(d.sheets[i], index_before[i]));
                continue;
            }
            EXPECT_EQ(test::text_node_fault(d.content), "");
            // Comparing with the unedited file's places is sound because d is reopened after each
            // success, so every restructure starts from the file as read.
            if (const auto back = save_and_reopen(d)) {
                ++saved;
                // Every value lands where the band sends it, on the moved sheets alone.
                if (!original_read) {
                    original_read = true;
                    Places places;
                    if (valued_places(open(file), places)) original = std::move(places);
                }
                Places after;
                if (original && valued_places(*back, after)) {
                    ++placed;
                    const Places expected = moved_places(*original, moved_sheets(*back, s), op.kind);
                    EXPECT_TRUE(after == expected) << after.size() << " valued places instead of " << expected.size();
                }
            }
            // Not reached after a refusal, which must leave d as it was.
            d = open(file);
        }
    }
    std::string reasons;
    // The map keys the reasons, so they print in alphabetical order.
    for (const auto& [why, count] : refused_by_reason) reasons += (reasons.empty() ? "" : ", ") + why + " " + std::to_string(count);
    std::cout << "restructure over the corpus, " << op.what << ": " << tried << " tried, " << refused << " refused ("
              << reasons << "), " << tried - refused << " succeeded, " << saved << " saved, " << placed
              << " checked for where every value lands\n";
    // Every restructure that succeeds must also save and reopen.
    EXPECT_EQ(saved, tried - refused);
    EXPECT_GT(saved, 100u);
}

INSTANTIATE_TEST_SUITE_P(AtTheStart, CorpusRestructure,
                         testing::Values(Operation{"delete row 1", RestructureOp::DeleteRows},
                                         Operation{"delete column A", RestructureOp::DeleteColumns},
                                         Operation{"insert a row at 1", RestructureOp::InsertRows},
                                         Operation{"insert a column at A", RestructureOp::InsertColumns}),
                         [](const testing::TestParamInfo<Operation>& info) {
                             // Keeps only letters and digits: "delete row 1" becomes "deleterow1".
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace zavu::core
