// tests/ui/support/desktop.hpp: a desktop made of stand-ins: a private session bus, the stand-in
// portal (tests/e2e/support/fake_portal.py) and the stand-in zenity, plus scoped environment
// changes and temporary folders.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zavu::ui::testing {

// Sets or unsets environment variables and puts them back when dropped.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// A child process whose standard output is read through a pipe; killed when dropped.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {});
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();
    // One line of its output without the line end; none at its end.
    std::optional<std::string> read_line();
    // Waits for it to end; its exit status (or 128 + signal).
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// A dbus-daemon of its own, with no service activation; DBUS_SESSION_BUS_ADDRESS names it while
// this lives.
class SessionBus {
public:
    // `listen`: a D-Bus address for the daemon instead of a socket of its own choosing.
    explicit SessionBus(const std::optional<std::string>& listen = std::nullopt);
    const std::string& address() const { return address_; }
    // Ends the daemon: every connection to it is gone.
    void stop() { daemon_.reset(); }

private:
    std::optional<Child> daemon_;
    std::string address_;
    ScopedEnv env_;
};

// The stand-in portal on a bus. `settings` go into its environment (FAKE_PORTAL_MODE, ...).
class FakePortal {
public:
    explicit FakePortal(const std::map<std::string, std::string>& settings);
    FakePortal(std::initializer_list<std::pair<const std::string, std::string>> settings = {})
        : FakePortal(std::map<std::string, std::string>(settings)) {}
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;
    // The logged calls, as the script writes them.
    std::string log() const;
    // Waits until the process ended (the "vanish" mode).
    int wait() { return process_->wait(); }

private:
    TempDir dir_;
    std::optional<Child> process_;
};

// The stand-in zenity first on PATH, with the answer it gives.
class FakeZenity {
public:
    explicit FakeZenity(const std::string& output = "", int status = 0);
    bool was_run() const;
    // Its arguments after the program's name.
    std::vector<std::string> arguments() const;

private:
    TempDir dir_;
    ScopedEnv env_;
};

// No session bus can be reached.
void use_no_session_bus(ScopedEnv& env);
// No zenity can be found.
void use_no_zenity(ScopedEnv& env, const TempDir& empty_dir);

std::filesystem::path stand_in_dir();

}  // namespace zavu::ui::testing
