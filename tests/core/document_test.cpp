/*
 * Tests for opening a spreadsheet package from zip bytes into a Document. They check each step
 * that can refuse a package, and what is kept from styles, meta and the entries. They also check
 * reports of characters XML cannot carry, and saves that write unchanged entries back with their
 * original compressed bytes. Further groups cover reading metadata fields, building the sheet
 * index (row spans with paths into containers, used extent, capped columns), lookups across huge
 * repeats, edit refusals and rebuilding after the tree changes. Helpers wrap a spreadsheet body
 * into content.xml and zip it with make_zip, and open_ok turns a failed open into a test failure.
 */
#include "core/document.hpp"

#include <gtest/gtest.h>

#include "core/support/zip_fixture.hpp"
#include "core/value.hpp"
#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

using test::as_bytes;
using test::make_zip;
using test::RawEntry;
using xml::XmlElement;

// Starts with a space so it can be pasted straight after an element name; it binds every prefix
// the test fragments use, so roots built with it resolve office, table, text, style, fo, meta and
// dc.
constexpr std::string_view NAMESPACES =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// Both fragments are pasted in unescaped, so callers must pass well-formed XML; an empty body
// gives a spreadsheet with no tables, and the automatic styles land where table style lookups find
// them.
std::string content_xml(std::string_view spreadsheet, std::string_view automatic_styles = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content" + std::string(NAMESPACES) +
           "><office:automatic-styles>" + std::string(automatic_styles) +
           "</office:automatic-styles><office:body><office:spreadsheet>" + std::string(spreadsheet) +
           "</office:spreadsheet></office:body></office:document-content>";
}

// Takes the entries by value so brace lists of designated initialisers can be passed directly.
std::string package(std::vector<RawEntry> entries) { return make_zip(entries); }

// The mimetype entry goes first and stored (method 0); content.xml keeps make_zip's default
// method.
std::string sheet_package(std::string_view spreadsheet, std::string_view automatic_styles = "") {
    return package({
        {.name = "mimetype", .data = std::string(SPREADSHEET_MEDIA_TYPE), .method = 0},
        {.name = "content.xml", .data = content_xml(spreadsheet, automatic_styles)},
    });
}

// On failure it records a non-fatal failure carrying the error message and returns a default
// Document, so the calling test keeps running.
Document open_ok(const std::string& bytes) {
    auto document = Document::open(as_bytes(bytes));
    EXPECT_TRUE(document) << document.error().message();
    if (!document) return Document{};
    return std::move(*document);
}

// --- open

// A manifest giving `encrypted` the encryption data a password-protected package carries.
std::string encrypting_manifest(std::string_view encrypted) {
    // The root "/" entry declares the spreadsheet type, and the entry for `encrypted` carries an
    // encryption-data element with an algorithm child; tests use it to expect the password refusal
    // rather than a parse error.
    return "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
           "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
           std::string(SPREADSHEET_MEDIA_TYPE) +
           "\"/><manifest:file-entry manifest:full-path=\"" + std::string(encrypted) +
           "\" manifest:media-type=\"text/xml\" manifest:size=\"4\">"
           "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"AAAA\">"
           "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" manifest:initialisation-vector=\"AAAA\"/>"
           "</manifest:encryption-data></manifest:file-entry></manifest:manifest>";
}

// Each case is a package that fails at a different step. Messages are matched by prefix because
// the broken-XML cases continue with parser detail after the colon. After the loop, the wrong-type
// case is opened again to check the typed error and not just its text.
TEST(DocumentOpen, RefusesWithTheErrorOfTheFailingStep) {
    const std::string content = content_xml("");
    // The `oops` element is never closed, so any part holding this string is not well-formed.
    const std::string broken = "<office:document-content><oops></office:document-content>";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message_start;
    };
    // Each broken-styles and broken-meta case carries a valid content.xml, so the failure can only
    // come from the named part. In the first encrypted case content.xml holds garbage, yet the
    // expected message is the password one, not a parse error. The picture case refuses even
    // though content.xml itself is plain.
    const std::vector<Case> cases = {
        {"not a package", "hello", "not a readable package: Not a zip archive"},
        {"text document",
         package({{.name = "mimetype", .data = "application/vnd.oasis.opendocument.text", .method = 0},
                  {.name = "content.xml", .data = content}}),
         "this is an application/vnd.oasis.opendocument.text package, not an "
         "application/vnd.oasis.opendocument.spreadsheet one"},
        {"no content", package({{.name = "styles.xml", .data = "<a/>"}}), "the package has no content.xml"},
        {"content.xml in a folder", package({{.name = "x/content.xml", .data = content}}),
         "the package has no content.xml"},
        {"broken content", package({{.name = "content.xml", .data = broken}}),
         "content.xml is not well-formed XML: "},
        {"broken styles", package({{.name = "content.xml", .data = content}, {.name = "styles.xml", .data = broken}}),
         "styles.xml is not well-formed XML: "},
        {"broken meta", package({{.name = "content.xml", .data = content}, {.name = "meta.xml", .data = broken}}),
         "meta.xml is not well-formed XML: "},
        // The parts of a package with a password are no text; the manifest says why.
        {"encrypted content",
         package({{.name = "mimetype", .data = std::string(SPREADSHEET_MEDIA_TYPE), .method = 0},
                  {.name = "content.xml", .data = "\x93\x07\xfe garbage"},
                  {.name = "META-INF/manifest.xml", .data = encrypting_manifest("content.xml")}}),
         "the file is protected by a password, which qelg cannot open"},
        {"an encrypted picture beside plain content",
         package({{.name = "content.xml", .data = content},
                  {.name = "Pictures/a.png", .data = "\x01\x02"},
                  {.name = "META-INF/manifest.xml", .data = encrypting_manifest("Pictures/a.png")}}),
         "the file is protected by a password, which qelg cannot open"},
    };
    // ASSERT_FALSE ends the test at the first case that opens, so later cases are not checked
    // against an unexpected document.
    for (const auto& c : cases) {
        auto document = Document::open(as_bytes(c.bytes));
        ASSERT_FALSE(document) << c.what;
        EXPECT_TRUE(document.error().message().starts_with(c.message_start))
            << c.what << ": " << document.error().message();
    }
    // cases[1] is the text-document case, so this relies on the order of the vector above.
    auto wrong = Document::open(as_bytes(cases[1].bytes));
    const auto* type = wrong.error().get_if<DocumentError::WrongMediaType>();
    ASSERT_TRUE(type);
    EXPECT_EQ(type->found, "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(type->expected, SPREADSHEET_MEDIA_TYPE);
}

// The mimetype entry is present but empty, so the media type comes from the manifest. The manifest
// lists content.xml first, so the type is taken from the "/" entry by path, not by position; that
// type is application/x-other, which is refused.
TEST(DocumentOpen, EmptyMimetypeFallsToManifestAndItsTypeIsChecked) {
    const std::string manifest =
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/x-other\"/>"
        "</manifest:manifest>";
    auto document = Document::open(as_bytes(package({{.name = "mimetype", .data = "", .method = 0},
                                                      {.name = "META-INF/manifest.xml", .data = manifest},
                                                      {.name = "content.xml", .data = content_xml("")}})));
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), DocumentError(DocumentError::WrongMediaType{"application/x-other",
                                                                            std::string(SPREADSHEET_MEDIA_TYPE)}));
}

// A package holding only content.xml still opens: media_type and styles stay unset, metadata stays
// default, and the single table gives one sheet.
TEST(DocumentOpen, WithoutMediaTypeStylesOrMetaOpens) {
    Document document = open_ok(package({{.name = "content.xml", .data = content_xml("<table:table/>")}}));
    EXPECT_FALSE(document.media_type);
    EXPECT_FALSE(document.styles);
    EXPECT_EQ(document.metadata, Metadata{});
    EXPECT_EQ(document.sheets.size(), 1u);
    EXPECT_EQ(document.entries.size(), 1u);
}

// Entries are kept in archive order, so meta.xml, added fourth, sits at index 3.
TEST(DocumentOpen, KeepsEntriesStylesAndMetadata) {
    const std::string styles = "<office:document-styles" + std::string(NAMESPACES) + "/>";
    const std::string meta = "<office:document-meta" + std::string(NAMESPACES) +
                             "><office:meta><dc:title>Budget</dc:title></office:meta></office:document-meta>";
    Document document = open_ok(package({
        {.name = "mimetype", .data = std::string(SPREADSHEET_MEDIA_TYPE), .method = 0},
        {.name = "content.xml", .data = content_xml("")},
        {.name = "styles.xml", .data = styles},
        {.name = "meta.xml", .data = meta},
    }));
    EXPECT_EQ(document.media_type, SPREADSHEET_MEDIA_TYPE);
    ASSERT_TRUE(document.styles);
    EXPECT_EQ(document.styles->name().local(), "document-styles");
    EXPECT_EQ(document.metadata.title, "Budget");
    ASSERT_EQ(document.entries.size(), 4u);
    EXPECT_EQ(document.entries[3].name, "meta.xml");
    // Read, then held as the archive has it.
    EXPECT_EQ(document.entries[3].data, "");
    ASSERT_TRUE(document.entries[3].packed);
    // entry_data must inflate the packed bytes back to the exact meta.xml text, since data itself
    // is empty.
    EXPECT_EQ(entry_data(document.entries[3]), meta);
}

// The compressed bytes of the entry `name` in an archive.
std::string packed_in(std::span<const std::byte> archive, std::string_view name) {
    // Returns an entry's compressed bytes without inflating them.
    const auto raw = test::scan_zip(archive);
    EXPECT_TRUE(raw);
    if (!raw) return {};
    for (const auto& r : raw->records) {
        if (r.name != name) continue;
        // A zip local header is 30 fixed bytes followed by the name and the extra field. For
        // example, local_offset 100, name "meta.xml" (8 bytes) and no extra gives data at 138.
        const std::size_t at = r.local_offset + 30 + r.name.size() + r.local_extra_length;
        return std::string(reinterpret_cast<const char*>(archive.data()) + at, r.compressed_size);
    }
    // Reached only when no record has that name; the test fails and an empty string is returned.
    ADD_FAILURE() << "no " << name;
    return {};
}

// A deflate stream of stored blocks, which no deflater at level 6 would make of this data: a
// save that deflated the entry anew would not give these bytes back.
std::string stored_blocks(std::string_view data) {
    // Each stored block is one header byte (bit 0 marks the last block, type bits zero), then LEN
    // little-endian and NLEN as its ones' complement, then the raw bytes.
    std::string out;
    do {
        // 65535 is the largest LEN a stored block allows. For example, 100000 bytes give a block
        // of 65535 with header 0, then one of 34465 with header 1.
        const std::size_t n = std::min<std::size_t>(data.size(), 65535);
        const bool last = n == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(data.substr(0, n));
        data.remove_prefix(n);
    } while (!data.empty());
    return out;
}

// What XML cannot carry, met raw or through a reference, in a part that a save writes back: the
// document opens and says where, read whole (stored) or as it inflates (deflated).
TEST(DocumentOpen, NamesTheCellOrPartHoldingWhatXmlCannotCarry) {
    // The first row is repeated twice (rows 1 and 2) and the second starts with one cell. The row
    // is left open, so a cell a case appends is column B of row 3, that is B3.
    const std::string rows =
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell/></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-repeated=\"1\"/>";
    const auto sheet = [](std::string_view name, std::string_view body) {
        return "<table:table table:name=\"" + std::string(name) + "\">" + std::string(body) + "</table:table>";
    };
    // The control character sits in a style name in styles.xml, outside any cell, so the report
    // names the part but no cell.
    const std::string styles = "<office:document-styles" + std::string(NAMESPACES) + "><office:styles>"
                               "<style:style style:name=\"a\x02\" style:family=\"table-cell\"/></office:styles>"
                               "</office:document-styles>";
    struct Case {
        const char* what;
        std::string content;
        std::string styles;
        std::optional<UnwritableAtOpen> found;
    };
    // A quoted sheet name doubles its apostrophe and wraps the whole name in quotes. A character
    // in the table name is outside every cell, so the cell is nullopt. The comment before the root
    // is not kept. A tab reference is allowed in XML, so that case reports nothing.
    const std::vector<Case> cases = {
        {"raw, in a text, past repeats",
         content_xml(sheet("Sheet1", rows + "<table:table-cell><text:p>a\x01" "b</text:p></table:table-cell>"
                                            "</table:table-row>")),
         "", UnwritableAtOpen{"content.xml", 0x01, "Sheet1.B3"}},
        {"a reference, on a second sheet whose name is quoted",
         content_xml(sheet("Sheet1", "") +
                     sheet("It's", "<table:table-row><table:table-cell><text:p>&#1;</text:p></table:table-cell>"
                                   "</table:table-row>")),
         "", UnwritableAtOpen{"content.xml", 0x01, "'It''s'.A1"}},
        {"a reference in a cell's attribute",
         content_xml(sheet("Sheet1", "<table:table-row><table:table-cell office:string-value=\"&#x1F;\"/>"
                                     "</table:table-row>")),
         "", UnwritableAtOpen{"content.xml", 0x1F, "Sheet1.A1"}},
        {"outside every cell", content_xml(sheet("Sheet\x0B", "")), "",
         UnwritableAtOpen{"content.xml", 0x0B, std::nullopt}},
        {"in styles.xml", content_xml(sheet("Sheet1", "")), styles,
         UnwritableAtOpen{"styles.xml", 0x02, std::nullopt}},
        // Not kept, so not written back: nothing to say.
        {"before the root element", "<!--\x01-->" + content_xml(sheet("Sheet1", "")), "", std::nullopt},
        {"nowhere", content_xml(sheet("Sheet1", "<table:table-row><table:table-cell><text:p>&#9;</text:p>"
                                                "</table:table-cell></table:table-row>")),
         "", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case runs once with the parts stored and once deflated, since the check must give
        // the same result on both read paths.
        for (const std::uint16_t method : {0, 8}) {
            SCOPED_TRACE(std::string(c.what) + (method == 0 ? ", stored" : ", deflated"));
            std::vector<RawEntry> entries = {
                {.name = "mimetype", .data = std::string(SPREADSHEET_MEDIA_TYPE), .method = 0},
                {.name = "content.xml", .data = c.content, .method = method},
            };
            if (!c.styles.empty()) entries.push_back({.name = "styles.xml", .data = c.styles, .method = method});
            const Document document = open_ok(package(entries));
            EXPECT_EQ(document.unwritable, c.found);
        }
    }
}

// A cell of a million attributes of distinct names, some in a namespace, with repeats of early
// and late names among them (the first of each stays): it opens, saves and opens again as the
// same tree.
TEST(DocumentSave, AMillionAttributesOnOneElementGoRoundTrip) {
    // Every third index (i % 3 == 0) is namespaced as x:aN and the rest are plain aN; each value
    // is i % 7.
    constexpr std::size_t COUNT = 1'000'000;
    std::string cell = "<table:table-cell xmlns:x=\"urn:example:x\"";
    for (std::size_t i = 0; i < COUNT; ++i) {
        cell += i % 3 == 0 ? " x:a" : " a";
        cell += std::to_string(i) + "=\"" + std::to_string(i % 7) + "\"";
        // At i = 20 and i = 500000, duplicates of a1, x:a0 and the current name are added with
        // value "again"; the first occurrence of each must win.
        if (i == 20 || i == COUNT / 2) cell += " a1=\"again\" x:a0=\"again\" a" + std::to_string(i) + "=\"again\"";
    }
    cell += "><text:p>x</text:p></table:table-cell>";
    const Document document =
        open_ok(sheet_package("<table:table table:name=\"S\"><table:table-row>" + cell + "</table:table-row></table:table>"));
    const XmlElement* read = cell_at(document.content, document.sheets.at(0), 0, 0).element;
    ASSERT_NE(read, nullptr);
    // The extra attribute is the xmlns:x declaration on the element itself.
    ASSERT_EQ(read->attributes().size(), COUNT + 1);  // with the declaration
    // 999999 is a multiple of 3, so it is namespaced, and 999999 % 7 is 0. 500000 % 3 is 2, so
    // a500000 is plain, with 500000 % 7 = 4. The duplicates leave a1 at 1, x:a0 at 0 and a20 at 20
    // % 7 = 6.
    EXPECT_EQ(xml::attr_value(*read, xml::Namespace::other("urn:example:x"), "a999999"), "0");
    EXPECT_EQ(xml::attr_value(*read, std::nullopt, "a500000"), "4");
    EXPECT_EQ(xml::attr_value(*read, std::nullopt, "a1"), "1");
    EXPECT_EQ(xml::attr_value(*read, xml::Namespace::other("urn:example:x"), "a0"), "0");
    EXPECT_EQ(xml::attr_value(*read, std::nullopt, "a20"), "6");

    // Saving a copy keeps the opened document unchanged, so the reopened content can be compared
    // to it as a tree.
    Document saved = document;
    auto bytes = write_package(saved);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto again = Document::open(*bytes);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(xml::elements_equal(again->content, document.content));
}

// The picture is 100000 bytes of i*7 % 251, packed as hand-made stored blocks. Each untouched
// entry must come back byte for byte in its compressed form and with its original method.
// meta.xml, given no method, is expected as method 8 like the deflated entries.
TEST(DocumentSave, UnchangedEntriesGoBackAsTheyCame) {
    std::string picture;
    for (int i = 0; i < 100000; ++i) picture += static_cast<char>(i * 7 % 251);
    const std::string thumbnail = "\x89PNG\r\n\x1a\n thumbnail";
    const std::string bytes = package({
        {.name = "mimetype", .data = std::string(SPREADSHEET_MEDIA_TYPE), .method = 0},
        {.name = "content.xml", .data = content_xml("<table:table><table:table-row><table:table-cell/>"
                                                    "</table:table-row></table:table>")},
        {.name = "Pictures/a.png", .data = picture, .method = 8, .packed = stored_blocks(picture)},
        {.name = "Thumbnails/thumbnail.png", .data = thumbnail, .method = 0},
        {.name = "settings.xml", .data = "<settings/>", .method = 8},
        {.name = "meta.xml", .data = "<office:document-meta" + std::string(NAMESPACES) + "/>"},
    });
    Document document = open_ok(bytes);
    // The edit touches only content.xml, so only that part has to be written anew.
    ASSERT_TRUE(document.set_cell(0, 0, 0, CellValue::parse_input("changed")));
    auto saved = write_package(document);
    ASSERT_TRUE(saved) << saved.error().message();
    auto written = test::scan_zip(*saved);
    ASSERT_TRUE(written);
    for (const char* name : {"Pictures/a.png", "Thumbnails/thumbnail.png", "settings.xml", "meta.xml"}) {
        EXPECT_EQ(packed_in(*saved, name), packed_in(as_bytes(bytes), name)) << name;
        for (const auto& r : written->records) {
            if (r.name == name) {
                EXPECT_EQ(r.method, std::string_view(name).starts_with("Thumbnails") ? 0 : 8) << name;
            }
        }
    }
    auto reopened = Document::open(*saved);
    ASSERT_TRUE(reopened) << reopened.error().message();
    // Reopening shows that the copied stored-block stream still inflates to the original picture.
    EXPECT_EQ(entry_data(*find_package_entry(reopened->entries, "Pictures/a.png")), picture);
}

// --- metadata

Metadata metadata_of(std::string_view meta_children) {
    // Wraps the given children in office:meta inside a namespaced root and reads metadata from the
    // root's children; a parse failure gives a default Metadata after a test failure.
    const std::string xml = "<office:document-meta" + std::string(NAMESPACES) + "><office:meta>" +
                            std::string(meta_children) + "</office:meta></office:document-meta>";
    auto root = xml::parse_xml(xml, "meta.xml");
    EXPECT_TRUE(root) << root.error().message();
    return root ? read_metadata(root->children()) : Metadata{};
}

TEST(ReadMetadata, ReadsEachFieldVerbatim) {
    // The title keeps its inner and outer spaces; text:s with c="2" becomes two spaces in the
    // description; the empty keyword is dropped; user-defined fields are not read.
    const Metadata m = metadata_of(
        "<dc:title> Two  words </dc:title><dc:subject>S</dc:subject><dc:description>D<text:s text:c=\"2\"/>x"
        "</dc:description><meta:initial-creator>IC</meta:initial-creator><dc:creator>C</dc:creator>"
        "<meta:creation-date>2024-01-02T03:04:05</meta:creation-date><dc:date>2024-02-03</dc:date>"
        "<meta:generator>G</meta:generator><dc:language>de-DE</dc:language>"
        "<meta:keyword>k1</meta:keyword><meta:keyword></meta:keyword><meta:keyword>k2</meta:keyword>"
        "<meta:user-defined meta:name=\"x\">ignored</meta:user-defined>");
    EXPECT_EQ(m.title, " Two  words ");
    EXPECT_EQ(m.subject, "S");
    EXPECT_EQ(m.description, "D  x");
    EXPECT_EQ(m.initial_creator, "IC");
    EXPECT_EQ(m.creator, "C");
    EXPECT_EQ(m.creation_date, "2024-01-02T03:04:05");
    EXPECT_EQ(m.date, "2024-02-03");
    EXPECT_EQ(m.generator, "G");
    EXPECT_EQ(m.language, "de-DE");
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"k1", "k2"}));
}

TEST(ReadMetadata, LaterValueReplacesEmptyOneDoesNot) {
    // A later non-empty value replaces an earlier one, an empty one leaves it, and an empty
    // element alone leaves the field unset.
    EXPECT_EQ(metadata_of("<dc:title>A</dc:title><dc:title></dc:title>").title, "A");
    EXPECT_EQ(metadata_of("<dc:title>A</dc:title><dc:title>B</dc:title>").title, "B");
    EXPECT_EQ(metadata_of("<dc:title/>").title, std::nullopt);
}

TEST(ReadMetadata, MatchesByNamespaceNotPrefix) {
    // The dc prefix here is bound to another namespace, so that title is skipped; the d prefix is
    // bound to the Dublin Core namespace, so its title matches.
    const std::string xml =
        "<r xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:d=\"http://purl.org/dc/elements/1.1/\""
        " xmlns:dc=\"urn:other\"><o:meta><dc:title>wrong namespace</dc:title><d:title>T</d:title></o:meta></r>";
    auto root = xml::parse_xml(xml, "meta.xml");
    ASSERT_TRUE(root);
    EXPECT_EQ(read_metadata(root->children()).title, "T");
    EXPECT_EQ(metadata_of(""), Metadata{});
    auto no_meta = xml::parse_xml("<r><x/></r>", "meta.xml");
    // A root with no office:meta child gives a default Metadata.
    EXPECT_EQ(read_metadata(no_meta->children()), Metadata{});
}

// --- sheet index

TEST(BuildSheets, NoBodyOrNoSpreadsheetGivesNoSheets) {
    // A body holding office:text instead of office:spreadsheet, and a root with no body at all,
    // both give an empty sheet list rather than an error.
    const std::string no_spreadsheet = "<office:document-content" + std::string(NAMESPACES) +
                                       "><office:body><office:text/></office:body></office:document-content>";
    EXPECT_TRUE(open_ok(package({{.name = "content.xml", .data = no_spreadsheet}})).sheets.empty());
    const std::string no_body = "<office:document-content" + std::string(NAMESPACES) + "/>";
    EXPECT_TRUE(open_ok(package({{.name = "content.xml", .data = no_body}})).sheets.empty());
}

TEST(BuildSheets, NamesVisibilityAndTableIndex) {
    // table_index counts every child node of office:spreadsheet, including the space text and the
    // comment. calculation-settings is 0, the space is 1, the comment is 2, One is 3, the unnamed
    // table is 4 and Three is 5.
    Document d = open_ok(sheet_package(
        "<table:calculation-settings/> <!-- c --><table:table table:name=\"One\"/>"
        "<table:table table:display=\"false\"/><table:table table:name=\"Three\" table:display=\"FALSE\"/>"));
    ASSERT_EQ(d.sheets.size(), 3u);
    EXPECT_EQ(d.sheets[0].name, "One");
    EXPECT_EQ(d.sheets[0].table_index, 3u);
    EXPECT_TRUE(d.sheets[0].shown);
    EXPECT_EQ(d.sheets[1].name, "");
    // Only the exact value "false" hides a sheet: the upper-case "FALSE" on Three leaves it shown,
    // and a table with no name gets an empty name.
    EXPECT_FALSE(d.sheets[1].shown);
    EXPECT_TRUE(d.sheets[2].shown);
    EXPECT_EQ(d.sheets[2].table_index, 5u);
}

TEST(BuildSheets, TableStyleCanHideTheSheet) {
    // Visibility also comes from the table-properties of a table-family style, followed through
    // the parent style. A missing style, or one of the table-cell family, leaves the sheet shown.
    Document d = open_ok(sheet_package(
        "<table:table table:name=\"Hidden\" table:style-name=\"hide\"/>"
        "<table:table table:name=\"Inherits\" table:style-name=\"child\"/>"
        "<table:table table:name=\"Shown\" table:style-name=\"show\"/>"
        "<table:table table:name=\"NoSuchStyle\" table:style-name=\"missing\"/>"
        "<table:table table:name=\"OtherFamily\" table:style-name=\"cell\"/>",
        "<style:style style:name=\"hide\" style:family=\"table\"><style:table-properties table:display=\"false\"/></style:style>"
        "<style:style style:name=\"child\" style:family=\"table\" style:parent-style-name=\"hide\"/>"
        "<style:style style:name=\"show\" style:family=\"table\"><style:table-properties table:display=\"true\"/></style:style>"
        "<style:style style:name=\"cell\" style:family=\"table-cell\"><style:table-properties table:display=\"false\"/></style:style>"));
    ASSERT_EQ(d.sheets.size(), 5u);
    const std::vector<bool> shown = {d.sheets[0].shown, d.sheets[1].shown, d.sheets[2].shown, d.sheets[3].shown,
                                     d.sheets[4].shown};
    EXPECT_EQ(shown, (std::vector<bool>{false, false, true, true, true}));
}

// Flattens each row span into its path indices and its (first_row, repeat) pair so a whole sheet
// can be compared in one expectation.
std::vector<std::pair<std::vector<std::size_t>, std::pair<std::uint64_t, std::uint64_t>>> spans_of(const Sheet& s) {
    std::vector<std::pair<std::vector<std::size_t>, std::pair<std::uint64_t, std::uint64_t>>> out;
    for (const auto& span : s.row_spans) {
        const auto path = span.path.indices();
        out.push_back({{path.begin(), path.end()}, {span.first_row, span.repeat}});
    }
    return out;
}

TEST(BuildSheets, RowsInContainersGetLongerPathsAndNumberOn) {
    // Paths index the children of the table. The column is 0 and the repeated row is 1 (rows 0-1).
    // The header rows are at 2, holding rows 2 and 3-5. The outer group is at 3, with a space at 0
    // and the inner group at 1, which holds row 6. Shapes at 4 add no span, so the last row, at 5,
    // is row 7.
    Document d = open_ok(sheet_package(
        "<table:table><table:table-column/>"
        "<table:table-row table:number-rows-repeated=\"2\"/>"
        "<table:table-header-rows><table:table-row/><table:table-row table:number-rows-repeated=\"3\"/>"
        "</table:table-header-rows>"
        "<table:table-row-group> <table:table-row-group><table:table-row/></table:table-row-group></table:table-row-group>"
        "<table:shapes><table:table-row/></table:shapes>"
        "<table:table-row/></table:table>"));
    ASSERT_EQ(d.sheets.size(), 1u);
    using V = std::vector<std::size_t>;
    using P = std::pair<std::uint64_t, std::uint64_t>;
    const std::vector<std::pair<V, P>> expected = {
        {V{1}, P{0, 2}}, {V{2, 0}, P{2, 1}}, {V{2, 1}, P{3, 3}}, {V{3, 1, 0}, P{6, 1}}, {V{5}, P{7, 1}},
    };
    EXPECT_EQ(spans_of(d.sheets[0]), expected);
    EXPECT_EQ(d.sheets[0].columns.size(), 1u);
    // The two-index path leads to the row.
    const XmlElement* row = row_element(d.content, d.sheets[0], 4);
    ASSERT_TRUE(row);
    EXPECT_EQ(xml::attr_value(*row, xml::Namespace::Table, "number-rows-repeated"), "3");
    // The table is child 0 of the spreadsheet element, so row 6 is found there at {0, 3, 1, 0}.
    EXPECT_EQ(row_element(d.content, d.sheets[0], 6), spreadsheet_element(d.content)->descendant({0, 3, 1, 0}));
}

TEST(BuildSheets, UsedExtentComesFromUsedCellsOnly) {
    struct Case {
        const char* what;
        std::string rows;
        std::uint64_t used_rows;
        std::uint64_t used_columns;
    };
    // A value type, a formula or a paragraph makes a cell used; a style alone does not. Repeated
    // used cells and rows extend the extent over their whole run. Children of a row that are not
    // cells are skipped.
    const std::vector<Case> cases = {
        {"empty and style-only rows, however many",
         "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell "
         "table:number-columns-repeated=\"5\"/></table:table-row>"
         "<table:table-row><table:table-cell table:style-name=\"ce1\"/></table:table-row>",
         0, 0},
        {"a repeated used cell extends over its run",
         "<table:table-row><table:table-cell/><table:table-cell/>"
         "<table:table-cell office:value-type=\"float\" table:number-columns-repeated=\"3\"/><table:table-cell/>"
         "</table:table-row>",
         1, 5},
        {"a used cell in a repeated row",
         "<table:table-row/><table:table-row table:number-rows-repeated=\"4\"><table:table-cell "
         "table:formula=\"of:=1\"/></table:table-row><table:table-row/>",
         5, 1},
        {"a paragraph makes a cell used, covered cells count",
         "<table:table-row><table:covered-table-cell><text:p/></table:covered-table-cell></table:table-row>"
         "<table:table-row><table:table-cell table:number-columns-repeated=\"abc\"/>"
         "<table:table-cell table:number-columns-repeated=\"0\"><text:p>x</text:p></table:table-cell>"
         "</table:table-row>",
         2, 2},
        {"other children of a row are skipped",
         "<table:table-row><text:p>not a cell</text:p><table:table-cell/></table:table-row>", 0, 0},
    };
    for (const auto& c : cases) {
        Document d = open_ok(sheet_package("<table:table>" + c.rows + "</table:table>"));
        ASSERT_EQ(d.sheets.size(), 1u);
        EXPECT_EQ(d.sheets[0].used_rows, c.used_rows) << c.what;
        EXPECT_EQ(d.sheets[0].used_columns, c.used_columns) << c.what;
    }
}

TEST(BuildSheets, ColumnsExpandUpToTheCapWithWidthsAndVisibility) {
    // A width of 1in is stored as 72 points, which the first two columns expect.
    const std::string styles =
        "<style:style style:name=\"co1\" style:family=\"table-column\">"
        "<style:table-column-properties style:column-width=\"1in\"/></style:style>"
        "<style:style style:name=\"co2\" style:family=\"table-column\"/>";
    // co1 repeated twice gives columns 0-1, with width and default cell style. The collapsed
    // column inside table:table-columns is column 2, hidden. The visible column with repeat 0
    // counts once as column 3. The filtered run of 20000 is hidden and runs past the cap, so the
    // final column is dropped.
    Document d = open_ok(sheet_package(
        "<table:table>"
        "<table:table-column table:style-name=\"co1\" table:default-cell-style-name=\"Default\""
        " table:number-columns-repeated=\"2\"/>"
        "<table:table-columns><table:table-column table:style-name=\"co2\" table:visibility=\"collapse\"/>"
        "</table:table-columns>"
        "<table:table-column table:visibility=\"visible\" table:number-columns-repeated=\"0\"/>"
        "<table:table-column table:visibility=\"filter\" table:number-columns-repeated=\"20000\"/>"
        "<table:table-column/>"
        "</table:table>",
        styles));
    const auto& columns = d.sheets[0].columns;
    ASSERT_EQ(columns.size(), MAX_INDEXED_COLUMNS);
    EXPECT_EQ(columns[0], (ColumnInfo{"Default", 72.0f, true}));
    EXPECT_EQ(columns[1], columns[0]);
    EXPECT_EQ(columns[2], (ColumnInfo{std::nullopt, std::nullopt, false}));
    EXPECT_EQ(columns[3], (ColumnInfo{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(columns[4], (ColumnInfo{std::nullopt, std::nullopt, false}));
    EXPECT_EQ(columns.back(), columns[4]);
}

// --- lookups

TEST(CellAt, HugeRepeatsStayOneElementAndTheirLastPlacesAreFound) {
    // Row 0 holds cell "a" at column 0, a run covering columns 1 to 999999999, and a covered cell
    // at 1000000000. The second row spans rows 1 to 1048576. Lookups give the element's index in
    // its row and the first column of its run.
    Document d = open_ok(sheet_package(
        "<table:table><table:table-row><table:table-cell office:value-type=\"string\"><text:p>a</text:p>"
        "</table:table-cell><table:table-cell table:number-columns-repeated=\"999999999\"/>"
        "<table:covered-table-cell/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell/></table:table-row>"
        "</table:table>"));
    const Sheet& sheet = d.sheets[0];
    ASSERT_EQ(sheet.row_spans.size(), 2u);
    EXPECT_EQ(sheet.row_spans[1].first_row, 1u);
    EXPECT_EQ(sheet.row_spans[1].repeat, 1048576u);

    struct Case {
        std::uint64_t row, column;
        CellKind kind;
        std::size_t index;
        std::uint64_t first_column;
    };
    // Past the covered cell, and past row 1048576, there is no element, so the kind is None; a
    // None result has a null element.
    const std::vector<Case> cases = {
        {0, 0, CellKind::Cell, 0, 0},
        {0, 1, CellKind::Cell, 1, 1},
        {0, 999999999, CellKind::Cell, 1, 1},
        {0, 1000000000, CellKind::Covered, 2, 1000000000},
        {0, 1000000001, CellKind::None, 0, 0},
        {1, 0, CellKind::Cell, 0, 0},
        {1048576, 0, CellKind::Cell, 0, 0},
        {1048576, 1, CellKind::None, 0, 0},
        {1048577, 0, CellKind::None, 0, 0},
    };
    for (const auto& c : cases) {
        const CellAt at = cell_at(d.content, sheet, c.row, c.column);
        EXPECT_EQ(at.kind, c.kind) << c.row << "," << c.column;
        EXPECT_EQ(at.element != nullptr, c.kind != CellKind::None);
        if (at.element) {
            EXPECT_EQ(at.index, c.index) << c.row << "," << c.column;
            EXPECT_EQ(at.first_column, c.first_column) << c.row << "," << c.column;
        }
    }
    // Row 1048576 is the last repeat of the span starting at row 1, so it yields that same
    // element.
    EXPECT_EQ(row_element(d.content, sheet, 1048576), row_element(d.content, sheet, 1));
    EXPECT_EQ(row_element(d.content, sheet, 1048577), nullptr);
}

TEST(CellAt, StaleOrMissingPlacesGiveNone) {
    // Each copy of the sheet index is made stale in one way. With no spans there is no cell. A
    // table_index past the tables, or a path leading to no element, gives a null row for both the
    // const and the mutable lookup.
    Document d = open_ok(sheet_package("<table:table><table:table-row><table:table-cell/></table:table-row>"
                                       "</table:table>"));
    Sheet sheet = d.sheets[0];
    Sheet no_spans = sheet;
    no_spans.row_spans.clear();
    EXPECT_EQ(cell_at(d.content, no_spans, 0, 0).kind, CellKind::None);
    Sheet bad_table = sheet;
    bad_table.table_index = 7;
    EXPECT_EQ(row_element(d.content, bad_table, 0), nullptr);
    Sheet bad_path = sheet;
    bad_path.row_spans[0].path = RowPath(std::vector<std::size_t>{0, 5});
    EXPECT_EQ(row_element(d.content, bad_path, 0), nullptr);
    EXPECT_EQ(row_element_mut(d.content, bad_path, 0), nullptr);
    EXPECT_NE(row_element_mut(d.content, sheet, 0), nullptr);
}

TEST(CellEditBlock, RefusesCoveredFormulaAndMissingSheet) {
    // An empty table:formula attribute still refuses the edit, just as the covered cell does.
    Document d = open_ok(sheet_package(
        "<table:table><table:table-row><table:table-cell table:formula=\"\"/><table:covered-table-cell/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"));
    struct Case {
        std::size_t sheet;
        std::uint64_t row, column;
        std::optional<EditRefusal> expected;
    };
    // The plain value cell, a column past the row's end and a missing row all allow editing; only
    // sheet 1, which does not exist, gives NoSuchCell.
    const std::vector<Case> cases = {
        {0, 0, 0, EditRefusal::Formula}, {0, 0, 1, EditRefusal::Covered}, {0, 0, 2, std::nullopt},
        {0, 0, 3, std::nullopt},         {0, 5, 0, std::nullopt},          {1, 0, 2, EditRefusal::NoSuchCell},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.cell_edit_block(c.sheet, c.row, c.column), c.expected) << c.sheet << "," << c.row << "," << c.column;
}

TEST(RebuildSheets, FollowsTheChangedTree) {
    // The sheet index is not kept in step with edits to the tree: the new float cell shows in the
    // used extent only after rebuild_sheets.
    Document d = open_ok(sheet_package("<table:table><table:table-row/></table:table>"));
    XmlElement* row = row_element_mut(d.content, d.sheets[0], 0);
    ASSERT_TRUE(row);
    XmlElement cell(xml::QName::make("table", "table-cell", xml::Namespace::Table));
    xml::set_attr_str(cell, xml::QName::make("office", "value-type", xml::Namespace::Office), "float");
    row->push_child(std::move(cell));
    EXPECT_EQ(d.sheets[0].used_rows, 0u);
    d.rebuild_sheets();
    EXPECT_EQ(d.sheets[0].used_rows, 1u);
    EXPECT_EQ(d.sheets[0].used_columns, 1u);
}

TEST(IndexTable, DeeplyNestedRowGroupsDoNotExhaustTheStack) {
    // Twenty thousand nested row groups around one row must still index and resolve. The path
    // holds one index per group plus one for the row.
    constexpr int DEPTH = 20000;
    std::string rows;
    for (int i = 0; i < DEPTH; ++i) rows += "<table:table-row-group>";
    rows += "<table:table-row/>";
    for (int i = 0; i < DEPTH; ++i) rows += "</table:table-row-group>";
    Document d = open_ok(sheet_package("<table:table>" + rows + "</table:table>"));
    ASSERT_EQ(d.sheets[0].row_spans.size(), 1u);
    EXPECT_EQ(d.sheets[0].row_spans[0].path.size(), DEPTH + 1u);
    EXPECT_NE(row_element(d.content, d.sheets[0], 0), nullptr);
}

}  // namespace
}  // namespace zavu::core
