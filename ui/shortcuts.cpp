/*
 * Takes the shell's shortcut presses out of a frame's input through Frame::consume_key. The four
 * find-bar keys are taken whenever asked, while the global table is walked in its listed order.
 * Each entry tries its main binding and, only when that fails, its alternative; a matching entry
 * is recorded once. Global presses are taken only before the event where the frame's typing starts
 * an edit.
 */
#include "ui/shortcuts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

namespace zavu::ui {

namespace {

using gui::Key;

struct Binding {
    gui::Modifiers modifiers;
    Key key;
};

struct GlobalEntry {
    GlobalShortcut shortcut;
    Binding binding;
    std::optional<Binding> otherwise;  // tried only when the first binding did not match
};

// SaveAs and Redo sit before Save and Undo: since a binding without Shift also takes a Shift
// press, Ctrl+Shift+S would otherwise come out as Save.
const GlobalEntry GLOBAL_ENTRIES[] = {
    {GlobalShortcut::SaveAs, {gui::CTRL_SHIFT, Key::S}, std::nullopt},
    {GlobalShortcut::Redo, {gui::CTRL_SHIFT, Key::Z}, Binding{gui::CTRL, Key::Y}},
    {GlobalShortcut::Save, {gui::CTRL, Key::S}, std::nullopt},
    {GlobalShortcut::Undo, {gui::CTRL, Key::Z}, std::nullopt},
    {GlobalShortcut::ToggleEditMode, {gui::CTRL, Key::E}, std::nullopt},
    {GlobalShortcut::Open, {gui::CTRL, Key::O}, std::nullopt},
    {GlobalShortcut::Reload, {gui::CTRL, Key::R}, std::nullopt},
    {GlobalShortcut::Close, {gui::CTRL, Key::W}, std::nullopt},
    {GlobalShortcut::ZoomIn, {gui::CTRL, Key::Plus}, Binding{gui::CTRL, Key::Equals}},
    {GlobalShortcut::ZoomOut, {gui::CTRL, Key::Minus}, std::nullopt},
    {GlobalShortcut::ActualSize, {gui::CTRL, Key::Num0}, std::nullopt},
};

bool take(gui::Frame& frame, const Binding& binding) { return frame.consume_key(binding.modifiers, binding.key); }

}  // namespace

// Shift+F3 is taken before plain F3 for the same reason, so a Shift+F3 press counts only as
// previous.
FindShortcuts take_find_shortcuts(gui::Frame& frame) {
    FindShortcuts found;
    found.find = take(frame, {gui::CTRL, Key::F});
    found.replace = take(frame, {gui::CTRL, Key::H});
    found.previous = take(frame, {gui::SHIFT, Key::F3});
    found.next = take(frame, {gui::NO_MODIFIERS, Key::F3});
    return found;
}

std::vector<GlobalShortcut> take_global_shortcuts(
    gui::Frame& frame, const std::function<std::optional<std::size_t>(const gui::Frame&)>& edit_start) {
    std::vector<GlobalShortcut> found;
    const auto take_before_edit = [&](const Binding& binding) {
        // Asked afresh: an earlier entry's press may have gone, and with it the typing it did.
        const std::optional<std::size_t> start = edit_start ? edit_start(frame) : std::nullopt;
        // Without an edit start, the limit is the event count, so the whole frame's input is
        // searched.
        return frame.consume_key(binding.modifiers, binding.key, start.value_or(frame.events().size()));
    };
    for (const GlobalEntry& entry : GLOBAL_ENTRIES) {
        // The `||` stops early: in a frame holding both Ctrl+Shift+Z and Ctrl+Y, Redo takes only
        // the first, and Ctrl+Y stays in the input.
        const bool matched = take_before_edit(entry.binding) || (entry.otherwise && take_before_edit(*entry.otherwise));
        if (matched) found.push_back(entry.shortcut);
    }
    return found;
}

// False when no ImGui context exists yet, without calling into ImGui.
bool keyboard_focus_held() { return ImGui::GetCurrentContext() && ImGui::GetActiveID() != 0; }

}  // namespace zavu::ui
