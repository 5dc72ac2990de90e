#include "ui/gui/widgets.hpp"

#include "ui/gui/frame.hpp"
#include "ui/gui/state.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace zavu::ui::gui {

namespace {

const Visuals DARK_VISUALS{true, {1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.56f, 0.0f, 1.0f}};
const Visuals LIGHT_VISUALS{false, {0.78f, 0.0f, 0.0f, 1.0f}, {0.85f, 0.35f, 0.0f, 1.0f}};

// Every widget's text passes here, drawn with the current font.
void record(WidgetRecord::Kind kind, std::string_view text, bool enabled = true) {
    note_text(text);
    GuiState* state = current_state();
    if (!state || !state->trace) return;
    state->trace->push_back(
        WidgetRecord{kind, std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled});
}

const char* end_of(std::string_view text) { return text.data() + text.size(); }

// A text field's wait for the keyboard focus, in the window's storage: whether it waits, whether
// it selects all once it has the focus, and whether text was typed into it meanwhile.
struct FieldWait {
    ImGuiID waiting, select_all, typed;
};

FieldWait field_wait_keys(ImGuiID widget) {
    return {ImHashStr("waiting", 0, widget), ImHashStr("select_all", 0, widget),
            ImHashStr("typed_while_waiting", 0, widget)};
}

void start_field_wait(ImGuiID widget, bool select_all) {
    const FieldWait keys = field_wait_keys(widget);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    storage->SetBool(keys.waiting, true);
    storage->SetBool(keys.select_all, select_all);
    storage->SetBool(keys.typed, false);
}

}  // namespace

GuiState* current_state() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<GuiState*>(ImGui::GetIO().UserData);
}

void apply_theme(GuiState& state, ThemePreference preference) {
    if (preference == ThemePreference::Light) {
        ImGui::StyleColorsLight();
        state.visuals = LIGHT_VISUALS;
    } else {
        ImGui::StyleColorsDark();
        state.visuals = DARK_VISUALS;
    }
    state.applied_theme = preference;
}

const Visuals& visuals() {
    const GuiState* state = current_state();
    return state ? state->visuals : DARK_VISUALS;
}

void label(std::string_view text) {
    ImGui::TextUnformatted(text.data(), end_of(text));
    record(WidgetRecord::Kind::Label, text);
}

void colored_label(const ImVec4& color, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    label(text);
    ImGui::PopStyleColor();
}

void wrapped_label(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    label(text);
    ImGui::PopTextWrapPos();
}

void heading(std::string_view text) {
    ImGui::PushFont(heading_font());
    ImGui::TextUnformatted(text.data(), end_of(text));
    note_text(text);
    ImGui::PopFont();
    record(WidgetRecord::Kind::Heading, text);
}

bool button(std::string_view text) {
    // The text is the widget's id too; the shell never draws two buttons of one text in a window.
    const std::string label_text(text);
    const bool clicked = ImGui::Button(label_text.c_str());
    record(WidgetRecord::Kind::Button, text);
    return clicked;
}

bool button(std::string_view text, bool enabled) {
    const std::string label_text(text);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label_text.c_str());
    ImGui::EndDisabled();
    record(WidgetRecord::Kind::Button, text, enabled);
    return clicked && enabled;
}

void hover_text(std::string_view text) {
    if (!ImGui::IsItemHovered()) return;
    const std::string tip(text);
    ImGui::SetTooltip("%s", tip.c_str());
    record(WidgetRecord::Kind::Label, text);
}

FieldOutcome text_field(const char* id, std::string_view hint, std::string& text, float width, FieldFocus focus) {
    const ImGuiID widget = ImGui::GetID(id);
    // The focus request takes effect when the field is next drawn, or later on a busy frame; the
    // wish to select all and the wait for the focus are kept in the window's storage meanwhile.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const FieldWait keys = field_wait_keys(widget);
    const ImGuiID select_all_key = keys.select_all, waiting_key = keys.waiting, typed_key = keys.typed;
    if (focus != FieldFocus::Keep) {
        // A field that holds the focus already is let go first, so that it is focused afresh
        // and its selection can be set anew.
        if (ImGui::GetActiveID() == widget) ImGui::ClearActiveID();
        start_field_wait(widget, focus == FieldFocus::SelectAll);
    }
    FieldOutcome outcome;
    const bool waiting = storage->GetBool(waiting_key) && ImGui::GetActiveID() != widget;
    if (waiting) {
        // Typed before the field holds the focus: the field's all the same, as if it had it.
        if (const std::string typed = take_typed_text(); !typed.empty()) {
            if (storage->GetBool(select_all_key)) text.clear();
            text += typed;
            storage->SetBool(select_all_key, false);
            storage->SetBool(typed_key, true);
            outcome.changed = true;
        }
        ask_for_focus(widget, focus != FieldFocus::Keep);
    }
    // The toolkit puts the text back as it was when the field took the focus on Escape; the
    // user's typing stays instead.
    const std::string before = text;
    const std::string hint_text(hint);
    ImGui::SetNextItemWidth(width);
    outcome.changed |= ImGui::InputTextWithHint(id, hint_text.c_str(), &text);
    if (ImGui::GetActiveID() == widget && storage->GetBool(waiting_key)) {
        storage->SetBool(waiting_key, false);
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(widget)) {
            const bool select_all = storage->GetBool(select_all_key);
            if (select_all || storage->GetBool(typed_key)) {
                state->Stb.select_start = select_all ? 0 : state->CurLenW;
                state->Stb.cursor = state->Stb.select_end = state->CurLenW;
            }
        }
        storage->SetBool(select_all_key, false);
    }
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true);
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true);
    if (ImGui::IsItemDeactivated() || (waiting && (escape || enter))) {
        if (escape) {
            outcome.escaped = true;
            storage->SetBool(waiting_key, false);
            if (text != before) {
                text = before;
                outcome.changed = false;
            }
        } else if (enter) {
            outcome.entered = true;
        }
    }
    note_text(text);
    record(WidgetRecord::Kind::TextField, hint);
    return outcome;
}

void ask_for_focus(ImGuiID widget, bool afresh) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImHashStr("focus_asked", 0, widget);
    const int now = ImGui::GetFrameCount();
    if (!afresh && now - storage->GetInt(key, -2) < 2) return;
    storage->SetInt(key, now);
    ImGui::SetKeyboardFocusHere();
}

void refocus_last_item() {
    ImGui::SetKeyboardFocusHere(-1);
    // A text field waits for the focus again, and takes what is typed meanwhile.
    start_field_wait(ImGui::GetItemID(), false);
}

void align_right(float width) {
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
}

bool selectable(std::string_view text, bool selected) {
    const std::string label_text(text);
    const bool clicked = ImGui::Selectable(label_text.c_str(), selected, ImGuiSelectableFlags_SelectOnClick, ImVec2(label_width(text), 0.0f));
    record(WidgetRecord::Kind::Button, text);
    return clicked;
}

float label_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), end_of(text)).x; }

float heading_width(std::string_view text) {
    ImFont* font = heading_font();
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), end_of(text)).x;
}

float button_width(std::string_view text) { return label_width(text) + ImGui::GetStyle().FramePadding.x * 2; }

void center_next(float width) {
    const float available = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (available - width) / 2));
}

}  // namespace zavu::ui::gui
