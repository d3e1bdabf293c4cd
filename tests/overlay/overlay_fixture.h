// A headless application with the four overlay panels made as at start-up, a one-monitor desktop
// (1920 x 1080 at scale 1 unless a test asks otherwise), the overlay environment replaced by
// fakes (settings in memory, phases recorded, timer threads owned here and asleep on a
// ManualSleeper, the recording state and the cancel binding as flags) and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "overlay/correction_card.h"
#include "overlay/environment.h"
#include "overlay/notch.h"
#include "overlay/overlay.h"
#include "overlay/panels.h"
#include "overlay/prompt_card.h"
#include "shell/app.h"
#include "shell/panels.h"
#include "support/manual_sleeper.h"
#include "support/orvalo_instance.h"
#include "support/wait_deadline.h"

namespace orvalo::overlay::testing_support {

class OverlayFixture : public ::testing::Test {
 protected:
  virtual std::vector<shell::Monitor> monitors() const { return {shell::Monitor{"screen", {0, 0}, {1920, 1080}, 1.0}}; }

  void SetUp() override {
    reset_overlay_state();
    reset_notch_state();
    reset_prompt_state();
    clear_panel_registry();
    Environment env = default_environment();
    env.settings = [this] {
      std::lock_guard lock(mutex);
      return settings;
    };
    env.write_settings = [this](settings::AppSettings s) {
      std::lock_guard lock(mutex);
      settings = std::move(s);
      ++settings_writes;
    };
    env.set_phase = [this](std::string_view phase) {
      std::lock_guard lock(mutex);
      phases.emplace_back(phase);
    };
    env.start_thread = [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(job));
    };
    env.sleeper = &sleeper;
    env.left_button_down = [this]() -> std::optional<bool> { return button_down.load(); };
    env.screens = [this] {
      std::lock_guard lock(mutex);
      return screens;
    };
    env.is_recording = [this](shell::App&) { return recording.load(); };
    env.unregister_cancel_shortcut = [this](shell::App&) { ++cancel_unregistered; };
    scoped = std::make_unique<ScopedEnvironment>(std::move(env));

    shell::Context context;
    context.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
    shell::WindowConfig main;
    main.label = "main";
    context.windows = {main};
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    options.headless.monitors = monitors();
    auto built = shell::AppBuilder().options(options).build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    create_startup_panels(*app);
    app->headless()->flush();
    app->headless()->clear_recordings();
    panels()->clear_calls();
  }

  void TearDown() override {
    sleeper.interrupt();
    join_threads();
    app.reset();
    scoped.reset();
    reset_overlay_state();
    reset_notch_state();
    reset_prompt_state();
    clear_panel_registry();
  }

  void join_threads() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex);
        running.swap(threads);
      }
      if (running.empty()) return;
      const orvalo::testing::WaitDeadline deadline("the overlay test's threads");
      for (auto& t : running) t.join();
    }
  }

  shell::HeadlessPanels* panels() { return &dynamic_cast<shell::HeadlessPanels&>(shell::panel_backend(*app)); }
  shell::HeadlessBackend& headless() { return *app->headless(); }
  bool visible(const char* label) { return headless().window_state(label)->visible; }
  shell::PhysicalSize size_of(const char* label) { return headless().window_state(label)->inner; }
  shell::PhysicalPosition position_of(const char* label) { return headless().window_state(label)->position; }

  // Events delivered to window `label` named `event`, their payloads in order.
  std::vector<std::string> payloads(const std::string& label, const std::string& event) {
    headless().flush();
    std::vector<std::string> out;
    for (const auto& e : headless().events())
      if (e.label == label && e.event == event) out.push_back(e.payload_json);
    return out;
  }
  // Calls (window and panel) naming `label`.
  std::vector<std::string> calls_for(const std::string& label) {
    headless().flush();
    std::vector<std::string> out;
    for (const auto& c : headless().calls())
      if (c.find(" " + label) != std::string::npos) out.push_back(c);
    for (const auto& c : panels()->calls())
      if (c.find(" " + label) != std::string::npos) out.push_back(c);
    return out;
  }
  void clear_recordings() {
    headless().flush();
    headless().clear_recordings();
    panels()->clear_calls();
  }
  std::vector<std::string> recorded_phases() {
    std::lock_guard lock(mutex);
    return phases;
  }
  void change_settings(const std::function<void(settings::AppSettings&)>& change) {
    std::lock_guard lock(mutex);
    change(settings);
  }
  // Waits until `count` timer threads sleep, then moves time on by `by`.
  void advance_when_asleep(int count, std::chrono::nanoseconds by) {
    ASSERT_TRUE(sleeper.wait_for_sleepers(count, std::chrono::seconds(10))) << "the timer threads never slept";
    sleeper.advance(by);
  }
  bool log_has(const std::string& text) {
    return orvalo::testing::eventually([&] { return log.contains(text); }, std::chrono::seconds(10));
  }

  std::mutex mutex;
  settings::AppSettings settings;
  std::vector<std::string> phases;
  std::vector<std::thread> threads;
  std::vector<ScreenInfo> screens;
  int settings_writes = 0;
  std::atomic<bool> recording{false};
  std::atomic<bool> button_down{false};
  std::atomic<int> cancel_unregistered{0};
  orvalo::testing::ManualSleeper sleeper;
  logging::LogCapture log;
  std::unique_ptr<ScopedEnvironment> scoped;
  std::unique_ptr<shell::App> app;
};

}  // namespace orvalo::overlay::testing_support
