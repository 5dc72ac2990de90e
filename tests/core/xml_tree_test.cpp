/*
 * Exercises the element tree and its writer: namespace and name values, how escapes and chunked
 * output are written, what equality compares, and how copies share storage until one side changes.
 * Child edits must join texts that end up side by side and return the new index of the child that
 * followed. Attributes are set, looked up, searched and parsed, and text_content and qname_for are
 * checked against paragraphs and roots. A long random run compares every edit and snapshot with a
 * plain deep-copied Model, and a last test checks that freed trees return their arena blocks.
 */
#include <gtest/gtest.h>

#include "core/support/edit_fixture.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "core/xml/arena.hpp"
#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"
#include "core/xml/writer.hpp"

using namespace zavu::core::xml;

namespace {

// Parses through the fixture and yields the element by value, so the tests below use it without
// checking for failure.
const auto parse = zavu::test::parse_document;

std::string write(const XmlElement& e) { return zavu::test::xml_text(e); }

const std::string TABLE_URI = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";

}  // namespace

// Known URIs map to their enumerators by exact bytes: the same URI with TABLE in capitals stays an
// other namespace with its URI kept, and so does the empty URI.
TEST(Namespace, FromUriKnowsTheTableAndKeepsOthers) {
    EXPECT_EQ(Namespace::from_uri(TABLE_URI), Namespace::Table);
    EXPECT_EQ(Namespace::from_uri("http://www.w3.org/1999/xlink"), Namespace::Xlink);
    EXPECT_EQ(Namespace::from_uri("http://purl.org/dc/elements/1.1/"), Namespace::Dc);
    auto other = Namespace::from_uri("urn:oasis:names:tc:opendocument:xmlns:TABLE:1.0");
    EXPECT_TRUE(other.is_other());
    EXPECT_EQ(other.uri(), "urn:oasis:names:tc:opendocument:xmlns:TABLE:1.0");
    EXPECT_TRUE(Namespace::from_uri("").is_other());
    // The XMLNS namespace name is never mapped to Xmlns.
    EXPECT_TRUE(Namespace::from_uri("http://www.w3.org/2000/xmlns/").is_other());
    // An other namespace with an empty URI is still a namespace, unequal to having none at all.
    EXPECT_NE(OptNamespace(Namespace::other("")), OptNamespace());
}

// Equality compares the prefix as well as namespace and local name, so a and b differ only by the
// missing prefix; matches() compares namespace and local name only, and asking for no namespace
// matches no namespaced name.
TEST(QName, EmptyPrefixIsNoPrefixAndEqualityComparesAllParts) {
    auto a = QName::make("", "p", Namespace::Text);
    EXPECT_FALSE(a.prefix().has_value());
    auto b = QName::make("text", "p", Namespace::Text);
    auto c = QName::make("t", "p", Namespace::Text);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == c);
    EXPECT_TRUE(b == QName::make("text", "p", Namespace::Text));
    EXPECT_TRUE(b.matches(Namespace::Text, "p"));
    EXPECT_TRUE(c.matches(Namespace::Text, "p"));
    EXPECT_FALSE(c.matches(Namespace::Table, "p"));
    EXPECT_FALSE(c.matches(std::nullopt, "p"));

    // Names are interned; parts holding NUL must not run into each other.
    using namespace std::string_view_literals;
    // If the three parts were joined with a NUL between each, namespace first, both names would
    // give x\0y\0\0z; they must stay distinct and keep their bytes.
    auto x = QName::make("y", "\0z"sv, Namespace::other("x"));
    auto y = QName::make("", "z", Namespace::other(std::string("x\0y"sv)));
    EXPECT_FALSE(x == y);
    EXPECT_EQ(y.ns()->uri(), "x\0y"sv);
    EXPECT_EQ(x.local(), "\0z"sv);
}

// The reader keeps whether an element was an empty-element tag; an element built as self-closing
// is still written with an end tag once it has a child.
TEST(Writer, EmptyElementTagsAndEndTagsAsRead) {
    EXPECT_EQ(write(parse("<a/>")), "<a/>");
    EXPECT_EQ(write(parse("<a></a>")), "<a></a>");
    XmlElement e(QName::make("", "a", std::nullopt), true);
    e.push_child(XmlNode::make_text("x"));
    EXPECT_EQ(write(e), "<a>x</a>");
}

// Values write tab, LF and CR as character references, since the reader would otherwise turn them
// into spaces, and escape the double quote but not the apostrophe; text writes CR as &#13; so it
// is not read back as LF, escapes <, > and &, and keeps quotes, tab and LF as they are.
TEST(Writer, Escapes) {
    XmlElement e(QName::make("p", "a", std::nullopt));
    e.push_attribute(XmlAttribute(QName::make("", "v", std::nullopt), "\t\n\r\"&<>'"));
    e.push_child(XmlNode::make_text("a<b>&c\r\"'\t\n"));
    EXPECT_EQ(write(e), "<p:a v=\"&#9;&#10;&#13;&quot;&amp;&lt;&gt;'\">a&lt;b&gt;&amp;c&#13;\"'\t\n</p:a>");
}

// Comment, CDATA and processing instruction contents go out without any escaping.
TEST(Writer, MarkupContentByteForByte) {
    XmlElement e(QName::make("", "a", std::nullopt));
    e.push_child(XmlNode::make_comment(" <&> "));
    e.push_child(XmlNode::make_cdata("<&>"));
    e.push_child(XmlNode::make_processing_instruction("pi x=\"&\""));
    EXPECT_EQ(write(e), "<a><!-- <&> --><![CDATA[<&>]]><?pi x=\"&\"?></a>");
}

// The text is written into the room a caller has reserved, and past it into chunks of the
// writer's own; whatever the room, what is appended is the same.
TEST(Writer, AppendsTheSameTextWhateverRoomTheCallerReserved) {
    XmlElement root(QName::make("", "r", std::nullopt));
    // A hundred thousand cells, a third with text and every value needing escapes, so the output
    // runs past 3 MiB.
    for (int i = 0; i < 100000; ++i) {
        XmlElement cell(QName::make("t", "c", Namespace::Table), true);
        cell.push_attribute(XmlAttribute(QName::make("t", "v", Namespace::Table), std::to_string(i) + "&\"x"));
        if (i % 3 == 0) cell.push_child(XmlNode::make_text("text <" + std::to_string(i) + ">"));
        root.push_child(XmlNode(std::move(cell)));
    }
    std::string alone;
    write_element(alone, root);
    ASSERT_GT(alone.size(), std::size_t{3} << 20);  // past the first two chunks

    const std::string prefix = "<?xml version=\"1.0\"?>\n";
    struct Case {
        const char* what;
        std::size_t reserve;
    };
    const Case cases[] = {
        {"no room", 0},
        {"too little room to write in place", 1000},
        {"room for a part of it", 100 * 1024},
        {"room for a part past the first chunk", std::size_t{3} << 19},
        {"room for exactly all", prefix.size() + alone.size()},
        {"more room than it needs", alone.size() * 2},
    };
    for (const Case& c : cases) {
        // out already holds the prefix, so the writer must append after it and leave it in place.
        std::string out = prefix;
        out.reserve(c.reserve);
        write_element(out, root);
        // The size is compared too, so nothing may be written twice or left behind in the reserved
        // room.
        EXPECT_EQ(out.size(), prefix.size() + alone.size()) << c.what;
        EXPECT_TRUE(out.starts_with(prefix) && out.compare(prefix.size(), std::string::npos, alone) == 0) << c.what;
    }
}

TEST(Equality, EachDifferenceCounts) {
    // Each case below differs from base in one thing; attribute order, an added namespace
    // declaration and CDATA in place of text all count.
    const char* base = "<a x=\"1\" y=\"2\"><b>t</b></a>";
    struct Case {
        const char* other;
        bool equal;
    } cases[] = {
        {"<a x=\"1\" y=\"2\"><b>t</b></a>", true},
        {"<a y=\"2\" x=\"1\"><b>t</b></a>", false},        // attribute order
        {"<a xmlns:p=\"u\" x=\"1\" y=\"2\"><b>t</b></a>", false},
        {"<a x=\"1\" y=\"2\"><b><![CDATA[t]]></b></a>", false},  // text versus CDATA
        {"<a x=\"1\" y=\"2\"><b>u</b></a>", false},
        {"<a x=\"1\" y=\"2\"><b>t</b><c/></a>", false},
    };
    auto a = parse(base);
    for (const auto& c : cases) EXPECT_EQ(elements_equal(a, parse(c.other)), c.equal) << c.other;
    // The empty-element form counts, as do a different prefix and a different namespace URI; in
    // the q:a case q is undeclared, so that name has no namespace at all.
    EXPECT_FALSE(elements_equal(parse("<a/>"), parse("<a></a>")));
    EXPECT_FALSE(elements_equal(parse("<p:a xmlns:p=\"u\"/>"), parse("<q:a xmlns:p=\"u\"/>")));
    EXPECT_FALSE(elements_equal(parse("<p:a xmlns:p=\"u\"/>"), parse("<p:a xmlns:p=\"v\"/>")));
}

TEST(Copy, CloneSharesUntilChangedAndNeverSeesTheOthersChange) {
    auto root = parse("<r><row><c v=\"1\"><p>one</p></c><c v=\"2\"/></row><row/></r>");
    // A clone first shares the whole tree's storage, and so has the same storage identity; a
    // default element has identity 0.
    auto snapshot = clone_element(root);
    EXPECT_TRUE(snapshot.shares_storage_with(root));

    EXPECT_EQ(snapshot.storage_identity(), root.storage_identity());
    EXPECT_EQ(XmlElement().storage_identity(), 0u);

    // The path is child indices from the root: row 0, then its child 1, the second c. Asking for
    // mutable access already gives root storage of its own, before any change is made.
    XmlElement* cell = root.descendant_mut({0, 1});
    ASSERT_NE(cell, nullptr);
    EXPECT_NE(snapshot.storage_identity(), root.storage_identity());
    set_attr_str(*cell, QName::make("", "v", std::nullopt), "9");
    cell->push_child(XmlNode::make_text("new"));
    // Erasing the second row changes root alone; the snapshot keeps it.
    root.erase_child(1);

    EXPECT_EQ(write(snapshot), "<r><row><c v=\"1\"><p>one</p></c><c v=\"2\"/></row><row/></r>");
    EXPECT_EQ(write(root), "<r><row><c v=\"1\"><p>one</p></c><c v=\"9\">new</c></row></r>");
    // The untouched first cell is still shared between the two.
    EXPECT_TRUE(root.descendant({0, 0})->shares_storage_with(*snapshot.descendant({0, 0})));

    // And the other way round: changing the snapshot leaves the tree alone.
    snapshot.child_element_mut(0)->child_element_mut(0)->set_name(QName::make("", "d", std::nullopt));
    // Renaming the snapshot's first c of row 0 to d must leave root as it was.
    EXPECT_EQ(write(root), "<r><row><c v=\"1\"><p>one</p></c><c v=\"9\">new</c></row></r>");
}

TEST(Copy, SettingAnAttributeValueOfASharedElementLeavesTheOtherCopyAlone) {
    // Values past the inline size, so that a copy that kept the old text would show.
    auto root = parse("<r><c a=\"first long value here\" f=\"of:=[.A1]*2 and more\" z=\"1\"><p>x</p></c></r>");
    auto snapshot = clone_element(root);
    XmlElement* cell = root.child_element_mut(0);
    ASSERT_NE(cell, nullptr);
    // Index 1 is f. The first set on a shared element copies it with all its attributes, while its
    // child p stays shared with the snapshot.
    cell->set_attribute_value(1, "of:=[.A11]*2 and more");
    EXPECT_EQ(write(root), "<r><c a=\"first long value here\" f=\"of:=[.A11]*2 and more\" z=\"1\"><p>x</p></c></r>");
    EXPECT_EQ(write(snapshot), "<r><c a=\"first long value here\" f=\"of:=[.A1]*2 and more\" z=\"1\"><p>x</p></c></r>");
    EXPECT_TRUE(cell->child(0).element().shares_storage_with(snapshot.child(0).element().child(0).element()));

    // Once its own, the element is changed where it is.
    const auto identity = cell->storage_identity();
    // The second set finds the element no longer shared and so keeps its storage identity.
    cell->set_attribute_value(2, "2");
    EXPECT_EQ(cell->storage_identity(), identity);
    EXPECT_EQ(write(root), "<r><c a=\"first long value here\" f=\"of:=[.A11]*2 and more\" z=\"2\"><p>x</p></c></r>");
    EXPECT_EQ(write(snapshot), "<r><c a=\"first long value here\" f=\"of:=[.A1]*2 and more\" z=\"1\"><p>x</p></c></r>");
}

TEST(Copy, DescendantMutWithABadPathChangesNothing) {
    // {1} names a text, {5} is past the end and {0, 0} asks for a child of the empty a; each gives
    // nullptr and leaves copy sharing with root, so a failed lookup unshares nothing. The empty
    // path gives the root itself.
    auto root = parse("<r><a/>t</r>");
    auto copy = root;
    EXPECT_EQ(root.descendant_mut({1}), nullptr);
    EXPECT_EQ(root.descendant_mut({5}), nullptr);
    EXPECT_EQ(root.descendant_mut({0, 0}), nullptr);
    EXPECT_TRUE(copy.shares_storage_with(root));
    EXPECT_EQ(root.descendant_mut({}), &root);
}

TEST(Children, InsertReplaceEraseAndFind) {
    XmlElement row(QName::make("table", "table-row", Namespace::Table));
    for (int i = 0; i < 3; ++i) {
        XmlElement cell(QName::make("table", "table-cell", Namespace::Table), true);
        set_attr(cell, QName::make("office", "value", Namespace::Office), std::to_string(i));
        // The row now holds three cells with office:value 0, 1 and 2.
        row.push_child(std::move(cell));
    }
    // Traced: the insert gives c0, comment, c1, c2; the replace turns c2 into the text t;
    // erase_children(0, 1) removes the range [0, 1), only c0, leaving comment, c1, t as the
    // written form shows.
    row.insert_child(1, XmlNode::make_comment("c"));
    row.replace_child(3, XmlNode::make_text("t"));
    row.erase_children(0, 1);
    EXPECT_EQ(write(row),
              "<table:table-row><!--c--><table:table-cell office:value=\"1\"/>t</table:table-row>");
    // The lookup compares namespace and local name, so the office namespace finds nothing for this
    // name.
    EXPECT_EQ(row.find_child_index(Namespace::Table, "table-cell"), 1u);
    EXPECT_EQ(row.find_child(Namespace::Office, "table-cell"), nullptr);
    auto* cell = row.find_child_mut(Namespace::Table, "table-cell");
    ASSERT_NE(cell, nullptr);
    // Clearing the flag makes the cell write an end tag although it stays empty.
    cell->set_self_closing(false);
    row.erase_child(0);
    // After the comment is erased, the text x and the CDATA y go before the cell; CDATA is not
    // text, so nothing joins.
    row.insert_children(0, std::vector<XmlNode>{XmlNode::make_text("x"), XmlNode::make_cdata("y")});
    EXPECT_EQ(write(row),
              "<table:table-row>x<![CDATA[y]]><table:table-cell office:value=\"1\"></table:table-cell>t</table:table-row>");
}

// No change of shape leaves a text beside a text or an empty text; each gives where the
// child that followed the changed place now is.
TEST(Children, ChangesJoinTheTextsTheyPutSideBySide) {
    using Change = std::function<std::size_t(XmlElement&)>;
    const auto text = [](const char* t) { return XmlNode::make_text(t); };
    struct Case {
        const char* what;
        Change change;
        const char* after;
        // The index, after the change, of the child that followed the changed place;
        // erase_child(1) joins a and b into ab at 0, so that index is 0, and erasing to the end
        // gives the new child count, 3.
        std::size_t follower;
    };
    // Children: a <e/> b <f/> c
    const Case cases[] = {
        {"erase between texts", [](XmlElement& r) { return r.erase_child(1); }, "<r>ab<f/>c</r>", 0},
        {"erase a run between texts", [](XmlElement& r) { return r.erase_children(1, 4); }, "<r>ac</r>", 0},
        {"erase up to a text", [](XmlElement& r) { return r.erase_children(1, 3); }, "<r>a<f/>c</r>", 1},
        {"erase at the end", [](XmlElement& r) { return r.erase_children(3, 5); }, "<r>a<e/>b</r>", 3},
        {"insert a text after a text", [&](XmlElement& r) { return r.insert_child(1, text("x")); },
         "<r>ax<e/>b<f/>c</r>", 1},
        {"insert a text before a text", [&](XmlElement& r) { return r.insert_child(2, text("x")); },
         "<r>a<e/>xb<f/>c</r>", 2},
        {"insert an empty text", [&](XmlElement& r) { return r.insert_child(1, text("")); }, "<r>a<e/>b<f/>c</r>", 1},
        {"insert texts and an element between texts",
         [&](XmlElement& r) {
             // Traced: x and y join a as axy at 0, the empty text is dropped, g goes to 1, z to 2,
             // and e, which followed, to 3.
             return r.insert_children(1, std::vector<XmlNode>{text("x"), text(""), text("y"), XmlElement(QName::make("", "g", std::nullopt), true),
                                                              text("z")});
         },
         "<r>axy<g/>z<e/>b<f/>c</r>", 3},
        {"replace an element by a text", [&](XmlElement& r) { return r.replace_child(1, text("x")); },
         "<r>axb<f/>c</r>", 0},
        {"replace a text by an empty one", [&](XmlElement& r) { return r.replace_child(2, text("")); },
         "<r>a<e/><f/>c</r>", 2},
        {"replace a text by an element", [](XmlElement& r) { return r.replace_child(2, XmlElement(QName::make("", "g", std::nullopt), true)); },
         "<r>a<e/><g/><f/>c</r>", 3},
        {"push a text after a text",
         [&](XmlElement& r) {
             // d joins c, so the count stays 5 and is the follower's index.
             r.push_child(text("d"));
             return r.child_count();
         },
         "<r>a<e/>b<f/>cd</r>", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmlElement r = parse("<r>a<e/>b<f/>c</r>");
        EXPECT_EQ(c.change(r), c.follower);
        EXPECT_EQ(write(r), c.after);
        // Reading the written form back must give an equal tree, so the joined children are the
        // ones the reader itself builds.
        auto again = parse_xml(c.after, "x");
        ASSERT_TRUE(again);
        EXPECT_TRUE(elements_equal(r, *again));
    }

    // A long list, stored in chunks, joins the same way.
    std::string many = "<r>";
    // Children alternate: index 2k is the text tk and 2k + 1 an e, 1200 children in all.
    for (int i = 0; i < 600; ++i) many += "t" + std::to_string(i) + "<e/>";
    XmlElement long_list = parse(many + "</r>");
    // Index 501 is the e after t250; erasing it joins t250 at index 500 with t251, returning 500
    // and leaving 1198 children.
    EXPECT_EQ(long_list.erase_child(501), 500u);
    EXPECT_EQ(long_list.child_count(), 1198u);
    EXPECT_EQ(long_list.child(500).text(), "t250t251");
}

TEST(Attributes, SetMatchesThePrefixRemoveAndLookupIgnoreIt) {
    auto e = parse("<a xmlns:tbl=\"" + TABLE_URI + "\" tbl:style-name=\"x\" other=\"o\"/>");
    EXPECT_EQ(attr_value(e, Namespace::Table, "style-name"), "x");
    EXPECT_EQ(attr_value(e, std::nullopt, "other"), "o");
    EXPECT_EQ(attr_value(e, Namespace::Table, "other"), std::nullopt);
    // The prefix table differs from tbl, so set_attr adds a fourth attribute instead of changing
    // tbl:style-name.
    set_attr(e, QName::make("table", "style-name", Namespace::Table), "y");
    EXPECT_EQ(e.attributes().size(), 4u);
    // Same namespace, local name and prefix, so the value at index 1 is replaced in place.
    set_attr_str(e, QName::make("tbl", "style-name", Namespace::Table), "z");
    EXPECT_EQ(e.attributes()[1].value(), "z");
    // remove_attr matches namespace and local name only and takes the first match, tbl:style-name
    // holding "z", and returns its value; the table: one is found afterwards.
    EXPECT_EQ(remove_attr(e, Namespace::Table, "style-name"), "z");
    EXPECT_EQ(attr_value(e, Namespace::Table, "style-name"), "y");
    EXPECT_EQ(remove_attr(e, Namespace::Table, "nothing"), std::nullopt);
    // The added attribute went to the end, after other.
    EXPECT_EQ(write(e), "<a xmlns:tbl=\"" + TABLE_URI + "\" other=\"o\" table:style-name=\"y\"/>");
}

// Inline values are searched a word at a time: every length and place, both storage forms,
// and bytes that a careless word search would take for the one looked for.
TEST(Attributes, ValueContainsFindsTheByteAtEveryPlace) {
    // Every length from 0 to 14 with '[' at each place, or nowhere when at equals length.
    for (std::size_t length = 0; length <= 14; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            std::string value(length, 'Z');
            if (at < length) value[at] = '[';
            const XmlAttribute read_back(QName::make("", "a", std::nullopt), value);
            EXPECT_EQ(read_back.value_contains('['), at < length) << length << " " << at;
        }
        // Neighbours of '[' (0x5B) in the byte order, and the length byte's values.
        const std::string near(length, length % 2 ? '\x5A' : '\x5C');
        // The same value is also searched for the byte equal to its own length, which it never
        // holds.
        EXPECT_FALSE(XmlAttribute(QName::make("", "a", std::nullopt), near).value_contains('['));
        EXPECT_FALSE(XmlAttribute(QName::make("", "a", std::nullopt), near).value_contains(static_cast<char>(length)));
    }
    // NUL bytes count as value bytes: a NUL before '[' does not end the search, NUL itself is
    // found, and it is not found in a value without one.
    EXPECT_TRUE(XmlAttribute(QName::make("", "a", std::nullopt), std::string_view("a\0[", 3)).value_contains('['));
    EXPECT_TRUE(XmlAttribute(QName::make("", "a", std::nullopt), std::string_view("\0", 1)).value_contains('\0'));
    EXPECT_FALSE(XmlAttribute(QName::make("", "a", std::nullopt), "abc").value_contains('\0'));
}

TEST(Attributes, Unsigned) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {" 12 ", 12},  {"+3", 3},   {"0", 0},        {"18446744073709551615", UINT64_MAX},
        {"-1", {}},    {"+", {}},   {"-", {}},       {"1.5", {}},
        {"18446744073709551616", {}}, {"", {}}, {"\u00A07\u3000", 7}, {"1 2", {}},
    };
    // Surrounding whitespace, U+00A0 and U+3000 included, is trimmed and a leading plus accepted;
    // a sign alone, a minus, a fraction, an inner space, the empty string and anything past
    // UINT64_MAX all give nullopt.
    for (const auto& c : cases) {
        XmlElement e(QName::make("", "a", std::nullopt));
        set_attr_str(e, QName::make("table", "n", Namespace::Table), c.value);
        EXPECT_EQ(attr_unsigned(e, Namespace::Table, "n"), c.expected) << c.value;
    }
    // An element without the attribute gives nullopt too.
    EXPECT_EQ(attr_unsigned(XmlElement(), Namespace::Table, "n"), std::nullopt);
}

TEST(TextContent, ParagraphParts) {
    // Traced: text:s and text:tab give a space and a tab, span text is kept, the comment, the note
    // with its paragraph and the processing instruction give nothing, line-break gives LF, CDATA
    // text is kept, and the three text:s at the end give four spaces between them.
    auto p = parse(
        "<text:p xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">a<text:s/>b<text:tab/>"
        "<text:span>c</text:span><!--x--><text:note><text:p>n</text:p></text:note><text:line-break/>"
        "<![CDATA[d]]><text:s text:c=\"0\"/><text:s text:c=\"3\"/><?pi?><text:s text:c=\"x\"/></text:p>");
    EXPECT_EQ(text_content(p), "a b\tc\nd    ");
}

TEST(TextContent, SpaceCountIsBounded) {
    // A count of UINT64_MAX is cut to a bounded run; the whole result is 65536 characters.
    auto p = parse(
        "<t:p xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><t:s t:c=\"18446744073709551615\"/></t:p>");
    EXPECT_EQ(text_content(p).size(), 65536u);
}

TEST(QNameFor, UsesTheRootsPrefix) {
    auto with_tbl = parse("<r xmlns:tbl=\"" + TABLE_URI + "\"/>");
    auto with_default = parse("<r xmlns=\"" + TABLE_URI + "\"/>");
    auto bare = parse("<r/>");
    // Writes the name qname_for gives for ns, with the root's attributes as the declarations it
    // can choose from.
    auto name = [](const XmlElement& root, OptNamespace ns) {
        std::string out;
        write_qname(out, qname_for(root.attributes(), ns, "table-row"));
        return out;
    };
    // With no declaration the Table namespace takes the prefix table.
    EXPECT_EQ(name(bare, Namespace::Table), "table:table-row");
    EXPECT_EQ(name(with_tbl, Namespace::Table), "tbl:table-row");
    // A default-namespace declaration is not used; the name still gets table.
    EXPECT_EQ(name(with_default, Namespace::Table), "table:table-row");
    // A namespace with neither a declared nor a known prefix gets none, as does no namespace.
    EXPECT_EQ(name(with_tbl, Namespace::other(TABLE_URI + "x")), "table-row");
    EXPECT_EQ(name(with_tbl, std::nullopt), "table-row");
    // Whatever prefix is chosen, the name keeps the namespace it was asked for.
    auto q = qname_for(with_tbl.attributes(), Namespace::Table, "table-row");
    EXPECT_EQ(q.ns(), OptNamespace(Namespace::Table));
    auto other = parse("<r xmlns:o=\"urn:x\"/>");
    // A declared prefix is used for an other namespace too.
    EXPECT_EQ(name(other, Namespace::other("urn:x")), "o:table-row");
}

namespace {

// A plain model of an element for checking the copy-on-write storage against.
struct Model {
    // Each step's tree output is compared with this value model's xml(), built from the same
    // edits.
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    // A text child has element false and its text in text; an element child has element true and e
    // set.
    struct Child {
        bool element;
        std::string text;
        std::shared_ptr<Model> e;  // copied deeply on copy below
    };
    std::vector<Child> kids;

    // What the tree makes of its children: texts side by side become one.
    static void join_texts(std::vector<Child>& kids) {
        // i is not advanced after a join, so a run of three texts x, y, z becomes the one text
        // xyz.
        for (std::size_t i = 1; i < kids.size();) {
            if (!kids[i].element && !kids[i - 1].element) {
                kids[i - 1].text += kids[i].text;
                kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }

    // Gives a copy that shares no child with this one, the model of a copy that shares nothing.
    Model deep() const {
        Model m{name, attrs, {}};
        for (const auto& k : kids) m.kids.push_back({k.element, k.text, k.e ? std::make_shared<Model>(k.e->deep()) : nullptr});
        return m;
    }
    // Always writes an end tag and escapes nothing; the random texts and values are lowercase
    // letters only, so no escape can arise.
    std::string xml() const {
        std::string s = "<" + name;
        for (const auto& [n, v] : attrs) s += " " + n + "=\"" + v + "\"";
        s += ">";
        for (const auto& k : kids) s += k.element ? k.e->xml() : k.text;
        return s + "</" + name + ">";
    }
};

QName plain(const std::string& n) { return QName::make("", n, std::nullopt); }

}  // namespace

TEST(Copy, RandomEditsOnCopiesMatchDeepCopies) {
    std::uint64_t seed = 12345;
    // A fixed-seed linear congruential step, so every run makes the same edits; the high bits give
    // a number below n, and n of 0 gives 0.
    auto rnd = [&](std::size_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return n == 0 ? 0 : static_cast<std::size_t>((seed >> 33) % n);
    };
    XmlElement root(plain("r"));
    Model model{"r", {}, {}};
    std::vector<std::pair<XmlElement, std::string>> snapshots;
    // One random letter, repeated 20 times about one time in three and 3 times otherwise.
    auto text = [&] { return std::string(rnd(3) == 0 ? 20 : 3, static_cast<char>('a' + rnd(26))); };
    for (int step = 0; step < 3000; ++step) {
        std::size_t n = model.kids.size();
        // Each step makes one of eleven kinds of change on both the tree and the model.
        switch (rnd(11)) {
            case 0: {
                auto t = text();
                std::size_t at = rnd(n + 1);
                root.insert_child(at, XmlNode::make_text(t));
                model.kids.insert(model.kids.begin() + at, {false, t, nullptr});
                break;
            }
            case 1: {
                std::size_t at = rnd(n + 1);
                std::string name = "e" + std::to_string(rnd(5));
                root.insert_child(at, XmlElement(plain(name)));
                model.kids.insert(model.kids.begin() + at, {true, "", std::make_shared<Model>(Model{name, {}, {}})});
                break;
            }
            case 2:
                if (n) {
                    // b lies in [a, n], so an empty range is erased too.
                    std::size_t a = rnd(n), b = a + rnd(n - a + 1);
                    root.erase_children(a, b);
                    model.kids.erase(model.kids.begin() + a, model.kids.begin() + b);
                }
                break;
            case 3:
                if (n) {  // insert a copy of some of its own children
                    std::size_t a = rnd(n), b = a + rnd(std::min<std::size_t>(n - a, 3) + 1), at = rnd(n + 1);
                    // The source range is a view of the children of the very element being
                    // inserted into.
                    root.insert_children(at, root.children().subrange(a, b - a));
                    std::vector<Model::Child> copies;
                    for (std::size_t i = a; i < b; ++i) {
                        const auto& k = model.kids[i];
                        // The model copies deeply, so later edits of the originals never show in
                        // the copies.
                        copies.push_back({k.element, k.text, k.e ? std::make_shared<Model>(k.e->deep()) : nullptr});
                    }
                    model.kids.insert(model.kids.begin() + at, copies.begin(), copies.end());
                }
                break;
            case 4:
                if (n) {
                    std::size_t at = rnd(n);
                    auto t = text();
                    root.replace_child(at, XmlNode::make_text(t));
                    model.kids[at] = {false, t, nullptr};
                }
                break;
            case 5:
            case 6:
                if (n) {  // change a child element in place
                    std::size_t at = rnd(n);
                    // Only element children are changed; a text gives nullptr and both sides stay
                    // as they were.
                    if (XmlElement* c = root.child_element_mut(at)) {
                        auto& m = *model.kids[at].e;
                        if (rnd(2)) {
                            auto t = text();
                            c->push_child(XmlNode::make_text(t));
                            m.kids.push_back({false, t, nullptr});
                            // The child's texts are joined here, since the join after the switch
                            // covers only the root's children.
                            Model::join_texts(m.kids);
                        } else {
                            std::string an = "a" + std::to_string(rnd(3)), v = text();
                            // set_attr_str replaces an attribute of the same name or appends a new
                            // one, and the model does the same.
                            set_attr_str(*c, plain(an), v);
                            auto it = std::find_if(m.attrs.begin(), m.attrs.end(), [&](auto& p) { return p.first == an; });
                            if (it != m.attrs.end()) it->second = v;
                            else m.attrs.emplace_back(an, v);
                        }
                    }
                }
                break;
            case 7: {
                std::string an = "a" + std::to_string(rnd(4));
                if (rnd(2)) {
                    auto v = text();
                    std::size_t at = rnd(model.attrs.size() + 1);
                    // Only a name not present yet is inserted, so names stay unique and a removal
                    // takes the only match.
                    if (std::none_of(model.attrs.begin(), model.attrs.end(), [&](auto& p) { return p.first == an; })) {
                        root.insert_attribute(at, XmlAttribute(plain(an), v));
                        model.attrs.insert(model.attrs.begin() + at, {an, v});
                    }
                } else {
                    auto removed = remove_attr(root, std::nullopt, an);
                    auto it = std::find_if(model.attrs.begin(), model.attrs.end(), [&](auto& p) { return p.first == an; });
                    EXPECT_EQ(removed.has_value(), it != model.attrs.end());
                    if (it != model.attrs.end()) model.attrs.erase(it);
                }
                break;
            }
            case 8:
                // The snapshot is a clone, paired with the model's text at that moment.
                snapshots.emplace_back(clone_element(root), model.xml());
                break;
            case 9:
                if (!snapshots.empty() && rnd(4) == 0) {  // undo: go back to a snapshot
                    std::size_t at = rnd(snapshots.size());
                    // Assigning a snapshot gives root its content; the model is then rebuilt from
                    // that tree by fill.
                    root = snapshots[at].first;
                    ASSERT_EQ(write(root), snapshots[at].second);
                    model = Model{"r", {}, {}};
                    std::function<void(const XmlElement&, Model&)> fill = [&](const XmlElement& e, Model& m) {
                        for (const auto& a : e.attributes()) m.attrs.emplace_back(std::string(a.name().local()), std::string(a.value()));
                        for (const auto& k : e.children()) {
                            if (k.is_element()) {
                                auto sub = std::make_shared<Model>(Model{std::string(k.element().name().local()), {}, {}});
                                fill(k.element(), *sub);
                                m.kids.push_back({true, "", sub});
                            } else {
                                m.kids.push_back({false, std::string(k.text()), nullptr});
                            }
                        }
                    };
                    fill(root, model);
                }
                break;
            case 10:
                if (rnd(8) == 0) {
                    root.clear_children();
                    model.kids.clear();
                } else {
                    // Reserving room must not change what the element holds.
                    root.reserve_children(n + rnd(10));
                }
                break;
        }
        // Joined after every step, so the model has the children the tree should have.
        Model::join_texts(model.kids);
        // The model writes every element with an end tag, so the root is kept from the
        // empty-element form.
        root.set_self_closing(false);
        ASSERT_EQ(write(root), model.xml()) << "step " << step;
        // The counts are compared too, so two texts left side by side in the tree would show even
        // though the text is the same.
        ASSERT_EQ(root.child_count(), model.kids.size()) << "step " << step;
    }
    // However its storage grew, and whatever its changes put side by side, a tree keeps the
    // text invariants and equals what it reads back as.
    std::function<bool(const XmlElement&)> keeps_invariants = [&](const XmlElement& e) {
        // No text may be empty or follow another text, at any depth.
        auto kids = e.children();
        for (std::size_t i = 0; i < kids.size(); ++i) {
            if (kids[i].is_text() && (kids[i].text().empty() || (i > 0 && kids[i - 1].is_text()))) return false;
            if (kids[i].is_element() && !keeps_invariants(kids[i].element())) return false;
        }
        return true;
    };
    std::size_t compared = 0;
    // The snapshots are checked only after all 3000 steps, so a later edit that had reached an
    // earlier clone would show here.
    for (const auto& [snap, xml] : snapshots) {
        EXPECT_EQ(write(snap), xml);
        EXPECT_TRUE(keeps_invariants(snap)) << xml;
        auto again = parse_xml(xml, "x");
        ASSERT_TRUE(again);
        EXPECT_TRUE(elements_equal(snap, *again)) << xml;
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

TEST(Storage, FreedTreesGiveTheirBlocksBack) {
    std::string xml = "<t:table xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\">";
    // Twenty thousand rows, each a cell with two attributes and a text, so the tree needs many
    // blocks.
    for (int r = 0; r < 20000; ++r) {
        xml += "<t:table-row><t:table-cell t:v=\"" + std::to_string(r) + "\" t:w=\"a somewhat longer value\">row " +
               std::to_string(r) + " with a longer text</t:table-cell></t:table-row>";
    }
    xml += "</t:table>";
    // Counted before parsing, so only what this tree takes is measured.
    const std::size_t before = zavu::core::xml::arena::block_bytes_in_use();
    {
        auto tree = parse_xml(xml, "x");
        ASSERT_TRUE(tree);
        // No growth means the nodes did not come from blocks, so nothing below could be measured.
        if (zavu::core::xml::arena::block_bytes_in_use() == before) {
            GTEST_SKIP() << "under the sanitizers every object is allocated on its own";
        }
        // The tree must hold more block bytes than half the length of its text.
        EXPECT_GT(zavu::core::xml::arena::block_bytes_in_use(), before + xml.size() / 2);
        // Edits on copies, each copy dropped again.
        for (int i = 0; i < 100; ++i) {
            // Each copy starts out sharing the tree; the two edits give it nodes of its own, which
            // are freed when it goes out of scope.
            XmlElement copy = *tree;
            // Path {i * 7, 0} is the cell of row i * 7, at most row 693, and the element edited
            // next is row i.
            set_attr_str(*copy.descendant_mut({static_cast<std::size_t>(i * 7), 0}), plain("x"), "changed value, long");
            copy.child_element_mut(static_cast<std::size_t>(i))->push_child(XmlNode::make_text("more text, long enough"));
        }
    }
    // What is left is at most the block the thread is filling.
    EXPECT_LE(zavu::core::xml::arena::block_bytes_in_use(), before + zavu::core::xml::arena::BLOCK_SIZE);
}
