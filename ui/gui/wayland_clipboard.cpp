// ui/gui/wayland_clipboard.cpp: the selection through a seat and data device of our own, on an
// event queue of our own on the window's display connection, served and read by one worker
// thread that alone dispatches that queue. The window's thread reads the same socket: whichever
// thread reads, the events of our objects land in our queue (libwayland's prepare/read protocol).
//
// Sections: the library, the requests, the worker (events, reading, offering, the loop), the handle.
#include "ui/gui/wayland_clipboard.hpp"

#include "ui/gui/clipboard_text.hpp"

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zavu::ui::gui {

// ---- the library ----------------------------------------------------------------------------

namespace {

// libwayland-client is loaded at run time, as SDL loads it: a build without it still runs on X11.
// The protocol's request wrappers are inline functions over wl_proxy_marshal_flags, so the
// requests are made through the table below instead.
struct Api {
    decltype(&::wl_proxy_marshal_flags) marshal_flags;
    decltype(&::wl_proxy_add_listener) add_listener;
    decltype(&::wl_proxy_destroy) destroy;
    decltype(&::wl_proxy_create_wrapper) create_wrapper;
    decltype(&::wl_proxy_wrapper_destroy) wrapper_destroy;
    decltype(&::wl_proxy_set_queue) set_queue;
    decltype(&::wl_proxy_get_version) get_version;
    decltype(&::wl_display_create_queue) create_queue;
    decltype(&::wl_event_queue_destroy) queue_destroy;
    decltype(&::wl_display_prepare_read_queue) prepare_read_queue;
    decltype(&::wl_display_read_events) read_events;
    decltype(&::wl_display_cancel_read) cancel_read;
    decltype(&::wl_display_dispatch_queue_pending) dispatch_queue_pending;
    decltype(&::wl_display_roundtrip_queue) roundtrip_queue;
    decltype(&::wl_display_flush) flush;
    decltype(&::wl_display_get_fd) get_fd;
    const wl_interface* registry;
    const wl_interface* seat;
    const wl_interface* keyboard;
    const wl_interface* pointer;
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
    const wl_interface* callback;
};

template <class F>
bool resolve(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

bool resolve_interface(void* handle, const char* name, const wl_interface*& slot) {
    slot = static_cast<const wl_interface*>(dlsym(handle, name));
    return slot != nullptr;
}

std::optional<Api> load_api() {
    // Never closed: SDL holds the same library open for the whole run anyway.
    void* handle = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    Api w{};
    const bool ok = resolve(handle, "wl_proxy_marshal_flags", w.marshal_flags) &&
                    resolve(handle, "wl_proxy_add_listener", w.add_listener) &&
                    resolve(handle, "wl_proxy_destroy", w.destroy) &&
                    resolve(handle, "wl_proxy_create_wrapper", w.create_wrapper) &&
                    resolve(handle, "wl_proxy_wrapper_destroy", w.wrapper_destroy) &&
                    resolve(handle, "wl_proxy_set_queue", w.set_queue) &&
                    resolve(handle, "wl_proxy_get_version", w.get_version) &&
                    resolve(handle, "wl_display_create_queue", w.create_queue) &&
                    resolve(handle, "wl_event_queue_destroy", w.queue_destroy) &&
                    resolve(handle, "wl_display_prepare_read_queue", w.prepare_read_queue) &&
                    resolve(handle, "wl_display_read_events", w.read_events) &&
                    resolve(handle, "wl_display_cancel_read", w.cancel_read) &&
                    resolve(handle, "wl_display_dispatch_queue_pending", w.dispatch_queue_pending) &&
                    resolve(handle, "wl_display_roundtrip_queue", w.roundtrip_queue) &&
                    resolve(handle, "wl_display_flush", w.flush) && resolve(handle, "wl_display_get_fd", w.get_fd) &&
                    resolve_interface(handle, "wl_registry_interface", w.registry) &&
                    resolve_interface(handle, "wl_seat_interface", w.seat) &&
                    resolve_interface(handle, "wl_keyboard_interface", w.keyboard) &&
                    resolve_interface(handle, "wl_pointer_interface", w.pointer) &&
                    resolve_interface(handle, "wl_data_device_manager_interface", w.manager) &&
                    resolve_interface(handle, "wl_data_device_interface", w.device) &&
                    resolve_interface(handle, "wl_data_source_interface", w.source) &&
                    resolve_interface(handle, "wl_data_offer_interface", w.offer) &&
                    resolve_interface(handle, "wl_callback_interface", w.callback);
    if (!ok) return std::nullopt;
    return w;
}

const Api* api() {
    static const std::optional<Api> loaded = load_api();
    return loaded ? &*loaded : nullptr;
}

// A holder that sends nothing for this long has given up, or never will.
constexpr auto SILENCE = std::chrono::seconds(5);
// A transfer to a reader that stopped taking bytes is dropped after this.
constexpr auto STALLED = std::chrono::seconds(30);
// The most one read or write moves, so that other transfers and events take turns.
constexpr std::size_t CHUNK = 1 << 20;

using Clock = std::chrono::steady_clock;

// The text types offered, and read in this order of preference; STRING is Latin-1.
constexpr std::array<std::string_view, 4> OFFERED = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                                      "TEXT"};
constexpr std::array<std::string_view, 6> READABLE = {"text/plain;charset=utf-8", "text/plain;charset=UTF-8",
                                                       "UTF8_STRING", "text/plain", "TEXT", "STRING"};

template <class T>
wl_proxy* proxy(T* object) {
    return reinterpret_cast<wl_proxy*>(object);
}

}  // namespace

// ---- the worker -----------------------------------------------------------------------------

struct WaylandClipboard::Worker {
    const Api& w;
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_proxy* display_on_queue = nullptr;  // the display's wrapper whose replies come to our queue
    wl_proxy* registry = nullptr;
    wl_proxy* seat = nullptr;
    wl_proxy* keyboard = nullptr;
    wl_proxy* pointer = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    int wake[2] = {-1, -1};
    std::thread thread;

    // Shared with the GUI thread, under the lock.
    std::mutex mutex;
    std::condition_variable read_done;
    bool stop = false;
    bool read_wanted = false;
    std::shared_ptr<const std::string> offer_wanted;  // a text to take the selection with
    std::optional<ClipboardRead> read_result;  // none: ask the window's own reader
    bool read_finished = false;

    // The worker's own.
    bool broken = false;       // the connection failed: the window's thread reports it
    std::uint32_t serial = 0;  // of the latest key or button, which taking the selection must show
    std::map<wl_proxy*, std::vector<std::string>> offers;  // every live offer with its types
    wl_proxy* selection = nullptr;                          // the offer of the current selection
    wl_proxy* dragged = nullptr;                            // the offer of a drag over the window
    // Our offers, until the compositor cancels them. The marker type tells our own offer apart
    // when the compositor hands it back as the selection.
    struct Source {
        wl_proxy* proxy;
        std::string marker;
        std::shared_ptr<const std::string> text;
    };
    std::vector<Source> sources;
    unsigned offers_made = 0;
    // A read waits for the compositor's answer to a sync first, so that every selection event
    // before it, our own latest offer's included, has come.
    std::vector<wl_proxy*> syncs;     // sent and not yet answered
    wl_proxy* read_sync = nullptr;    // the one the read waits for
    Clock::time_point sync_deadline;
    struct Reading {
        int fd = -1;
        bool latin1 = false;
        std::string data;
        Clock::time_point deadline;
    };
    std::optional<Reading> reading;
    struct Sending {
        int fd;
        std::shared_ptr<const std::string> text;
        std::size_t offset = 0;
        Clock::time_point last;
    };
    std::vector<Sending> sending;

    explicit Worker(const Api& api) : w(api) {}

    ~Worker() {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            poke();
            thread.join();
        }
        for (wl_proxy* callback : syncs) w.destroy(callback);
        for (const Sending& s : sending) close(s.fd);
        if (reading) close(reading->fd);
        for (const auto& [offer, types] : offers) destroy_request(offer, WL_DATA_OFFER_DESTROY);
        for (const Source& s : sources) destroy_request(s.proxy, WL_DATA_SOURCE_DESTROY);
        if (device) release(device, WL_DATA_DEVICE_RELEASE, 2);
        if (keyboard) release(keyboard, WL_KEYBOARD_RELEASE, 3);
        if (pointer) release(pointer, WL_POINTER_RELEASE, 3);
        if (seat) release(seat, WL_SEAT_RELEASE, 5);
        if (manager) w.destroy(manager);
        if (registry) w.destroy(registry);
        if (display_on_queue) w.wrapper_destroy(display_on_queue);
        if (display && !broken) w.flush(display);
        if (queue) w.queue_destroy(queue);
        for (const int fd : wake)
            if (fd >= 0) close(fd);
    }

    void poke() const {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(wake[1], &byte, 1);
    }

    // -- the requests

    wl_proxy* bind(std::uint32_t name, const wl_interface* interface, std::uint32_t version) {
        return w.marshal_flags(registry, WL_REGISTRY_BIND, interface, version, 0, name, interface->name, version,
                               nullptr);
    }

    wl_proxy* make(wl_proxy* parent, std::uint32_t opcode, const wl_interface* interface) {
        return w.marshal_flags(parent, opcode, interface, w.get_version(parent), 0, nullptr);
    }

    void destroy_request(wl_proxy* object, std::uint32_t opcode) {
        w.marshal_flags(object, opcode, nullptr, w.get_version(object), WL_MARSHAL_FLAG_DESTROY);
    }

    // Objects whose release request came in a later version are only forgotten before it.
    void release(wl_proxy* object, std::uint32_t opcode, std::uint32_t since) {
        if (static_cast<std::uint32_t>(w.get_version(object)) >= since) destroy_request(object, opcode);
        else w.destroy(object);
    }

    void forget_offer(wl_proxy*& offer) {
        if (!offer) return;
        if (offer != selection && offer != dragged) {
            destroy_request(offer, WL_DATA_OFFER_DESTROY);
            offers.erase(offer);
        }
        offer = nullptr;
    }

    // -- the events

    static Worker& self(void* data) { return *static_cast<Worker*>(data); }

    static const wl_registry_listener registry_listener;
    static const wl_seat_listener seat_listener;
    static const wl_keyboard_listener keyboard_listener;
    static const wl_pointer_listener pointer_listener;
    static const wl_data_device_listener device_listener;
    static const wl_data_offer_listener offer_listener;
    static const wl_data_source_listener source_listener;
    static const wl_callback_listener sync_listener;

    template <class Listener>
    void listen(wl_proxy* object, const Listener& listener) {
        w.add_listener(object, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), this);
    }

    // -- reading

    void start_read() {
        read_sync = make(display_on_queue, WL_DISPLAY_SYNC, w.callback);
        listen(read_sync, sync_listener);
        syncs.push_back(read_sync);
        sync_deadline = Clock::now() + SILENCE;
    }

    void read_selection() {
        if (!selection) {
            finish_read(ClipboardRead{});  // nobody holds the selection: it is empty
            return;
        }
        const std::vector<std::string>& types = offers[selection];
        for (const Source& s : sources) {
            if (std::find(types.begin(), types.end(), s.marker) != types.end()) {
                finish_read(ClipboardRead{*s.text, std::nullopt});
                return;
            }
        }
        const auto chosen = std::find_first_of(READABLE.begin(), READABLE.end(), types.begin(), types.end(),
                                               [](std::string_view a, const std::string& b) { return a == b; });
        if (chosen == READABLE.end()) {
            finish_read(ClipboardRead{{}, ClipboardFailure::NoText});
            return;
        }
        // Only our end waits for nothing: the holder's end shares its flags with every copy of
        // it, and a holder whose writes fail once the pipe is full stops short.
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            finish_read(ClipboardRead{{}, ClipboardFailure::NoAnswer});
            return;
        }
        if (fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) != 0) {
            close(ends[0]);
            close(ends[1]);
            finish_read(ClipboardRead{{}, ClipboardFailure::NoAnswer});
            return;
        }
        const std::string type(*chosen);
        w.marshal_flags(selection, WL_DATA_OFFER_RECEIVE, nullptr, w.get_version(selection), 0, type.c_str(), ends[1]);
        close(ends[1]);  // the holder has its own copy once the request is sent
        reading = Reading{ends[0], type == "STRING", {}, Clock::now() + SILENCE};
    }

    // Takes what the holder has written so far; the end of its writing ends the read.
    void pump_read() {
        for (;;) {
            std::string& data = reading->data;
            const std::size_t before = data.size();
            data.resize(before + CHUNK);
            const ssize_t got = ::read(reading->fd, data.data() + before, CHUNK);
            data.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (got > 0) {
                reading->deadline = Clock::now() + SILENCE;
                continue;
            }
            if (got == 0) {
                if (data.empty()) {
                    // Closed without a byte: an empty text, or an offer the compositor no longer
                    // serves (weston serves only the latest offer of a source, and SDL's own data
                    // device gets one after ours). Either way the window's reader is asked.
                    finish_read(std::nullopt);
                    return;
                }
                std::string text = std::move(data);
                if (reading->latin1) text = latin1_to_utf8(text);
                finish_read(ClipboardRead{std::move(text), std::nullopt});
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) finish_read(ClipboardRead{{}, ClipboardFailure::NoAnswer});
            return;
        }
    }

    void finish_read(std::optional<ClipboardRead> result) {
        if (reading) close(reading->fd);
        reading.reset();
        {
            std::lock_guard lock(mutex);
            read_result = std::move(result);
            read_finished = true;
        }
        read_done.notify_all();
    }

    // -- offering

    void take_selection(std::shared_ptr<const std::string> text) {
        wl_proxy* source = make(manager, WL_DATA_DEVICE_MANAGER_CREATE_DATA_SOURCE, w.source);
        listen(source, source_listener);
        std::string marker =
            "application/x-zavu-selection-" + std::to_string(getpid()) + "-" + std::to_string(++offers_made);
        for (const std::string_view type : OFFERED)
            w.marshal_flags(source, WL_DATA_SOURCE_OFFER, nullptr, w.get_version(source), 0, std::string(type).c_str());
        w.marshal_flags(source, WL_DATA_SOURCE_OFFER, nullptr, w.get_version(source), 0, marker.c_str());
        w.marshal_flags(device, WL_DATA_DEVICE_SET_SELECTION, nullptr, w.get_version(device), 0, source, serial);
        sources.push_back({source, std::move(marker), std::move(text)});
    }

    void on_send(wl_proxy* source, std::string_view type, int fd) {
        const auto found = std::find_if(sources.begin(), sources.end(), [source](const Source& s) { return s.proxy == source; });
        const bool text_type = std::find(OFFERED.begin(), OFFERED.end(), type) != OFFERED.end();
        if (found == sources.end() || !text_type || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(fd);
            return;
        }
        sending.push_back({fd, found->text, 0, Clock::now()});
    }

    void on_cancelled(wl_proxy* source) {
        // Another program took the selection, or a newer offer of ours replaced this one.
        // Transfers already asked for go on: they hold the text.
        std::erase_if(sources, [this, source](const Source& s) {
            if (s.proxy != source) return false;
            destroy_request(s.proxy, WL_DATA_SOURCE_DESTROY);
            return true;
        });
    }

    // Writes what the reader takes now; false once the transfer is over.
    bool pump_send(Sending& s) {
        while (s.offset < s.text->size()) {
            const std::size_t count = std::min(CHUNK, s.text->size() - s.offset);
            const ssize_t put = ::write(s.fd, s.text->data() + s.offset, count);
            if (put > 0) {
                s.offset += static_cast<std::size_t>(put);
                s.last = Clock::now();
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno == EAGAIN) return true;
            break;  // the reader went away
        }
        close(s.fd);
        return false;
    }

    // -- the loop

    void run() {
        // A reader that goes away makes the next write fail with EPIPE rather than end the program.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const timespec no_wait{};

        for (;;) {
            std::shared_ptr<const std::string> offer;
            bool read = false;
            {
                std::lock_guard lock(mutex);
                if (stop) return;
                offer = std::move(offer_wanted);
                offer_wanted.reset();
                read = std::exchange(read_wanted, false);
            }
            // What the window's thread read for us comes first: a key press it acts on is
            // never older than the selection events before it.
            if (!broken && w.dispatch_queue_pending(display, queue) < 0) broken = true;
            if (offer && !broken) take_selection(std::move(offer));
            if (read) {
                if (broken) finish_read(ClipboardRead{{}, ClipboardFailure::NoAnswer});
                else start_read();
            }
            const Clock::time_point now = Clock::now();
            if (reading && now >= reading->deadline) finish_read(ClipboardRead{{}, ClipboardFailure::NoAnswer});
            if (read_sync && now >= sync_deadline) {
                read_sync = nullptr;
                finish_read(ClipboardRead{{}, ClipboardFailure::NoAnswer});
            }
            std::erase_if(sending, [now](const Sending& s) {
                if (now - s.last <= STALLED) return false;
                close(s.fd);
                return true;
            });

            bool flush_pending = false;
            if (!broken && w.flush(display) < 0) {
                if (errno == EAGAIN) flush_pending = true;
                else broken = true;
            }
            bool prepared = false;
            if (!broken) {
                if (w.prepare_read_queue(display, queue) != 0) continue;  // events queued: dispatch them
                prepared = true;
            }

            std::vector<pollfd> fds;
            fds.push_back({prepared ? w.get_fd(display) : -1, static_cast<short>(POLLIN | (flush_pending ? POLLOUT : 0)), 0});
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({reading ? reading->fd : -1, POLLIN, 0});
            for (const Sending& s : sending) fds.push_back({s.fd, POLLOUT, 0});
            int timeout = sending.empty() ? -1 : 1000;
            if (reading || read_sync) {
                const auto deadline = reading ? reading->deadline : sync_deadline;
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            if (poll(fds.data(), fds.size(), timeout) < 0) {
                for (pollfd& f : fds) f.revents = 0;
            }

            if (prepared) {
                if (fds[0].revents & POLLIN) {
                    if (w.read_events(display) < 0) broken = true;
                } else {
                    w.cancel_read(display);
                }
            }
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wake[0], buffer, sizeof buffer) > 0) {
                }
            }
            if (reading && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) pump_read();
            std::vector<Sending> still;
            for (std::size_t i = 0; i < sending.size(); ++i) {
                if (fds[3 + i].revents == 0 || pump_send(sending[i])) still.push_back(std::move(sending[i]));
            }
            sending = std::move(still);
            while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
            }
        }
    }
};

// The listeners, which hand each event to the worker that made the object.

const wl_registry_listener WaylandClipboard::Worker::registry_listener = {
    .global =
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
            Worker& k = self(data);
            const std::string_view kind(interface);
            // The first seat is the one SDL takes for the window's input.
            if (kind == "wl_seat" && !k.seat) {
                k.seat = k.bind(name, k.w.seat, std::min<std::uint32_t>(version, 5));
                k.listen(k.seat, seat_listener);
            } else if (kind == "wl_data_device_manager" && !k.manager) {
                k.manager = k.bind(name, k.w.manager, std::min<std::uint32_t>(version, 3));
            }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

const wl_seat_listener WaylandClipboard::Worker::seat_listener = {
    .capabilities =
        [](void* data, wl_seat*, std::uint32_t capabilities) {
            Worker& k = self(data);
            const bool keys = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
            const bool buttons = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
            if (keys && !k.keyboard) {
                k.keyboard = k.make(k.seat, WL_SEAT_GET_KEYBOARD, k.w.keyboard);
                k.listen(k.keyboard, keyboard_listener);
            } else if (!keys && k.keyboard) {
                k.release(std::exchange(k.keyboard, nullptr), WL_KEYBOARD_RELEASE, 3);
            }
            if (buttons && !k.pointer) {
                k.pointer = k.make(k.seat, WL_SEAT_GET_POINTER, k.w.pointer);
                k.listen(k.pointer, pointer_listener);
            } else if (!buttons && k.pointer) {
                k.release(std::exchange(k.pointer, nullptr), WL_POINTER_RELEASE, 3);
            }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

// Only the serials matter here; SDL's own objects take the input itself.
const wl_keyboard_listener WaylandClipboard::Worker::keyboard_listener = {
    .keymap = [](void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); },
    .enter = [](void* data, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*) { self(data).serial = serial; },
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key = [](void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t,
              std::uint32_t) { self(data).serial = serial; },
    .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) {},
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_pointer_listener WaylandClipboard::Worker::pointer_listener = {
    .enter = [](void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {},
    .leave = [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
    .motion = [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    .button = [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t,
                 std::uint32_t) { self(data).serial = serial; },
    .axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    .axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    .axis_value120 = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_data_device_listener WaylandClipboard::Worker::device_listener = {
    .data_offer =
        [](void* data, wl_data_device*, wl_data_offer* id) {
            Worker& k = self(data);
            k.offers[proxy(id)];
            k.listen(proxy(id), offer_listener);
        },
    .enter =
        [](void* data, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* id) {
            Worker& k = self(data);
            k.forget_offer(k.dragged);
            k.dragged = proxy(id);
        },
    .leave = [](void* data, wl_data_device*) { self(data).forget_offer(self(data).dragged); },
    .motion = [](void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    .drop = [](void*, wl_data_device*) {},
    .selection =
        [](void* data, wl_data_device*, wl_data_offer* id) {
            Worker& k = self(data);
            if (k.selection == proxy(id)) return;
            k.forget_offer(k.selection);
            k.selection = proxy(id);
        },
};

const wl_data_offer_listener WaylandClipboard::Worker::offer_listener = {
    .offer =
        [](void* data, wl_data_offer* offer, const char* mime_type) {
            self(data).offers[proxy(offer)].emplace_back(mime_type);
        },
    .source_actions = [](void*, wl_data_offer*, std::uint32_t) {},
    .action = [](void*, wl_data_offer*, std::uint32_t) {},
};

const wl_data_source_listener WaylandClipboard::Worker::source_listener = {
    .target = [](void*, wl_data_source*, const char*) {},
    .send = [](void* data, wl_data_source* source, const char* mime_type,
               std::int32_t fd) { self(data).on_send(proxy(source), mime_type, fd); },
    .cancelled = [](void* data, wl_data_source* source) { self(data).on_cancelled(proxy(source)); },
    .dnd_drop_performed = [](void*, wl_data_source*) {},
    .dnd_finished = [](void*, wl_data_source*) {},
    .action = [](void*, wl_data_source*, std::uint32_t) {},
};

const wl_callback_listener WaylandClipboard::Worker::sync_listener = {
    .done =
        [](void* data, wl_callback* callback, std::uint32_t) {
            Worker& k = self(data);
            std::erase(k.syncs, proxy(callback));
            k.w.destroy(proxy(callback));
            if (k.read_sync != proxy(callback)) return;  // a read already given up on
            k.read_sync = nullptr;
            k.read_selection();
        },
};

// ---- the handle -----------------------------------------------------------------------------

std::unique_ptr<WaylandClipboard> WaylandClipboard::open(wl_display* display) {
    const Api* w = api();
    if (!w || !display) return nullptr;
    auto worker = std::make_unique<Worker>(*w);
    Worker& k = *worker;
    k.display = display;
    k.queue = w->create_queue(display);
    if (!k.queue) return nullptr;
    // The registry, and every object made from it, delivers its events to our queue.
    k.display_on_queue = static_cast<wl_proxy*>(w->create_wrapper(display));
    if (!k.display_on_queue) return nullptr;
    w->set_queue(k.display_on_queue, k.queue);
    k.registry = k.make(k.display_on_queue, WL_DISPLAY_GET_REGISTRY, w->registry);
    if (!k.registry) return nullptr;
    k.listen(k.registry, Worker::registry_listener);
    if (w->roundtrip_queue(display, k.queue) < 0 || !k.seat || !k.manager) return nullptr;
    k.device = w->marshal_flags(k.manager, WL_DATA_DEVICE_MANAGER_GET_DATA_DEVICE, w->device,
                                w->get_version(k.manager), 0, nullptr, k.seat);
    if (!k.device) return nullptr;
    k.listen(k.device, Worker::device_listener);
    // The seat's capabilities, and with them our keyboard and pointer.
    if (w->roundtrip_queue(display, k.queue) < 0) return nullptr;

    if (pipe2(k.wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    Worker* running = worker.get();
    worker->thread = std::thread([running] { running->run(); });
    return std::unique_ptr<WaylandClipboard>(new WaylandClipboard(std::move(worker)));
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

WaylandClipboard::~WaylandClipboard() = default;

std::optional<ClipboardRead> WaylandClipboard::text() {
    // Always through the worker: a holder's cancel that the window's thread has read but the
    // worker not yet dispatched must not make an old text of ours the answer.
    Worker& k = *worker_;
    std::unique_lock lock(k.mutex);
    k.read_result.reset();
    k.read_finished = false;
    k.read_wanted = true;
    k.poke();
    k.read_done.wait(lock, [&k] { return k.read_finished; });
    return std::move(k.read_result);
}

void WaylandClipboard::set_text(std::string text) {
    Worker& k = *worker_;
    {
        std::lock_guard lock(k.mutex);
        k.offer_wanted = std::make_shared<const std::string>(std::move(text));
    }
    k.poke();
}

}  // namespace zavu::ui::gui
