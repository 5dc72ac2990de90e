// tests/ui/support/child_process.hpp: work done in a forked child process, for what must not
// touch the test process itself (a changed user, a limit on memory).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <functional>
#include <string>

namespace zavu::ui::testing {

// What `work` returned in a forked child; otherwise how the child ended ("exited with status 3",
// "died of signal 6"). `work` may end the child itself with _exit.
inline std::expected<std::string, std::string> in_forked_child(const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::unexpected(std::string("no pipe"));
    const pid_t child = ::fork();
    if (child < 0) return std::unexpected(std::string("no child"));
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string text = work();
        const ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return std::unexpected("died of signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) return std::unexpected("exited with status " + std::to_string(WEXITSTATUS(status)));
    return text;
}

}  // namespace zavu::ui::testing
