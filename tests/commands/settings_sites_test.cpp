// Every read-change-write of the settings is one update: a second writer that comes between a
// site's read and its write is kept waiting until the site has saved, and neither change is lost.
// The second writer is started from the store's read hook, right after the site's first read.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/dispatch/dispatcher.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "shortcut/dictation_language.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

using settings::AppSettings;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class SettingsSites : public ::testing::Test {
 protected:
  void SetUp() override { settings::reset_stores_for_tests(); }
  void TearDown() override {
    settings::set_next_read_hook_for_tests(nullptr);
    settings::reset_stores_for_tests();
  }

  void call(const std::string& name, const std::string& args) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state_, executor_);
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    ASSERT_TRUE(answer) << name;
    EXPECT_TRUE(answer->ok) << name << ": " << answer->json;
  }

  // Runs `site` with a second writer (history_limit = 4242) put right after the site's first read.
  // The writer waits for the update lock; when the site holds none it is done at once and the
  // site's later write would drop its change. The wait's deadline only bounds a correct site.
  void with_second_writer(const std::function<void()>& site) {
    std::thread second;
    std::promise<void> saved;
    auto done = saved.get_future();
    settings::set_next_read_hook_for_tests([&] {
      second = std::thread([&saved] {
        EXPECT_TRUE(settings::update_settings([](AppSettings& s) { s.history_limit = 4242; }));
        saved.set_value();
      });
      (void)done.wait_for(std::chrono::seconds(1));
    });
    site();
    settings::set_next_read_hook_for_tests(nullptr);
    ASSERT_TRUE(second.joinable()) << "the site never read the settings";
    second.join();
    EXPECT_EQ(settings::get_settings().history_limit, 4242u);
  }

  testing::TempEnv env_;
  shell::StateMap state_;
  InlineExecutor executor_;
};

TEST_F(SettingsSites, NoticeCommandsKeepAChangeMadeMeanwhile) {
  with_second_writer([&] { call("change_read_aloud_shortcut_notice_setting", R"({"show":false})"); });
  EXPECT_FALSE(settings::get_settings().read_aloud_shortcut_notice);
}

TEST_F(SettingsSites, WidgetPromptKeepsAChangeMadeMeanwhile) {
  with_second_writer([&] { call("mark_omarchy_widget_prompted", "{}"); });
  EXPECT_TRUE(settings::get_settings().omarchy_widget_prompted);
}

TEST_F(SettingsSites, DictationLanguageKeepsAChangeMadeMeanwhile) {
  ASSERT_TRUE(settings::update_settings([](AppSettings& s) { s.selected_language = "de"; }));
  with_second_writer([&] { shortcut::set_dictation_language(state_, nullptr, "auto"); });
  EXPECT_EQ(settings::get_settings().selected_language, "auto");
}

// Two writers at once through the store itself, many times: every change of each is kept.
TEST_F(SettingsSites, ConcurrentUpdatesLoseNothing) {
  constexpr int kRounds = 50;
  auto writer = [](bool first) {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(settings::update_settings([first](AppSettings& s) {
        if (first) ++s.history_limit;
        else s.selected_language += "x";
      }));
  };
  ASSERT_TRUE(settings::update_settings([](AppSettings& s) {
    s.history_limit = 0;
    s.selected_language.clear();
  }));
  std::thread a(writer, true), b(writer, false);
  a.join();
  b.join();
  const auto s = settings::get_settings();
  EXPECT_EQ(s.history_limit, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(s.selected_language, std::string(kRounds, 'x'));
}

}  // namespace
}  // namespace orvalo::commands
