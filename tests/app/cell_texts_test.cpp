/*
 * Tests for the helpers that turn cell XML into the text the view uses: column letters, the text a
 * cell offers for editing, the text it shows, how a formula is displayed, and refusal messages.
 * `cell` builds each test element by parsing a one-cell document, so every case passes through the
 * real XML reader. The refusal-message test installs the German catalogue and then uninstalls it,
 * leaving the process-wide catalogue empty for the tests that follow.
 */
#include "app/view/cell_texts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/xml/reader.hpp"
#include "ui/i18n.hpp"

extern const std::string_view qelg_po_de;

namespace qelg {
namespace {

// Bijective base 26 has no zero digit, so index 26 becomes "AA" rather than "BA", and index 701
// (26·26 + 26 − 1) is "ZZ". Letters keep going past "XFD", which is index 16383, with no clamping.
TEST(ColumnLetters, BijectiveBase26) {
    struct Case {
        std::size_t column;
        const char* letters;
    };
    const Case cases[] = {
        {0, "A"},     {1, "B"},      {25, "Z"},     {26, "AA"},   {27, "AB"},   {40, "AO"},
        {51, "AZ"},   {52, "BA"},    {701, "ZZ"},   {702, "AAA"}, {703, "AAB"}, {18277, "ZZZ"},
        {18278, "AAAA"}, {16383, "XFD"}, {16384, "XFE"},
    };
    for (const auto& c : cases) EXPECT_EQ(column_letters(c.column), c.letters) << c.column;
}

// Declares the table, office and text namespaces, then puts the caller's attributes and inner
// markup into a table-cell element. If the parse fails, the failure is recorded for that case and
// a default element is returned, so the loop still reaches the remaining cases.
zavu::core::xml::XmlElement cell(const std::string& attributes, const std::string& inside = "") {
    auto root = zavu::core::xml::parse_xml(
        "<table:table-cell xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" " +
            attributes + ">" + inside + "</table:table-cell>",
        "content.xml");
    EXPECT_TRUE(root) << attributes;
    return root ? *root : zavu::core::xml::XmlElement();
}

// Edit text comes from the stored value attributes and not from the paragraphs. 1e21 is written
// out in full digits, booleans become TRUE/FALSE whatever the cell shows, and for a string the
// paragraphs are joined with LF.
TEST(CellEditText, StartsFromTheStoredValue) {
    struct Case {
        const char* attributes;
        const char* paragraphs;
        const char* text;
    };
    const Case cases[] = {
        // A percentage starts from its fraction, not from what the cell shows.
        {"office:value-type=\"percentage\" office:value=\"0.125\"", "<text:p>12.50 %</text:p>", "0.125"},
        {"office:value-type=\"percentage\" office:value=\"0.07\"", "<text:p>7%</text:p>", "0.07"},
        {"office:value-type=\"percentage\" office:value=\"1\"", "", "1"},
        {"office:value-type=\"float\" office:value=\"1234.5\"", "<text:p>1,234.50</text:p>", "1234.5"},
        {"office:value-type=\"float\" office:value=\"1e21\"", "", "1000000000000000000000"},
        {"office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"12.5\"", "<text:p>12,50 €</text:p>",
         "12.5"},
        {"office:value-type=\"boolean\" office:boolean-value=\"true\"", "<text:p>WAHR</text:p>", "TRUE"},
        {"office:value-type=\"boolean\" office:boolean-value=\"false\"", "", "FALSE"},
        {"office:value-type=\"date\" office:date-value=\"2024-02-29\"", "<text:p>29.02.24</text:p>", "2024-02-29"},
        {"office:value-type=\"time\" office:time-value=\"PT13H05M00S\"", "<text:p>13:05</text:p>", "PT13H05M00S"},
        {"office:value-type=\"string\"", "<text:p>a b</text:p><text:p>c</text:p>", "a b\nc"},
        {"", "<text:p>plain</text:p>", "plain"},
        // Values that do not read leave nothing to edit.
        {"office:value-type=\"float\" office:value=\" 1\"", "<text:p>1</text:p>", ""},
        {"office:value-type=\"percentage\"", "<text:p>50%</text:p>", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_edit_text(cell(c.attributes, c.paragraphs)), c.text) << c.attributes;
}

// An empty paragraph counts as no text, so the float below falls back to its value. The string
// with no office:string-value has nothing to fall back to and gives "". A percentage of 0.5 with
// no paragraph shows as "50%", and a currency shows without its symbol.
TEST(CellShownText, ParagraphTextElseTheValueStoredWithoutAny) {
    struct Case {
        const char* attributes;
        const char* paragraphs;
        const char* text;
    };
    const Case cases[] = {
        {"office:value-type=\"float\" office:value=\"1\"", "", "1"},
        {"office:value-type=\"float\" office:value=\"-2\"", "<text:p/>", "-2"},
        {"office:value-type=\"float\" office:value=\"3.14\"", "", "3.14"},
        {"office:value-type=\"percentage\" office:value=\"0.5\"", "", "50%"},
        {"office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"12.5\"", "", "12.5"},
        {"office:value-type=\"date\" office:date-value=\"2024-02-29\"", "", "2024-02-29"},
        {"office:value-type=\"time\" office:time-value=\"PT13H05M00S\"", "", "PT13H05M00S"},
        {"office:value-type=\"boolean\" office:boolean-value=\"true\"", "", "TRUE"},
        {"office:value-type=\"boolean\" office:boolean-value=\"false\"", "", "FALSE"},
        {"office:value-type=\"string\" office:string-value=\"kept\"", "", "kept"},
        // The stored text wins over the value it stands for.
        {"office:value-type=\"float\" office:value=\"1234.5\"", "<text:p>1,234.50</text:p>", "1,234.50"},
        {"office:value-type=\"string\"", "<text:p/>", ""},
        {"office:value-type=\"float\"", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_shown_text(cell(c.attributes, c.paragraphs)), c.text) << c.attributes;
}

// A prefix ending in ":=" ("of:", "oooc:", "msoxl:") is removed, and the result always starts with
// exactly one '='. The '=' inside "A1=B1" is kept, "SUM(A1:A2)" gets an '=' added because its ':'
// is not followed by '=', and the empty formula gives "=".
TEST(FormulaText, OneEqualsSignBeforeTheFormula) {
    struct Case {
        const char* formula;
        const char* text;
    };
    const Case cases[] = {
        {"of:=SUM([.A1:.A3])", "=SUM([.A1:.A3])"},
        {"oooc:=[.A1]+1", "=[.A1]+1"},
        {"=SQRT([.A1]*[.A1]+[.A2]*[.A2])", "=SQRT([.A1]*[.A1]+[.A2]*[.A2])"},
        {"SUM(A1:A2)", "=SUM(A1:A2)"},
        {"msoxl:=A1=B1", "=A1=B1"},
        {"", "="},
    };
    for (const auto& c : cases) EXPECT_EQ(formula_text(c.formula), c.text) << c.formula;
}

TEST(CellRefusalMessage, EnglishIdsTranslatedWhenACatalogueIsInstalled) {
    using zavu::core::EditRefusal;
    struct Case {
        EditRefusal refusal;
        const char* id;
    };
    const Case cases[] = {
        {EditRefusal::Covered, "This cell is covered by the one that spans it."},
        {EditRefusal::Formula, "This cell holds a formula, which this version does not edit."},
        {EditRefusal::NoSuchCell, "There is no cell there."},
    };
    // With no catalogue installed, each message is its own English id.
    zavu::ui::install_catalog(std::nullopt);
    for (const auto& c : cases) EXPECT_EQ(cell_refusal_message(c.refusal), c.id);
    auto german = zavu::ui::Catalog::parse(qelg_po_de);
    ASSERT_TRUE(german);
    zavu::ui::install_catalog(std::move(*german));
    for (const auto& c : cases) {
        // Each message is compared with the installed catalogue's translation, not with a German
        // literal, so a change in wording in the catalogue does not break this test.
        auto translation = zavu::ui::installed_catalog()->translation(c.id);
        ASSERT_TRUE(translation) << c.id;
        EXPECT_EQ(cell_refusal_message(c.refusal), *translation);
    }
    // Leaves no catalogue installed for the tests that follow.
    zavu::ui::install_catalog(std::nullopt);
}

}  // namespace
}  // namespace qelg
