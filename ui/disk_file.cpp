#include "ui/disk_file.hpp"

#include "ui/file_names.hpp"

#include "ui/i18n.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

namespace zavu::ui {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r, which may return a static text instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

std::string last_error() { return os_error_text(errno); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::expected<void, std::string> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

// After the rename: the folder's entry for the target reaches the device too. A folder that
// cannot be opened for this, or a file system that cannot sync folders, leaves nothing to do.
std::expected<void, std::string> sync_folder(const std::filesystem::path& target) {
    std::filesystem::path folder = parent_folder(target).value_or(std::filesystem::path());
    if (folder.empty()) folder = ".";
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return {};
    while (::fsync(dir.get()) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == EROFS) return {};
        return std::unexpected(last_error());
    }
    return {};
}

// The longest file name that the folder of `target`'s temporary file takes.
std::size_t longest_name_beside(const std::filesystem::path& target) {
    std::filesystem::path folder = parent_folder(temporary_path(target)).value_or(std::filesystem::path());
    if (folder.empty()) folder = ".";
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// Removes the temporary file however the save ends, unless the rename has taken it; an error
// text that cannot be built leaves no file behind either.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& path) : path_(&path) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (path_) ::unlink(path_->c_str());
    }
    void renamed() { path_ = nullptr; }

private:
    const std::filesystem::path* path_;
};

// Why the thing at a path is not read; none for a regular file. A folder gives the system's own
// text, as reading it would.
std::optional<std::string> not_a_file_reason(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return os_error_text(EISDIR);
    if (S_ISFIFO(mode)) return std::string(tr("a named pipe, not a regular file"));
    if (S_ISCHR(mode) || S_ISBLK(mode)) return std::string(tr("a device, not a regular file"));
    if (S_ISSOCK(mode)) return std::string(tr("a socket, not a regular file"));
    return std::string(tr("not a regular file"));
}

std::string too_large() { return std::string(tr("too large to open")); }

FileStamp stamp_of(const struct stat& status) {
    return FileStamp{.device = static_cast<std::uint64_t>(status.st_dev),
                     .inode = static_cast<std::uint64_t>(status.st_ino),
                     .size = static_cast<std::int64_t>(status.st_size),
                     .modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec),
                     .modified_nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

}  // namespace

std::uint64_t readable_file_limit() {
    // An open holds the file's bytes, the entries inflated from them (several times larger for a
    // compressed package) and the trees built from those, all at once: a file past a quarter of
    // the memory could only end in a failed allocation or in a machine swapped to a standstill.
    std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    struct rlimit address_space {};
    if (::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY)
        memory = std::min<std::uint64_t>(memory, address_space.rlim_cur);
    if (memory == std::numeric_limits<std::uint64_t>::max()) memory = std::uint64_t{4} << 30;  // nothing known
    return memory / 4;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return stamp_of(status);
}

std::expected<std::vector<std::byte>, std::string> read_file(const std::filesystem::path& path, std::uint64_t limit,
                                                             FileStamp* stamp) {
    // A device is refused before it is opened, since opening one may already act on it; a FIFO
    // would block the open itself until some writer came.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (auto reason = not_a_file_reason(status.st_mode)) return std::unexpected(std::move(*reason));
    }
    // Non-blocking and checked again on the descriptor, for whatever took the path's place meanwhile.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(last_error());
    if (auto reason = not_a_file_reason(status.st_mode)) return std::unexpected(std::move(*reason));
    if (static_cast<std::uint64_t>(status.st_size) > limit) return std::unexpected(too_large());
    if (stamp) *stamp = stamp_of(status);

    try {
        std::vector<std::byte> bytes;
        // The size is a hint: a file may grow while it is read, and some report none at all.
        bytes.reserve(static_cast<std::size_t>(status.st_size));
        std::byte buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            if (got == 0) return bytes;
            if (static_cast<std::uint64_t>(got) > limit - bytes.size()) return std::unexpected(too_large());
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(too_large());
    }
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                              std::optional<FileStamp>* stamp) {
    const std::filesystem::path part = temporary_path(target, longest_name_beside(target));

    // The target's permission bits, following a link; none for a new target (or any other
    // failure to read them).
    struct stat target_status {};
    const bool target_exists = ::stat(target.c_str(), &target_status) == 0;

    // A leftover of an earlier attempt, or a planted link, is removed rather than written
    // through; the exclusive creation below refuses anything that appears meanwhile.
    ::unlink(part.c_str());
    const mode_t creation_mode = target_exists ? 0600 : 0666;
    Descriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creation_mode));
    if (fd.get() < 0) return std::unexpected(last_error());
    // Declared after the descriptor, so that the file is removed before it is closed.
    TemporaryFile temporary(part);

    // The document never sits in a file more open than the target.
    if (target_exists && ::fchmod(fd.get(), target_status.st_mode & 07777) != 0) return std::unexpected(last_error());
    if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(written.error());
    if (auto synced = sync(fd.get()); !synced) return std::unexpected(synced.error());
    // Taken from the descriptor, so that it is the stamp of these bytes and not of whatever may
    // take the target's place after the rename.
    struct stat written {};
    if (stamp && ::fstat(fd.get(), &written) != 0) return std::unexpected(last_error());
    if (::rename(part.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
    temporary.renamed();
    if (stamp) *stamp = stamp_of(written);
    fd.close();
    return sync_folder(target);
}

}  // namespace zavu::ui
