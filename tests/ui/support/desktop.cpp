#include "ui/support/desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace zavu::ui::testing {

std::filesystem::path stand_in_dir() { return std::filesystem::path(QELG_SOURCE_DIR) / "tests/e2e/support"; }

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnv::remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelg-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!extra_env.contains(name)) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : extra_env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    const int spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        pid_ = -1;
        throw std::runtime_error("could not start " + argv[0]);
    }
    out_ = pipe_fds[0];
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)), buffer_(std::move(other.buffer_)) {}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> Child::read_line() {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        char chunk[512];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

int Child::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

SessionBus::SessionBus(const std::optional<std::string>& listen) {
    std::vector<std::string> argv = {"dbus-daemon", "--config-file=" + (stand_in_dir() / "session-bus.conf").string(),
                                     "--print-address=1", "--nofork", "--nopidfile"};
    if (listen) argv.push_back("--address=" + *listen);
    daemon_.emplace(argv);
    auto line = daemon_->read_line();
    if (!line || line->empty()) throw std::runtime_error("dbus-daemon printed no address");
    address_ = *line;
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

FakePortal::FakePortal(const std::map<std::string, std::string>& settings) {
    std::map<std::string, std::string> env = settings;
    env["FAKE_PORTAL_LOG"] = (dir_ / "calls.log").string();
    // The system's interpreter, which has python3-dbus and GLib.
    process_.emplace(std::vector<std::string>{"/usr/bin/python3", (stand_in_dir() / "fake_portal.py").string()}, env);
    auto line = process_->read_line();
    if (!line || *line != "ready") throw std::runtime_error("the stand-in portal did not start");
}

std::string FakePortal::log() const { return read_text(dir_ / "calls.log"); }

FakeZenity::FakeZenity(const std::string& output, int status) {
    std::filesystem::create_symlink(stand_in_dir() / "zenity", dir_ / "zenity");
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    env_.set("FAKE_ZENITY_OUTPUT", output);
    env_.set("FAKE_ZENITY_STATUS", std::to_string(status));
    env_.set("FAKE_ZENITY_LOG", (dir_ / "arguments").string());
}

bool FakeZenity::was_run() const { return std::filesystem::exists(dir_ / "arguments"); }

std::vector<std::string> FakeZenity::arguments() const {
    const std::string log = read_text(dir_ / "arguments");
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end = log.find('\0'); end != std::string::npos; end = log.find('\0', start)) {
        arguments.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

void use_no_session_bus(ScopedEnv& env) { env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qelg-bus"); }

void use_no_zenity(ScopedEnv& env, const TempDir& empty_dir) { env.set("PATH", empty_dir.path().string()); }

}  // namespace zavu::ui::testing
