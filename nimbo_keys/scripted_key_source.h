// A `KeySource` for tests: the test plays the keyboard. It queues raw events, which the tap
// thread hands to the callback in order, and reads back each swallow decision and the hotkeys
// the source was told to swallow. Nothing touches a real display.
//
//   auto source = std::make_shared<ScriptedKeySource>();
//   auto manager = HotkeyManager::create(source);
//   source->push({RawEvent::Type::ModifierDown, RawEvent::FUNCTION, std::nullopt, Modifiers::FN});
//   source->wait_for_decisions(1, 5s);     // the callback has seen it
//
// All methods are safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbo_keys/event_tap.h"

namespace orvalo::nimbo_keys {

class ScriptedKeySource final : public KeySource {
 public:
  // The next tap start: untrusted, or failing to open with this text.
  void set_trusted(bool trusted);
  void fail_open(std::string reason);

  // Queues one event for the tap thread.
  void push(const RawEvent& event);
  // Makes the source gone for good: the tap thread ends at its next slice.
  void end();

  // Waits until the callback has decided on `count` events in all; the decisions so far.
  std::vector<bool> wait_for_decisions(std::size_t count, std::chrono::milliseconds timeout);
  // The hotkeys last handed to set_swallowed.
  std::vector<Hotkey> swallowed() const;
  bool is_open() const;
  bool was_closed() const;
  int opened_count() const;

  bool trusted() override;
  std::expected<void, std::string> open() override;
  bool run_slice(std::chrono::milliseconds timeout, TapSink& sink) override;
  void set_swallowed(const std::vector<Hotkey>& hotkeys) override;
  void wake() override;
  void close() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool trusted_ = true;
  std::optional<std::string> open_error_;
  std::deque<RawEvent> queue_;
  std::vector<bool> decisions_;
  std::vector<Hotkey> swallowed_;
  bool open_ = false, closed_ = false, ended_ = false, woken_ = false;
  int opened_ = 0;
};

}  // namespace orvalo::nimbo_keys
