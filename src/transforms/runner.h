// The transform shortcuts' runner: slot 1 is Polish, slot 2 Prompt Engineer and slots 3 to 5 the
// first three custom transforms of the settings. One transform runs at a time; it captures the
// selection, has it rewritten, pastes the result over the selection on the main thread (waiting
// at most 10 s for the paste), tells the main window (`transform-completed`, `transform-failed`)
// and shows the result in the overlay (`transform-result`, then `show-overlay` "transformed").
//
//   transforms::transform_start(app, 2);          // the action map's start: a thread of its own
//   transforms::run_transform(app, 2);            // the same on the calling thread (blocking)
//
// LAST_TRANSFORM_RESULT holds the latest successful transform for the interface's commands; its
// lock is held only to copy or replace the value. TRANSFORM_RUNNING is true while one runs.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "settings/app_settings.h"
#include "transforms/selection_capture.h"
#include "transforms/transform_types.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::transforms {

struct TransformResult {
  std::string transform;            // the kind's wire name
  std::optional<std::string> name;  // the custom transform's name; none for the built-ins
  std::string before;               // the captured selection
  std::string after;                // the text that was pasted
  bool operator==(const TransformResult&) const = default;
};
// {"transform", "name", "before", "after"} in that order.
nlohmann::ordered_json to_json(const TransformResult& result);

inline core::PoisonableMutex<std::optional<TransformResult>> LAST_TRANSFORM_RESULT;
inline std::atomic<bool> TRANSFORM_RUNNING{false};

// What a transform reads and calls besides the overlay and the events; the defaults are real.
struct RunnerEnvironment {
  std::function<settings::AppSettings()> settings;
  std::function<std::optional<CapturedSelection>(shell::App&)> capture;
  std::function<std::expected<std::string, TransformError>(const TransformKind&, const std::string&)> request;
  // Runs on the main thread: puts the text over the selection.
  std::function<std::expected<void, std::string>(shell::App&, const std::string&)> paste;
  std::chrono::milliseconds paste_wait{std::chrono::seconds(10)};
  const core::Clock* clock = nullptr;
};
RunnerEnvironment& runner_environment();  // process-wide; replace only while none runs
RunnerEnvironment default_runner_environment();

// The slot list of these settings: Polish, Prompt Engineer, then every custom transform.
std::vector<TransformKind> transform_slots(const settings::AppSettings& settings);

void transform_start(shell::App& app, int slot);
void run_transform(shell::App& app, int slot);
// Logs, sends `transform-failed` to "main" and shows the error's overlay key for 3 s.
void report_transform_failure(shell::App& app, const TransformError& error, const TransformKind* kind);

}  // namespace orvalo::transforms
