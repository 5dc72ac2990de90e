// ui/shell_commands.hpp: the shell's commands: the action gate, undo and redo, the window's close
// request, the unsaved-changes prompt, the menu row and the keyboard shortcuts.
//
// Every document action goes through request_action: on a clean document it is carried out at
// once, on a changed one it waits as the pending action until the prompt is answered (discard:
// carry it out; save: carry it out only when the save succeeded; cancel: drop it).
//
// Included by ui/shell.hpp, whose ShellApp declares these operations.
#pragma once

#include "ui/gui/menu_widgets.hpp"
#include "ui/i18n.hpp"
#include "ui/menus.hpp"
#include "ui/settings.hpp"
#include "ui/shell.hpp"
#include "ui/shell_actions.hpp"
#include "ui/shortcuts.hpp"

#include <optional>
#include <string>
#include <utility>

namespace zavu::ui {

template <DocumentView View>
void ShellApp<View>::request_action(PendingAction action, gui::GuiContext& context, gui::Frame& frame) {
    if (has_unsaved_changes()) {
        pending_action = action;  // the prompt of this frame asks
        return;
    }
    perform_action(action, context, frame);
}

template <DocumentView View>
void ShellApp<View>::perform_action(PendingAction action, gui::GuiContext& context, gui::Frame& frame) {
    switch (action) {
    case PendingAction::Open: open_dialog(context); break;
    case PendingAction::Reload: reload(context); break;
    case PendingAction::Close: close_document(); break;
    case PendingAction::Quit:
        // Remembered, so that the close request this causes, or a later one, goes through.
        quit_confirmed = true;
        frame.close();
        break;
    }
}

template <DocumentView View>
void ShellApp<View>::undo() {
    if (!view.document) return;
    if (history.undo_move(view.document->content)) view.refresh_after_restore();
}

template <DocumentView View>
void ShellApp<View>::redo() {
    if (!view.document) return;
    if (history.redo_move(view.document->content)) view.refresh_after_restore();
}

template <DocumentView View>
void ShellApp<View>::handle_close_request(gui::Frame& frame) {
    if (!frame.close_requested() || quit_confirmed || !has_unsaved_changes()) return;
    frame.cancel_close();
    pending_action = PendingAction::Quit;  // also in place of another action that waits
}

template <DocumentView View>
void ShellApp<View>::run_prompt(gui::GuiContext& context, gui::Frame& frame) {
    if (!pending_action) return;
    const std::string file = path ? display_file_name(*path) : std::string();
    const std::optional<UnsavedChoice> answer = unsaved_prompt(file, frame);
    if (!answer) return;
    const PendingAction action = *std::exchange(pending_action, std::nullopt);
    switch (*answer) {
    case UnsavedChoice::Discard:
        view.discard_edit();
        perform_action(action, context, frame);
        break;
    case UnsavedChoice::Save:
        // The open edit's text is saved with the rest; a cell that refuses it keeps the window
        // and the edit open, with the message. A failed or cancelled save drops the action too:
        // the document stays open with its changes.
        if (!view.commit_edit(history)) break;
        if (save()) perform_action(action, context, frame);
        else if (save_question) save_question->then = action;  // the save waits for its own question
        break;
    case UnsavedChoice::Cancel:
        // The prompt took the keyboard focus: an open editor takes it back.
        view.resume_edit();
        break;
    }
}

template <DocumentView View>
void ShellApp<View>::hold_close_for_question(gui::Frame& frame) {
    if (!frame.close_requested() || quit_confirmed || !is_dirty()) return;
    frame.cancel_close();
    save_question->then = PendingAction::Quit;
}

template <DocumentView View>
void ShellApp<View>::run_save_question(gui::GuiContext& context, gui::Frame& frame) {
    if (!save_question) return;
    const std::optional<bool> answer =
        save_question_prompt(save_question->kind, display_file_name(save_question->target), frame);
    if (!answer) return;
    const SaveQuestion question = *std::exchange(save_question, std::nullopt);
    // Cancel writes nothing and drops the follow-up: the document keeps its unsaved changes.
    if (!*answer) return;
    if (write_to(question.target, question.becomes_path) && question.then)
        perform_action(*question.then, context, frame);
}

template <DocumentView View>
void ShellApp<View>::menu_bar(gui::GuiContext& context, gui::Frame& frame) {
    gui::menu(tr("File"), [&] { file_menu(context, frame); });
    gui::menu(tr("Edit"), [&] { edit_menu(); });
    if (view.is_loaded()) {
        // The menu button opens all the same; its items wait while the prompt or a cell edit is open.
        const bool enabled = !modal_open && !view.is_editing();
        gui::menu(tr(view.menu_label()), [&] { view.menu(enabled); });
    }
    gui::menu(tr("View"), [&] { view_menu(); });
    draw_status(zoom, edit_mode && view.is_loaded());
}

template <DocumentView View>
void ShellApp<View>::file_menu(gui::GuiContext& context, gui::Frame& frame) {
    const bool has_path = path.has_value();
    if (gui::menu_item(tr("Open…"))) request_action(PendingAction::Open, context, frame);
    if (gui::menu_item(tr("Reload"), has_path)) request_action(PendingAction::Reload, context, frame);
    if (gui::menu_item(tr("Close"), has_path)) request_action(PendingAction::Close, context, frame);
    gui::menu_separator();
    // A failed save shows in the error banner.
    if (gui::menu_item(tr("Save"), has_path && is_dirty())) save();
    if (gui::menu_item(tr("Save as…"), has_path)) save_as_dialog();
    gui::menu_separator();
    if (gui::menu_item(tr("Quit"))) request_action(PendingAction::Quit, context, frame);
}

template <DocumentView View>
void ShellApp<View>::edit_menu() {
    if (gui::menu_item(tr("Undo"), !history.undo.empty())) undo();
    if (gui::menu_item(tr("Redo"), !history.redo.empty())) redo();
    gui::menu_separator();
    if (gui::menu_item(tr("Find…"), view.is_loaded())) open_for_find(find_bar);
    if (gui::menu_item(tr("Replace…"), view.is_loaded())) open_for_replace(find_bar);
    gui::menu_separator();
    gui::menu_checkbox(tr("Edit mode"), edit_mode);
    if (gui::menu_checkbox(tr("Open documents in edit mode"), settings.open_in_edit_mode)) {
        // The setting keeps its new value for this run even when it could not be written.
        if (auto failure = save_changed_settings(settings)) error_banner = std::move(*failure);
    }
}

template <DocumentView View>
void ShellApp<View>::view_menu() {
    // The zoom items do not close the menu themselves; the click that chose them does.
    if (gui::menu_item(tr("Zoom in"), true, false)) zoom = zoom_in(zoom);
    if (gui::menu_item(tr("Zoom out"), true, false)) zoom = zoom_out(zoom);
    if (gui::menu_item(tr("Actual size"), true, false)) zoom = 1.0f;
    gui::menu_separator();
    gui::menu_checkbox(tr("Show the side panel"), show_side_panel);
    if (view.is_loaded()) view.view_menu_items();
}

template <DocumentView View>
void ShellApp<View>::run_shortcuts(gui::GuiContext& context, gui::Frame& frame) {
    // While the prompt waits, Enter and Escape are its own and every shortcut is off.
    if (pending_action || save_question) return;
    const bool focus_held = keyboard_focus_held();
    // Only with a document, but whatever holds the focus.
    if (view.is_loaded()) run_find_shortcuts(frame);
    // The keys of a cell edit are its own from the key that starts it, also in the frames before
    // its editor holds the focus.
    if (focus_held || view.is_editing()) return;
    const auto edit_start = [this](const gui::Frame& input) { return view.edit_start_event(input); };
    for (const GlobalShortcut shortcut : take_global_shortcuts(frame, edit_start)) {
        switch (shortcut) {
        case GlobalShortcut::SaveAs: save_as_dialog(); break;
        case GlobalShortcut::Redo: redo(); break;
        case GlobalShortcut::Save:
            // On a clean document the press is taken all the same.
            if (is_dirty()) save();
            break;
        case GlobalShortcut::Undo: undo(); break;
        case GlobalShortcut::ToggleEditMode:
            if (view.is_loaded()) edit_mode = !edit_mode;
            break;
        case GlobalShortcut::Open: request_action(PendingAction::Open, context, frame); break;
        case GlobalShortcut::Reload: request_action(PendingAction::Reload, context, frame); break;
        case GlobalShortcut::Close: request_action(PendingAction::Close, context, frame); break;
        case GlobalShortcut::ZoomIn: zoom = zoom_in(zoom); break;
        case GlobalShortcut::ZoomOut: zoom = zoom_out(zoom); break;
        case GlobalShortcut::ActualSize: zoom = 1.0f; break;
        }
    }
}

}  // namespace zavu::ui
