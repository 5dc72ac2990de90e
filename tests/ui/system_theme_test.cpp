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

Value nested(Value inner, int variants) {
    for (int i = 0; i < variants; ++i) inner = Value::variant(std::move(inner));
    return inner;
}

std::vector<Value> setting_changed(std::string name_space, std::string key, Value value) {
    std::vector<Value> body;
    body.push_back(Value::string(std::move(name_space)));
    body.push_back(Value::string(std::move(key)));
    body.push_back(std::move(value));
    return body;
}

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
    for (const Case& c : cases) EXPECT_EQ(variant_number(c.value), c.number) << c.what;
}

TEST(ColorSchemeMapping, OneIsDarkEveryOtherNumberLight) {
    EXPECT_EQ(color_scheme_from_number(1), ColorScheme::Dark);
    for (std::uint32_t n : {0u, 2u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(color_scheme_from_number(n), ColorScheme::Light) << n;
    EXPECT_EQ(color_scheme_from_number(std::nullopt), ColorScheme::Unknown);

    EXPECT_EQ(color_scheme_from_reply(std::vector{nested(Value::uint32(1), 2)}), ColorScheme::Dark);
    EXPECT_EQ(color_scheme_from_reply(std::vector{nested(Value::uint32(0), 1)}), ColorScheme::Light);
    EXPECT_EQ(color_scheme_from_reply(std::vector<Value>{}), ColorScheme::Unknown);
    EXPECT_EQ(color_scheme_from_reply(std::vector{Value::uint32(1)}), ColorScheme::Unknown);
    EXPECT_EQ(color_scheme_from_reply(std::vector{nested(Value::uint32(1), 1), nested(Value::uint32(1), 1)}),
              ColorScheme::Unknown);
}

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
    GuiContext theme, repaint;
    std::size_t next = 0;
    follow_color_scheme_changes(
        [&]() -> std::optional<std::vector<Value>> {
            if (next > 0) {
                const Step& done = steps[next - 1];
                EXPECT_EQ(theme.theme_preference(), done.theme) << done.what;
                EXPECT_EQ(repaint.take_repaint_request(), done.repaint) << done.what;
                EXPECT_FALSE(theme.take_repaint_request()) << done.what;  // repaints go through their own handle
            }
            if (next == steps.size()) return std::nullopt;
            return steps[next++].body;
        },
        theme, repaint);
    EXPECT_EQ(next, steps.size());
}

// ---- against a private session bus with the stand-in portal ----------------------------------

// The names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool watcher_running() { return std::ranges::count(thread_names(), std::string(THEME_THREAD_NAME)) > 0; }

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Makes the stand-in portal send SettingChanged(namespace, key, value).
void emit_setting_changed(const std::string& name_space, const std::string& key, Value value) {
    auto connection = dbus::Connection::session();
    ASSERT_TRUE(connection) << connection.error().message;
    const dbus::Proxy control(*connection, std::string(PORTAL_DESTINATION), std::string(PORTAL_PATH),
                              "org.zavu.FakePortal");
    const Value arguments[] = {Value::string(name_space), Value::string(key), Value::variant(std::move(value))};
    auto sent = control.call("EmitSettingChanged", arguments, 10000);
    ASSERT_TRUE(sent) << sent.error().name << ": " << sent.error().message;
}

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
        EXPECT_EQ(read_system_color_scheme(), c.scheme) << c.answer.value_or("not found");
    }
    // A bus without any portal.
    EXPECT_EQ(read_system_color_scheme(), ColorScheme::Unknown);
}

TEST(ReadSystemColorScheme, NoSessionBus) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    EXPECT_EQ(read_system_color_scheme(), ColorScheme::Unknown);
}

TEST(SystemThemeWatcher, FollowsTheDesktopUntilTheBusGoesAway) {
    SessionBus bus;
    FakePortal portal({{"FAKE_PORTAL_COLOR_SCHEME", "u:1:2"}});
    ASSERT_FALSE(watcher_running());

    auto context = std::make_shared<GuiContext>();
    // Shared with the waker, which the watcher may still call after an assertion ended the test.
    auto counter = std::make_shared<std::atomic<int>>(0);
    std::atomic<int>& repaints = *counter;
    context->set_waker([counter] { ++*counter; });
    EXPECT_EQ(start_system_theme(context), ColorScheme::Dark);
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);
    EXPECT_EQ(repaints, 0) << "no repaint before the first frame";
    ASSERT_TRUE(eventually(watcher_running)) << "no thread named zavu-theme";
    // The watcher has subscribed once the bus knows its match rule; until then a signal could be
    // missed, so the first change is sent until it arrives.
    ASSERT_TRUE(eventually([&] {
        emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::uint32(0));
        return eventually([&] { return repaints > 0; }, std::chrono::milliseconds(200));
    }));
    EXPECT_EQ(context->theme_preference(), ThemePreference::Light);

    // Changes that are not a number for the colour scheme ask for no repaint; the watcher keeps
    // going and applies the next good one.
    repaints = 0;
    emit_setting_changed("org.freedesktop.appearance", "accent-color", Value::uint32(1));
    emit_setting_changed("org.gnome.desktop.interface", "color-scheme", Value::uint32(1));
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::string("dark"));
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 4));
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", nested(Value::uint32(1), 2));
    ASSERT_TRUE(eventually([&] { return repaints > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);

    // The same value again repaints again.
    emit_setting_changed("org.freedesktop.appearance", "color-scheme", Value::uint32(1));
    ASSERT_TRUE(eventually([&] { return repaints > 1; }));
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);

    bus.stop();
    EXPECT_TRUE(eventually([] { return !watcher_running(); })) << "the watcher outlived the bus";
    EXPECT_EQ(context->theme_preference(), ThemePreference::Dark);
}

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

TEST(SystemThemeWatcher, APortalThatIsNotThereSendsNothing) {
    SessionBus bus;
    auto context = std::make_shared<GuiContext>();
    EXPECT_EQ(start_system_theme(context), ColorScheme::Unknown);
    EXPECT_EQ(context->theme_preference(), ThemePreference::System);
    // The subscription itself works, so the watcher waits.
    ASSERT_TRUE(eventually(watcher_running));
    EXPECT_FALSE(context->take_repaint_request());
    bus.stop();
    EXPECT_TRUE(eventually([] { return !watcher_running(); }));
}

}  // namespace
}  // namespace zavu::ui
