/*
 * Reads benchmark inputs from disk: a whole file, or one entry of a ZIP package through libzip.
 * Either read yields nullopt when the file, package or entry cannot be opened or read in full.
 */
#include "support/corpus_file.hpp"

#include <zip.h>

#include <fstream>
#include <iterator>

namespace zavu::bench {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads to end of file through stream-buffer iterators, so binary bytes come back unchanged.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> package_entry(const std::string& package_path, const std::string& entry) {
    int err = 0;
    zip_t* zip = zip_open(package_path.c_str(), ZIP_RDONLY, &err);
    if (zip == nullptr) return std::nullopt;
    std::optional<std::string> result;
    zip_stat_t st;
    // The entry's uncompressed size from the stat sizes the buffer before any byte is read.
    if (zip_stat(zip, entry.c_str(), 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(zip, entry.c_str(), 0)) {
            std::string data(st.size, '\0');
            // A short read leaves `result` empty, so a partly read entry is never returned.
            if (zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size)) result = std::move(data);
            zip_fclose(f);
        }
    }
    // The package was opened read-only, so it is closed without writing anything back.
    zip_discard(zip);
    return result;
}

}  // namespace zavu::bench
