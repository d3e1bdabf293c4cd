#include "shell/window_ops.h"

#include <fmt/format.h>

#include <string>

namespace orvalo::shell {
namespace {

std::string not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

// Runs `on_backend` with the backend's WindowOps, else `on_headless` with the headless
// backend, on the main thread.
template <typename B, typename H>
WindowResult<void> run(const Window& window, B on_backend, H on_headless) {
  App& app = window.app();
  auto done = app.run_on_main([&]() -> WindowResult<void> {
    if (auto* ops = dynamic_cast<WindowOps*>(&app.backend())) return on_backend(*ops);
    if (auto* headless = app.headless()) {
      if (!headless->has_window(window.label())) return std::unexpected(not_found(window.label()));
      return on_headless(*headless);
    }
    return std::unexpected(std::string("this window backend cannot do that"));
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

WindowResult<void> set_headless_maximized(HeadlessBackend& headless, std::string_view label, bool maximized) {
  headless.set_window_state(label, [maximized](HeadlessWindowState& w) { w.maximized = maximized; });
  append_headless_record_line(fmt::format("call {} {}", maximized ? "maximize" : "unmaximize", label));
  return {};
}

}  // namespace

WindowResult<void> maximize(const Window& window) {
  return run(
      window, [&](WindowOps& ops) { return ops.maximize(window.label()); },
      [&](HeadlessBackend& h) { return set_headless_maximized(h, window.label(), true); });
}

WindowResult<void> unmaximize(const Window& window) {
  return run(
      window, [&](WindowOps& ops) { return ops.unmaximize(window.label()); },
      [&](HeadlessBackend& h) { return set_headless_maximized(h, window.label(), false); });
}

}  // namespace orvalo::shell
