// ui/dbus.cpp: the function table of libdbus-1, values in and out of messages, connections.
//
// Sections: the library, values, reading and writing bodies, messages, connections, matches.
#include "ui/dbus.hpp"

#include <dbus/dbus.h>

#include <dlfcn.h>

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zavu::ui::dbus {

// ---- the library ----------------------------------------------------------------------------

namespace {

// The functions used, with the types <dbus/dbus.h> gives them.
struct Api {
    // Each member has the exact type of the libdbus function of the same name. Calls through the
    // table are therefore type-checked against <dbus/dbus.h>, while the library itself is loaded
    // only at run time.
    decltype(&::dbus_threads_init_default) threads_init_default;
    decltype(&::dbus_error_init) error_init;
    decltype(&::dbus_error_free) error_free;
    decltype(&::dbus_connection_open_private) connection_open_private;
    decltype(&::dbus_bus_register) bus_register;
    decltype(&::dbus_bus_get_unique_name) bus_get_unique_name;
    decltype(&::dbus_bus_add_match) bus_add_match;
    decltype(&::dbus_bus_remove_match) bus_remove_match;
    decltype(&::dbus_connection_set_exit_on_disconnect) connection_set_exit_on_disconnect;
    decltype(&::dbus_connection_close) connection_close;
    decltype(&::dbus_connection_unref) connection_unref;
    decltype(&::dbus_connection_get_is_connected) connection_get_is_connected;
    decltype(&::dbus_connection_send_with_reply_and_block) connection_send_with_reply_and_block;
    decltype(&::dbus_connection_read_write) connection_read_write;
    decltype(&::dbus_connection_pop_message) connection_pop_message;
    decltype(&::dbus_message_new_method_call) message_new_method_call;
    decltype(&::dbus_message_unref) message_unref;
    decltype(&::dbus_message_get_type) message_get_type;
    decltype(&::dbus_message_get_path) message_get_path;
    decltype(&::dbus_message_get_interface) message_get_interface;
    decltype(&::dbus_message_get_member) message_get_member;
    decltype(&::dbus_message_get_sender) message_get_sender;
    decltype(&::dbus_message_get_signature) message_get_signature;
    decltype(&::dbus_message_iter_init) message_iter_init;
    decltype(&::dbus_message_iter_init_append) message_iter_init_append;
    decltype(&::dbus_message_iter_get_arg_type) message_iter_get_arg_type;
    decltype(&::dbus_message_iter_get_element_type) message_iter_get_element_type;
    decltype(&::dbus_message_iter_get_basic) message_iter_get_basic;
    decltype(&::dbus_message_iter_get_fixed_array) message_iter_get_fixed_array;
    decltype(&::dbus_message_iter_get_signature) message_iter_get_signature;
    decltype(&::dbus_message_iter_recurse) message_iter_recurse;
    decltype(&::dbus_message_iter_next) message_iter_next;
    decltype(&::dbus_message_iter_append_basic) message_iter_append_basic;
    decltype(&::dbus_message_iter_append_fixed_array) message_iter_append_fixed_array;
    decltype(&::dbus_message_iter_open_container) message_iter_open_container;
    decltype(&::dbus_message_iter_close_container) message_iter_close_container;
    decltype(&::dbus_message_iter_abandon_container_if_open) message_iter_abandon_container_if_open;
    decltype(&::dbus_validate_path) validate_path;
    decltype(&::dbus_validate_utf8) validate_utf8;
    decltype(&::dbus_signature_validate_single) signature_validate_single;
    // Frees strings that libdbus hands over, such as the one from message_iter_get_signature.
    decltype(&::dbus_free) free;
};

// A file name for dlopen. It takes effect only if it is set before api() runs for the first time.
const char* library_name = "libdbus-1.so.3";

// Writes the looked-up address into `slot`, null included, and reports whether the symbol was
// found.
template <class F>
bool resolve(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

// All or nothing: if the library or any one symbol is missing, or thread setup fails, there is no
// table at all. Callers therefore never see a table with some entries null.
std::optional<Api> load_api() {
    // Never closed: the table lives as long as the process.
    void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    Api api{};
    // && stops at the first symbol that is missing.
    const bool ok = resolve(handle, "dbus_threads_init_default", api.threads_init_default) &&
                    resolve(handle, "dbus_error_init", api.error_init) &&
                    resolve(handle, "dbus_error_free", api.error_free) &&
                    resolve(handle, "dbus_connection_open_private", api.connection_open_private) &&
                    resolve(handle, "dbus_bus_register", api.bus_register) &&
                    resolve(handle, "dbus_bus_get_unique_name", api.bus_get_unique_name) &&
                    resolve(handle, "dbus_bus_add_match", api.bus_add_match) &&
                    resolve(handle, "dbus_bus_remove_match", api.bus_remove_match) &&
                    resolve(handle, "dbus_connection_set_exit_on_disconnect",
                            api.connection_set_exit_on_disconnect) &&
                    resolve(handle, "dbus_connection_close", api.connection_close) &&
                    resolve(handle, "dbus_connection_unref", api.connection_unref) &&
                    resolve(handle, "dbus_connection_get_is_connected", api.connection_get_is_connected) &&
                    resolve(handle, "dbus_connection_send_with_reply_and_block",
                            api.connection_send_with_reply_and_block) &&
                    resolve(handle, "dbus_connection_read_write", api.connection_read_write) &&
                    resolve(handle, "dbus_connection_pop_message", api.connection_pop_message) &&
                    resolve(handle, "dbus_message_new_method_call", api.message_new_method_call) &&
                    resolve(handle, "dbus_message_unref", api.message_unref) &&
                    resolve(handle, "dbus_message_get_type", api.message_get_type) &&
                    resolve(handle, "dbus_message_get_path", api.message_get_path) &&
                    resolve(handle, "dbus_message_get_interface", api.message_get_interface) &&
                    resolve(handle, "dbus_message_get_member", api.message_get_member) &&
                    resolve(handle, "dbus_message_get_sender", api.message_get_sender) &&
                    resolve(handle, "dbus_message_get_signature", api.message_get_signature) &&
                    resolve(handle, "dbus_message_iter_init", api.message_iter_init) &&
                    resolve(handle, "dbus_message_iter_init_append", api.message_iter_init_append) &&
                    resolve(handle, "dbus_message_iter_get_arg_type", api.message_iter_get_arg_type) &&
                    resolve(handle, "dbus_message_iter_get_element_type", api.message_iter_get_element_type) &&
                    resolve(handle, "dbus_message_iter_get_basic", api.message_iter_get_basic) &&
                    resolve(handle, "dbus_message_iter_get_fixed_array", api.message_iter_get_fixed_array) &&
                    resolve(handle, "dbus_message_iter_get_signature", api.message_iter_get_signature) &&
                    resolve(handle, "dbus_message_iter_recurse", api.message_iter_recurse) &&
                    resolve(handle, "dbus_message_iter_next", api.message_iter_next) &&
                    resolve(handle, "dbus_message_iter_append_basic", api.message_iter_append_basic) &&
                    resolve(handle, "dbus_message_iter_append_fixed_array", api.message_iter_append_fixed_array) &&
                    resolve(handle, "dbus_message_iter_open_container", api.message_iter_open_container) &&
                    resolve(handle, "dbus_message_iter_close_container", api.message_iter_close_container) &&
                    resolve(handle, "dbus_message_iter_abandon_container_if_open",
                            api.message_iter_abandon_container_if_open) &&
                    resolve(handle, "dbus_validate_path", api.validate_path) &&
                    resolve(handle, "dbus_validate_utf8", api.validate_utf8) &&
                    resolve(handle, "dbus_signature_validate_single", api.signature_validate_single) &&
                    resolve(handle, "dbus_free", api.free);
    if (!ok) return std::nullopt;
    // Connections are used from more than one thread (the dialogs, the colour-scheme watcher).
    if (!api.threads_init_default()) return std::nullopt;
    return api;
}

// The function-local static is initialised once, and C++ makes that first initialisation
// thread-safe. A failed load is cached as well, so it is never retried and every later call
// returns null.
const Api* api() {
    static const std::optional<Api> table = load_api();
    return table ? &*table : nullptr;
}

// Errors made here carry the name constants from the header, so callers can tell the cause apart
// from errors reported by the bus.
Error no_library() { return Error{std::string(ERROR_NO_LIBRARY), "libdbus-1 could not be loaded"}; }
Error no_memory() { return Error{std::string(ERROR_NO_MEMORY), "out of memory"}; }
Error invalid(std::string message) { return Error{std::string(ERROR_INVALID_ARGUMENT), std::move(message)}; }

// Takes a DBusError's contents and frees it.
Error take_error(const Api& a, DBusError& error) {
    // A null name or message becomes an empty string. error_free leaves the DBusError
    // re-initialised.
    Error result{error.name ? error.name : "", error.message ? error.message : ""};
    a.error_free(&error);
    return result;
}

// Initialises a DBusError when constructed and frees it when destroyed. take() frees it early; the
// second free in the destructor is harmless, because freeing re-initialises the error.
struct ScopedError {
    const Api& a;
    DBusError error;
    explicit ScopedError(const Api& api_table) : a(api_table) { a.error_init(&error); }
    ~ScopedError() { a.error_free(&error); }
    // libdbus marks a DBusError as set by giving it a name.
    bool is_set() const { return error.name != nullptr; }
    Error take() { return take_error(a, error); }
};

}  // namespace

bool library_available() { return api() != nullptr; }

void set_library_name_for_testing(const char* file_name) { library_name = file_name; }

// ---- values ---------------------------------------------------------------------------------

struct Codec {
    // Gives the writers below the raw 64 bits stored for a number value, without going through the
    // typed accessors.
    static std::uint64_t bits(const Value& value) { return value.number_; }
};

Value Value::byte(std::uint8_t v) {
    Value value(Type::Byte);
    value.number_ = v;
    return value;
}
Value Value::boolean(bool v) {
    Value value(Type::Boolean);
    value.number_ = v ? 1 : 0;
    return value;
}
Value Value::int16(std::int16_t v) {
    Value value(Type::Int16);
    // Signed values are sign-extended into 64 bits: int16 -1 is stored as all ones. The cast back
    // to dbus_int16_t in append_one gives -1 again.
    value.number_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    return value;
}
Value Value::uint16(std::uint16_t v) {
    Value value(Type::UInt16);
    value.number_ = v;
    return value;
}
Value Value::int32(std::int32_t v) {
    Value value(Type::Int32);
    value.number_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    return value;
}
Value Value::uint32(std::uint32_t v) {
    Value value(Type::UInt32);
    value.number_ = v;
    return value;
}
Value Value::int64(std::int64_t v) {
    Value value(Type::Int64);
    value.number_ = static_cast<std::uint64_t>(v);
    return value;
}
Value Value::uint64(std::uint64_t v) {
    Value value(Type::UInt64);
    value.number_ = v;
    return value;
}
Value Value::floating(double v) {
    Value value(Type::Double);
    // The double's bit pattern is stored unchanged; append_one turns it back with bit_cast.
    value.number_ = std::bit_cast<std::uint64_t>(v);
    return value;
}
Value Value::string(std::string v) {
    Value value(Type::String);
    value.text_ = std::move(v);
    return value;
}
Value Value::object_path(std::string v) {
    Value value(Type::ObjectPath);
    value.text_ = std::move(v);
    return value;
}
Value Value::signature(std::string v) {
    Value value(Type::Signature);
    value.text_ = std::move(v);
    return value;
}
// For arrays, `text_` holds the element signature. The items are not compared with it here;
// check() does that before a value is sent.
Value Value::array(std::string element_signature, std::vector<Value> items) {
    Value value(Type::Array);
    value.text_ = std::move(element_signature);
    value.items_ = std::move(items);
    return value;
}
// Each char becomes one byte item, so a byte array is "ay" with one item per byte.
Value Value::bytes(std::string_view data) {
    std::vector<Value> items;
    items.reserve(data.size());
    for (char c : data) items.push_back(byte(static_cast<std::uint8_t>(c)));
    return array("y", std::move(items));
}
Value Value::structure(std::vector<Value> fields) {
    Value value(Type::Struct);
    value.items_ = std::move(fields);
    return value;
}
Value Value::variant(Value inner) {
    Value value(Type::Variant);
    value.items_.push_back(std::move(inner));
    return value;
}
Value Value::dict_entry(Value key, Value entry_value) {
    Value value(Type::DictEntry);
    value.items_.push_back(std::move(key));
    value.items_.push_back(std::move(entry_value));
    return value;
}
// Each value is wrapped in a variant and keyed by a string, giving the "a{sv}" dictionary shape.
Value Value::vardict(std::vector<std::pair<std::string, Value>> entries) {
    std::vector<Value> items;
    items.reserve(entries.size());
    for (auto& [key, v] : entries) items.push_back(dict_entry(string(std::move(key)), variant(std::move(v))));
    return array("{sv}", std::move(items));
}

// Built recursively. A structure of uint32 and string gives "(us)", and a vardict gives "a{sv}".
// An array uses its stored element signature, not its items. Every other type, variant included,
// is the single character its Type value stands for.
std::string Value::signature() const {
    switch (type_) {
    case Type::Array:
        return "a" + text_;
    case Type::Struct: {
        std::string s = "(";
        for (const Value& field : items_) s += field.signature();
        return s + ")";
    }
    case Type::DictEntry: {
        std::string s = "{";
        for (const Value& field : items_) s += field.signature();
        return s + "}";
    }
    default:
        return std::string(1, static_cast<char>(type_));
    }
}

// Only an exact UInt32; other integer types are not converted.
std::optional<std::uint32_t> Value::as_uint32() const {
    if (type_ != Type::UInt32) return std::nullopt;
    return static_cast<std::uint32_t>(number_);
}

std::optional<bool> Value::as_boolean() const {
    if (type_ != Type::Boolean) return std::nullopt;
    return number_ != 0;
}

// Accepts all three string-like types. The pointer is into this value and stays valid only while
// the value lives unchanged.
const std::string* Value::as_string() const {
    if (type_ != Type::String && type_ != Type::ObjectPath && type_ != Type::Signature) return nullptr;
    return &text_;
}

// Only arrays whose element signature is "y"; each item gives the low 8 bits of its number.
std::optional<std::string> Value::as_bytes() const {
    if (type_ != Type::Array || text_ != "y") return std::nullopt;
    std::string data;
    data.reserve(items_.size());
    for (const Value& item : items_) data.push_back(static_cast<char>(item.number_));
    return data;
}

// Null for anything that is not a variant, and for a variant without an inner value.
const Value* Value::variant_value() const {
    if (type_ != Type::Variant || items_.empty()) return nullptr;
    return &items_.front();
}

// A linear scan, and the first entry with the key wins if the key appears more than once. Entries
// that are not two-item dict entries are skipped.
const Value* Value::lookup(std::string_view key) const {
    if (type_ != Type::Array) return nullptr;
    for (const Value& entry : items_) {
        if (entry.type_ != Type::DictEntry || entry.items_.size() != 2) continue;
        const std::string* name = entry.items_[0].as_string();
        // as_string also accepts object paths and signatures, so the type is tested as well: only
        // string keys match.
        if (entry.items_[0].type_ == Type::String && name && *name == key) return &entry.items_[1];
    }
    return nullptr;
}

// ---- reading and writing bodies -------------------------------------------------------------

namespace {

// Values of the message at `iter` up to the end of its level.
std::vector<Value> read_level(const Api& a, DBusMessageIter& iter);

// Converts the argument at `iter` into a Value, recursing into containers. It does not advance
// `iter`; read_level does that.
Value read_one(const Api& a, DBusMessageIter& iter) {
    const int type = a.message_iter_get_arg_type(&iter);
    // Zeroed, so a type that fills only part of the union leaves no stray bits.
    DBusBasicValue basic{};
    switch (type) {
    case DBUS_TYPE_BYTE:
        a.message_iter_get_basic(&iter, &basic);
        return Value::byte(basic.byt);
    case DBUS_TYPE_BOOLEAN:
        a.message_iter_get_basic(&iter, &basic);
        return Value::boolean(basic.bool_val != 0);
    case DBUS_TYPE_INT16:
        a.message_iter_get_basic(&iter, &basic);
        return Value::int16(basic.i16);
    case DBUS_TYPE_UINT16:
        a.message_iter_get_basic(&iter, &basic);
        return Value::uint16(basic.u16);
    case DBUS_TYPE_INT32:
        a.message_iter_get_basic(&iter, &basic);
        return Value::int32(basic.i32);
    case DBUS_TYPE_UINT32:
    case DBUS_TYPE_UNIX_FD:  // the index only; descriptors are not taken over
        a.message_iter_get_basic(&iter, &basic);
        return Value::uint32(basic.u32);
    case DBUS_TYPE_INT64:
        a.message_iter_get_basic(&iter, &basic);
        return Value::int64(basic.i64);
    case DBUS_TYPE_UINT64:
        a.message_iter_get_basic(&iter, &basic);
        return Value::uint64(basic.u64);
    case DBUS_TYPE_DOUBLE:
        a.message_iter_get_basic(&iter, &basic);
        return Value::floating(basic.dbl);
    case DBUS_TYPE_STRING:
        a.message_iter_get_basic(&iter, &basic);
        return Value::string(basic.str ? basic.str : "");
    case DBUS_TYPE_OBJECT_PATH:
        a.message_iter_get_basic(&iter, &basic);
        return Value::object_path(basic.str ? basic.str : "");
    case DBUS_TYPE_SIGNATURE:
        a.message_iter_get_basic(&iter, &basic);
        return Value::signature(basic.str ? basic.str : "");
    case DBUS_TYPE_ARRAY: {
        DBusMessageIter sub;
        a.message_iter_recurse(&iter, &sub);
        // The element signature: the array's own signature without its leading "a".
        char* whole = a.message_iter_get_signature(&iter);
        std::string element = whole && whole[0] ? std::string(whole + 1) : std::string();
        if (whole) a.free(whole);
        // Byte arrays are read as one fixed block instead of item by item.
        if (a.message_iter_get_element_type(&iter) == DBUS_TYPE_BYTE) {
            const unsigned char* data = nullptr;
            int length = 0;
            a.message_iter_get_fixed_array(&sub, &data, &length);
            // A negative length is treated as empty.
            return Value::bytes(std::string_view(reinterpret_cast<const char*>(data), length > 0 ? length : 0));
        }
        return Value::array(std::move(element), read_level(a, sub));
    }
    case DBUS_TYPE_STRUCT: {
        DBusMessageIter sub;
        a.message_iter_recurse(&iter, &sub);
        return Value::structure(read_level(a, sub));
    }
    case DBUS_TYPE_DICT_ENTRY: {
        DBusMessageIter sub;
        a.message_iter_recurse(&iter, &sub);
        std::vector<Value> fields = read_level(a, sub);
        if (fields.size() != 2) return Value::structure(std::move(fields));  // not produced by libdbus
        return Value::dict_entry(std::move(fields[0]), std::move(fields[1]));
    }
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter sub;
        a.message_iter_recurse(&iter, &sub);
        // A variant holds exactly one value, so only one is read.
        return Value::variant(read_one(a, sub));
    }
    default:
        return Value::structure({});  // DBUS_TYPE_INVALID: nothing there
    }
}

// Reads until the level's end marker, so an empty container gives an empty vector.
std::vector<Value> read_level(const Api& a, DBusMessageIter& iter) {
    std::vector<Value> values;
    while (a.message_iter_get_arg_type(&iter) != DBUS_TYPE_INVALID) {
        values.push_back(read_one(a, iter));
        a.message_iter_next(&iter);
    }
    return values;
}

// libdbus aborts the process on arguments it considers a programming error, so everything that
// could be refused is checked here first.
std::expected<void, Error> check(const Api& a, const Value& value) {
    switch (value.type()) {
    case Value::Type::String:
        // An embedded NUL is refused because c_str() would cut the string there before libdbus
        // sees it.
        if (value.as_string()->find('\0') != std::string::npos ||
            !a.validate_utf8(value.as_string()->c_str(), nullptr))
            return std::unexpected(invalid("a string argument is not UTF-8 text"));
        return {};
    case Value::Type::ObjectPath:
        if (value.as_string()->find('\0') != std::string::npos || !a.validate_path(value.as_string()->c_str(), nullptr))
            return std::unexpected(invalid("not an object path: " + *value.as_string()));
        return {};
    case Value::Type::Signature:
        // Only whole single types are accepted; that is all this layer ever sends.
        if (value.as_string()->find('\0') != std::string::npos ||
            !a.signature_validate_single(value.as_string()->c_str(), nullptr))
            return std::unexpected(invalid("not a signature: " + *value.as_string()));
        return {};
    case Value::Type::UnixFd:
        return std::unexpected(invalid("file descriptors are not sent"));
    case Value::Type::Array: {
        // Checked as a whole array type: a dict entry is valid only as an array's element.
        const std::string whole = value.signature();
        // For "a{sv}", `whole` is "a{sv}" and `element` is "{sv}".
        const std::string element = whole.substr(1);
        if (!a.signature_validate_single(whole.c_str(), nullptr))
            return std::unexpected(invalid("not an element signature: " + element));
        for (const Value& item : value.items()) {
            // Every item must have exactly the declared element signature. Traced: array("u",
            // {int32(1)}) fails with "an array of u holds a i".
            if (item.signature() != element)
                return std::unexpected(invalid("an array of " + element + " holds a " + item.signature()));
            if (auto ok = check(a, item); !ok) return ok;
        }
        return {};
    }
    case Value::Type::Struct:
        // D-Bus has no empty structure, and libdbus would refuse to write one.
        if (value.items().empty()) return std::unexpected(invalid("an empty structure"));
        for (const Value& field : value.items())
            if (auto ok = check(a, field); !ok) return ok;
        return {};
    case Value::Type::DictEntry: {
        // DictEntry values are built only with two items, by dict_entry or read_one, so the key is
        // items()[0].
        const Value::Type key = value.items()[0].type();
        if (key == Value::Type::Array || key == Value::Type::Struct || key == Value::Type::Variant ||
            key == Value::Type::DictEntry)
            return std::unexpected(invalid("a dictionary key must be of a basic type"));
        for (const Value& field : value.items())
            if (auto ok = check(a, field); !ok) return ok;
        return {};
    }
    case Value::Type::Variant:
        // A variant must hold a value; its inner value is checked in turn.
        if (!value.variant_value()) return std::unexpected(invalid("an empty variant"));
        return check(a, *value.variant_value());
    default:
        return {};
    }
}

bool append_one(const Api& a, DBusMessageIter& iter, const Value& value);

// Opens a container, appends each item and closes it. If an item fails, the container is abandoned
// so the message is not left with a container open.
bool append_container(const Api& a, DBusMessageIter& iter, int type, const char* contained,
                      std::span<const Value> items) {
    DBusMessageIter sub;
    if (!a.message_iter_open_container(&iter, type, contained, &sub)) return false;
    for (const Value& item : items) {
        if (!append_one(a, sub, item)) {
            a.message_iter_abandon_container_if_open(&iter, &sub);
            return false;
        }
    }
    return a.message_iter_close_container(&iter, &sub);
}

template <class T>
bool append_basic(const Api& a, DBusMessageIter& iter, int type, T v) {
    // `v` is a by-value copy, and libdbus gets its address. For strings `v` is a const char*, so
    // libdbus receives a pointer to that pointer, as append_basic expects.
    return a.message_iter_append_basic(&iter, type, &v);
}

bool append_one(const Api& a, DBusMessageIter& iter, const Value& value) {
    // The Type enumerators are the D-Bus type codes, so the cast gives the code libdbus expects.
    const int type = static_cast<int>(value.type());
    switch (value.type()) {
    case Value::Type::Byte: return append_basic(a, iter, type, static_cast<unsigned char>(Codec::bits(value)));
    case Value::Type::Boolean: return append_basic(a, iter, type, static_cast<dbus_bool_t>(Codec::bits(value)));
    case Value::Type::Int16: return append_basic(a, iter, type, static_cast<dbus_int16_t>(Codec::bits(value)));
    case Value::Type::UInt16: return append_basic(a, iter, type, static_cast<dbus_uint16_t>(Codec::bits(value)));
    case Value::Type::Int32: return append_basic(a, iter, type, static_cast<dbus_int32_t>(Codec::bits(value)));
    case Value::Type::UInt32: return append_basic(a, iter, type, static_cast<dbus_uint32_t>(Codec::bits(value)));
    case Value::Type::Int64: return append_basic(a, iter, type, static_cast<dbus_int64_t>(Codec::bits(value)));
    case Value::Type::UInt64: return append_basic(a, iter, type, static_cast<dbus_uint64_t>(Codec::bits(value)));
    case Value::Type::Double: return append_basic(a, iter, type, std::bit_cast<double>(Codec::bits(value)));
    case Value::Type::String:
    case Value::Type::ObjectPath:
    case Value::Type::Signature: return append_basic(a, iter, type, value.as_string()->c_str());
    case Value::Type::UnixFd: return false;
    case Value::Type::Array: {
        const std::string element = value.signature().substr(1);
        // Byte arrays are written as one fixed block, which is how the reader above takes them
        // back.
        if (element == "y") {
            DBusMessageIter sub;
            if (!a.message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "y", &sub)) return false;
            // as_bytes() has a value here, because this value is an array whose element signature
            // is "y".
            const std::string data = *value.as_bytes();
            const unsigned char* start = reinterpret_cast<const unsigned char*>(data.data());
            if (!a.message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &start, static_cast<int>(data.size()))) {
                a.message_iter_abandon_container_if_open(&iter, &sub);
                return false;
            }
            return a.message_iter_close_container(&iter, &sub);
        }
        return append_container(a, iter, DBUS_TYPE_ARRAY, element.c_str(), value.items());
    }
    case Value::Type::Struct: return append_container(a, iter, DBUS_TYPE_STRUCT, nullptr, value.items());
    case Value::Type::DictEntry: return append_container(a, iter, DBUS_TYPE_DICT_ENTRY, nullptr, value.items());
    case Value::Type::Variant: {
        // A variant's container needs the signature of the value inside it, for example "u" for a
        // uint32.
        const std::string inner = value.variant_value()->signature();
        return append_container(a, iter, DBUS_TYPE_VARIANT, inner.c_str(), value.items());
    }
    }
    // Reached only for a type that no case above handles.
    return false;
}

}  // namespace

// ---- messages -------------------------------------------------------------------------------

std::expected<Message, Error> Message::method_call(std::string_view destination, std::string_view path,
                                                   std::string_view interface, std::string_view method) {
    const Api* a = api();
    if (!a) return std::unexpected(no_library());
    // Copies into std::string so that every name is NUL-terminated for libdbus.
    const std::string d(destination), p(path), i(interface), m(method);
    // libdbus aborts on malformed names, so the path is checked here; the names are our own
    // constants.
    if (p.find('\0') != std::string::npos || !a->validate_path(p.c_str(), nullptr))
        return std::unexpected(invalid("not an object path: " + p));
    // An empty destination or interface becomes null, so the message carries no such header.
    DBusMessage* raw = a->message_new_method_call(d.empty() ? nullptr : d.c_str(), p.c_str(),
                                                  i.empty() ? nullptr : i.c_str(), m.c_str());
    if (!raw) return std::unexpected(no_memory());
    return Message(raw);
}

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        // Releases this message before taking over the other's; the moved-from message is left
        // empty.
        if (raw_) api()->message_unref(raw_);
        raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
}

Message::~Message() {
    if (raw_) api()->message_unref(raw_);
}

// All arguments are checked before any is written, so a refused argument leaves the message as it
// was. A failure during writing reports no_memory, and arguments written before it stay in the
// message.
std::expected<void, Error> Message::append(std::span<const Value> arguments) {
    const Api& a = *api();
    for (const Value& argument : arguments)
        if (auto ok = check(a, argument); !ok) return ok;
    DBusMessageIter iter;
    a.message_iter_init_append(raw_, &iter);
    for (const Value& argument : arguments)
        if (!append_one(a, iter, argument)) return std::unexpected(no_memory());
    return {};
}

MessageType Message::type() const {
    switch (api()->message_get_type(raw_)) {
    case DBUS_MESSAGE_TYPE_METHOD_CALL: return MessageType::MethodCall;
    case DBUS_MESSAGE_TYPE_METHOD_RETURN: return MessageType::MethodReturn;
    case DBUS_MESSAGE_TYPE_ERROR: return MessageType::Error;
    case DBUS_MESSAGE_TYPE_SIGNAL: return MessageType::Signal;
    default: return MessageType::Other;
    }
}

namespace {
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

std::string Message::path() const { return text_or_empty(api()->message_get_path(raw_)); }
std::string Message::interface() const { return text_or_empty(api()->message_get_interface(raw_)); }
std::string Message::member() const { return text_or_empty(api()->message_get_member(raw_)); }
std::string Message::sender() const { return text_or_empty(api()->message_get_sender(raw_)); }
std::string Message::signature() const { return text_or_empty(api()->message_get_signature(raw_)); }

std::vector<Value> Message::body() const {
    const Api& a = *api();
    DBusMessageIter iter;
    // message_iter_init reports false for a body without arguments, which gives an empty vector.
    if (!a.message_iter_init(raw_, &iter)) return {};  // an empty body
    return read_level(a, iter);
}

// ---- connections ----------------------------------------------------------------------------

namespace {

// A value inside a D-Bus address: bytes other than these few are written %XX.
std::string escape_address_value(std::string_view value) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
            escaped.push_back(c);
        } else {
            escaped.push_back('%');
            // The high four bits come first, then the low four.
            escaped.push_back(HEX[byte >> 4]);
            escaped.push_back(HEX[byte & 15]);
        }
    }
    return escaped;
}

// DBUS_SESSION_BUS_ADDRESS, else the bus socket in the user's runtime folder. No bus is ever
// started on demand ("autolaunch"): one that the session does not have is not the session's.
std::optional<std::string> session_bus_address() {
    // A non-empty DBUS_SESSION_BUS_ADDRESS is used as it is, without escaping.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return "unix:path=" + escape_address_value(std::string(runtime) + "/bus");
    return std::nullopt;
}

}  // namespace

std::expected<Connection, Error> Connection::session() {
    const Api* a = api();
    if (!a) return std::unexpected(no_library());
    // Read on every connection: libdbus's own lookup would keep the first address for good.
    const std::optional<std::string> address = session_bus_address();
    if (!address) return std::unexpected(Error{std::string(ERROR_NO_ADDRESS), "no session bus address"});
    ScopedError error(*a);
    // A private connection: a shared one would be closed by nobody.
    DBusConnection* raw = a->connection_open_private(address->c_str(), &error.error);
    // A private connection is not registered with the bus until bus_register says hello. If that
    // fails, the connection is closed before its last unref, as libdbus requires for private
    // connections.
    if (raw && !a->bus_register(raw, &error.error)) {
        a->connection_close(raw);
        a->connection_unref(raw);
        raw = nullptr;
    }
    // A null connection without an error set still becomes an error, so a failed open never
    // reaches a caller as success.
    if (!raw) {
        if (error.is_set()) return std::unexpected(error.take());
        return std::unexpected(Error{"org.freedesktop.DBus.Error.Failed", "no connection to the session bus"});
    }
    // A lost bus must not end the program.
    a->connection_set_exit_on_disconnect(raw, false);
    return Connection(raw);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The temporary `old` takes the previous connection and closes it at the end of the block.
        // This object takes `other`'s connection, leaving `other` empty.
        Connection old(std::exchange(raw_, std::exchange(other.raw_, nullptr)));
    }
    return *this;
}

Connection::~Connection() {
    if (!raw_) return;
    const Api& a = *api();
    // A private connection must be closed before its last unref.
    a.connection_close(raw_);
    a.connection_unref(raw_);
}

std::string Connection::unique_name() const { return text_or_empty(api()->bus_get_unique_name(raw_)); }

bool Connection::is_connected() const { return api()->connection_get_is_connected(raw_); }

std::expected<Message, Error> Connection::call(const Message& method_call, int timeout_ms) {
    const Api& a = *api();
    ScopedError error(a);
    // Blocks for up to `timeout_ms`. An error reply from the peer comes back as a null reply with
    // `error` set, so it reaches the caller as an Error with the peer's name.
    DBusMessage* reply = a.connection_send_with_reply_and_block(raw_, method_call.raw(), timeout_ms, &error.error);
    if (!reply) {
        if (error.is_set()) return std::unexpected(error.take());
        // A null reply with no error set is reported as ERROR_DISCONNECTED.
        return std::unexpected(Error{std::string(ERROR_DISCONNECTED), "no reply"});
    }
    return Message(reply);
}

std::expected<void, Error> Connection::add_match(const std::string& rule) {
    const Api& a = *api();
    ScopedError error(a);
    a.bus_add_match(raw_, rule.c_str(), &error.error);  // blocks until the bus confirmed it
    if (error.is_set()) return std::unexpected(error.take());
    return {};
}

void Connection::remove_match(const std::string& rule) {
    const Api& a = *api();
    // Not waited for: nothing depends on the bus having forgotten the rule.
    a.bus_remove_match(raw_, rule.c_str(), nullptr);
}

// Queued messages are drained first. Each one goes to `accept`, and a refused message is dropped
// when its Message goes out of scope. It then blocks with no timeout until more data arrives. It
// returns nullopt only after the connection has closed and no queued message was accepted.
std::optional<Message> Connection::wait_for(const std::function<bool(const Message&)>& accept) {
    const Api& a = *api();
    for (;;) {
        while (DBusMessage* raw = a.connection_pop_message(raw_)) {
            Message message(raw);
            if (accept(message)) return message;
        }
        // False once the connection is closed; its last queued messages were taken above.
        if (!a.connection_read_write(raw_, -1)) {
            // After the close, messages still queued are offered one by one; `continue` comes back
            // here until the queue is empty.
            if (DBusMessage* raw = a.connection_pop_message(raw_)) {
                Message message(raw);
                if (accept(message)) return message;
                continue;
            }
            return std::nullopt;
        }
    }
}

// ---- proxies and signal matches -------------------------------------------------------------

std::string SignalRule::rule() const {
    // Traced: sender "a.b", empty path, interface "i.j", member "M" and empty arg0 give
    // "type='signal',sender='a.b',interface='i.j',member='M'". Fields are inserted without
    // escaping.
    std::string text = "type='signal'";
    if (!sender.empty()) text += ",sender='" + sender + "'";
    if (!path.empty()) text += ",path='" + path + "'";
    text += ",interface='" + interface + "',member='" + member + "'";
    if (!arg0.empty()) text += ",arg0='" + arg0 + "'";
    return text;
}

namespace {
// A name that some connection may hold for a while, unlike a unique name or the bus's own.
bool is_well_known(std::string_view name) { return !name.empty() && !name.starts_with(':') && name != BUS_NAME; }
}  // namespace

// Checked on the client side because a connection also receives messages sent straight to it,
// whatever its match rules say. For a well-known sender, the message's sender must equal `owner`.
// An empty owner, meaning nobody holds the name, refuses every message.
bool SignalRule::matches(const Message& message, std::string_view owner) const {
    if (message.type() != MessageType::Signal) return false;
    if (message.interface() != interface || message.member() != member) return false;
    if (!path.empty() && message.path() != path) return false;
    if (!sender.empty()) {
        const std::string_view expected = is_well_known(sender) ? owner : std::string_view(sender);
        if (expected.empty() || message.sender() != expected) return false;
    }
    if (!arg0.empty()) {
        // Only a first argument of string type equal to `arg0` passes; an object path with the
        // same text does not.
        const std::vector<Value> body = message.body();
        if (body.empty() || body[0].type() != Value::Type::String || *body[0].as_string() != arg0) return false;
    }
    return true;
}

std::expected<SignalMatch, Error> SignalMatch::subscribe(Connection& connection, SignalRule rule) {
    // The rule is added on the bus before the object exists; its destructor removes it again.
    if (auto added = connection.add_match(rule.rule()); !added) return std::unexpected(added.error());
    return SignalMatch(connection, std::move(rule));
}

SignalMatch::~SignalMatch() {
    // Removal is skipped once the connection is closed, because the bus then has nothing to
    // remove.
    if (connection_ && connection_->is_connected()) connection_->remove_match(rule_.rule());
}

namespace {
SignalRule owner_changes_rule(const std::string& name) {
    // NameOwnerChanged signals from the bus itself, filtered by `arg0` to the one name followed.
    return SignalRule{std::string(BUS_NAME), "/org/freedesktop/DBus", std::string(BUS_NAME), "NameOwnerChanged", name};
}
}  // namespace

std::expected<NameOwner, Error> NameOwner::follow(Connection& connection, std::string name) {
    // The subscription comes before the GetNameOwner call. A change between the two then still
    // arrives as a signal, and update() applies it later.
    auto changes = SignalMatch::subscribe(connection, owner_changes_rule(name));
    if (!changes) return std::unexpected(changes.error());
    const Proxy bus(connection, std::string(BUS_NAME), "/org/freedesktop/DBus", std::string(BUS_NAME));
    const Value arguments[] = {Value::string(name)};
    auto reply = bus.call("GetNameOwner", arguments, DEFAULT_TIMEOUT);
    std::string owner;
    if (reply) {
        if (reply->size() != 1 || reply->front().type() != Value::Type::String)
            return std::unexpected(Error{"org.freedesktop.DBus.Error.Failed", "GetNameOwner gave no name"});
        owner = *reply->front().as_string();
    } else if (reply.error().name != "org.freedesktop.DBus.Error.NameHasNoOwner") {
        return std::unexpected(reply.error());
    }
    return NameOwner(std::move(*changes), std::move(name), std::move(owner));
}

bool NameOwner::update(const Message& message) {
    if (!changes_.rule().matches(message)) return false;
    // (name, old owner, new owner)
    const std::vector<Value> body = message.body();
    // The new owner is the third field, and it is an empty string when the name was released.
    if (body.size() != 3 || body[2].type() != Value::Type::String) return false;
    owner_ = *body[2].as_string();
    return true;
}

// The sender's owner is followed before the signal rule is added. The owner is therefore known
// before any signal of the rule can be matched.
std::expected<Subscription, Error> Subscription::subscribe(Connection& connection, SignalRule rule) {
    // The owner is known before any signal of the rule can arrive.
    std::optional<NameOwner> sender;
    if (is_well_known(rule.sender)) {
        auto owner = NameOwner::follow(connection, rule.sender);
        if (!owner) return std::unexpected(owner.error());
        sender.emplace(std::move(*owner));
    }
    auto match = SignalMatch::subscribe(connection, std::move(rule));
    if (!match) return std::unexpected(match.error());
    return Subscription(connection, std::move(sender), std::move(*match));
}

// NameOwnerChanged messages for the followed name update the owner and are consumed. Every other
// message is tested against the rule with the owner as it is at that moment. A signal from a
// former owner is dropped once the message announcing the change has been processed.
std::optional<Message> Subscription::next() {
    return connection_->wait_for([this](const Message& message) {
        if (sender_ && sender_->update(message)) return false;
        return match_.rule().matches(message, sender_ ? std::string_view(sender_->owner()) : std::string_view());
    });
}

std::expected<std::vector<Value>, Error> Proxy::call(std::string_view method, std::span<const Value> arguments,
                                                     int timeout_ms) const {
    // Builds the call, appends the arguments, waits for the reply and returns its body. The first
    // step that fails passes its error on unchanged.
    auto message = Message::method_call(destination_, path_, interface_, method);
    if (!message) return std::unexpected(message.error());
    if (auto appended = message->append(arguments); !appended) return std::unexpected(appended.error());
    auto reply = connection_->call(*message, timeout_ms);
    if (!reply) return std::unexpected(reply.error());
    return reply->body();
}

std::expected<Subscription, Error> Proxy::subscribe(std::string_view signal) const {
    // The proxy's destination becomes the rule's sender, so a well-known destination is followed
    // through its current owner.
    return Subscription::subscribe(*connection_, SignalRule{destination_, path_, interface_, std::string(signal)});
}

}  // namespace zavu::ui::dbus
