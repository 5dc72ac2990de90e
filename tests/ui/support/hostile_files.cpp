#include "ui/support/hostile_files.hpp"

#include "ui/support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zavu::ui::testing {

namespace {

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<HostilePath> hostile_paths(const std::filesystem::path& folder) {
    const std::filesystem::path huge = folder / "huge.ods";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "creating the sparse file");
    check(::ftruncate(fd, off_t{64} << 30) == 0, "growing the sparse file");
    ::close(fd);

    const std::filesystem::path pipe = folder / "pipe.ods";
    check(::mkfifo(pipe.c_str(), 0644) == 0, "making the FIFO");

    const std::filesystem::path socket_path = folder / "socket.ods";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(sock >= 0, "making the socket");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    check(socket_path.native().size() < sizeof address.sun_path, "the socket's path is too long");
    std::strcpy(address.sun_path, socket_path.c_str());
    // The socket's file stays once the socket is closed.
    check(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "binding the socket");
    ::close(sock);

    const std::filesystem::path directory = folder / "folder.ods";
    std::filesystem::create_directory(directory);

    return {
        {"a sparse file of 64 GiB", huge, "too large to open"},
        {"a FIFO without a writer", pipe, "a named pipe, not a regular file"},
        {"/dev/zero", "/dev/zero", "a device, not a regular file"},
        {"a Unix socket", socket_path, "a socket, not a regular file"},
        {"a folder", directory, "Is a directory (os error 21)"},
    };
}

std::optional<std::string> with_unreadable_file(const std::filesystem::path& file,
                                                const std::function<std::string()>& work) {
    if (::geteuid() != 0) {
        ::chmod(file.c_str(), 0);
        if (::access(file.c_str(), R_OK) == 0) return std::nullopt;
        return work();
    }
    // Root reads whatever the bits say: the child becomes nobody, who may pass the folders on
    // the way but not read the file.
    ::chmod(file.c_str(), 0600);
    ::chmod(file.parent_path().c_str(), 0711);
    ::chmod(file.parent_path().parent_path().c_str(), 0711);
    auto outcome = in_forked_child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // The file itself is what may not be read, not the way to it.
        if (::access(file.parent_path().c_str(), X_OK) != 0 || ::access(file.c_str(), R_OK) == 0) ::_exit(3);
        return work();
    });
    if (!outcome) return std::nullopt;
    return *outcome;
}

}  // namespace zavu::ui::testing
