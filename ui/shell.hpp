// ui/shell.hpp: the window around one document: its state and the work of each frame.
//
// The shell is compiled together with the one view it serves: ShellApp is a template over the view
// type, which must offer the operations of DocumentView and is held by value as ShellApp's first
// part. The view's calls are direct member calls; ui never includes an application header.
#pragma once

#include "core/document.hpp"
#include "ui/disk_file.hpp"
#include "ui/edit.hpp"
#include "ui/file_names.hpp"
#include "ui/find_bar.hpp"
#include "ui/find_match.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/panels.hpp"
#include "ui/settings.hpp"
#include "ui/shell_actions.hpp"

#include <concepts>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavu::ui {

inline constexpr float ZOOM_STEP = 1.1f;
inline constexpr float MIN_ZOOM = 0.4f;
inline constexpr float MAX_ZOOM = 4.0f;
inline constexpr float SIDE_PANEL_WIDTH = 220.0f;
inline constexpr float SIDE_PANEL_MIN_WIDTH = 120.0f;
inline constexpr std::string_view DIRTY_MARKER = "\u25CF ";

// What the shell needs of a document view.
template <class V>
concept DocumentView = requires(V& view, const V& const_view, UndoHistory& history, bool modal_open, float zoom,
                                bool enabled, std::string_view text, std::size_t index,
                                const MatchList& some_matches, const gui::Frame& frame) {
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
    // After undo or redo replaced the document's content tree: rebuild what was derived from it.
    { view.refresh_after_restore() } -> std::same_as<void>;
    // The view's own menu in the menu row: its button's label (a message id) and its items, drawn
    // into the open menu, all enabled or all disabled.
    { const_view.menu_label() } -> std::convertible_to<std::string_view>;
    { view.menu(enabled) } -> std::same_as<void>;
    // An edit inside the document is open (the view's menu items wait for it to end).
    { const_view.is_editing() } -> std::same_as<bool>;
    // The open edit holds text that is not in the document yet: an unsaved change of its own.
    { const_view.edit_changed() } -> std::same_as<bool>;
    // Ends the open edit, writing its text; false when the document refuses it, which leaves the
    // edit open and tells why.
    { view.commit_edit(history) } -> std::same_as<bool>;
    // Ends the open edit without writing it.
    { view.discard_edit() } -> std::same_as<void>;
    // The open edit takes the keyboard focus back as it was (after the prompt took it).
    { view.resume_edit() } -> std::same_as<void>;
    // The event of the frame from which its keys start an edit, if they do: no shortcut from there on.
    { const_view.edit_start_event(frame) } -> std::convertible_to<std::optional<std::size_t>>;
    // The view's items at the end of the View menu, each group led by its separator.
    { view.view_menu_items() } -> std::same_as<void>;
    // The find bar's hits, ordered by sheet, path and start, and the one it selected.
    { view.matches } -> std::same_as<MatchList&>;
    { view.selected_match } -> std::same_as<std::optional<std::size_t>&>;
    // Every hit of the find text in the document; none for an empty text or without a document.
    { view.find(text) } -> std::same_as<std::expected<MatchList, FindFailure>>;
    // Installs a new match list, keeping the selected match where it can.
    { view.set_matches(MatchList{}) } -> std::same_as<void>;
    // Selects the match at `index` and shows it; nothing for an index beyond the list.
    { view.reveal_match(index) } -> std::same_as<void>;
    // Writes the replacement over the given matches, as one undo step when it writes anything.
    { view.replace(some_matches, text, history) } -> std::same_as<std::expected<ReplaceCounts, FindFailure>>;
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
    FindBar find_bar;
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
    std::optional<PendingAction> pending_action;  // the prompt is shown exactly while one waits
    std::optional<SaveQuestion> save_question;    // its prompt is shown exactly while one waits
    std::optional<FileStamp> disk_stamp;          // of the document's file as read or last written

    ShellApp(View view_state, std::string_view app_id_text, std::string_view extension_text,
             std::string_view kind_name_text)
        : view(std::move(view_state)), app_id(app_id_text), extension(extension_text), kind_name(kind_name_text) {}

    // Whether or not a document is loaded: a new or cleared history is clean.
    bool is_dirty() const { return !history.is_clean(); }
    // What closing or replacing the document would lose: its changes, or the text of an open edit.
    bool has_unsaved_changes() const { return is_dirty() || view.edit_changed(); }

    void update(gui::GuiContext& context, gui::Frame& frame) override;

    // The open and save flow (ui/shell_files.hpp). The dialogs block until they end.
    void open_dialog(gui::GuiContext& context);
    // Reads the file and installs it in the view; every outcome shows in the state.
    void open_path(gui::GuiContext& context, const std::filesystem::path& file);
    // True when the document was saved (under the chosen name, which becomes the path). False
    // also when the save waits for its question.
    bool save_as_dialog();
    // True when the document was written over `target` (which then becomes the path, when told).
    // The document's own file, changed on disk since it was read or written, is not replaced
    // before the question is answered.
    bool save_to(const std::filesystem::path& target, bool becomes_path = false);
    // save_to without the question.
    bool write_to(const std::filesystem::path& target, bool becomes_path);
    // The target is the file the document was read from or last saved to (path as it is now).
    bool is_document_file(const std::filesystem::path& target) const;
    // To the current file, else through the save dialog.
    bool save();
    // Reads the current file again, when there is one.
    void reload(gui::GuiContext& context);
    void close_document();

    // The actions and the prompt (ui/shell_commands.hpp). request_action goes through the gate:
    // carried out at once on a clean document, else pending until the prompt is answered.
    void request_action(PendingAction action, gui::GuiContext& context, gui::Frame& frame);
    void perform_action(PendingAction action, gui::GuiContext& context, gui::Frame& frame);
    void undo();
    void redo();
    // A close request with unsaved changes, unless the quit was confirmed, becomes the pending Quit.
    void handle_close_request(gui::Frame& frame);
    // The prompt, while an action is pending, and the carrying out of its answer.
    void run_prompt(gui::GuiContext& context, gui::Frame& frame);
    // The save's question, while one waits, and the save and its follow-up action once answered.
    void run_save_question(gui::GuiContext& context, gui::Frame& frame);
    // While the question waits, a close request on a dirty document becomes its follow-up Quit.
    void hold_close_for_question(gui::Frame& frame);

    // The menu row (ui/shell_commands.hpp).
    void menu_bar(gui::GuiContext& context, gui::Frame& frame);
    void file_menu(gui::GuiContext& context, gui::Frame& frame);
    void edit_menu();
    void view_menu();

    // The keyboard shortcuts, before anything is drawn (ui/shell_commands.hpp).
    void run_shortcuts(gui::GuiContext& context, gui::Frame& frame);

    // The find bar (ui/shell_find.hpp): its panel and, while it stays open, the search and the
    // requests of its widgets; the clearing of its results once it is closed.
    void find_bar_panel(gui::PanelLayout& panels, gui::Frame& frame);
    // A search or the clearing of the results waits for the next frame.
    bool find_bar_waits() const;
    void run_find_shortcuts(gui::Frame& frame);
    // Searches when the find text or the history changed since the last search.
    void search();
    // Steps the current match with wrap-around and reveals it; nothing without matches.
    void step_match(FindNavigation direction);
    void replace_matches(ReplaceRequest request);
    void clear_find_results();
};

template <DocumentView View>
void ShellApp<View>::update(gui::GuiContext& context, gui::Frame& frame) {
    if (save_question) hold_close_for_question(frame);
    else handle_close_request(frame);
    modal_open = pending_action.has_value() || save_question.has_value();
    run_shortcuts(context, frame);

    std::optional<std::string_view> document_title;
    if (view.is_loaded()) document_title = view.title();
    std::optional<std::string> file_name;
    if (path) file_name = display_file_name(*path);
    frame.set_title(window_title(document_title, file_name, has_unsaved_changes(), app_id));

    gui::PanelLayout panels;
    panels.top_menu_bar("##menu_bar", [&] { menu_bar(context, frame); });
    find_bar_panel(panels, frame);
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
    run_prompt(context, frame);
    run_save_question(context, frame);
    // What changed the document after the bar was drawn is searched, and shown, in frames to come.
    if (find_bar_waits()) gui::request_redraw();
}

}  // namespace zavu::ui

#include "ui/shell_files.hpp"
#include "ui/shell_commands.hpp"
#include "ui/shell_find.hpp"
