/*
 * Builds, swaps and releases the speech engine, and turns audio samples into finished text with
 * it. Loads run one at a time behind the loading flag: the new engine is built with the slot
 * unlocked, then swapped in as the generation moves on. A transcription waits for a running load,
 * moves the engine out of the slot, runs it, puts it back if the generation is unchanged, and
 * passes the text through word correction, filter, dictionary and style. A watcher thread unloads
 * an idle engine, judging by the activity time that loads and runs refresh.
 */
#include "managers/transcription/manager.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/unicode.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/text.h"
#include "audio_toolkit/text/unicode.h"
#include "managers/transcription/text_style.h"
#include <cmath>

namespace orvalo::managers::transcription {

const std::string_view kWhisperVocabularyPrompt =
    "Claude, Claude Code, ChatGPT, OpenAI, Anthropic, Gemini, Codex, Cursor, GPT, LLM, MCP, API, Whisper, Rizz, "
    "Skibidi, Gyatt, Sigma, Fanum Tax, Delulu, Aura, No Cap, Bussin', Sheesh, NPC, Caught in 4K, Cheugy, "
    "Doomscrolling, Glow Up, Main Character Energy, Understood the Assignment, Simp, Sus, Lowkenuinely, 6-7, Chud, "
    "It's giving, Ate, Demure, Based, Bruh, Ratio, Gatekeep, Gooning, Crashout, Looksmaxxing, Touch Grass, Slay, "
    "Rent Free, Vibe Check, Periodt, Soft Launch, Era, Yap.";

nlohmann::json to_json(const ModelStateEvent& event) {
  // An absent value becomes JSON null rather than a missing key, so a listener finds the same four
  // keys in each event.
  auto optional = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return nlohmann::json{{"event_type", event.event_type},
                        {"model_id", optional(event.model_id)},
                        {"model_name", optional(event.model_name)},
                        {"error", optional(event.error)}};
}

// Cloud mode caps the limit at 300 s, since the on-device engine is then not the one in regular
// use: Hour1 gives 3600 s locally but 300 s in cloud mode, and Never still unloads after 300 s
// there. Limits of 300 s or less need no mode check.
std::optional<std::chrono::seconds> idle_unload_limit(ModelUnloadTimeout timeout, TranscriptionMode mode) {
  using std::chrono::seconds;
  constexpr seconds kCloudCap{300};
  bool cloud = mode == TranscriptionMode::Cloud;
  switch (timeout) {
    case ModelUnloadTimeout::Never: return cloud ? std::optional(kCloudCap) : std::nullopt;
    // No idle limit here, because this setting is served by maybe_unload_immediately at the end of
    // a run instead of by the watcher.
    case ModelUnloadTimeout::Immediately: return std::nullopt;
    case ModelUnloadTimeout::Min2: return seconds(120);
    case ModelUnloadTimeout::Min5: return seconds(300);
    case ModelUnloadTimeout::Min10: return cloud ? kCloudCap : seconds(600);
    case ModelUnloadTimeout::Min15: return cloud ? kCloudCap : seconds(900);
    case ModelUnloadTimeout::Hour1: return cloud ? kCloudCap : seconds(3600);
    case ModelUnloadTimeout::Sec5: return seconds(5);
  }
  return std::nullopt;
}

std::optional<std::chrono::seconds> llm_idle_limit(ModelUnloadTimeout timeout) {
  switch (timeout) {
    case ModelUnloadTimeout::Never:
    case ModelUnloadTimeout::Immediately: return std::nullopt;
    // Passing Local keeps the cloud cap out: Hour1 stays 3600 s whatever mode dictation uses.
    default: return idle_unload_limit(timeout, TranscriptionMode::Local);
  }
}

// The result keeps the `abort` pointer, so the flag must outlive the run; transcribe passes the
// one inside Core.
speech_engines::WhisperRunParameters whisper_run_parameters(const AppSettings& settings,
                                                            const std::atomic<bool>* abort) {
  speech_engines::WhisperRunParameters run;
  const std::string& language = settings.selected_language;
  if (language == "auto") {
    // No language is set for "auto", which leaves the choice to the engine.
    run.language = std::nullopt;
  } else if (language == "zh-Hans" || language == "zh-Hant") {
    // Both Chinese settings run under the one code "zh"; the full setting still reaches the output
    // filter later in transcribe.
    run.language = "zh";
  } else {
    run.language = language;
  }
  run.translate = settings.translate_to_english;
  run.initial_prompt = std::string(kWhisperVocabularyPrompt);
  run.no_speech_thold = 0.2f;
  run.suppress_blank = true;
  run.suppress_nst = true;
  run.print_special = run.print_progress = run.print_realtime = run.print_timestamps = false;
  run.abort = abort;
  return run;
}

// Every part the watcher and preload threads use; shared so a detached preload can outlive a call.
struct TranscriptionManager::Core {
  TranscriptionManagerDeps deps;

  // The slot and the generation of its content: every load and unload moves the generation on,
  // so a run that took the engine out can tell whether the slot is still the one it emptied.
  mutable std::mutex slot_mutex;
  std::unique_ptr<SpeechEngine> slot;
  std::uint64_t slot_generation = 0;

  mutable std::mutex model_id_mutex;
  // Kept apart from the slot under its own lock, so the two can differ: while a run holds the
  // engine the slot is empty but the id stays, and a load fills the slot just before it sets the
  // id.
  std::optional<std::string> current_model_id;

  // Wall-clock milliseconds of the last load or transcription start; check_idle measures the idle
  // time from here.
  std::atomic<std::uint64_t> last_activity_ms{0};
  std::atomic<bool> shutdown_flag{false};

  std::mutex loading_mutex;
  // True while one thread builds an engine. Guarded by loading_mutex; other loads and new
  // transcriptions wait on loading_changed until it is false again.
  bool loading = false;
  std::condition_variable loading_changed;

  // The flag is cleared at the start of each run, whereas the epoch only grows, so a caller can
  // compare two epoch readings to notice a cancel that the flag no longer shows.
  std::atomic<bool> cancel_flag{false};
  std::atomic<std::uint64_t> cancel_epoch{0};

  std::thread watcher;

  void emit(const ModelStateEvent& event) {
    if (!deps.emitter) return;
    try {
      deps.emitter->emit(kModelStateChanged, to_json(event));
    } catch (...) {
      // A failure to deliver an event changes nothing here.
    }
  }

  void touch() {
    std::int64_t now = deps.clock->now_unix_ms();
    // A clock reading before 1970 is stored as 0, because the cast to unsigned would otherwise
    // turn it into a huge time.
    last_activity_ms.store(now < 0 ? 0 : static_cast<std::uint64_t>(now));
  }

  bool slot_holds_engine() const {
    std::lock_guard lock(slot_mutex);
    return slot != nullptr;
  }

  void set_model_id(std::optional<std::string> id) {
    std::lock_guard lock(model_id_mutex);
    current_model_id = std::move(id);
  }

  std::optional<std::string> model_id() const {
    std::lock_guard lock(model_id_mutex);
    return current_model_id;
  }

  // Gives the path only for a model that is completely on disk. The catalogue's flags are checked
  // first, then the disk itself, so a file that has vanished since the catalogue was updated is
  // still caught.
  std::expected<std::filesystem::path, std::string> model_path(const std::string& model_id) {
    auto info = deps.catalog->get_model_info(model_id);
    if (!info) return std::unexpected("Model not found: " + model_id);
    if (!info->is_downloaded) return std::unexpected("Model not available: " + model_id);
    if (info->is_downloading) return std::unexpected("Model is currently downloading: " + model_id);
    std::filesystem::path dir = deps.catalog->models_dir();
    std::filesystem::path path = dir / info->filename;
    std::filesystem::path partial = dir / (info->filename + ".partial");
    std::error_code ec;
    // A leftover partial means an unfinished download: with both "m.bin" and "m.bin.partial"
    // present, the model counts as incomplete. The error_code overloads report a file system error
    // as "not there" instead of throwing.
    bool partial_exists = std::filesystem::exists(partial, ec);
    if (info->is_directory) {
      if (!std::filesystem::is_directory(path, ec) || partial_exists)
        return std::unexpected("Complete model directory not found: " + model_id);
    } else if (!std::filesystem::exists(path, ec) || partial_exists) {
      return std::unexpected("Complete model file not found: " + model_id);
    }
    return path;
  }

  // Does the actual load and may throw. Call it only through load, which sets the loading flag
  // around it and turns exceptions into error texts.
  std::expected<void, std::string> load_unguarded(const std::string& model_id) {
    auto started = deps.clock->monotonic();
    logging::debug(kLogTarget, "Starting to load model: {}", model_id);
    emit({"loading_started", model_id, std::nullopt, std::nullopt});

    auto info = deps.catalog->get_model_info(model_id);
    if (!info) return std::unexpected("Model not found: " + model_id);
    if (!info->is_downloaded) {
      emit({"loading_failed", model_id, info->name, std::string("Model not downloaded")});
      return std::unexpected(std::string("Model not downloaded"));
    }
    auto path = model_path(model_id);
    if (!path) return std::unexpected(path.error());

    // The old engine stays in the slot while the new one is built, so a failed load loses nothing,
    // but both may be in memory at the same time.
    auto engine = deps.loader(info->engine_type, *path);
    if (!engine) {
      std::string_view kind = info->engine_type == EngineType::Whisper    ? "whisper"
                              : info->engine_type == EngineType::Parakeet ? "parakeet"
                                                                          : "moonshine streaming";
      std::string message = fmt::format("Failed to load {} model {}: {}", kind, model_id, engine.error());
      emit({"loading_failed", model_id, info->name, message});
      return std::unexpected(message);
    }

    std::unique_ptr<SpeechEngine> previous;
    {
      std::lock_guard lock(slot_mutex);
      previous = std::exchange(slot, std::move(*engine));
      // Tells a run that took the previous engine out that its engine is outdated and must not go
      // back into the slot.
      ++slot_generation;
      // Loading counts as activity, so a model that was just loaded is not measured against the
      // last use of its predecessor.
      touch();
    }
    previous.reset();  // the replaced engine is released outside the lock
    // Set after the slot lock is released, because the slot lock and the model-id lock are never
    // held together.
    set_model_id(model_id);
    emit({"loading_completed", model_id, info->name, std::nullopt});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(deps.clock->monotonic() - started);
    logging::debug(kLogTarget, "Successfully loaded transcription model: {} (took {}ms)", model_id, took.count());
    return {};
  }

  // Lets one load run at a time. Two threads asking for the same model build it once: the second
  // waits, then finds the id and the engine in place and returns success.
  std::expected<void, std::string> load(const std::string& model_id) {
    {
      std::unique_lock lock(loading_mutex);
      loading_changed.wait(lock, [&] { return !loading; });
      // Both tests are needed. During a run the id still matches but the slot is empty, so a load
      // of the same model builds a second engine, and the run then releases its own.
      if (model_id_matches(model_id) && slot_holds_engine()) {
        logging::debug(kLogTarget, "Model {} already loaded; skipping duplicate load", model_id);
        return {};
      }
      loading = true;
    }
    std::expected<void, std::string> outcome;
    // No exception may escape past this point: `loading` would stay true and every later load or
    // transcription would wait forever.
    try {
      outcome = load_unguarded(model_id);
    } catch (const std::exception& e) {
      outcome = std::unexpected(fmt::format("Failed to load model {}: {}", model_id, e.what()));
    } catch (...) {
      outcome = std::unexpected(fmt::format("Failed to load model {}: unknown panic", model_id));
    }
    {
      std::lock_guard lock(loading_mutex);
      loading = false;
    }
    loading_changed.notify_all();
    return outcome;
  }

  bool model_id_matches(const std::string& model_id) const {
    std::lock_guard lock(model_id_mutex);
    return current_model_id == model_id;
  }

  // Also works on an empty slot. During a run this moves the generation on, so the engine in use
  // is released when the run ends instead of returning.
  void unload() {
    auto started = deps.clock->monotonic();
    logging::debug(kLogTarget, "Starting to unload model");
    std::unique_ptr<SpeechEngine> released;
    {
      std::lock_guard lock(slot_mutex);
      released = std::move(slot);
      ++slot_generation;
    }
    // Destroying an engine can take time, so it happens after the slot lock is released.
    released.reset();
    set_model_id(std::nullopt);
    emit({"unloaded", std::nullopt, std::nullopt, std::nullopt});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(deps.clock->monotonic() - started);
    logging::debug(kLogTarget, "Model unloaded manually (took {}ms)", took.count());
  }

  // Called when a transcription has finished with the engine; the reason is only logged. Does
  // nothing for any other timeout setting.
  void maybe_unload_immediately(std::string_view reason) {
    auto settings = deps.settings();
    if (settings.model_unload_timeout != ModelUnloadTimeout::Immediately || !slot_holds_engine()) return;
    logging::info(kLogTarget, "Immediately unloading model after {}", reason);
    unload();
  }

  void check_idle() {
    auto settings = deps.settings();
    if (deps.llm_idle_check) {
      if (auto limit = llm_idle_limit(settings.model_unload_timeout)) deps.llm_idle_check(*limit);
    }
    // Settings are read afresh, since the callback above may have taken a while and the user may
    // have changed them meanwhile.
    settings = deps.settings();
    // The dictation mode, when set, takes precedence over the general transcription mode.
    auto mode = settings.dictation_transcription_mode.value_or(settings.transcription_mode);
    auto limit = idle_unload_limit(settings.model_unload_timeout, mode);
    if (!limit) return;
    std::int64_t now = deps.clock->now_unix_ms();
    if (now < 0) return;
    std::int64_t last = static_cast<std::int64_t>(last_activity_ms.load());
    // If the clock was set back, now - last is negative; clamping it to 0 treats the model as just
    // used.
    std::int64_t idle = std::max<std::int64_t>(0, now - last);
    // The idle time must exceed the limit: with Sec5, 5000 ms keeps the model and 5001 ms unloads
    // it. A running transcription is not disturbed, because the slot is empty while it holds the
    // engine.
    if (idle <= std::chrono::duration_cast<std::chrono::milliseconds>(*limit).count() || !slot_holds_engine()) return;
    auto started = deps.clock->monotonic();
    logging::debug(kLogTarget, "Starting to unload model due to inactivity");
    unload();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(deps.clock->monotonic() - started);
    logging::debug(kLogTarget, "Model unloaded due to inactivity (took {}ms)", took.count());
  }

  // Sleeps before the first check. With a 10 s tick, a 5 s limit takes effect at the first tick
  // after it has passed, not after exactly 5 s.
  void watch() {
    constexpr auto kTick = std::chrono::seconds(10);
    while (true) {
      if (shutdown_flag.load()) break;
      deps.sleeper->sleep_for(kTick);
      // Checked again after the sleep, so an interrupt at shutdown ends the thread without one
      // more idle check.
      if (shutdown_flag.load()) break;
      check_idle();
    }
    logging::debug(kLogTarget, "Idle watcher thread shutting down gracefully");
  }
};

TranscriptionManager::TranscriptionManager(TranscriptionManagerDeps deps) : core_(std::make_shared<Core>()) {
  // The defaults must be in place before the dependencies move into Core: touch reads the clock
  // and the watcher uses both at once.
  if (!deps.sleeper) deps.sleeper = std::make_shared<core::RealSleeper>();
  if (!deps.clock) deps.clock = &core::Clock::system();
  core_->deps = std::move(deps);
  core_->touch();
  Core* core = core_.get();
  // The watcher starts last, when Core is complete. It holds a plain pointer, which stays valid
  // because the destructor joins the thread before Core can go away.
  core_->watcher = logging::spawn_thread("model-idle-watcher", [core] { core->watch(); });
}

TranscriptionManager::~TranscriptionManager() {
  logging::debug(kLogTarget, "Shutting down TranscriptionManager");
  // The flag goes up before the interrupt; the other way round, the watcher could wake, still read
  // false and sleep for another tick.
  core_->shutdown_flag.store(true);
  core_->deps.sleeper->interrupt();
  if (core_->watcher.joinable()) {
    core_->watcher.join();
    logging::debug(kLogTarget, "Idle watcher thread joined successfully");
  }
}

std::expected<void, std::string> TranscriptionManager::load_model(const std::string& model_id) {
  return core_->load(model_id);
}

void TranscriptionManager::unload_model() { core_->unload(); }

void TranscriptionManager::maybe_unload_immediately(std::string_view reason) { core_->maybe_unload_immediately(reason); }

void TranscriptionManager::preload_selected_model() {
  if (core_->slot_holds_engine()) return;
  // The detached thread shares ownership of Core, so a load that is still running when the manager
  // is destroyed keeps valid state to work on.
  std::shared_ptr<Core> core = core_;
  logging::spawn_thread("model-preload", [core] {
    // Read on the background thread, so the load uses the selection as it stands when that thread
    // runs.
    auto selected = core->deps.settings().selected_model;
    if (auto loaded = core->load(selected); !loaded) {
      logging::error(kLogTarget, "Failed to load model: {}", loaded.error());
    }
  }).detach();
}

std::optional<std::string> TranscriptionManager::get_current_model() const { return core_->model_id(); }

bool TranscriptionManager::is_model_loaded() const { return core_->slot_holds_engine(); }

void TranscriptionManager::request_cancel() {
  // The epoch is raised before the flag is released, so a thread that sees the flag through an
  // acquire load also sees the new epoch.
  core_->cancel_epoch.fetch_add(1, std::memory_order_acq_rel);
  core_->cancel_flag.store(true, std::memory_order_release);
}

std::uint64_t TranscriptionManager::cancel_epoch() const { return core_->cancel_epoch.load(std::memory_order_acquire); }

void TranscriptionManager::check_idle() { core_->check_idle(); }


namespace {

// At 16 kHz this is one second of audio; an empty result for a shorter clip is accepted without a
// retry.
constexpr std::size_t kParakeetRetryMinSamples = 16000;
// 100 ms of silence at 16 kHz, added at each end for the retry.
constexpr std::size_t kParakeetEdgePadding = 1600;

std::string_view failure_prefix(EngineType type) {
  switch (type) {
    case EngineType::Whisper: return "Whisper transcription failed: ";
    case EngineType::Parakeet: return "Parakeet transcription failed: ";
    case EngineType::MoonshineStreaming: return "Moonshine streaming transcription failed: ";
  }
  return "";
}

// Runs the engine and puts the engine's name in front of any error text. A blank Parakeet result
// for a second or more of audio gets one more try with silence around it, and that second outcome
// is final, whether text, blank or error. Exceptions pass through to transcribe.
std::expected<std::string, std::string> run_engine(SpeechEngine& engine, std::span<const float> samples,
                                                   const speech_engines::WhisperRunParameters& whisper) {
  EngineType type = engine.type();
  auto wrap = [type](std::expected<std::string, std::string> result) -> std::expected<std::string, std::string> {
    if (!result) return std::unexpected(std::string(failure_prefix(type)) + result.error());
    return result;
  };
  auto result = wrap(engine.transcribe(samples, whisper));
  if (type != EngineType::Parakeet || !result || samples.size() < kParakeetRetryMinSamples ||
      !core::unicode_trim(*result).empty()) {
    return result;
  }
  logging::debug(kLogTarget, "Parakeet returned nothing for {:.1f}s of audio — retrying with edge padding",
                 static_cast<double>(samples.size()) / 16000.0);
  // For 24000 samples the buffer holds 27200: 1600 zeros, the audio, then 1600 zeros.
  std::vector<float> padded(samples.size() + 2 * kParakeetEdgePadding, 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin() + kParakeetEdgePadding);
  return wrap(engine.transcribe(padded, whisper));
}

}  // namespace

std::expected<std::string, std::string> TranscriptionManager::transcribe(std::span<const float> samples,
                                                                         std::optional<std::string_view> app_name) {
  Core& core = *core_;
  // The idle time counts from the start of the run.
  core.touch();
  auto started = core.deps.clock->monotonic();

  // Level figures for the log only; samples 0.3 and -0.4 give a peak of 0.4 and an rms of about
  // 0.354. Double precision keeps the sum accurate over long recordings.
  double peak = 0.0;
  double sum_squares = 0.0;
  for (float s : samples) {
    peak = std::max(peak, static_cast<double>(std::fabs(s)));
    sum_squares += static_cast<double>(s) * s;
  }
  double rms = samples.empty() ? 0.0 : std::sqrt(sum_squares / static_cast<double>(samples.size()));
  logging::debug(kLogTarget, "Audio vector length: {} peak: {:.5f} rms: {:.5f}", samples.size(), peak, rms);
  // Empty audio is a success with empty text, and it does not require a loaded model.
  if (samples.empty()) {
    logging::debug(kLogTarget, "Empty audio vector");
    core.maybe_unload_immediately("empty audio");
    return std::string();
  }

  {
    std::unique_lock lock(core.loading_mutex);
    core.loading_changed.wait(lock, [&] { return !core.loading; });
    // The slot is also empty while another transcription holds the engine, so a second call made
    // at the same time gets this error instead of waiting.
    if (!core.slot_holds_engine()) return std::unexpected(std::string("Model is not loaded for transcription."));
  }

  // One copy serves the whole call, so a settings change during the run cannot mix old and new
  // values between the engine and the text steps.
  AppSettings settings = core.deps.settings();
  logging::info(kLogTarget, "Local transcription: selected_model={} active_model={} spoken_language={} audio_seconds={:.2f}",
                settings.selected_model, core.model_id().value_or("unknown"), settings.selected_language,
                static_cast<double>(samples.size()) / 16000.0);

  std::unique_ptr<SpeechEngine> engine;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(core.slot_mutex);
    engine = std::move(core.slot);
    // Read under the same lock as the move, so the number belongs to exactly this engine; it is
    // compared again after the run.
    generation = core.slot_generation;
  }
  // The loading lock is already released, so an unload or another run can empty the slot between
  // the check above and the move.
  if (!engine) {
    return std::unexpected(
        std::string("Model failed to load after auto-load attempt. Please check your model settings."));
  }

  // Clears a cancel left from an earlier run, which would otherwise abort this one as it begins.
  core.cancel_flag.store(false, std::memory_order_release);
  auto whisper = whisper_run_parameters(settings, &core.cancel_flag);

  std::expected<std::string, std::string> result;
  std::optional<std::string> panic_message;
  // An engine that throws must not take the caller down: the exception becomes a message here, and
  // that engine is dropped instead of being put back.
  try {
    result = run_engine(*engine, samples, whisper);
  } catch (const std::exception& e) {
    panic_message = e.what();
  } catch (const char* text) {
    panic_message = text;
  } catch (const std::string& text) {
    panic_message = text;
  } catch (...) {
    panic_message = "unknown panic";
  }

  // Back into the slot only when no load or unload happened meanwhile; otherwise the slot holds
  // (or deliberately lacks) a newer model and this engine is released.
  bool stale = false;
  if (!panic_message) {
    std::lock_guard lock(core.slot_mutex);
    stale = core.slot_generation != generation;
    if (!stale) core.slot = std::move(engine);
  }
  if (stale) {
    logging::debug(kLogTarget, "The model changed during the transcription; releasing the engine it used");
    engine.reset();
  }

  if (panic_message) {
    logging::error(kLogTarget, "Transcription engine panicked: {}. Model has been unloaded.", *panic_message);
    engine.reset();
    bool current = false;
    {
      std::lock_guard lock(core.slot_mutex);
      // Only if the slot is still the one this run emptied are the id cleared and "unloaded" sent.
      // After a load or unload in the meantime, the id and the events already describe the newer
      // state.
      current = core.slot_generation == generation;
      if (current) ++core.slot_generation;
    }
    if (current) {
      core.set_model_id(std::nullopt);
      core.emit({"unloaded", std::nullopt, std::nullopt, "Engine panicked: " + *panic_message});
    }
    return std::unexpected(fmt::format(
        "Transcription engine panicked: {}. The model has been unloaded and will reload on next attempt.",
        *panic_message));
  }
  // An error the engine returned, unlike one it threw, does not cost the engine its place in the
  // slot.
  if (!result) return std::unexpected(result.error());

  namespace text = audio_toolkit::text;
  // Refers into `result`, which must stay unchanged to the end because the untouched text is
  // needed for the length comparison and the trace.
  const std::string& raw = *result;
  // Each step's input buffer serves a later step (see take_text_buffer).
  std::string final_text = raw;
  if (!settings.custom_words.empty()) {
    text::replace_text(final_text,
                       text::apply_custom_words(final_text, settings.custom_words, settings.word_correction_threshold));
  }
  // Order matters: each step works on the output of the one before, so dictionary entries apply to
  // filtered text and the style shapes the text last.
  text::replace_text(final_text, text::filter_transcription_output(final_text, settings.selected_language));
  text::replace_text(final_text, text::apply_dictionary_entries(final_text, settings.dictionary));

  const TextStyle style = text_style_for_app(settings, app_name);
  logging::debug(kLogTarget, "Applying text style: {} (app: {}) | dictionary: {}", text_style_name(style),
                 app_name ? std::string(*app_name) : std::string("none"), settings.dictionary.size());
  text::replace_text(final_text, apply_text_style(final_text, style));

  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(core.deps.clock->monotonic() - started);
  logging::info(kLogTarget, "Transcription completed in {}ms{}", took.count(),
                settings.translate_to_english ? " (translated)" : "");

  // Signed counts let the logged delta go below zero: 42 characters in and 40 out gives -2.
  auto raw_count = static_cast<std::int64_t>(text::char_count(raw));
  auto final_count = static_cast<std::int64_t>(text::char_count(final_text));
  if (final_text.empty()) {
    // Tells apart an engine that heard nothing from text that the later steps removed, which look
    // the same to the caller.
    if (core::unicode_trim(raw).empty()) {
      logging::info(kLogTarget, "Transcription result is empty (engine returned nothing)");
    } else {
      logging::info(kLogTarget, "Transcription result is empty (engine had {} chars, discarded by filter)", raw_count);
    }
  } else {
    logging::info(kLogTarget, "local transcript: raw_len={} final_len={} delta={}", raw_count, final_count,
                  final_count - raw_count);
  }
  // The spoken text itself is logged at trace level only; the lines above give just lengths.
  logging::trace(kLogTarget, "local transcript content: raw=\"{}\" final=\"{}\"", raw, final_text);

  // Must come after the engine is back in the slot, since an empty slot makes this call do
  // nothing.
  core.maybe_unload_immediately("transcription");
  return final_text;
}

}  // namespace orvalo::managers::transcription
