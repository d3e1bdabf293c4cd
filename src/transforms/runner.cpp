/*
 * Takes one shortcut press from a slot number to replaced text: run_transform copies the settings,
 * claims the running flag, picks the kind, then captures, requests and pastes in that order,
 * leaving at the first step that fails. Failures after the kind is known go through
 * report_transform_failure, which tells both the main window and the overlay. The blocking steps
 * run on the calling thread, and the paste itself is handed to the main thread. The result is
 * stored and shown only once the paste has succeeded.
 */
#include "transforms/runner.h"

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "text_output/text_output.h"
#include "transforms/request.h"

namespace orvalo::transforms {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::transforms";
constexpr std::size_t kMaxCharacters = 12'000;

// The dictation setting wins when it is set; otherwise the general one decides. With dictation
// unset and transcription_mode Local the answer is "local"; a value other than Local reads as
// "cloud".
std::string_view mode_name(const settings::AppSettings& s) {
  return s.dictation_transcription_mode.value_or(s.transcription_mode) == settings::TranscriptionMode::Local ? "local"
                                                                                                           : "cloud";
}

// Sends `payload` (members in their order) to the window `label`; false when it does not exist.
bool emit_to_window(shell::App& app, std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  auto window = app.get_window(label);
  if (!window) return false;
  // A failed send is logged but still gives true, because the result speaks only of the window's
  // existence; show_result then goes on to its second event.
  if (auto sent = window->emit(event, payload.dump()); !sent) {
    logging::warn(kTarget, "Failed to emit {}: {}", event, sent.error());
  }
  return true;
}

// Clears TRANSFORM_RUNNING on every way out.
struct RunningFlag {
  ~RunningFlag() { TRANSFORM_RUNNING.store(false); }
};

// Posts the paste to the main thread and waits for its outcome.
std::expected<void, std::string> paste_on_main(shell::App& app, RunnerEnvironment& env, const std::string& text) {
  // Shared ownership lets the posted job set its outcome even when the wait below has ended and
  // this call has returned. The paste function is copied for the same reason, while app is held by
  // reference and must outlive the job.
  auto outcome = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = outcome->get_future();
  auto paste = env.paste;
  auto posted = app.post_to_main([&app, paste, text, outcome] { outcome->set_value(paste(app, text)); });
  if (!posted) return std::unexpected(std::string("paste timed out"));
  if (future.wait_for(env.paste_wait) != std::future_status::ready) return std::unexpected(std::string("paste timed out"));
  return future.get();
}

void show_result(shell::App& app, RunnerEnvironment& env, const TransformResult& result) {
  // The counter goes up even when the overlay is switched off, since this comes before the
  // position check.
  overlay::OVERLAY_GENERATION.fetch_add(1);
  if (env.settings().overlay_position == settings::OverlayPosition::None) return;
  overlay::position_overlay(app);
  overlay::show_transform_view(app, "button");
  // The data goes out before the event that shows it, and that second event is skipped when the
  // overlay window does not exist.
  if (emit_to_window(app, "recording_overlay", "transform-result", to_json(result))) {
    emit_to_window(app, "recording_overlay", "show-overlay", "transformed");
  }
}

}  // namespace

nlohmann::ordered_json to_json(const TransformResult& result) {
  // A missing name becomes JSON null, so the key is present either way.
  return {{"transform", result.transform},
          {"name", result.name ? nlohmann::ordered_json(*result.name) : nlohmann::ordered_json()},
          {"before", result.before},
          {"after", result.after}};
}

RunnerEnvironment default_runner_environment() {
  RunnerEnvironment env;
  env.settings = [] { return settings::get_settings(); };
  env.capture = [](shell::App& app) { return capture_selection(app); };
  env.request = [](const TransformKind& kind, const std::string& text) { return request_transform(kind, text); };
  env.paste = [](shell::App& app, const std::string& text) {
    auto output = text_output::app_environment(app);
    return text_output::paste_text(output, text, false);
  };
  env.clock = &core::Clock::system();
  return env;
}

RunnerEnvironment& runner_environment() {
  static RunnerEnvironment env = default_runner_environment();
  return env;
}

std::vector<TransformKind> transform_slots(const settings::AppSettings& s) {
  std::vector<TransformKind> slots = {TransformKind::polish(), TransformKind::prompt_engineer()};
  for (const auto& custom : s.transforms) slots.push_back(TransformKind::of_custom(custom));
  return slots;
}

void transform_start(shell::App& app, int slot) {
  // The thread is detached and nobody joins it, so app, captured by reference, must outlive the
  // run.
  std::thread([&app, slot] { logging::guarded("transform", [&] { run_transform(app, slot); }); }).detach();
}

void report_transform_failure(shell::App& app, const TransformError& error, const TransformKind* kind) {
  if (error.kind == TransformError::Kind::Failed) logging::warn(kTarget, "transform: failed ({})", error.message);
  else logging::info(kTarget, "transform: not run ({})", error.name());
  auto& env = runner_environment();
  // The mode is read from the settings as they are now, not from the copy the run started with.
  // Without a kind, "transform" is null.
  nlohmann::ordered_json payload = {
      {"reason", std::string(error.reason())},
      {"transform", kind ? nlohmann::ordered_json(std::string(kind->wire_name())) : nlohmann::ordered_json()},
      {"mode", std::string(mode_name(env.settings()))}};
  emit_to_window(app, "main", "transform-failed", payload);
  overlay::report_overlay_error(app, error.overlay_key(), nlohmann::json(), 3000);
}

void run_transform(shell::App& app, int slot) {
  auto& env = runner_environment();
  logging::info(kTarget, "transform: shortcut pressed (slot {})", slot);
  const auto s = env.settings();
  if (!s.transforms_enabled) return;
  bool idle = false;
  // Test and claim are one atomic step, so two presses at once cannot both pass. The loser must
  // return before RunningFlag exists, or its destructor would clear the flag of the run in
  // progress.
  if (!TRANSFORM_RUNNING.compare_exchange_strong(idle, true)) {
    logging::info(kTarget, "transform: one is already running \u2014 ignoring this press");
    return;
  }
  RunningFlag running;

  const auto slots = transform_slots(s);
  // Slots count from 1. With two custom transforms the list has four entries: slot 4 reads index
  // 3, and slot 5 ends here with the empty-slot message.
  if (slot < 1 || static_cast<std::size_t>(slot) > slots.size()) {
    logging::info(kTarget, "transform: no transform in slot {}", slot);
    overlay::report_overlay_error(app, "overlay.transform.emptySlot", nlohmann::json(), 2600);
    return;
  }
  const TransformKind kind = slots[static_cast<std::size_t>(slot) - 1];
  auto fail = [&](const TransformError& error) { report_transform_failure(app, error, &kind); };

  auto captured = env.capture(app);
  // Trimming only tests for blank text here; the captured text itself is passed on as it came.
  if (!captured || core::unicode_trim(captured->text).empty()) {
    return fail(TransformError::of(TransformError::Kind::NoSelection));
  }
  const std::string before = captured->text;
  const auto before_chars = audio_toolkit::text::char_count(before);
  // The limit counts characters, not bytes, and is inclusive: 12,000 pass and 12,001 are refused
  // before anything is sent.
  if (before_chars > kMaxCharacters) return fail(TransformError::of(TransformError::Kind::TooLong));

  overlay::show_state(app, "polishing");
  // The logged time covers the request and the paste, not the capture with its wait for the keys.
  const auto started = env.clock->monotonic();
  auto after = env.request(kind, before);
  if (!after) return fail(after.error());

  if (auto pasted = paste_on_main(app, env, *after); !pasted) {
    return fail(TransformError::failed("paste: " + pasted.error()));
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->monotonic() - started).count();
  logging::info(kTarget, "transform: {} replaced {} chars with {} in {}ms", kind.wire_name(), before_chars,
                audio_toolkit::text::char_count(*after), ms);
  emit_to_window(app, "main", "transform-completed",
                 nlohmann::ordered_json{{"transform", std::string(kind.wire_name())}, {"ms", ms}, {"mode", std::string(mode_name(s))}});

  TransformResult result{std::string(kind.wire_name()), kind.display_name(), before, *after};
  {
    // The block ends the lock before show_result starts its overlay work; slot_guard guards the
    // stored result and has nothing to do with the shortcut's slot number.
    auto slot_guard = LAST_TRANSFORM_RESULT.lock();
    *slot_guard = result;
  }
  show_result(app, env, result);
}

}  // namespace orvalo::transforms
