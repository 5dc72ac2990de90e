#include "ui/gui/widgets.hpp"

#include "ui/gui/frame.hpp"
#include "ui/gui/state.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdlib>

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

// A text as ImGui holds it (16-bit characters); most texts need no change and are not copied.
class Shown {
public:
    explicit Shown(std::string_view text) : text_(text) {
        if (may_need_codes(text)) {
            owned_ = drawn_text(text);
            text_ = owned_;
        }
    }
    const char* begin() const { return text_.data(); }
    const char* end() const { return end_of(text_); }
    std::string str() const { return std::string(text_); }

private:
    std::string_view text_;
    std::string owned_;
};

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
    const Shown shown(text);
    ImGui::TextUnformatted(shown.begin(), shown.end());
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
    const Shown shown(text);
    ImGui::TextUnformatted(shown.begin(), shown.end());
    note_text(text);
    ImGui::PopFont();
    record(WidgetRecord::Kind::Heading, text);
}

bool button(std::string_view text) {
    // The text is the widget's id too; the shell never draws two buttons of one text in a window.
    const std::string label_text = Shown(text).str();
    const bool clicked = ImGui::Button(label_text.c_str());
    record(WidgetRecord::Kind::Button, text);
    return clicked;
}

bool button(std::string_view text, bool enabled) {
    const std::string label_text = Shown(text).str();
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label_text.c_str());
    ImGui::EndDisabled();
    record(WidgetRecord::Kind::Button, text, enabled);
    return clicked && enabled;
}

void hover_text(std::string_view text) {
    if (!ImGui::IsItemHovered()) return;
    const std::string tip = Shown(text).str();
    ImGui::SetTooltip("%s", tip.c_str());
    record(WidgetRecord::Kind::Label, text);
}

namespace {

bool lent_code(ImWchar c) { return c >= BorrowedCodes::FIRST && c <= BorrowedCodes::LAST; }

// Inserts the frame's typing held in UserData at the text cursor, over the selection.
int insert_typed(ImGuiInputTextCallbackData* data) {
    auto& typed = *static_cast<std::string*>(data->UserData);
    if (typed.empty()) return 0;
    if (data->HasSelection()) {
        const int from = std::min(data->SelectionStart, data->SelectionEnd);
        data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
        data->CursorPos = from;
    }
    data->InsertChars(data->CursorPos, typed.data(), typed.data() + typed.size());
    data->SelectionStart = data->SelectionEnd = data->CursorPos;
    typed.clear();
    return 0;
}

}  // namespace

bool input_text(const char* id, const char* hint, std::string& text) {
    std::string held = drawn_text(text);
    // The field drops typed private-use characters, as lent codes are: a frame's typing that
    // holds one is taken from the queue and inserted by the field's callback, in its order.
    std::string typed;
    ImGuiIO& io = ImGui::GetIO();
    if (ImGui::GetActiveID() == ImGui::GetID(id) &&
        std::any_of(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end(), lent_code)) {
        for (const ImWchar c : io.InputQueueCharacters) {
            if (c < 0x20 || c == 0x7F) continue;  // as the field drops them
            char encoded[5] = {};
            ImTextCharToUtf8(encoded, c);
            typed += encoded;
        }
        io.InputQueueCharacters.resize(0);
    }
    const ImGuiInputTextFlags flags = typed.empty() ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_CallbackAlways;
    const ImGuiInputTextCallback callback = typed.empty() ? nullptr : insert_typed;
    void* data = typed.empty() ? nullptr : &typed;
    const bool changed = hint ? ImGui::InputTextWithHint(id, hint, &held, flags, callback, data)
                              : ImGui::InputText(id, &held, flags, callback, data);
    if (changed) text = real_text(held);
    return changed;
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
    outcome.changed |= input_text(id, hint_text.c_str(), text);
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
    const std::string label_text = Shown(text).str();
    const bool clicked = ImGui::Selectable(label_text.c_str(), selected, ImGuiSelectableFlags_SelectOnClick, ImVec2(label_width(text), 0.0f));
    record(WidgetRecord::Kind::Button, text);
    return clicked;
}

float label_width(std::string_view text) {
    const Shown shown(text);
    return ImGui::CalcTextSize(shown.begin(), shown.end()).x;
}

float heading_width(std::string_view text) {
    ImFont* font = heading_font();
    const Shown shown(text);
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, shown.begin(), shown.end()).x;
}

float button_width(std::string_view text) { return label_width(text) + ImGui::GetStyle().FramePadding.x * 2; }

void center_next(float width) {
    const float available = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (available - width) / 2));
}

}  // namespace zavu::ui::gui
