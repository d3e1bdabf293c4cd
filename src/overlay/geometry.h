// The arithmetic of the overlay panels' sizes and places, as pure functions: the recording
// overlay's style sizes and origin, the fitting of a saved reading layout to its monitor, the
// meeting notch's frame, the correction card's and meeting prompt's corners, the monitor under a
// point, and the corner-resize frame. No window is touched here; every function is safe from any
// thread.
//
// Coordinates: logical points with the origin at the top left of the desktop, unless a name says
// physical (device pixels).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "settings/enums.h"
#include "settings/records.h"
#include "shell/panels.h"

namespace orvalo::overlay {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// 344 x 56 ("full"), 258 x 30 ("compact"), 96 x 56 ("square").
Size style_size(settings::OverlayStyle style);

inline constexpr Size kErrorSize{560, 136};
inline constexpr Size kModeOffSize{344, 56};
inline constexpr Size kReaderSize{480, 450};
inline constexpr Size kCompactReaderSize{328, 96};
inline constexpr Size kReadingMinSize{360, 220};

// The overlay's top-left corner for a w x h overlay on `monitor`'s work area: centred, or 24
// points from the right edge while onboarding on a work area under 800 points high (not for
// "top"); 46 points below the top for "top", else 15 above the bottom.
Point overlay_origin(const shell::MonitorArea& monitor, Size size, settings::OverlayPosition position, bool onboarding);

// A saved reading layout fitted to the monitor whose rectangle holds its centre: at least the
// reading minimum (360 x 220 points at the monitor's scale, whole pixels), at most the work area,
// kept inside the work area. Physical pixels in and out; nullopt when no monitor holds the centre.
struct FittedLayout {
  settings::ReadingPanelLayout layout;  // physical
  Size logical;                         // the size in points (physical / scale)
  bool operator==(const FittedLayout&) const = default;
};
std::optional<FittedLayout> fit_reading_layout(const settings::ReadingPanelLayout& saved,
                                               const std::vector<shell::MonitorArea>& monitors);

// The first monitor whose rectangle (physical) holds the point (left and top edges included).
std::optional<shell::MonitorArea> monitor_containing(const std::vector<shell::MonitorArea>& monitors, double x, double y);

// A screen as the desktop's screen provider describes it, in points: its frame, the top inset
// of a camera housing (0 when it has none) and the auxiliary areas beside the housing.
struct ScreenInfo {
  Rect frame;
  double safe_area_top = 0;
  std::optional<Rect> auxiliary_top_left;
  std::optional<Rect> auxiliary_top_right;
};

struct NotchGeometry {
  Rect frame;  // the notch window's frame
  double notch_width = 0;
  double notch_height = 0;
  double wing_left = 0;
  bool operator==(const NotchGeometry&) const = default;
};
inline constexpr double kNotchRightWing = 38;
inline constexpr double kNotchLeftWing = 92;
inline constexpr double kNotchLeftWingLong = 108;
inline constexpr double kNotchVirtualGap = 6;
inline constexpr double kNotchMinHeight = 24;

// The notch window around the housing of the screen matching `monitor` (origin x and width
// within 1 point), or around a virtual 6-point gap at the top centre; the left wing is 108
// points with the long timer, else 92; the right wing 38.
NotchGeometry notch_geometry(const shell::MonitorArea& monitor, const std::vector<ScreenInfo>& screens, bool long_timer);

// The correction card's (360 x 116) and the meeting prompt's (400 x 112) top-left corners on
// `monitor`: 16 points from its right edge, 16 (card) or 32 (prompt) points below its top.
Point correction_card_origin(const shell::Monitor& monitor);
Point meeting_prompt_origin(const shell::Monitor& monitor);
inline constexpr Size kCorrectionCardSize{360, 116};
inline constexpr Size kMeetingPromptSize{400, 112};
// The prompt grows to this height at most (its menu needs room below the card).
inline constexpr double kMeetingPromptMaxHeight = 320;

// The corners a reading panel is resized from.
enum class Corner { NorthWest, NorthEast, SouthWest, SouthEast };
std::optional<Corner> corner_from_text(std::string_view text);

// The panel's frame while a corner is dragged: `start` is the frame when the resize began, dx and
// dy how far the pointer has moved since (points, y downwards). The opposite edges stay; the
// size never falls below 360 x 220.
Rect resized_frame(Corner corner, const Rect& start, double dx, double dy);

}  // namespace orvalo::overlay
