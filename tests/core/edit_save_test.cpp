// Edits of a document whose content.xml is indented, as many producers write it, and of text
// holding characters that XML cannot carry: after every edit the tree keeps the text
// invariants, and the save goes through and reads back, or is refused with its reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/doc/sheet/restructure.hpp"
#include "core/document.hpp"
#include "core/package.hpp"
#include "core/support/edit_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/tree.hpp"
#include "core/xml/utf8.hpp"

namespace zavu::core {
namespace {

using xml::XmlElement;
using xml::XmlNode;

// Indented throughout: every element stands on its own line, with the white space between
// elements kept as text, and a row group and column elements that a delete can empty.
constexpr std::string_view INDENTED_TABLE = R"(
        <table:table table:name="Sheet1">
          <table:table-column table:style-name="co1"/>
          <table:table-column table:style-name="co2"/>
          <table:table-column table:style-name="co3"/>
          <table:table-row-group>
            <table:table-row>
              <table:table-cell office:value-type="string">
                <text:p>name</text:p>
              </table:table-cell>
              <table:table-cell office:value-type="float" office:value="2">
                <text:p>2</text:p>
              </table:table-cell>
              <table:table-cell/>
            </table:table-row>
          </table:table-row-group>
          <table:table-row>
            <table:table-cell office:value-type="string">
              <text:p>x</text:p>
            </table:table-cell>
            <table:table-cell office:value-type="string">
              <text:p>y</text:p>
            </table:table-cell>
          </table:table-row>
        </table:table>
      )";

Document indented_document() {
    Document d;
    d.content = test::parse_document("<office:document-content" + test::namespace_declarations() +
                                     ">\n  <office:body>\n    <office:spreadsheet>" + std::string(INDENTED_TABLE) +
                                     "</office:spreadsheet>\n  </office:body>\n</office:document-content>");
    d.style_set = StyleSet::build(nullptr, d.content);
    d.rebuild_sheets();
    return d;
}

// Saves and opens the saved package again.
Document saved_and_reopened(Document& d) {
    auto bytes = write_package(d);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message());
    if (!bytes) return Document{};
    auto reopened = Document::open(*bytes);
    EXPECT_TRUE(reopened) << (reopened ? "" : reopened.error().message());
    if (!reopened) return Document{};
    EXPECT_TRUE(xml::elements_equal(reopened->content, d.content));
    return std::move(*reopened);
}

CellValue value_at(const Document& d, std::uint64_t row, std::uint64_t column) {
    const CellAt at = cell_at(d.content, d.sheets.at(0), row, column);
    return at.element ? read_cell_value(*at.element) : CellValue{};
}

using Edit = std::function<bool(Document&)>;

Edit set(std::uint64_t row, std::uint64_t column, CellValue value) {
    return [=](Document& d) { return d.set_cell(0, row, column, value).has_value(); };
}

Edit restructure(RestructureOp::Kind kind, std::uint64_t index) {
    return [=](Document& d) { return d.restructure(0, {kind, index, 1}).has_value(); };
}

struct EditCase {
    const char* what;
    Edit edit;
};

const std::vector<EditCase>& edit_cases() {
    static const std::vector<EditCase> cases = {
        {"a text over a text cell", set(0, 0, CellValue::Text{"new"})},
        {"a number over a text cell", set(1, 1, CellValue::Float{7})},
        {"a text where no cell is", set(5, 4, CellValue::Text{"far"})},
        {"an empty value over a number", set(0, 1, CellValue{})},
        {"Delete over a block",
         [](Document& d) {
             const CellValue empty;
             const std::vector<CellWrite> block = {{0, 0, &empty}, {0, 1, &empty}, {1, 0, &empty}, {1, 1, &empty}};
             return d.set_cells(0, block).has_value();
         }},
        // A replace writes the cell's text with the match replaced.
        {"a replace in a text cell", set(1, 0, CellValue::Text{"x and more"})},
        {"delete row 1", restructure(RestructureOp::DeleteRows, 0)},
        {"delete row 2", restructure(RestructureOp::DeleteRows, 1)},
        {"delete column A", restructure(RestructureOp::DeleteColumns, 0)},
        {"delete column B", restructure(RestructureOp::DeleteColumns, 1)},
        {"insert a row at 1", restructure(RestructureOp::InsertRows, 0)},
        {"insert a column at A", restructure(RestructureOp::InsertColumns, 0)},
    };
    return cases;
}

TEST(IndentedContent, EveryEditKeepsTheTextInvariantsAndSaves) {
    for (const EditCase& c : edit_cases()) {
        SCOPED_TRACE(c.what);
        Document d = indented_document();
        ASSERT_TRUE(c.edit(d));
        EXPECT_EQ(test::text_node_fault(d.content), "");
        (void)saved_and_reopened(d);
    }
}

// Every edit after every other, each saved: the tree reads back after any sequence of them.
TEST(IndentedContent, ASequenceOfEditsSavesAfterEachOne) {
    Document d = indented_document();
    for (int round = 0; round < 2; ++round) {
        for (const EditCase& c : edit_cases()) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(c.edit(d));
            ASSERT_EQ(test::text_node_fault(d.content), "");
            d = saved_and_reopened(d);
        }
    }
}

TEST(IndentedContent, WrittenValuesReadBackAndTheWhiteSpaceStaysAsText) {
    Document d = indented_document();
    ASSERT_TRUE(d.set_cell(0, 0, 0, CellValue::Text{"new"}));
    ASSERT_TRUE(d.set_cell(0, 1, 1, CellValue::Float{7}));
    ASSERT_TRUE(d.restructure(0, {RestructureOp::DeleteRows, 0, 1}));
    const Document back = saved_and_reopened(d);
    EXPECT_EQ(value_at(back, 0, 0), CellValue(CellValue::Text{"x"}));
    EXPECT_EQ(value_at(back, 0, 1), CellValue(CellValue::Float{7}));
    // The emptied row group went, and the lines around it are one text.
    const XmlElement* table = table_element(back.content, back.sheets[0]);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->find_child(xml::Namespace::Table, "table-row-group"), nullptr);
    EXPECT_EQ(table->child(6).text(), "\n          \n          ");
}

// Characters XML 1.0 has no form for, and bytes that are not UTF-8.
struct Unwritable {
    const char* what;
    std::string bytes;
    std::optional<char32_t> character;
};

const std::vector<Unwritable>& unwritable_cases() {
    static const std::vector<Unwritable> cases = {
        {"U+0001", "\x01", 0x01},
        {"a vertical tab", "\x0B", 0x0B},
        {"a form feed", "\x0C", 0x0C},
        {"U+001F", "\x1F", 0x1F},
        {"U+FFFE", "\xEF\xBF\xBE", 0xFFFE},
        {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF},
        {"a lone surrogate", "\xED\xA0\x80", std::nullopt},
        {"a stray continuation byte", "\x80", std::nullopt},
        {"a cut sequence", "\xE2\x82", std::nullopt},
    };
    return cases;
}

TEST(UnwritableCharacters, AreFoundAndDroppedWhileEveryOtherCharacterStays) {
    const std::string kept = "tab\t, line\n, return\r, \x7F, \xC2\x85, \xEF\xBF\xBD, \xF0\x9F\x98\x80, \xE2\x82\xAC";
    EXPECT_EQ(xml::first_unwritable(kept), std::nullopt);
    EXPECT_EQ(xml::without_unwritable(kept), kept);
    for (const Unwritable& c : unwritable_cases()) {
        SCOPED_TRACE(c.what);
        // Far enough in that the scan has passed a few blocks of plain text.
        const std::string text = std::string(40, 'a') + c.bytes + "b";
        const auto found = xml::first_unwritable(text);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->offset, 40u);
        EXPECT_EQ(found->character, c.character);
        EXPECT_EQ(xml::without_unwritable(text), std::string(40, 'a') + "b");
    }
}

// Typed into a cell, or pasted as a block: the characters go, the rest of the text stays.
TEST(UnwritableCharacters, TypedOrPastedAreDroppedAndTheSaveGoesThrough) {
    for (const Unwritable& c : unwritable_cases()) {
        SCOPED_TRACE(c.what);
        Document d = indented_document();
        const CellValue typed = CellValue::parse_input("page" + c.bytes + "break");
        ASSERT_TRUE(d.set_cell(0, 0, 0, typed));
        const CellValue pasted[] = {CellValue::parse_input(c.bytes + "x"), CellValue::parse_input("y" + c.bytes)};
        const std::vector<CellWrite> block = {{2, 0, &pasted[0]}, {2, 1, &pasted[1]}};
        ASSERT_TRUE(d.set_cells(0, block));
        const Document back = saved_and_reopened(d);
        EXPECT_EQ(value_at(back, 0, 0), CellValue(CellValue::Text{"pagebreak"}));
        EXPECT_EQ(value_at(back, 2, 0), CellValue(CellValue::Text{"x"}));
        EXPECT_EQ(value_at(back, 2, 1), CellValue(CellValue::Text{"y"}));
    }
}

TEST(UnwritableCharacters, ATextOfNothingElseEmptiesTheCell) {
    Document d = indented_document();
    ASSERT_TRUE(d.set_cell(0, 0, 0, CellValue::Text{"\x01\x02"}));
    const Document back = saved_and_reopened(d);
    EXPECT_EQ(value_at(back, 0, 0), CellValue{});
}

// A tree that holds one, however it came by it, is not saved: other programs would refuse the
// file, though our own reader reads it back.
TEST(UnwritableCharacters, ATreeHoldingOneIsNotSaved) {
    struct Case {
        const char* what;
        std::function<void(XmlElement&)> plant;
        std::optional<char32_t> character;
    };
    const Case cases[] = {
        {"in a text", [](XmlElement& p) { p.push_child(XmlNode::make_text("page\x0C" "break")); }, 0x0C},
        {"in an attribute", [](XmlElement& p) { xml::set_attr_str(p, xml::QName::make("", "note", std::nullopt), "\x0B"); }, 0x0B},
        {"in a comment", [](XmlElement& p) { p.push_child(XmlNode::make_comment("\xEF\xBF\xBF")); }, 0xFFFF},
        {"as bytes that are not UTF-8", [](XmlElement& p) { p.push_child(XmlNode::make_cdata("\xFF")); }, std::nullopt},
        // The one the text meets first, though the other sits higher in the tree.
        {"twice, in the table and after it",
         [](XmlElement& p) {
             XmlElement* table = p.find_child_mut(xml::Namespace::Table, "table");
             xml::set_attr_str(*table, xml::QName::make("", "note", std::nullopt), "\x0B");
             p.push_child(XmlNode::make_text("\x0C"));
         },
         0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d = indented_document();
        XmlElement& spreadsheet = test::spreadsheet_of(d.content);
        c.plant(spreadsheet);
        auto bytes = write_package(d);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(), DocumentError(DocumentError::UnwritableCharacter{"content.xml", c.character}));
    }
    const auto message = [](std::optional<char32_t> character) {
        return DocumentError(DocumentError::UnwritableCharacter{"content.xml", character}).message();
    };
    EXPECT_EQ(message(0x0C),
              "content.xml holds the character U+000C, which an OpenDocument file cannot carry, so the document was "
              "not saved");
    EXPECT_EQ(message(std::nullopt),
              "content.xml holds bytes that are not UTF-8, so the document was not saved");
}

}  // namespace
}  // namespace zavu::core
