// Long child lists: their storage in shared chunks must behave exactly as one array would.
#include <gtest/gtest.h>

#include "core/support/edit_fixture.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"
#include "core/xml/writer.hpp"

using namespace zavu::core::xml;

namespace {

const auto parse = zavu::test::parse_document;

std::string write(const XmlElement& e) { return zavu::test::xml_text(e); }

QName plain(const std::string& n) { return QName::make("", n, std::nullopt); }

// Children that stay apart when read back (no text), some with values stored out of line.
std::string item(std::size_t n) {
    if (n % 3 == 0) return "<!--comment number " + std::to_string(n) + "-->";
    if (n % 3 == 1) return "<e k=\"" + std::to_string(n) + "\"/>";
    return "<e k=\"a value too long to be inline " + std::to_string(n) + "\"/>";
}

XmlNode node_of(const std::string& xml) {
    XmlElement holder = parse("<h>" + xml + "</h>");
    return holder.child(0);
}

std::string text_of(const XmlNode& n) {
    if (n.is_element()) return write(n.element());
    return "<!--" + std::string(n.text()) + "-->";
}

std::string list_xml(const std::vector<std::string>& items) {
    std::string s = "<r>";
    for (const auto& i : items) s += i;
    return s + "</r>";
}

std::vector<std::string> read_all(ChildRange kids) {
    std::vector<std::string> out;
    for (const auto& k : kids) out.push_back(text_of(k));
    return out;
}

}  // namespace

// Inserts and erases of every size at every place, on a list that crosses the chunk bound
// both ways, with snapshots taken along the way; each must keep what it had, and every
// list must read, index and compare as the plain list it stands for.
TEST(Chunks, RandomEditsOnALongListMatchAPlainList) {
    std::uint64_t seed = 99;
    auto rnd = [&](std::size_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return n == 0 ? 0 : static_cast<std::size_t>((seed >> 33) % n);
    };
    std::vector<std::string> model;
    for (std::size_t i = 0; i < 1500; ++i) model.push_back(item(i));
    XmlElement root = parse(list_xml(model));
    std::size_t next = 1500;
    std::vector<std::pair<XmlElement, std::string>> snapshots;

    for (int step = 0; step < 1500; ++step) {
        const std::size_t n = model.size();
        switch (rnd(9)) {
            case 0: {  // one node, often next to the last one, as rows are typed in
                std::size_t at = rnd(2) ? rnd(n + 1) : n;
                std::string x = item(next++);
                root.insert_child(at, node_of(x));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), x);
                break;
            }
            case 1: {  // a block, up to several chunks long
                std::size_t at = rnd(n + 1), m = 1 + rnd(rnd(4) == 0 ? 900 : 40);
                std::vector<XmlNode> nodes;
                std::vector<std::string> xs;
                for (std::size_t j = 0; j < m; ++j) {
                    xs.push_back(item(next++));
                    nodes.push_back(node_of(xs.back()));
                }
                root.insert_children(at, nodes);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), xs.begin(), xs.end());
                break;
            }
            case 2: {  // a copy of its own children
                if (n == 0) break;
                std::size_t a = rnd(n), b = a + rnd(std::min<std::size_t>(n - a, 600) + 1), at = rnd(n + 1);
                root.insert_children(at, root.children().subrange(a, b - a));
                std::vector<std::string> copies(model.begin() + static_cast<std::ptrdiff_t>(a),
                                                model.begin() + static_cast<std::ptrdiff_t>(b));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), copies.begin(), copies.end());
                break;
            }
            case 3: {  // a range, short or spanning chunks; the list sometimes falls below the bound
                if (n == 0) break;
                std::size_t a = rnd(n), len = rnd(4) == 0 ? rnd(n - a + 1) : rnd(std::min<std::size_t>(n - a, 30) + 1);
                if (rnd(12) == 0) {  // down to a short list, kept on either side
                    std::size_t keep = std::min(n, rnd(detail::FLAT_MAX));
                    a = rnd(keep + 1);
                    len = n - keep;
                }
                root.erase_children(a, a + len);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(a),
                            model.begin() + static_cast<std::ptrdiff_t>(a + len));
                break;
            }
            case 4: {
                if (n == 0) break;
                std::size_t at = rnd(n);
                std::string x = item(next++);
                root.replace_child(at, node_of(x));
                model[at] = x;
                break;
            }
            case 5: {  // change a child element in place
                if (n == 0) break;
                std::size_t at = rnd(n);
                if (XmlElement* e = root.child_element_mut(at)) {
                    std::string v = "changed " + std::to_string(step);
                    set_attr_str(*e, plain("k"), v);
                    model[at] = "<e k=\"" + v + "\"/>";
                }
                break;
            }
            case 6:
                snapshots.emplace_back(clone_element(root), list_xml(model));
                break;
            case 7:
                if (!snapshots.empty() && rnd(3) == 0) {  // undo: back to a snapshot
                    std::size_t at = rnd(snapshots.size());
                    root = snapshots[at].first;
                    model = read_all(root.children());
                    ASSERT_EQ(list_xml(model), snapshots[at].second);
                }
                break;
            case 8:
                for (int j = 0; j < 300; ++j) {
                    model.push_back(item(next++));
                    root.push_child(node_of(model.back()));
                }
                break;
        }
        ASSERT_EQ(root.child_count(), model.size()) << "step " << step;
        ASSERT_EQ(write(root), list_xml(model)) << "step " << step;
        if (step % 50 == 0) {
            ChildRange kids = root.children();
            ASSERT_EQ(read_all(kids), model);
            for (std::size_t probe = 0; probe < 20 && !model.empty(); ++probe) {
                std::size_t i = rnd(model.size());
                ASSERT_EQ(text_of(kids[i]), model[i]);
                ASSERT_EQ(text_of(root.child(i)), model[i]);
                ASSERT_EQ(text_of(*(kids.begin() + static_cast<std::ptrdiff_t>(i))), model[i]);
                std::size_t len = rnd(model.size() - i + 1);
                auto part = kids.subrange(i, len);
                ASSERT_EQ(part.end() - part.begin(), static_cast<std::ptrdiff_t>(len));
                ASSERT_EQ(read_all(part), std::vector<std::string>(model.begin() + static_cast<std::ptrdiff_t>(i),
                                                                   model.begin() + static_cast<std::ptrdiff_t>(i + len)));
            }
            // Read back, the list is chunked from scratch; it still equals the edited one.
            XmlElement again = parse(list_xml(model));
            ASSERT_TRUE(elements_equal(root, again)) << "step " << step;
            ASSERT_TRUE(elements_equal(again, root)) << "step " << step;
            if (!model.empty()) {
                std::size_t at = rnd(model.size());
                again.replace_child(at, XmlNode::make_comment("different"));
                ASSERT_FALSE(elements_equal(root, again)) << "step " << step << " at " << at;
            }
        }
    }
    for (const auto& [snap, xml] : snapshots) EXPECT_EQ(write(snap), xml);
}

// Writing one child of a long list copies the chunk that holds it and nothing else: the
// other children are still the very nodes the snapshot holds.
TEST(Chunks, WritingAChildUnsharesOnlyItsChunk) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < 3000; ++i) items.push_back(item(i));
    XmlElement root = parse(list_xml(items));
    const XmlElement snapshot = clone_element(root);

    XmlElement* e = root.child_element_mut(1501);
    ASSERT_NE(e, nullptr);
    set_attr_str(*e, plain("k"), "new");

    EXPECT_EQ(write(snapshot), list_xml(items));
    EXPECT_NE(&root.child(1501), &snapshot.child(1501));
    std::size_t shared = 0;
    for (std::size_t i = 0; i < items.size(); ++i) shared += &root.child(i) == &snapshot.child(i);
    EXPECT_GE(shared, items.size() - detail::CHUNK_NODES);
    EXPECT_LT(shared, items.size());

    // A shape change in the middle leaves the far ends shared too.
    XmlElement other = clone_element(snapshot);
    other.insert_child(1500, XmlNode::make_comment("inserted"));
    other.erase_children(700, 705);
    EXPECT_EQ(&other.child(0), &snapshot.child(0));
    EXPECT_EQ(&other.child(other.child_count() - 1), &snapshot.child(snapshot.child_count() - 1));
    EXPECT_EQ(write(snapshot), list_xml(items));
}

// Freeing, copying, comparing and writing go without recursion, however deep the tree and
// however many of its levels hold long lists.
TEST(Chunks, DeepTreesOfLongListsNeedNoDeepStack) {
    XmlElement wide(plain("w"));
    for (std::size_t i = 0; i < detail::FLAT_MAX + 100; ++i) wide.push_child(XmlNode::make_comment("c"));
    constexpr int DEPTH = 100000;
    XmlElement chain(plain("leaf"));
    for (int level = 0; level < DEPTH; ++level) {
        XmlElement parent = level % 10 == 0 ? wide : XmlElement(plain("n"));
        parent.push_child(std::move(chain));
        chain = std::move(parent);
    }
    XmlElement copy = clone_element(chain);
    EXPECT_TRUE(elements_equal(chain, copy));
    XmlElement* deep = &copy;
    for (int level = 0; level < DEPTH - 1; ++level) deep = deep->child_element_mut(deep->child_count() - 1);
    deep->set_name(plain("changed"));
    EXPECT_FALSE(elements_equal(chain, copy));
    std::string out;
    write_element(out, chain);
    EXPECT_TRUE(out.starts_with("<n><n>"));
    EXPECT_NE(out.find("<leaf></leaf>"), std::string::npos);
    chain = XmlElement();
    copy = XmlElement();
}
