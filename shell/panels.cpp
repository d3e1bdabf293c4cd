/*
 * Routes each panel call to the main thread and on to the PanelBackend serving the app: the app's
 * own backend when it implements that interface, otherwise a HeadlessPanels kept in the app's
 * state. HeadlessPanels records calls and keeps levels, cursors, watches and the pointer grab
 * under one mutex; pointer_motion and grab_event feed input to the stored handlers. Its operations
 * that act on a window check that the window exists before they lock or record, so a call for an
 * unknown label leaves no trace.
 */
#include "shell/panels.h"

#include <fmt/format.h>

#include <cmath>

#include "shell/app.h"

namespace orvalo::shell {
namespace {

std::string num(double v) {
  // Whole values print without a fraction, so 12.0 is recorded as 12 and 12.5 as 12.5. The bound
  // keeps the cast within long long; NaN fails the first test and infinity the second, so both are
  // formatted as doubles.
  if (v == std::floor(v) && std::abs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);
}

// Folds two layers of failure into one: when the job could not run, run_on_main's error becomes
// the caller's WindowResult, otherwise f's own result is passed on. A void f has nowhere to put
// the error, so it is dropped.
template <typename F>
auto on_main(App& app, F&& f) -> std::invoke_result_t<F> {
  auto r = app.run_on_main(std::forward<F>(f));
  if (!r) {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) return;
    else return std::invoke_result_t<F>(std::unexpected(r.error()));
  }
  if constexpr (!std::is_void_v<std::invoke_result_t<F>>) return *r;
}

}  // namespace

PanelBackend& panel_backend(App& app) {
  if (auto* own = dynamic_cast<PanelBackend*>(&app.backend())) return *own;
  if (auto recorder = app.state().try_get<HeadlessPanels>()) return *recorder;
  // Registered on first need. The functions below call this inside a main-thread job, so two first
  // calls cannot both register a recorder.
  app.state().manage(std::make_shared<HeadlessPanels>(app));
  return *app.state().try_get<HeadlessPanels>();
}

WindowResult<void> set_panel_level(App& app, std::string_view label, int level) {
  return on_main(app, [&] { return panel_backend(app).set_panel_level(label, level); });
}
WindowResult<void> set_sticky(App& app, std::string_view label, bool sticky) {
  return on_main(app, [&] { return panel_backend(app).set_sticky(label, sticky); });
}
WindowResult<void> order_front_regardless(App& app, std::string_view label) {
  return on_main(app, [&] { return panel_backend(app).order_front_regardless(label); });
}
WindowResult<void> watch_pointer(App& app, std::string_view label, PointerWatch watch) {
  return on_main(app, [&] { return panel_backend(app).watch_pointer(label, std::move(watch)); });
}
WindowResult<void> begin_move_drag(App& app, std::string_view label, LogicalPosition at) {
  return on_main(app, [&] { return panel_backend(app).begin_move_drag(label, at); });
}
WindowResult<void> set_cursor(App& app, std::string_view label, std::string_view name) {
  return on_main(app, [&] { return panel_backend(app).set_cursor(label, name); });
}
WindowResult<void> grab_pointer(App& app, std::string_view label, GrabHandler events) {
  return on_main(app, [&] { return panel_backend(app).grab_pointer(label, std::move(events)); });
}
void ungrab_pointer(App& app) {
  on_main(app, [&] { panel_backend(app).ungrab_pointer(); });
}
std::vector<MonitorArea> monitors_with_work_area(App& app) {
  auto r = app.run_on_main([&] { return panel_backend(app).monitor_areas(); });
  return r ? *r : std::vector<MonitorArea>{};
}
std::optional<MonitorArea> primary_monitor_with_work_area(App& app) {
  auto areas = monitors_with_work_area(app);
  if (areas.empty()) return std::nullopt;
  // The primary monitor is taken to be the first one listed, so a list given to set_monitors has
  // to start with it.
  return areas.front();
}

// ---------------------------------------------------------------- HeadlessPanels

std::vector<std::string> HeadlessPanels::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
void HeadlessPanels::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}
int HeadlessPanels::level(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = levels_.find(label);
  return it == levels_.end() ? 0 : it->second;
}
std::string HeadlessPanels::cursor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = cursors_.find(label);
  return it == cursors_.end() ? std::string() : it->second;
}
std::string HeadlessPanels::grab_holder() const {
  std::lock_guard lock(mutex_);
  return grab_label_;
}
void HeadlessPanels::set_work_area(std::string_view monitor_name, PhysicalRect area) {
  std::lock_guard lock(mutex_);
  work_areas_[std::string(monitor_name)] = area;
}

bool HeadlessPanels::pointer_motion(std::string_view label, PointerMotion motion) {
  auto r = app_->run_on_main([&]() -> bool {
    PointerWatch watch;
    {
      std::lock_guard lock(mutex_);
      auto it = watches_.find(label);
      if (it == watches_.end() || !it->second) return false;
      // Copied under the lock and called after its release, so the watch can call back into this
      // object, or replace itself, without meeting a held lock.
      watch = it->second;
    }
    watch(motion);
    return true;
  });
  return r && *r;
}

bool HeadlessPanels::grab_event(GrabEvent event) {
  auto r = app_->run_on_main([&]() -> bool {
    GrabHandler events;
    {
      std::lock_guard lock(mutex_);
      // Also a copy, so a handler that ends the grab from inside the call does not destroy the
      // function being run.
      events = grab_events_;
    }
    if (!events) return false;
    events(event);
    return true;
  });
  return r && *r;
}

WindowResult<void> HeadlessPanels::require(std::string_view label) const {
  if (!app_->headless() || !app_->headless()->window_state(label))
    return std::unexpected(fmt::format("window not found: {}", label));
  return {};
}

// The caller holds mutex_, which keeps the file's lines and calls_ in the same order. The file
// line comes first because the move empties the text.
void HeadlessPanels::record(std::string call) {
  append_headless_record_line("call " + call);
  calls_.push_back(std::move(call));
}

WindowResult<void> HeadlessPanels::set_panel_level(std::string_view label, int level) {
  if (auto ok = require(label); !ok) return ok;
  std::lock_guard lock(mutex_);
  levels_[std::string(label)] = level;
  record(fmt::format("set_panel_level {} {}", label, level));
  return {};
}
WindowResult<void> HeadlessPanels::set_sticky(std::string_view label, bool sticky) {
  if (auto ok = require(label); !ok) return ok;
  std::lock_guard lock(mutex_);
  record(fmt::format("set_sticky {} {}", label, sticky));
  return {};
}
WindowResult<void> HeadlessPanels::order_front_regardless(std::string_view label) {
  if (auto ok = require(label); !ok) return ok;
  // Done before locking, so mutex_ is not held while the change is carried out on the main thread.
  // Only visibility changes; focus stays as it was.
  app_->headless()->set_window_state(label, [](HeadlessWindowState& w) { w.visible = true; });
  std::lock_guard lock(mutex_);
  record(fmt::format("order_front_regardless {}", label));
  return {};
}
WindowResult<void> HeadlessPanels::watch_pointer(std::string_view label, PointerWatch watch) {
  if (auto ok = require(label); !ok) return ok;
  std::lock_guard lock(mutex_);
  const bool on = static_cast<bool>(watch);
  // An empty watch switches watching off: the entry stays, and pointer_motion treats it as no
  // watch.
  watches_[std::string(label)] = std::move(watch);
  record(fmt::format("watch_pointer {} {}", label, on ? "on" : "off"));
  return {};
}
WindowResult<void> HeadlessPanels::begin_move_drag(std::string_view label, LogicalPosition at) {
  if (auto ok = require(label); !ok) return ok;
  std::lock_guard lock(mutex_);
  record(fmt::format("begin_move_drag {} {},{}", label, num(at.x), num(at.y)));
  return {};
}
WindowResult<void> HeadlessPanels::set_cursor(std::string_view label, std::string_view name) {
  if (auto ok = require(label); !ok) return ok;
  std::lock_guard lock(mutex_);
  cursors_[std::string(label)] = std::string(name);
  record(fmt::format("set_cursor {} {}", label, name));
  return {};
}
WindowResult<void> HeadlessPanels::grab_pointer(std::string_view label, GrabHandler events) {
  if (auto ok = require(label); !ok) return ok;
  std::lock_guard lock(mutex_);
  // A second grab replaces the first, with no ungrab_pointer recorded between them.
  grab_label_ = std::string(label);
  grab_events_ = std::move(events);
  record(fmt::format("grab_pointer {}", label));
  return {};
}
void HeadlessPanels::ungrab_pointer() {
  std::lock_guard lock(mutex_);
  // Without a grab nothing is recorded, so calls() shows only the ungrabs that ended one.
  if (grab_label_.empty()) return;
  record(fmt::format("ungrab_pointer {}", grab_label_));
  grab_label_.clear();
  grab_events_ = nullptr;
}
void HeadlessPanels::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  // Once set, this list is used instead of the app's, even when it is empty.
  monitors_ = std::move(monitors);
}
std::vector<MonitorArea> HeadlessPanels::monitor_areas() {
  std::vector<MonitorArea> out;
  std::lock_guard lock(mutex_);
  // The headless backend lists its primary monitor first.
  for (const auto& m : monitors_ ? *monitors_ : app_->monitors()) {
    // Without a set_work_area for this name the work area is the whole monitor: a 1280 x 800
    // screen at 0,0 gets just that rectangle.
    auto it = work_areas_.find(m.name);
    out.push_back(MonitorArea{m, it != work_areas_.end() ? it->second : PhysicalRect{m.position, m.size}});
  }
  return out;
}

}  // namespace orvalo::shell
