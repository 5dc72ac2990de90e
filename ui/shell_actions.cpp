#include "ui/shell_actions.hpp"

#include "ui/gui/text_bound.hpp"
#include "ui/gui/widgets.hpp"
#include "ui/i18n.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace zavu::ui {

namespace {

constexpr const char* PROMPT_ID = "##unsaved_changes";
constexpr const char* QUESTION_ID = "##save_question";

// Opens the modal `id` once and begins it for this frame, centred, as the unsaved-changes
// prompt is; true when it is drawn.
bool begin_modal(const char* id) {
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(id, nullptr,
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
}

// Ends the modal begun by begin_modal, closing it once it has an answer. A modal left open
// without being drawn would keep blocking the window.
void end_modal(bool shown, bool answered) {
    if (shown) {
        if (answered) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else if (answered) {
        ImGui::ClosePopupToLevel(0, true);
    }
}

}  // namespace

void draw_unsaved_prompt(std::string_view file, std::optional<UnsavedChoice>& answer) {
    // A long file name is cut so that the prompt stays within the window.
    const float room = ImGui::GetMainViewport()->WorkSize.x - 4 * ImGui::GetStyle().WindowPadding.x;
    const std::string name = gui::cut_to_fit(file, [room](std::string_view part) {
        return gui::heading_width(tr("Save changes to {file}?", {{"file", part}})) <= room;
    });
    gui::heading(tr("Save changes to {file}?", {{"file", name}}));
    gui::label(tr("The document has changes that are not saved."));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (gui::button(tr("Save"))) answer = UnsavedChoice::Save;
    ImGui::SameLine();
    if (gui::button(tr("Discard"))) answer = UnsavedChoice::Discard;
    ImGui::SameLine();
    if (gui::button(tr("Cancel"))) answer = UnsavedChoice::Cancel;
}

std::optional<UnsavedChoice> unsaved_prompt(std::string_view file, const gui::Frame& frame) {
    // Opened once and kept open while it is drawn each frame; opening it closes any open menu.
    if (!ImGui::IsPopupOpen(PROMPT_ID)) ImGui::OpenPopup(PROMPT_ID);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    std::optional<UnsavedChoice> clicked;
    const bool shown = ImGui::BeginPopupModal(PROMPT_ID, nullptr,
                                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                                  ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    if (shown) draw_unsaved_prompt(file, clicked);

    std::optional<UnsavedChoice> answer;
    if (clicked == UnsavedChoice::Save || frame.key_pressed(gui::Key::Enter)) answer = UnsavedChoice::Save;
    if (clicked == UnsavedChoice::Discard) answer = UnsavedChoice::Discard;
    if (clicked == UnsavedChoice::Cancel || frame.key_pressed(gui::Key::Escape)) answer = UnsavedChoice::Cancel;

    // A modal left open without being drawn would keep blocking the window.
    if (shown) {
        if (answer) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else if (answer) {
        ImGui::ClosePopupToLevel(0, true);
    }
    return answer;
}

void draw_save_question(SaveQuestionKind kind, std::string_view file, std::optional<bool>& answer) {
    const bool replace = kind == SaveQuestionKind::ReplaceOther;
    if (replace) {
        gui::heading(tr("{file} already exists. Replace it?", {{"file", file}}));
        gui::label(tr("Replacing it overwrites what the file holds now."));
    } else {
        gui::heading(tr("{file} was changed by another program since it was opened.", {{"file", file}}));
        gui::label(tr("Overwriting it replaces the other program's changes with this document."));
    }
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (gui::button(replace ? tr("Replace") : tr("Overwrite"))) answer = true;
    ImGui::SameLine();
    if (gui::button(tr("Cancel"))) answer = false;
}

std::optional<bool> save_question_prompt(SaveQuestionKind kind, std::string_view file, const gui::Frame& frame) {
    std::optional<bool> answer;
    const bool shown = begin_modal(QUESTION_ID);
    if (shown) draw_save_question(kind, file, answer);
    if (frame.key_pressed(gui::Key::Escape)) answer = false;
    end_modal(shown, answer.has_value());
    return answer;
}

}  // namespace zavu::ui
