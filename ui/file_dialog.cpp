// ui/file_dialog.cpp: the portal request and its Response signal; zenity as a child process.
#include "ui/file_dialog.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// Passed to posix_spawnp below, so zenity runs with this process's whole environment.
extern char** environ;

namespace zavu::ui {

namespace {

// Turns an extension into a glob: "ods" gives "*.ods". Both the portal's filter and zenity's
// filter are built from it.
std::string glob_of(std::string_view extension) { return "*." + std::string(extension); }

// The process id and a counter that every call advances. Two requests from one process therefore
// never share a token, even from different threads. Only letters, digits and "_" appear in it, so
// it can end an object path: "zavu4711_0".
std::string next_handle_token() {
    static std::atomic<unsigned> counter{0};
    return "zavu" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// The six ASCII white-space characters, tested without a locale. Used to trim zenity's output.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Gives -1 for anything but a hex digit, which makes the URI decoder refuse the escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The first URI of a Response's results, as a path.
std::optional<std::filesystem::path> chosen_file(const std::vector<dbus::Value>& body) {
    // A Response carries a response code and a results dictionary. Anything else, or any code but
    // 0, gives no file.
    if (body.size() != 2 || !body[0].as_uint32() || body[1].signature() != "a{sv}") return std::nullopt;
    if (*body[0].as_uint32() != 0) return std::nullopt;  // cancelled, or the dialog failed
    // lookup gives the variant stored under "uris", and variant_value unwraps it to the list. Only
    // its first entry is used.
    const dbus::Value* uris = body[1].lookup("uris");
    const dbus::Value* list = uris ? uris->variant_value() : nullptr;
    if (!list || list->signature() != "as" || list->items().empty()) return std::nullopt;
    // The signature was checked to be "as", so as_string on the first item is not null. A URI that
    // path_from_file_uri refuses still gives no file.
    return path_from_file_uri(*list->items().front().as_string());
}

}  // namespace

// One filter named filter_name, with one (0, glob) pair per extension. The options go into the
// dictionary in this order, and the start folder is sent only for Save.
dbus::Value portal_options(FileDialogKind kind, const FileDialogRequest& request, std::string_view handle_token) {
    using dbus::Value;
    std::vector<Value> patterns;
    for (const std::string& extension : request.extensions)
        patterns.push_back(Value::structure({Value::uint32(0), Value::string(glob_of(extension))}));
    Value filter = Value::structure({Value::string(request.filter_name), Value::array("(us)", std::move(patterns))});
    std::vector<std::pair<std::string, Value>> options;
    options.emplace_back("handle_token", Value::string(std::string(handle_token)));
    options.emplace_back("filters", Value::array("(sa(us))", {std::move(filter)}));
    if (kind == FileDialogKind::Open) {
        options.emplace_back("multiple", Value::boolean(false));
    } else {
        if (request.proposed_name) options.emplace_back("current_name", Value::string(*request.proposed_name));
        if (request.start_folder) {
            std::string folder = request.start_folder->native();
            folder.push_back('\0');  // the portal wants the terminating NUL inside the bytes
            options.emplace_back("current_folder", Value::bytes(folder));
        }
    }
    return Value::vardict(std::move(options));
}

std::vector<std::string> zenity_arguments(FileDialogKind kind, const FileDialogRequest& request) {
    std::string patterns;
    for (const std::string& extension : request.extensions) {
        if (!patterns.empty()) patterns += ' ';
        patterns += glob_of(extension);
    }
    std::vector<std::string> arguments = {"--no-markup", "--file-selection"};
    if (kind == FileDialogKind::Save) {
        arguments.push_back("--save");
        arguments.push_back("--confirm-overwrite");
    }
    arguments.push_back("--file-filter");
    arguments.push_back(request.filter_name + " | " + patterns);
    if (kind == FileDialogKind::Save && request.proposed_name) {
        arguments.push_back("--filename");
        arguments.push_back(*request.proposed_name);
    }
    return arguments;
}

// For ":1.42" and "zavu7_0" this gives PORTAL_OBJECT_PATH + "/request/1_42/zavu7_0": the leading
// ":" is dropped and each "." becomes "_". Because it is computed before the call, the Response
// match can already be in place.
std::string request_handle_path(std::string_view unique_name, std::string_view token) {
    std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(PORTAL_OBJECT_PATH) + "/request/" + sender + "/" + std::string(token);
}

std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size() || !equals_ignoring_case(uri.substr(0, scheme.size()), scheme)) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
    // The slash is kept, so the path is absolute.
    rest = rest.substr(slash);
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '?' || c == '#') return std::nullopt;  // a query or fragment names no file
        if (c != '%') {
            path.push_back(c);
            continue;
        }
        // A "%" needs two more characters after it; "%4" at the end is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hex_digit(rest[i + 1]), low = hex_digit(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        // A NUL ends a path early and an escaped "/" would be a separator the URI did not have.
        if (decoded == '\0' || decoded == '/') return std::nullopt;
        path.push_back(decoded);
        i += 2;
    }
    return std::filesystem::path(std::move(path));
}

// Gives none when the portal could not be used, which lets show_file_dialog fall back to zenity.
// Once the call has succeeded, the result is always a PortalAnswer, with no file if the dialog was
// cancelled, failed or could no longer be heard.
std::optional<PortalAnswer> portal_file_dialog(FileDialogKind kind, const FileDialogRequest& request) {
    auto connection = dbus::Connection::session();
    if (!connection) return std::nullopt;

    // Only the portal's own answer counts: any program on the bus can send a Response straight
    // to this connection, past every match rule. The owner is followed from before the call, so
    // a portal that the call starts, or one that goes away, is seen.
    auto portal = dbus::NameOwner::follow(*connection, std::string(PORTAL_BUS_NAME));
    if (!portal) return std::nullopt;
    // Subscribe before the call, so that an early answer is not missed.
    const std::string token = next_handle_token();
    const std::string handle = request_handle_path(connection->unique_name(), token);
    auto response = dbus::SignalMatch::subscribe(
        *connection, {std::string(PORTAL_BUS_NAME), handle, std::string(REQUEST_INTERFACE), "Response"});
    if (!response) return std::nullopt;

    auto call = dbus::Message::method_call(PORTAL_BUS_NAME, PORTAL_OBJECT_PATH, FILE_CHOOSER_INTERFACE,
                                           kind == FileDialogKind::Open ? "OpenFile" : "SaveFile");
    if (!call) return std::nullopt;
    // Two empty strings come before the options: no parent window and no title.
    const dbus::Value arguments[] = {dbus::Value::string(""), dbus::Value::string(""),
                                     portal_options(kind, request, token)};
    if (!call->append(arguments)) return std::nullopt;
    // The call returns as soon as the request is created. The user's choice comes later as the
    // Response signal, which wait_for waits for with no time limit.
    auto reply = connection->call(*call, dbus::DEFAULT_TIMEOUT);
    if (!reply) return std::nullopt;
    const std::vector<dbus::Value> body = reply->body();
    // The reply's single argument is the request's object path.
    if (body.size() != 1 || body.front().type() != dbus::Value::Type::ObjectPath) return std::nullopt;
    // The connection that took the request holds its dialog.
    const std::string dialog_owner = reply->sender();

    // Older portals answer on a handle of their own choosing.
    const std::string returned = *body.front().as_string();
    std::optional<dbus::SignalMatch> other_response;
    if (returned != handle) {
        auto match = dbus::SignalMatch::subscribe(
            *connection, {std::string(PORTAL_BUS_NAME), returned, std::string(REQUEST_INTERFACE), "Response"});
        if (!match) return PortalAnswer{};  // the dialog is up, but its answer cannot be heard
        other_response.emplace(std::move(*match));
    }

    // wait_for drops every message the callback declines. The owner is read again for each
    // message, since update may just have changed it.
    auto answer = connection->wait_for([&](const dbus::Message& message) {
        // A portal that leaves, or hands its name on, while its dialog is open would otherwise
        // be waited for forever: its successor knows nothing of this request.
        if (portal->update(message)) return portal->owner() != dialog_owner;
        const std::string& owner = portal->owner();
        return response->rule().matches(message, owner) ||
               (other_response && other_response->rule().matches(message, owner));
    });
    // An accepted NameOwnerChanged, or a lost connection, ends the wait without a file.
    if (!answer || answer->member() != "Response") return PortalAnswer{};
    return PortalAnswer{chosen_file(answer->body())};
}

// stdin is /dev/null and stdout goes into the pipe. The pipe is created with O_CLOEXEC, so zenity
// keeps only the copy made on its fd 1. The parent closes its write end, so the read loop sees end
// of file when zenity exits.
FileDialogResult zenity_file_dialog(FileDialogKind kind, const FileDialogRequest& request) {
    std::vector<std::string> arguments = zenity_arguments(kind, request);
    std::vector<char*> argv;
    static char program[] = "zenity";
    argv.push_back(program);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t child = 0;
    // posix_spawnp searches PATH. If zenity cannot be started, the result is NoFileDialog; the
    // failures after this point give none instead.
    const int spawned = ::posix_spawnp(&child, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::unexpected(NoFileDialog{});
    }

    std::string printed;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    // Retried on EINTR so the child is reaped. A cancelled dialog exits non-zero and gives none.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

    // Strips the newline zenity prints after the path. As a side effect, spaces at either end of a
    // chosen name are stripped too.
    std::string_view path = printed;
    while (!path.empty() && is_ascii_space(path.front())) path.remove_prefix(1);
    while (!path.empty() && is_ascii_space(path.back())) path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(std::string(path));
}

// Whatever answer the portal gives, even one without a file, is final. zenity is tried only when
// the portal could not be used at all.
FileDialogResult show_file_dialog(FileDialogKind kind, const FileDialogRequest& request) {
    if (auto answer = portal_file_dialog(kind, request)) return answer->file;
    return zenity_file_dialog(kind, request);
}

}  // namespace zavu::ui
