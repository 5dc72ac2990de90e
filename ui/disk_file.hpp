// ui/disk_file.hpp: reading a whole file, and replacing a file so that the target is only ever
// the old file or the complete new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zavu::ui {

// The system's description of an error number, then " (os error N)":
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The most that read_file takes unless told otherwise: a quarter of the physical memory, or of the
// address-space limit when that is lower.
std::uint64_t readable_file_limit();

// What tells one version of a file from another without reading it: the file's identity and the
// size and modification time of its contents.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of what the path names now, following links; none when nothing can be found there.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The whole regular file, when it holds at most `limit` bytes. On failure the reason: the failing
// operation's text, "too large to open", or what the path names instead of a regular file (a
// named pipe, a device, a socket), which is refused without being read, so that nothing blocks.
// `stamp`, when given, receives the stamp of the file that was read.
std::expected<std::vector<std::byte>, std::string> read_file(const std::filesystem::path& path,
                                                             std::uint64_t limit = readable_file_limit(),
                                                             FileStamp* stamp = nullptr);

// Writes `bytes` to temporary_path(target), flushes it to the device, renames it over `target`
// and syncs the folder, so that after a power loss the target is the old file or the new one.
// The temporary file is never reached through a symbolic link (a leftover is removed and the
// file is created afresh). When the target exists it is created with mode 0600 and given the
// target's permission bits (following a link at the target) before anything is written; a new
// target gets 0666 less the umask. On failure the temporary file is removed and the target is
// untouched, except when only the final sync of the folder failed: the target has then been
// replaced, but the error is still reported since the replacement may not survive a crash.
// `stamp`, when given, receives the stamp of the new file as soon as it has replaced the target
// (so also when only the sync of the folder failed).
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                              std::optional<FileStamp>* stamp = nullptr);

}  // namespace zavu::ui
