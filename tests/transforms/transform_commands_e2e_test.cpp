// The real `orvalo` (headless shell) answering the transform commands through the test hook:
// before any transform there is nothing to copy and a rating names no transform; the result
// views lay the overlay out; dismissing hides it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;

void invoke(const OrvaloInstance& app, const fs::path& record, const std::string& command, const std::string& args,
            const std::string& answer) {
  const std::string line = "test-hook " + command + " " + answer + "\n";
  const auto before = count_of(read_file(record), line);
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), line) > before; })) << read_file(record);
}

TEST(TransformCommandsE2e, NothingToCopyBeforeATransformRatingsReachTheMainWindowAndViewsLayTheOverlayOut) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  invoke(app, record, "copy_transform_result", "{}", R"(error "No transform to copy")");
  invoke(app, record, "rate_transform", R"({"helpful":true})", "ok null");
  invoke(app, record, "rate_transform", R"({"helpful":false})", "ok null");
  EXPECT_TRUE(eventually([&] {
    const auto text = read_file(record);
    return count_of(text, R"(event main transform-feedback {"transform":null,"helpful":true})") == 1 &&
           count_of(text, R"(event main transform-feedback {"transform":null,"helpful":false})") == 1;
  })) << read_file(record);

  invoke(app, record, "set_transform_view", R"({"view":"panel"})", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("overlay: transform view=panel size=480x460") == 1; })) << app.log();
  invoke(app, record, "set_transform_view", R"({"view":"other"})", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("overlay: transform view=other size=344x56") == 1; })) << app.log();
  const auto hides = count_of(read_file(record), "event recording_overlay hide-overlay");
  invoke(app, record, "dismiss_transform_result", "{}", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("overlay: transform view=pill size=344x56") == 1; })) << app.log();
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event recording_overlay hide-overlay") > hides; }))
      << read_file(record);
  invoke(app, record, "rate_transform", "{}", R"(error "command rate_transform missing required key helpful")");
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
