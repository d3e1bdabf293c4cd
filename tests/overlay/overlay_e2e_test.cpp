// The overlay panels on a real desktop: Xvfb and openbox in a private session, the GTK 3
// text-fields program focused, and the application's GTK shell with its embedded pages and the
// four panels made as at start-up. Showing and clicking the overlay, the meeting prompt and the
// correction card leaves the text-fields window active and its entry focused (typed keys still
// land in it); pointer movement over the overlay reaches its page as moves and one exit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.h"
#include "app/ui_assets.h"
#include "overlay/correction_card.h"
#include "overlay/overlay.h"
#include "overlay/panels.h"
#include "overlay/prompt_card.h"
#include "platform/keyboard_synthesizer.h"
#include "platform/x11_windows.h"
#include "shell/app.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/x_screen.h"
#include "text_output/text_output.h"

// Last: the X11 headers define macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace orvalo::overlay {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using orvalo::testing::click_at;
using orvalo::testing::move_pointer;
using Found = orvalo::testing::ScreenRect;

// A viewable window named `title` of the given size.
std::optional<Found> find_window(Display* d, const std::string& title, int width, int height) {
  return orvalo::testing::find_viewable_window(d, title, width, height);
}

// A screenshot of the whole screen of $DISPLAY.
bool x_screenshot_ok(const fs::path& png) {
  auto r = orvalo::testing::run_process({"/usr/bin/import", "-window", "root", png.string()});
  return r.exit_code == 0 && fs::exists(png) && fs::file_size(png) > 0;
}

// A page value read by a script, as text ("" when it cannot be read).
std::string page_text(shell::App& app, const std::string& label, const std::string& script) {
  auto r = app.evaluate_script(label, script);
  if (!r) return "";
  auto v = nlohmann::json::parse(*r, nullptr, false);
  return v.is_string() ? v.get<std::string>() : "";
}

TEST(OverlayDesktop, PanelsNeverTakeTheFocusAndReportThePointer) {
  if (!orvalo::testing::in_desktop_session())
    return orvalo::testing::run_in_desktop_session("OverlayDesktop.PanelsNeverTakeTheFocusAndReportThePointer",
                                                    std::chrono::seconds(240));
  orvalo::testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

  orvalo::testing::TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  std::optional<platform::ActiveWindow> front;
  ASSERT_TRUE(orvalo::testing::eventually([&] {
    auto a = platform::x11::active_window();
    return a && a->pid == fields.pid() && (front = *a, true);
  }));

  shell::Context context = app::generate_context(app::embedded_ui_assets());
  for (auto& w : context.windows) w.visible = false;
  shell::AppOptions options;
  options.backend = shell::BackendKind::Gtk;
  auto built = shell::AppBuilder().options(options).build(context);
  ASSERT_TRUE(built) << built.error();
  shell::App& app = **built;
  auto synth = platform::make_keyboard_synthesizer();
  ASSERT_TRUE(synth) << synth.error();
  auto shared_synth = std::make_shared<text_output::InputSynthState>(std::move(*synth));
  app.manage(shared_synth);

  const char* shots = std::getenv("ORVALO_OVERLAY_SCREENSHOTS");
  const fs::path shot_dir = shots && *shots ? fs::path(shots) : orvalo::testing::make_temp_folder("orvalo-overlay-shots");

  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) { failures.push_back(what); };

  std::thread driver([&] {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
      fail("no display");
      app.exit(1);
      return;
    }
    int text_round = 0;
    // After a click on a panel: the text-fields window is still the active one and a typed key
    // still lands in its entry at the caret.
    auto focus_kept = [&](const std::string& panel) {
      const std::string text = "t" + std::to_string(++text_round);
      if (!fields.command("set entry " + text) || !fields.command("caret entry " + std::to_string(text.size()))) {
        fail(panel + ": the text-fields program did not answer");
        return;
      }
      {
        std::lock_guard lock(shared_synth->mutex);
        (void)shared_synth->synthesizer->text("q");
      }
      if (!fields.wait_for_line("entry: " + text + "q", 20s)) fail(panel + ": the typed key did not reach the entry");
      auto active = platform::x11::active_window();
      if (!active || active->id != front->id) fail(panel + ": the active window changed");
    };

    (void)app.run_on_main([&] { create_startup_panels(app); });
    // The pages listen for their events once loaded.
    for (const char* label : {kRecordingOverlay, kMeetingPrompt, kCorrectionCard}) {
      if (!orvalo::testing::eventually([&] { return page_text(app, label, "document.readyState") == "complete"; }, 30s))
        fail(std::string(label) + ": the page never loaded");
    }

    // The recording overlay, 344 x 56, centred 15 points above the bottom of the 1280 x 800 screen.
    show_state(app, "recording");
    std::optional<Found> overlay;
    if (!orvalo::testing::eventually([&] { return (overlay = find_window(d, "Recording", 344, 56)).has_value(); }, 30s)) {
      fail("the overlay never showed");
    } else {
      if (overlay->x != (1280 - 344) / 2 || overlay->y != 800 - 56 - 15)
        fail("the overlay is at " + std::to_string(overlay->x) + "," + std::to_string(overlay->y));
      if (!orvalo::testing::eventually([&] { return page_text(app, kRecordingOverlay, "document.getElementById('pill').dataset.state") == "recording"; }, 30s))
        fail("the overlay page never showed the state");
      else if (page_text(app, kRecordingOverlay, "document.getElementById('state').textContent") != "Listening")
        fail("the overlay shows the state as " + page_text(app, kRecordingOverlay, "document.getElementById('state').textContent"));
      if (!x_screenshot_ok(shot_dir / "overlay-recording.png")) fail("no screenshot of the recording state");

      // Pointer movement over the overlay: moves, then one exit when it leaves.
      const auto mouse = [&] { return page_text(app, kRecordingOverlay, "document.getElementById('pill').dataset.mouse ?? ''"); };
      move_pointer(d, overlay->x + 20, overlay->y + 20);
      move_pointer(d, overlay->x + 40, overlay->y + 30);
      if (!orvalo::testing::eventually([&] { return mouse().starts_with("move"); }, 20s)) fail("no pointer move reached the overlay page: " + mouse());
      move_pointer(d, 10, 10);
      std::string last;
      if (!orvalo::testing::eventually([&] { return (last = mouse()).starts_with("exit") && last.ends_with("exits=1"); }, 20s))
        fail("no single exit reached the overlay page: " + last);

      click_at(d, overlay->x + 100, overlay->y + 28);
      focus_kept("overlay");
      move_pointer(d, 10, 10);

      show_error(app, "errors.pasteFailed", nlohmann::json{{"app", "Text fields"}});
      std::optional<Found> error;
      if (!orvalo::testing::eventually([&] { return (error = find_window(d, "Recording", 560, 136)).has_value(); }, 30s) ||
          !orvalo::testing::eventually([&] { return page_text(app, kRecordingOverlay, "document.getElementById('detail').textContent") ==
                    "Orvalo couldn't paste into Text fields. The text is on the clipboard: press Ctrl+V to paste it."; }, 30s))
        fail("the error state never showed");
      else if (!x_screenshot_ok(shot_dir / "overlay-error.png"))
        fail("no screenshot of the error state");
      hide_overlay(app);
      if (!orvalo::testing::eventually([&] { return !find_window(d, "Recording", 560, 136); }, 30s))
        fail("the overlay did not go away after its fade-out");
    }

    // The meeting prompt at the top-right corner.
    MeetingPromptData prompt;
    prompt.mode = "detect";
    prompt.kind = "zoom";
    prompt.display_name = "Weekly sync";
    show_meeting_prompt(app, prompt);
    std::optional<Found> shown;
    if (!orvalo::testing::eventually([&] { return (shown = find_window(d, "Meeting", 400, 112)).has_value(); }, 30s)) {
      fail("the meeting prompt never showed");
    } else {
      if (shown->x != 1280 - 416 || shown->y != 32) fail("the prompt is at " + std::to_string(shown->x) + "," + std::to_string(shown->y));
      if (!orvalo::testing::eventually([&] { return page_text(app, kMeetingPrompt, "document.getElementById('title').textContent") == "Weekly sync"; }, 30s))
        fail("the prompt page never showed its data");
      else if (page_text(app, kMeetingPrompt, "document.getElementById('detail').textContent") != "Zoom call detected. Record it?")
        fail("the prompt says " + page_text(app, kMeetingPrompt, "document.getElementById('detail').textContent"));
      click_at(d, shown->x + 200, shown->y + 56);
      focus_kept("meeting prompt");
      move_pointer(d, 10, 10);
    }

    // The correction card.
    show_correction_card(app, "teh", "the");
    if (!orvalo::testing::eventually([&] { return (shown = find_window(d, "Correction", 360, 116)).has_value(); }, 30s)) {
      fail("the correction card never showed");
    } else {
      if (!orvalo::testing::eventually([&] { return page_text(app, kCorrectionCard, "document.getElementById('card-pair').textContent") == "teh → the"; }, 30s))
        fail("the card page never showed its data");
      click_at(d, shown->x + 180, shown->y + 58);
      focus_kept("correction card");
    }
    XCloseDisplay(d);
    app.exit(0);
  });
  const int code = app.run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace orvalo::overlay
