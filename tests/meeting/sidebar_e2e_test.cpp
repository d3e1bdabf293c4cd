// The meeting sidebar with the GTK backend under a private Xvfb: the application's own main
// window moves to the right edge of the monitor under the real pointer as a third of its width,
// and gets its size and place back on restore.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "app/context.h"
#include "app/ui_assets.h"
#include "main_window/main_window.h"
#include "managers/meeting/sidebar.h"
#include "shell/app.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/xvfb.h"
#include "text_output/text_output.h"

namespace orvalo::managers::meeting {
namespace {

using namespace std::chrono_literals;

TEST(MeetingSidebarGtk, MainWindowBecomesTheRightColumnAndComesBack) {
  testing::TempEnv env;
  testing::Xvfb x;
  ASSERT_TRUE(x.start(1920, 1080)) << x.error();
  env.set("DISPLAY", x.display());
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  reset_saved_main_window_layout();
  main_window::set_meeting_sidebar_probe(meeting_sidebar_layout_pending);

  shell::Context context = app::generate_context(app::embedded_ui_assets());
  context.windows[0].visible = true;
  context.windows[0].position = shell::LogicalPosition{100, 80};
  shell::AppOptions options;
  options.backend = shell::BackendKind::Gtk;
  auto built = shell::AppBuilder().options(options).build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  ASSERT_TRUE(text_output::initialize_input_synthesis(app.state()));  // the pointer, through XTest

  std::string failure;
  std::thread driver([&] {
    auto main = *app.get_window("main");
    auto geometry = [&] {
      auto p = main.outer_position();
      auto s = main.inner_size();
      if (!p || !s) return std::string("?");
      return fmt::format("{}x{} at {},{}", s->width, s->height, p->x, p->y);
    };
    if (!testing::eventually([&] { return geometry() == "1200x840 at 100,80"; }, 30s)) {
      failure = "the window never opened where asked: " + geometry();
    } else {
      // Xvfb's pointer rests in the middle of its one 1920 x 1080 screen; no window manager, no frame.
      show_meeting_sidebar(app);
      if (!testing::eventually([&] { return geometry() == "640x1080 at 1280,0"; }, 30s))
        failure = "the sidebar is " + geometry();
    }
    if (failure.empty()) {
      restore_main_window_from_sidebar(app, true);
      if (!testing::eventually([&] { return geometry() == "1200x840 at 100,80"; }, 30s))
        failure = "restored to " + geometry();
    }
    app.exit(0);
  });
  const int code = app.run();
  driver.join();
  main_window::set_meeting_sidebar_probe({});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace orvalo::managers::meeting
