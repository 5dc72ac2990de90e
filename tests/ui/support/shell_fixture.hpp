// tests/ui/support/shell_fixture.hpp: a shell around a stand-in view with a.ods open, on a desktop
// whose file dialogs are the stand-in zenity, driven frame by frame through menus, keys and the
// prompt's buttons.
#pragma once

#include "core/value.hpp"
#include "ui/gui/headless.hpp"
#include "ui/gui/menu_widgets.hpp"
#include "ui/i18n.hpp"
#include "ui/shell.hpp"
#include "ui/support/desktop.hpp"
#include "ui/support/documents.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavu::ui::testing {

// Holds what the shell installs and records how the menu row and the frame reach it.
struct CommandView : HoldingView {
    bool editing = false;
    std::optional<bool> menu_enabled;  // as the last draw of the view's menu was told
    int refreshes = 0;
    int view_menu_calls = 0;
    bool draw_text_field = false;      // a text field in the central area, for focus tests
    std::string field_text;
    std::vector<gui::Key> keys_seen;   // presses that reached the widgets in the central area
    std::vector<gui::Key> watched_keys;

    void refresh_after_restore() { ++refreshes; }
    std::string_view menu_label() const { return "Sheet"; }
    void menu(bool enabled) {
        menu_enabled = enabled;
        gui::menu_item("Insert row above", enabled);
    }
    bool is_editing() const { return editing; }
    void view_menu_items() {
        ++view_menu_calls;
        gui::menu_separator();
        gui::menu_item("Copy the sheet as tab-separated text");
    }
    void ui(UndoHistory&, bool, float) {
        for (gui::Key key : watched_keys)
            if (ImGui::IsKeyPressed(static_cast<int>(key), true)) keys_seen.push_back(key);
        if (draw_text_field) {
            char buffer[64] = {};
            field_text.copy(buffer, sizeof buffer - 1);
            if (ImGui::InputText("##field", buffer, sizeof buffer)) field_text = buffer;
        }
    }
};

using CommandShell = ShellApp<CommandView>;

// The text in A1 of the open document.
inline std::string first_cell(const CommandShell& shell) {
    const core::Document& document = *shell.view.document;
    const core::CellAt cell = core::cell_at(document.content, document.sheets.at(0), 0, 0);
    return cell.element ? core::cell_paragraph_text(cell.element->children()) : std::string();
}

struct ShellFixture {
    ScopedEnv env;
    TempDir dir;
    std::filesystem::path folder = dir / "docs";
    std::filesystem::path file = folder / "a.ods";
    std::optional<FakeZenity> zenity;
    CommandShell shell{CommandView{}, "qelg", "ods", "OpenDocument Spreadsheet"};
    gui::HeadlessRunner runner;

    // With a.ods open (A1 "old") unless told otherwise; every dialog is cancelled.
    explicit ShellFixture(bool open = true) {
        install_catalog(std::nullopt);
        use_no_session_bus(env);
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        answer_dialogs("", 1);
        std::filesystem::create_directory(folder);
        write_bytes(file, spreadsheet_package("old"));
        if (open) shell.open_path(*runner.context(), file);
        runner.frames(shell, 2);
    }

    // The next file dialogs print `output` and exit with `status` (1: cancelled).
    void answer_dialogs(const std::string& output, int status = 0) {
        zenity.reset();
        zenity.emplace(output, status);
    }

    // One unsaved change: A1 becomes `text`, after its undo step.
    void change(const std::string& text = "new") {
        shell.history.push_snapshot(shell.view.document->content);
        ASSERT_TRUE(shell.view.document->set_cell(0, 0, 0, core::CellValue::parse_input(text)));
    }

    // Clicks the widget drawn with `text` in the last frame and runs the frames of the click.
    void click(std::string_view text) {
        const gui::WidgetRecord* widget = runner.find_widget(text);
        ASSERT_NE(widget, nullptr) << "no widget \"" << text << "\" among: " << drawn();
        runner.click(widget->center());
        runner.frames(shell);
    }

    // Opens a menu of the menu row: its items are drawn in the last frame afterwards.
    void open_menu(std::string_view name) {
        click(name);
        runner.frame(shell);
    }

    void choose(std::string_view menu_name, std::string_view item) {
        open_menu(menu_name);
        click(item);
        runner.frame(shell);
    }

    void press(gui::Key key, gui::Modifiers modifiers = gui::NO_MODIFIERS) {
        runner.press(key, modifiers);
        runner.frames(shell);
        runner.frame(shell);
    }

    std::string drawn() const {
        std::string texts;
        for (const gui::WidgetRecord& w : runner.widgets()) texts += "[" + w.text + "] ";
        return texts;
    }

    bool prompt_shown() const { return runner.find_widget("Save changes to a.ods?") != nullptr; }

    const gui::WidgetRecord* item(std::string_view text) const { return runner.find_widget(text); }
};

}  // namespace zavu::ui::testing
