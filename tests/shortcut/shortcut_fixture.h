// A headless application with the keyboard backends on fakes: the settings in memory, scripted
// key sources for the hotkey manager and the shortcut recorder, a dispatcher that records every
// call ("transcribe ctrl+a pressed") and a switch for the Accessibility check.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/cancel.h"
#include "nimbo_keys/scripted_key_source.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shortcut/backend_environment.h"
#include "support/recording_emitter.h"

namespace orvalo::testing {

class MemorySettingsStore final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void write_settings(settings::AppSettings s) override {
    std::lock_guard lock(mutex_);
    current_ = std::move(s);
    ++writes_;
  }
  template <typename F>
  void change(F f) {
    std::lock_guard lock(mutex_);
    f(current_);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  settings::AppSettings current_;
  int writes_ = 0;
};

class BackendTest : public ::testing::Test {
 protected:
  BackendTest() {
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    auto built = shell::AppBuilder().options(options).build(shell::Context{});
    EXPECT_TRUE(built);
    app = std::move(*built);
    app->manage(std::make_shared<app::AppHandle>(app::AppHandle{app.get()}));
    shortcut::BackendEnvironment e;
    e.settings = store;
    e.key_source = [this] { return source; };
    e.recording_key_source = [this] { return recording_source; };
    e.dispatch = [this](shell::App& a, const std::string& id, const std::string& text, bool pressed) {
      {
        std::lock_guard lock(mutex);
        dispatched.push_back(id + " " + text + (pressed ? " pressed" : " released"));
      }
      changed.notify_all();
      if (on_dispatch) on_dispatch(a, id);
    };
    e.accessibility = [this] { return trusted.load(); };
    scoped.emplace(std::move(e));
  }
  ~BackendTest() override {
    scoped.reset();
  }

  // Waits until `count` dispatches were recorded; all of them so far.
  std::vector<std::string> wait_for_dispatches(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return dispatched.size() >= count; });
    return dispatched;
  }
  std::vector<std::string> dispatches() {
    std::lock_guard lock(mutex);
    return dispatched;
  }

  std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
  std::shared_ptr<nimbo_keys::ScriptedKeySource> source = std::make_shared<nimbo_keys::ScriptedKeySource>();
  std::shared_ptr<nimbo_keys::ScriptedKeySource> recording_source = std::make_shared<nimbo_keys::ScriptedKeySource>();
  std::atomic<bool> trusted{true};
  std::function<void(shell::App&, const std::string&)> on_dispatch;
  std::unique_ptr<shell::App> app;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> dispatched;
  std::optional<shortcut::ScopedBackendEnvironment> scoped;
};

}  // namespace orvalo::testing
