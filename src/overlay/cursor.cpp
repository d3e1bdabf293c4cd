#include "overlay/cursor.h"

#include <mutex>

#include "shell/app.h"
#include "text_output/text_output.h"

namespace orvalo::overlay {

std::optional<Point> cursor_location(shell::App& app) {
  auto synth = app.state().try_get<text_output::InputSynthState>();
  if (!synth || !synth->synthesizer) return std::nullopt;
  std::lock_guard lock(synth->mutex);
  auto where = synth->synthesizer->pointer_location();
  if (!where) return std::nullopt;
  return Point{static_cast<double>(where->x), static_cast<double>(where->y)};
}

std::optional<shell::MonitorArea> monitor_at_cursor(shell::App& app) {
  if (auto cursor = cursor_location(app)) {
    if (auto m = monitor_containing(shell::monitors_with_work_area(app), cursor->x, cursor->y)) return m;
  }
  return shell::primary_monitor_with_work_area(app);
}

}  // namespace orvalo::overlay
