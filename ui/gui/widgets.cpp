#include "ui/gui/widgets.hpp"

#include "ui/gui/frame.hpp"
#include "ui/gui/state.hpp"
#include "ui/gui/text_bound.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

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

// A text as ImGui is to draw it: no longer than a widget draws, in 16-bit characters. Most
// texts need neither change and are not copied.
class Shown {
public:
    explicit Shown(std::string_view text) : shown_(text) {
        if (text.size() > DRAWN_TEXT_LIMIT) {
            bounded_ = bounded_text(text);
            shown_ = bounded_;
        }
        text_ = shown_;
        if (may_need_codes(shown_)) {
            owned_ = drawn_text(shown_);
            text_ = owned_;
        }
    }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;
    const char* begin() const { return text_.data(); }
    const char* end() const { return end_of(text_); }
    std::string str() const { return std::string(text_); }
    // What is drawn, in the caller's characters.
    std::string_view shown() const { return shown_; }

private:
    std::string_view shown_;
    std::string_view text_;
    std::string bounded_;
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
    record(WidgetRecord::Kind::Label, shown.shown());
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
    note_text(shown.shown());
    ImGui::PopFont();
    record(WidgetRecord::Kind::Heading, shown.shown());
}

bool button(std::string_view text) {
    // The text is the widget's id too; the shell never draws two buttons of one text in a window.
    const Shown shown(text);
    const std::string label_text = shown.str();
    const bool clicked = ImGui::Button(label_text.c_str());
    record(WidgetRecord::Kind::Button, shown.shown());
    return clicked;
}

bool button(std::string_view text, bool enabled) {
    const Shown shown(text);
    const std::string label_text = shown.str();
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label_text.c_str());
    ImGui::EndDisabled();
    record(WidgetRecord::Kind::Button, shown.shown(), enabled);
    return clicked && enabled;
}

void hover_text(std::string_view text) {
    if (!ImGui::IsItemHovered()) return;
    const Shown shown(text);
    const std::string tip = shown.str();
    ImGui::SetTooltip("%s", tip.c_str());
    record(WidgetRecord::Kind::Label, shown.shown());
}

namespace {

bool lent_code(ImWchar c) { return c >= BorrowedCodes::FIRST && c <= BorrowedCodes::LAST; }

// What the field's callback does within the toolkit's frame of the field, before it is drawn.
struct FieldCallback {
    std::string typed;               // the frame's typing, inserted at the text cursor
    FocusSelection on_focus = FocusSelection::Toolkit;
    bool may_take_focus = false;     // the field was not active before this frame
};

// The callback runs only while the field is active: the first time in a frame in which it was
// not, the field has just taken the focus, and its selection is set before anything is drawn.
int field_callback(ImGuiInputTextCallbackData* data) {
    auto& field = *static_cast<FieldCallback*>(data->UserData);
    if (std::exchange(field.may_take_focus, false)) {
        data->CursorPos = data->SelectionEnd = data->BufTextLen;
        data->SelectionStart = field.on_focus == FocusSelection::All ? 0 : data->BufTextLen;
    }
    if (field.typed.empty()) return 0;
    if (data->HasSelection()) {
        const int from = std::min(data->SelectionStart, data->SelectionEnd);
        data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
        data->CursorPos = from;
    }
    data->InsertChars(data->CursorPos, field.typed.data(), field.typed.data() + field.typed.size());
    data->SelectionStart = data->SelectionEnd = data->CursorPos;
    field.typed.clear();
    return 0;
}

}  // namespace

bool input_text(const char* id, const char* hint, std::string& text, FocusSelection on_focus) {
    std::string held = drawn_text(text);
    const bool active = ImGui::GetActiveID() == ImGui::GetID(id);
    FieldCallback field{{}, on_focus, !active && on_focus != FocusSelection::Toolkit};
    // The field drops typed private-use characters, as lent codes are: a frame's typing that
    // holds one is taken from the queue and inserted by the field's callback, in its order.
    ImGuiIO& io = ImGui::GetIO();
    if (active && std::any_of(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end(), lent_code)) {
        for (const ImWchar c : io.InputQueueCharacters) {
            if (c < 0x20 || c == 0x7F) continue;  // as the field drops them
            char encoded[5] = {};
            ImTextCharToUtf8(encoded, c);
            field.typed += encoded;
        }
        io.InputQueueCharacters.resize(0);
    }
    const bool called = !field.typed.empty() || field.may_take_focus;
    const ImGuiInputTextFlags flags = called ? ImGuiInputTextFlags_CallbackAlways : ImGuiInputTextFlags_None;
    const ImGuiInputTextCallback callback = called ? field_callback : nullptr;
    void* data = called ? &field : nullptr;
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
    FocusSelection on_focus = FocusSelection::Toolkit;
    if (storage->GetBool(waiting_key)) {
        if (storage->GetBool(select_all_key)) on_focus = FocusSelection::All;
        else if (storage->GetBool(typed_key)) on_focus = FocusSelection::CaretAtEnd;
    }
    ImGui::SetNextItemWidth(width);
    outcome.changed |= input_text(id, hint_text.c_str(), text, on_focus);
    if (ImGui::GetActiveID() == widget && storage->GetBool(waiting_key)) {
        storage->SetBool(waiting_key, false);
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
    const Shown shown(text);
    const ImVec2 size = ImGui::CalcTextSize(shown.begin(), shown.end());
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    // The toolkit would read "##" in a label as the start of its id and not draw what follows:
    // the id is the whole text, and the text is drawn here, where the toolkit draws a label.
    ImGui::PushID(shown.begin(), shown.end());
    const bool clicked = ImGui::Selectable("##", selected, ImGuiSelectableFlags_SelectOnClick, ImVec2(size.x, 0.0f));
    ImGui::PopID();
    if (ImGui::IsItemVisible()) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const ImVec4 clip(min.x, min.y, max.x, max.y);
        ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, ImGui::GetColorU32(ImGuiCol_Text),
                                            shown.begin(), shown.end(), 0.0f, &clip);
    }
    record(WidgetRecord::Kind::Button, shown.shown());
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
