// Every file of the shared corpus either opens or is refused with the error its defect calls
// for; every file that opens saves unchanged into a package that reads back entry for entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <unistd.h>

#include "core/document.hpp"
#include "core/support/archive_checks.hpp"
#include "core/support/corpus_files.hpp"
#include "core/support/zip_fixture.hpp"
#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

namespace fs = std::filesystem;

// The refused files, by path below the corpus, and the error each must give.
const std::map<std::string, DocumentError>& expected_refusals() {
    static const std::map<std::string, DocumentError> refusals = [] {
        using U = DocumentError::UnreadablePackage;
        using M = DocumentError::MissingPart;
        using W = DocumentError::WrongMediaType;
        std::map<std::string, DocumentError> r;
        for (const char* not_zip : {"python-calamine/empty_file.ods", "odftoolkit/empty_file.ods",
                                    "openspout/non_zip.ods", "roo/type_excel.ods"})
            r.emplace(not_zip, U{"Not a zip archive"});
        // Templates name their own media type, which is not the spreadsheet's.
        for (const char* tpl : {"ezodf/template.ots", "odftoolkit/template.ots"})
            r.emplace(tpl, W{"application/vnd.oasis.opendocument.spreadsheet-template",
                             "application/vnd.oasis.opendocument.spreadsheet"});
        // An Excel workbook renamed: a ZIP archive without a media type and without content.xml.
        r.emplace("roo/type_excelx.ods", M{"content.xml"});
        // Its manifest gives the parts encryption data.
        r.emplace("roo/encrypted-letmein.ods", DocumentError::PasswordProtected{});
        return r;
    }();
    return refusals;
}

// Refusals whose message comes from the XML reader: checked by kind and part only.
const std::map<std::string, std::string>& expected_malformed_parts() {
    static const std::map<std::string, std::string> parts = {
        {"phpspreadsheet/corruptMeta.ods", "meta.xml"},
    };
    return parts;
}

using test::corpus_files;
using test::read_file;

bool is_flat(const fs::path& path) { return path.extension() == ".fods"; }

TEST(Corpus, EveryFileOpensOrIsRefusedAsItsDefectCallsFor) {
    const auto files = corpus_files();
    ASSERT_GT(files.size(), 150u);
    std::size_t opened = 0;
    for (const auto& path : files) {
        const std::string name = test::corpus_name(path);
        SCOPED_TRACE(name);
        const std::string bytes = read_file(path);
        auto document = Document::open(test::as_bytes(bytes));

        if (auto it = expected_refusals().find(name); it != expected_refusals().end()) {
            ASSERT_FALSE(document);
            EXPECT_EQ(document.error(), it->second) << document.error().message();
        } else if (auto part = expected_malformed_parts().find(name); part != expected_malformed_parts().end()) {
            ASSERT_FALSE(document);
            const auto* malformed = document.error().get_if<DocumentError::MalformedXml>();
            ASSERT_TRUE(malformed) << document.error().message();
            EXPECT_EQ(malformed->part, part->second);
        } else if (is_flat(path)) {
            // A flat XML document is no package.
            ASSERT_FALSE(document);
            EXPECT_EQ(document.error(), DocumentError(DocumentError::UnreadablePackage{"Not a zip archive"}));
        } else {
            EXPECT_TRUE(document) << document.error().message();
            if (document) ++opened;
        }
    }
    EXPECT_GT(opened, 100u);
}

// What a save of an unchanged document must keep of each entry.
void expect_same_entries(const std::vector<PackageEntry>& before, const std::vector<PackageEntry>& after) {
    std::vector<const PackageEntry*> expected;
    for (const auto& e : before) {
        if (e.name == "mimetype") {
            expected.push_back(&e);
            break;
        }
    }
    for (const auto& e : before) {
        if (e.name != "mimetype") expected.push_back(&e);
    }
    ASSERT_EQ(after.size(), expected.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const PackageEntry& old = *expected[i];
        const PackageEntry& now = after[i];
        SCOPED_TRACE(old.name);
        EXPECT_EQ(now.name, old.name);
        EXPECT_EQ(now.is_directory, old.is_directory);
        EXPECT_EQ(now.stored, old.name == "mimetype" ? true : old.stored);
        if (old.name != "content.xml" && old.name != "styles.xml") {
            EXPECT_TRUE(entry_data(now) == entry_data(old));
            // Unchanged entries go back as they came, compressed bytes and all.
            EXPECT_EQ(now.packed.has_value(), old.packed.has_value());
            if (now.packed && old.packed) {
                EXPECT_TRUE(now.packed->bytes == old.packed->bytes);
            }
        }
    }
}

TEST(Corpus, UnchangedSaveReadsBackEntryForEntry) {
    const bool have_unzip = std::system("command -v unzip >/dev/null 2>&1") == 0;
    const fs::path temp = fs::temp_directory_path() / ("qelg_corpus_" + std::to_string(getpid()));
    fs::create_directories(temp);
    std::size_t saved = 0;
    for (const auto& path : corpus_files()) {
        const std::string name = test::corpus_name(path);
        SCOPED_TRACE(name);
        const std::string bytes = read_file(path);
        auto document = Document::open(test::as_bytes(bytes));
        if (!document) continue;
        const std::vector<PackageEntry> before = document->entries;
        const bool has_mimetype =
            std::any_of(before.begin(), before.end(), [](const PackageEntry& e) { return e.name == "mimetype"; });

        auto written = write_package(*document);
        ASSERT_TRUE(written) << written.error().message();
        ++saved;
        test::expect_plain_archive(*written);
        if (has_mimetype) {
            auto raw = test::scan_zip(*written);
            ASSERT_TRUE(raw);
            EXPECT_EQ(raw->records.front().name, "mimetype");
        }

        auto reread = open_package(*written);
        ASSERT_TRUE(reread) << reread.error().message();
        expect_same_entries(before, reread->entries);
        EXPECT_EQ(reread->media_type, document->media_type);

        auto reopened = Document::open(*written);
        ASSERT_TRUE(reopened) << reopened.error().message();
        EXPECT_TRUE(xml::elements_equal(reopened->content, document->content));
        ASSERT_EQ(reopened->styles.has_value(), document->styles.has_value());
        if (document->styles) {
            EXPECT_TRUE(xml::elements_equal(*reopened->styles, *document->styles));
        }
        EXPECT_EQ(reopened->metadata, document->metadata);

        // A second save of the reopened document gives the same bytes.
        auto again = write_package(*reopened);
        ASSERT_TRUE(again);
        EXPECT_TRUE(*again == *written);

        if (have_unzip) {
            const fs::path out = temp / "saved.zip";
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(written->data()), static_cast<std::streamsize>(written->size()));
            EXPECT_EQ(std::system(("unzip -tqq '" + out.string() + "' >/dev/null 2>&1").c_str()), 0);
        }
    }
    fs::remove_all(temp);
    EXPECT_GT(saved, 100u);
    if (!have_unzip) std::cerr << "unzip is not installed; the saved archives were not tested with it\n";
}

// The corpus list tags the files that hide a sheet, whichever way their producer hides it.
TEST(Corpus, FilesThatHideASheetShowItNoTab) {
    std::ifstream list(fs::path(QELG_CORPUS_DIR) / "MANIFEST.tsv");
    ASSERT_TRUE(list) << "MANIFEST.tsv is missing";
    std::string line;
    int checked = 0;
    while (std::getline(list, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        if (line.find("hidden-sheet") == std::string::npos || !name.ends_with(".ods")) continue;
        const std::string bytes = read_file(fs::path(QELG_CORPUS_DIR) / name);
        auto document = Document::open(test::as_bytes(bytes));
        if (!document) continue;  // refusals are the test above's business
        ++checked;
        const bool any_hidden =
            std::any_of(document->sheets.begin(), document->sheets.end(), [](const Sheet& s) { return !s.shown; });
        EXPECT_TRUE(any_hidden) << name << ": every sheet is shown";
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace zavu::core
