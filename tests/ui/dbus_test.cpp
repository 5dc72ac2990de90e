/*
 * Exercises the D-Bus wrapper against a private session bus from SessionBus and a FakePortal
 * service that takes its behaviour from string settings. The Value tests need no bus and check
 * signatures and typed accessors. The Connection, Proxy, Message, subscription and NameOwner tests
 * first create the bus, portal or environment they need, and only then call Connection::session().
 * From that connection they call methods, subscribe to signals or follow a name's owner. The last
 * test runs in a separate child process, so that pointing the library name elsewhere never affects
 * the parent.
 */
#include "ui/dbus.hpp"

#include "ui/support/desktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zavu::ui::dbus {
namespace {

using testing::FakePortal;
using testing::ScopedEnv;
using testing::SessionBus;

// Well-known name, object path and settings interface used by every proxy below; with a FakePortal
// running, the replies come from it, and without one the bus answers instead.
const std::string PORTAL = "org.freedesktop.portal.Desktop";
const std::string PORTAL_PATH = "/org/freedesktop/portal/desktop";
const std::string SETTINGS = "org.freedesktop.portal.Settings";

TEST(DbusValue, SignaturesOfNestedValues) {
    // A struct holding a string and an array of (u,s) structs, which gives the nested signature
    // (sa(us)) checked below.
    const Value filter = Value::structure(
        {Value::string("Sheets"), Value::array("(us)", {Value::structure({Value::uint32(0), Value::string("*.ods")})})});
    struct Case {
        Value value;
        std::string signature;
    };
    // A variant reports only v however deeply it nests, an empty array still takes its element
    // signature from the first argument, and bytes with an embedded NUL give ay.
    const std::vector<Case> cases = {
        {Value::uint32(1), "u"},
        {Value::variant(Value::variant(Value::uint32(1))), "v"},
        {Value::bytes(std::string("/a\0", 3)), "ay"},
        {Value::array("s", {}), "as"},
        {filter, "(sa(us))"},
        {Value::array("(sa(us))", {filter}), "a(sa(us))"},
        {Value::vardict({{"multiple", Value::boolean(false)}}), "a{sv}"},
        {Value::dict_entry(Value::string("k"), Value::int32(-1)), "{si}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.signature(), c.signature);

    // lookup returns the entry's variant, or nullptr for a missing key, so variant_value() unwraps
    // it before as_boolean().
    const Value options = Value::vardict({{"multiple", Value::boolean(false)}, {"uris", Value::array("s", {})}});
    ASSERT_NE(options.lookup("multiple"), nullptr);
    EXPECT_EQ(options.lookup("multiple")->variant_value()->as_boolean(), false);
    EXPECT_EQ(options.lookup("missing"), nullptr);
    // bytes keep an embedded NUL through as_bytes, and an accessor for the wrong type yields
    // nullopt rather than converting.
    EXPECT_EQ(Value::bytes(std::string("a\0b", 3)).as_bytes(), std::string("a\0b", 3));
    EXPECT_EQ(Value::string("x").as_uint32(), std::nullopt);
}

TEST(DbusConnection, WithoutABusTheConnectionFails) {
    ScopedEnv env;
    testing::use_no_session_bus(env);
    auto connection = Connection::session();
    ASSERT_FALSE(connection);
    // A failed session() still carries a non-empty error name.
    EXPECT_FALSE(connection.error().name.empty());
}

TEST(DbusConnection, WithoutAnAddressOnlyTheBusInTheRuntimeFolderIsTried) {
    testing::TempDir runtime;
    // The folder name has a space, so the bus listens at the %20-escaped address while
    // XDG_RUNTIME_DIR holds the plain path; the connection must reach the same socket from the
    // plain folder.
    std::filesystem::create_directory(runtime / "run time");
    SessionBus bus("unix:path=" + runtime.path().string() + "/run%20time/bus");
    ScopedEnv env;
    // With DBUS_SESSION_BUS_ADDRESS unset, the runtime folder's bus is the only route left.
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("XDG_RUNTIME_DIR", (runtime / "run time").string());
    auto connection = Connection::session();
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_FALSE(connection->unique_name().empty());

    // Nothing else: no bus is started for the occasion.
    env.unset("XDG_RUNTIME_DIR");
    auto none = Connection::session();
    ASSERT_FALSE(none);
    // With neither variable set, the result is ERROR_NO_ADDRESS.
    EXPECT_EQ(none.error().name, ERROR_NO_ADDRESS);
}

TEST(DbusConnection, MethodCallsReadNestedVariantsAndErrorReplies) {
    SessionBus bus;
    struct Case {
        std::string setting;
        Value expected;
    };
    // The setting gives a type, a value and a nesting count: u:1 wraps 1 in one variant, u:1:2 in
    // two, u:7:4 wraps 7 in four, and Read's reply must keep every level.
    const std::vector<Case> cases = {
        {"u:1", Value::variant(Value::uint32(1))},
        {"u:1:2", Value::variant(Value::variant(Value::uint32(1)))},
        {"u:7:4", Value::variant(Value::variant(Value::variant(Value::variant(Value::uint32(7)))))},
        {"s:dark", Value::variant(Value::string("dark"))},
    };
    for (const Case& c : cases) {
        // A fresh portal and connection per case, so each reply reflects only that case's setting.
        FakePortal portal({{"FAKE_PORTAL_COLOR_SCHEME", c.setting}});
        auto connection = Connection::session();
        ASSERT_TRUE(connection) << connection.error().message;
        const Proxy settings(*connection, PORTAL, PORTAL_PATH, SETTINGS);
        const Value arguments[] = {Value::string("org.freedesktop.appearance"), Value::string("color-scheme")};
        auto body = settings.call("Read", arguments);
        ASSERT_TRUE(body) << body.error().name << ": " << body.error().message;
        ASSERT_EQ(body->size(), 1u) << c.setting;
        EXPECT_EQ(body->front(), c.expected) << c.setting;

        // accent-color is not configured, so the portal sends an error reply, and call() surfaces
        // its name and message as the error.
        const Value unknown[] = {Value::string("org.freedesktop.appearance"), Value::string("accent-color")};
        auto refused = settings.call("Read", unknown);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().name, "org.freedesktop.portal.Error.NotFound");
        EXPECT_EQ(refused.error().message, "Requested setting not found");
    }
}

TEST(DbusConnection, AServiceThatIsNotThereIsAnErrorReply) {
    SessionBus bus;
    auto connection = Connection::session();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->unique_name().empty());
    const Proxy settings(*connection, PORTAL, PORTAL_PATH, SETTINGS);
    // No portal runs here, so the bus itself replies ServiceUnknown and call() returns that as an
    // error.
    auto reply = settings.call("Read", {});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST(DbusMessage, ArgumentsThatDbusWouldRefuseAreRefusedWithoutAbort) {
    auto message = Message::method_call(PORTAL, PORTAL_PATH, SETTINGS, "Read");
    ASSERT_TRUE(message);
    // Invalid UTF-8, a NUL inside a string, a path without a leading slash, an element not
    // matching the array signature, a dict value that is not a variant, and invalid UTF-8 inside a
    // variant must each fail with ERROR_INVALID_ARGUMENT rather than abort.
    const std::vector<Value> bad = {
        Value::string("\xff\xfe"),
        Value::string(std::string("a\0b", 3)),
        Value::object_path("no/leading/slash"),
        Value::array("s", {Value::uint32(1)}),
        Value::array("{sv}", {Value::dict_entry(Value::string("k"), Value::string("not a variant"))}),
        Value::variant(Value::string("\xc3")),
    };
    // One message serves every case, which relies on a failed append leaving it unchanged.
    for (const Value& value : bad) {
        const Value arguments[] = {value};
        auto appended = message->append(arguments);
        ASSERT_FALSE(appended) << value.signature();
        EXPECT_EQ(appended.error().name, ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(message->signature(), "");  // nothing was appended
    // Building a message checks the object path too.
    EXPECT_FALSE(Message::method_call(PORTAL, "not a path", SETTINGS, "Read"));
}

TEST(DbusSignals, SubscriptionReceivesItsSignalAndEndsWithTheBus) {
    SessionBus bus;
    FakePortal portal;
    // Separate listener and talker connections, so the signal has to travel through the bus.
    auto listener = Connection::session();
    auto talker = Connection::session();
    ASSERT_TRUE(listener && talker);
    const Proxy settings(*listener, PORTAL, PORTAL_PATH, SETTINGS);
    auto match = settings.subscribe("SettingChanged");
    ASSERT_TRUE(match) << match.error().message;

    // Two signals in a row; the first travels with a body that nests a number in a variant.
    const Proxy control(*talker, PORTAL, PORTAL_PATH, "org.zavu.FakePortal");
    const Value first[] = {Value::string("org.freedesktop.appearance"), Value::string("color-scheme"),
                           Value::variant(Value::variant(Value::uint32(1)))};
    const Value second[] = {Value::string("org.freedesktop.appearance"), Value::string("accent-color"),
                            Value::variant(Value::string("red"))};
    // EmitSettingChanged on the fake's control interface makes the portal send SettingChanged with
    // the given body.
    ASSERT_TRUE(control.call("EmitSettingChanged", first));
    ASSERT_TRUE(control.call("EmitSettingChanged", second));

    // next() yields the signals in the order they were sent, with the doubly nested variant
    // intact.
    auto signal = match->next();
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->member(), "SettingChanged");
    EXPECT_EQ(signal->signature(), "ssv");
    const std::vector<Value> body = signal->body();
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(*body[1].as_string(), "color-scheme");
    EXPECT_EQ(body[2], Value::variant(Value::variant(Value::uint32(1))));
    auto next = match->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next->body()[1].as_string(), "accent-color");

    // The stream ends when the bus goes away.
    bus.stop();
    // Once the bus is stopped, next() fails instead of yielding a signal.
    EXPECT_FALSE(match->next());
}

TEST(DbusNameOwner, FollowsTheNameFromOwnerToOwnerAndOnlyTheBusMovesIt) {
    SessionBus bus;
    auto connection = Connection::session();
    ASSERT_TRUE(connection);
    auto owner = NameOwner::follow(*connection, PORTAL);
    ASSERT_TRUE(owner) << owner.error().message;
    // Nobody holds PORTAL yet, so the owner is empty.
    EXPECT_EQ(owner->owner(), "");
    // Waits on the connection until update() accepts a message as moving the owner.
    const auto changed = [&] {
        return connection->wait_for([&](const Message& message) { return owner->update(message); }).has_value();
    };
    // Asks the bus afresh from another connection, as the reference the followed owner must match.
    const auto asked_now = [] {
        auto other = Connection::session();
        auto now = NameOwner::follow(*other, PORTAL);
        return now ? now->owner() : std::string("(failed)");
    };

    // optional lets each portal start and stop at a chosen point; replaceable lets the second,
    // started with replace, take the name over.
    std::optional<FakePortal> first, second;
    first.emplace(std::map<std::string, std::string>{{"FAKE_PORTAL_OWNERSHIP", "replaceable"}});
    ASSERT_TRUE(changed());
    const std::string first_owner = owner->owner();
    EXPECT_TRUE(first_owner.starts_with(":")) << first_owner;
    EXPECT_EQ(asked_now(), first_owner);

    // Another connection sends us a NameOwnerChanged that gives it the name; only the bus's own
    // change that follows moves it.
    const Proxy control(*connection, PORTAL, PORTAL_PATH, "org.zavu.FakePortal");
    const Value change[] = {Value::string("org.freedesktop.appearance"), Value::string("color-scheme"),
                            Value::variant(Value::uint32(1))};
    // The fake sends this forged message to our connection; if update() accepted it, the owner
    // checked below would not match what the bus reports.
    ASSERT_TRUE(control.call("ForgeSettingChanged", change));
    second.emplace(std::map<std::string, std::string>{{"FAKE_PORTAL_OWNERSHIP", "replace"}});
    ASSERT_TRUE(changed());
    EXPECT_NE(owner->owner(), first_owner);
    EXPECT_EQ(owner->owner(), asked_now());

    // Stopping the second portal releases the name, and the bus reports no new owner, so owner()
    // goes back to empty.
    second.reset();
    ASSERT_TRUE(changed());
    EXPECT_EQ(owner->owner(), "");
    EXPECT_EQ(asked_now(), "");
}

TEST(DbusLibrary, WithoutTheLibraryEverythingFails) {
    // A process of its own, in which the library was not looked for yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_library_name_for_testing("libdbus-1-not-installed.so.3");
            const bool failed = !library_available() && !Connection::session() &&
                                Connection::session().error().name == ERROR_NO_LIBRARY &&
                                !Message::method_call(PORTAL, PORTAL_PATH, SETTINGS, "Read");
            std::_Exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The parent never saw the changed library name, so the real library is still found here.
    EXPECT_TRUE(library_available());
}

}  // namespace
}  // namespace zavu::ui::dbus
