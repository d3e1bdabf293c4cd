#include "actions/dictation_task.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/dictation_text.h"
#include "actions/events.h"
#include "actions/local_fallback.h"
#include "actions/wake_phrase.h"
#include "audio_toolkit/text/dictionary.h"
#include "audio_toolkit/text/output_filter.h"
#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/cloud_auth.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/model/manager.h"
#include "managers/transcription/manager.h"
#include "managers/transcription/text_style.h"
#include "overlay/overlay.h"
#include "platform/chinese_converter.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::actions {
namespace {

constexpr float kSampleRate = 16000.0F;
constexpr std::string_view kLog = kDictationTarget;

using audio_toolkit::text::text_len_for_log;
using Clock = std::chrono::steady_clock;

std::string optional_number(std::optional<std::uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}
std::string optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}
std::string elapsed(Clock::time_point since, Clock::time_point now) {
  return managers::audio::format_duration(std::max(Clock::duration::zero(), now - since));
}

// What a step tells the task: go on, or the task ends here.
enum class Next { Continue, End };

// ---- Reports and common pieces ----

// Removes the recovery recording once its save, if one is running, has finished (a save that
// ended after the removal would leave the file behind).
void clear_recovery_now(const DictationDeps& deps, DictationState& state) {
  state.recovery_save.wait();
  deps.clear_recovery();
}

void report_failure(const DictationDeps& deps, DictationState& state, const std::string& error) {
  logging::error(kLog, "Global Shortcut Transcription error: {}", error);
  state.recovery_save.wait();
  const std::string engine = state.cloud_mode ? "cloud" : deps.engine_label(deps.outputs->settings().selected_model);
  emit_transcription_failed(deps.outputs, error, engine, state.recording_seconds, state.recovery_saved,
                            state.overlay_error);
}

void report_empty_transcript(const DictationDeps& deps, DictationState& state) {
  logging::warn(kLog, "Empty transcription for {:.2f}s recording — surfacing failure", state.recording_seconds);
  state.recovery_save.wait();
  const std::string engine =
      state.cloud_result_used ? "cloud" : deps.engine_label(deps.outputs->settings().selected_model);
  emit_transcription_failed(deps.outputs, std::string(kEmptyResultError), engine, state.recording_seconds,
                            state.recovery_saved, std::nullopt);
}

// ---- Intake ----

Next intake(const DictationDeps& deps, DictationState& state) {
  const auto& out = *deps.outputs;
  logging::debug(kLog, "Starting async transcription task for binding: {}", state.binding_id);
  if (deps.transcription) state.cancel_generation = deps.transcription->cancel_epoch();

  state.task_start = deps.clock->monotonic();
  auto stopped = deps.stop_recording(state.binding_id);
  deps.restore_after_recording(state.stop_sound_scheduled);
  if (!stopped) {
    logging::debug(kLog, "No samples retrieved from recording stop");
    out.hide_overlay();
    out.set_tray_idle();
    return Next::End;
  }

  state.samples = std::move(stopped->samples);
  state.recording_seconds = static_cast<float>(stopped->captured_samples) / kSampleRate;
  state.peak = peak_level(state.samples);
  state.verdict = intake_verdict(stopped->captured_samples, stopped->longest_voice_run, state.peak);
  logging::debug(kLog, "Recording stopped and samples retrieved in {}, sample count: {}",
                 elapsed(state.task_start, deps.clock->monotonic()), state.samples.size());

  switch (state.verdict) {
    case IntakeVerdict::TooShort: {
      logging::debug(kLog, "Skipping transcription: capture={:.2f}s longest_voice_run={} frames peak={:.5f}",
                     state.recording_seconds, optional_number(stopped->longest_voice_run), state.peak);
      // Seconds times 1000 in 32-bit floats, as the figure is defined, then truncated.
      const float ms = state.recording_seconds * 1000.0F;
      const auto payload = static_cast<std::uint32_t>(std::clamp(ms, 0.0F, 4294967040.0F));
      out.emit_all(kRecordingTooShortEvent, payload);
      out.hide_overlay();
      out.set_tray_idle();
      return Next::End;
    }
    case IntakeVerdict::NoSpeech:
    case IntakeVerdict::NothingHeard: {
      const std::string device = deps.input_device_name().value_or(std::string(kDefaultMicrophoneName));
      const bool no_speech = state.verdict == IntakeVerdict::NoSpeech;
      if (no_speech) {
        logging::warn(kLog, "Skipping transcription: no voice in {:.2f}s from {} (peak {:.5f}, longest_voice_run={})",
                      state.recording_seconds, device, state.peak, optional_number(stopped->longest_voice_run));
      } else {
        logging::warn(kLog,
                      "Skipping transcription: input peak {:.5f} over {:.2f}s from {} — nothing heard (OS mic access: {})",
                      state.peak, state.recording_seconds, device, "Allowed");
      }
      out.show_overlay_error(no_speech ? "overlay.noSpeechHeard" : "overlay.nothingHeard", {{"device", device}});
      hide_overlay_after_nothing_heard(deps.outputs);
      out.set_tray_idle();
      return Next::End;
    }
    case IntakeVerdict::Proceed: break;
  }

  if (state.recording_seconds >= kRecoveryAtIntakeSeconds) {
    // Beside speech-to-text rather than before it: the file is there for an engine that crashes,
    // and writing it never delays the text.
    state.recovery_save.start([&deps, &state] {
      if (auto saved = deps.save_recovery(state.samples)) state.recovery_saved = true;
      else logging::warn(kLog, "Failed to save recovery WAV (continuing): {}", saved.error());
    });
  }
  deps.show_overlay_state("transcribing");
  state.transcription_start = deps.clock->monotonic();
  return Next::Continue;
}

// ---- Speech-to-text ----

using Outcome = std::expected<std::string, std::string>;

// The samples are lent to the engine where they lie (the recovery save may be reading them too).
Outcome transcribe_on_device(const DictationDeps& deps, const DictationState& state) {
  if (!deps.transcription) return std::unexpected(std::string("Transcription manager is not available"));
  std::optional<std::string_view> app_name;
  if (state.frontmost) app_name = state.frontmost->name;
  return transcribe_locally_fallback(state.settings, *deps.transcription, state.samples, app_name);
}

// Percentage of a download when it can be told: a known size under 2^44 MiB, some bytes, < 100.
std::optional<std::uint64_t> download_percentage(const managers::model::ModelInfo& info) {
  if (info.size_mb == 0 || info.size_mb >= (std::uint64_t{1} << 44) || info.partial_size == 0) return std::nullopt;
  const std::uint64_t total = info.size_mb * 1'048'576;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = info.partial_size > kMax / 100 ? kMax : info.partial_size * 100;
  const std::uint64_t pct = scaled / total;
  if (pct >= 100) return std::nullopt;
  return pct;
}

Outcome device_route(const DictationDeps& deps, DictationState& state) {
  const std::string selected = state.settings.selected_model;
  const bool loaded = deps.transcription && deps.transcription->get_current_model() == selected &&
                      deps.transcription->is_model_loaded();
  enum class Wait { Ready, Missing, GaveUp } wait = Wait::Ready;
  std::optional<managers::model::ModelInfo> entry;
  if (!loaded) {
    const auto deadline = deps.clock->monotonic() + kModelWaitLimit;
    while (true) {
      const auto catalogue = deps.available_models();
      if (!catalogue) break;  // no model manager: ready
      entry.reset();
      for (const auto& info : *catalogue) {
        if (info.id == selected) entry = info;
      }
      if (!entry || (!entry->is_downloaded && !entry->is_downloading)) {
        wait = Wait::Missing;
        break;
      }
      if (entry->is_downloaded) break;
      if (deps.clock->monotonic() >= deadline) {
        wait = Wait::GaveUp;
        break;
      }
      deps.sleeper->sleep_for(kModelWaitPoll);
    }
  }
  if (wait == Wait::Ready) return transcribe_on_device(deps, state);

  std::optional<std::uint64_t> pct;
  if (wait == Wait::GaveUp) {
    pct = download_percentage(*entry);
    logging::info(kLog, "Local dictation gave up waiting for '{}' after {} ({}% done)", selected,
                  managers::audio::format_duration(kModelWaitLimit),
                  pct ? fmt::format("Some({})", *pct) : std::string("None"));
  }
  state.recovery_save.wait();
  if (!state.recovery_saved) {
    if (auto saved = deps.save_recovery(state.samples)) state.recovery_saved = true;
    else logging::warn(kLog, "Failed to save recovery WAV while model pending: {}", saved.error());
  }
  if (wait == Wait::GaveUp && pct) state.overlay_error = OverlayError{"overlay.modelDownloading", {{"progress", *pct}}};
  else if (wait == Wait::GaveUp) state.overlay_error = OverlayError{"overlay.modelDownloadingNoProgress", nullptr};
  else state.overlay_error = OverlayError{"overlay.modelMissing", nullptr};
  return std::unexpected(std::string(kModelNotReadyError));
}

Outcome cloud_route(const DictationDeps& deps, DictationState& state) {
  logging::info(kLog, "Using cloud transcription (Cloud Mode: STT + polish in single call)");
  auto reply = deps.transcribe_cloud(state.samples, state.polish, state.surface, state.text_field);
  if (!reply) {
    logging::warn(kLog, "Cloud transcription failed, falling back to local: {}", reply.error());
    return transcribe_on_device(deps, state);
  }
  emit_count_to_main(*deps.outputs, kCloudWordsUsedEvent, word_count(reply->text));
  if (reply->timing) emit_cloud_timing(*deps.outputs, *reply->timing);
  state.raw_text_for_history = reply->raw_transcript;
  state.cloud_result_used = true;
  return std::move(reply->text);
}

bool cloud_mode_on(const settings::AppSettings& s) {
  const auto mode = s.dictation_transcription_mode.value_or(s.transcription_mode);
  return mode == settings::TranscriptionMode::Cloud;
}

// Route, speech-to-text, the cancel check, reports and the output filter. Continue means the
// transcript is set and not empty.
Next speech_to_text(const DictationDeps& deps, DictationState& state) {
  state.settings = deps.outputs->settings();
  state.cloud_mode = cloud_mode_on(state.settings);
  bool use_cloud = state.cloud_mode;
  if (use_cloud) {
    if (deps.signed_in && !deps.signed_in()) {
      logging::info(kLog, "Cloud Mode dictation on this computer: not signed in");
      use_cloud = false;
    } else if (auto reason = deps.offline_reason()) {
      logging::info(kLog, "Cloud Mode dictation on this computer: {}", network::offline_reason_text(*reason));
      use_cloud = false;
    }
  }
  state.surface = detect_destination(state.frontmost);
  logging::debug(kLog, "app-aware: surface={}", optional_text(state.surface));
  state.polish = decide_polish(deps, state);

  Outcome outcome = use_cloud ? cloud_route(deps, state) : device_route(deps, state);

  if (deps.transcription && deps.transcription->cancel_epoch() != state.cancel_generation) {
    logging::info(kLog, "Transcription cancelled mid-flight — discarding result");
    clear_recovery_now(deps, state);
    return Next::End;
  }
  if (!outcome) {
    report_failure(deps, state, outcome.error());
    return Next::End;
  }
  const std::string& raw = *outcome;
  logging::info(kLog, "cloud result pre-filter: len={} newline_count={}", raw.size(), std::ranges::count(raw, '\n'));
  const auto language = deps.outputs->settings().selected_language;
  state.transcript = audio_toolkit::text::filter_transcription_output(raw, language);
  logging::info(kLog, "cloud result post-filter: len={} newline_count={}", state.transcript.size(),
                std::ranges::count(state.transcript, '\n'));
  logging::debug(kLog, "Transcription completed in {}: {} chars",
                 elapsed(state.transcription_start, deps.clock->monotonic()),
                 audio_toolkit::text::char_count(state.transcript));
  if (state.transcript.empty()) {
    report_empty_transcript(deps, state);
    return Next::End;
  }
  return Next::Continue;
}

// ---- Voice commands, wake phrase and the text steps ----

Next voice_command(const DictationDeps& deps, DictationState& state) {
  const auto& commands = state.settings.voice_commands;
  if (commands.empty() || core::unicode_trim(state.transcript).empty()) return Next::Continue;
  const auto chosen = choose_voice_command(state.transcript, commands);
  if (!chosen) return Next::Continue;
  const auto& command = commands[*chosen];
  const auto& out = *deps.outputs;
  logging::info(kLog, "Voice command detected: {} matched trigger '{}'", text_len_for_log(state.transcript),
                command.trigger);
  clear_recovery_now(deps, state);
  if (auto failed = execute_voice_command(command, deps.launchers)) {
    out.show_overlay_error(failed->key, failed->args);
    out.set_tray_idle();
    deps.sleeper->sleep_for(kCommandErrorDuration);
    out.hide_overlay();
    return Next::End;
  }
  out.emit_all("transcription-result", state.transcript);
  out.hide_overlay();
  out.set_tray_idle();
  return Next::End;
}

Next wake_phrase(const DictationDeps& deps, DictationState& state) {
  const auto& s = state.settings;
  const auto question = match_wake_phrase(state.transcript);
  logging::info(kLog, "Wake-word check: hey_orvalo={}, agent={}, matched={}, transcription={}", s.hey_orvalo_enabled,
                s.agent_enabled, question.has_value(), text_len_for_log(state.transcript));
  logging::trace(kLog, "Wake-word transcription: {}", state.transcript);
  if (!question) return Next::Continue;
  if (!s.hey_orvalo_enabled || !s.agent_enabled) {
    logging::warn(kLog,
                  "Wake phrase heard but the handoff is off (hey_orvalo={}, agent={}) — pasting the text instead. "
                  "Settings → Agent turns both on.",
                  s.hey_orvalo_enabled, s.agent_enabled);
    return Next::Continue;
  }
  if (core::unicode_trim(*question).empty()) return Next::Continue;

  logging::info(kLog, "Hey Orvalo wake-word matched — routing to Quick Ask: {}", text_len_for_log(*question));
  clear_recovery_now(deps, state);
  std::string hotkey;
  if (auto it = s.bindings.find(std::string(kQuickAskBinding)); it != s.bindings.end()) hotkey = it->second.current_binding;
  ProcessingGuard guard = std::move(*state.guard);
  state.guard.reset();
  deps.run_quick_ask(std::move(guard), *question, std::string(kQuickAskBinding), hotkey);
  return Next::End;
}

void convert_chinese_script(DictationState& state) {
  const std::string& language = state.settings.selected_language;
  std::string_view config;
  if (language == "zh-Hans") config = "tw2sp.json";
  else if (language == "zh-Hant") config = "s2twp.json";
  if (config.empty()) {
    logging::debug(kLog, "selected_language is not Simplified or Traditional Chinese; skipping translation");
    return;
  }
  logging::debug(kLog, "Starting Chinese translation using OpenCC for language: {}", language);
  auto converter = platform::ChineseConverter::open(config);
  if (!converter) {
    logging::error(kLog, "Failed to initialize OpenCC converter: {}. Falling back to original transcription.",
                   converter.error());
    return;
  }
  std::string converted = converter->convert(state.final_text);
  logging::debug(kLog, "OpenCC translation completed. Input length: {}, Output length: {}", state.final_text.size(),
                 converted.size());
  state.final_text = std::move(converted);
}

void text_steps(DictationState& state) {
  state.final_text = state.transcript;
  convert_chinese_script(state);
  if (state.cloud_result_used) {
    state.final_text = audio_toolkit::text::apply_dictionary_entries(state.final_text, state.settings.dictionary);
    std::optional<std::string_view> app_name;
    if (state.frontmost) app_name = state.frontmost->name;
    state.final_text = managers::transcription::apply_text_style(
        state.final_text, managers::transcription::text_style_for_app(state.settings, app_name));
  }
  state.final_text = apply_snippet_placeholders(state.final_text, state.settings.snippets, state.snippets);
}

void run_steps(const DictationDeps& deps, DictationState& state) {
  if (intake(deps, state) == Next::End) return;
  if (speech_to_text(deps, state) == Next::End) return;
  state.settings = deps.outputs->settings();
  if (voice_command(deps, state) == Next::End) return;
  if (wake_phrase(deps, state) == Next::End) return;
  text_steps(state);
  finish_dictation(deps, state);
}

}  // namespace

void BackgroundRecoverySave::start(std::function<void()> save) {
  wait();
  try {
    thread_ = std::thread(save);
  } catch (const std::system_error& e) {
    logging::debug(kLog, "No thread for the recovery save ({}); saving on the task's thread", e.what());
    save();
  }
}

void BackgroundRecoverySave::wait() {
  if (thread_.joinable()) thread_.join();
}

StoppedRecording stopped_recording(audio_toolkit::audio::RecordingResult result) {
  StoppedRecording out;
  out.samples = std::move(result.samples);
  if (result.vad_enabled) out.longest_voice_run = result.longest_voice_run;
  out.captured_samples = result.captured_samples;
  return out;
}

float peak_level(std::span<const float> samples) {
  float peak = 0;
  for (float s : samples) {
    const float a = std::fabs(s);
    if (a > peak) peak = a;  // false for NaN
  }
  return peak;
}

IntakeVerdict intake_verdict(std::size_t captured, std::optional<std::uint32_t> run, float peak) {
  if (captured < kShortestCapture) return IntakeVerdict::TooShort;
  if (run && *run < kWeakVoiceRun) {
    if (captured < kShortestWeakVoiceCapture) return IntakeVerdict::TooShort;
    return peak < kSilencePeak ? IntakeVerdict::NothingHeard : IntakeVerdict::NoSpeech;
  }
  return peak < kSilencePeak ? IntakeVerdict::NothingHeard : IntakeVerdict::Proceed;
}

void run_dictation_task(const DictationDeps& deps, DictationTaskInput input) {
  DictationState state;
  state.binding_id = std::move(input.binding_id);
  state.frontmost = std::move(input.frontmost);
  state.text_field = std::move(input.text_field);
  state.stop_sound_scheduled = input.stop_sound_scheduled;
  state.guard.emplace(deps.make_guard());
  try {
    run_steps(deps, state);
  } catch (const std::exception& e) {
    logging::error(kLog, "PANIC at dictation task: {}", e.what());
  } catch (...) {
    logging::error(kLog, "PANIC at dictation task: unknown panic");
  }
  // A recovery save still writing ends before the next dictation can begin (it would write the
  // same file); the paste has been handed off by now.
  state.recovery_save.wait();
  // The common ending: the state goes, and with it the guard (ProcessingFinished) unless the
  // wake phrase handed it to Quick Ask.
}

std::shared_ptr<const DictationDeps> app_dictation_deps(shell::App& app) {
  auto deps = std::make_shared<DictationDeps>();
  shell::App* a = &app;
  deps->app = a;
  deps->outputs = app_outputs(app);
  deps->show_overlay_state = [a](std::string_view state) { overlay::show_state(*a, state); };
  auto audio = app.state().try_get<managers::audio::AudioRecordingManager>();
  deps->stop_recording = [audio](const std::string& binding) -> std::optional<StoppedRecording> {
    if (!audio) return std::nullopt;
    auto result = audio->stop_recording(binding);
    if (!result) return std::nullopt;
    return stopped_recording(std::move(*result));
  };
  deps->restore_after_recording = [audio](bool scheduled) {
    if (audio) audio->restore_after_recording(scheduled);
  };
  deps->input_device_name = [audio]() -> std::optional<std::string> {
    return audio ? audio->current_input_device_name() : std::nullopt;
  };
  deps->transcription = app.state().try_get<managers::transcription::TranscriptionManager>();
  deps->available_models = [a]() -> std::optional<std::vector<managers::model::ModelInfo>> {
    auto models = a->state().try_get<managers::model::ModelManager>();
    if (!models) return std::nullopt;
    return models->get_available_models();
  };
  deps->offline_reason = [] { return network::offline_reason(); };
  deps->signed_in = [] { return cloud_auth::current_session().has_value(); };
  deps->transcribe_cloud = [a](std::span<const float> samples, bool polish, std::optional<std::string> surface,
                               std::optional<text_field_context::TextFieldContext> field) {
    managers::cloud_stt::CloudSttDeps cloud;
    cloud.emitter = a;
    return managers::cloud_stt::transcribe_cloud(samples, polish, std::move(surface), std::move(field), cloud);
  };
  deps->save_recovery = [](std::span<const float> samples) { return environment().save_recovery(samples); };
  deps->clear_recovery = [] { environment().clear_recovery(); };
  deps->launchers = desktop_launchers();
  deps->run_quick_ask = [a](ProcessingGuard guard, std::string question, std::string binding, std::string hotkey) {
    environment().run_quick_ask(*a, std::move(guard), std::move(question), std::move(binding), std::move(hotkey));
  };
  deps->engine_label = [a](const std::string& model_id) {
    return model_engine_label(a->state().try_get<managers::model::ModelManager>().get(), model_id);
  };
  deps->polish_models = app_polish_models(app);
  deps->clock = &core::Clock::system();
  deps->sleeper = std::make_shared<core::RealSleeper>();
  deps->make_guard = [a] { return ProcessingGuard(*a); };
  return deps;
}

}  // namespace orvalo::actions
