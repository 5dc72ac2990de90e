/*
 * Exercises how replace_file puts new bytes in place of a file on Linux, and how the shell's
 * save_to, save, save_as_dialog and open_path build on it, checking modes, leftover files, error
 * text and the undo history's clean mark. The helpers at the top read modes and sorted folder
 * listings, swap the umask, mount file systems in a private namespace and run work in a forked
 * child, so that full disks, read-only folders and dropped privileges can be staged. SaveShell
 * opens a one-cell spreadsheet and makes one undoable edit, so each shell test starts dirty.
 * Dialogs are answered by FakeZenity or by FakePortal on a SessionBus, and the one test that
 * installs a catalog resets it to none at its end.
 */
#include "ui/shell.hpp"

#include "core/value.hpp"

#include "ui/disk_file.hpp"
#include "ui/gui/headless.hpp"
#include "ui/i18n.hpp"
#include "ui/support/child_process.hpp"
#include "ui/support/desktop.hpp"
#include "ui/support/documents.hpp"
#include "ui/support/little_memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace zavu::ui {
namespace {

using testing::FakePortal;
using testing::FakeZenity;
using testing::HoldingView;
using testing::ScopedEnv;
using testing::SessionBus;
using testing::TempDir;

using TestShell = ShellApp<HoldingView>;
namespace fs = std::filesystem;

// Copies the characters one to one into bytes, with no terminator added; an empty view gives an
// empty vector.
std::vector<std::byte> as_bytes(std::string_view text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(data, data + text.size());
}

// Bytes that no file system compresses away.
std::vector<std::byte> noise(std::size_t size) {
    // The fixed seed 7 makes every call return the same sequence, so equal sizes give equal bytes;
    // each byte keeps the low eight bits of one 32-bit draw.
    std::mt19937 random(7);
    std::vector<std::byte> bytes(size);
    for (std::byte& b : bytes) b = static_cast<std::byte>(random());
    return bytes;
}

// lstat reports a symbolic link's own type instead of its target's; 0 stands for a path that could
// not be looked at, which the inotify test reads as never seen.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode;
}

// Sorted so listings compare exactly against expected vectors, which also proves that no temporary
// file was left; fs::directory_iterator throws if the folder cannot be opened.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the umask for one scope and restores the previous one when the scope ends; the umask
// belongs to the whole process, so it also governs files created by threads started inside the
// scope, such as the saver thread below.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    // The mask that umask returned, which the destructor puts back.
    mode_t old_;
};

// Mounts made by this test process stay inside a mount namespace of its own when it may have
// one, so nothing is left mounted on the machine even if the process dies.
bool private_mounts() {
    // The function-local static runs unshare once per process, and later calls return that first
    // result; MS_REC|MS_PRIVATE stops mounts made here from propagating to the parent namespace,
    // and when either call fails the mounts simply go into the shared namespace.
    static const bool done = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

// Owns one mount for its lifetime: construction creates the mount point and mounts, destruction
// detaches the mount and removes the folder if it is empty. A failed mount leaves ok() false with
// strerror's text in reason(), and the tests then take a fallback.
class Mount {
public:
    // An empty reason on success.
    Mount(const std::string& source, const fs::path& target, const char* type, unsigned long flags, const char* data)
        : target_(target) {
        // Called before mounting so the mount lands in the private namespace whenever one could be
        // made.
        private_mounts();
        fs::create_directories(target);
        if (::mount(source.c_str(), target.c_str(), type, flags, data) != 0) {
            // errno is read straight after the failing call, before anything else can change it.
            reason_ = std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~Mount() {
        // MNT_DETACH unmounts lazily, so a file still open on the mount does not make the unmount
        // fail.
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
        std::error_code ignored;
        // fs::remove deletes only an empty folder, and the error code keeps the destructor from
        // throwing when the folder is busy or already gone.
        fs::remove(target_, ignored);  // the mount point, when it is empty again
    }
    bool ok() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // Makes a bind mount read-only.
    bool make_read_only() {
        // The first bind mount ignores MS_RDONLY, so read-only has to be applied through a remount
        // that carries MS_BIND.
        return ::mount(nullptr, target_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path target_;
    bool mounted_ = false;
    std::string reason_;
};

// Runs `work` in a child process and gives back what it returned.
std::string in_child(const std::function<std::string()>& work) {
    // An empty string stands for a child that gave nothing back, which no expected value in these
    // tests equals.
    return testing::in_forked_child(work).value_or("");
}

// Flattens a result to "ok" or to its error text, so a failing EXPECT_EQ prints the error message
// itself.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// ---- replacing a file -----------------------------------------------------------------------

TEST(ReplaceFile, ANewTargetGetsTheCreationModeLessTheUmask) {
    TempDir dir;
    // std::to_string names each mask in decimal, so 022 becomes 18 and 077 becomes 63, hence
    // new18.ods and new63.ods below; the expected mode is 0666 with the mask's bits cleared, e.g.
    // 0666 & ~022 = 0644.
    for (const auto& [mask, expected] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {0, 0666}}) {
        Umask umask(mask);
        const fs::path target = dir / ("new" + std::to_string(mask) + ".ods");
        ASSERT_EQ(outcome(replace_file(target, as_bytes("contents"))), "ok");
        // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
        EXPECT_EQ(mode_of(target) & 07777, expected) << std::oct << mask;
        EXPECT_EQ(testing::read_text(target), "contents");
    }
    // The listing shows that none of the three saves left a .part file behind.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"new0.ods", "new18.ods", "new63.ods"}));
}

TEST(ReplaceFile, AnExistingTargetKeepsItsModeAndItsTemporaryFileIsNeverWider) {
    Umask umask(022);
    // 0600 is included because there the temporary file's own mode and the target's mode coincide.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
        TempDir dir;
        const fs::path target = dir / "budget.ods";
        testing::write_text(target, "old");
        ::chmod(target.c_str(), mode);

        // Watch the temporary file from its creation on, while a large write keeps it there.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
        // 16 MiB of incompressible bytes makes the write last long enough for this thread to lstat
        // budget.ods.part before the rename takes it away.
        const std::vector<std::byte> bytes = noise(16 << 20);
        std::expected<void, std::string> result;
        // The save runs on its own thread so this one can watch the folder; result is read only
        // after join.
        std::thread saver([&] { result = replace_file(target, bytes); });
        mode_t seen = 0;
        bool created = false;
        alignas(inotify_event) char buffer[4096];
        while (!created) {
            // A blocking read; an error or a zero-length read ends the loop, and seen then stays 0
            // for the assertion below to report.
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            if (got <= 0) break;
            for (char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Events with len 0 carry no name, and names are NUL-padded, so the string_view
                // stops at the first NUL.
                if (event->len && std::string_view(event->name) == "budget.ods.part") {
                    created = true;
                    seen = mode_of(dir / "budget.ods.part");
                }
                // Each record is a fixed header followed by len bytes of name, e.g. a 16-byte name
                // moves p by sizeof(inotify_event) + 16.
                p += sizeof(inotify_event) + event->len;
            }
        }
        saver.join();
        ::close(watch);
        ASSERT_EQ(outcome(result), "ok");
        ASSERT_NE(seen, 0u) << "the temporary file was gone before it could be looked at";
        // 0600 from its creation on, then the target's bits; never the umask's 0644.
        EXPECT_TRUE((seen & 07777) == 0600 || (seen & 07777) == mode) << std::oct << seen;
        if (mode == 0600) {
            EXPECT_EQ(seen & 07777, 0600u);
        }
        EXPECT_EQ(mode_of(target) & 07777, mode);
        EXPECT_EQ(fs::file_size(target), bytes.size());
        // Only the target remains, so the .part name is gone after the rename.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"budget.ods"});
    }
}

// The system calls of a replacement, as strace sees them in a second run of this test: the
// temporary file is created afresh without following a link, synced, renamed over the target,
// and then the folder is synced, so that the new entry survives a power loss.
TEST(ReplaceFile, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the traced run's leak check needs to trace the process itself, "
                    "which it cannot while strace does";
#endif
    // In the run under strace this environment variable names the target and the test does nothing
    // but one save, so the trace holds that replacement and the test runner's own calls.
    if (const char* traced = std::getenv("QELG_TRACED_REPLACE")) {
        ASSERT_EQ(outcome(replace_file(traced, as_bytes("traced"))), "ok");
        return;
    }
    TempDir dir;
    const fs::path target = dir / "budget.ods";
    testing::write_text(target, "old");
    const fs::path trace = dir / "trace";
    {
        // -f follows child processes, -qq silences strace's own messages, and the trace is limited
        // to openat, fsync and the rename calls; the child reruns this binary filtered to this one
        // test.
        testing::Child run({"strace", "-f", "-qq", "-e", "trace=openat,fsync,rename,renameat,renameat2", "-o",
                            trace.string(), fs::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=ReplaceFile.SyncsTheFileBeforeTheRenameAndTheFolderAfterIt"},
                           {{"QELG_TRACED_REPLACE", target.string()}});
        // The child's output is read to its end before wait is called.
        while (run.read_line()) {
        }
        // On failure the trace is printed to show how far the child got.
        ASSERT_EQ(run.wait(), 0) << testing::read_text(trace);
    }
    EXPECT_EQ(testing::read_text(target), "traced");

    // The calls from the creation of the temporary file on, without the process ids.
    std::vector<std::string> calls;
    std::istringstream lines(testing::read_text(trace));
    for (std::string line; std::getline(lines, line);) {
        // strace -f lines start with a process id and padding, e.g. "4711  fsync(3) = 0"; erasing
        // up to the first non-space after the first space leaves "fsync(3) = 0".
        line.erase(0, line.find_first_not_of(' ', line.find(' ')));  // the process id, padded
        // strace pads short calls before their result.
        const std::size_t result = line.rfind(") ");
        if (result != std::string::npos) {
            const std::size_t equals = line.find_first_not_of(' ', result + 1);
            if (equals != std::string::npos) line.replace(result + 1, equals - result - 1, " ");
        }
        // Lines before the first one naming budget.ods.part are dropped, which removes the test
        // runner's earlier opens.
        if (calls.empty() && line.find("budget.ods.part") == std::string::npos) continue;
        calls.push_back(line);
    }
    // Five calls: open of the temporary file, its fsync, the rename, the folder's open and the
    // folder's fsync.
    ASSERT_GE(calls.size(), 5u) << testing::read_text(trace);
    const std::string part = (dir / "budget.ods.part").string();
    // rfind with position 0 returning 0 means the line starts with the prefix; the descriptor
    // after "= " varies from run to run.
    EXPECT_EQ(calls[0].rfind("openat(AT_FDCWD, \"" + part + "\", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = ", 0), 0u)
        << calls[0];
    // The descriptor is the line's last word, e.g. "3" from "... 0600) = 3", and the next fsync
    // has to name that same one.
    const std::string file_fd = calls[0].substr(calls[0].rfind(' ') + 1);
    EXPECT_EQ(calls[1], "fsync(" + file_fd + ") = 0");
    EXPECT_EQ(calls[2], "rename(\"" + part + "\", \"" + target.string() + "\") = 0");
    EXPECT_EQ(calls[3].rfind("openat(AT_FDCWD, \"" + dir.path().string() + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = ", 0), 0u)
        << calls[3];
    // Likewise the folder's descriptor from the second openat, which the last fsync must name.
    const std::string folder_fd = calls[3].substr(calls[3].rfind(' ') + 1);
    EXPECT_EQ(calls[4], "fsync(" + folder_fd + ") = 0");
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedByTheFileWithTheModeOfWhatItPointedTo) {
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    const fs::path real = dir / "elsewhere/real.ods";
    testing::write_text(real, "the file the link points to");
    ::chmod(real.c_str(), 0640);
    // An absolute link, so it resolves to real.ods regardless of the working directory.
    fs::create_symlink(real, dir / "link.ods");
    ASSERT_EQ(outcome(replace_file(dir / "link.ods", as_bytes("new"))), "ok");
    // lstat sees a regular file, so the link itself was replaced rather than written through.
    EXPECT_TRUE(S_ISREG(mode_of(dir / "link.ods")));
    EXPECT_EQ(mode_of(dir / "link.ods") & 07777, 0640u);
    EXPECT_EQ(testing::read_text(dir / "link.ods"), "new");
    // The file the link pointed to keeps its old contents.
    EXPECT_EQ(testing::read_text(real), "the file the link points to");
}

TEST(ReplaceFile, APlantedOrLeftoverTemporaryFileIsNeverWrittenThrough) {
    struct Case {
        std::string name;
        std::function<void(const TempDir&)> plant;
    };
    // Each case puts something at budget.ods.part before the save: a link to an existing file, a
    // dangling link whose target would be created if it were followed, and a world-writable
    // leftover.
    const std::vector<Case> cases = {
        {"a link to another file",
         [](const TempDir& dir) { fs::create_symlink(dir / "victim.txt", dir / "budget.ods.part"); }},
        {"a link to nowhere", [](const TempDir& dir) { fs::create_symlink(dir / "created.txt", dir / "budget.ods.part"); }},
        {"a leftover open to everyone",
         [](const TempDir& dir) {
             testing::write_text(dir / "budget.ods.part", "half a package from an earlier attempt");
             ::chmod((dir / "budget.ods.part").c_str(), 0666);
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testing::write_text(dir / "victim.txt", "secret");
        testing::write_text(dir / "budget.ods", "old");
        ::chmod((dir / "budget.ods").c_str(), 0600);
        c.plant(dir);
        // The save is expected to succeed despite the planted entry, so a stale .part never blocks
        // saving.
        ASSERT_EQ(outcome(replace_file(dir / "budget.ods", as_bytes("new"))), "ok") << c.name;
        // victim.txt unchanged shows the link to it was not followed.
        EXPECT_EQ(testing::read_text(dir / "victim.txt"), "secret") << c.name;
        EXPECT_EQ(testing::read_text(dir / "budget.ods"), "new") << c.name;
        // The leftover's 0666 is not carried over; the target keeps its 0600.
        EXPECT_EQ(mode_of(dir / "budget.ods") & 07777, 0600u) << c.name;
        // No created.txt in the listing shows the dangling link was not followed either, and no
        // .part name remains.
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"budget.ods", "victim.txt"})) << c.name;
    }
}

TEST(ReplaceFile, FailuresLeaveTheTargetAndTheFolderAsTheyWere) {
    TempDir dir;
    // A folder named like a spreadsheet, with a file inside, is a target that cannot be replaced.
    fs::create_directory(dir / "a folder.ods");
    testing::write_text(dir / "a folder.ods/inside", "x");
    // Errors read as strerror's text followed by the errno value, here ENOENT, 2, because the
    // parent folder is missing.
    EXPECT_EQ(outcome(replace_file(dir / "missing/budget.ods", as_bytes("new"))),
              "No such file or directory (os error 2)");
    EXPECT_EQ(outcome(replace_file(dir / "a folder.ods", as_bytes("new"))), "Is a directory (os error 21)");
    // Neither failure left a temporary file in the folder.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a folder.ods"});
    EXPECT_EQ(testing::read_text(dir / "a folder.ods/inside"), "x");
}

TEST(ReplaceFile, AFullFileSystemLeavesTheOldFile) {
    TempDir dir;
    const fs::path folder = dir / "small";
    // 64 KiB of tmpfs holds the 4 KiB old file but not 200 KiB of new data, so the write fails
    // partway with ENOSPC.
    Mount tmpfs("tmpfs", folder, "tmpfs", 0, "size=64k,mode=0755");
    const std::vector<std::byte> old = noise(4096);
    const std::vector<std::byte> bigger = noise(200 * 1024);
    const fs::path target = folder / "budget.ods";
    std::string result;
    if (tmpfs.ok()) {
        testing::write_bytes(target, old);
        ::chmod(target.c_str(), 0640);
        result = outcome(replace_file(target, bigger));
        EXPECT_EQ(result, "No space left on device (os error 28)");
    } else {
        // Said out loud, never passed silently: the full disk is stood in for by a file size
        // limit in a child process.
        std::cout << "tmpfs could not be mounted here (" << tmpfs.reason()
                  << "); a file size limit (RLIMIT_FSIZE) stands in for the full file system\n";
        ::testing::Test::RecordProperty("full_file_system", "RLIMIT_FSIZE instead of tmpfs: " + tmpfs.reason());
        testing::write_bytes(target, old);
        ::chmod(target.c_str(), 0640);
        // The limit is set inside a forked child so this process's own writes stay unlimited; with
        // SIGXFSZ ignored, passing the 64 KiB limit makes write fail with EFBIG instead of killing
        // the child.
        result = in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return outcome(replace_file(target, bigger));
        });
        EXPECT_EQ(result, "File too large (os error 27)");
    }
    // On either path the old bytes, the mode 0640 and a lone entry remain, so the failed
    // replacement also removed its temporary file.
    EXPECT_EQ(testing::read_bytes(target), old);
    EXPECT_EQ(mode_of(target) & 07777, 0640u);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"budget.ods"});
}

// ---- the shell's save -------------------------------------------------------------------------

struct SaveShell {
    // Declared first, dir is built before file, which is derived from it, and as the first member
    // it is destroyed after the shell.
    TempDir dir;
    gui::HeadlessRunner runner;
    TestShell shell = TestShell(HoldingView{}, "qelg", "ods", "OpenDocument Spreadsheet");
    fs::path file = dir / "budget.ods";

    SaveShell() {
        // No catalog means the English messages the tests compare against.
        install_catalog(std::nullopt);
        testing::write_bytes(file, testing::spreadsheet_package("old"));
        shell.open_path(*runner.context(), file);
        change("new");
    }
    // One undoable change: A1's text.
    void change(std::string_view text) {
        // The snapshot is taken before the edit, so the edit can be undone and the history stops
        // being clean.
        shell.history.push_snapshot(shell.view.document->content);
        ASSERT_TRUE(shell.view.document->set_cell(0, 0, 0, core::CellValue{core::CellValue::Text{std::string(text)}}));
    }
};

TEST(SaveTo, WritesTheDocumentAndMarksItClean) {
    SaveShell s;
    // A banner left by an earlier failure is expected to be cleared by a successful save.
    s.shell.error_banner = "an earlier failure";
    ASSERT_TRUE(s.shell.is_dirty());
    EXPECT_TRUE(s.shell.save_to(s.file));
    EXPECT_FALSE(s.shell.error_banner);
    EXPECT_TRUE(s.shell.history.is_clean());
    // Saving keeps the one undo step and only marks it clean.
    EXPECT_EQ(s.shell.history.depth(), 1u);
    EXPECT_EQ(testing::first_cell_text(s.file), "new");
    EXPECT_EQ(entries(s.dir.path()), std::vector<std::string>{"budget.ods"});

    // save() goes to the current file.
    s.change("newer");
    // With a path set, save writes to that path again.
    EXPECT_TRUE(s.shell.save());
    EXPECT_EQ(testing::first_cell_text(s.file), "newer");
    EXPECT_EQ(s.shell.path, s.file);
}

TEST(SaveTo, WithoutADocumentNothingHappens) {
    TestShell shell(HoldingView{}, "qelg", "ods", "OpenDocument Spreadsheet");
    // Without an opened document there is nothing to write: false, and no banner.
    EXPECT_FALSE(shell.save_to("/nowhere/x.ods"));
    EXPECT_FALSE(shell.error_banner);
}

TEST(SaveTo, AFailedSaveShowsWhyAndKeepsPathHistoryAndFile) {
    SaveShell s;
    const std::vector<std::byte> before = testing::read_bytes(s.file);
    struct Case {
        fs::path target;
        std::string banner;
    };
    fs::create_directory(s.dir / "taken.ods");
    const std::vector<Case> cases = {
        {s.dir / "missing/budget.ods", "budget.ods could not be saved: No such file or directory (os error 2)"},
        {s.dir / "missing/b\xff.ods", "b\uFFFD.ods could not be saved: No such file or directory (os error 2)"},
        {s.dir / "taken.ods", "taken.ods could not be saved: Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        // Each failure returns false, sets the banner to the target's name plus the OS error, and
        // keeps the path and the dirty state; the 0xFF byte in a name shows up as U+FFFD in the
        // banner.
        EXPECT_FALSE(s.shell.save_to(c.target));
        EXPECT_EQ(s.shell.error_banner, c.banner);
        EXPECT_EQ(s.shell.path, s.file);
        EXPECT_TRUE(s.shell.is_dirty());
    }
    // The opened file is untouched by all three attempts.
    EXPECT_EQ(testing::read_bytes(s.file), before);
    EXPECT_EQ(entries(s.dir.path()), (std::vector<std::string>{"budget.ods", "taken.ods"}));
}

// Trees no edit makes: the save's check refuses them, and nothing is written anywhere.
TEST(SaveTo, ADocumentThatWouldNotReadBackOrHoldsWhatXmlCannotIsNotWritten) {
    struct Case {
        core::xml::XmlNode planted;
        std::string reason;
    };
    const Case cases[] = {
        // A carriage return in a CDATA section comes back as a line feed: the check sees another tree.
        {core::xml::XmlNode::make_cdata("a\rb"),
         "content.xml would not read back as it was written, so the document was not saved; please report this"},
        // Our reader reads a form feed back; other programs refuse the file.
        {core::xml::XmlNode::make_text("page\fbreak"),
         "content.xml holds the character U+000C, which an OpenDocument file cannot carry, so the document was "
         "not saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        SaveShell s;
        const std::vector<std::byte> before = testing::read_bytes(s.file);
        // The node goes straight into the content tree, bypassing set_cell.
        s.shell.view.document->content.push_child(c.planted);
        // Non-blocking, so a read with no pending event fails at once instead of waiting.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch, s.dir.path().c_str(), IN_CREATE);
        EXPECT_FALSE(s.shell.save_to(s.file));
        char buffer[4096];
        // A read returning -1 means no IN_CREATE event, so the check refused before any temporary
        // file was made.
        EXPECT_LT(::read(watch, buffer, sizeof buffer), 0) << "something was created beside the target";
        ::close(watch);
        // The banner is the target's name, " could not be saved: " and the check's reason.
        EXPECT_EQ(s.shell.error_banner, "budget.ods could not be saved: " + c.reason);
        EXPECT_TRUE(s.shell.is_dirty());
        EXPECT_EQ(testing::read_bytes(s.file), before);
    }
}

TEST(SaveTo, ANameThatIsNotUtf8IsWrittenUnderItsOwnBytes) {
    SaveShell s;
    // The name keeps a raw 0xFF byte, which is not valid UTF-8.
    const fs::path target = s.dir / "b\xff.ods";
    EXPECT_TRUE(s.shell.save_to(target));
    EXPECT_EQ(testing::first_cell_text(target), "new");
    // The listing shows the file under exactly that byte, not a replacement character.
    EXPECT_EQ(entries(s.dir.path()), (std::vector<std::string>{"budget.ods", "b\xff.ods"}));
}

// The temporary file's name would be too long for the folder with ".part": a shortened one
// beside the target does its work, with every care a save takes.
TEST(SaveTo, ANameOfTheLongestLengthIsSavedAndLeavesNoTemporaryFile) {
    SaveShell s;
    // 251 + 4 = 255 bytes, the longest name common Linux file systems allow; adding ".part" would
    // make it 260.
    const std::string name = std::string(251, 'n') + ".ods";  // 255 bytes
    const fs::path target = s.dir / name;
    // The shortened temporary name is expected in the target's own folder, so the rename stays
    // within one folder.
    const fs::path part = temporary_path(target);
    ASSERT_EQ(part.parent_path(), s.dir.path());
    // A link planted where the temporary file goes is not written through.
    testing::write_text(s.dir / "victim.txt", "secret");
    fs::create_symlink(s.dir / "victim.txt", part);

    // On failure the banner is printed to show the reason.
    EXPECT_TRUE(s.shell.save_to(target)) << s.shell.error_banner.value_or("");
    EXPECT_FALSE(s.shell.error_banner);
    EXPECT_EQ(testing::first_cell_text(target), "new");
    EXPECT_EQ(testing::read_text(s.dir / "victim.txt"), "secret");
    // No temporary name is left, and victim.txt still holds its text.
    EXPECT_EQ(entries(s.dir.path()), (std::vector<std::string>{"budget.ods", name, "victim.txt"}));

    // Saved again over itself, it keeps its mode.
    ::chmod(target.c_str(), 0600);
    s.change("newer");
    // Saved over itself at 0600, the file is expected to keep that mode through the replacement.
    EXPECT_TRUE(s.shell.save_to(target)) << s.shell.error_banner.value_or("");
    EXPECT_EQ(testing::first_cell_text(target), "newer");
    EXPECT_EQ(mode_of(target) & 07777, 0600u);
    EXPECT_EQ(entries(s.dir.path()), (std::vector<std::string>{"budget.ods", name, "victim.txt"}));
}

TEST(SaveTo, ASaveThatDoesNotFitIntoMemoryShowsWhyAndLeavesTheFile) {
    if (!testing::can_limit_memory()) GTEST_SKIP() << "the address sanitizer reserves more than any limit";
    SaveShell s;
    // A 32 MiB cell text against the 8 MiB limit below.
    s.change(std::string(32 << 20, 'x'));
    const std::vector<std::byte> before = testing::read_bytes(s.file);
    // The string folds return value, banner and clean mark into one value, so an unexpected
    // "saved: " prefix or " (and marked clean)" suffix shows up in the comparison.
    const std::string result = testing::with_little_memory(8 << 20, [&] {
        const bool saved = s.shell.save_to(s.file);
        return (saved ? std::string("saved: ") : std::string()) + s.shell.error_banner.value_or("no banner") +
               (s.shell.is_dirty() ? "" : " (and marked clean)");
    });
    EXPECT_EQ(result, "budget.ods could not be saved: it needs more memory than this machine can give");
    // The failed save left the file and the folder as they were.
    EXPECT_EQ(testing::read_bytes(s.file), before);
    EXPECT_EQ(entries(s.dir.path()), std::vector<std::string>{"budget.ods"});
    // With the memory it needs, the same save goes through.
    EXPECT_TRUE(s.shell.save_to(s.file)) << s.shell.error_banner.value_or("");
}

TEST(SaveTo, AReadOnlyFolderRefusesTheTemporaryFile) {
    SaveShell s;
    const std::vector<std::byte> before = testing::read_bytes(s.file);
    ::chmod(s.dir.path().c_str(), 0755);
    ::chmod(s.file.c_str(), 0644);

    // Root may write anywhere, so the permission is taken away from a process without it.
    const std::string banner = in_child([&] {
        // Supplementary groups, then the group, then the user are dropped in that order, since
        // after setuid the group could no longer be changed; "no" is returned if any step fails.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no");
        s.shell.save_to(s.file);
        return s.shell.error_banner.value_or("saved");
    });
    // EACCES, 13: the folder is 0755 and not owned by the child's new user, so the temporary file
    // cannot be created beside the target.
    EXPECT_EQ(banner, "budget.ods could not be saved: Permission denied (os error 13)");

    // A folder on a read-only mount.
    Mount bind(s.dir.path().string(), s.dir / "../" / (s.dir.path().filename().string() + "-ro"), nullptr, MS_BIND,
               nullptr);
    // The folder is bind-mounted at a sibling "<dir>-ro" and then remounted read-only; if either
    // step fails, only the permission case runs.
    if (bind.ok() && bind.make_read_only()) {
        // The same folder, reached through the read-only mount.
        const fs::path read_only = s.dir.path().string() + "-ro";
        EXPECT_FALSE(s.shell.save_to(read_only / "budget.ods"));
        // EROFS, 30, reported with the target's name like the other failures.
        EXPECT_EQ(s.shell.error_banner, "budget.ods could not be saved: Read-only file system (os error 30)");
    } else {
        std::cout << "no read-only bind mount here (" << bind.reason() << "); only the permission case ran\n";
        ::testing::Test::RecordProperty("read_only_mount", "not available: " + bind.reason());
    }
    EXPECT_EQ(testing::read_bytes(s.file), before);
    EXPECT_EQ(entries(s.dir.path()), std::vector<std::string>{"budget.ods"});
    // Neither refusal marked the document clean.
    EXPECT_TRUE(s.shell.is_dirty());
}

// ---- save as ----------------------------------------------------------------------------------

TEST(SaveAsDialog, TheChosenNameGetsTheExtensionWhenItHasNone) {
    ScopedEnv env;
    // With no session bus, the dialog's answer is taken from FakeZenity.
    testing::use_no_session_bus(env);
    struct Case {
        std::string chosen, written;
    };
    // The extension is added only when the chosen name has none: "budget" and ".budget" get .ods,
    // while "budget.xlsx" and "budget." are kept as typed.
    const std::vector<Case> cases = {
        {"budget", "budget.ods"}, {".budget", ".budget.ods"}, {"budget.xlsx", "budget.xlsx"}, {"budget.", "budget."},
    };
    for (const Case& c : cases) {
        SaveShell s;
        // The fake dialog prints the chosen path followed by a newline.
        FakeZenity zenity((s.dir / c.chosen).string() + "\n");
        EXPECT_TRUE(s.shell.save_as_dialog()) << c.chosen;
        EXPECT_EQ(s.shell.path, s.dir / c.written);
        EXPECT_EQ(testing::first_cell_text(s.dir / c.written), "new");
        EXPECT_FALSE(s.shell.is_dirty());
        // The arguments filter for *.ods and propose the document's current name, budget.ods.
        EXPECT_EQ(zenity.arguments(),
                  (std::vector<std::string>{"--no-markup", "--file-selection", "--save", "--confirm-overwrite",
                                            "--file-filter", "OpenDocument Spreadsheet | *.ods", "--filename",
                                            "budget.ods"}));
    }
}

TEST(SaveAsDialog, CancelledOrFailedTheOldPathStays) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    SaveShell s;
    {
        // Exit status 1 with no output stands for a cancel: false and no banner.
        FakeZenity cancelled("", 1);
        EXPECT_FALSE(s.shell.save_as_dialog());
        EXPECT_FALSE(s.shell.error_banner);
    }
    // A choice inside a missing folder makes the save fail, while the path and dirty state stay.
    FakeZenity failing((s.dir / "missing/other.ods").string());
    EXPECT_FALSE(s.shell.save_as_dialog());
    EXPECT_EQ(s.shell.path, s.file);
    EXPECT_EQ(s.shell.error_banner, "other.ods could not be saved: No such file or directory (os error 2)");
    EXPECT_TRUE(s.shell.is_dirty());
}

TEST(SaveAsDialog, ProposesTheCurrentNameAndFolder) {
    SessionBus bus;
    struct Case {
        std::optional<fs::path> path;
        std::string proposed;  // the logged current_folder and current_name lines
    };
    // The folder goes out as a NUL-terminated byte array and the name as a string; a relative path
    // proposes no folder, no path proposes nothing, and a name's 0xFF byte becomes U+FFFD.
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {fs::path("/a/b/budget.ods"), "option current_folder ay b'/a/b\\x00'\noption current_name s 'budget.ods'\n"},
        {fs::path("budget.ods"), "option current_name s 'budget.ods'\n"},
        {fs::path("/budget.ods"), "option current_folder ay b'/\\x00'\noption current_name s 'budget.ods'\n"},
        {fs::path("/a/b\xff.ods"),
         "option current_folder ay b'/a\\x00'\noption current_name s 'b\uFFFD.ods'\n"},
    };
    for (const Case& c : cases) {
        SaveShell s;
        s.shell.path = c.path;
        // The portal answers with code 1, so save_as_dialog returns false and only the proposed
        // options are checked.
        FakePortal portal({{"FAKE_PORTAL_CODE", "1"}});
        EXPECT_FALSE(s.shell.save_as_dialog());
        std::string proposed;
        std::istringstream log(portal.log());
        for (std::string line; std::getline(log, line);)
            if (line.starts_with("option current_")) proposed += line + "\n";
        EXPECT_EQ(proposed, c.proposed) << (c.path ? c.path->string() : "-");
        // The dialog leaves the path as it was set.
        EXPECT_EQ(s.shell.path, c.path);
    }
}

TEST(Save, WithoutAPathAsksForAName) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    SaveShell s;
    s.shell.path.reset();
    FakeZenity zenity((s.dir / "chosen").string());
    EXPECT_TRUE(s.shell.save());
    EXPECT_EQ(s.shell.path, s.dir / "chosen.ods");
    // Six arguments: the eight shown above without the --filename pair.
    EXPECT_EQ(zenity.arguments().size(), 6u);  // no name to propose
}

// ---- a file that can be read but not saved ----------------------------------------------------

// A cell holding what XML cannot carry: the open says so at once, in the shipped languages, and
// Save and Save as are refused with the reason, leaving the file as it was and making no other.
TEST(UnwritableAtOpen, TheOpenSaysSoAndEverySaveIsRefused) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    // The German catalog is read as raw bytes from the source tree.
    std::ifstream in(std::string(QELG_SOURCE_DIR) + "/po/de.po", std::ios::binary);
    const std::string po((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The core's reason stays in English in both languages; only the shell's wording around it is
    // translated.
    const std::string refused =
        "content.xml holds the character U+0001, which an OpenDocument file cannot carry, so the document was not "
        "saved";
    struct Case {
        const char* cell_text;
        bool german;
        std::string banner;
        std::string saved;  // the start of the refusal, before the core's reason
    };
    // Both cells hold U+0001, once as the raw byte and once as a character reference decoded on
    // reading.
    const Case cases[] = {
        {"a\x01" "b", false,
         "Cell Sheet1.A1 holds the character U+0001, which an OpenDocument file cannot carry: it can be read, but "
         "not saved.",
         " could not be saved: "},
        {"a&#1;b", true,
         "Die Zelle Sheet1.A1 enth\xC3\xA4lt das Zeichen U+0001, das eine OpenDocument-Datei nicht aufnehmen kann: "
         "Die Datei kann gelesen, aber nicht gespeichert werden.",
         " konnte nicht gespeichert werden: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell_text);
        if (c.german) install_catalog(*Catalog::parse(po));
        else install_catalog(std::nullopt);
        TempDir dir;
        gui::HeadlessRunner runner;
        TestShell shell(HoldingView{}, "qelg", "ods", "OpenDocument Spreadsheet");
        const fs::path file = dir / "budget.ods";
        testing::write_bytes(file, testing::spreadsheet_package(c.cell_text));
        const std::vector<std::byte> before = testing::read_bytes(file);

        shell.open_path(*runner.context(), file);
        ASSERT_TRUE(shell.view.document);
        EXPECT_EQ(shell.path, file);
        // The open succeeds, but the banner warns at once.
        EXPECT_EQ(shell.error_banner, c.banner);

        // Work done after the open is not what stands in the way.
        shell.history.push_snapshot(shell.view.document->content);
        // The later edit goes to another cell, so the refusal still comes from A1's content.
        ASSERT_TRUE(shell.view.document->set_cell(0, 0, 1, core::CellValue{core::CellValue::Text{"later"}}));
        EXPECT_FALSE(shell.save());
        EXPECT_EQ(shell.error_banner, "budget.ods" + c.saved + refused);

        // Save as to a new name is refused the same way and creates no copy.
        FakeZenity zenity((dir / "copy.ods").string() + "\n");
        EXPECT_FALSE(shell.save_as_dialog());
        EXPECT_EQ(shell.error_banner, "copy.ods" + c.saved + refused);
        EXPECT_EQ(shell.path, file);
        EXPECT_TRUE(shell.is_dirty());
        EXPECT_EQ(testing::read_bytes(file), before);
        // Only the original file exists: no copy and no temporary file.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"budget.ods"});
    }
    // Resets the catalog so later tests see English messages.
    install_catalog(std::nullopt);
}

}  // namespace
}  // namespace zavu::ui
