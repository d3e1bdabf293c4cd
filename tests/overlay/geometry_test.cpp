// The panels' sizes and places as pure arithmetic: overlay origins, fitted reading layouts, the
// notch frame, the card and prompt corners, the monitor under a point and the corner resize.
#include "overlay/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvalo::overlay {
namespace {

using settings::OverlayPosition;
using settings::OverlayStyle;

// A monitor at physical (x, y), w x h pixels at `scale`, with the work area given in points
// relative to the monitor (left, top, width, height).
shell::MonitorArea monitor(double x, double y, double w, double h, double scale, Rect work_points) {
  shell::MonitorArea m;
  m.monitor = shell::Monitor{"m", {x, y}, {w, h}, scale};
  m.work_area = shell::PhysicalRect{{x + work_points.x * scale, y + work_points.y * scale},
                                    {work_points.width * scale, work_points.height * scale}};
  return m;
}

TEST(OverlayGeometry, StyleSizes) {
  EXPECT_EQ(style_size(OverlayStyle::Full), (Size{344, 56}));
  EXPECT_EQ(style_size(OverlayStyle::Compact), (Size{258, 30}));
  EXPECT_EQ(style_size(OverlayStyle::Square), (Size{96, 56}));
}

TEST(OverlayGeometry, OriginsByPositionStyleAndOnboarding) {
  // A 1920 x 1080 screen at scale 1 whose work area starts 30 points down and is 1920 x 1050.
  const auto big = monitor(0, 0, 1920, 1080, 1, {0, 30, 1920, 1050});
  // A 1440 x 780-point work area (scale 2, at x 100 points).
  const auto small = monitor(200, 0, 2880, 1600, 2, {0, 20, 1440, 780});
  struct Case {
    const char* name;
    shell::MonitorArea m;
    Size size;
    OverlayPosition position;
    bool onboarding;
    Point expected;
  };
  const Case cases[] = {
      {"full bottom centred", big, {344, 56}, OverlayPosition::Bottom, false, {(1920 - 344) / 2.0, 30 + 1050 - 56 - 15}},
      {"compact bottom", big, {258, 30}, OverlayPosition::Bottom, false, {(1920 - 258) / 2.0, 30 + 1050 - 45}},
      {"compact top", big, {258, 30}, OverlayPosition::Top, false, {(1920 - 258) / 2.0, 30 + 46}},
      {"none is placed like bottom", big, {344, 56}, OverlayPosition::None, false, {(1920 - 344) / 2.0, 30 + 1050 - 71}},
      {"tall work area ignores onboarding", big, {344, 56}, OverlayPosition::Bottom, true, {(1920 - 344) / 2.0, 1009}},
      {"onboarding on a short work area: right aligned", small, {344, 56}, OverlayPosition::Bottom, true,
       {100 + 1440 - 344 - 24, 20 + 780 - 56 - 15}},
      {"onboarding with top: centred", small, {344, 56}, OverlayPosition::Top, true, {100 + (1440 - 344) / 2.0, 20 + 46}},
      {"short work area without onboarding: centred", small, {344, 56}, OverlayPosition::Bottom, false,
       {100 + (1440 - 344) / 2.0, 20 + 780 - 71}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_origin(c.m, c.size, c.position, c.onboarding), c.expected) << c.name;
  }
}

TEST(OverlayGeometry, SavedReadingLayoutIsFittedToItsMonitor) {
  // Scale 2, 2880 x 1800 pixels, the work area the whole screen below a 50-pixel bar.
  shell::MonitorArea m{shell::Monitor{"m", {0, 0}, {2880, 1800}, 2}, shell::PhysicalRect{{0, 50}, {2880, 1750}}};
  struct Case {
    const char* name;
    settings::ReadingPanelLayout saved;
    std::optional<FittedLayout> expected;
  };
  const Case cases[] = {
      {"too small: raised to 360 x 220 points", {100, 100, 200, 100}, FittedLayout{{100, 100, 720, 440}, {360, 220}}},
      {"fits as it is", {400, 300, 1000, 900}, FittedLayout{{400, 300, 1000, 900}, {500, 450}}},
      {"wider than the work area: cut and moved to its left edge", {-500, 100, 4000, 600},
       FittedLayout{{0, 100, 2880, 600}, {1440, 300}}},
      {"above the work area: moved down into it", {10, 0, 800, 600}, FittedLayout{{10, 50, 800, 600}, {400, 300}}},
      {"past the bottom: moved up", {10, 1400, 800, 600}, FittedLayout{{10, 1200, 800, 600}, {400, 300}}},
      {"centre on no monitor", {5000, 5000, 800, 600}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_reading_layout(c.saved, {m}), c.expected) << c.name;
}

TEST(OverlayGeometry, MonitorUnderPointEdges) {
  shell::MonitorArea left{shell::Monitor{"left", {0, 0}, {1920, 1080}, 1}, {}};
  shell::MonitorArea right{shell::Monitor{"right", {1920, 0}, {1280, 1024}, 1}, {}};
  const std::vector<shell::MonitorArea> both{left, right};
  EXPECT_EQ(monitor_containing(both, 0, 0)->monitor.name, "left");
  EXPECT_EQ(monitor_containing(both, 1919, 500)->monitor.name, "left");
  // Exactly on the left monitor's right edge: the next monitor, which starts there.
  EXPECT_EQ(monitor_containing(both, 1920, 500)->monitor.name, "right");
  EXPECT_EQ(monitor_containing(both, 1920, 1024), std::nullopt);
  EXPECT_EQ(monitor_containing(both, -1, 0), std::nullopt);
}

TEST(OverlayGeometry, NotchAroundVirtualGapAndHousing) {
  // 1920 points wide at left 0 with a 25- and a 20-point top panel, no housing.
  auto plain = [](double bar) {
    return shell::MonitorArea{shell::Monitor{"m", {0, 0}, {1920, 1080}, 1}, shell::PhysicalRect{{0, bar}, {1920, 1080 - bar}}};
  };
  EXPECT_EQ(notch_geometry(plain(25), {}, false), (NotchGeometry{{865, 0, 136, 25}, 6, 25, 92}));
  EXPECT_EQ(notch_geometry(plain(20), {}, false), (NotchGeometry{{865, 0, 136, 24}, 6, 24, 92}));
  EXPECT_EQ(notch_geometry(plain(25), {}, true), (NotchGeometry{{849, 0, 152, 25}, 6, 25, 108}));

  // A 1512 x 982-point screen (scale 2) with a 185-point housing whose left area ends at 663.5.
  shell::MonitorArea laptop{shell::Monitor{"m", {0, 0}, {3024, 1964}, 2}, shell::PhysicalRect{{0, 64}, {3024, 1900}}};
  ScreenInfo housing;
  housing.frame = Rect{0, 0, 1512, 982};
  housing.safe_area_top = 32;
  housing.auxiliary_top_left = Rect{0, 0, 663.5, 32};
  housing.auxiliary_top_right = Rect{848.5, 0, 663.5, 32};
  EXPECT_EQ(notch_geometry(laptop, {housing}, false), (NotchGeometry{{571.5, 0, 315, 32}, 185, 32, 92}));
  EXPECT_EQ(notch_geometry(laptop, {housing}, true), (NotchGeometry{{555.5, 0, 331, 32}, 185, 32, 108}));

  // The same housing on a screen that does not match (another origin) or has no inset: the gap.
  ScreenInfo elsewhere = housing;
  elsewhere.frame.x = 3000;
  const NotchGeometry gap{{(1512 - 6) / 2.0 - 92, 0, 136, 32}, 6, 32, 92};
  EXPECT_EQ(notch_geometry(laptop, {elsewhere}, false), gap);
  ScreenInfo no_inset = housing;
  no_inset.safe_area_top = 0;
  EXPECT_EQ(notch_geometry(laptop, {no_inset}, false), gap);
  // A match within the one-point tolerance uses the housing.
  ScreenInfo near = housing;
  near.frame.x = 0.9;
  EXPECT_EQ(notch_geometry(laptop, {near}, false).notch_width, 185);
}

TEST(OverlayGeometry, CardAndPromptCorners) {
  shell::Monitor m{"m", {2880, 0}, {3456, 2234}, 2};
  EXPECT_EQ(correction_card_origin(m), (Point{2792, 16}));
  EXPECT_EQ(meeting_prompt_origin(m), (Point{2880 / 2.0 + 3456 / 2.0 - 400 - 16, 32}));
}

TEST(OverlayGeometry, CornerResizeKeepsOppositeEdgesAndMinimum) {
  const Rect start{100, 200, 480, 450};
  struct Case {
    const char* name;
    Corner corner;
    double dx, dy;
    Rect expected;
  };
  const Case cases[] = {
      {"north-west 100 right", Corner::NorthWest, 100, 0, {200, 200, 380, 450}},
      {"north-west 200 right stops at 360", Corner::NorthWest, 200, 0, {220, 200, 360, 450}},
      {"north-east grows right", Corner::NorthEast, 50, 0, {100, 200, 530, 450}},
      {"north 100 up: taller, bottom stays", Corner::NorthWest, 0, -100, {100, 100, 480, 550}},
      {"north 400 down: 220 high, bottom stays", Corner::NorthEast, 0, 400, {100, 430, 480, 220}},
      {"south 50 down: taller, top stays", Corner::SouthEast, 0, 50, {100, 200, 480, 500}},
      {"south-west 300 up and 500 right", Corner::SouthWest, 500, -300, {220, 200, 360, 220}},
  };
  for (const auto& c : cases) EXPECT_EQ(resized_frame(c.corner, start, c.dx, c.dy), c.expected) << c.name;
}

TEST(OverlayGeometry, CornerNames) {
  EXPECT_EQ(corner_from_text("NorthWest"), Corner::NorthWest);
  EXPECT_EQ(corner_from_text("SouthEast"), Corner::SouthEast);
  EXPECT_EQ(corner_from_text("northwest"), std::nullopt);
  EXPECT_EQ(corner_from_text(""), std::nullopt);
}

}  // namespace
}  // namespace orvalo::overlay
