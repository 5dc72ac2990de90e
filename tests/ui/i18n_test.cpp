/*
 * Tests language detection from environment variables, parsing of PO files, catalogue lookup and
 * placeholder filling. detect_language reads variables through a lookup function. parse_po returns
 * entries or an error carrying a line number. Catalog::parse builds lookups from the same text,
 * skipping the header, fuzzy, untranslated, context-only and obsolete entries. install_catalog
 * sets the catalogue that tr consults, so the lookup test resets it to nullopt on entry and exit
 * to keep other tests unaffected.
 */
#include "ui/i18n.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zavu::ui {
namespace {

// One environment, the language expected from it, and whether that language counts as German.
struct LanguageCase {
    std::map<std::string, std::string> env;
    std::optional<std::string> language;
    bool german;
};

// LANGUAGE, when non-empty, wins over LC_ALL, which wins over LC_MESSAGES and then LANG. C and
// POSIX, in any case, give no language. Regions are lowercased and joined with a hyphen;
// encodings, @modifiers and surrounding spaces are dropped. Only "de" counts as German, not "deu"
// or "dk". An empty first LANGUAGE entry, as in ":de", gives no language.
TEST(DetectLanguage, FirstSetVariableDecides) {
    const std::vector<LanguageCase> cases = {
        {{{"LANG", "de_DE.UTF-8"}}, "de-de", true},
        {{{"LANG", "de"}}, "de", true},
        {{{"LANG", "DE"}}, "de", true},
        {{{"LANG", "de_AT"}}, "de-at", true},
        {{{"LANG", "de-CH"}}, "de-ch", true},
        {{{"LANG", "de_DE@euro"}}, "de-de", true},
        {{{"LANG", " de_DE.UTF-8 "}}, "de-de", true},
        {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "de-de", true},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt, false},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt, false},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt, false},
        {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, "fr", false},
        {{{"LANGUAGE", "de:fr"}}, "de", true},
        {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "de-de", true},
        {{{"LANGUAGE", ":de"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt, false},
        {{{"LANGUAGE", "en_GB"}, {"LC_ALL", "de_DE.UTF-8"}}, "en-gb", false},
        {{{"LANG", "deu"}}, "deu", false},
        {{{"LANG", "dk"}}, "dk", false},
        {{{"LANG", "c"}}, std::nullopt, false},
        {{{"LANG", "posix"}}, std::nullopt, false},
        {{}, std::nullopt, false},
    };
    for (const LanguageCase& c : cases) {
        // Stands in for getenv, returning null for unset variables.
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string label;
        // Lists the variables, in map order, for failure messages.
        for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
        const auto language = detect_language(env);
        EXPECT_EQ(language, c.language) << label;
        // is_german is consulted only when a language was found.
        EXPECT_EQ(language && is_german(*language), c.german) << label;
    }
}

// A byte-order mark and comments are skipped, and the empty-msgid header counts as the first
// entry. Adjacent quoted strings are joined, CRLF line ends are accepted, and C escapes, including
// octal and hex, are decoded: \101 gives "A" and \x42 gives "B".
TEST(ParsePo, HeaderMultiLineStringsAndEscapes) {
    const std::string po =
        "\xEF\xBB\xBF# translator comment\n"
        "msgid \"\"\n"
        "msgstr \"\"\n"
        "\"Language: de\\n\"\n"
        "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\n"
        "#: somewhere.cpp:12\n"
        "msgid \"Two \"\n"
        "\"lines\"\n"
        "msgstr \"Zwei \"\r\n"
        "\"Zeilen\"\n"
        "msgid \"esc\"\n"
        "msgstr \"tab\\there\\nquote\\\" back\\\\ oct\\101 hex\\x42\"\n";
    const auto entries = parse_po(po);
    ASSERT_TRUE(entries) << describe(entries.error());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[1].id, "Two lines");
    EXPECT_EQ((*entries)[1].translations, std::vector<std::string>{"Zwei Zeilen"});
    EXPECT_EQ((*entries)[2].translations.front(), "tab\there\nquote\" back\\ octA hexB");

    const auto catalog = Catalog::parse(po);
    ASSERT_TRUE(catalog);
    // Header fields come from the header's "Name: value\n" lines, and a missing field gives
    // nullopt.
    EXPECT_EQ(catalog->header("Language"), "de");
    EXPECT_EQ(catalog->header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(catalog->header("Plural-Forms"), std::nullopt);
    EXPECT_EQ(catalog->translation("Two lines"), "Zwei Zeilen");
    EXPECT_EQ(catalog->translation(""), std::nullopt);  // the header is not a message
}

// The "#~" lines are obsolete and form no entry, which leaves five. The catalogue must ignore the
// fuzzy, empty, context-only and obsolete messages. For a plural message, the singular lookup
// gives msgstr[0].
TEST(ParsePo, FuzzyEmptyContextPluralAndObsoleteEntries) {
    const std::string po =
        "#, fuzzy, c-format\n"
        "msgid \"Guess\"\n"
        "msgstr \"Vermutung\"\n"
        "\n"
        "msgid \"Untranslated\"\n"
        "msgstr \"\"\n"
        "\n"
        "msgctxt \"menu\"\n"
        "msgid \"File\"\n"
        "msgstr \"Datei (Menü)\"\n"
        "\n"
        "msgid \"Plain\"\n"
        "msgstr \"Schlicht\"\n"
        "#, c-format\n"
        "msgid \"{n} row\"\n"
        "msgid_plural \"{n} rows\"\n"
        "msgstr[0] \"{n} Zeile\"\n"
        "msgstr[1] \"{n} Zeilen\"\n"
        "#~ msgid \"Old\"\n"
        "#~ msgstr \"Alt\"\n";
    const auto entries = parse_po(po);
    ASSERT_TRUE(entries) << describe(entries.error());
    ASSERT_EQ(entries->size(), 5u);
    EXPECT_TRUE((*entries)[0].fuzzy);
    EXPECT_FALSE((*entries)[1].fuzzy);
    EXPECT_EQ((*entries)[2].context, "menu");
    EXPECT_FALSE((*entries)[4].fuzzy);  // c-format alone is no fuzzy flag
    EXPECT_EQ((*entries)[4].plural_id, "{n} rows");
    EXPECT_EQ((*entries)[4].translations.size(), 2u);

    const auto catalog = Catalog::parse(po);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->translation("Guess"), std::nullopt);
    EXPECT_EQ(catalog->translation("Untranslated"), std::nullopt);
    EXPECT_EQ(catalog->translation("File"), std::nullopt);  // only under its context
    EXPECT_EQ(catalog->translation("Plain"), "Schlicht");
    EXPECT_EQ(catalog->translation("{n} row"), "{n} Zeile");
    EXPECT_EQ(catalog->translation("Old"), std::nullopt);
}

TEST(ParsePo, MalformedInputIsReportedWithItsLine) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"msgid \"a\"\nmsgstr \"b", 2},              // unterminated
        {"msgid \"a\"\nmsgstr \"\\q\"\n", 2},        // unknown escape
        {"msgid \"a\"\n\nmsgid \"b\"\nmsgstr \"c\"\n", 1},  // an entry without msgstr
        {"msgstr \"b\"\n", 1},
        {"\"stray\"\n", 1},
        {"msgid \"a\"\nmsgtxt \"b\"\n", 2},
        {"msgid \"a\" x\nmsgstr \"b\"\n", 1},
        {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[1] \"b\"\n", 3},
        {"msgid \"a\"\nmsgstr \"b\"\n\"\\x\"\n", 3},
    };
    for (const auto& [text, line] : cases) {
        const auto entries = parse_po(text);
        ASSERT_FALSE(entries) << text;
        EXPECT_EQ(entries.error().line, line) << text << " -> " << describe(entries.error());
    }
    // Empty input is valid and has no entries.
    EXPECT_TRUE(parse_po(""));
}

TEST(Lookup, InstalledCatalogueThenPlaceholders) {
    // With no catalogue installed, tr fills placeholders into the message id itself.
    install_catalog(std::nullopt);
    EXPECT_EQ(tr("{file} could not be read: {reason}", {{"file", "a.ods"}, {"reason", "gone"}}),
              "a.ods could not be read: gone");

    auto catalog = Catalog::parse(
        "msgid \"{file} could not be read: {reason}\"\n"
        "msgstr \"{reason} – {file} konnte nicht gelesen werden\"\n"
        "#, fuzzy\nmsgid \"Fuzzy\"\nmsgstr \"Unscharf\"\n");
    ASSERT_TRUE(catalog);
    install_catalog(std::move(*catalog));
    // Values are filled after the lookup and are not scanned again.
    EXPECT_EQ(tr("{file} could not be read: {reason}", {{"file", "{reason}.ods"}, {"reason", "weg"}}),
              "weg – {reason}.ods konnte nicht gelesen werden");
    // Fuzzy and missing translations fall back to the id.
    EXPECT_EQ(tr("Fuzzy"), "Fuzzy");
    EXPECT_EQ(tr("Missing"), "Missing");
    install_catalog(std::nullopt);
}

TEST(Fill, UnknownAndUnclosedBracesStay) {
    // "{{a}}" becomes "{x}": doubled braces are no escape, and the inner {a} is replaced while the
    // outer braces stay.
    EXPECT_EQ(fill("{a}{b} {c} {", {{"a", "1"}, {"c", "3"}}), "1{b} 3 {");
    EXPECT_EQ(fill("{percent}%", {{"percent", "110"}}), "110%");
    EXPECT_EQ(fill("{{a}}", {{"a", "x"}}), "{x}");
}

}  // namespace
}  // namespace zavu::ui
