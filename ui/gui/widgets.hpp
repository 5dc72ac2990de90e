// ui/gui/widgets.hpp: the few widgets the shell draws itself, the theme's text colours, and the
// record of drawn widgets that the headless runner keeps for tests.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zavu::ui::gui {

// Colours that ImGui's style does not have, following the applied theme.
struct Visuals {
    bool dark = true;
    ImVec4 error_text{1.0f, 0.0f, 0.0f, 1.0f};
    ImVec4 warning_text{1.0f, 0.56f, 0.0f, 1.0f};
};
// The visuals of the current frame (the dark ones outside a runner).
const Visuals& visuals();

struct WidgetRecord {
    enum class Kind { Label, Heading, Button, Menu, MenuItem, Checkbox, Separator, TextField };
    Kind kind = Kind::Label;
    std::string text;  // a text field's hint
    ImVec2 min, max;  // screen rectangle
    bool enabled = true;
    bool checked = false;  // a checkbox's value as drawn

    ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

void label(std::string_view text);
void colored_label(const ImVec4& color, std::string_view text);
void wrapped_label(std::string_view text);
void heading(std::string_view text);
bool button(std::string_view text);  // true when clicked this frame
// A button that can be drawn disabled; a disabled one is never clicked.
bool button(std::string_view text, bool enabled);
// Text shown by the pointer while it rests on the widget drawn last.
void hover_text(std::string_view text);
// A button drawn as selected or not, as wide as its text; its id is the text within the
// current id scope. True when pressed this frame: it acts on the press, before a text field
// that the same press takes the focus from has ended its edit.
bool selectable(std::string_view text, bool selected);

// How a text field takes the keyboard focus in this frame.
enum class FieldFocus : std::uint8_t {
    Keep,        // no request
    Take,        // the toolkit's own selection
    SelectAll,   // the whole text selected, the text cursor at its end
};
// How a text field fared in one frame. Only one of `entered` and `escaped` is ever set.
struct FieldOutcome {
    bool changed = false;  // the text was edited
    bool entered = false;  // the field let go of the focus by Enter
    bool escaped = false;  // the field let go of the focus by Escape; its text is kept as typed
};
// What a text field selects in the frame in which it takes the keyboard focus, before that
// frame draws it: the toolkit's choice (all, when focused by a request), nothing with the text
// cursor at the end, or all with the cursor at the end.
enum class FocusSelection : std::uint8_t { Toolkit, CaretAtEnd, All };
// ImGui's single-line text field over `text`, which it holds and draws with 16-bit characters
// (BorrowedCodes); `text` is written only when the user edits it. True when edited.
bool input_text(const char* id, const char* hint, std::string& text, FocusSelection on_focus = FocusSelection::Toolkit);

// A single-line text field bound to `text`, showing `hint` while empty; `id` ("##name") is its
// widget id, so the field keeps its state whatever it shows.
FieldOutcome text_field(const char* id, std::string_view hint, std::string& text, float width, FieldFocus focus);
// The widget drawn last takes the keyboard focus again in the next frame.
void refocus_last_item();
// For a widget that waits for the keyboard focus, before it is drawn: asks the toolkit to focus
// it. A request takes effect on the next frame; one made while the last may still do so is left
// out, since a request pending while the widget holds the focus keeps it against a click
// elsewhere. `afresh` asks in any case.
void ask_for_focus(ImGuiID widget, bool afresh = false);

// Places the next item of the current row so that, `width` wide, it ends at the right edge.
void align_right(float width);

// Widths, so that callers can lay a row or a centred column out before drawing.
float label_width(std::string_view text);
float heading_width(std::string_view text);
float button_width(std::string_view text);

// Moves the cursor so that an item `width` wide is centred in the available width.
void center_next(float width);

}  // namespace zavu::ui::gui
