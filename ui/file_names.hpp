// ui/file_names.hpp: how the shell reads and names operating-system paths.
//
// Paths are byte strings that need not be UTF-8. The last component of a path is read the way
// the shell shows it: a trailing "/" and "." components after the first do not count, so
// budget.ods/ and budget.ods/. both end in budget.ods; the root, "..", a path that is only "."
// and the empty path have no file name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zavu::ui {

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The path's file name as its bytes, when its last component is an ordinary name.
std::optional<std::string> file_name_bytes(const std::filesystem::path& path);

// The text by which a path is named in messages, in the title and in the save dialog: its file
// name, else the whole path ("/", "", "..", "."), converted by lossy_utf8.
std::string display_file_name(const std::filesystem::path& path);

// The path without its last component; none for a path without one (the root, the empty path).
// A bare name has the empty path as its folder.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// A file name without an extension (no "." at all, or only a leading one: budget, .budget) gets
// "." and `extension` appended; every other path comes back as it is (budget.xlsx, budget.).
std::filesystem::path with_default_extension(const std::filesystem::path& path, std::string_view extension);

// Where a save writes before it renames: beside the target, named display_file_name(target)
// followed by ".part". When that name would be longer than `longest_name` bytes (the folder's
// limit), it is a prefix of the display name, "~", eight hex digits drawn from the whole file
// name and ".part": still in the same folder, and the same for every save of that target.
std::filesystem::path temporary_path(const std::filesystem::path& target, std::size_t longest_name = 255);

}  // namespace zavu::ui
