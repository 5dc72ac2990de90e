// Every XML part of every corpus file that the reader accepts writes out and reads back
// as an equal tree; deep trees go through every walk without exhausting the stack.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/xml/reader.hpp"
#include "core/xml/writer.hpp"

using namespace zavu::core::xml;

namespace {

// Reads the file's bytes unchanged; a file that cannot be opened gives an empty string, which
// xml_parts then reports as unreadable.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One entry of a package: its name inside the archive and its uncompressed bytes.
struct Part {
    std::string name;
    std::string data;
};

// The XML entries of a package; nullopt when libzip cannot read it.
std::optional<std::vector<Part>> xml_parts(const std::string& bytes) {
    // An empty buffer counts as unreadable without asking libzip at all.
    if (bytes.empty()) return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 the source only borrows bytes, so bytes must outlive the archive, which it does
    // until zip_discard below.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (src == nullptr) return std::nullopt;
    zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &error);
    // When opening fails the source is still the caller's to free; once opening succeeds the
    // archive owns it, and zip_discard releases both.
    if (zip == nullptr) {
        zip_source_free(src);
        return std::nullopt;
    }
    std::vector<Part> parts;
    bool ok = true;
    zip_int64_t n = zip_get_num_entries(zip, 0);
    // The ok test ends the walk at the first entry that cannot be read.
    for (zip_int64_t i = 0; i < n && ok; ++i) {
        std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        // Only entries whose names end in .xml or .rdf are read; every other entry is skipped.
        if (!name.ends_with(".xml") && !name.ends_with(".rdf")) continue;
        zip_stat_t st;
        zip_file_t* f = nullptr;
        // The entry is opened only when its stat succeeded, and f is set inside the condition
        // itself.
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            (f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)) == nullptr) {
            ok = false;
            break;
        }
        // The buffer is sized from the stat; a short read clears ok, which ends the loop and makes
        // the whole result nullopt, dropping every part gathered so far.
        std::string data(st.size, '\0');
        ok = zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_fclose(f);
        parts.push_back({name, std::move(data)});
    }
    zip_discard(zip);
    if (!ok) return std::nullopt;
    return parts;
}

// Writes the tree, reads that text back, and needs an equal tree and then, on a second write, the
// very same bytes, so writing reaches a fixed point after one pass. A failed ASSERT here returns
// from this helper only, not from the test.
void expect_round_trip(const XmlElement& tree, const std::string& where) {
    std::string written;
    write_element(written, tree);
    auto again = parse_xml(written, "again");
    ASSERT_TRUE(again) << where << ": " << again.error().message();
    EXPECT_TRUE(elements_equal(tree, *again)) << where;
    std::string rewritten;
    write_element(rewritten, *again);
    EXPECT_EQ(written, rewritten) << where;
}

}  // namespace

// Only .ods and .ots files are unpacked; a .fods file is one flat XML text and is read whole.
TEST(XmlCorpus, EveryAcceptedPartReadsBackEqual) {
    std::size_t parsed = 0, refused = 0, unreadable = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QELG_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        auto ext = entry.path().extension();
        if (ext != ".ods" && ext != ".ots" && ext != ".fods") continue;
        std::string bytes = read_file(entry.path());
        std::vector<Part> parts;
        // A flat file is its own single part, labelled "(flat)" in failure messages.
        if (ext == ".fods") {
            parts.push_back({"(flat)", std::move(bytes)});
        } else if (auto p = xml_parts(bytes)) {
            parts = std::move(*p);
        } else {
            ++unreadable;  // not a ZIP, or a damaged one: nothing to read here
            continue;
        }
        for (const auto& part : parts) {
            auto where = entry.path().string() + "!" + part.name;
            auto tree = parse_xml(part.data, part.name);
            // A refused part is counted, not failed: the test claims round tripping only for what
            // the reader accepts.
            if (!tree) {
                ++refused;
                continue;
            }
            ++parsed;
            expect_round_trip(*tree, where);
            // A clone must compare equal to the tree it was taken from.
            auto copy = clone_element(*tree);
            EXPECT_TRUE(elements_equal(copy, *tree)) << where;
        }
    }
    std::cout << parsed << " parts read back, " << refused << " refused, " << unreadable
              << " files skipped as unreadable packages\n";
    // Guards against a corpus directory that is missing or nearly empty, which would otherwise
    // pass with nothing checked.
    EXPECT_GT(parsed, 300u);
}

TEST(XmlCorpus, DeepTreeSurvivesEveryWalk) {
    // The root plus MAX_XML_DEPTH - 1 spans nest exactly MAX_XML_DEPTH levels, the deepest the
    // reader accepts.
    std::string xml = "<t:p xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">";
    for (std::size_t i = 1; i < MAX_XML_DEPTH; ++i) xml += "<t:span>";
    xml += "x";
    for (std::size_t i = 1; i < MAX_XML_DEPTH; ++i) xml += "</t:span>";
    xml += "</t:p>";
    auto tree = parse_xml(xml, "deep.xml");
    ASSERT_TRUE(tree) << tree.error().message();
    std::string written;
    write_element(written, *tree);
    auto again = parse_xml(written, "deep.xml");
    ASSERT_TRUE(again);
    EXPECT_TRUE(elements_equal(*tree, *again));
    EXPECT_EQ(text_content(*again), "x");

    // A copy changed at the bottom: path copying all the way down, then both freed.
    auto copy = clone_element(*tree);
    // Follows the first child while it is an element, which ends at the innermost span whose only
    // child is the text "x".
    XmlElement* e = &copy;
    while (e->has_children() && e->child(0).is_element()) e = e->child_element_mut(0);
    e->replace_child(0, XmlNode::make_text("y"));
    // The two trees differ only in the deepest text, so equality must walk the full depth to see
    // it.
    EXPECT_FALSE(elements_equal(*tree, copy));
    EXPECT_EQ(text_content(copy), "y");
    EXPECT_EQ(text_content(*tree), "x");
}
