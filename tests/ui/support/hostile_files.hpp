// tests/ui/support/hostile_files.hpp: things at a path that a reader must refuse at once,
// without blocking and without taking them into memory.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavu::ui::testing {

struct HostilePath {
    std::string what;
    std::filesystem::path path;
    std::string reason;  // why a read refuses it
};

// Made in `folder`: a sparse file of 64 GiB, a FIFO with no writer, a Unix socket and a folder;
// and /dev/zero, a device that never ends.
std::vector<HostilePath> hostile_paths(const std::filesystem::path& folder);

// Runs `work` where `file` may not be read: as root, in a child that has given up root for the
// user nobody, who may pass through the file's folder and the one above it (both the test's own);
// otherwise after taking the file's permission bits away. What `work` returned, or none when
// neither is possible here.
std::optional<std::string> with_unreadable_file(const std::filesystem::path& file,
                                                const std::function<std::string()>& work);

}  // namespace zavu::ui::testing
