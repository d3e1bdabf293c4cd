// The transcription manager owns the application's one on-device speech engine: it loads a
// catalogue model into a single engine slot (announcing every load and unload with
// "model-state-changed"), unloads it on request, right after each use or when it has been idle,
// preloads the selected model in the background, and runs transcriptions with it.
//
//   TranscriptionManager manager(deps);                // starts the idle watcher (10 s tick)
//   manager.preload_selected_model();                  // background load, returns at once
//   auto text = manager.transcribe(samples, "Slack");  // waits for a running load
//   manager.unload_model();
//   // the destructor stops and joins the idle watcher
//
// Threading: every method is safe from any thread. No lock is held while an engine is built or
// runs: a run takes the engine out of the slot (the slot reads empty meanwhile) and puts it back
// afterwards, unless a load or unload happened during the run (the slot's generation moved on),
// in which case the run releases its engine and leaves the slot as it is.
// Lock order: the loading lock may be held while taking the slot lock or the model-id lock; the
// slot lock and the model-id lock are never held together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "managers/transcription/seams.h"
#include "managers/transcription/speech_engine.h"
#include "shell/emitter.h"
#include "speech_engines/src/engines/whisper_params.h"

namespace orvalo::managers::transcription {

inline constexpr std::string_view kLogTarget = "orvalo_app_lib::managers::transcription";
inline constexpr std::string_view kModelStateChanged = "model-state-changed";
// The vocabulary hint every Whisper run starts from.
extern const std::string_view kWhisperVocabularyPrompt;

// The payload of "model-state-changed".
struct ModelStateEvent {
  std::string event_type;  // loading_started, loading_completed, loading_failed, unloaded
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
};
nlohmann::json to_json(const ModelStateEvent& event);

struct TranscriptionManagerDeps {
  std::shared_ptr<shell::Emitter> emitter;
  std::shared_ptr<const ModelCatalog> catalog;
  SettingsReader settings;
  EngineLoader loader = load_speech_engine;
  core::Clock* clock = &core::Clock::system();
  // Paces the idle watcher; a RealSleeper when null. Interrupted at shutdown.
  std::shared_ptr<core::Sleeper> sleeper;
  // Called by the idle watcher with the idle limit of the on-device language-model server
  // (whose owner drops the server when it has been unused that long); none for never/immediately.
  std::function<void(std::chrono::seconds limit)> llm_idle_check;
};

// The speech-model idle limit for a setting and dictation mode; none = no idle unload.
std::optional<std::chrono::seconds> idle_unload_limit(ModelUnloadTimeout timeout, TranscriptionMode mode);
// The limit of the on-device language-model server (no cloud cap); none for never/immediately.
std::optional<std::chrono::seconds> llm_idle_limit(ModelUnloadTimeout timeout);
// The parameters of one Whisper run for the given settings and abort flag.
speech_engines::WhisperRunParameters whisper_run_parameters(const AppSettings& settings,
                                                            const std::atomic<bool>* abort);

class TranscriptionManager {
 public:
  // Starts the idle watcher thread.
  explicit TranscriptionManager(TranscriptionManagerDeps deps);
  // Stops and joins the idle watcher.
  ~TranscriptionManager();
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // Loads `model_id` into the slot, replacing the engine there on success. Waits for a running
  // load first; the model already in the slot succeeds at once with no event. The error text is
  // shown to the user; on failure the previous engine stays.
  std::expected<void, std::string> load_model(const std::string& model_id);
  // Empties the slot and clears the model id; sends "unloaded" also when the slot was empty.
  void unload_model();
  // Unloads at once when the unload timeout is "immediately" and a model is loaded.
  void maybe_unload_immediately(std::string_view reason);
  // Loads the selected model on a detached background thread when the slot is empty.
  void preload_selected_model();

  // Turns 16 kHz mono samples into finished text with the loaded engine and the text filters;
  // `app_name` selects a per-application text style. Never loads a model itself.
  // The samples are read in place (never copied) and must stay unchanged until it returns.
  std::expected<std::string, std::string> transcribe(std::span<const float> samples,
                                                     std::optional<std::string_view> app_name = std::nullopt);

  std::optional<std::string> get_current_model() const;
  // False while no engine is in the slot, which includes the time a run holds it.
  bool is_model_loaded() const;

  // A cancel request: raises the epoch, then the flag the Whisper run aborts on.
  void request_cancel();
  std::uint64_t cancel_epoch() const;

  // One idle-watcher check (what the watcher runs every 10 s); public for tests.
  void check_idle();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace orvalo::managers::transcription
