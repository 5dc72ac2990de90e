// ui/gui/app.hpp: what a program hands the GUI runners: its application object and window options.
#pragma once

#include "ui/gui/context.hpp"
#include "ui/gui/frame.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zavu::ui::gui {

// The application interface: the runner calls update once per frame on the main thread.
class App {
public:
    virtual ~App() = default;
    virtual void update(GuiContext& context, Frame& frame) = 0;
};

// Given to the application creator, which runs once after the window and the context exist and
// before the first frame.
struct CreationContext {
    std::shared_ptr<GuiContext> context;
};

using AppCreator = std::function<std::unique_ptr<App>(CreationContext&)>;

// Window options; sizes in logical pixels. Nothing else is set: no icon, the toolkit's defaults.
struct WindowOptions {
    std::string title;
    std::string app_id;  // reported to the desktop (X11 WM_CLASS, Wayland app id)
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
};

struct RunError {
    std::string description;  // the toolkit's own words
};

}  // namespace zavu::ui::gui
