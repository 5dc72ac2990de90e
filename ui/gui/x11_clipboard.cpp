// ui/gui/x11_clipboard.cpp: the CLIPBOARD selection over a display connection of our own, served
// and read by one worker thread that alone uses that connection.
//
// Sections: the library, the worker (reading, offering), the handle.
#include "ui/gui/x11_clipboard.hpp"

#include "ui/gui/clipboard_text.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zavu::ui::gui {

// ---- the library ----------------------------------------------------------------------------

namespace {

// libX11 is loaded at run time, as SDL loads it: a build without it still runs on Wayland.
struct Api {
    // Each member has the type of the Xlib function of the same name, so the worker calls through
    // it as it would call Xlib itself.
    decltype(&::XOpenDisplay) open_display;
    decltype(&::XCloseDisplay) close_display;
    decltype(&::XDefaultRootWindow) default_root_window;
    decltype(&::XCreateSimpleWindow) create_simple_window;
    decltype(&::XDestroyWindow) destroy_window;
    decltype(&::XInternAtom) intern_atom;
    decltype(&::XSelectInput) select_input;
    decltype(&::XSetSelectionOwner) set_selection_owner;
    decltype(&::XGetSelectionOwner) get_selection_owner;
    decltype(&::XConvertSelection) convert_selection;
    decltype(&::XGetWindowProperty) get_window_property;
    decltype(&::XChangeProperty) change_property;
    decltype(&::XDeleteProperty) delete_property;
    decltype(&::XSendEvent) send_event;
    decltype(&::XFlush) flush;
    decltype(&::XPending) pending;
    decltype(&::XNextEvent) next_event;
    decltype(&::XFree) free;
    decltype(&::XConnectionNumber) connection_number;
    decltype(&::XExtendedMaxRequestSize) extended_max_request_size;
    decltype(&::XMaxRequestSize) max_request_size;
    decltype(&::XSetErrorHandler) set_error_handler;
};

template <class F>
bool resolve(void* handle, const char* name, F& slot) {
    // Casts the looked-up address to the slot's function-pointer type; the result lets load_api
    // stop at the first missing symbol.
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

std::optional<Api> load_api() {
    // Never closed: SDL holds the same library open for the whole run anyway.
    void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    Api x{};
    // The && chain stops at the first name that does not resolve, and any missing one yields
    // nullopt, so no partly filled Api is returned.
    const bool ok = resolve(handle, "XOpenDisplay", x.open_display) &&
                    resolve(handle, "XCloseDisplay", x.close_display) &&
                    resolve(handle, "XDefaultRootWindow", x.default_root_window) &&
                    resolve(handle, "XCreateSimpleWindow", x.create_simple_window) &&
                    resolve(handle, "XDestroyWindow", x.destroy_window) &&
                    resolve(handle, "XInternAtom", x.intern_atom) &&
                    resolve(handle, "XSelectInput", x.select_input) &&
                    resolve(handle, "XSetSelectionOwner", x.set_selection_owner) &&
                    resolve(handle, "XGetSelectionOwner", x.get_selection_owner) &&
                    resolve(handle, "XConvertSelection", x.convert_selection) &&
                    resolve(handle, "XGetWindowProperty", x.get_window_property) &&
                    resolve(handle, "XChangeProperty", x.change_property) &&
                    resolve(handle, "XDeleteProperty", x.delete_property) &&
                    resolve(handle, "XSendEvent", x.send_event) && resolve(handle, "XFlush", x.flush) &&
                    resolve(handle, "XPending", x.pending) && resolve(handle, "XNextEvent", x.next_event) &&
                    resolve(handle, "XFree", x.free) &&
                    resolve(handle, "XConnectionNumber", x.connection_number) &&
                    resolve(handle, "XExtendedMaxRequestSize", x.extended_max_request_size) &&
                    resolve(handle, "XMaxRequestSize", x.max_request_size) &&
                    resolve(handle, "XSetErrorHandler", x.set_error_handler);
    if (!ok) return std::nullopt;
    return x;
}

const Api* api() {
    // Loaded on the first call only, and the language runs this initialisation once even when
    // threads race; a failed load stays cached as nullptr.
    static const std::optional<Api> loaded = load_api();
    return loaded ? &*loaded : nullptr;
}

// Xlib's error handler is one for the whole process, and SDL's ends the program. A requestor
// that goes away in the middle of a transfer makes errors on our connection: those are ignored,
// every other goes on to the handler that was there before.
std::atomic<Display*> own_display{nullptr};
// Holds the handler found when on_x_error was installed; open leaves it alone when it gets
// on_x_error itself back, so a second open cannot make on_x_error forward to itself.
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
    // Returning 0 drops the error; the display pointer tells errors on the worker's connection
    // from those on any other.
    if (display == own_display.load()) return 0;
    return previous_handler ? previous_handler(display, error) : 0;
}

// A holder that sends nothing for this long has given up, or never will.
constexpr auto SILENCE = std::chrono::seconds(5);
// A transfer to a requestor that stopped taking chunks is dropped after this.
constexpr auto STALLED = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

}  // namespace

// ---- the worker -----------------------------------------------------------------------------

struct X11Clipboard::Worker {
    const Api& x;
    Display* display = nullptr;
    Window window = 0;
    // Atoms interned by open; property names the property on our window into which holders write
    // their answers.
    Atom clipboard = 0, targets = 0, utf8 = 0, text_target = 0, plain_utf8 = 0, incr = 0, property = 0;
    std::size_t max_bytes = 0;  // the longest property value one request can write
    // Self-pipe: run polls wake[0] and poke writes wake[1]; open makes both ends non-blocking and
    // close-on-exec.
    int wake[2] = {-1, -1};
    std::thread thread;

    // Shared with the GUI thread, under the lock.
    std::mutex mutex;
    std::condition_variable read_done;
    bool stop = false;
    // Requests from the GUI thread, each taken and cleared by run in one locked step, so several
    // set_text calls before the worker wakes give one offer.
    bool offer_wanted = false;
    bool read_wanted = false;
    // Reset by text() before it asks and filled by finish_read, so a waiting text() never sees an
    // older result.
    std::optional<ClipboardRead> read_result;
    std::shared_ptr<const std::string> owned;  // our text while the clipboard is ours

    // The worker's own.
    struct Reading {
        Atom target = 0;
        Atom type = 0;
        // True once the holder answered INCR; from then on data arrives in PropertyNotify chunks.
        bool incremental = false;
        std::string data;
        // Renewed by every request and every chunk; run ends the read with NoAnswer once it
        // passes.
        Clock::time_point deadline;
    };
    // At most one read runs at a time, from start_read until finish_read.
    std::optional<Reading> reading;
    struct Sending {
        // Holds its own reference, so the text being sent stays alive when set_text replaces owned
        // during the transfer.
        std::shared_ptr<const std::string> text;
        Atom type = 0;
        std::size_t offset = 0;
        // Time of the latest chunk; run drops the transfer once this is older than STALLED.
        Clock::time_point last;
    };
    // Keyed by requestor window and property, so one requestor can take several transfers into
    // different properties at once.
    std::map<std::pair<Window, Atom>, Sending> sending;

    explicit Worker(const Api& api) : x(api) {}

    ~Worker() {
        // Only a started worker has a thread: stop is set under the lock, poke wakes poll, and the
        // join comes before the display is closed, since the worker uses that connection.
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            poke();
            thread.join();
        }
        if (display) {
            if (window) x.destroy_window(display, window);
            x.close_display(display);
            own_display.store(nullptr);
        }
        for (const int fd : wake)
            if (fd >= 0) close(fd);
    }

    void poke() const {
        // One byte makes the wake end readable; with O_NONBLOCK a full pipe makes write fail at
        // once, which is harmless as the waiting bytes already wake poll.
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(wake[1], &byte, 1);
    }

    // Each round takes the GUI thread's requests under the lock, acts on them without it, handles
    // queued events, enforces both time limits, flushes and sleeps in poll.
    void run() {
        for (;;) {
            bool offer = false, read = false;
            {
                std::lock_guard lock(mutex);
                if (stop) return;
                offer = std::exchange(offer_wanted, false);
                read = std::exchange(read_wanted, false);
            }
            if (offer) take_clipboard();
            if (read) start_read();
            while (x.pending(display) > 0) {
                XEvent event;
                x.next_event(display, &event);
                handle(event);
            }
            const Clock::time_point now = Clock::now();
            if (reading && now >= reading->deadline) finish_read({{}, ClipboardFailure::NoAnswer});
            // A requestor that took no chunk for more than STALLED loses its transfer.
            std::erase_if(sending, [now](const auto& entry) { return now - entry.second.last > STALLED; });
            x.flush(display);

            // With no read, poll waits without end (-1) or, while transfers exist, wakes each
            // second for the STALLED check; a read waits until its deadline rounded up, so 4200.3
            // ms left gives 4201.
            int timeout = sending.empty() ? -1 : 1000;
            if (reading) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(reading->deadline - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd fds[2] = {{x.connection_number(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            poll(fds, 2, timeout);
            // The wake end is non-blocking: reading until read fails empties it, so the next poll
            // does not return at once for old bytes.
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wake[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    // Dispatches the four event kinds the selection protocol uses; any other event is dropped.
    void handle(const XEvent& event) {
        switch (event.type) {
        case SelectionNotify: on_selection_notify(event.xselection); break;
        case PropertyNotify: on_property_notify(event.xproperty); break;
        case SelectionRequest: on_selection_request(event.xselectionrequest); break;
        case SelectionClear: on_selection_clear(); break;
        default: break;
        }
    }

    // -- reading

    void start_read() {
        // The holder is asked for first, since an empty clipboard and our own offer need no
        // conversion.
        const Window holder = x.get_selection_owner(display, clipboard);
        if (holder == None) {
            finish_read({});  // nobody holds the clipboard: it is empty
            return;
        }
        // The clipboard is ours: the answer comes from owned without a round trip; owned may
        // already be reset, which gives an empty text.
        if (holder == window) {
            std::shared_ptr<const std::string> text;
            {
                std::lock_guard lock(mutex);
                text = owned;
            }
            finish_read({text ? *text : std::string(), std::nullopt});
            return;
        }
        // Clears what an earlier transfer may have left, so an old value is not taken as this
        // answer.
        x.delete_property(display, window, property);
        reading = Reading{};
        // UTF8_STRING is asked for first; a refusal falls back to STRING in on_selection_notify.
        request(utf8);
    }

    void request(Atom target) {
        reading->target = target;
        reading->deadline = Clock::now() + SILENCE;
        x.convert_selection(display, clipboard, target, property, window, CurrentTime);
    }

    void finish_read(ClipboardRead result) {
        if (reading) x.delete_property(display, window, property);
        reading.reset();
        {
            std::lock_guard lock(mutex);
            read_result = std::move(result);
        }
        read_done.notify_all();
    }

    // Takes the property's whole value off our window; false when it is not there.
    bool take_property(Atom& type, int& format, std::string& data) {
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        // Reads from offset 0 a length, in 32-bit units, beyond any property and deletes it (True)
        // in the same request; in an INCR read that deletion asks the holder for the next chunk.
        if (x.get_window_property(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format,
                                  &items, &after, &value) != Success)
            return false;
        if (value) {
            // Only 8-bit data is copied; other formats leave data empty but still report type and
            // format, which accept then refuses.
            if (format == 8) data.assign(reinterpret_cast<const char*>(value), items);
            x.free(value);
        }
        return type != None;
    }

    std::optional<ClipboardFailure> accept(Atom type, int format) const {
        // Text must be 8-bit and of one of the three text types; anything else is NoText.
        if (format != 8 || (type != utf8 && type != XA_STRING && type != plain_utf8)) return ClipboardFailure::NoText;
        return std::nullopt;
    }

    void deliver() {
        std::string data = std::move(reading->data);
        if (reading->type == XA_STRING) data = latin1_to_utf8(data);
        finish_read({std::move(data), std::nullopt});
    }

    void on_selection_notify(const XSelectionEvent& e) {
        if (e.requestor != window || e.selection != clipboard) return;
        if (!reading || reading->incremental || e.target != reading->target) {
            x.delete_property(display, window, property);  // a late answer to a read given up on
            return;
        }
        if (e.property == None) {
            // Refused: older holders know only STRING.
            if (reading->target == utf8) request(XA_STRING);
            else finish_read({{}, ClipboardFailure::NoText});
            return;
        }
        Atom type = None;
        int format = 0;
        std::string data;
        if (!take_property(type, format, data)) {
            finish_read({{}, ClipboardFailure::NoText});
            return;
        }
        if (type == incr) {
            // Taking the property away asked the holder for the first chunk.
            reading->incremental = true;
            reading->deadline = Clock::now() + SILENCE;
            return;
        }
        if (const auto failure = accept(type, format)) {
            finish_read({{}, failure});
            return;
        }
        reading->type = type;
        reading->data = std::move(data);
        deliver();
    }

    // Serves two roles: on our window it receives the chunks of an INCR read; on a requestor's
    // window it paces an outgoing transfer.
    void on_property_notify(const XPropertyEvent& e) {
        if (e.window == window) {
            // Only a new value of our property during an INCR read is a chunk; deletions and other
            // properties are ignored.
            if (!reading || !reading->incremental || e.atom != property || e.state != PropertyNewValue) return;
            Atom type = None;
            int format = 0;
            std::string chunk;
            // take_property deletes the value as it reads it, which asks the holder for the next
            // chunk.
            if (!take_property(type, format, chunk)) return;
            if (chunk.empty()) {
                deliver();  // the empty chunk ends the transfer
                return;
            }
            // Each chunk is checked on its own, and the type kept is that of the latest chunk.
            if (const auto failure = accept(type, format)) {
                finish_read({{}, failure});
                return;
            }
            reading->type = type;
            reading->data += chunk;
            reading->deadline = Clock::now() + SILENCE;
            return;
        }
        // A requestor deleting the property it was given is the signal for our next chunk.
        if (e.state != PropertyDelete) return;
        const auto found = sending.find({e.window, e.atom});
        if (found == sending.end()) return;
        // The requestor took the last chunk: the next one, and after the last an empty one.
        Sending& s = found->second;
        // With max_bytes 262076 and a 600000-byte text the chunks are 262076, 262076 and 75848
        // bytes, then 0 once offset equals the size.
        const std::size_t count = std::min(max_bytes, s.text->size() - s.offset);
        x.change_property(display, e.window, e.atom, s.type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(s.text->data() + s.offset), static_cast<int>(count));
        s.offset += count;
        s.last = Clock::now();
        // The zero-length chunk ends the transfer; the requestor's property events stay selected
        // while another transfer to the same window is still open.
        if (count == 0) {
            sending.erase(found);
            const bool more = std::any_of(sending.begin(), sending.end(),
                                          [&e](const auto& entry) { return entry.first.first == e.window; });
            if (!more) x.select_input(display, e.window, NoEventMask);
        }
    }

    // -- offering

    void take_clipboard() {
        // The owner is read back to learn whether the claim took effect.
        x.set_selection_owner(display, clipboard, window, CurrentTime);
        if (x.get_selection_owner(display, clipboard) != window) {
            std::lock_guard lock(mutex);
            owned.reset();
        }
    }

    void on_selection_clear() {
        // A clear from before our latest offer may arrive after it: ask who holds it now.
        if (x.get_selection_owner(display, clipboard) == window) return;
        std::lock_guard lock(mutex);
        owned.reset();
    }

    // Every request gets a SelectionNotify; its property stays None, a refusal, unless the
    // clipboard is ours and the target is TARGETS or a text type.
    void on_selection_request(const XSelectionRequestEvent& e) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = e.requestor;
        reply.selection = e.selection;
        reply.target = e.target;
        reply.property = None;
        reply.time = e.time;
        const Atom into = e.property == None ? e.target : e.property;  // as obsolete requestors ask

        // Copied under the lock, the pointer keeps the text alive for the whole reply even if
        // set_text replaces owned meanwhile.
        std::shared_ptr<const std::string> text;
        {
            std::lock_guard lock(mutex);
            text = owned;
        }
        if (text && e.selection == clipboard) {
            if (e.target == targets) {
                // Xlib takes format-32 data as an array of long, and Atom is unsigned long, so the
                // four atoms go as they are.
                const Atom offered[] = {targets, utf8, plain_utf8, text_target};
                x.change_property(display, e.requestor, into, XA_ATOM, 32, PropModeReplace,
                                  reinterpret_cast<const unsigned char*>(offered), 4);
                reply.property = into;
            } else if (e.target == utf8 || e.target == plain_utf8 || e.target == text_target) {
                const Atom type = e.target == plain_utf8 ? plain_utf8 : utf8;
                if (text->size() <= max_bytes) {
                    x.change_property(display, e.requestor, into, type, 8, PropModeReplace,
                                      reinterpret_cast<const unsigned char*>(text->data()),
                                      static_cast<int>(text->size()));
                } else {
                    // Too long for one request: the requestor's deletions of the property pace the chunks.
                    x.select_input(display, e.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(text->size());
                    x.change_property(display, e.requestor, into, incr, 32, PropModeReplace,
                                      reinterpret_cast<const unsigned char*>(&size), 1);
                    // The first chunk follows once the requestor deletes this INCR property; a new
                    // request for the same window and property replaces a transfer still open
                    // there.
                    sending[{e.requestor, into}] = Sending{text, type, 0, Clock::now()};
                }
                reply.property = into;
            }
        }
        XEvent out{};
        out.xselection = reply;
        x.send_event(display, e.requestor, False, NoEventMask, &out);
    }
};

// ---- the handle -----------------------------------------------------------------------------

std::unique_ptr<X11Clipboard> X11Clipboard::open() {
    const Api* x = api();
    if (!x) return nullptr;
    auto worker = std::make_unique<Worker>(*x);
    worker->display = x->open_display(nullptr);
    if (!worker->display) return nullptr;
    Display* d = worker->display;
    // own_display is set before the handler is installed, so errors from the setup requests below
    // are already ignored.
    own_display.store(d);
    if (XErrorHandler before = x->set_error_handler(on_x_error); before != on_x_error) previous_handler = before;

    // An unmapped 1×1 window that only owns the selection and receives the properties of reads.
    worker->window = x->create_simple_window(d, x->default_root_window(d), 0, 0, 1, 1, 0, 0, 0);
    x->select_input(d, worker->window, PropertyChangeMask);
    worker->clipboard = x->intern_atom(d, "CLIPBOARD", False);
    worker->targets = x->intern_atom(d, "TARGETS", False);
    worker->utf8 = x->intern_atom(d, "UTF8_STRING", False);
    worker->text_target = x->intern_atom(d, "TEXT", False);
    worker->plain_utf8 = x->intern_atom(d, "text/plain;charset=utf-8", False);
    worker->incr = x->intern_atom(d, "INCR", False);
    worker->property = x->intern_atom(d, "ZAVU_CLIPBOARD", False);
    // XExtendedMaxRequestSize returns 0 without the BIG-REQUESTS extension; both sizes count
    // 4-byte words.
    long words = x->extended_max_request_size(d);
    if (words == 0) words = x->max_request_size(d);
    // Room for the request's own header; at least one byte so that a chunk always moves on.
    worker->max_bytes = static_cast<std::size_t>(std::max(1L, words * 4 - 64));
    x->flush(d);

    // On failure the worker is destroyed with no thread started, which destroys the window and
    // closes the display.
    if (pipe2(worker->wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    Worker* w = worker.get();
    // The lambda holds a raw pointer; the Worker's destructor joins this thread before its members
    // go.
    worker->thread = std::thread([w] { w->run(); });
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(worker)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

X11Clipboard::~X11Clipboard() = default;

ClipboardRead X11Clipboard::text() {
    Worker& w = *worker_;
    std::unique_lock lock(w.mutex);
    if (w.owned) return {*w.owned, std::nullopt};
    w.read_result.reset();
    w.read_wanted = true;
    w.poke();
    // wait releases the lock while blocked, so the worker can take read_wanted and later store the
    // result.
    w.read_done.wait(lock, [&w] { return w.read_result.has_value(); });
    return std::move(*w.read_result);
}

void X11Clipboard::set_text(std::string text) {
    Worker& w = *worker_;
    {
        std::lock_guard lock(w.mutex);
        // owned is replaced before the worker claims the clipboard, so text() already returns the
        // new text.
        w.owned = std::make_shared<const std::string>(std::move(text));
        w.offer_wanted = true;
    }
    w.poke();
}

}  // namespace zavu::ui::gui
