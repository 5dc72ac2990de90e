/*
 * Tests the colour-scheme code in two layers. The pure functions come first: reading a number out
 * of nested variants, mapping it to a scheme, picking the one relevant SettingChanged body, and
 * applying a scheme to a GuiContext. They are checked on D-Bus values built by hand with `nested`
 * and `setting_changed`. The tests after the marker run read_system_color_scheme and
 * start_system_theme against a private SessionBus that hosts a FakePortal. The watcher runs on its
 * own thread, so these tests find it by its name under /proc/self/task and poll with `eventually`
 * instead of waiting a fixed time. A bus test must create the SessionBus before any FakePortal,
 * and it calls bus.stop() to make the watcher end.
 */
#include "ui/system_theme.hpp"

#include "ui/support/desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zavu::ui {
namespace {

using dbus::Value;
using gui::GuiContext;
using gui::ThemePreference;
using testing::FakePortal;
using testing::ScopedEnv;
using testing::SessionBus;

// Wraps `inner` in `variants` layers. With zero it returns `inner` unchanged; nested(uint32(1), 2)
// gives a variant holding a variant that holds 1.
Value nested(Value inner, int variants) {
    for (int i = 0; i < variants; ++i) inner = Value::variant(std::move(inner));
    return inner;
}

// Builds a SettingChanged body in (namespace, key, value) order. The value goes in unwrapped, so
// the caller chooses how many variant layers it has.
std::vector<Value> setting_changed(std::string name_space, std::string key, Value value) {
    std::vector<Value> body;
    body.push_back(Value::string(std::move(name_space)));
    body.push_back(Value::string(std::move(key)));
    body.push_back(std::move(value));
    return body;
}

// The cases show which layers are read. One to four variant layers around a uint32 give the
// number; nested(7, 4) gives 7. Five layers, or a bare uint32, give nothing. Any other inner type
// also gives nothing, including the other integer widths and a structure that holds a uint32.
TEST(VariantNumber, AUint32BelowAtMostThreeNestedVariants) {
    struct Case {
        const char* what;
        Value value;
        std::optional<std::uint32_t> number;
    };
    const std::vector<Case> cases = {
        {"one variant", nested(Value::uint32(1), 1), 1},
        {"one nested variant", nested(Value::uint32(1), 2), 1},
        {"three nested variants", nested(Value::uint32(7), 4), 7},
        {"four nested variants", nested(Value::uint32(1), 5), std::nullopt},
        {"no variant at all", Value::uint32(1), std::nullopt},
        {"a string", nested(Value::string("1"), 1), std::nullopt},
        {"a nested string", nested(Value::string("dark"), 3), std::nullopt},
        {"a boolean", nested(Value::boolean(true), 1), std::nullopt},
        {"a signed integer", nested(Value::int32(1), 1), std::nullopt},
        {"a byte", nested(Value::byte(1), 1), std::nullopt},
        {"a 64-bit number", nested(Value::uint64(1), 1), std::nullopt},
        {"a structure holding the number", nested(Value::structure({Value::uint32(1)}), 1), std::nullopt},
    };
    // The `what` text names the case that failed, because all cases share one assertion line.
    for (const Case& c : cases) EXPECT_EQ(variant_number(c.value), c.number) << c.what;
}

// Only exactly 1 means dark. Every other number, 0 and 0xFFFFFFFF included, is Light, and only a
// missing number is Unknown.
TEST(ColorSchemeMapping, OneIsDarkEveryOtherNumberLight) {
    EXPECT_EQ(color_scheme_from_number(1), ColorScheme::Dark);
    for (std::uint32_t n : {0u, 2u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(color_scheme_from_number(n), ColorScheme::Light) << n;
    EXPECT_EQ(color_scheme_from_number(std::nullopt), ColorScheme::Unknown);

    // A reply counts only if it holds exactly one value, and that value is a uint32 inside
    // variants. An empty reply, a bare uint32 or two values all give Unknown.
    EXPECT_EQ(color_scheme_from_reply(std::vector{nested(Value::uint32(1), 2)}), ColorScheme::Dark);
    EXPECT_EQ(color_scheme_from_reply(std::vector{nested(Value::uint32(0), 1)}), ColorScheme::Light);
    EXPECT_EQ(color_scheme_from_reply(std::vector<Value>{}), ColorScheme::Unknown);
    EXPECT_EQ(color_scheme_from_reply(std::vector{Value::uint32(1)}), ColorScheme::Unknown);
    EXPECT_EQ(color_scheme_from_reply(std::vector{nested(Value::uint32(1), 1), nested(Value::uint32(1), 1)}),
              ColorScheme::Unknown);
}

// A scheme comes back only for namespace "org.freedesktop.appearance" and key "color-scheme", both
// compared exactly, so "Color-Scheme" does not count. The first argument must be a string and not
// an object path, the body must have three arguments, and the value obeys the same nesting limit
// as variant_number.
TEST(ColorSchemeChange, OnlyTheAppearanceColorSchemeWithANumber) {
    struct Case {
        const char* what;
        std::vector<Value> body;
        std::optional<ColorScheme> scheme;
    };
    const std::vector<Case> cases = {
        {"dark", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 1)), ColorScheme::Dark},
        {"no preference", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(0), 1)),
         ColorScheme::Light},
        {"nested light", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(2), 3)),
         ColorScheme::Light},
        {"another key", setting_changed("org.freedesktop.appearance", "accent-color", nested(Value::uint32(1), 1)),
         std::nullopt},
        {"another namespace", setting_changed("org.gnome.desktop.interface", "color-scheme", nested(Value::uint32(1), 1)),
         std::nullopt},
        {"key in capitals", setting_changed("org.freedesktop.appearance", "Color-Scheme", nested(Value::uint32(1), 1)),
         std::nullopt},
        {"a string value", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::string("dark"), 1)),
         std::nullopt},
        {"too deep", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 5)),
         std::nullopt},
        {"an object path as namespace",
         {Value::object_path("/org/freedesktop/appearance"), Value::string("color-scheme"), nested(Value::uint32(1), 1)},
         std::nullopt},
        {"two arguments", {Value::string("org.freedesktop.appearance"), Value::string("color-scheme")}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(color_scheme_change(c.body), c.scheme) << c.what;
}

// Unknown never changes the preference: it stays System on a fresh context and stays Dark after
// Dark was applied. Calling apply_color_scheme directly asks for no repaint at all.
TEST(ApplyColorScheme, UnknownLeavesTheToolkitsTheme) {
    GuiContext context;
    apply_color_scheme(context, ColorScheme::Unknown);
    EXPECT_EQ(context.theme_preference(), ThemePreference::System);
    apply_color_scheme(context, ColorScheme::Light);
    EXPECT_EQ(context.theme_preference(), ThemePreference::Light);
    apply_color_scheme(context, ColorScheme::Dark);
    EXPECT_EQ(context.theme_preference(), ThemePreference::Dark);
    apply_color_scheme(context, ColorScheme::Unknown);
    EXPECT_EQ(context.theme_preference(), ThemePreference::Dark);
    EXPECT_FALSE(context.take_repaint_request());
}

// follow_color_scheme_changes pulls bodies from the source function until that returns nullopt. It
// applies each change to `theme` and requests repaints on `repaint`. The source is called again
// only after the previous body was handled, so each call first checks the outcome of the step it
// handed out last.
TEST(FollowColorSchemeChanges, AppliesEachChangeWithARepaintAndSkipsTheRest) {
    struct Step {
        const char* what;
        std::vector<Value> body;
        ThemePreference theme;  // after the step
        bool repaint;
    };
    const std::vector<Step> steps = {
        {"another key", setting_changed("org.freedesktop.appearance", "accent-color", nested(Value::uint32(1), 1)),
         ThemePreference::System, false},
        {"a string", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::string("dark"), 1)),
         ThemePreference::System, false},
        {"a body of another shape", {Value::uint32(1)}, ThemePreference::System, false},
        {"dark", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 1)),
         ThemePreference::Dark, true},
        {"dark again", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 2)),
         ThemePreference::Dark, true},
        {"no preference", setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(0), 1)),
         ThemePreference::Light, true},
    };
    // Two separate contexts let the test tell which handle received the preference and which
    // received the repaint request.
    GuiContext theme, repaint;
    std::size_t next = 0;
    follow_color_scheme_changes(
        [&]() -> std::optional<std::vector<Value>> {
            // On the first call no step has run yet, so there is nothing to check.
            if (next > 0) {
                const Step& done = steps[next - 1];
                EXPECT_EQ(theme.theme_preference(), done.theme) << done.what;
                EXPECT_EQ(repaint.take_repaint_request(), done.repaint) << done.what;
                EXPECT_FALSE(theme.take_repaint_request()) << done.what;  // repaints go through their own handle
            }
            // Returning nullopt ends follow_color_scheme_changes, and that is its only way out in
            // this test.
            if (next == steps.size()) return std::nullopt;
            return steps[next++].body;
        },
        theme, repaint);
    // Every body was handed out, and the last step was checked on the call that returned nullopt.
    EXPECT_EQ(next, steps.size());
}

// ---- against a private session bus with the stand-in portal ----------------------------------

// The names of this process's threads.
std::vector<std::string> thread_names() {
    // Each entry under /proc/self/task is one thread, and its "comm" file holds the thread's name
    // on a single line.
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// True while any thread carries THEME_THREAD_NAME. The bus tests assert false first, so a watcher
// left over from an earlier test would show up.
bool watcher_running() { return std::ranges::count(thread_names(), std::string(THEME_THREAD_NAME)) > 0; }

// Polls every 10 ms until `condition` holds, or returns false once `limit` has passed. The
// condition is tested at least once, however short the limit.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Has a stand-in portal (the owner of the portal's name unless `destination` is given) run one
// of its control methods with (namespace, key, value).
void call_portal(const std::string& method, const std::string& name_space, const std::string& key, Value value,
                 const std::string& destination = std::string(PORTAL_DESTINATION)) {
    // Each call opens its own session connection, so the control call never shares a connection
    // with the watcher. An ASSERT here only returns from this helper; the failure is still
    // recorded for the test.
    auto connection = dbus::Connection::session();
    ASSERT_TRUE(connection) << connection.error().message;
    const dbus::Proxy control(*connection, destination, std::string(PORTAL_PATH), "org.zavu.FakePortal");
    // The value is sent as the third argument inside one variant.
    const Value arguments[] = {Value::string(name_space), Value::string(key), Value::variant(std::move(value))};
    // The call waits up to 10000 ms for the portal's reply.
    auto sent = control.call(method, arguments, 10000);
    ASSERT_TRUE(sent) << method << ": " << sent.error().name << ": " << sent.error().message;
}

// Makes the stand-in portal send SettingChanged(namespace, key, value).
void emit_setting_changed(const std::string& name_space, const std::string& key, Value value) {
    call_portal("EmitSettingChanged", name_space, key, std::move(value));
}

// Returns the unique name that currently owns PORTAL_DESTINATION, or an empty string on any
// failure. The takeover test compares two results of this to see the name change hands.
std::string portal_owner() {
    auto connection = dbus::Connection::session();
    if (!connection) return {};
    const dbus::Proxy bus(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus");
    const Value arguments[] = {Value::string(std::string(PORTAL_DESTINATION))};
    auto reply = bus.call("GetNameOwner", arguments, 10000);
    if (!reply || reply->size() != 1 || !reply->front().as_string()) return {};
    return *reply->front().as_string();
}

// A context whose repaint requests are counted. The counter is shared with the waker, which the
// watcher may still call after an assertion ended the test.
struct CountedContext {
    // Both members are shared_ptrs, so the context and the counter stay alive while the watcher
    // still holds copies.
    std::shared_ptr<GuiContext> context = std::make_shared<GuiContext>();
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    CountedContext() {
        // The waker captures its own copy of the counter's shared_ptr, not `this`, so it stays
        // valid after the CountedContext is gone.
        context->set_waker([counter = repaints] { ++*counter; });
    }
};

// The watcher has subscribed once the bus knows its match rule; until then a signal could be
// missed, so the first change of the colour scheme is sent until it arrives.
bool first_change_arrives(std::atomic<int>& repaints, std::uint32_t scheme) {
    // The outer wait (10 s) resends the change each time the inner wait of 200 ms sees no repaint.
    // Changes sent earlier may still arrive after the first repaint, so callers reset or re-check
    // the counter afterwards.
    return eventually([&] {
        emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::uint32(scheme));
        return eventually([&] { return repaints > 0; }, std::chrono::milliseconds(200));
    });
}

// Each iteration starts a new FakePortal with that answer and destroys it at the end of the
// iteration, so the next portal claims the name afresh. After the loop no portal is left on the
// bus.
TEST(ReadSystemColorScheme, AnswersOfTheStandInPortal) {
    SessionBus bus;
    struct Case {
        std::optional<std::string> answer;  // FAKE_PORTAL_COLOR_SCHEME; none: the setting is not found
        ColorScheme scheme;
    };
    const std::vector<Case> cases = {
        {"u:1", ColorScheme::Dark},      {"u:1:2", ColorScheme::Dark},  {"u:1:4", ColorScheme::Dark},
        {"u:0", ColorScheme::Light},     {"u:2", ColorScheme::Light},   {"u:2:3", ColorScheme::Light},
        {"u:1:5", ColorScheme::Unknown}, {"s:dark", ColorScheme::Unknown}, {"i:1", ColorScheme::Unknown},
        {std::nullopt, ColorScheme::Unknown},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> settings;
        if (c.answer) settings["FAKE_PORTAL_COLOR_SCHEME"] = *c.answer;
        FakePortal portal(settings);
        // value_or gives the case a label even when no answer was set.
        EXPECT_EQ(read_system_color_scheme(), c.scheme) << c.answer.value_or("not found");
    }
    // A bus without any portal.
    EXPECT_EQ(read_system_color_scheme(), ColorScheme::Unknown);
}

// With no session bus reachable, reading the scheme gives Unknown instead of failing.
TEST(ReadSystemColorScheme, NoSessionBus) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    EXPECT_EQ(read_system_color_scheme(), ColorScheme::Unknown);
}

// Start: the portal answers dark. Then one good change to light, then bad changes followed by a
// good one, then a repeat. Finally the bus goes away.
TEST(SystemThemeWatcher, FollowsTheDesktopUntilTheBusGoesAway) {
    SessionBus bus;
    FakePortal portal({{"FAKE_PORTAL_COLOR_SCHEME", "u:1:2"}});
    ASSERT_FALSE(watcher_running());

    const CountedContext counted;
    const auto& context = counted.context;
    std::atomic<int>& repaints = *counted.repaints;
    // start_system_theme returns the scheme it read and has already applied it when it returns,
    // without asking for a repaint.
    EXPECT_EQ(start_system_theme(context), ColorScheme::Dark);
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);
    EXPECT_EQ(repaints, 0) << "no repaint before the first frame";
    ASSERT_TRUE(eventually(watcher_running)) << "no thread named zavu-theme";
    // Sending 0 (no preference) until a repaint is seen proves the watcher is subscribed; 0 maps
    // to Light.
    ASSERT_TRUE(first_change_arrives(repaints, 0));
    EXPECT_EQ(context->theme_preference(), ThemePreference::Light);

    // Changes that are not a number for the colour scheme ask for no repaint; the watcher keeps
    // going and applies the next good one.
    repaints = 0;
    // The first four changes are skipped (another key, another namespace, a string, too many
    // variants), and only the last one is applied. Hence exactly one repaint and Dark.
    emit_setting_changed("org.freedesktop.appearance", "accent-color", Value::uint32(1));
    emit_setting_changed("org.gnome.desktop.interface", "color-scheme", Value::uint32(1));
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::string("dark"));
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 4));
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 2));
    ASSERT_TRUE(eventually([&] { return repaints > 0; }));
    // Waits a little longer so that any further, unexpected repaint would still be counted before
    // the check for exactly one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);

    // The same value again repaints again.
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::uint32(1));
    ASSERT_TRUE(eventually([&] { return repaints > 1; }));
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);

    // Once the bus is stopped, the watcher thread must end, and the last applied preference stays.
    bus.stop();
    EXPECT_TRUE(eventually([] { return !watcher_running(); })) << "the watcher outlived the bus";
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);
}

// Any program on the bus can send SettingChanged straight to the watcher's connection, which no
// match rule stops. Each control call below returns once the bus has passed its signals on, so
// the forgery reaches the watcher before the portal's own change that follows it.
TEST(SystemThemeWatcher, TakesChangesOnlyFromTheOwnerOfThePortalsName) {
    // The second portal is created only later, by emplace, once the first one owns the name.
    SessionBus bus;
    std::optional<FakePortal> second;
    // The first portal is started with an ownership setting that lets the second one, started with
    // "replace", take the name; the check after the emplace confirms the handover.
    FakePortal first({{"FAKE_PORTAL_COLOR_SCHEME", "u:0"}, {"FAKE_PORTAL_OWNERSHIP", "replaceable"}});
    ASSERT_FALSE(watcher_running());
    const CountedContext counted;
    const auto& context = counted.context;
    std::atomic<int>& repaints = *counted.repaints;
    EXPECT_EQ(start_system_theme(context), ColorScheme::Light);
    ASSERT_TRUE(eventually(watcher_running)) << "no thread named zavu-theme";
    // This sends dark (1) until it arrives, so the watcher is subscribed from here on.
    ASSERT_TRUE(first_change_arrives(repaints, 1));
    // Every dark change sent above has arrived once this light one has.
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::uint32(0));
    // Light seen here means every earlier dark change has been handled, so the counts below start
    // clean.
    ASSERT_TRUE(eventually([&] { return context->theme_preference() == ThemePreference::Light; }));

    // A program that owns no name claims the portal's name, then sends dark.
    repaints = 0;
    // The forged dark change reaches the watcher before the genuine light one. If the forgery were
    // applied, there would be two repaints, or Dark would be seen.
    call_portal("ForgeSettingChanged", "org.freedesktop.appearance", "color-scheme", Value::uint32(1));
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::uint32(0));
    ASSERT_TRUE(eventually([&] { return repaints > 0; }));
    EXPECT_EQ(context->theme_preference(), ThemePreference::Light) << "the forged change was applied";
    EXPECT_EQ(repaints, 1) << "the forged change was applied";

    // A new portal takes the name over: the old one is just another program now, and the new
    // one is followed.
    const std::string old_owner = portal_owner();
    second.emplace(std::map<std::string, std::string>{{"FAKE_PORTAL_OWNERSHIP", "replace"}});
    ASSERT_NE(portal_owner(), old_owner);
    repaints = 0;
    // With `old_owner` as destination, the control call reaches the first portal, which still
    // runs. It then sends dark from a connection that no longer owns the portal's name.
    call_portal("SendSettingChangedDirectly", "org.freedesktop.appearance", "color-scheme", Value::uint32(1),
                old_owner);
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::uint32(0));
    ASSERT_TRUE(eventually([&] { return repaints > 0; }));
    EXPECT_EQ(context->theme_preference(), ThemePreference::Light) << "the old portal's change was applied";
    EXPECT_EQ(repaints, 1) << "the old portal's change was applied";

    // The watcher must also end after an owner change.
    bus.stop();
    EXPECT_TRUE(eventually([] { return !watcher_running(); }));
}

// With no bus, start_system_theme reports Unknown and leaves the preference at System. The watcher
// thread still ends.
TEST(SystemThemeWatcher, WithoutABusNothingChangesAndTheWatcherEnds) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    auto context = std::make_shared<GuiContext>();
    EXPECT_EQ(start_system_theme(context), ColorScheme::Unknown);
    EXPECT_EQ(context->theme_preference(), ThemePreference::System);
    EXPECT_TRUE(eventually([] { return !watcher_running(); }));
    // The watcher dropped its handles when it ended.
    EXPECT_TRUE(eventually([&] { return context.use_count() == 1; }));
}

// With a bus but no portal, reading gives Unknown. Subscribing still succeeds, because following a
// name with no owner is allowed, so the watcher keeps running until the bus stops.
TEST(SystemThemeWatcher, APortalThatIsNotThereSendsNothing) {
    SessionBus bus;
    auto context = std::make_shared<GuiContext>();
    EXPECT_EQ(start_system_theme(context), ColorScheme::Unknown);
    EXPECT_EQ(context->theme_preference(), ThemePreference::System);
    // The subscription itself works, so the watcher waits.
    ASSERT_TRUE(eventually(watcher_running));
    // Nothing arrived, so no repaint was asked for.
    EXPECT_FALSE(context->take_repaint_request());
    bus.stop();
    EXPECT_TRUE(eventually([] { return !watcher_running(); }));
}

}  // namespace
}  // namespace zavu::ui
