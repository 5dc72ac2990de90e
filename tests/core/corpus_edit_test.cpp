// Every file of the corpus that opens, edited as a user edits it and saved: cells of each
// kind set on every shown sheet, and a row and a column inserted and deleted at the start of
// every shown sheet. Each edit is refused and changes nothing, or the document saves and
// reads back. The restructures print a summary line each.
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/doc/sheet/restructure.hpp"
#include "core/document.hpp"
#include "core/support/corpus_files.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/support/zip_fixture.hpp"
#include "core/value.hpp"

namespace zavu::core {
namespace {

struct CorpusFile {
    std::string name;
    std::string bytes;
};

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

Document open(const CorpusFile& file) { return std::move(*Document::open(test::as_bytes(file.bytes))); }

// Saves; the saved package must open with the same content.
std::optional<Document> save_and_reopen(Document& d) {
    auto bytes = write_package(d);
    EXPECT_TRUE(bytes) << bytes.error().message();
    if (!bytes) return std::nullopt;
    auto reopened = Document::open(*bytes);
    EXPECT_TRUE(reopened) << reopened.error().message();
    if (!reopened) return std::nullopt;
    EXPECT_TRUE(xml::elements_equal(reopened->content, d.content));
    return std::move(*reopened);
}

struct Place {
    std::size_t sheet;
    std::uint64_t row, column;
};

// The first cell of the sheet, in document order, whose value has the kind and that may be set.
std::optional<Place> first_cell_holding(const Document& d, std::size_t sheet_index, bool text) {
    const Sheet& sheet = d.sheets[sheet_index];
    for (const RowSpan& span : sheet.row_spans) {
        const xml::XmlElement* row = row_element(d.content, sheet, span.first_row);
        if (!row) continue;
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
            if (wanted && !d.cell_edit_block(sheet_index, span.first_row, column))
                return Place{sheet_index, span.first_row, column};
            column += repeat_count(*cell, "number-columns-repeated");
        }
    }
    return std::nullopt;
}

CellValue value_at(const Document& d, const Place& p) {
    const CellAt at = cell_at(d.content, d.sheets.at(p.sheet), p.row, p.column);
    return at.element ? read_cell_value(*at.element) : CellValue{};
}

TEST(CorpusEdits, ATextCellANumberCellAndAnEmptyPlaceAreSetSavedAndReadBack) {
    ASSERT_GT(openable_files().size(), 100u);
    std::size_t texts = 0, numbers = 0, empties = 0;
    for (const CorpusFile& file : openable_files()) {
        SCOPED_TRACE(file.name);
        Document d = open(file);
        std::vector<std::pair<Place, CellValue>> writes;
        for (std::size_t s = 0; s < d.sheets.size(); ++s) {
            if (!d.sheets[s].shown) continue;
            if (auto p = first_cell_holding(d, s, true)) writes.emplace_back(*p, CellValue::Text{"edited text"}), ++texts;
            if (auto p = first_cell_holding(d, s, false)) writes.emplace_back(*p, CellValue::Float{42.5}), ++numbers;
            const Place beyond{s, d.sheets[s].used_rows, 0};
            if (!d.cell_edit_block(s, beyond.row, beyond.column))
                writes.emplace_back(beyond, CellValue::Text{"new  text"}), ++empties;
        }
        for (const auto& [place, value] : writes)
            ASSERT_TRUE(d.set_cell(place.sheet, place.row, place.column, value)) << place.row << "," << place.column;
        EXPECT_EQ(test::text_node_fault(d.content), "");
        const auto back = save_and_reopen(d);
        if (!back) continue;
        for (const auto& [place, value] : writes) EXPECT_EQ(value_at(*back, place), value) << place.row << "," << place.column;
    }
    EXPECT_GT(texts, 50u);
    EXPECT_GT(numbers, 50u);
    EXPECT_GT(empties, 100u);
}

std::string reason(const RestructureRefusal& refusal) {
    switch (refusal.kind) {
        case RestructureRefusal::NothingThere: return "nothing there";
        case RestructureRefusal::MergedCell: return "a merged cell in the way";
        case RestructureRefusal::CannotMove: return "a reference that cannot move";
        case RestructureRefusal::WouldDelete: return "a reference that would be deleted";
        case RestructureRefusal::DocumentHas: return refusal.payload;
        case RestructureRefusal::ArrayFormula: return "an array formula in the way";
        case RestructureRefusal::PastTheEnd: return "content pushed past the end";
    }
    return "?";
}

struct Operation {
    const char* what;
    RestructureOp::Kind kind;
};

class CorpusRestructure : public testing::TestWithParam<Operation> {};

TEST_P(CorpusRestructure, IsRefusedAndChangesNothingOrSucceedsAndSaves) {
    const Operation op = GetParam();
    std::size_t tried = 0, refused = 0, saved = 0;
    std::map<std::string, std::size_t> refused_by_reason;
    for (const CorpusFile& file : openable_files()) {
        Document d = open(file);
        for (std::size_t s = 0; s < d.sheets.size(); ++s) {
            if (!d.sheets[s].shown) continue;
            SCOPED_TRACE(file.name + ", sheet " + d.sheets[s].name);
            const xml::XmlElement before = d.content;
            const std::vector<Sheet> index_before = d.sheets;
            ++tried;
            auto done = d.restructure(s, {op.kind, 0, 1});
            if (!done) {
                ++refused;
                ++refused_by_reason[reason(done.error())];
                const auto kind = done.error().kind;
                if (kind == RestructureRefusal::CannotMove || kind == RestructureRefusal::WouldDelete ||
                    kind == RestructureRefusal::DocumentHas)
                    EXPECT_FALSE(done.error().payload.empty());
                EXPECT_TRUE(xml::elements_equal(d.content, before));
                ASSERT_EQ(d.sheets.size(), index_before.size());
                for (std::size_t i = 0; i < d.sheets.size(); ++i) EXPECT_TRUE(same_index(d.sheets[i], index_before[i]));
                continue;
            }
            EXPECT_EQ(test::text_node_fault(d.content), "");
            if (save_and_reopen(d)) ++saved;
            d = open(file);
        }
    }
    std::string reasons;
    for (const auto& [why, count] : refused_by_reason) reasons += (reasons.empty() ? "" : ", ") + why + " " + std::to_string(count);
    std::cout << "restructure over the corpus, " << op.what << ": " << tried << " tried, " << refused << " refused ("
              << reasons << "), " << tried - refused << " succeeded, " << saved << " saved\n";
    EXPECT_EQ(saved, tried - refused);
    EXPECT_GT(saved, 100u);
}

INSTANTIATE_TEST_SUITE_P(AtTheStart, CorpusRestructure,
                         testing::Values(Operation{"delete row 1", RestructureOp::DeleteRows},
                                         Operation{"delete column A", RestructureOp::DeleteColumns},
                                         Operation{"insert a row at 1", RestructureOp::InsertRows},
                                         Operation{"insert a column at A", RestructureOp::InsertColumns}),
                         [](const testing::TestParamInfo<Operation>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace zavu::core
