// ui/gui/keys.hpp: logical keys and modifiers as the frame reports them.
#pragma once

#include <cstdint>

namespace zavu::ui::gui {

// Logical keys after the keyboard layout is applied. The numeric values double as the indices of
// ImGui's key-state array, so they stay below 512.
enum class Key : std::uint16_t {
    None = 0,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Enter, Escape, Tab, Backspace, Delete, Insert, Space,
    Home, End, PageUp, PageDown, ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
    Plus, Minus, Equals,
    Count,
};

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;

    bool operator==(const Modifiers&) const = default;
};

inline constexpr Modifiers NO_MODIFIERS{};
inline constexpr Modifiers CTRL{.ctrl = true};
inline constexpr Modifiers SHIFT{.shift = true};
inline constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};

// A press held with `held` matches a shortcut listed with `wanted`: Ctrl exactly as listed,
// Shift whenever listed (and ignored otherwise), Alt never looked at.
constexpr bool matches_logically(Modifiers held, Modifiers wanted) {
    return held.ctrl == wanted.ctrl && (!wanted.shift || held.shift);
}

}  // namespace zavu::ui::gui
