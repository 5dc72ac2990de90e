#include "ui/disk_file.hpp"

#include "ui/file_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

std::expected<std::vector<std::byte>, std::string> read_file(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    std::vector<std::byte> bytes;
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::byte buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::span<const std::byte> bytes) {
    const std::filesystem::path part = temporary_path(target);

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

    auto fail = [&](std::string reason) -> std::expected<void, std::string> {
        ::unlink(part.c_str());
        fd.close();
        return std::unexpected(std::move(reason));
    };

    // The document never sits in a file more open than the target.
    if (target_exists && ::fchmod(fd.get(), target_status.st_mode & 07777) != 0) return fail(last_error());
    if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
    if (auto synced = sync(fd.get()); !synced) return fail(synced.error());
    if (::rename(part.c_str(), target.c_str()) != 0) return fail(last_error());
    fd.close();
    return sync_folder(target);
}

}  // namespace zavu::ui
