// Bringing a stored settings record up to date before the global shortcuts are registered.
//
//   AppSettings s = ensure_default_bindings(store);   // adds missing built-in bindings, restores
//   register_shortcuts(s.bindings);                   // the voice commands when the list is empty
//
// `SettingsAccess` is the door to the settings store: the store module implements it over the
// store files; tests use a fake.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "settings/app_settings.h"

namespace orvalo::settings {

class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  // The active account's record, rebuilt from the store; never fails.
  virtual AppSettings get_settings() = 0;
  // Persists the whole record; a failure is logged by the store, not reported.
  virtual void write_settings(AppSettings settings) = 0;
  // Reads the record, applies `change` and persists it as one step, so a concurrent change made
  // the same way is never lost. `change` must not call update_settings itself. The store module
  // overrides it with its process-wide update lock; this default (get, change, write under a lock
  // of this object) serves in-memory fakes.
  virtual std::expected<void, std::string> update_settings(const std::function<void(AppSettings&)>& change);

 private:
  std::mutex update_mutex_;
};

// Through update_settings: loads the record; adds every built-in binding whose id it lacks (logging "Adding missing
// binding: {}" at debug level), leaving present bindings untouched; puts the two built-in voice
// commands back when `voice_commands` is empty; writes the record once when anything changed and
// not at all otherwise. Returns the record with the additions.
AppSettings ensure_default_bindings(SettingsAccess& store);

}  // namespace orvalo::settings
