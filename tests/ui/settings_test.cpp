/*
 * Tests how the settings file is located, parsed, loaded and saved. settings_path is checked first
 * with injected environment and user-home lookups, then against the real process. The file tests
 * work in a fresh temporary directory made by the SettingsFile fixture. Tests that change
 * environment variables, the working directory or the user id run their body in a forked child
 * through in_child, so the parent test process keeps its own state, and the child reports a failed
 * check by its exit status. Load is expected to fall back to the defaults on any input it cannot
 * read, and save to report the system's error text.
 */
#include "ui/settings.hpp"

#include "ui/support/hostile_files.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <map>
#include <sstream>

namespace zavu::ui {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own empty directory under the system temporary directory; TearDown
// removes it with everything inside and ignores errors, so a tree that is only partly removed does
// not fail the test.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qelg-settings-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so `pattern`
        // holds the real name afterwards; on failure it returns null, which stops the test before
        // `dir` is used.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Reads the whole file as bytes; a missing file yields an empty string rather than an error,
    // and the expectations then catch it as a mismatch.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        // Writes through a temporary stream that is closed at the end of the statement, so the
        // bytes are on disk before the next line reads or loads them; trunc drops any older
        // content.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path dir;
};

// Runs `body` in a child process (it may change the environment and its user) and expects it to
// exit with status 0; its nonzero statuses name the check that failed.
void in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it runs no atexit handlers or test-framework teardown of
    // its own and flushes no stdio buffers copied from the parent; only the low eight bits of the
    // body's result reach the parent.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal, such as the alarm or a crash, fails here instead of being read
    // as an exit status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check number " << WEXITSTATUS(status) << " failed";
}

// One settings_path case: the variables the environment lookup returns (an absent name gives
// null), what the user-database lookup returns, and the expected path, or nullopt when none can be
// formed.
struct PathCase {
    std::map<std::string, std::string> env;
    std::optional<std::string> user_home;
    std::optional<fs::path> path;
};

TEST(SettingsPath, XdgConfigHomeThenHomeThenUserDatabase) {
    // The order the cases check: a nonempty XDG_CONFIG_HOME wins, even when it is relative; an
    // empty one counts as unset, and HOME plus .config is used; an empty or absent HOME falls to
    // the user database; with no home anywhere there is no path.
    const std::vector<PathCase> cases = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/h"}}, "/u", "/cfg/zavu/settings.toml"},
        {{{"XDG_CONFIG_HOME", "rel/cfg"}}, "/u", "rel/cfg/zavu/settings.toml"},
        {{{"XDG_CONFIG_HOME", "/cfg/"}}, "/u", "/cfg/zavu/settings.toml"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/u", "/h/.config/zavu/settings.toml"},
        {{{"HOME", "/h"}}, "/u", "/h/.config/zavu/settings.toml"},
        {{{"HOME", ""}}, "/u", "/u/.config/zavu/settings.toml"},
        {{}, "/u", "/u/.config/zavu/settings.toml"},
        {{{"HOME", ""}, {"XDG_CONFIG_HOME", ""}}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const PathCase& c : cases) {
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string label;
        for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
        label += "user home " + c.user_home.value_or("(none)");
        // Both lookups are injected, so this loop never reads the real environment or the user
        // database.
        const auto path = settings_path(env, [&c] { return c.user_home; });
        // lexically_normal removes separator differences, such as the one from the trailing slash
        // in "/cfg/", so only the resulting place is compared; nullopt is compared as it is.
        EXPECT_EQ(path ? std::optional(path->lexically_normal()) : std::nullopt, c.path) << label;
    }
}

TEST(SettingsPath, UsesTheProcessEnvironmentAndTheUserDatabase) {
    // Runs in a child because setenv and unsetenv change the environment of the whole process; the
    // overload without arguments is expected to read that environment and the real user database.
    in_child([] {
        ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
        if (settings_path() != fs::path("/cfg/zavu/settings.toml")) return 1;
        ::setenv("XDG_CONFIG_HOME", "", 1);
        ::setenv("HOME", "/h", 1);
        if (settings_path() != fs::path("/h/.config/zavu/settings.toml")) return 2;
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("HOME");
        // With both variables gone, the expected directory is the home the user database gives for
        // the current uid; a missing entry ends the child with status 3 rather than with a wrong
        // comparison.
        const passwd* me = ::getpwuid(::getuid());
        if (!me) return 3;
        if (settings_path() != fs::path(me->pw_dir) / ".config/zavu/settings.toml") return 4;
        return 0;
    });
}

TEST(SettingsPath, NoHomeAnywhereMeansNoConfigurationDirectory) {
    // Switching to an arbitrary uid with setuid needs root privileges, so other users skip the
    // test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a database entry";
    in_child([] {
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", "", 1);
        // A user id with no entry in the user database.
        uid_t nobody = 54321;
        while (::getpwuid(nobody)) ++nobody;
        // From here on the child runs as a user the database does not know, and with HOME empty
        // and XDG_CONFIG_HOME unset no lookup can give a home.
        if (::setuid(nobody) != 0) return 1;
        if (settings_path()) return 2;
        // Without a path, load gives the defaults and save fails with a fixed reason instead of an
        // operating-system text.
        if (Settings::load() != Settings{}) return 3;
        const auto saved = Settings::save(Settings{.open_in_edit_mode = true});
        if (saved || saved.error().reason != "no configuration directory") return 4;
        return 0;
    });
}

struct ParseCase {
    std::string text;
    bool open_in_edit_mode;
};

// Each case gives the file text and the flag parse_settings must produce. Only the exact,
// case-sensitive key with the bare value true sets the flag, and anything else leaves the default
// false. The last matching line wins, and lines without "=" or with other keys are passed over.
TEST(ParseSettings, KeyEqualsValueLines) {
    const std::vector<ParseCase> cases = {
        {"", false},
        {"open-in-edit-mode = true\n", true},
        {"open-in-edit-mode=true", true},
        {" \topen-in-edit-mode \t= \t true\t \n", true},
        {"open-in-edit-mode = \u00A0true\u3000\n", true},  // Unicode white space goes too
        {"open-in-edit-mode = true\r\n", true},
        {"# comment\r\nother = 1\r\nopen-in-edit-mode = true\r\n", true},
        {"open-in-edit-mode = false\n", false},
        {"open-in-edit-mode = TRUE\n", false},
        {"open-in-edit-mode = True\n", false},
        {"open-in-edit-mode = yes\n", false},
        {"open-in-edit-mode = 1\n", false},
        {"open-in-edit-mode = \"true\"\n", false},
        {"open-in-edit-mode = true = true\n", false},  // split at the first "="
        {"Open-In-Edit-Mode = true\n", false},
        {"open-in-edit-mode true\n", false},
        {"open-in-edit-mode = true\nopen-in-edit-mode = false\n", false},
        {"open-in-edit-mode = false\nopen-in-edit-mode = true", true},  // a last line without LF counts
        {"open-in-edit-mode = true\nopen-in-edit-mode\n", true},        // a line without "=" is skipped
        {"x = 1\n\nopen-in-edit-mode = true\nunrelated = false\n", true},
    };
    // The text itself is printed on failure, so the failing case can be found.
    for (const ParseCase& c : cases) EXPECT_EQ(parse_settings(c.text).open_in_edit_mode, c.open_in_edit_mode) << c.text;
}

TEST_F(SettingsFile, LoadFallsBackToTheDefaults) {
    // No path, a missing file and a directory each give the default false.
    EXPECT_FALSE(load_settings_from(std::nullopt).open_in_edit_mode);
    EXPECT_FALSE(load_settings_from(dir / "missing.toml").open_in_edit_mode);
    EXPECT_FALSE(load_settings_from(dir).open_in_edit_mode);  // a directory cannot be read
    // The same true line followed by a comment in bytes that are not valid UTF-8: the whole file
    // is rejected and the default stays, while the same comment written as valid UTF-8 below keeps
    // the line in force.
    write(dir / "latin1.toml", "open-in-edit-mode = true\n# gr\xFC\xDF\n");
    EXPECT_FALSE(load_settings_from(dir / "latin1.toml").open_in_edit_mode);
    write(dir / "good.toml", "open-in-edit-mode = true\n# gr\u00FC\u00DF\n");
    EXPECT_TRUE(load_settings_from(dir / "good.toml").open_in_edit_mode);
}

TEST_F(SettingsFile, SaveWritesTheOneLineAndDropsTheRest) {
    const fs::path path = dir / "zavu/settings.toml";
    // The zavu directory does not exist yet, so this also checks that save creates the parent
    // directory of the file.
    ASSERT_TRUE(save_settings_to(path, Settings{.open_in_edit_mode = true}));
    EXPECT_EQ(read(path), "open-in-edit-mode = true\n");
    EXPECT_TRUE(load_settings_from(path).open_in_edit_mode);

    // The old file holds a comment, another key and an unterminated last line; after the save only
    // the single line is left, so nothing else in the file survives a save.
    write(path, "# mine\nopen-in-edit-mode = true\nother = 3\nmore text without end");
    ASSERT_TRUE(save_settings_to(path, Settings{.open_in_edit_mode = false}));
    EXPECT_EQ(read(path), "open-in-edit-mode = false\n");
    EXPECT_FALSE(load_settings_from(path).open_in_edit_mode);
}

TEST_F(SettingsFile, SaveCreatesTheMissingDirectoriesOfXdgConfigHome) {
    const fs::path config = dir / "not/yet/there";
    // XDG_CONFIG_HOME points to three directory levels that do not exist; the first load must give
    // the defaults, and the save must create all of them.
    in_child([&config] {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (Settings::load().open_in_edit_mode) return 1;
        if (!Settings::save(Settings{.open_in_edit_mode = true})) return 2;
        if (!Settings::load().open_in_edit_mode) return 3;
        return 0;
    });
    // Read in the parent after the child has exited: the file stays on disk, although the
    // environment change stayed in the child.
    EXPECT_EQ(read(config / "zavu/settings.toml"), "open-in-edit-mode = true\n");
}

TEST_F(SettingsFile, SaveWithARelativeConfigHomeWritesBelowTheWorkingDirectory) {
    const fs::path where = dir;
    in_child([&where] {
        // chdir runs in the child, so the relative path resolves against `dir` only there, and the
        // parent's working directory is left as it was; the parent then finds the file under
        // `dir`.
        if (::chdir(where.c_str()) != 0) return 1;
        ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
        if (!Settings::save(Settings{.open_in_edit_mode = true})) return 2;
        return 0;
    });
    EXPECT_EQ(read(dir / "relative/cfg/zavu/settings.toml"), "open-in-edit-mode = true\n");
}

// What cannot be read as the settings file is passed over at once: start-up never blocks on it
// nor takes it into memory.
TEST_F(SettingsFile, AHostileSettingsPathGivesTheDefaultsAtOnce) {
    // The hostile cases come from the support helper; each pairs a description with a path under
    // `dir`.
    auto cases = testing::hostile_paths(dir);
    // 2 << 20 is 2097152 bytes of '#' after a true line, so a file of this size must give the
    // defaults rather than be read and parsed.
    write(dir / "long.toml", "open-in-edit-mode = true\n" + std::string(2 << 20, '#'));
    cases.push_back({"a file of 2 MiB", dir / "long.toml", ""});
    ::alarm(60);  // a read that blocks ends the run here rather than at the suite's time limit
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(load_settings_from(c.path).open_in_edit_mode) << c.what;
        // Each case must finish within 2 seconds as well as give the default false.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
    }
    // Nobody reads the FIFO: saving is refused instead of waiting for a reader.
    const auto start = std::chrono::steady_clock::now();
    // pipe.ods names the FIFO that has no reader; the save is expected to fail at once with the
    // system message for error 6 rather than wait.
    const auto saved = save_settings_to(dir / "pipe.ods", Settings{.open_in_edit_mode = true});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().reason, "No such device or address (os error 6)");
    ::alarm(0);

    fs::create_directory(dir / "locked");
    write(dir / "locked/settings.toml", "open-in-edit-mode = true\n");
    // with_unreadable_file is expected to make the file unreadable for the duration of the call
    // and return the call's result, or to return nothing when the run has no user who can be
    // denied reading.
    const auto loaded = testing::with_unreadable_file(dir / "locked/settings.toml", [&] {
        return std::string(load_settings_from(dir / "locked/settings.toml").open_in_edit_mode ? "true" : "false");
    });
    if (loaded) EXPECT_EQ(*loaded, "false");
    else std::cout << "no user here who may not read a file; the unreadable case did not run\n";
}

// A save failure case: a label, a step that builds the obstacle under the given directory and
// returns the settings path, and the exact reason text expected.
struct FailureCase {
    const char* what;
    std::function<fs::path(const fs::path& dir)> prepare;  // gives the settings path
    std::string reason;
};

// Root ignores permission bits, so every failure here is one that holds for root too.
TEST_F(SettingsFile, SaveFailuresCarryTheSystemText) {
    const std::vector<FailureCase> cases = {
        {"the configuration directory is a regular file",
         [](const fs::path& d) {
             // cfg is a regular file, so making cfg/zavu fails with ENOTDIR.
             write(d / "cfg", "a file\n");
             return d / "cfg/zavu/settings.toml";
         },
         "Not a directory (os error 20)"},
        {"the zavu directory is a regular file",
         [](const fs::path& d) {
             fs::create_directories(d / "cfg");
             // cfg exists but cfg/zavu is a regular file, so creating zavu finds an existing entry
             // that is not a directory.
             write(d / "cfg/zavu", "a file\n");
             return d / "cfg/zavu/settings.toml";
         },
         "File exists (os error 17)"},
        {"the settings file is a directory",
         [](const fs::path& d) {
             // The settings path itself is a directory, so opening it for writing fails.
             fs::create_directories(d / "cfg/zavu/settings.toml");
             return d / "cfg/zavu/settings.toml";
         },
         "Is a directory (os error 21)"},
        {"the write finds no space",
         [](const fs::path& d) {
             fs::create_directories(d / "cfg/zavu");
             // The settings file is a link to /dev/full, where every write fails with ENOSPC;
             // opening follows the link, so the failure comes from the write and not from the
             // open.
             fs::create_symlink("/dev/full", d / "cfg/zavu/settings.toml");
             return d / "cfg/zavu/settings.toml";
         },
         "No space left on device (os error 28)"},
    };
    for (const FailureCase& c : cases) {
        // Each case starts without cfg, so an obstacle left by an earlier case cannot change the
        // error of the next.
        fs::remove_all(dir / "cfg");
        const fs::path path = c.prepare(dir);
        const auto saved = save_settings_to(path, Settings{.open_in_edit_mode = true});
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error().reason, c.reason) << c.what;
    }
    // A directory that could not be made leaves what was there alone.
    fs::remove_all(dir / "cfg");
    write(dir / "cfg", "a file\n");
    ASSERT_FALSE(save_settings_to(dir / "cfg/zavu/settings.toml", Settings{}));
    // The failed save must not have replaced or truncated the file standing where the directory
    // should be.
    EXPECT_EQ(read(dir / "cfg"), "a file\n");
}

TEST(SettingsSave, NoPathIsNoConfigurationDirectory) {
    // An absent path fails with the same fixed reason as having no home anywhere.
    const auto saved = save_settings_to(std::nullopt, Settings{.open_in_edit_mode = true});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().reason, "no configuration directory");
}

TEST_F(SettingsFile, AChangedSettingThatCannotBeSavedGivesTheBannerText) {
    const fs::path blocker = dir / "cfg";
    write(blocker, "a file\n");
    // The blocking file makes the first save fail with ENOTDIR; save_changed_settings turns that
    // failure into the banner text and returns nullopt on success.
    in_child([&blocker] {
        ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
        if (save_changed_settings(Settings{.open_in_edit_mode = true}) !=
            "The setting could not be saved: Not a directory (os error 20)")
            return 1;
        ::setenv("XDG_CONFIG_HOME", (blocker.parent_path() / "ok").c_str(), 1);
        // The sibling directory ok does not exist yet, so this save also creates it, and the load
        // in the same environment then reads true back.
        if (save_changed_settings(Settings{.open_in_edit_mode = true}) != std::nullopt) return 2;
        if (!Settings::load().open_in_edit_mode) return 3;
        return 0;
    });
}

}  // namespace
}  // namespace zavu::ui
