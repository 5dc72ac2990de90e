// The sheet index reuses what it read of row elements that still share their storage with
// the tree of the last build, and a restructure skips rows by it. Every test here drives two
// documents through the same changes: one keeps its index from change to change, the other
// forgets it before each, so reads every row afresh. Any stale result shows as a difference
// in the index, the tree or the outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/doc/sheet/restructure.hpp"
#include "core/doc/sheet/row_index.hpp"
#include "core/document.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

using test::xml_text;

// Rows in a header container, a repeated run of tall rows, formulas of every kind the walk treats apart,
// a spanned cell, an array formula and an internal link, and a second sheet pointing at the first.
const std::string TABLES =
    "<table:table table:name=\"Sheet1\">"
    "<table:table-column table:number-columns-repeated=\"4\"/>"
    "<table:table-header-rows>"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>head</text:p></table:table-cell>"
    "</table:table-row>"
    "</table:table-header-rows>"
    "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
    "</table:table-cell><table:table-cell table:formula=\"of:=[.A2]*2\"/></table:table-row>"
    "<table:table-row table:style-name=\"tall\" table:number-rows-repeated=\"4\">"
    "<table:table-cell table:number-columns-repeated=\"3\"/></table:table-row>"
    "<table:table-row><table:table-cell table:formula=\"of:=[.a2]+[.A03]\"/>"
    "<table:table-cell table:formula=\"of:=SUM([.A2:.A4])\"/></table:table-row>"
    "<table:table-row><table:table-cell table:number-rows-spanned=\"2\"><text:p>span</text:p></table:table-cell>"
    "<table:table-cell><text:p><text:span table:formula=\"of:=[.B2]\">deep</text:span></text:p>"
    "</table:table-cell></table:table-row>"
    "<table:table-row><table:covered-table-cell/><table:table-cell table:formula=\"of:=[Sheet2.A1]\"/>"
    "</table:table-row>"
    "<table:table-row><table:table-cell table:formula=\"of:=[.A1:Sheet1.B2]\"/></table:table-row>"
    "<table:table-row table:style-name=\"tall\" table:number-rows-repeated=\"100\"><table:table-cell/></table:table-row>"
    "<table:table-row><table:table-cell table:number-matrix-rows-spanned=\"2\" table:formula=\"of:=[.A1:.A2]\"/>"
    "<table:table-cell><text:p><text:a xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#Sheet1.A1\">"
    "link</text:a></text:p></table:table-cell></table:table-row>"
    "<table:table-row><table:table-cell/></table:table-row>"
    "</table:table>"
    "<table:table table:name=\"Sheet2\">"
    "<table:table-row><table:table-cell table:formula=\"of:=[Sheet1.A12]+[.A1]\"/>"
    "<table:table-cell table:formula=\"of:=[$Sheet1.B1]\"/></table:table-row>"
    "<table:table-row><table:table-cell table:formula=\"of:=[Sheet1.A1:Sheet1.B2]\"/></table:table-row>"
    "</table:table>";

// The tables with the row style "tall" (half an inch) beside them.
Document document_of_tables() {
    auto content = xml::parse_xml(
        "<office:document-content" + test::namespace_declarations() +
            " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"><office:automatic-styles>"
            "<style:style style:name=\"tall\" style:family=\"table-row\">"
            "<style:table-row-properties style:row-height=\"0.5in\"/></style:style></office:automatic-styles>"
            "<office:body><office:spreadsheet>" + TABLES + "</office:spreadsheet></office:body></office:document-content>",
        "content.xml");
    EXPECT_TRUE(content.has_value());
    Document document;
    if (content) document.content = std::move(*content);
    document.style_set = StyleSet::build(nullptr, document.content);
    document.rebuild_sheets();
    return document;
}

using Step = std::function<std::string(Document&)>;

Step set(std::size_t sheet, std::uint64_t row, std::uint64_t column, CellValue value) {
    return [=](Document& d) {
        auto written = d.set_cell(sheet, row, column, value);
        return std::string(written ? "written" : "refused");
    };
}

// `refused`: the refusal the step must meet, when it must.
Step restructure(std::size_t sheet, RestructureOp::Kind kind, std::uint64_t index, std::uint64_t count,
                 RestructureRefusal::Kind refused = RestructureRefusal::NothingThere) {
    return [=](Document& d) {
        auto done = d.restructure(sheet, RestructureOp{kind, index, count});
        if (refused == RestructureRefusal::NothingThere) EXPECT_TRUE(done.has_value()) << "refused " << int(done.error().kind) << " " << done.error().payload;
        else EXPECT_EQ(int(done ? RestructureRefusal::NothingThere : done.error().kind), int(refused));
        return done ? std::string("done") : "refused " + std::to_string(done.error().kind) + " " + done.error().payload;
    };
}

constexpr auto MERGED = RestructureRefusal::MergedCell;
constexpr auto WOULD_DELETE = RestructureRefusal::WouldDelete;
constexpr auto ARRAY = RestructureRefusal::ArrayFormula;

// Swaps the tree back to the one before step `step`, as undo and redo do.
Step restore(std::size_t step) { return [=](Document&) { return "restore " + std::to_string(step); }; }

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// The index of the document's tree as a build without any memo makes it.
std::vector<Sheet> fresh_index(const Document& d) {
    Document fresh;
    fresh.content = d.content;
    fresh.style_set = d.style_set;
    return build_sheets(fresh);
}

void expect_same_index(const std::vector<Sheet>& a, const std::vector<Sheet>& b, const std::string& where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same_index(a[i], b[i])) << where << ", sheet " << i;
}

// What the next build takes on trust must be what reading the rows again gives, but for the
// reference bounds, which after a shift only need to stay above the truth.
void expect_same_memos(const std::vector<Sheet>& a, const std::vector<Sheet>& b, const std::string& where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(a[i].row_memo && b[i].row_memo) << where << ", sheet " << i;
        const auto& x = *a[i].row_memo;
        const auto& y = *b[i].row_memo;
        ASSERT_EQ(x.entries.size(), y.entries.size()) << where << ", sheet " << i;
        for (std::size_t k = 0; k < x.entries.size(); ++k) {
            const std::string at = where + ", sheet " + std::to_string(i) + ", row element " + std::to_string(k);
            RowFacts kept = x.facts(k);
            const RowFacts read = y.facts(k);
            EXPECT_EQ(x.entries[k].id, y.entries[k].id) << at;
            EXPECT_GE(kept.reference_row_end, read.reference_row_end) << at;
            EXPECT_GE(kept.reference_column_end, read.reference_column_end) << at;
            kept.reference_row_end = read.reference_row_end;
            kept.reference_column_end = read.reference_column_end;
            EXPECT_EQ(kept, read) << at;
        }
        EXPECT_EQ(x.spanned, y.spanned) << where << ", sheet " << i;
    }
}

void run(const Scenario& scenario) {
    Document kept = document_of_tables();
    Document forgetful = document_of_tables();
    std::vector<xml::XmlElement> before;  // the tree before each step, for restore
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const std::string where = std::string(scenario.name) + ", step " + std::to_string(i);
        before.push_back(kept.content);
        for (Sheet& sheet : forgetful.sheets) sheet.row_memo.reset();
        const std::string outcome = scenario.steps[i](kept);
        EXPECT_EQ(scenario.steps[i](forgetful), outcome) << where;
        if (outcome.starts_with("restore ")) {
            const std::size_t step = std::stoul(outcome.substr(8));
            kept.content = before.at(step);
            forgetful.content = before.at(step);
            kept.rebuild_sheets();
            forgetful.rebuild_sheets();
        }
        EXPECT_EQ(xml_text(kept.content), xml_text(forgetful.content)) << where;
        expect_same_index(kept.sheets, forgetful.sheets, where);
        const std::vector<Sheet> fresh = fresh_index(kept);
        expect_same_index(kept.sheets, fresh, where + " (against a fresh build)");
        expect_same_memos(kept.sheets, fresh, where + " (against a fresh build)");
    }
}

constexpr auto INSERT_ROWS = RestructureOp::InsertRows;
constexpr auto DELETE_ROWS = RestructureOp::DeleteRows;
constexpr auto INSERT_COLUMNS = RestructureOp::InsertColumns;
constexpr auto DELETE_COLUMNS = RestructureOp::DeleteColumns;

TEST(SheetIndexReuse, KeptIndexMatchesAFreshOneThroughEditsUndoAndRestructures) {
    const std::vector<Scenario> scenarios = {
        {"cells in place and past the end",
         {set(0, 1, 0, CellValue::Float{5}), set(0, 3, 1, CellValue::Text{"x"}), set(0, 200, 7, CellValue::Text{"far"}),
          set(0, 1, 0, CellValue::Empty{}), set(1, 0, 3, CellValue::Boolean{true}), set(0, 0, 3, CellValue::Text{"wide"})}},
        {"emptying the last used cell shrinks the used area",
         {set(0, 120, 2, CellValue::Text{"last"}), set(0, 120, 2, CellValue::Empty{}), set(0, 0, 0, CellValue::Empty{})}},
        {"undo and redo by swapping trees",
         {set(0, 2, 1, CellValue::Text{"a"}), set(0, 4, 2, CellValue::Text{"b"}), restore(1), restore(2),
          set(0, 4, 0, CellValue::Float{2}), restore(0), restructure(0, INSERT_ROWS, 1, 2)}},
        {"rows inserted before, between and after the formulas",
         {restructure(0, INSERT_ROWS, 7, 3), restructure(0, INSERT_ROWS, 0, 1), restructure(0, INSERT_ROWS, 40, 5),
          set(0, 7, 0, CellValue::Text{"new"}), restructure(0, INSERT_ROWS, 2, 1)}},
        {"rows deleted, some refused",
         {restructure(0, DELETE_ROWS, 120, 5), restructure(0, DELETE_ROWS, 1, 1, WOULD_DELETE), restructure(0, DELETE_ROWS, 3, 2),
          restructure(0, DELETE_ROWS, 8, 1), restructure(0, INSERT_ROWS, 6, 1, MERGED),
          restructure(0, DELETE_ROWS, 30, 20)}},
        {"columns both ways",
         {restructure(0, INSERT_COLUMNS, 1, 1), restructure(0, DELETE_COLUMNS, 3, 1), restructure(1, INSERT_COLUMNS, 0, 2),
          set(0, 1, 1, CellValue::Text{"c"}), restructure(0, DELETE_COLUMNS, 0, 1, WOULD_DELETE)}},
        {"the other sheet restructured",
         {restructure(1, INSERT_ROWS, 0, 3), set(1, 0, 0, CellValue::Text{"s2"}), restructure(1, DELETE_ROWS, 0, 1),
          restructure(0, INSERT_ROWS, 11, 1)}},
        {"a second insert between where a moved reference was and where it went",
         {restructure(0, INSERT_ROWS, 3, 5), restructure(0, INSERT_ROWS, 14, 1), restructure(0, DELETE_ROWS, 0, 1, WOULD_DELETE),
          restructure(0, INSERT_COLUMNS, 0, 1), restructure(0, INSERT_ROWS, 16, 1)}},
        {"an array formula and a link past rows that are skipped",
         {restructure(0, INSERT_ROWS, 111, 1, ARRAY), restructure(0, INSERT_ROWS, 0, 2), restructure(0, DELETE_ROWS, 113, 1, ARRAY),
          restructure(0, DELETE_ROWS, 50, 3), restructure(0, INSERT_ROWS, 110, 1, ARRAY), restructure(0, DELETE_ROWS, 109, 2)}},
        {"restructures between undo steps",
         {restructure(0, INSERT_ROWS, 5, 2), set(0, 6, 1, CellValue::Float{1}), restore(1), restructure(0, INSERT_ROWS, 1, 4),
          restore(0), restructure(0, DELETE_ROWS, 9, 100, WOULD_DELETE), restore(3), restructure(0, INSERT_ROWS, 0, 1)}},
    };
    for (const Scenario& s : scenarios) run(s);
}

// Formulas before the band keep their text only when written as a rewrite writes them, and
// a sheet-less reference needs a sheet: the skip must see both.
// The grid lays rows out from the spans alone, so every span of a tall run keeps its height
// when a write splits the run, by one cell or by a block.
TEST(SheetIndexReuse, SpansCarryTheirRowHeightThroughSplits) {
    const auto heights = [](const Document& doc) {
        std::vector<std::pair<std::uint64_t, std::optional<float>>> out;
        for (const RowSpan& span : doc.sheets[0].row_spans) out.emplace_back(span.first_row, span.height_pt);
        return out;
    };
    Document d = document_of_tables();
    const auto tall_at = [&](std::uint64_t row) { return find_row_span(d.sheets[0], row)->height_pt; };
    EXPECT_EQ(tall_at(1), std::nullopt);
    EXPECT_EQ(tall_at(2), 36.0f);
    EXPECT_EQ(tall_at(5), 36.0f);
    EXPECT_EQ(tall_at(6), std::nullopt);

    ASSERT_TRUE(d.set_cell(0, 3, 1, CellValue::Text{"x"}));
    EXPECT_EQ(tall_at(2), 36.0f);
    EXPECT_EQ(tall_at(3), 36.0f);
    EXPECT_EQ(tall_at(4), 36.0f);
    const CellValue a{CellValue::Text{"a"}}, b{CellValue::Text{"b"}};
    const CellWrite block[] = {{60, 0, &a}, {61, 0, &b}};
    ASSERT_TRUE(d.set_cells(0, block));
    EXPECT_EQ(tall_at(59), 36.0f);
    EXPECT_EQ(tall_at(60), 36.0f);
    EXPECT_EQ(tall_at(62), 36.0f);
    Document fresh;
    fresh.content = d.content;
    fresh.style_set = d.style_set;
    fresh.rebuild_sheets();
    EXPECT_EQ(heights(d), heights(fresh)) << "as a build from scratch reads them";
}

TEST(SheetIndexReuse, RowsBeforeTheBandAreSkippedOnlyWhenNothingWouldChange) {
    struct Case {
        const char* formula;
        const char* table_name;  // none: the table has no name
        const char* after;       // the formula after inserting a row at row 50, or the refusal
    };
    const Case cases[] = {
        {"of:=[.A1]+[.B2]", "S", "of:=[.A1]+[.B2]"},
        {"of:=[.a1]", "S", "of:=[.A1]"},
        {"of:=[.A01]", "S", "of:=[.A1]"},
        {"of:=[.A1:.A60]", "S", "of:=[.A1:.A61]"},
        {"of:=[.A1]", nullptr, "refused 2 .A1"},
        {"of:=[.A1:S.B2]", "S", "of:=[.A1:S.B2]"},
        {"of:=[.A1:T.B2]", "S", "refused 2 .A1:T.B2"},
        {"of:=[S.A1:S.B2]", "S", "of:=[S.A1:S.B2]"},
        {"of:=[.A1", "S", "refused 2 .A1"},
        {"of:=[.#REF!]", "S", "of:=[.#REF!]"},
    };
    for (const Case& c : cases) {
        const std::string name = c.table_name ? std::string(" table:name=\"") + c.table_name + "\"" : "";
        // The target sheet is S, so the unnamed table's references would move with it.
        const std::string tables = "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"60\">"
                                   "<table:table-cell/></table:table-row></table:table><table:table" + name +
                                   "><table:table-row><table:table-cell table:formula=\"" + c.formula +
                                   "\"/></table:table-row></table:table>";
        Document d = test::document_of(tables);
        auto done = d.restructure(0, RestructureOp{INSERT_ROWS, 50, 1});
        std::string after;
        if (done) {
            const xml::XmlElement* table = d.content.descendant({0, 0, 1});
            const xml::XmlElement* cell = table ? table->descendant({0, 0}) : nullptr;
            auto formula = cell ? xml::attr_value(*cell, xml::Namespace::Table, "formula") : std::nullopt;
            after = formula ? std::string(*formula) : "(no formula)";
        } else {
            after = "refused " + std::to_string(done.error().kind) + " " + done.error().payload;
        }
        EXPECT_EQ(after, c.after) << c.formula;
    }
}

// What the index keeps of a row, read once; everything a skip relies on.
TEST(SheetIndexReuse, RowFactsCoverWhatTheWalksNeed) {
    struct Case {
        const char* row;
        RowFacts facts;
    };
    using R = RowReferences;
    const Case cases[] = {
        {"<table:table-row table:number-rows-repeated=\" 3 \"><table:table-cell/></table:table-row>", {.repeat = 3}},
        {"<table:table-row table:number-rows-repeated=\"0\"><table:table-cell table:number-columns-repeated=\"2\"/>"
         "<table:table-cell><text:p/></table:table-cell></table:table-row>",
         {.used_end = 3}},
        {"<table:table-row><table:table-cell table:formula=\"of:=1\"/><table:table-cell "
         "table:number-columns-repeated=\"5\"/></table:table-row>",
         {.used_end = 1}},
        {"<table:table-row><table:table-cell/><table:table-cell table:formula=\"of:=[.C7]+[$S.$B$2:.D9]\"/>"
         "</table:table-row>",
         {.used_end = 2, .reference_row_end = 9, .reference_column_end = 4, .formula_children = 2,
          .references = R::Bounded, .sheetless = true}},
        {"<table:table-row><table:table-cell><text:p table:formula=\"of:=[S.A1]\"/></table:table-cell>"
         "</table:table-row>",
         {.used_end = 1, .reference_row_end = 1, .reference_column_end = 1, .references = R::Bounded,
          .deep_formulas = true}},
        {"<table:table-row><table:table-cell table:formula=\"of:=[.b1]\"/></table:table-row>",
         {.used_end = 1, .references = R::Opaque}},
        {"<table:table-row><table:table-cell><draw:frame table:end-cell-address=\"S.A1\"/></table:table-cell>"
         "</table:table-row>",
         {.references = R::Opaque}},
        {"<table:table-row><table:table-cell><x:consolidation/></table:table-cell></table:table-row>",
         {.references = R::Opaque}},
        {"<table:table-row><table:covered-table-cell table:number-rows-spanned=\"2\" "
         "table:number-columns-repeated=\"2\" office:value-type=\"float\"/></table:table-row>",
         {.used_end = 2, .spanned = true}},
        {"<table:table-row><table:table-cell table:number-columns-spanned=\"1\"/></table:table-row>", {}},
    };
    for (const Case& c : cases) {
        NameRoles roles;
        EXPECT_EQ(summarize_row(test::parse_fragment(c.row), roles), c.facts) << c.row;
    }
}

// The memo packs the usual row small and keeps any other whole; either way a row's facts come
// back as they went in, also after an entry is written over with facts of the other kind.
TEST(SheetIndexReuse, TheMemoGivesBackEveryRowsFactsAsTheyWentIn) {
    using R = RowReferences;
    const std::uint64_t u32 = 0xFFFFFFFFull, u16 = 0xFFFF;
    std::vector<RowFacts> cases = {
        {},
        {.repeat = u32, .used_end = u16, .reference_row_end = u32, .reference_column_end = u16,
         .formula_children = u16, .references = R::Bounded, .deep_formulas = true, .sheetless = true,
         .spanned = true, .height_pt = 12.5f},
        {.repeat = u32 + 1},
        {.used_end = u16 + 1, .references = R::Opaque},
        {.reference_row_end = u32 + 1, .references = R::Bounded},
        {.reference_column_end = u16 + 1, .references = R::Bounded},
        {.formula_children = u16 + 1, .references = R::Bounded, .height_pt = 12.5f},
        {.repeat = ~std::uint64_t{0}, .formula_children = ~std::uint64_t{0}, .height_pt = -0.0f},
        {.used_end = 3, .height_pt = 0.0f},
    };
    // More distinct heights than a packed entry can name: the last ones stay whole.
    for (int i = 0; i < 1100; ++i) cases.push_back(RowFacts{.used_end = 1, .height_pt = 1.0f + static_cast<float>(i)});
    cases.push_back(RowFacts{.height_pt = 12.5f});

    const auto same = [](const RowFacts& a, const RowFacts& b) {
        return a == b && (!a.height_pt || std::signbit(*a.height_pt) == std::signbit(*b.height_pt));
    };
    RowMemo memo;
    for (std::size_t k = 0; k < cases.size(); ++k) memo.push_back(k + 1, cases[k]);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(memo.entries[k].id, k + 1);
        EXPECT_TRUE(same(memo.facts(k), cases[k])) << "entry " << k;
    }
    for (std::size_t k = 0; k < cases.size(); ++k) memo.set(k, 100 + k, cases[(k + 3) % cases.size()]);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(memo.entries[k].id, 100 + k);
        EXPECT_TRUE(same(memo.facts(k), cases[(k + 3) % cases.size()])) << "entry " << k << ", written over";
    }
}

}  // namespace
}  // namespace zavu::core
