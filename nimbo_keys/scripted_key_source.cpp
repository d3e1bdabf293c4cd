/*
 * Plays back queued key events and records what the sink decides about each. The test's thread
 * pushes events and waits for decisions while the tap thread drains the queue in run_slice; all
 * state is guarded by mutex_. Both sides wait on the one condition variable, so every notification
 * goes to all waiters.
 */
#include "nimbo_keys/scripted_key_source.h"

namespace orvalo::nimbo_keys {

void ScriptedKeySource::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void ScriptedKeySource::fail_open(std::string reason) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(reason);
}

void ScriptedKeySource::push(const RawEvent& event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(event);
  }
  changed_.notify_all();
}

void ScriptedKeySource::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

std::vector<bool> ScriptedKeySource::wait_for_decisions(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count covers the source's whole life, as decisions are never cleared. On a timeout the
  // result is shorter than `count`.
  changed_.wait_for(lock, timeout, [&] { return decisions_.size() >= count; });
  return decisions_;
}

std::vector<Hotkey> ScriptedKeySource::swallowed() const {
  std::lock_guard lock(mutex_);
  return swallowed_;
}

bool ScriptedKeySource::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool ScriptedKeySource::was_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

int ScriptedKeySource::opened_count() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool ScriptedKeySource::trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

std::expected<void, std::string> ScriptedKeySource::open() {
  std::lock_guard lock(mutex_);
  // The reason stays set, so later opens fail too; a failed open is not counted.
  if (open_error_) return std::unexpected(*open_error_);
  open_ = true;
  ++opened_;
  return {};
}

bool ScriptedKeySource::run_slice(std::chrono::milliseconds timeout, TapSink& sink) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !queue_.empty() || ended_ || woken_; });
  // The flag keeps a wake that arrives before the wait from being lost, and is used up here.
  woken_ = false;
  // After end(), events still queued are not delivered.
  while (!queue_.empty() && !ended_) {
    const auto event = queue_.front();
    queue_.pop_front();
    // Unlocked during the callback so that it can call this source, and tests can push, without
    // deadlock.
    lock.unlock();
    const bool swallow = sink.handle(event);
    lock.lock();
    decisions_.push_back(swallow);
    changed_.notify_all();
  }
  return !ended_;
}

void ScriptedKeySource::set_swallowed(const std::vector<Hotkey>& hotkeys) {
  std::lock_guard lock(mutex_);
  swallowed_ = hotkeys;
}

void ScriptedKeySource::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

// Clears the swallowed list, so read it before closing; closed_ stays true even after a reopen.
void ScriptedKeySource::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  closed_ = true;
  swallowed_.clear();
}

}  // namespace orvalo::nimbo_keys
