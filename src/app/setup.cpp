#include "app/setup.h"

#include <chrono>
#include <memory>
#include <thread>

#include "app/context.h"
#include "app/main_window.h"
#include "core/runtime.h"
#include "logging/log.h"

namespace orvalo::app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

// Runs `job` after `delay` on the shared runtime's blocking pool (or a detached thread when no
// runtime is registered).
void after(shell::App& app, std::chrono::milliseconds delay, std::function<void()> job) {
  auto body = [delay, job = std::move(job)] {
    std::this_thread::sleep_for(delay);
    job();
  };
  if (auto runtime = app.state().try_get<core::Runtime>()) runtime->spawn_blocking(std::move(body));
  else std::thread(std::move(body)).detach();
}

}  // namespace

void setup(shell::App& app, const cli::CliArgs& args) {
  log_launch_identity("startup");

  // Settings, accounts, the dictation coordinator, the core's managers, the background services
  // and the startup deep links come here, in that order, as they are built.

  // Without a tray icon there is no way back to a hidden window, so the window is always shown
  // until the tray exists.
  bool hidden = false;
  (void)args;
  fit_main_window_to_monitor(app);
  if (!hidden) {
    show_main_window(app);
    after(app, std::chrono::milliseconds(300), [&app] {
      (void)app.post_to_main([&app] {
        if (auto window = app.get_window(kMainWindowLabel)) bring_main_window_to_front(*window);
      });
    });
  }
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::CloseRequested:
      event.prevent_close();
      (void)window.hide();
      break;
    case Kind::ThemeChanged:
      logging::info(kTarget, "Theme changed to: {}", shell::theme_name(event.theme));
      break;
    case Kind::ScaleFactorChanged:
      if (window.label() == kMainWindowLabel) {
        shell::App& app = window.app();
        after(app, std::chrono::milliseconds(250), [&app] { fit_main_window_to_monitor(app); });
      }
      break;
    default:
      break;
  }
}

}  // namespace orvalo::app
