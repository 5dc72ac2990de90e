// bench/support/corpus_file.hpp: package entries from files on disk, for benchmarks.
#pragma once

#include <optional>
#include <string>

namespace zavu::bench {

// The bytes of a file, or nullopt.
std::optional<std::string> read_file(const std::string& path);
// One entry of a ZIP package on disk, uncompressed; nullopt when it cannot be read.
std::optional<std::string> package_entry(const std::string& package_path, const std::string& entry);

}  // namespace zavu::bench
