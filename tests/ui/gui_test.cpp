/*
 * Drives a ScriptedApp through a HeadlessRunner. Each test queues input on the runner (presses,
 * typed text, clipboard actions, clicks, close requests), then runs one or more frames. During
 * each frame the app's update records the frame's events and runs an optional body that can query
 * ImGui, consume keys or issue window commands. Between them, the tests cover how queued input is
 * split into frames, how consuming a key hides it from ImGui and from later consumers, modifier
 * matching, clipboard shortcuts, window commands, theme and font changes, idle frame scheduling,
 * and sizing text by its em.
 */
#include "ui/gui/frame_loop.hpp"
#include "ui/gui/headless.hpp"
#include "ui/gui/input.hpp"
#include "ui/gui/widgets.hpp"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace zavu::ui::gui {
namespace {

// An application made of one function, which sees the frame and may draw.
struct ScriptedApp : App {
    // Optional; when empty, update only records the frame's events.
    std::function<void(GuiContext&, Frame&)> body;
    // One entry per update call, copied out of the frame so it outlives the frame.
    std::vector<std::vector<Event>> seen;

    // The events are recorded before body runs, so seen holds what the frame delivered, even where
    // body later consumes some of them.
    void update(GuiContext& context, Frame& frame) override {
        seen.emplace_back(frame.events().begin(), frame.events().end());
        if (body) body(context, frame);
    }
};

// Keeps the key of each KeyPress in order and skips every other kind of event.
std::vector<Key> presses(const std::vector<Event>& events) {
    std::vector<Key> keys;
    for (const Event& e : events)
        if (const auto* p = std::get_if<KeyPress>(&e)) keys.push_back(p->key);
    return keys;
}

// frame_batch_size returns how many leading items fit in one frame. The loop takes batches until
// the queue is empty. In {P1, O, R1, P2, O, R2}, R1 is the second change of key 1, so the first
// frame is {P1, O}. R2 is the second change of key 2, so the next frame is {R1, P2, O}, and R2 is
// left alone in the last.
TEST(FrameBatch, SplitsBeforeTheSecondChangeOfOneKey) {
    // Each item: role and id; the expected sizes of the successive frames.
    struct Item { InputRole role; int id; };
    const auto P = [](int id) { return Item{InputRole::Press, id}; };
    const auto R = [](int id) { return Item{InputRole::Release, id}; };
    // Other-role items never end a batch, as the {O, O, O} case shows with one frame of 3.
    const Item O{InputRole::Other, 0};
    const std::vector<std::pair<std::vector<Item>, std::vector<std::size_t>>> cases = {
        {{P(1), R(1)}, {1, 1}},
        {{P(1), O, R(1), P(2), O, R(2)}, {2, 3, 1}},
        {{R(1), P(1), R(1)}, {1, 1, 1}},  // a release and a new press would look like a held key
        {{R(1), P(2), R(2)}, {2, 1}},
        {{P(1), P(2), R(2), R(1)}, {2, 2}},
        {{P(1), P(1), P(1)}, {1, 1, 1}},  // auto-repeats are presses of their own
        {{O, O, O}, {3}},
    };
    for (const auto& [items, sizes] : cases) {
        std::vector<Item> queue = items;
        std::vector<std::size_t> got;
        while (!queue.empty()) {
            // The lambda tells frame_batch_size which key and role each Item has.
            const std::size_t n = frame_batch_size<Item>(queue, [](const Item& i) { return InputClass{i.role, i.id}; });
            got.push_back(n);
            // Every expected size is at least 1, so each pass shrinks the queue and the loop ends.
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(got, sizes);
    }
}

// Both Tab presses are queued before any frame runs. The batch rule puts them into separate
// frames, and ImGui must report each press in the same frame as the app's events.
TEST(HeadlessFrames, QuickPressAndReleaseReachImGuiAndTheFrame) {
    HeadlessRunner runner;
    ScriptedApp app;
    std::vector<bool> imgui_saw;
    app.body = [&](GuiContext&, Frame&) {
        // With repeat set to false, only a fresh press counts, not a repeat of a held key.
        imgui_saw.push_back(ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false));
    };
    runner.press(Key::Tab);
    runner.press(Key::Tab);
    runner.frames(app);
    // Both presses are seen, each by the frame and by ImGui in the same frame.
    std::vector<bool> frame_saw;
    // A frame counts only if its presses are exactly one Tab. Comparing the whole vectors also
    // requires ImGui to see nothing in frames without a press.
    for (const auto& events : app.seen) frame_saw.push_back(presses(events) == std::vector<Key>{Key::Tab});
    EXPECT_EQ(frame_saw, imgui_saw);
    EXPECT_EQ(std::count(frame_saw.begin(), frame_saw.end(), true), 2);
}

// Ctrl+Shift+Z is pressed. After one consume_key, the second consume, ImGui and key_pressed must
// all miss Z in that same frame.
TEST(HeadlessFrames, ConsumedKeyIsSeenByNoLaterWidgetNorLaterConsumer) {
    HeadlessRunner runner;
    ScriptedApp app;
    // widget_saw and still_listed start true, so the test fails if body never ran on a frame with
    // events.
    bool consumed = false, again = false, widget_saw = true, still_listed = true;
    app.body = [&](GuiContext&, Frame& frame) {
        // Frames without events return early and keep the values from the frame that held the
        // press.
        if (frame.events().empty()) return;
        consumed = frame.consume_key(CTRL, Key::Z);  // Shift is not listed, so Ctrl+Shift+Z matches
        again = frame.consume_key(CTRL, Key::Z);
        widget_saw = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Z), false);
        still_listed = frame.key_pressed(Key::Z);
    };
    runner.press(Key::Z, CTRL_SHIFT);
    runner.frame(app);
    EXPECT_TRUE(consumed);
    EXPECT_FALSE(again);
    EXPECT_FALSE(widget_saw);
    EXPECT_FALSE(still_listed);
}

// Wraps each TextInput in brackets, so event boundaries stay visible: two events "a" and "b" give
// "[a][b]", not "ab".
std::string texts(std::span<const Event> events) {
    std::string all;
    for (const Event& e : events)
        if (const auto* t = std::get_if<TextInput>(&e)) all += "[" + t->text + "]";
    return all;
}

// Reads ImGui's pending character queue, cast to char, which is enough for the ASCII text these
// tests compare.
std::string imgui_queue() {
    std::string all;
    for (const ImWchar c : ImGui::GetIO().InputQueueCharacters) all += static_cast<char>(c);
    return all;
}

// "a" is typed, then Shift+F3 is pressed, typing "#". Consuming the press must drop "#" from both
// the frame's events and ImGui's character queue, leaving only "a".
TEST(HeadlessFrames, AConsumedPressTakesTheTextItTypedAlong) {
    HeadlessRunner runner;
    ScriptedApp app;
    std::string after, queue;
    app.body = [&](GuiContext&, Frame& frame) {
        if (frame.events().empty()) return;
                frame.consume_key(SHIFT, Key::F3);
        after = texts(frame.events());
        queue = imgui_queue();
    };
    runner.type("a");
    // The third argument is the text the key types while pressed.
    runner.press(Key::F3, SHIFT, "#");  // a shortcut whose key types, as some layouts do
    runner.frame(app);
    EXPECT_EQ(after, "[a]");
    EXPECT_EQ(queue, "a") << "no widget drawn afterwards types it";
}

// Text typed with Ctrl held is dropped, with or without Shift. Ctrl plus Alt, as AltGr reports
// itself, still types "@". Shift alone types as usual.
TEST(HeadlessFrames, KeysHeldWithCtrlTypeNothingButAltGrDoes) {
    struct Case { Modifiers held; const char* text; std::string typed; };
    const std::vector<Case> cases = {
        {CTRL, "+", ""}, {CTRL_SHIFT, "Z", ""}, {{.ctrl = true, .alt = true}, "@", "[@]"}, {SHIFT, "A", "[A]"},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh runner and app, so no state carries over between cases.
        HeadlessRunner runner;
        ScriptedApp app;
        runner.press(Key::Plus, c.held, c.text);
        runner.frames(app);
        std::string typed;
        for (const auto& events : app.seen) typed += texts(events);
        EXPECT_EQ(typed, c.typed) << c.text;
    }
}

// For each of the keys Enter, Tab and Escape, the first frame gets "a" and the key press, and "b",
// typed while the key is down, must wait for the second frame.
TEST(HeadlessFrames, TextAfterTheKeyThatEndsATextFieldsEditingWaitsForTheNextFrame) {
    for (const Key key : {Key::Enter, Key::Tab, Key::Escape}) {
        HeadlessRunner runner;
        ScriptedApp app;
        runner.type("a");
        runner.press(key, {}, "b");  // "b" typed while the key is still down
        runner.frames(app);
        // Guards the index into seen[1] below.
        ASSERT_GE(app.seen.size(), 2u);
        EXPECT_EQ(texts(app.seen[0]), "[a]");
        EXPECT_EQ(presses(app.seen[0]), std::vector<Key>{key});
        EXPECT_EQ(texts(app.seen[1]), "[b]");
    }
}

// A match needs every wanted modifier to be held. An extra Shift or Alt is tolerated, but a held
// Ctrl does not match a request with no modifiers.
TEST(HeadlessFrames, ConsumeMatchesModifiersLogically) {
    struct Case { Modifiers held, wanted; bool match; };
    const std::vector<Case> cases = {
        {CTRL, CTRL, true},           {CTRL_SHIFT, CTRL, true},  {CTRL, CTRL_SHIFT, false},
        {NO_MODIFIERS, CTRL, false},  {CTRL, NO_MODIFIERS, false}, {{.ctrl = true, .alt = true}, CTRL, true},
        {SHIFT, SHIFT, true},         {NO_MODIFIERS, SHIFT, false},
    };
    for (const Case& c : cases) {
        HeadlessRunner runner;
        ScriptedApp app;
        bool matched = false;
        // The |= keeps a match from any frame, since the press may not land in the first one.
        app.body = [&](GuiContext&, Frame& frame) { matched |= frame.consume_key(c.wanted, Key::F3); };
        runner.press(Key::F3, c.held);
        runner.frames(app);
        EXPECT_EQ(matched, c.match) << c.held.ctrl << c.held.shift << c.held.alt << " / " << c.wanted.ctrl
                                    << c.wanted.shift;
    }
}

// Ctrl+C and Ctrl+Insert must turn into Copy, Ctrl+X and Shift+Delete into Cut, and Ctrl+V and
// Shift+Insert into Paste. The same keys without modifiers stay plain key events.
TEST(HeadlessFrames, ClipboardKeysBecomeClipboardEvents) {
    struct Case { Key key; Modifiers modifiers; int kind; };  // kind: 0 copy, 1 cut, 2 paste, -1 key
    const std::vector<Case> cases = {
        {Key::C, CTRL, 0},   {Key::Insert, CTRL, 0},  {Key::X, CTRL, 1},     {Key::Delete, SHIFT, 1},
        {Key::V, CTRL, 2},   {Key::Insert, SHIFT, 2}, {Key::C, NO_MODIFIERS, -1}, {Key::Delete, NO_MODIFIERS, -1},
        {Key::Insert, NO_MODIFIERS, -1},
    };
    for (const Case& c : cases) {
        HeadlessRunner runner;
        // Set beforehand so that a Paste event must carry this exact text.
        runner.set_clipboard("a\tb\n");
        ScriptedApp app;
        runner.press(c.key, c.modifiers);
        runner.frame(app);
        // Exactly one event per case: a clipboard shortcut replaces its key press rather than
        // adding to it.
        ASSERT_EQ(app.seen.at(0).size(), 1u);
        const Event& e = app.seen[0][0];
        const int kind = std::holds_alternative<Copy>(e) ? 0 : std::holds_alternative<Cut>(e) ? 1
                       : std::holds_alternative<Paste>(e) ? 2 : -1;
        EXPECT_EQ(kind, c.kind) << static_cast<int>(c.key);
        if (const auto* paste = std::get_if<Paste>(&e)) {
            EXPECT_EQ(paste->text, "a\tb\n");
        }
    }
}

// Typed text and scripted clipboard actions arrive in the one frame, in the order they were
// queued. The non-ASCII "ä" must pass through unchanged.
TEST(HeadlessFrames, ScriptedEventsArriveInOrder) {
    HeadlessRunner runner;
    ScriptedApp app;
    runner.type("ä");
    runner.copy();
    runner.paste("x");
    runner.cut();
    runner.frame(app);
    const auto& events = app.seen.at(0);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<TextInput>(events[0]).text, "ä");
    EXPECT_TRUE(std::holds_alternative<Copy>(events[1]));
    EXPECT_EQ(std::get<Paste>(events[2]).text, "x");
    EXPECT_TRUE(std::holds_alternative<Cut>(events[3]));
}

TEST(HeadlessFrames, ClickOnAButtonOverTwoFrames) {
    HeadlessRunner runner;
    ScriptedApp app;
    int clicks = 0;
    app.body = [&](GuiContext&, Frame&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("w");
        if (button("Press me")) ++clicks;
        ImGui::End();
    };
    // Two frames first, so the button is laid out and recorded with its position before it is
    // looked up.
    runner.frames(app, 2);
    // Looks up the recorded widget by its label, giving null when nothing matches.
    const WidgetRecord* b = runner.find_widget("Press me");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, WidgetRecord::Kind::Button);
    // Clicks the centre of the button's recorded rectangle, then runs frames so the press and
    // release reach ImGui, and expects exactly one click.
    runner.click(b->center());
    runner.frames(app);
    EXPECT_EQ(clicks, 1);
}

// While the close is cancelled, the window stays open. Once the body stops cancelling, the next
// request closes it. frame.close() closes without any request.
TEST(HeadlessFrames, WindowCommandsAreRecorded) {
    HeadlessRunner runner;
    ScriptedApp app;
    bool cancel = true;
    app.body = [&](GuiContext&, Frame& frame) {
        // The title is set on every frame but is recorded only when it changes.
        frame.set_title("one");
        if (frame.close_requested() && cancel) frame.cancel_close();
    };
    runner.request_close();
    runner.frame(app);
    // last_frame exposes the state of the frame that just ran.
    EXPECT_TRUE(runner.last_frame().close_requested());
    EXPECT_FALSE(runner.closed());
    runner.frame(app);
    EXPECT_EQ(runner.title_changes(), std::vector<std::string>{"one"});  // sent twice, changed once

    cancel = false;
    runner.request_close();
    runner.frame(app);
    EXPECT_TRUE(runner.closed());

    HeadlessRunner other;
    ScriptedApp closer;
    closer.body = [](GuiContext&, Frame& frame) { frame.close(); };
    other.frame(closer);
    EXPECT_TRUE(other.closed());
}

// request_repaint calls the waker right away, once per call. Theme and font changes made between
// frames take effect when the next frame begins.
TEST(GuiContext, RepaintWakesAndThemeAndFontsApplyWhenTheNextFrameBegins) {
    HeadlessRunner runner;
    ScriptedApp app;
    int wakes = 0;
    runner.context()->set_waker([&wakes] { ++wakes; });
    runner.context()->request_repaint();
    EXPECT_EQ(wakes, 1);

    std::vector<bool> dark;
    std::vector<ImFont*> mono;
    app.body = [&](GuiContext&, Frame&) {
        dark.push_back(visuals().dark);
        mono.push_back(font("monospace"));
        // An unknown family falls back to the proportional font.
        EXPECT_EQ(font("No Such Family"), font("proportional"));
    };
    runner.frame(app);
    EXPECT_TRUE(runner.repaint_requested());
    runner.context()->set_theme_preference(ThemePreference::Light);
    EXPECT_EQ(runner.context()->theme_preference(), ThemePreference::Light);
    runner.frame(app);
    // The frame at 280 follows the repaint request, so the flag is set there. After 284 it is
    // clear, because the theme change alone requests nothing.
    EXPECT_FALSE(runner.repaint_requested());  // a theme change asks for none by itself
    EXPECT_EQ(dark, (std::vector<bool>{true, false}));

    FontDefinitions fonts = FontDefinitions::defaults();
    // Fonts identical to those in use leave no pending change.
    runner.context()->set_fonts(fonts);  // the same as in use: nothing to do
    EXPECT_FALSE(runner.context()->take_font_change());
    if (fonts.font_data.empty()) GTEST_SKIP() << "no system fonts to install";
    // Adds a family that points at an already loaded font data entry.
    fonts.families["Document Face"] = {fonts.font_data.begin()->first};
    runner.context()->set_fonts(fonts);
    // This frame installs the new fonts; the next one reads the family.
    runner.frame(app);
    ImFont* installed = nullptr;
    app.body = [&](GuiContext&, Frame&) { installed = font("Document Face"); };
    runner.frame(app);
    EXPECT_NE(installed, nullptr);
    // Fonts[0] is the fallback font, so the new family must have a font of its own.
    EXPECT_NE(installed, ImGui::GetIO().Fonts->Fonts[0]) << "a family of its own, not the fallback";
}

// frames_as_window runs frames until the window would go idle and returns how many it ran.
TEST(FrameSchedule, FramesGoOnWhileAModalBackdropDimsInThenTheWindowIsIdle) {
    HeadlessRunner runner;
    ScriptedApp app;
    bool modal = false;
    app.body = [&](GuiContext&, Frame& frame) {
        modal = modal || frame.key_pressed(Key::Enter);
        if (!modal) return;
        // The popup is opened only while it is closed, so the modal stays up across frames.
        if (!ImGui::IsPopupOpen("##modal")) ImGui::OpenPopup("##modal");
        if (ImGui::BeginPopupModal("##modal", nullptr, ImGuiWindowFlags_NoTitleBar)) {
            label("Asking");
            ImGui::EndPopup();
        }
    };
    EXPECT_GT(runner.frames_as_window(app), 0) << "the first frames settle the window";
    EXPECT_EQ(runner.frames_as_window(app), 0) << "an idle window draws no frame";

    runner.press(Key::Enter);  // opens the modal
    const int ran = runner.frames_as_window(app);
    EXPECT_LT(ran, 100) << "and sleeps again once the backdrop is dark";
    // A sixth of a second at 60 frames a second is 10 frames, which gives the lower bound.
    EXPECT_GE(ran, 10) << "the backdrop darkens over a sixth of a second, at 60 frames a second here";
    // A DimBgRatio of 1 means the backdrop is fully dimmed.
    EXPECT_EQ(ImGui::GetCurrentContext()->DimBgRatio, 1.0f);
    EXPECT_EQ(runner.frames_as_window(app), 0);

    // A frame that asks for another gets it, and only the one.
    app.body = [](GuiContext&, Frame&) { request_redraw(); };
    runner.frame(app);
    // With body cleared, the extra frame asks for no further one.
    app.body = nullptr;
    EXPECT_EQ(runner.frames_as_window(app), 1);
}

// Text of n pixels has an em of n pixels, whatever the face's ascent and descent: the face built
// for the size is as high as the face's own ascent plus descent at that em, and so is the body
// face drawn scaled while the size is not yet installed.
TEST(SizedFonts, TextIsSizedByItsEm) {
    const FontDefinitions fonts = FontDefinitions::defaults();
    const auto family = fonts.families.find(PROPORTIONAL);
    if (family == fonts.families.end() || family->second.empty()) GTEST_SKIP() << "no system fonts to install";
    const FontData& data = fonts.font_data.at(family->second.front());
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.bytes->data()),
                                 static_cast<FT_Long>(data.bytes->size()), data.index, &face),
              0);
    // FreeType's descender is negative, so subtracting it adds the descent. For example, an
    // ascender of 1900, a descender of -500 and 2048 units per em give about 1.17.
    const float height_per_em = static_cast<float>(face->ascender - face->descender) / face->units_per_EM;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // At a ratio of 1 or below, the em and the face height could not be told apart.
    ASSERT_GT(height_per_em, 1.0f) << "a face whose ascent plus descent exceed its em shows the difference";

    HeadlessRunner runner;
    runner.context()->set_fonts(fonts);
    ScriptedApp app;
    std::vector<SizedFont> sized;
    app.body = [&](GuiContext&, Frame&) { sized.push_back(sized_font(PROPORTIONAL, 40.0f)); };
    // In the first frame the size is not yet installed, so a scaled body face is returned. By the
    // third frame the face built for 40 pixels is in use, and both must be 40 times the height per
    // em.
    for (int i = 0; i < 3; ++i) runner.frame(app);
    ASSERT_EQ(sized.size(), 3u);
    EXPECT_NEAR(sized.front().size, 40.0f * height_per_em, 0.5f) << "the scaled stand-in";
    EXPECT_NEAR(sized.back().size, 40.0f * height_per_em, 0.5f) << "the face built for 40 pixels";
    // The installed font's own FontSize must equal the reported size.
    EXPECT_NEAR(sized.back().font->FontSize, sized.back().size, 0.01f);
}

}  // namespace
}  // namespace zavu::ui::gui
