/*
 * Finds every regular file with a .ods, .ots or .fods extension under the corpus directory, names
 * each relative to it, and reads a file's bytes unchanged.
 */
#include "core/support/corpus_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace zavu::test {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(QELG_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext == ".ods" || ext == ".ots" || ext == ".fods") files.push_back(entry.path());
    }
    // Sorting gives a stable test order, since directory iteration order is unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

// generic_string uses forward slashes on every platform.
std::string corpus_name(const fs::path& path) { return fs::relative(path, QELG_CORPUS_DIR).generic_string(); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zavu::test
