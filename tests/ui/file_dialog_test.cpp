/*
 * Tests the file dialog layer: turning file URIs into local paths, building the portal request
 * handle path and the zenity argument list from a request, and show_file_dialog choosing between
 * the desktop portal on the session bus and zenity. Each test builds an ODS request with
 * request(), sets up its surroundings with ScopedEnv, SessionBus, FakePortal and FakeZenity, and
 * reads the outcome through chosen(). chosen() separates "no dialog could be shown" from "the
 * dialog gave no file". The portal comes first, and zenity is expected to run only when the portal
 * cannot be reached or the call to it fails, including when the D-Bus library cannot be loaded.
 */
#include "ui/file_dialog.hpp"

#include "ui/support/desktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zavu::ui {
namespace {

using testing::FakePortal;
using testing::FakeZenity;
using testing::ScopedEnv;
using testing::SessionBus;
using testing::TempDir;

// Builds the one request shape every test uses: a single filter label with the ods extension, plus
// an optional starting folder and suggested name. Both are absent by default, so request() alone
// stands for a bare Open.
FileDialogRequest request(std::optional<std::string> name = std::nullopt,
                          std::optional<std::filesystem::path> folder = std::nullopt) {
    return FileDialogRequest{"OpenDocument Spreadsheet", {"ods"}, std::move(folder), std::move(name)};
}

// The dialog's choice, where a dialog could be shown.
std::optional<std::filesystem::path> chosen(const FileDialogResult& result) {
    // A false result is the NoFileDialog error, which these tests count as a failure. Returning
    // nullopt afterwards lets the caller's own expectation fail as well, instead of dereferencing
    // an error.
    if (!result) {
        ADD_FAILURE() << "no dialog could be shown";
        return std::nullopt;
    }
    // The inner optional is empty when a dialog was shown but gave no file.
    return *result;
}

// The exact log line the portal should receive for request()'s filter. It has one filter named by
// the label, with a single pattern of type 0 (a glob) built from the extension.
std::string filters_line() {
    return "option filters a(sa(us)) [('OpenDocument Spreadsheet', [(0, '*.ods')])]\n";
}

// Each case pairs a URI with the expected path, or with nullopt when path_from_file_uri must
// refuse it. It accepts an empty or localhost host, any letter case in the scheme, and the bare
// root, and it decodes escapes to raw bytes even when they are not UTF-8. It refuses other schemes
// and hosts, a missing authority, a plain path, truncated or non-hex escapes, escapes that decode
// to NUL or a slash, and any fragment or query.
TEST(FileUri, LocalFilesArePercentDecodedAndEverythingElseIsRefused) {
    struct Case {
        std::string uri;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"file:///home/ana/budget.ods", "/home/ana/budget.ods"},
        {"file:///home/ana/Haushalt%202024%20%C3%A4.ods", "/home/ana/Haushalt 2024 \xC3\xA4.ods"},
        {"file:///tmp/%ff%FE.ods", "/tmp/\xff\xfe.ods"},  // not UTF-8: kept as bytes
        {"file://localhost/tmp/a.ods", "/tmp/a.ods"},
        {"FILE:///tmp/a.ods", "/tmp/a.ods"},
        {"file:///tmp/100%25.ods", "/tmp/100%.ods"},
        {"file:///", "/"},
        {"https://example.org/a.ods", std::nullopt},
        {"smb://server/share/a.ods", std::nullopt},
        {"file://server/share/a.ods", std::nullopt},
        {"file:/tmp/a.ods", std::nullopt},
        {"file://", std::nullopt},
        {"/tmp/a.ods", std::nullopt},
        {"file:///tmp/a%2", std::nullopt},
        {"file:///tmp/a%zz.ods", std::nullopt},
        {"file:///tmp/a%00b.ods", std::nullopt},
        {"file:///tmp/a%2Fb.ods", std::nullopt},
        {"file:///tmp/a.ods#frag", std::nullopt},
        {"file:///tmp/a.ods?q", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto path = path_from_file_uri(c.uri);
        if (c.path) {
            ASSERT_TRUE(path) << c.uri;
            EXPECT_EQ(path->native(), *c.path) << c.uri;
        } else {
            // gtest evaluates the streamed message only when the expectation fails, so path is
            // dereferenced only when it holds a value.
            EXPECT_FALSE(path) << c.uri << " gave " << path->native();
        }
    }
}

TEST(FileDialogRequests, HandlePathComesFromTheUniqueNameAndTheToken) {
    // The unique name loses its leading colon and has its dots turned into underscores, then the
    // token is appended under the request prefix: ":1.42" with "zavu7_0" gives
    // ".../request/1_42/zavu7_0".
    EXPECT_EQ(request_handle_path(":1.42", "zavu7_0"), "/org/freedesktop/portal/desktop/request/1_42/zavu7_0");
}

TEST(FileDialogRequests, ZenityArguments) {
    // For Open, the suggested name and folder are both dropped. For Save, zenity is told to ask
    // before overwriting, and any suggested name follows the filter.
    EXPECT_EQ(zenity_arguments(FileDialogKind::Open, request("ignored.ods", "/ignored")),
              (std::vector<std::string>{"--no-markup", "--file-selection", "--file-filter",
                                        "OpenDocument Spreadsheet | *.ods"}));
    EXPECT_EQ(zenity_arguments(FileDialogKind::Save, request()),
              (std::vector<std::string>{"--no-markup", "--file-selection", "--save", "--confirm-overwrite",
                                        "--file-filter", "OpenDocument Spreadsheet | *.ods"}));
    // The bare name only: zenity is not given the folder.
    EXPECT_EQ(zenity_arguments(FileDialogKind::Save, request("budget.ods", "/a/b")),
              (std::vector<std::string>{"--no-markup", "--file-selection", "--save", "--confirm-overwrite",
                                        "--file-filter", "OpenDocument Spreadsheet | *.ods", "--filename",
                                        "budget.ods"}));
}

// What the portal received for each request: method, empty parent and title, and the options.
TEST(PortalDialog, CallsCarryExactlyTheOptionsOfTheRequest) {
    // Keeps one session bus up for the whole test so that each case's FakePortal can register on
    // it.
    SessionBus bus;
    struct Case {
        FileDialogKind kind;
        FileDialogRequest request;
        std::string logged;  // the options other than handle_token
    };
    // Open drops the name and folder and turns multiple selection off. A plain Save sends only the
    // filter. The last Save sends the folder as a NUL-terminated byte array, with its non-UTF-8
    // byte kept raw, and sends the name as a string, both ahead of the filter.
    const std::vector<Case> cases = {
        {FileDialogKind::Open, request("ignored.ods", "/ignored"),
         "call OpenFile\nparent \ntitle \n" + filters_line() + "option multiple b False\n"},
        {FileDialogKind::Save, request(), "call SaveFile\nparent \ntitle \n" + filters_line()},
        {FileDialogKind::Save, request("budget \xEF\xBF\xBD.ods", std::filesystem::path("/a/b\xff")),
         "call SaveFile\nparent \ntitle \noption current_folder ay b'/a/b\\xff\\x00'\n"
         "option current_name s 'budget \xEF\xBF\xBD.ods'\n" +
             filters_line()},
    };
    for (const Case& c : cases) {
        // With FAKE_PORTAL_CODE 1 the answer carries no file, as the next lines check, so the test
        // looks only at what was sent.
        FakePortal portal({{"FAKE_PORTAL_CODE", "1"}});
        const auto answer = portal_file_dialog(c.kind, c.request);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->file);
        std::string log = portal.log();
        // The token varies; it must be there and be a valid object-path element.
        const std::size_t token = log.find("option handle_token s 'zavu");
        ASSERT_NE(token, std::string::npos) << log;
        // Erases the token line up to and including its newline: the length runs from the token's
        // start to one past the next '\n', so the rest of the log can be compared exactly.
        log.erase(token, log.find('\n', token) + 1 - token);
        // The trailing "end" line proves that nothing was sent after the expected options.
        EXPECT_EQ(log, c.logged + "end\n");
    }
}

// Each case sets up the portal through its keys and names the path an Open dialog should yield.
// When the portal sends several URIs, only the first is kept. An answer that is cancelled, failed,
// empty, non-local or malformed gives no file, as do one that is sent after the name changed hands
// and a portal that never answers.
TEST(PortalDialog, AnswersOfThePortal) {
    SessionBus bus;
    struct Case {
        std::map<std::string, std::string> portal;
        std::optional<std::string> file;
    };
    const std::vector<Case> cases = {
        {{{"FAKE_PORTAL_URIS", "file:///home/ana/a%20b.ods"}}, "/home/ana/a b.ods"},
        {{{"FAKE_PORTAL_URIS", "file:///one.ods\nfile:///two.ods"}}, "/one.ods"},
        // The answer comes before the call's reply: the subscription was made before the call.
        {{{"FAKE_PORTAL_MODE", "early"}, {"FAKE_PORTAL_URIS", "file:///early.ods"}}, "/early.ods"},
        // An older portal that answers on a handle of its own.
        {{{"FAKE_PORTAL_MODE", "other-handle"}, {"FAKE_PORTAL_URIS", "file:///other.ods"}}, "/other.ods"},
        // Another program sends its own Response first, straight to us, after claiming the
        // portal's name: only the portal's answer is taken.
        {{{"FAKE_PORTAL_MODE", "forged"}, {"FAKE_PORTAL_URIS", "file:///real.ods"}}, "/real.ods"},
        // The portal hands its name on and answers afterwards: that answer is no longer the
        // portal's, and the new owner knows nothing of the request.
        {{{"FAKE_PORTAL_MODE", "hand-over"}, {"FAKE_PORTAL_URIS", "file:///old-portal.ods"}}, std::nullopt},
        {{{"FAKE_PORTAL_CODE", "1"}, {"FAKE_PORTAL_URIS", "file:///cancelled.ods"}}, std::nullopt},
        {{{"FAKE_PORTAL_CODE", "2"}}, std::nullopt},
        {{}, std::nullopt},  // code 0 without a file
        {{{"FAKE_PORTAL_URIS", "sftp://host/a.ods"}}, std::nullopt},
        {{{"FAKE_PORTAL_MODE", "bad-response"}}, std::nullopt},
        // The portal leaves without answering: no file, and no endless wait.
        {{{"FAKE_PORTAL_MODE", "vanish"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakePortal portal(c.portal);
        // Zenity is ready with a different path, so any use of it would show in the result as well
        // as in was_run.
        FakeZenity zenity("/from/zenity.ods");
        const auto file = chosen(show_file_dialog(FileDialogKind::Open, request()));
        // Labels a case by the value of its first key, or by "-" for the empty map.
        const std::string label = c.portal.empty() ? "-" : c.portal.begin()->second;
        if (c.file) {
            ASSERT_TRUE(file) << label;
            EXPECT_EQ(file->native(), *c.file) << label;
        } else {
            EXPECT_FALSE(file) << label << " gave " << file->native();
        }
        // The portal answered, so zenity is not tried, whatever the answer was.
        EXPECT_FALSE(zenity.was_run()) << label;
    }
}

// Each case breaks the portal at a different step: no bus, no owner of the portal name, an error
// reply, or a reply that is not a handle. Every case must end with zenity's answer.
TEST(FileDialogFallback, ZenityWhenThePortalCannotBeUsed) {
    struct Case {
        std::string name;
        std::optional<std::map<std::string, std::string>> portal;  // none: no bus at all
    };
    const std::vector<Case> cases = {
        {"no session bus", std::nullopt},
        {"no portal on the bus", std::map<std::string, std::string>{{"FAKE_PORTAL_MODE", "absent"}}},
        {"the call fails", std::map<std::string, std::string>{{"FAKE_PORTAL_MODE", "error"}}},
        {"the reply is no handle", std::map<std::string, std::string>{{"FAKE_PORTAL_MODE", "bad-reply"}}},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        std::optional<SessionBus> bus;
        std::optional<FakePortal> portal;
        if (!c.portal) {
            testing::use_no_session_bus(env);
        } else {
            bus.emplace();
            // For "absent" the bus runs but no portal is started, so the portal's name has no
            // owner.
            if (c.portal->at("FAKE_PORTAL_MODE") != "absent") portal.emplace(*c.portal);
        }
        // Zenity's output has surrounding spaces and a trailing newline that must be trimmed,
        // while the space inside the name is kept.
        FakeZenity zenity("  /home/ana/chosen name.ods \n");
        const auto file = chosen(show_file_dialog(FileDialogKind::Save, request("budget.ods", "/home/ana")));
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->native(), "/home/ana/chosen name.ods") << c.name;
        // Zenity must receive exactly the arguments that zenity_arguments builds for the same
        // request.
        EXPECT_EQ(zenity.arguments(), zenity_arguments(FileDialogKind::Save, request("budget.ods", "/home/ana")))
            << c.name;
    }
}

// Zenity's output counts only with exit status 0 and a non-blank line. A leading tab and a
// trailing CR LF are trimmed, and bytes that are not UTF-8 stay in the path.
TEST(FileDialogFallback, ZenityAnswers) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    struct Case {
        std::string output;
        int status;
        std::optional<std::string> file;
    };
    const std::vector<Case> cases = {
        {"/tmp/a.ods\n", 0, "/tmp/a.ods"},
        {"\t/tmp/b \xff.ods\r\n", 0, "/tmp/b \xff.ods"},
        {"/tmp/a.ods\n", 1, std::nullopt},  // cancelled
        {"", 0, std::nullopt},
        {" \n", 0, std::nullopt},
        {"/tmp/a.ods\n", 255, std::nullopt},  // failed, e.g. no display
    };
    for (const Case& c : cases) {
        FakeZenity zenity(c.output, c.status);
        const auto file = chosen(show_file_dialog(FileDialogKind::Open, request()));
        if (c.file) {
            ASSERT_TRUE(file) << c.output;
            EXPECT_EQ(file->native(), *c.file);
        } else {
            EXPECT_FALSE(file) << c.output;
        }
    }
}

TEST(FileDialogFallback, WithoutPortalAndZenityNoDialogCanBeShown) {
    ScopedEnv env;
    TempDir empty;
    testing::use_no_session_bus(env);
    // Points the zenity lookup at an empty directory, so no zenity program can be found.
    testing::use_no_zenity(env, empty);
    // Only here, with neither dialog reachable, is the result the NoFileDialog error rather than
    // an empty choice.
    EXPECT_EQ(show_file_dialog(FileDialogKind::Open, request()), std::unexpected(NoFileDialog{}));
    EXPECT_EQ(show_file_dialog(FileDialogKind::Save, request("a.ods")), std::unexpected(NoFileDialog{}));
}

TEST(FileDialogFallback, WithoutTheDbusLibraryZenityIsAsked) {
    // The threadsafe style runs the body in a child started by re-executing the test binary, so
    // the library name changed inside it never reaches the rest of the run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The portal is fully set up and would answer, so getting zenity's path proves the portal was
    // skipped once the D-Bus library could not be loaded. The outcome leaves the child through its
    // exit code. _Exit skips static destructors and atexit handlers, after the inner scope has
    // already ended the bus, portal and zenity.
    EXPECT_EXIT(
        {
            bool zenity_answered = false;
            {  // the stand-ins end before the process does
                SessionBus bus;
                FakePortal portal({{"FAKE_PORTAL_URIS", "file:///from/portal.ods"}});
                FakeZenity zenity("/from/zenity.ods\n");
                dbus::set_library_name_for_testing("libdbus-1-not-installed.so.3");
                const auto file = chosen(show_file_dialog(FileDialogKind::Open, request()));
                zenity_answered = file && file->native() == "/from/zenity.ods";
            }
            std::_Exit(zenity_answered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zavu::ui
