// ui/dbus.hpp: a small client of the session bus over libdbus-1, which is loaded at run time.
//
// The library is opened on first use ("libdbus-1.so.3") and the few functions needed are resolved
// once; without it every operation fails with an Error and the callers take their fallbacks.
// Everything is blocking. A Connection belongs to one thread at a time: a thread that waits for
// signals opens a connection of its own.
//
// Sections: values (typed message bodies), messages, connections, proxies and signal matches.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct DBusConnection;
struct DBusMessage;

namespace zavu::ui::dbus {

struct Codec;  // reads and writes values in messages (dbus.cpp)

// A D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown", or one of ours below) and text.
struct Error {
    std::string name;
    std::string message;
};

// Names of the errors that this layer raises itself.
inline constexpr std::string_view ERROR_NO_LIBRARY = "zavu.dbus.NoLibrary";
inline constexpr std::string_view ERROR_INVALID_ARGUMENT = "zavu.dbus.InvalidArgument";
inline constexpr std::string_view ERROR_NO_MEMORY = "zavu.dbus.NoMemory";
inline constexpr std::string_view ERROR_DISCONNECTED = "zavu.dbus.Disconnected";
inline constexpr std::string_view ERROR_NO_ADDRESS = "zavu.dbus.NoAddress";

// libdbus-1 could be loaded and its functions resolved (loads it on the first call).
bool library_available();

// For tests: the file name that the first use loads instead of "libdbus-1.so.3". Has no effect
// once the library was looked for.
void set_library_name_for_testing(const char* file_name);

// ---- values ---------------------------------------------------------------------------------

// One typed value of a message body, nested as deep as D-Bus allows.
class Value {
public:
    // The D-Bus type codes; Struct and DictEntry are written "(...)" and "{...}" in signatures.
    enum class Type : char {
        Byte = 'y',
        Boolean = 'b',
        Int16 = 'n',
        UInt16 = 'q',
        Int32 = 'i',
        UInt32 = 'u',
        Int64 = 'x',
        UInt64 = 't',
        Double = 'd',
        String = 's',
        ObjectPath = 'o',
        Signature = 'g',
        UnixFd = 'h',
        Array = 'a',
        Struct = 'r',
        Variant = 'v',
        DictEntry = 'e',
    };

    static Value byte(std::uint8_t v);
    static Value boolean(bool v);
    static Value int16(std::int16_t v);
    static Value uint16(std::uint16_t v);
    static Value int32(std::int32_t v);
    static Value uint32(std::uint32_t v);
    static Value int64(std::int64_t v);
    static Value uint64(std::uint64_t v);
    static Value floating(double v);
    static Value string(std::string v);
    static Value object_path(std::string v);
    static Value signature(std::string v);
    // Every item must have `element_signature` (checked when the value is appended to a message).
    static Value array(std::string element_signature, std::vector<Value> items);
    // An array of bytes ("ay").
    static Value bytes(std::string_view data);
    static Value structure(std::vector<Value> fields);
    static Value variant(Value inner);
    static Value dict_entry(Value key, Value value);
    // The usual option dictionary, "a{sv}": each value is wrapped in a variant.
    static Value vardict(std::vector<std::pair<std::string, Value>> entries);

    Type type() const { return type_; }
    // The complete signature of this value ("a{sv}", "(sa(us))", ...).
    std::string signature() const;

    std::optional<std::uint32_t> as_uint32() const;
    std::optional<bool> as_boolean() const;
    // A String, ObjectPath or Signature.
    const std::string* as_string() const;
    // An array of bytes, as one string.
    std::optional<std::string> as_bytes() const;
    // The value inside a Variant, else null.
    const Value* variant_value() const;
    // The items of an Array, the fields of a Struct, or the key and value of a DictEntry.
    std::span<const Value> items() const { return items_; }
    // In an array of dict entries with string keys: the value of the first entry with `key`
    // (for "a{sv}" the variant itself), else null.
    const Value* lookup(std::string_view key) const;

    bool operator==(const Value&) const = default;

private:
    friend struct Codec;
    Value(Type type) : type_(type) {}

    Type type_;
    std::uint64_t number_ = 0;  // integers, booleans and the bits of a double
    std::string text_;          // strings, object paths, signatures; an array's element signature
    std::vector<Value> items_;
};

// ---- messages -------------------------------------------------------------------------------

enum class MessageType { MethodCall, MethodReturn, Error, Signal, Other };

// One owned message.
class Message {
public:
    static std::expected<Message, Error> method_call(std::string_view destination, std::string_view path,
                                                     std::string_view interface, std::string_view method);

    Message(Message&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    // Appends the arguments to the body, in order. An argument that D-Bus would refuse (a string
    // that is not UTF-8, an object path of the wrong form, an array item of another type)
    // appends nothing of itself and gives ERROR_INVALID_ARGUMENT.
    std::expected<void, Error> append(std::span<const Value> arguments);

    MessageType type() const;
    // Empty when the message has none.
    std::string path() const;
    std::string interface() const;
    std::string member() const;
    std::string sender() const;
    std::string signature() const;
    // The body's arguments.
    std::vector<Value> body() const;

    DBusMessage* raw() const { return raw_; }
    explicit Message(DBusMessage* owned) : raw_(owned) {}

private:
    DBusMessage* raw_ = nullptr;
};

// ---- connections ----------------------------------------------------------------------------

// No time limit on a call.
inline constexpr int NO_TIMEOUT = 0x7fffffff;
// libdbus's default time limit (25 seconds).
inline constexpr int DEFAULT_TIMEOUT = -1;

// A private connection to a bus; closed when dropped.
class Connection {
public:
    // The session bus of the user's login session: DBUS_SESSION_BUS_ADDRESS, else the socket
    // "bus" in XDG_RUNTIME_DIR; never a bus started for the occasion.
    static std::expected<Connection, Error> session();

    Connection(Connection&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // The name the bus gave this connection (":1.42").
    std::string unique_name() const;
    bool is_connected() const;

    // Sends a method call and waits for its reply; an error reply comes back as its Error.
    // Messages that arrive meanwhile stay queued for wait_for.
    std::expected<Message, Error> call(const Message& method_call, int timeout_ms = NO_TIMEOUT);

    // Registers and removes a match rule with the bus (the bus then routes those signals here).
    std::expected<void, Error> add_match(const std::string& rule);
    void remove_match(const std::string& rule);

    // Blocks until a message arrives that `accept` takes, and returns it; every message it does
    // not take is dropped. None once the connection is gone.
    std::optional<Message> wait_for(const std::function<bool(const Message&)>& accept);

private:
    explicit Connection(DBusConnection* raw) : raw_(raw) {}
    DBusConnection* raw_ = nullptr;
};

// ---- proxies and signal matches -------------------------------------------------------------

// The bus itself: the sender of its own signals, which no other connection can take.
inline constexpr std::string_view BUS_NAME = "org.freedesktop.DBus";

// One signal by its interface and member, optionally only from one sender and object path.
struct SignalRule {
    std::string sender;  // a bus name, or empty for any
    std::string path;    // an object path, or empty for any
    std::string interface;
    std::string member;
    std::string arg0;    // the first argument, a string, or empty for any

    // The bus's match rule text.
    std::string rule() const;
    // Whether a received message is such a signal from the rule's sender. A unique name and the
    // bus's own name are compared as they are; a well-known name stands for `owner`, the unique
    // name that holds it now, and with no owner nothing matches. The bus applies a rule's sender
    // only to the signals it broadcasts: a signal sent straight to this connection arrives
    // whatever the rules say, so each received message is checked here.
    bool matches(const Message& message, std::string_view owner = {}) const;
};

// A match rule: registered with the bus when made, removed when dropped.
class SignalMatch {
public:
    static std::expected<SignalMatch, Error> subscribe(Connection& connection, SignalRule rule);

    SignalMatch(SignalMatch&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)), rule_(std::move(other.rule_)) {}
    SignalMatch& operator=(SignalMatch&&) = delete;
    SignalMatch(const SignalMatch&) = delete;
    SignalMatch& operator=(const SignalMatch&) = delete;
    ~SignalMatch();

    const SignalRule& rule() const { return rule_; }

private:
    SignalMatch(Connection& connection, SignalRule rule) : connection_(&connection), rule_(std::move(rule)) {}
    Connection* connection_;
    SignalRule rule_;
};

// The unique name that owns a well-known name: asked of the bus once (GetNameOwner), then kept
// current from the bus's NameOwnerChanged signals, which whoever waits on the connection hands
// to update().
class NameOwner {
public:
    // Subscribes to the changes before it asks, so that none falls in between. A name that
    // nobody owns gives an empty owner (the bus may still start its service on a call).
    static std::expected<NameOwner, Error> follow(Connection& connection, std::string name);

    const std::string& name() const { return name_; }
    // ":1.7", or empty while nobody owns the name.
    const std::string& owner() const { return owner_; }
    // Whether `message` is the bus's NameOwnerChanged for the name; when it is, the owner is
    // now the new one.
    bool update(const Message& message);

private:
    NameOwner(SignalMatch changes, std::string name, std::string owner)
        : changes_(std::move(changes)), name_(std::move(name)), owner_(std::move(owner)) {}
    SignalMatch changes_;
    std::string name_;
    std::string owner_;
};

// A subscription to one signal from one sender; a well-known sender is followed to whichever
// connection owns it.
class Subscription {
public:
    static std::expected<Subscription, Error> subscribe(Connection& connection, SignalRule rule);

    const SignalRule& rule() const { return match_.rule(); }
    // Blocks until the next such signal from the sender (other messages are dropped); none once
    // the connection is gone.
    std::optional<Message> next();

private:
    Subscription(Connection& connection, std::optional<NameOwner> sender, SignalMatch match)
        : connection_(&connection), sender_(std::move(sender)), match_(std::move(match)) {}
    Connection* connection_;
    std::optional<NameOwner> sender_;
    SignalMatch match_;
};

// A destination, an object path and an interface on one connection.
class Proxy {
public:
    Proxy(Connection& connection, std::string destination, std::string path, std::string interface)
        : connection_(&connection),
          destination_(std::move(destination)),
          path_(std::move(path)),
          interface_(std::move(interface)) {}

    Connection& connection() const { return *connection_; }
    const std::string& destination() const { return destination_; }
    const std::string& path() const { return path_; }
    const std::string& interface() const { return interface_; }

    // Calls a method with these arguments and gives the reply's body.
    std::expected<std::vector<Value>, Error> call(std::string_view method, std::span<const Value> arguments,
                                                  int timeout_ms = NO_TIMEOUT) const;
    // Subscribes to one signal of this interface on this object, from this destination.
    std::expected<Subscription, Error> subscribe(std::string_view signal) const;

private:
    Connection* connection_;
    std::string destination_;
    std::string path_;
    std::string interface_;
};

}  // namespace zavu::ui::dbus
