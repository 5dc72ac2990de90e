// Builds the StyleSet of every corpus package and resolves each of its styles: no file,
// damaged or not, may crash or hang the build or the resolution.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/style.hpp"
#include "core/xml/reader.hpp"

namespace zavu::core {
namespace {

std::optional<std::string> read_entry(zip_t* archive, const char* name) {
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
    zip_file_t* file = zip_fopen(archive, name, 0);
    if (!file) return std::nullopt;
    std::string data(stat.size, '\0');
    zip_int64_t read = zip_fread(file, data.data(), data.size());
    zip_fclose(file);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
    return data;
}

TEST(StyleCorpus, EveryPackageBuildsAndResolves) {
    std::size_t built = 0, resolved = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(QELG_CORPUS_DIR)) {
        if (!item.is_regular_file()) continue;
        std::string path = item.path().string();
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (!archive) continue;  // not a ZIP
        auto content_bytes = read_entry(archive, "content.xml");
        auto styles_bytes = read_entry(archive, "styles.xml");
        zip_close(archive);
        if (!content_bytes) continue;
        auto content = xml::parse_xml(*content_bytes, "content.xml");
        if (!content) continue;  // malformed or encrypted on purpose
        std::optional<xml::XmlElement> styles;
        if (styles_bytes) {
            auto parsed = xml::parse_xml(*styles_bytes, "styles.xml");
            if (!parsed) continue;
            styles = std::move(*parsed);
        }
        SCOPED_TRACE(path);
        StyleSet set = StyleSet::build(styles ? &*styles : nullptr, *content);
        for (const auto& [key, entry] : set.styles) {
            auto first = set.resolve(key.family, key.name);
            ASSERT_TRUE(first);
            EXPECT_EQ(set.resolve(key.family, key.name), first);
            ++resolved;
        }
        for (StyleFamily family : {StyleFamily::TableCell, StyleFamily::TableColumn, StyleFamily::TableRow})
            ASSERT_TRUE(set.resolve(family, "no such style"));
        ++built;
    }
    // Most of the corpus is well-formed; a walk that found almost nothing has gone wrong.
    EXPECT_GT(built, 100u);
    EXPECT_GT(resolved, 1000u);
}

}  // namespace
}  // namespace zavu::core
