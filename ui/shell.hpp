// ui/shell.hpp: the window around one document: its state and the work of each frame.
//
// The shell is compiled together with the one view it serves: ShellApp is a template over the view
// type, which must offer the operations of DocumentView and is held by value as ShellApp's first
// part. The view's calls are direct member calls; ui never includes an application header.
#pragma once

#include "core/document.hpp"
#include "ui/edit.hpp"
#include "ui/file_names.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/panels.hpp"
#include "ui/settings.hpp"

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zavu::ui {

inline constexpr float ZOOM_STEP = 1.1f;
inline constexpr float MIN_ZOOM = 0.4f;
inline constexpr float MAX_ZOOM = 4.0f;
inline constexpr float SIDE_PANEL_WIDTH = 220.0f;
inline constexpr float SIDE_PANEL_MIN_WIDTH = 120.0f;
inline constexpr std::string_view DIRTY_MARKER = "\u25CF ";

// What the shell needs of a document view. The operations that the find bar, the menus, undo and
// redo, and the open flow call join as those parts of the shell do.
template <class V>
concept DocumentView = requires(V& view, const V& const_view, UndoHistory& history, bool modal_open, float zoom) {
    // A document is present.
    { const_view.is_loaded() } -> std::same_as<bool>;
    // The document's metadata title, when it has one.
    { const_view.title() } -> std::convertible_to<std::optional<std::string_view>>;
    // Draws the side panel's content into the current window; false when it drew nothing.
    { view.side_panel() } -> std::same_as<bool>;
    // Draws the document into the current (central) window; every change it makes is pushed on
    // the history first. No change while the unsaved-changes prompt is open.
    { view.ui(history, modal_open, zoom) } -> std::same_as<void>;
    // The open document, which a save writes.
    { view.document } -> std::same_as<std::optional<core::Document>&>;
    // Makes a newly opened Document the view's own, with the view's state set for it.
    { view.install(std::declval<core::Document>()) } -> std::same_as<void>;
    // Forgets the document and the view's cached state.
    { view.reset() } -> std::same_as<void>;
};

// The title rule: with a name (a document title that is not all white space, else the file's
// display name), an optional dirty marker, the name, " — " and the app id; without one, the app id.
std::string window_title(std::optional<std::string_view> document_title, std::optional<std::string_view> file_name,
                         bool dirty, std::string_view app_id);

// A full-width row: "⚠" in the theme's error colour, the message, "Dismiss" (which clears it).
void draw_error_banner(std::optional<std::string>& banner);

// The central area without a document: the app id as a heading, the translated kind name and the
// button "Open a document…"; true when the button was clicked.
bool draw_empty_state(std::string_view app_id, std::string_view kind_name);

template <DocumentView View>
struct ShellApp final : gui::App {
    View view;
    UndoHistory history = UndoHistory::make();
    bool edit_mode = false;
    bool modal_open = false;  // recomputed each frame from the pending action
    // find_bar (FindBar) joins here with the find bar.
    std::optional<std::filesystem::path> path;
    std::optional<std::string> error_banner;
    std::string_view app_id;
    std::string_view extension;
    std::string_view kind_name;  // a message id
    float zoom = 1.0f;
    bool just_opened = false;
    bool show_side_panel = true;
    Settings settings;
    bool quit_confirmed = false;
    // pending_action (std::optional<PendingAction>) joins here with the menus and the prompt.

    ShellApp(View view_state, std::string_view app_id_text, std::string_view extension_text,
             std::string_view kind_name_text)
        : view(std::move(view_state)), app_id(app_id_text), extension(extension_text), kind_name(kind_name_text) {}

    // Whether or not a document is loaded: a new or cleared history is clean.
    bool is_dirty() const { return !history.is_clean(); }

    void update(gui::GuiContext& context, gui::Frame& frame) override;

    // The open and save flow (ui/shell_files.hpp). The dialogs block until they end.
    void open_dialog(gui::GuiContext& context);
    // Reads the file and installs it in the view; every outcome shows in the state.
    void open_path(gui::GuiContext& context, const std::filesystem::path& file);
    // True when the document was saved (under the chosen name, which becomes the path).
    bool save_as_dialog();
    // True when the document was written over `target`.
    bool save_to(const std::filesystem::path& target);
    // To the current file, else through the save dialog.
    bool save();
    // Reads the current file again, when there is one.
    void reload(gui::GuiContext& context);
    void close_document();
};

template <DocumentView View>
void ShellApp<View>::update(gui::GuiContext& context, gui::Frame& frame) {
    // A close request on a dirty document is held back: it becomes the pending quit that the
    // unsaved-changes prompt asks about once the menus and the prompt join.
    if (frame.close_requested() && !quit_confirmed && is_dirty()) frame.cancel_close();

    modal_open = false;  // no pending action exists yet

    // The keyboard shortcuts join here.

    std::optional<std::string_view> document_title;
    if (view.is_loaded()) document_title = view.title();
    std::optional<std::string> file_name;
    if (path) file_name = display_file_name(*path);
    frame.set_title(window_title(document_title, file_name, is_dirty(), app_id));

    gui::PanelLayout panels;
    panels.top_menu_bar("##menu_bar", [] { /* The menus join here. */ });
    // The find bar joins here, below the menu bar.
    if (error_banner) panels.bottom("##error_banner", [this] { draw_error_banner(error_banner); });
    if (show_side_panel && view.is_loaded()) {
        bool drew = false;
        panels.left("##side_panel", SIDE_PANEL_WIDTH, SIDE_PANEL_MIN_WIDTH, [&] { drew = view.side_panel(); });
        if (!drew) show_side_panel = false;
    }
    const bool opened_now = std::exchange(just_opened, false);
    if (opened_now) context.request_repaint();  // the new fonts are in place from the next frame
    panels.central("##central", [&] {
        if (opened_now) return;
        if (view.is_loaded()) {
            view.ui(history, modal_open, zoom);
        } else if (draw_empty_state(app_id, kind_name)) {
            open_dialog(context);
        }
    });
    // The unsaved-changes prompt joins here.
}

}  // namespace zavu::ui

#include "ui/shell_files.hpp"
