#include "overlay/geometry.h"

#include <algorithm>
#include <cmath>

namespace orvalo::overlay {
namespace {

double scale_of(const shell::Monitor& monitor) { return monitor.scale_factor > 0 ? monitor.scale_factor : 1.0; }

}  // namespace

Size style_size(settings::OverlayStyle style) {
  switch (style) {
    case settings::OverlayStyle::Compact:
      return {258, 30};
    case settings::OverlayStyle::Square:
      return {96, 56};
    case settings::OverlayStyle::Full:
      break;
  }
  return {344, 56};
}

Point overlay_origin(const shell::MonitorArea& monitor, Size size, settings::OverlayPosition position, bool onboarding) {
  const double s = scale_of(monitor.monitor);
  const shell::PhysicalRect& work = monitor.work_area;
  const double wx = work.position.x / s, wy = work.position.y / s;
  const double ww = work.size.width / s, wh = work.size.height / s;
  const bool top = position == settings::OverlayPosition::Top;
  Point origin;
  if (wh < 800 && onboarding && !top) origin.x = wx + ww - size.width - 24;
  else origin.x = wx + (ww - size.width) / 2;
  origin.y = top ? wy + 46 : wy + wh - size.height - 15;
  return origin;
}

std::optional<shell::MonitorArea> monitor_containing(const std::vector<shell::MonitorArea>& monitors, double x, double y) {
  for (const auto& area : monitors) {
    const shell::Monitor& m = area.monitor;
    if (m.position.x <= x && x < m.position.x + m.size.width && m.position.y <= y && y < m.position.y + m.size.height)
      return area;
  }
  return std::nullopt;
}

std::optional<FittedLayout> fit_reading_layout(const settings::ReadingPanelLayout& saved,
                                               const std::vector<shell::MonitorArea>& monitors) {
  // Integer halves, as the layout is whole pixels.
  const std::int64_t cx = static_cast<std::int64_t>(saved.x) + saved.width / 2;
  const std::int64_t cy = static_cast<std::int64_t>(saved.y) + saved.height / 2;
  auto monitor = monitor_containing(monitors, static_cast<double>(cx), static_cast<double>(cy));
  if (!monitor) return std::nullopt;
  const double s = scale_of(monitor->monitor);
  const shell::PhysicalRect& work = monitor->work_area;
  const double work_w = work.size.width, work_h = work.size.height;
  const double min_w = std::round(s * kReadingMinSize.width), min_h = std::round(s * kReadingMinSize.height);
  const double width = std::min(std::max<double>(saved.width, std::min(min_w, work_w)), work_w);
  const double height = std::min(std::max<double>(saved.height, std::min(min_h, work_h)), work_h);
  const double x = std::clamp<double>(saved.x, work.position.x, std::max(work.position.x, work.position.x + work_w - width));
  const double y = std::clamp<double>(saved.y, work.position.y, std::max(work.position.y, work.position.y + work_h - height));
  FittedLayout out;
  out.layout = settings::ReadingPanelLayout{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  out.logical = Size{width / s, height / s};
  return out;
}

NotchGeometry notch_geometry(const shell::MonitorArea& area, const std::vector<ScreenInfo>& screens, bool long_timer) {
  const shell::Monitor& monitor = area.monitor;
  const double s = scale_of(monitor);
  const double left = monitor.position.x / s;
  const double top = monitor.position.y / s;
  const double screen_width = monitor.size.width / s;
  const double menu_bar = area.work_area.position.y / s - top;

  std::optional<double> notch_left, notch_width, notch_height;
  auto screen = std::find_if(screens.begin(), screens.end(), [&](const ScreenInfo& info) {
    return std::abs(info.frame.x - left) <= 1 && std::abs(info.frame.width - screen_width) <= 1;
  });
  if (screen != screens.end() && screen->safe_area_top > 0 && screen->auxiliary_top_left && screen->auxiliary_top_right) {
    const double l = screen->auxiliary_top_left->x + screen->auxiliary_top_left->width;
    const double w = screen->auxiliary_top_right->x - l;
    if (w > 0) {
      notch_left = l;
      notch_width = w;
      notch_height = screen->safe_area_top;
    }
  }
  if (!notch_width) {
    notch_width = kNotchVirtualGap;
    notch_left = left + (screen_width - kNotchVirtualGap) / 2;
    notch_height = std::max(menu_bar, kNotchMinHeight);
  }
  const double wing = long_timer ? kNotchLeftWingLong : kNotchLeftWing;
  NotchGeometry g;
  g.frame = Rect{*notch_left - wing, top, *notch_width + wing + kNotchRightWing, *notch_height};
  g.notch_width = *notch_width;
  g.notch_height = *notch_height;
  g.wing_left = wing;
  return g;
}

Point correction_card_origin(const shell::Monitor& monitor) {
  const double s = scale_of(monitor);
  return {monitor.position.x / s + monitor.size.width / s - kCorrectionCardSize.width - 16, monitor.position.y / s + 16};
}

Point meeting_prompt_origin(const shell::Monitor& monitor) {
  const double s = scale_of(monitor);
  return {monitor.position.x / s + monitor.size.width / s - kMeetingPromptSize.width - 16, monitor.position.y / s + 32};
}

std::optional<Corner> corner_from_text(std::string_view text) {
  if (text == "NorthWest") return Corner::NorthWest;
  if (text == "NorthEast") return Corner::NorthEast;
  if (text == "SouthWest") return Corner::SouthWest;
  if (text == "SouthEast") return Corner::SouthEast;
  return std::nullopt;
}

Rect resized_frame(Corner corner, const Rect& start, double dx, double dy) {
  const bool west = corner == Corner::NorthWest || corner == Corner::SouthWest;
  const bool north = corner == Corner::NorthWest || corner == Corner::NorthEast;
  Rect r = start;
  if (west) {
    r.width = std::max(start.width - dx, kReadingMinSize.width);
    r.x = start.x + start.width - r.width;  // the right edge stays
  } else {
    r.width = std::max(start.width + dx, kReadingMinSize.width);
  }
  if (north) {
    r.height = std::max(start.height - dy, kReadingMinSize.height);
    r.y = start.y + start.height - r.height;  // the bottom edge stays
  } else {
    r.height = std::max(start.height + dy, kReadingMinSize.height);
  }
  return r;
}

}  // namespace orvalo::overlay
