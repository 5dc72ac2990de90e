/*
 * Checks the XML reader against expected results: a table of inputs with the written form of what
 * is read, a table of refused inputs with their exact messages, then namespace binding and scope,
 * merged text, and the depth and declaration limits. The second half feeds texts through a
 * TextSource a few bytes or a large window at a time and requires parse_xml_pieces to build the
 * tree that parse_xml builds from the whole text. It also requires reads_as to accept a text
 * exactly when that text's tree equals the expected one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/support/edit_fixture.hpp"

#include "core/xml/reader.hpp"
#include "core/xml/writer.hpp"

using namespace zavu::core::xml;
using zavu::core::DocumentError;

namespace {

// Written through the test fixture, so the expected strings follow its output form.
std::string write(const XmlElement& e) { return zavu::test::xml_text(e); }

// The written form of what the reader built, or "error: " and the message.
std::string read(std::string_view xml) {
    // Every refusal must come as MalformedXml tagged with the part name given here, so both tables
    // can compare one string: the written tree, or the message behind "error: ".
    auto r = parse_xml(xml, "content.xml");
    if (!r) {
        const auto* m = r.error().get_if<DocumentError::MalformedXml>();
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(m->part, "content.xml");
        return "error: " + m->message;
    }
    return write(*r);
}

// The URI the reader maps to Namespace::Table; a spelling that differs in any byte stays an other
// namespace.
const std::string TABLE_URI = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";

}  // namespace

// Read together, the cases show that text, comments and processing instructions outside the root,
// the XML declaration, a byte order mark and a document type declaration are dropped; an unknown
// entity reference is kept as text and so escaped when written; CR and CRLF become LF in text,
// comments and CDATA but not in processing instructions; whitespace in attribute values becomes
// spaces unless written as references; a value with a bad reference reads as empty; and of two
// attributes of one name the first is kept.
TEST(Reader, ReadsAndKeeps) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"<a/>", "<a/>"},
        {"<a></a>", "<a></a>"},
        {"text<a/>tail", "<a/>"},
        {"<!-- c --><a/><?pi x?>", "<a/>"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>", "<a/>"},
        {"\xEF\xBB\xBF<a/>", "<a/>"},
        {"<!DOCTYPE a [<!ENTITY e \"<b>\"> <!-- ] > -->]><a>&e;</a>", "<a>&amp;e;</a>"},
        {"<a/><b>", "<a/>"},
        {"<a>x &amp; y</a>", "<a>x &amp; y</a>"},
        {"<a>&nbsp;</a>", "<a>&amp;nbsp;</a>"},
        {"<a>&;</a>", "<a>&amp;;</a>"},
        {"<a>&#65;&#x42;&#x4a;&#128512;</a>", "<a>ABJ\U0001F600</a>"},
        {"<a>x<![CDATA[y]]>z</a>", "<a>x<![CDATA[y]]>z</a>"},
        {"<a>l1\r\nl2\rl3&#13;</a>", "<a>l1\nl2\nl3&#13;</a>"},
        {"<a><!--a\r\nb--><![CDATA[c\rd]]><?p\r\n?></a>", "<a><!--a\nb--><![CDATA[c\nd]]><?p\r\n?></a>"},
        {"<a>\n  <b/>\n</a>", "<a>\n  <b/>\n</a>"},
        {"<a><!-- x -- y --></a>", "<a><!-- x -- y --></a>"},
        {"<a v=\"a\nb\"/>", "<a v=\"a b\"/>"},
        {"<a v=\"a\r\nb\tc\rd\"/>", "<a v=\"a b c d\"/>"},
        {"<a v=\"a&#10;b&#9;&#13;\"/>", "<a v=\"a&#10;b&#9;&#13;\"/>"},
        {"<a v=\"x&bogus;\" w=\"1\"/>", "<a v=\"\" w=\"1\"/>"},
        {"<a v=\"x & y\"/>", "<a v=\"\"/>"},
        {"<a v=\"&#0;\"/>", "<a v=\"\"/>"},
        {"<a v='&lt;&amp;\"'/>", "<a v=\"&lt;&amp;&quot;\"/>"},
        {"<a x=\"1\" x=\"2\"/>", "<a x=\"1\"/>"},
        {"<a b c=\"1\" d=2 e = \"3\"/>", "<a c=\"1\" e=\"3\"/>"},
        {"<a  x=\"1\"  ></a >", "<a x=\"1\"></a>"},
        {"<a><?" "?></a>", "<a><?" "?></a>"},
        {"<a><?xml-stylesheet x?><?xml?></a>", "<a><?xml-stylesheet x?></a>"},
    };
    // Each input is printed on failure, so the failing case can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(read(c.in), c.out) << c.in;
}

// Each message is compared in full; a UTF-8 failure names the length of the bad sequence and the
// byte index where it starts, counted from the start of the input, so "<a>\xE2\x82</a>" reports 2
// bytes from index 3.
TEST(Reader, Refusals) {
    struct Case {
        std::string in;
        std::string message;
    } cases[] = {
        {"", "no root element"},
        {" \n\t", "no root element"},
        {"<?xml version=\"1.0\"?>", "no root element"},
        {"<a>", "no root element"},
        {"<a/><b/>", "a second root element"},
        {"<a/><b></b>", "a second root element"},
        {"</a>", "an end tag with nothing open"},
        {"<a/></a>", "an end tag with nothing open"},
        {"<a></b>", "the end tag </b> does not match the start tag <a>"},
        {"<p:a xmlns:p=\"u\"></a>", "the end tag </a> does not match the start tag <p:a>"},
        {"<a>&amp</a>", "\"&\" without \";\""},
        {"<a>&amp &lt;</a>", "\"&\" without \";\""},
        {"<a>&#0;</a>", "bad character reference &#0;"},
        {"<a>&#x+41;</a>", "bad character reference &#x+41;"},
        {"<a>&#X41;</a>", "bad character reference &#X41;"},
        {"<a>&#xD800;</a>", "bad character reference &#xD800;"},
        {"<a>&#x110000;</a>", "bad character reference &#x110000;"},
        {"<a>&#99999999999999999999;</a>", "bad character reference &#99999999999999999999;"},
        {"<a>&#;</a>", "bad character reference &#;"},
        {"<a", "a tag is not closed"},
        {"<a x=\"1\"", "a tag is not closed"},
        {"<a x=\"1></a>", "an attribute value is not closed"},
        {"<a><!-- x </a>", "a comment is not closed"},
        {"<a><![CDATA[ x </a>", "a CDATA section is not closed"},
        {"<a><? x </a>", "a processing instruction is not closed"},
        {"<!DOCTYPE a [ <a/>", "a document type declaration is not closed"},
        {"<a><!ELEMENT x></a>", "unrecognised markup after \"<!\""},
        {"<a xmlns:xml=\"urn:x\"/>", "the prefix \"xml\" cannot be bound to another namespace"},
        {"<a xmlns:xmlns=\"urn:x\"/>", "the prefix \"xmlns\" cannot be declared"},
        {"<a></a b>", "the end tag </a> holds more than a name"},
        {"< a/>", "a tag without a name"},
        {"<:a/>", "the name :a has an empty prefix"},
        {"a\xFF", "not UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"<a>\xE2\x82</a>", "not UTF-8: invalid utf-8 sequence of 2 bytes from index 3"},
        {"<a>\xF0\x9F\x98</a>", "not UTF-8: invalid utf-8 sequence of 3 bytes from index 3"},
        {"<a>\xED\xA0\x80</a>", "not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
        {"<a/>\xE2\x82", "not UTF-8: incomplete utf-8 byte sequence from index 4"},
        {"<a/>\xC3", "not UTF-8: incomplete utf-8 byte sequence from index 4"},
        {"\xC0\x80", "not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.in), "error: " + c.message) << c.in;
}

// message() puts the part name and "is not well-formed XML" before the bare reason that read()
// compares.
TEST(Reader, ErrorText) {
    auto r = parse_xml("<a>", "styles.xml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "styles.xml is not well-formed XML: no root element");
}

// Attributes come back in document order with the namespace declarations among them: the default
// declaration as Xmlns with local name "xmlns" and no prefix, a prefixed one with prefix "xmlns".
// An unprefixed attribute has no namespace even under a default, the xml prefix is bound without a
// declaration, and an undeclared prefix such as foo is kept without a namespace rather than
// refused.
TEST(Reader, Namespaces) {
    auto r = parse_xml("<t xmlns=\"" + TABLE_URI +
                           "\" xmlns:o=\"urn:other\" a=\"1\" o:b=\"2\" xml:lang=\"de\" foo:c=\"3\"><foo:bar/><o:x "
                           "xmlns:o=\"\"/><y xmlns=\"\"/></t>",
                       "x");
    ASSERT_TRUE(r);
    const XmlElement& t = *r;
    EXPECT_EQ(t.name().ns(), OptNamespace(Namespace::Table));
    EXPECT_FALSE(t.name().prefix());
    auto attrs = t.attributes();
    ASSERT_EQ(attrs.size(), 6u);
    EXPECT_EQ(attrs[0].name().ns(), OptNamespace(Namespace::Xmlns));
    EXPECT_FALSE(attrs[0].name().prefix());
    EXPECT_EQ(attrs[0].name().local(), "xmlns");
    EXPECT_EQ(attrs[1].name().prefix(), "xmlns");
    EXPECT_EQ(attrs[1].name().local(), "o");
    EXPECT_EQ(attrs[2].name().ns(), std::nullopt);
    EXPECT_EQ(attrs[3].name().ns(), OptNamespace(Namespace::other("urn:other")));
    EXPECT_EQ(attrs[4].name().ns(), OptNamespace(Namespace::other("http://www.w3.org/XML/1998/namespace")));
    EXPECT_EQ(attrs[5].name().ns(), std::nullopt);
    EXPECT_EQ(attrs[5].name().prefix(), "foo");
    EXPECT_EQ(t.child(0).element().name().ns(), std::nullopt);
    EXPECT_EQ(t.child(0).element().name().prefix(), "foo");
    EXPECT_EQ(t.child(1).element().name().ns(), std::nullopt);  // undeclared by the empty URI
    // xmlns="" removes the default for y, so it has no namespace although t's default is the table
    // namespace.
    EXPECT_EQ(t.child(2).element().name().ns(), std::nullopt);
}

TEST(Reader, ScopeEndsWithTheElement) {
    // p is declared on a only; its sibling b uses the prefix outside that scope and so gets no
    // namespace.
    auto r = parse_xml("<r><p:a xmlns:p=\"urn:a\"/><p:b/></r>", "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->child(0).element().name().ns(), OptNamespace(Namespace::other("urn:a")));
    EXPECT_EQ(r->child(1).element().name().ns(), std::nullopt);
}

TEST(Reader, TextSplitByReferencesIsOneNode) {
    // Character data joined across &amp; and &#65; forms one text node, while the empty comment
    // still separates it from "z".
    auto r = parse_xml("<a>x&amp;y&#65;<!---->z</a>", "x");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->child_count(), 3u);
    EXPECT_EQ(r->child(0).text(), "x&yA");
    EXPECT_EQ(r->child(1).kind(), XmlNode::Kind::Comment);
    EXPECT_EQ(r->child(2).text(), "z");
}

TEST(Reader, DepthLimit) {
    // nest(d) opens d elements and closes them all, so the innermost sits at depth d.
    auto nest = [](std::size_t depth) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += "<a>";
        for (std::size_t i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    // Exactly MAX_XML_DEPTH levels are accepted and one more is refused, with the limit named in
    // the message.
    EXPECT_TRUE(parse_xml(nest(MAX_XML_DEPTH), "x"));
    auto r = parse_xml(nest(MAX_XML_DEPTH + 1), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get_if<DocumentError::MalformedXml>()->message, "elements nested deeper than 65535 levels");
}

TEST(Reader, NamespaceDeclarationLimit) {
    // declarations(n, from) writes n declarations of the prefixes p<from> to p<from + n - 1>, each
    // bound to its own URI.
    auto declarations = [](std::size_t n, std::size_t from) {
        std::string s;
        for (std::size_t i = from; i < from + n; ++i) s += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        return s;
    };
    // 64 on a and 64 on b make 128 in scope, the most allowed.
    EXPECT_TRUE(parse_xml("<a" + declarations(64, 0) + "><b" + declarations(64, 64) + "/></a>", "x"));
    // Declarations of a closed element leave the scope.
    EXPECT_TRUE(parse_xml("<a" + declarations(64, 0) + "><b" + declarations(64, 64) + "/><c" + declarations(64, 64) +
                              "/></a>",
                          "x"));
    // 64 on a plus 65 on b make 129 in scope, one past the limit.
    auto r = parse_xml("<a" + declarations(64, 0) + "><b" + declarations(65, 64) + "/></a>", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get_if<DocumentError::MalformedXml>()->message,
              "more than 128 namespace declarations in scope");
}

// ---------------------------------------------------------------------------------------
// Reading in pieces

namespace {

// A text handed over `step` bytes at a time.
class Pieces final : public TextSource {
public:
    // The view borrows text, so the string must outlive the source.
    Pieces(std::string_view text, std::size_t step) : text_(text), step_(step) {}
    std::size_t read(char* out, std::size_t room) override {
        // Each read hands over at most room bytes, at most step, and no more than is left; once
        // the text is used up it returns 0.
        const std::size_t n = std::min({room, step_, text_.size() - at_});
        std::memcpy(out, text_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string_view text_;
    std::size_t step_;
    std::size_t at_ = 0;
};

// Several megabytes, so that windows end all over the markup: namespaces declared at the root
// and used to its end, long and short names, texts split by references and CRs, comments,
// CDATA and processing instructions, and runs of rows.
std::string many_windows() {
    // Row i carries a prefixed attribute, an unprefixed one holding a reference and a tab, and a
    // cell in the default namespace whose text holds a reference and a CRLF; every 7th row adds a
    // comment, a CDATA section and a processing instruction, and every 11th a prefixed empty
    // element with a name of more than 32 bytes.
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<t:doc xmlns:t=\"" + TABLE_URI + "\" xmlns=\"urn:d\">";
    for (int i = 0; i < 60000; ++i) {
        const std::string n = std::to_string(i);
        text += "<t:row t:n=\"" + n + "\" plain=\"a&amp;b\tc\"><cell>" + n + " &lt; x\r\ny</cell>";
        if (i % 7 == 0) text += "<!-- note " + n + " --><![CDATA[raw " + n + "]]><?pi " + n + "?>";
        if (i % 11 == 0) text += "<t:a-rather-long-element-name-beyond-thirty-two-bytes-" + n + "/>";
        text += "</t:row>\n";
    }
    return text + "</t:doc>";
}

}  // namespace

TEST(ReaderPieces, BuildsTheTreeTheWholeTextGives) {
    const std::string text = many_windows();
    const auto whole = parse_xml(text, "content.xml");
    ASSERT_TRUE(whole);
    // With a step of 1 << 30 each read is bounded only by the room the reader offers; 4093 ends
    // pieces at uneven places; 1 hands over a single byte per call.
    for (std::size_t step : {std::size_t{1} << 30, std::size_t{4093}, std::size_t{1}}) {
        Pieces pieces(text, step);
        const auto tree = parse_xml_pieces(pieces);
        ASSERT_TRUE(tree) << step;
        EXPECT_TRUE(elements_equal(*tree, *whole)) << step;
        // A second source, since the first was used up by the reading above.
        Pieces again(text, step);
        EXPECT_TRUE(reads_as(again, *whole)) << step;
    }
}

// A window may end right after a text that a reference split into pieces; whatever the size of
// the window, one of the shifts puts its end there, and the text is read to its end.
TEST(ReaderPieces, ATextSplitByAReferenceKeepsItsEndWhereverAWindowEnds) {
    const std::string row = "<c>x&amp;y</c>";
    for (std::size_t shift = 0; shift < row.size(); ++shift) {
        // shift runs over every offset within the 14-byte row, moving all rows one byte further
        // each time, and the rows fill the text past 1 MiB plus 1024 bytes.
        std::string text = "<doc a=\"" + std::string(shift, 'a') + "\">";
        while (text.size() < (std::size_t{1} << 20) + 1024) text += row;
        text += "</doc>";
        const auto whole = parse_xml(text, "content.xml");
        ASSERT_TRUE(whole);
        Pieces pieces(text, std::size_t{1} << 30);
        const auto tree = parse_xml_pieces(pieces);
        ASSERT_TRUE(tree) << shift;
        EXPECT_TRUE(elements_equal(*tree, *whole)) << shift;
        Pieces again(text, std::size_t{1} << 30);
        EXPECT_TRUE(reads_as(again, *whole)) << shift;
    }
}

// A text that is not well-formed, or not UTF-8, never gives a tree; the whole text's reading
// has the verdict and the message.
TEST(ReaderPieces, GivesNothingForWhatTheWholeTextRefuses) {
    const std::string text = many_windows();
    // The four texts: the whole text with its last byte cut off, so the root is never closed; the
    // whole text followed by a second root; its first 2 MiB followed by a byte that is not UTF-8;
    // and an element left open after 3 MiB of text.
    for (const std::string& bad : {text.substr(0, text.size() - 1), text + "<more/>", text.substr(0, 2 << 20) + "\xFF",
                                   std::string("<a>") + std::string(3 << 20, 'x')}) {
        Pieces pieces(bad, std::size_t{1} << 30);
        EXPECT_FALSE(parse_xml_pieces(pieces));
        // The whole-text reader must refuse each of them as well.
        EXPECT_FALSE(parse_xml(bad, "content.xml"));
    }
}

// Compared as it is read, a text equals the tree only when every part of it does, wherever
// in the text and in the windows the difference lies.
TEST(ReaderPieces, ComparesWithTheExpectedTreeToTheLastEvent) {
    const std::string text = many_windows();
    const auto whole = parse_xml(text, "content.xml");
    ASSERT_TRUE(whole);
    // Where the last row begins, so that a row can be put just before it.
    const std::size_t last_row = text.rfind("<t:row");
    struct Case {
        const char* what;
        std::string changed;
    };
    // Each change keeps the text well-formed, so only the comparison can find it: t:n="5" takes
    // row 6's value, row 30000's cell text starts 30001, an empty row goes before the last one,
    // the last cell's final y becomes z, "tail" goes before the closing "</t:doc>" that fills the
    // last 8 bytes, and the root is renamed in both its start and its end tag.
    const Case cases[] = {
        {"an attribute early", std::string(text).replace(text.find("t:n=\"5\""), 7, "t:n=\"6\"")},
        {"a text in the middle", std::string(text).replace(text.find(">30000 "), 7, ">30001 ")},
        {"a row more", std::string(text).insert(last_row, "<t:row/>")},
        {"the last row's last text", std::string(text).replace(text.rfind("y</cell>"), 1, "z")},
        {"the root's last event", std::string(text).insert(text.size() - 8, "tail")},
        {"the root's name", std::string(text).replace(text.size() - 8, 8, "</t:dox>").replace(text.find("<t:doc") + 1, 5, "t:dox")},
    };
    for (const Case& c : cases) {
        Pieces pieces(c.changed, std::size_t{1} << 30);
        // Each changed text must compare unequal to the tree of the unchanged one.
        EXPECT_FALSE(reads_as(pieces, *whole)) << c.what;
    }
}
