#include "ui/gui/native.hpp"

#include "ui/gui/fonts.hpp"
#include "ui/gui/frame_loop.hpp"
#include "ui/gui/input.hpp"
#include "ui/gui/wayland_clipboard.hpp"
#include "ui/gui/x11_clipboard.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <dlfcn.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>

struct _XDisplay;  // Xlib's Display, reached only through a pointer

namespace zavu::ui::gui {

namespace {

std::optional<Key> key_of(SDL_Keycode sym) {
    if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (sym - SDLK_a));
    if (sym >= SDLK_0 && sym <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (sym - SDLK_0));
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + (sym - SDLK_KP_1));
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (sym - SDLK_F1));
    switch (sym) {
    case SDLK_KP_0: return Key::Num0;
    case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_SPACE: return Key::Space;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_LEFT: return Key::ArrowLeft;
    case SDLK_RIGHT: return Key::ArrowRight;
    case SDLK_UP: return Key::ArrowUp;
    case SDLK_DOWN: return Key::ArrowDown;
    case SDLK_PLUS: case SDLK_KP_PLUS: return Key::Plus;
    case SDLK_MINUS: case SDLK_KP_MINUS: return Key::Minus;
    case SDLK_EQUALS: case SDLK_KP_EQUALS: return Key::Equals;
    default: return std::nullopt;
    }
}

Modifiers modifiers_of(Uint16 mod) {
    return Modifiers{.ctrl = (mod & KMOD_CTRL) != 0, .shift = (mod & KMOD_SHIFT) != 0, .alt = (mod & KMOD_ALT) != 0};
}

bool is_modifier_key(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LSHIFT: case SDLK_RSHIFT:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: case SDLK_MODE:
        return true;
    default:
        return false;
    }
}

constexpr int BUTTON_ID_BASE = 1000;  // keeps pointer buttons apart from keys when splitting

constexpr Uint64 ANIMATION_FRAME_MS = 16;  // about the refresh interval of a 60 Hz display

InputClass classify(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (auto key = key_of(e.key.keysym.sym))
            return {e.type == SDL_KEYDOWN ? InputRole::Press : InputRole::Release, static_cast<int>(*key),
                    ends_text_entry(*key)};
        return {};
    case SDL_MOUSEBUTTONDOWN:
        return {InputRole::Press, BUTTON_ID_BASE + e.button.button};
    case SDL_MOUSEBUTTONUP:
        return {InputRole::Release, BUTTON_ID_BASE + e.button.button};
    case SDL_TEXTINPUT:
        return {.text = true};
    default:
        return {};
    }
}

int imgui_button(Uint8 sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return sdl_button - 1;
    }
}

// The desktop's clipboard: on X11 over a connection of our own, on Wayland through a data
// device of our own, elsewhere through SDL. ImGui's text fields use it too, so that the program
// offers one text whichever part copied it.
class PlatformClipboard {
public:
    PlatformClipboard(std::unique_ptr<X11Clipboard> x11, std::unique_ptr<WaylandClipboard> wayland)
        : x11_(std::move(x11)), wayland_(std::move(wayland)) {}

    ClipboardRead read() {
        if (x11_) return x11_->text();
        if (wayland_) {
            if (std::optional<ClipboardRead> read = wayland_->text()) return std::move(*read);
        }
        char* text = SDL_GetClipboardText();
        ClipboardRead result{text ? text : "", std::nullopt};
        SDL_free(text);
        return result;
    }

    void write(const char* text) {
        if (x11_) x11_->set_text(text ? text : "");
        else if (wayland_) wayland_->set_text(text ? text : "");
        else SDL_SetClipboardText(text ? text : "");
    }

    void serve_imgui(ImGuiIO& io) {
        io.ClipboardUserData = this;
        io.GetClipboardTextFn = [](void* self) {
            auto* clipboard = static_cast<PlatformClipboard*>(self);
            // ImGui's text fields hold 16-bit characters; other programs get the real ones.
            clipboard->imgui_text_ = drawn_text(clipboard->read().text);
            return clipboard->imgui_text_.c_str();
        };
        io.SetClipboardTextFn = [](void* self, const char* text) {
            static_cast<PlatformClipboard*>(self)->write(real_text(text ? text : "").c_str());
        };
    }

private:
    std::unique_ptr<X11Clipboard> x11_;
    std::unique_ptr<WaylandClipboard> wayland_;
    std::string imgui_text_;  // ImGui holds the pointer until it asks again
};

// Hands one SDL event to the frame and to ImGui; true when it was user input.
bool feed_event(const SDL_Event& e, SDL_Window* window, FrameFeed& feed, PlatformClipboard& clipboard) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const Modifiers mods = modifiers_of(e.key.keysym.mod);
        const bool down = e.type == SDL_KEYDOWN;
        if (auto key = key_of(e.key.keysym.sym)) {
            if (down) feed.key_down(*key, mods, e.key.repeat != 0);
            else feed.key_up(*key, mods);
        } else if (down && e.key.keysym.sym == SDLK_COPY) {
            feed.clipboard(Copy{});
        } else if (down && e.key.keysym.sym == SDLK_CUT) {
            feed.clipboard(Cut{});
        } else if (down && e.key.keysym.sym == SDLK_PASTE) {
            ClipboardRead read = clipboard.read();
            feed.clipboard(Paste{std::move(read.text), read.failure});
        } else if (is_modifier_key(e.key.keysym.sym)) {
            feed.modifiers_changed(mods);
        } else if (down) {
            feed.other_key_down();
        }
        return true;
    }
    case SDL_TEXTINPUT:
        feed.text(e.text.text);
        return true;
    case SDL_MOUSEMOTION:
        ImGui_ImplSDL2_ProcessEvent(&e);
        feed.pointer_moved(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y), false);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ImGui_ImplSDL2_ProcessEvent(&e);
        feed.pointer_button(static_cast<float>(e.button.x), static_cast<float>(e.button.y),
                            imgui_button(e.button.button), e.type == SDL_MOUSEBUTTONDOWN, false);
        return true;
    case SDL_MOUSEWHEEL:
        ImGui_ImplSDL2_ProcessEvent(&e);
        feed.scroll(static_cast<float>(e.wheel.x), static_cast<float>(e.wheel.y), false);
        return true;
    case SDL_QUIT:
        feed.close_requested();
        return true;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == SDL_GetWindowID(window))
            feed.close_requested();
        ImGui_ImplSDL2_ProcessEvent(&e);
        return true;
    default:
        ImGui_ImplSDL2_ProcessEvent(&e);
        return false;
    }
}

std::string sdl_error(const char* what) {
    const char* detail = SDL_GetError();
    return detail && *detail ? std::string(detail) : std::string(what);
}

// Xlib's own handler for a lost display calls exit(), which runs the destructors of statics
// while the GUI thread and the clipboard's worker still use them, and crashes. The run ends at
// once instead, with the line any other failure of the window prints.
[[noreturn]] int on_display_lost(_XDisplay*) {
    static constexpr char line[] = "Error: the connection to the display was lost\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, line, sizeof line - 1);
    _exit(1);
}

// The handler is one for the whole process, so it serves SDL's connection and ours alike;
// libX11 is reached as SDL reaches it, at run time.
void end_cleanly_on_lost_display() {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return;
    using Handler = int (*)(_XDisplay*);
    if (const auto set_handler = reinterpret_cast<Handler (*)(Handler)>(dlsym(x11, "XSetIOErrorHandler")))
        set_handler(on_display_lost);
}

// The window's own connection: a compositor takes the selection only from a client with input.
std::unique_ptr<WaylandClipboard> open_wayland_clipboard(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return nullptr;
    return WaylandClipboard::open(info.info.wl.display);
}

// Uploads the built atlas as one 8-bit channel read as white with that alpha, which is what
// the backend's RGBA copy holds at four times the size, once in the atlas and again in the
// driver. The atlas's own pixels are let go once uploaded. An atlas of coloured glyphs takes
// the backend's texture.
void upload_font_texture(unsigned int& texture) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    if (texture) glDeleteTextures(1, &texture);
    texture = 0;
    if (!atlas.TexPixelsAlpha8 || atlas.TexPixelsUseColors) {
        ImGui_ImplOpenGL3_CreateFontsTexture();
        return;
    }
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.TexWidth, atlas.TexHeight, 0, GL_RED, GL_UNSIGNED_BYTE,
                 atlas.TexPixelsAlpha8);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)));
    atlas.ClearTexData();
}

// Owns what the runner set up, torn down in reverse order however the run ends.
struct NativeWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    bool sdl = false;
    bool imgui = false;
    bool imgui_sdl = false;
    bool imgui_gl = false;
    unsigned int font_texture = 0;

    ~NativeWindow() {
        if (font_texture) glDeleteTextures(1, &font_texture);
        if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_sdl) ImGui_ImplSDL2_Shutdown();
        if (imgui) ImGui::DestroyContext();
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        if (sdl) SDL_Quit();
    }
};

}  // namespace

std::expected<void, RunError> run_native(std::string_view app_name, const WindowOptions& options,
                                         const AppCreator& create) {
    // The desktop learns the app id from the window class (X11) or the app id (Wayland).
    SDL_SetHint(SDL_HINT_APP_NAME, std::string(app_name).c_str());
    setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 0);

    // Without a desktop display SDL would fall back to an invisible offscreen window; only a
    // driver the user names through SDL_VIDEODRIVER may be other than X11 or Wayland.
    const char* chosen_driver = std::getenv("SDL_VIDEODRIVER");
    // Wayland is not tried without its runtime directory, where libwayland would only complain.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    const bool wayland_possible = (runtime_dir && *runtime_dir) || (wayland_display && *wayland_display == '/');
    if (!chosen_driver || !*chosen_driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland_possible ? "x11,wayland" : "x11");

    // SDL's X11 title conversion follows the character type locale: without UTF-8 there it
    // cannot carry a non-ASCII title (" — " is in every document title) and keeps the old one.
    // The user's choice serves when it is UTF-8 (input methods follow it); numbers are never
    // formatted through the locale, so only the character type is set.
    const char* ctype = std::setlocale(LC_CTYPE, "");
    if (!ctype || std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");

    NativeWindow native;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const std::string detail = sdl_error("SDL could not start");
        if (!chosen_driver || !*chosen_driver)
            return std::unexpected(RunError{"no X11 or Wayland display to open a window on (" + detail + ")"});
        return std::unexpected(RunError{detail});
    }
    native.sdl = true;

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    native.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     options.width, options.height,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!native.window) return std::unexpected(RunError{sdl_error("the window could not be created")});
    if (options.min_width > 0 || options.min_height > 0)
        SDL_SetWindowMinimumSize(native.window, options.min_width, options.min_height);
    native.gl = SDL_GL_CreateContext(native.window);
    if (!native.gl) return std::unexpected(RunError{sdl_error("no OpenGL 3.3 context")});
    SDL_GL_MakeCurrent(native.window, native.gl);
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    native.imgui = true;
    GuiState state;
    if (!ImGui_ImplSDL2_InitForOpenGL(native.window, native.gl))
        return std::unexpected(RunError{"the window could not be set up for drawing"});
    native.imgui_sdl = true;
    if (!ImGui_ImplOpenGL3_Init("#version 330"))
        return std::unexpected(RunError{"the OpenGL renderer could not be set up"});
    native.imgui_gl = true;
    configure_imgui(state);  // after the backends, which set their own key map and clipboard
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool x11 = driver && std::string_view(driver) == "x11";
    if (x11) end_cleanly_on_lost_display();
    PlatformClipboard clipboard(x11 ? X11Clipboard::open() : nullptr, x11 ? nullptr : open_wayland_clipboard(native.window));
    clipboard.serve_imgui(ImGui::GetIO());

    Uint32 wake_event = SDL_RegisterEvents(1);
    if (wake_event == static_cast<Uint32>(-1)) wake_event = SDL_USEREVENT;  // none left to register
    auto context = std::make_shared<GuiContext>();
    context->set_waker([wake_event] {
        SDL_Event e{};
        e.type = wake_event;
        SDL_PushEvent(&e);
    });
    // The context may outlive the window in other threads: they must not wake a loop that is gone.
    struct ClearWaker {
        GuiContext& context;
        ~ClearWaker() { context.set_waker(nullptr); }
    } clear_waker{*context};

    CreationContext creation{context};
    std::unique_ptr<App> app = create(creation);

    // For tests: a line per frame, with the count of missing-glyph signs it drew.
    std::FILE* missing_glyph_log = nullptr;
    if (const char* path = std::getenv("ZAVU_MISSING_GLYPH_LOG"); path && *path) missing_glyph_log = std::fopen(path, "w");
    struct CloseLog {
        std::FILE*& file;
        ~CloseLog() {
            if (file) std::fclose(file);
        }
    } close_log{missing_glyph_log};

    std::deque<SDL_Event> queue;
    std::string title = options.title;
    Modifiers held;
    bool textures_ready = false;
    FrameSchedule schedule;
    Uint64 frame_start = 0;
    for (;;) {
        const bool repaint = context->take_repaint_request();
        if (queue.empty() && !repaint && !schedule.frame_due()) {
            SDL_Event e;
            if (!SDL_WaitEvent(&e)) return std::unexpected(RunError{sdl_error("the event loop failed")});
            queue.push_back(e);
        } else if (queue.empty() && !repaint && schedule.animating()) {
            // An animation's frames come at the display's pace; input that arrives meanwhile is
            // drawn at once.
            const Uint64 elapsed_ms = (SDL_GetPerformanceCounter() - frame_start) * 1000 / SDL_GetPerformanceFrequency();
            if (elapsed_ms < ANIMATION_FRAME_MS) {
                SDL_Event e;
                if (SDL_WaitEventTimeout(&e, static_cast<int>(ANIMATION_FRAME_MS - elapsed_ms))) queue.push_back(e);
            }
        }
        frame_start = SDL_GetPerformanceCounter();
        for (SDL_Event e; SDL_PollEvent(&e);) queue.push_back(e);

        std::vector<SDL_Event> batch(queue.begin(), queue.end());
        const std::size_t count = frame_batch_size<SDL_Event>(batch, classify);
        FrameFeed feed(held, [&clipboard] { return clipboard.read(); });
        bool had_input = false;
        for (std::size_t i = 0; i < count; ++i) {
            had_input |= feed_event(queue.front(), native.window, feed, clipboard);
            queue.pop_front();
        }
        held = feed.held();
        Frame frame = feed.take();

        const bool atlas_rebuilt = begin_frame(state, *context);
        // The backend makes its own texture with its other objects in the first frame.
        ImGui_ImplOpenGL3_NewFrame();
        if (atlas_rebuilt || !textures_ready) upload_font_texture(native.font_texture);
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        textures_ready = true;
        update_app(*app, state, *context, frame);
        ImGui::Render();

        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(native.window, &width, &height);
        glViewport(0, 0, width, height);
        const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        glClearColor(background.x, background.y, background.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(native.window);
        if (missing_glyph_log) {
            // Once the frame is on the screen, where a test reads it: then 1 while the frame asks
            // for another (a font to install, a panel resized), else 0.
            const bool more = state.layout_changed || state.font_size_missing || state.font_chars_added;
            std::fprintf(missing_glyph_log, "%zu %d\n", missing_glyphs_drawn(*ImGui::GetDrawData()), more ? 1 : 0);
            std::fflush(missing_glyph_log);
        }

        const WindowCommands& commands = frame.commands();
        if (commands.title && *commands.title != title) {
            title = *commands.title;
            SDL_SetWindowTitle(native.window, title.c_str());
        }
        if (commands.close || (frame.close_requested() && !commands.cancel_close)) break;

        schedule.frame_drawn(had_input, state.layout_changed);
    }
    app.reset();
    return {};
}

}  // namespace zavu::ui::gui
