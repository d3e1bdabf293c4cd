// A headless application with the keyboard backends on fakes: the settings in memory, scripted
// key sources for the hotkey manager and the shortcut recorder, a dispatcher that records every
// call ("transcribe ctrl+a pressed") and a switch for the Accessibility check.
#pragma once

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cancel/cancel.h"
#include "nimbo_keys/scripted_key_source.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shortcut/backend_environment.h"
#include "support/recording_emitter.h"

namespace orvalo::testing {

class MemorySettingsStore final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    std::function<void()> hook;
    settings::AppSettings copy;
    {
      std::lock_guard lock(mutex_);
      copy = current_;
      if (hook_ && --reads_to_hook_ == 0) hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
    return copy;
  }
  // Runs `hook` once, on the reading thread, right after the n-th read from now (1: the next),
  // so that a test can put a second writer between a read and its write.
  void after_read(int n, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    reads_to_hook_ = n;
    hook_ = std::move(hook);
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
  std::function<void()> hook_;
  int reads_to_hook_ = 0;
  settings::AppSettings current_;
  int writes_ = 0;
};

// What the fake dispatcher saw; shared with the backends' threads, which may outlive a test.
struct DispatchLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::function<void(shell::App&, const std::string&)> on_dispatch;  // set before the backend starts
};

class BackendTest : public ::testing::Test {
 protected:
  BackendTest() {
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    auto built = shell::AppBuilder().options(options).build(shell::Context{});
    EXPECT_TRUE(built);
    app = std::move(*built);
    app->manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app.get()}));
    shortcut::BackendEnvironment e;
    e.settings = store;
    e.key_source = [source = source] { return source; };
    e.recording_key_source = [source = recording_source] { return source; };
    e.dispatch = [log = dispatch_log](shell::App& a, const std::string& id, const std::string& text, bool pressed) {
      std::function<void(shell::App&, const std::string&)> reaction;
      {
        std::lock_guard lock(log->mutex);
        log->calls.push_back(id + " " + text + (pressed ? " pressed" : " released"));
        reaction = log->on_dispatch;
      }
      log->changed.notify_all();
      if (reaction) reaction(a, id);
    };
    e.accessibility = [trusted = trusted] { return trusted->load(); };
    scoped.emplace(std::move(e));
  }
  ~BackendTest() override {
    app.reset();  // the shell's service and its reader thread go first
    scoped.reset();
  }

  // Waits until `count` dispatches were recorded; all of them so far.
  std::vector<std::string> wait_for_dispatches(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(dispatch_log->mutex);
    dispatch_log->changed.wait_for(lock, limit, [&] { return dispatch_log->calls.size() >= count; });
    return dispatch_log->calls;
  }
  std::vector<std::string> dispatches() {
    std::lock_guard lock(dispatch_log->mutex);
    return dispatch_log->calls;
  }
  void set_trusted(bool on) { trusted->store(on); }
  // The fixture's environment, to change one member in a nested ScopedBackendEnvironment.
  static shortcut::BackendEnvironment backend_environment_copy() { return shortcut::backend_environment(); }

  std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
  std::shared_ptr<nimbo_keys::ScriptedKeySource> source = std::make_shared<nimbo_keys::ScriptedKeySource>();
  std::shared_ptr<nimbo_keys::ScriptedKeySource> recording_source = std::make_shared<nimbo_keys::ScriptedKeySource>();
  std::shared_ptr<std::atomic<bool>> trusted = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<DispatchLog> dispatch_log = std::make_shared<DispatchLog>();
  std::unique_ptr<shell::App> app;
  std::optional<shortcut::ScopedBackendEnvironment> scoped;
};

}  // namespace orvalo::testing
