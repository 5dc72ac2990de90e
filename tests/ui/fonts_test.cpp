// The document's fonts: what is gathered from its trees, the system font database, and the
// registry built over fonts of Debian's font packages (scripts/setup --tests installs them).
#include "ui/support/utf32.hpp"
#include "ui/font_database.hpp"
#include "ui/font_file.hpp"
#include "ui/fonts.hpp"

#include "core/xml/reader.hpp"
#include "ui/gui/headless.hpp"
#include "ui/gui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace zavu::ui {
namespace {

using core::xml::XmlElement;

// Namespace declarations added to every root that parse builds, so test fragments can use the
// document prefixes without declaring them.
constexpr const char* NAMESPACES =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")";

// Wraps a fragment in a root element that carries NAMESPACES, then parses it. A parse failure is
// recorded as a test failure, and an empty element is returned so the test can carry on.
XmlElement parse(const std::string& root, const std::string& inside) {
    auto parsed = core::xml::parse_xml("<" + root + NAMESPACES + ">" + inside + "</" + root + ">", "test.xml");
    EXPECT_TRUE(parsed.has_value());
    return parsed ? std::move(*parsed) : XmlElement();
}

core::Document document(const std::string& content, std::optional<std::string> styles = std::nullopt) {
    core::Document d;
    d.content = parse("office:document-content", content);
    if (styles) d.styles = parse("office:document-styles", *styles);
    return d;
}

// ---------------------------------------------------------------------------------------
// Gathering

TEST(TrimSingleQuotes, RemovesEveryQuoteAtBothEndsOnly) {
    // Quotes are stripped from each end as many times as they occur but never from the middle. Two
    // leading quotes and one trailing quote all go, and a string of quotes alone becomes empty.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"'Times New Roman'", "Times New Roman"}, {"''Arial'", "Arial"}, {"Arial", "Arial"},
        {"O'Brien", "O'Brien"},                   {"''", ""},            {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_single_quotes(in), out) << in;
}

TEST(GatherDocumentFonts, FamiliesFromFaceDeclarationsAndUsedNames) {
    // A name that is used resolves through its face declaration to svg:font-family, with quotes
    // trimmed. An undeclared name is its own family. An fo:font-family list stays one string.
    // Declared but unused faces add nothing, the last declaration of a name wins, and empty names
    // are dropped.
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> styles;
        FontNames families;
    };
    const std::vector<Case> cases = {
        {"a declared face gives its family, quotes trimmed",
         R"(<office:font-face-decls><style:font-face style:name="F1" svg:font-family="'Times New Roman'"/>
            </office:font-face-decls><office:automatic-styles><style:style style:name="ce1" style:family="table-cell">
            <style:text-properties style:font-name="F1"/></style:style></office:automatic-styles>)",
         std::nullopt,
         {"Times New Roman"}},
        {"an undeclared name and a family list stay whole",
         R"(<style:text-properties style:font-name="'Undeclared'" fo:font-family="Arial, Helvetica"/>)", std::nullopt,
         {"Arial, Helvetica", "Undeclared"}},
        {"a face without svg:font-family is its own name",
         R"(<style:font-face style:name="'DejaVu Sans'"/><style:text-properties style:font-name="DejaVu Sans"/>)",
         std::nullopt,
         {"DejaVu Sans"}},
        {"a declaration that is never used gives nothing",
         R"(<style:font-face style:name="Unused" svg:font-family="Georgia"/>)", std::nullopt, {}},
        {"a later declaration replaces an earlier one",
         R"(<style:font-face style:name="F" svg:font-family="First"/><style:font-face style:name="F" svg:font-family="Second"/>
            <style:text-properties style:font-name="F"/>)",
         std::nullopt,
         {"Second"}},
        {"styles.xml: default styles and declarations, one family for a name used in both",
         R"(<style:text-properties style:font-name="Liberation Sans"/>)",
         R"(<office:font-face-decls><style:font-face style:name="Liberation Sans" svg:font-family="'Liberation Sans'"/>
            <style:font-face style:name="Mono" svg:font-family="Liberation Mono"/></office:font-face-decls>
            <office:styles><style:default-style style:family="table-cell"><style:text-properties style:font-name="Mono"/>
            </style:default-style><style:style style:name="Default"><style:text-properties style:font-name="Liberation Sans"/>
            </style:style></office:styles>)",
         FontNames{"Liberation Mono", "Liberation Sans"}},
        {"names inside a note and a space element count, though their text does not",
         R"(<text:p><text:note><text:span style:font-name="In Note"/></text:note><text:s fo:font-family="In Space"/></text:p>)",
         std::nullopt,
         {"In Note", "In Space"}},
        {"empty names and an empty family are dropped",
         R"(<style:font-face style:name="E" svg:font-family="''"/><style:text-properties style:font-name="E" fo:font-family="''"/>)",
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(gather_document_fonts(document(c.content, c.styles)).families, c.families) << c.name;
}

// Characters come from the text of both trees, and the text inside a note is left out.
TEST(GatherDocumentFonts, CharactersOfBothTreesAndTheFaceMap) {
    const core::Document d = document(R"(<text:p>b<text:note><text:p>N</text:p></text:note></text:p>)",
                                      R"(<text:p>a<text:tab/></text:p>)");
    const auto fonts = gather_document_fonts(d);
    // The 'N' inside the note is absent, and the tab element contributes a tab, which sorts first
    // by code point.
    EXPECT_EQ(fonts.characters, (std::vector<char32_t>{U'\t', U'a', U'b'}));
    // Dereferencing d.styles is valid here because document() was given styles text.
    const XmlElement* roots[] = {&d.content, &*d.styles};
    EXPECT_EQ(fonts.characters, document_text_chars(roots));

    FontNames used;
    FaceMap faces;
    // collect_font_faces fills the face map from declarations alone. A face without a family maps
    // to its own name, a face without a name is skipped, and no name is marked as used.
    collect_font_faces(parse("office:font-face-decls",
                             R"(<style:font-face style:name="F1" svg:font-family="'Times New Roman'"/>)"
                             R"(<style:font-face style:name="F2"/><style:font-face svg:font-family="No Name"/>)"),
                       used, faces);
    EXPECT_EQ(faces, (FaceMap{{"F1", "Times New Roman"}, {"F2", "F2"}}));
    EXPECT_TRUE(used.empty());
}

TEST(GatherDocumentFonts, ContentDeclarationsAreOverriddenByStyles) {
    // One face name, two families: the later walk (styles.xml) wins.
    const auto fonts = gather_document_fonts(document(
        R"(<style:font-face style:name="F" svg:font-family="Content Family"/><style:text-properties style:font-name="F"/>)",
        R"(<style:font-face style:name="F" svg:font-family="Styles Family"/>)"));
    EXPECT_EQ(fonts.families, FontNames{"Styles Family"});
}

// The expected set: letters; tab and line-break elements as '\t' and '\n'; a space element with
// count 3 as a single ' '; CDATA text kept; comment and note text dropped; and a character beyond
// U+FFFF kept as one code point.
TEST(DocumentTextChars, DistinctCharactersOfTheTextAscending) {
    const XmlElement content = parse("office:document-content",
                                     "<text:p>bab<text:s text:c=\"3\"/>\xD7\x90<text:tab/>\xE4\xB8\xAD<text:line-break/>"
                                     "<![CDATA[c]]><!--zz--><text:note><text:p>QQ</text:p></text:note>"
                                     "<text:span>\xF0\x9F\x98\x80</text:span><text:s text:c=\"0\"/></text:p>");
    const XmlElement styles = parse("office:document-styles", "<text:p>a</text:p>");
    const XmlElement* roots[] = {&content, &styles};
    EXPECT_EQ(document_text_chars(roots),
              (std::vector<char32_t>{U'\t', U'\n', U' ', U'a', U'b', U'c', U'\u05D0', U'\u4E2D', U'\U0001F600'}));
    // Checked on its own, away from other spaces: a space element with a count of 0 adds no space.
    const XmlElement spaceless = parse("office:document-content", "<text:p>x<text:s text:c=\"0\"/></text:p>");
    const XmlElement* one[] = {&spaceless};
    EXPECT_EQ(document_text_chars(one), std::vector<char32_t>{U'x'});
}

// ---------------------------------------------------------------------------------------
// Names and classes

TEST(FontNames, SuffixesSubstitutesAndGenericClasses) {
    // face_name appends ":bold", ":italic" or ":bolditalic" to the family. The registry tests
    // below use these as the names of each family's four faces.
    EXPECT_EQ(face_name("Liberation Sans", false, false), "Liberation Sans");
    EXPECT_EQ(face_name("Liberation Sans", true, false), "Liberation Sans:bold");
    EXPECT_EQ(face_name("Liberation Sans", false, true), "Liberation Sans:italic");
    EXPECT_EQ(face_name("Liberation Sans", true, true), "Liberation Sans:bolditalic");

    // Copies the substitutes into a vector so that the whole ordered list can be compared at once.
    const auto subs = [](std::string_view f) {
        const auto s = font_substitutes(f);
        return std::vector<std::string_view>(s.begin(), s.end());
    };
    // The lookup ignores letter case, as the upper-case name shows, and one family can have
    // several substitutes.
    EXPECT_EQ(subs("Times New Roman"), (std::vector<std::string_view>{"Liberation Serif", "DejaVu Serif"}));
    EXPECT_EQ(subs("ARIALMT"), (std::vector<std::string_view>{"Liberation Sans", "DejaVu Sans"}));
    EXPECT_EQ(subs("Liberation Mono"), (std::vector<std::string_view>{"DejaVu Sans Mono"}));
    EXPECT_EQ(subs("Calibri"), (std::vector<std::string_view>{"Carlito"}));
    EXPECT_TRUE(subs("Arial Narrow").empty());  // compared whole

    // Each family gets a generic class from its name, and an empty name falls back to sans-serif.
    const std::vector<std::pair<std::string_view, std::string_view>> classes = {
        {"DejaVu Sans Mono", "monospace"}, {"Consolas", "monospace"}, {"Courier", "monospace"},
        {"Microsoft Sans Serif", "serif"}, {"Georgia", "serif"},      {"Times", "serif"},
        {"Verdana", "sans-serif"},         {"", "sans-serif"},
    };
    for (const auto& [family, generic] : classes) EXPECT_EQ(generic_class(family), generic) << family;
}

// ---------------------------------------------------------------------------------------
// Font files and the database

const std::filesystem::path LIBERATION = "/usr/share/fonts/truetype/liberation";
const std::filesystem::path DEJAVU = "/usr/share/fonts/truetype/dejavu";
const std::filesystem::path DROID = "/usr/share/fonts/truetype/droid";

// Reports each missing package directory as a failure rather than a skip, so a machine without the
// fonts cannot pass these tests silently. Callers return or skip when it gives false.
bool have_font_packages() {
    for (const auto& dir : {LIBERATION, DEJAVU, DROID})
        if (!std::filesystem::is_directory(dir)) {
            ADD_FAILURE() << dir << " is missing: bash scripts/setup --tests installs its font package";
            return false;
        }
    return true;
}

// Names a query result by the file name of the chosen face, or "none" when the query found
// nothing, so the cases can compare short strings.
std::string file_name(const FontDatabase& db, std::optional<std::size_t> face) {
    return face ? std::filesystem::path(db.faces()[*face].file).filename().string() : "none";
}

// face_maps_char reads a font file's bytes and a face index. A non-font buffer, an empty buffer
// and an index past the file's faces all give false.
TEST(FaceMapsChar, UnicodeCharacterMapsOfOneFace) {
    if (!have_font_packages()) return;
    const auto sans = gui::read_font_file(DEJAVU / "DejaVuSans.ttf");
    const auto cjk = gui::read_font_file(DROID / "DroidSansFallbackFull.ttf");
    ASSERT_TRUE(sans && cjk);
    EXPECT_TRUE(face_maps_char(*sans, 0, U'A'));
    EXPECT_TRUE(face_maps_char(*sans, 0, U'\u05D0'));  // Hebrew
    EXPECT_FALSE(face_maps_char(*sans, 0, U'\u4E2D'));
    EXPECT_TRUE(face_maps_char(*cjk, 0, U'\u4E2D'));
    EXPECT_FALSE(face_maps_char(*sans, 1, U'A'));  // no second face
    EXPECT_FALSE(face_maps_char("not a font file", 0, U'A'));
    EXPECT_FALSE(face_maps_char("", 0, U'A'));
}

// Families are tried in order and matched without regard to case, missing ones are passed over,
// and generic names resolve through generic_family. Within a family, the face nearest the query's
// weight, stretch and slant is chosen.
TEST(FontDatabase, QueriesTakeTheFirstInstalledFamilyAndTheNearestFace) {
    if (!have_font_packages()) return;
    const std::filesystem::path dirs[] = {LIBERATION, DEJAVU};
    const FontDatabase db = FontDatabase::of_directories(dirs);
    struct Case {
        std::vector<std::string> families;
        FontQuery query;
        std::string file;
    };
    // A FontQuery holds weight, stretch (100 is normal width, 75 condensed) and slant, so 700, 100
    // is bold at normal width.
    const FontQuery bold_italic{700, 100, FontSlant::Italic};
    const std::vector<Case> cases = {
        {{"Liberation Sans"}, {}, "LiberationSans-Regular.ttf"},
        {{"liberation SANS"}, bold_italic, "LiberationSans-BoldItalic.ttf"},
        {{"Arial", "Liberation Sans"}, {700, 100, FontSlant::Normal}, "LiberationSans-Bold.ttf"},
        // Normal stretch before the condensed faces, the book weight before the extra-light one.
        {{"DejaVu Sans"}, {}, "DejaVuSans.ttf"},
        {{"DejaVu Sans"}, {300, 100, FontSlant::Normal}, "DejaVuSans-ExtraLight.ttf"},
        {{"DejaVu Sans"}, {400, 75, FontSlant::Normal}, "DejaVuSansCondensed.ttf"},
        // An italic request takes the oblique face when there is no italic one.
        {{"DejaVu Sans Mono"}, bold_italic, "DejaVuSansMono-BoldOblique.ttf"},
        // A missing family passes to the next; a generic name stands for the family chosen for it.
        {{"Nothing", "monospace"}, {}, "LiberationMono-Regular.ttf"},
        {{"serif"}, bold_italic, "LiberationSerif-BoldItalic.ttf"},
        {{"Nothing", "Else"}, {}, "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_name(db, db.query(c.families, c.query)), c.file) << c.families.front();
    // With these two directories loaded, sans-serif resolves to a family from the LIBERATION
    // directory.
    EXPECT_EQ(db.generic_family("sans-serif"), "Liberation Sans");

    const std::filesystem::path dejavu_only[] = {DEJAVU};
    const FontDatabase dejavu = FontDatabase::of_directories(dejavu_only);
    // The generic family follows what is installed: with only the DEJAVU directory, serif resolves
    // to a family from there.
    EXPECT_EQ(dejavu.generic_family("serif"), "DejaVu Serif");
    const std::filesystem::path none[] = {"/nonexistent/fonts"};
    const FontDatabase empty = FontDatabase::of_directories(none);
    EXPECT_TRUE(empty.faces().empty());
    // With no faces at all, generic_family still names a family, but a query for it finds no face.
    EXPECT_EQ(empty.generic_family("monospace"), "Courier New");
    EXPECT_FALSE(empty.query("monospace"));
}

// Both loads of one face point at the same buffer. face_has_char answers through the maps cache,
// and a face index one past the last gives false.
TEST(FontDatabase, FaceDataIsSharedAndAFaceWithoutDataHasNoCharacters) {
    if (!have_font_packages()) return;
    const std::filesystem::path dirs[] = {DEJAVU};
    const FontDatabase db = FontDatabase::of_directories(dirs);
    const auto face = db.query("DejaVu Sans");
    ASSERT_TRUE(face);
    const auto a = db.load_face_bytes(*face), b = db.load_face_bytes(*face);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, b->bytes);  // one copy of the file
    FaceCharMaps maps;
    EXPECT_TRUE(db.face_has_char(*face, U'\u05D0', maps));
    EXPECT_FALSE(db.face_has_char(*face, U'\u4E2D', maps));
    // faces().size() is one past the last face, so there are no bytes to map any character.
    EXPECT_FALSE(db.face_has_char(db.faces().size(), U'A', maps));
}

// ---------------------------------------------------------------------------------------
// The registry

// Defaults as the GUI makes them: one proportional and one monospace face.
gui::FontDefinitions defaults_of(const FontDatabase& db) {
    // The load results are dereferenced unchecked, so both families must be installed, which SetUp
    // ensures before calling this.
    gui::FontDefinitions defs;
    const auto sans = db.load_face_bytes(*db.query("DejaVu Sans"));
    const auto mono = db.load_face_bytes(*db.query("DejaVu Sans Mono"));
    defs.font_data.emplace("DejaVu Sans", *sans);
    defs.font_data.emplace("DejaVu Sans Mono", *mono);
    // Each GUI family lists the other face after its own, so the proportional and monospace
    // families fall back to each other.
    defs.families[std::string(gui::PROPORTIONAL)] = {"DejaVu Sans", "DejaVu Sans Mono"};
    defs.families[std::string(gui::MONOSPACE)] = {"DejaVu Sans Mono", "DejaVu Sans"};
    return defs;
}

// Fixture over the three package directories. SetUp loads every face once into loaded, and
// registries built later share those buffers, so file_of can name a registry entry by matching its
// buffer.
class FontRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping inside SetUp also skips the test body, after have_font_packages has already
        // recorded the failure.
        if (!have_font_packages()) GTEST_SKIP();
        const std::filesystem::path dirs[] = {LIBERATION, DEJAVU, DROID};
        db = std::make_unique<FontDatabase>(FontDatabase::of_directories(dirs));
        defaults = defaults_of(*db);
        // A face that fails to load leaves an empty slot, so indices into loaded still line up
        // with db->faces().
        for (std::size_t f = 0; f < db->faces().size(); ++f) loaded.push_back(db->load_face_bytes(f));
    }
    // Builds a registry from the families and the given characters over the fixture's database and
    // defaults.
    FontRegistry build(const FontNames& families, std::u32string_view chars = U"") {
        return build_font_registry(families, std::vector<char32_t>(chars.begin(), chars.end()), *db, defaults);
    }
    // Returns "none" when the registry holds no data under the name, and "unknown" when its buffer
    // matches no loaded face. The match compares buffer pointers, so a separate copy of the same
    // file's bytes would not be recognised.
    std::string file_of(const FontRegistry& r, const std::string& name) {
        const auto data = r.font_data.find(name);
        if (data == r.font_data.end()) return "none";
        for (std::size_t f = 0; f < loaded.size(); ++f)
            if (loaded[f] && loaded[f]->bytes == data->second.bytes)
                return std::filesystem::path(db->faces()[f].file).filename().string();
        return "unknown";
    }
    std::unique_ptr<FontDatabase> db;
    std::vector<std::optional<gui::FontData>> loaded;  // held, so that the registry shares them
    gui::FontDefinitions defaults;
    // The list appended after a document family's own name, the same two faces as the proportional
    // default.
    const std::vector<std::string> fallbacks{"DejaVu Sans", "DejaVu Sans Mono"};
};

TEST_F(FontRegistryTest, FourFacesPerFamilyFromSubstitutesOrTheGenericFamily) {
    // Arial gets its four faces through a substitute, the unknown name through the monospace
    // generic family, and the installed family from itself. Each family lists its own name first,
    // then the two defaults.
    const FontRegistry r = build({"Arial", "Unknown Mono Thing", "Liberation Serif"});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Arial", "LiberationSans-Regular.ttf"},
        {"Arial:bold", "LiberationSans-Bold.ttf"},
        {"Arial:italic", "LiberationSans-Italic.ttf"},
        {"Arial:bolditalic", "LiberationSans-BoldItalic.ttf"},
        {"Unknown Mono Thing", "LiberationMono-Regular.ttf"},
        {"Unknown Mono Thing:bolditalic", "LiberationMono-BoldItalic.ttf"},
        {"Liberation Serif:italic", "LiberationSerif-Italic.ttf"},
    };
    for (const auto& [name, file] : expected) {
        EXPECT_EQ(file_of(r, name), file) << name;
        ASSERT_TRUE(r.families.contains(name)) << name;
        std::vector<std::string> list{name};
        list.insert(list.end(), fallbacks.begin(), fallbacks.end());
        EXPECT_EQ(r.families.at(name), list) << name;
    }
    // The GUI's own families are kept as they were.
    EXPECT_EQ(r.families.at(std::string(gui::PROPORTIONAL)), defaults.families.at(std::string(gui::PROPORTIONAL)));
    // The two GUI families plus three document families of four names each: 2 + 3 × 4 = 14. With
    // no characters given, no machine fallback is added to the count.
    EXPECT_EQ(r.families.size(), 2u + 3u * 4u);
}

// Document families named like the GUI's own leave the GUI's lists and font data untouched. Only
// their bold, italic and bold italic names are added.
TEST_F(FontRegistryTest, ADocumentFamilyNamedLikeTheGuisOwnLeavesThemAsTheyWere) {
    const FontRegistry r = build({"monospace", "proportional"});
    // The expected map is the defaults' families with only the six styled names taken from the
    // registry.
    EXPECT_EQ(r.families, [&] {
        auto families = defaults.families;
        for (const char* name : {"monospace:bold", "monospace:italic", "monospace:bolditalic", "proportional:bold",
                                 "proportional:italic", "proportional:bolditalic"})
            families[name] = r.families.at(name);
        return families;
    }());
    // The GUI's font data keeps the very buffer it came with.
    EXPECT_EQ(r.font_data.at("DejaVu Sans").bytes, defaults.font_data.at("DejaVu Sans").bytes);
    EXPECT_EQ(file_of(r, "monospace:bold"), "LiberationMono-Bold.ttf");
}

// With an empty database every name still gets a list but no font data. No machine fallback is
// added for characters that no face has.
TEST_F(FontRegistryTest, AFamilyWithoutAnyFaceStillHasItsFourNames) {
    const std::filesystem::path none[] = {"/nonexistent/fonts"};
    const FontDatabase empty = FontDatabase::of_directories(none);
    const FontRegistry r = build_font_registry({"Arial"}, std::vector<char32_t>{U'A', U'\u4E2D'}, empty, defaults);
    for (const char* name : {"Arial", "Arial:bold", "Arial:italic", "Arial:bolditalic"}) {
        // Without data under the name, the list holds only the two fallbacks, not the name itself.
        EXPECT_EQ(r.families.at(name), fallbacks) << name;
        EXPECT_FALSE(r.font_data.contains(name)) << name;
    }
    EXPECT_EQ(r.font_data.size(), defaults.font_data.size());  // the CJK character found no face
}

// Characters that no face of the family covers get one face found in the database. It is added
// once as "machine fallback 0" and appended last to every family, including the GUI's. A later
// character that face also covers adds no second fallback. The registry keeps the full character
// list it was built from.
TEST_F(FontRegistryTest, UncoveredCharactersGetOneFallbackAddedToEveryFamily) {
    const FontRegistry r = build({"Arial"}, U"A\u05D0\u4E2D\u6587");
    EXPECT_EQ(file_of(r, "machine fallback 0"), "DroidSansFallbackFull.ttf");
    EXPECT_FALSE(r.font_data.contains("machine fallback 1"));  // the second CJK character is covered by it
    for (const auto& [family, list] : r.families) EXPECT_EQ(list.back(), "machine fallback 0") << family;
    EXPECT_EQ(r.characters, (std::vector<char32_t>{U'A', U'\u05D0', U'\u4E2D', U'\u6587'}));
}

// Whitespace and control characters are not looked up, and the remaining characters are covered by
// Arial's substitute faces, so no machine fallback appears.
TEST_F(FontRegistryTest, WhiteSpaceControlAndCoveredCharactersAddNoFallback) {
    const FontRegistry r = build({"Arial"}, U"\t\n\r \u0085\u00A0\u2003\u3000\u0001\u007F\u0095Az\u05D0");
    for (const auto& [name, data] : r.font_data) EXPECT_EQ(name.find("machine fallback"), std::string::npos) << name;
    // Three entries: its own name and the two defaults, with nothing appended after them.
    EXPECT_EQ(r.families.at("Arial").size(), 3u);
}

TEST_F(FontRegistryTest, NoFontFileIsHeldTwice) {
    // Arial and Liberation Sans resolve to the same four files; DejaVu Sans to the defaults' file.
    const FontRegistry r = build({"Arial", "DejaVu Sans", "Liberation Sans"}, U"\u4E2D");
    // Maps each file name to the first buffer seen for it, so any later entry of the same file
    // must hold that same buffer.
    std::map<std::string, const std::string*> file_bytes;
    for (const auto& [name, data] : r.font_data) {
        const std::string file = file_of(r, name);
        const auto [it, added] = file_bytes.emplace(file, data.bytes.get());
        EXPECT_EQ(it->second, data.bytes.get()) << name << " holds its own copy of " << file;
    }
    EXPECT_EQ(r.font_data.at("DejaVu Sans").bytes, defaults.font_data.at("DejaVu Sans").bytes);
}

TEST_F(FontRegistryTest, TheSystemDatabaseFindsTheInstalledPackages) {
    // The system database must find the package directories without being given them.
    const FontDatabase system = FontDatabase::system();
    EXPECT_TRUE(system.query("Liberation Sans"));
    EXPECT_EQ(system.generic_family("sans-serif"), "Liberation Sans");
}


// The fonts in a running GUI: the atlas holds what is drawn, from the first frame a document's
// fonts are installed, and characters met later (typed) are there the frame after.
struct DrawingApp : gui::App {
    // The frame body is swapped between phases of a test, and an empty body draws nothing.
    std::function<void()> body;
    void update(gui::GuiContext&, gui::Frame&) override {
        if (body) body();
    }
};

using testing::utf8;

// The characters of `text` that `font` lacks although a face of `r` maps them.
std::u32string lacking(const ImFont* font, const FontRegistry& r, std::u32string_view text) {
    // A character counts as lacking only when the font has no glyph of its own and some face in
    // the registry maps it. The maps cache is shared across the whole scan, so each face's map is
    // read once.
    FaceCharMaps maps;
    std::u32string out;
    for (char32_t c : text)
        if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c)) &&
            std::any_of(r.font_data.begin(), r.font_data.end(), [&](const auto& d) { return maps.maps(d.second, c); }))
            out += c;
    return out;
}

// Hebrew, Arabic, CJK, Greek, Cyrillic, symbols and an emoji of the Basic Multilingual Plane.
constexpr std::u32string_view SCRIPTS = U"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 \u4E2D\u6587\u5B57"
                                        U" \u0391\u03B2\u03B3 \u0416\u0438\u0437\u043D\u044C \u2260 \u2192 \u2603 \u2615";

TEST_F(FontRegistryTest, EveryDrawnCharacterAnInstalledFaceCoversIsInTheFaceDrawingItFromTheFirstFrame) {
    // The registry is built with the script characters, and the same text is drawn at 13 px in the
    // regular and bold faces. Every frame must find each character that some face covers,
    // including the first frame and the frame where the size changes.
    const FontRegistry r = build({"Liberation Serif"}, SCRIPTS);
    const std::string text = utf8(SCRIPTS);
    gui::HeadlessRunner runner;
    runner.context()->set_fonts(r);
    DrawingApp app;
    // Each frame the cell text at a zoom of its own; a zoom step in the fourth frame.
    float pixels = 13.0f;
    int frame = 0;
    app.body = [&] {
        // From the fourth frame on, a size not seen before must still have every glyph in the very
        // frame it is first asked for.
        if (++frame == 4) pixels = 14.3f;
        for (const char* family : {"Liberation Serif", "Liberation Serif:bold"}) {
            const gui::SizedFont sized = gui::sized_font(family, pixels, text);
            EXPECT_EQ(lacking(sized.font, r, SCRIPTS), U"") << family << ", frame " << frame;
        }
    };
    for (int i = 0; i < 6; ++i) runner.frame(app);
    // Once its size is installed each face draws the text itself, sized by its own em.
    app.body = [&] {
        const gui::SizedFont sized = gui::sized_font("Liberation Serif", pixels, text);
        // Once the size is installed, asking with or without the text gives the same font, and the
        // size given back is the font's own size.
        EXPECT_EQ(sized.font, gui::sized_font("Liberation Serif", pixels).font);
        EXPECT_EQ(sized.size, sized.font->FontSize);
    };
    runner.frame(app);
}

// A typed character that the atlas lacks triggers the fallback search, and it is in the atlas the
// frame after the typing is taken.
TEST_F(FontRegistryTest, ATypedCharacterIsInTheAtlasTheNextFrameFromAFaceFoundForIt) {
    const FontRegistry r = build({"Liberation Sans"}, U"abc");
    gui::HeadlessRunner runner;
    runner.context()->set_fonts(r);
    const FontDatabase& database = *db;
    int searches = 0;
    // Counts the searches so the test can show that each new character is searched for only once,
    // then delegates to add_fallback_fonts over the fixture's database.
    runner.context()->set_fallback_search([&](const FontRegistry& installed, const std::vector<char32_t>& chars) {
        ++searches;
        return add_fallback_fonts(installed, chars, database);
    });
    std::string typed;
    std::vector<std::u32string> lacks;
    DrawingApp app;
    app.body = [&] {
        gui::text_field("##field", "", typed, 200.0f, gui::FieldFocus::Keep);
        std::u32string lack;
        // Records, each frame, which of the three characters to be typed the current font has no
        // glyph for.
        for (char32_t c : std::u32string_view(U"\u4E2D\u05D0\u2603"))
            if (!ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(c))) lack += c;
        lacks.push_back(lack);
    };
    runner.frames(app, 2);
    ASSERT_NE(lacks.back(), U"") << "the atlas starts without the characters to type";
    // Clicking the field's centre focuses it, so the typing goes there.
    runner.click(runner.find_widget("")->center());
    runner.frames(app, 2);
    runner.type(utf8(U"\u4E2D\u05D0\u2603"));
    // lacks[typed_at] belongs to the frame that takes the typing, and the next entry to the frame
    // after it.
    const std::size_t typed_at = lacks.size();
    runner.frames(app, 3);
    ASSERT_EQ(typed, utf8(U"\u4E2D\u05D0\u2603"));
    EXPECT_EQ(lacks[typed_at + 1], U"") << "the frame after the one that took the typing";
    // A single search covers all three typed characters.
    EXPECT_EQ(searches, 1);
    // Characters that no face has are searched for once, not every frame.
    runner.type(utf8(U"\u0378"));
    runner.frames(app, 4);
    EXPECT_EQ(searches, 2);
}


// The coverage that the atlas holds at `glyph`: 0 for an empty or absent glyph.
int ink_of(const ImFontGlyph* glyph) {
    // Counts atlas pixels with coverage above 127 inside the glyph's rectangle. The glyph's UVs
    // are fractions of the texture, so they are scaled by its width and height.
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Without an alpha-8 texture there is nothing to read, which counts as no ink.
    if (!glyph || !atlas.TexPixelsAlpha8) return 0;
    const int x0 = static_cast<int>(glyph->U0 * atlas.TexWidth), x1 = static_cast<int>(glyph->U1 * atlas.TexWidth);
    const int y0 = static_cast<int>(glyph->V0 * atlas.TexHeight), y1 = static_cast<int>(glyph->V1 * atlas.TexHeight);
    int ink = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) ink += atlas.TexPixelsAlpha8[y * atlas.TexWidth + x] > 127;
    return ink;
}

// Characters beyond U+FFFF (emoji), which ImGui's 16-bit characters cannot hold: a document's
// are drawn from the first frame on and after a zoom step, typed and pasted ones from the next
// frame, and a text field keeps them as they are.
TEST_F(FontRegistryTest, CharactersBeyondSixteenBitsAreDrawnAndKept) {
    const std::filesystem::path symbola = "/usr/share/fonts/truetype/ancient-scripts";
    // Skips when the symbol font file is absent from that directory, since no other listed
    // directory has a face for the emoji.
    if (!std::filesystem::exists(symbola / "Symbola_hint.ttf")) GTEST_SKIP() << "fonts-symbola is not installed";
    const std::filesystem::path dirs[] = {LIBERATION, DEJAVU, symbola};
    const FontDatabase database = FontDatabase::of_directories(dirs);
    // One ASCII letter and one character beyond U+FFFF make up the document's characters.
    const std::u32string document_chars = U"a\U0001F600";
    const FontRegistry r = build_font_registry({"Liberation Sans"}, std::vector<char32_t>(document_chars.begin(), document_chars.end()),
                                               database, defaults);
    gui::HeadlessRunner runner;
    runner.context()->set_fonts(r);
    runner.context()->set_fallback_search([&](const FontRegistry& installed, const std::vector<char32_t>& chars) {
        return add_fallback_fonts(installed, chars, database);
    });
    const std::string grinning = utf8(U"\U0001F600");
    std::string field = utf8(U"x\U0001F600y");
    std::string cell = utf8(U"a\U0001F600");
    float pixels = 20.0f;
    std::vector<std::size_t> signs;
    std::vector<int> inks;
    DrawingApp app;
    app.body = [&] {
        // drawn_text gives the string actually drawn, where a character beyond U+FFFF stands as a
        // code that fits ImGui's 16-bit characters. real_text must turn it back into the cell's
        // text exactly.
        const std::string text = gui::drawn_text(cell);
        EXPECT_EQ(gui::real_text(text), cell);
        const gui::SizedFont sized = gui::sized_font("Liberation Sans", pixels, text);
        ImGui::GetForegroundDrawList()->AddText(sized.font, sized.size, ImVec2(10, 300), 0xFFFFFFFF, text.data(),
                                                text.data() + text.size());
        unsigned int code = 0;
        // Decodes the character after the one-byte 'a', which is the code standing for the emoji,
        // then measures the ink of its glyph in the sized font.
        ImTextCharFromUtf8(&code, text.data() + 1, text.data() + text.size());
        inks.push_back(ink_of(sized.font->FindGlyphNoFallback(static_cast<ImWchar>(code))));
        gui::text_field("##field", "", field, 400.0f, gui::FieldFocus::Keep);
    };
    const auto frame = [&](int n = 1) {
        for (int i = 0; i < n; ++i) {
            runner.frame(app);
            // After each frame, records how many missing-glyph signs that frame's draw data holds.
            signs.push_back(gui::missing_glyphs_drawn(*ImGui::GetDrawData()));
        }
    };
    frame(3);
    pixels = 26.0f;  // a zoom step
    frame(3);
    for (std::size_t i = 0; i < signs.size(); ++i) {
        EXPECT_EQ(signs[i], 0u) << "frame " << i;
        // More than 40 pixels of ink shows that the emoji's glyph was actually rasterised into the
        // atlas, at both sizes.
        EXPECT_GT(inks[i], 40) << "frame " << i << ": the emoji's glyph has no ink";
    }
    // inks[2] is the last frame at 20 px and inks.back() the last at 26 px, so the larger size
    // must have more ink.
    EXPECT_GT(inks.back(), inks[2]) << "the zoomed glyph is larger";

    // Typed into the field: kept, and drawn from the frame after.
    runner.click(runner.find_widget("")->center());
    frame(2);
    // Moves the cursor to the end, so the typed text goes after the 'y'.
    runner.press(gui::Key::End);
    frame(2);
    runner.type(utf8(U"z\U0001F601"));
    frame(3);
    EXPECT_EQ(field, utf8(U"x\U0001F600yz\U0001F601"));
    EXPECT_EQ(signs.back(), 0u);
    // Copied and pasted through the field: the clipboard has the real characters.
    runner.press(gui::Key::A, gui::CTRL);
    frame(2);
    runner.press(gui::Key::C, gui::CTRL);
    frame(2);
    EXPECT_EQ(runner.clipboard(), field);
    runner.set_clipboard(grinning + "!");
    runner.press(gui::Key::V, gui::CTRL);
    frame(2);
    EXPECT_EQ(field, grinning + "!");
    // Real private-use characters stay themselves, also one whose code point is lent out: no
    // installed face draws them, and the emoji lent U+E000's code is not drawn in its place.
    cell = utf8(U"\uE000\uE001\U0001F602");
    frame(2);
    // Two signs, one for each private-use character, so the emoji lent U+E000's code does not
    // stand in for the real U+E000.
    EXPECT_EQ(signs.back(), 2u);
}

// Both characters in this text that the faces lack are counted as missing-glyph signs, and the
// count stays 2 over three frames.
TEST_F(FontRegistryTest, TheMissingGlyphSignsDrawnAreCounted) {
    const FontRegistry r = build({"Liberation Sans"}, U"abc");
    gui::HeadlessRunner runner;
    runner.context()->set_fonts(r);
    DrawingApp app;
    app.body = [&] {
        const std::string text = utf8(U"a\u0378b\uFFFD c");
        const gui::SizedFont sized = gui::sized_font("Liberation Sans", 20.0f, text);
        ImGui::GetForegroundDrawList()->AddText(sized.font, sized.size, ImVec2(10, 10), 0xFFFFFFFF, text.data(),
                                                text.data() + text.size());
    };
    for (int i = 0; i < 3; ++i) {
        runner.frame(app);
        EXPECT_EQ(gui::missing_glyphs_drawn(*ImGui::GetDrawData()), 2u) << "frame " << i;
    }
}

}  // namespace
}  // namespace zavu::ui
