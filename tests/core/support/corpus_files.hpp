// The files of the shared corpus, for the tests that go over all of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zavu::test {

// Every .ods, .ots and .fods file below the corpus, sorted by path.
std::vector<std::filesystem::path> corpus_files();
// The path below the corpus, with "/" between its parts.
std::string corpus_name(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);

}  // namespace zavu::test
