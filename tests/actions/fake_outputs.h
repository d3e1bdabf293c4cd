// A recording fake of the dictation helpers' outputs: scripted frontmost application, paste and
// clipboard results; every overlay, tray, window and event call noted in order; timers on a
// ManualSleeper, their threads joined when the fake goes.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions/outputs.h"
#include "correction_tracker/types.h"
#include "support/manual_sleeper.h"
#include "support/wait_deadline.h"

namespace orvalo::testing {

struct NotedEvent {
  std::string window;  // "*" for every window
  std::string name;
  nlohmann::json payload;
  std::string text;  // the payload as sent, members in the order they went out
};

class FakeOutputs {
 public:
  FakeOutputs() : sleeper_(std::make_shared<ManualSleeper>()) {}
  ~FakeOutputs() {
    sleeper_->interrupt();
    const WaitDeadline deadline("the outputs' threads");
    // A thread being joined may start another (a paste's fallback does): join until none is left.
    for (;;) {
      std::vector<std::thread> started;
      {
        std::lock_guard lock(mutex_);
        started.swap(threads_);
      }
      if (started.empty()) break;
      for (auto& t : started) t.join();
    }
  }

  // Scripted answers (set before use).
  std::optional<frontmost_app::FrontmostApp> frontmost;
  std::expected<void, std::string> paste_result;
  std::expected<void, std::string> copy_result;
  std::optional<bool> recording = false;
  settings::AppSettings settings;
  std::shared_ptr<managers::history::HistoryManager> history;
  std::shared_ptr<correction_tracker::LastPasteRecord> last_paste = std::make_shared<correction_tracker::LastPasteRecord>();
  bool with_watcher = true;  // whether a correction watcher exists
  bool main_thread_alive = true;

  ManualSleeper& sleeper() { return *sleeper_; }

  std::shared_ptr<const actions::Outputs> outputs() {
    auto o = std::make_shared<actions::Outputs>();
    o->frontmost = [this] { return frontmost; };
    o->paste_text = [this](const std::string& text, bool dictation) {
      note("paste:" + text + (dictation ? " (dictation)" : ""));
      return paste_result;
    };
    o->copy_text_confirmed = [this](const std::string& text) {
      {
        // Set before the call is noted: a test that waits for the call then reads the clipboard.
        std::lock_guard lock(mutex_);
        if (copy_result) clipboard_ = text;
      }
      note("copy:" + text);
      return copy_result;
    };
    o->show_overlay_error = [this](std::string_view key, const nlohmann::json& args) {
      note("overlay-error:" + std::string(key) + " " + args.dump());
    };
    o->hide_overlay = [this] { note("hide-overlay"); };
    o->set_tray_idle = [this] { note("tray-idle"); };
    o->is_recording = [this] {
      std::lock_guard lock(mutex_);
      return recording;
    };
    o->emit_all = [this](std::string_view event, const nlohmann::json& payload) { record("*", event, payload); };
    o->emit_all_ordered = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      record("*", event, nlohmann::json::parse(payload.dump()), payload.dump());
    };
    o->emit_to_main = [this](std::string_view event, const nlohmann::json& payload) { record("main", event, payload); };
    o->show_main_window = [this] { note("show-main-window"); };
    o->settings = [this] { return settings; };
    o->history = [this] { return history; };
    o->last_paste = [this] { return last_paste; };
    o->post_to_main = [this](std::function<void()> job) -> std::expected<void, std::string> {
      if (!main_thread_alive) return std::unexpected(std::string("event loop ended"));
      note("post-to-main");
      job();
      return {};
    };
    if (with_watcher) o->observe_focused_field = [this] { note("observe-focused-field"); };
    o->spawn = [this](std::function<void()> body) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(body));
    };
    o->sleeper = sleeper_;
    return o;
  }

  void set_recording(std::optional<bool> value) {
    std::lock_guard lock(mutex_);
    recording = value;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<NotedEvent> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<NotedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::optional<std::string> clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  std::size_t count(std::string_view call) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
  }
  // Waits up to 10 s until `call` has been noted `n` times.
  bool wait_for(std::string_view call, std::size_t n = 1) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call)) >= n; });
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  void record(std::string window, std::string_view name, const nlohmann::json& payload,
              std::optional<std::string> text = std::nullopt) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(window), std::string(name), payload, text ? std::move(*text) : payload.dump()});
    calls_.push_back("event:" + std::string(name));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<NotedEvent> events_;
  std::optional<std::string> clipboard_;
  std::shared_ptr<ManualSleeper> sleeper_;
  std::vector<std::thread> threads_;
};

}  // namespace orvalo::testing
