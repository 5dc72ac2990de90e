/*
 * Measures memory for benchmarks. allocated_bytes sums malloc's counters with the bytes held by
 * the tree arena and by large index buffers, all within this process. open_memory instead forks a
 * child, opens the package there and reads its resident-size figures from /proc. The child sends
 * them back through a pipe, so the parent's own heap never enters them.
 */
#include "support/memory.hpp"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/document.hpp"

#include "core/huge_pages.hpp"
#include "core/xml/arena.hpp"

namespace zavu::bench {

std::size_t allocated_bytes() {
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts bytes in chunks malloc handed out and hblkhd counts bytes in blocks it
    // mapped directly; the other two terms are allocations malloc never saw.
    return info.uordblks + info.hblkhd + core::xml::arena::block_bytes_in_use() + core::large_bytes_in_use();
}

namespace {

std::size_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
    return 0;
}

}  // namespace

OpenMemory open_memory(std::span<const std::byte> package) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        // Returns freed heap to the system first, so the child's starting resident size holds as
        // little of the parent's leftovers as it can.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
        const double before = static_cast<double>(status_kib("VmRSS:")) * 1024;
        auto document = core::Document::open(package);
        const OpenMemory result{static_cast<double>(status_kib("VmHWM:")) * 1024 - before,
                                static_cast<double>(status_kib("VmRSS:")) * 1024 - before};
        // A failed open or short write leaves the pipe empty. _exit skips the destructors and
        // atexit handlers of state copied from the parent.
        if (!document || write(fds[1], &result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    // The parent closes its own write end; otherwise read would never see end-of-file when the
    // child dies without writing.
    close(fds[1]);
    OpenMemory result;
    // Anything but a full struct resets result to its defaults of -1, the failure value.
    if (read(fds[0], &result, sizeof result) != sizeof result) result = {};
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return result;
}

}  // namespace zavu::bench
