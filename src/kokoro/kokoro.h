// The on-device voice as the application uses it: its files in <app data>/models/kokoro, the one
// loaded engine in KOKORO_ENGINE, the model variant with the GPU memo, synthesis into SpeechAudio,
// the readiness test and the preload.
//
//   if (!kokoro_is_installed(host)) offer_install();            // the four files exist?
//   kokoro_preload_if_installed(host);                          // loads on the blocking pool
//   auto speech = kokoro_synthesize(host, "Hello there.");      // WAV + marks, or the error text
//   install_on_device_voice();                                  // tts routing speaks through it
//
// Nothing here downloads: a missing file is "kokoro-not-installed". Texts returned:
// "Could not load the on-device voice: {}", "On-device synthesis failed: {}", "WAV encode failed: {}",
// "On-device synthesis task failed: {}". The engine loads once and stays until drop_kokoro_engine;
// a voice change swaps only its voice pack. Every use of the engine holds KOKORO_ENGINE; synthesis
// and preload run on the host's blocking pool. All functions are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/task.h"
#include "kokoro/engine.h"
#include "kokoro/voices.h"
#include "tts/speech_audio.h"

namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::kokoro {

// What the voice needs of the running application; defaults are the real services.
struct KokoroHost {
  settings::SettingsAccess* settings = nullptr;  // default: the settings store
  // The application data folder; default settings::app_data_dir.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // Runs a task on the blocking pool; default: a thread of its own.
  std::function<void(std::function<void()>)> spawn_blocking;
  std::string version = ORVALO_VERSION;     // the running version text (the GPU memo's value)
  bool gpu_available = GPU_VOICE_AVAILABLE;
  EngineOptions engine;
  // How long kokoro_synthesize and the voice preview wait for their task: this, and a second
  // more for every 20 bytes of text (the engine renders several times faster than real time on a
  // processor).
  std::chrono::milliseconds synthesis_wait = std::chrono::minutes(1);
};
// The process-wide host; filled at start-up (or by a test) before the voice is used.
KokoroHost& kokoro_host();

// The engine slot: one lock over the optional loaded engine.
class EngineSlot {
 public:
  class Held {
   public:
    explicit Held(EngineSlot& slot) : lock_(slot.mutex_), engine_(&slot.engine_) {}
    Held(std::unique_lock<std::timed_mutex> lock, EngineSlot& slot) : lock_(std::move(lock)), engine_(&slot.engine_) {}
    std::optional<KokoroEngine>& engine() { return *engine_; }

   private:
    std::unique_lock<std::timed_mutex> lock_;
    std::optional<KokoroEngine>* engine_;
  };
  Held lock() { return Held(*this); }
  // The slot, or none when another holder keeps it past `deadline`.
  std::optional<Held> lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::timed_mutex> lock(mutex_, deadline);
    if (!lock.owns_lock()) return std::nullopt;
    return Held(std::move(lock), *this);
  }

 private:
  std::timed_mutex mutex_;
  std::optional<KokoroEngine> engine_;
};
extern EngineSlot KOKORO_ENGINE;

// Set once from the GPU memo and by a GPU synthesis failure; never cleared while running.
extern std::atomic<bool> GPU_MARKED_BROKEN;
inline constexpr std::string_view kGpuMemoKey = "kokoro_gpu_broken_version";

// <app data>/models/kokoro, or the data folder's error text.
std::expected<std::filesystem::path, std::string> kokoro_model_dir(const KokoroHost& host);
// The `local_voice` setting when it names an entry of VOICES, else "af_heart".
std::string kokoro_selected_voice(const KokoroHost& host);
// The variant to use now: after a GPU failure (this run or, by the memo, an earlier run of this
// version) full precision on the CPU when its file is there, else quantised; otherwise the GPU
// variant when the build has a GPU path, else quantised.
KokoroModelFile kokoro_model_file(const KokoroHost& host);
// True when the model variant's file, "tokenizer.json", "af_heart.bin" and the selected voice's
// pack all exist in the model directory (examined in that order).
bool kokoro_is_installed(const KokoroHost& host);

// KokoroEngine::create from the directory, timed and logged; "Could not load the on-device voice: {}".
std::expected<KokoroEngine, std::string> load_kokoro_engine(const KokoroHost& host, const std::filesystem::path& dir,
                                                            const KokoroModelFile& variant, std::string_view voice_id,
                                                            bool use_gpu);
// Loads into the slot when empty, switches the voice pack when another voice is asked, synthesizes;
// after an inference error on the GPU marks the GPU broken (memo written once), reloads on the CPU
// and tries once more. Call with KOKORO_ENGINE held.
std::expected<Rendered, std::string> render_with_engine(const KokoroHost& host, EngineSlot::Held& held,
                                                        const std::filesystem::path& dir,
                                                        const KokoroModelFile& variant, std::string_view voice_id,
                                                        std::string_view text);
// The body of one synthesis (holds KOKORO_ENGINE until the WAV and the marks are built).
std::expected<tts::SpeechAudio, std::string> kokoro_synthesize_blocking(const KokoroHost& host,
                                                                        const std::filesystem::path& dir,
                                                                        const KokoroModelFile& variant,
                                                                        std::string_view voice_id,
                                                                        std::string_view text);
// The same with the slot already held.
std::expected<tts::SpeechAudio, std::string> synthesize_held(const KokoroHost& host, EngineSlot::Held& held,
                                                            const std::filesystem::path& dir,
                                                            const KokoroModelFile& variant, std::string_view voice_id,
                                                            std::string_view text);
// One synthesis in the selected voice, run on the blocking pool and awaited until its deadline
// (run_engine_task).
std::expected<tts::SpeechAudio, std::string> kokoro_synthesize(const KokoroHost& host, const std::string& text);

// How long a caller waits for an engine task about `text_bytes` of text: host.synthesis_wait and
// a second more for every 20 bytes.
std::chrono::milliseconds engine_task_wait(const KokoroHost& host, std::size_t text_bytes);

// Runs `body` with KOKORO_ENGINE held on the host's blocking pool (a thread of its own without
// one) and waits for its answer until engine_task_wait has passed. No answer by then (the slot
// kept by a run that does not end, a pool that never runs the task) is "<what> failed: no answer
// within <n> s"; the task stops waiting for the slot at that same moment (and answers the same),
// and a task that gets the slot after its caller gave up does not run `body`, so nothing waits
// for the slot for ever.
// A task the pool drops, or a body that throws, is "<what> failed: <reason>".
template <typename T>
std::expected<T, std::string> run_engine_task(const KokoroHost& host, std::size_t text_bytes, std::string_view what,
                                              std::function<std::expected<T, std::string>(EngineSlot::Held&)> body) {
  const auto wait = engine_task_wait(host, text_bytes);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const std::string failed = std::string(what) + " failed: ";
  const std::string no_answer =
      failed + "no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
  core::TaskSpawner spawn = host.spawn_blocking;
  if (!spawn) spawn = [](std::function<void()> run) { std::thread(std::move(run)).detach(); };
  try {
    auto task = core::spawn_task(
        spawn, [body = std::move(body), deadline, no_answer](const core::CancelToken& cancel) -> std::expected<T, std::string> {
          // The slot still kept at the caller's deadline, or got after it: the caller's answer.
          auto held = KOKORO_ENGINE.lock_until(deadline);
          if (!held || cancel.cancelled()) return std::unexpected(no_answer);
          return body(*held);
        });
    if (!task.wait_for(wait)) {
      task.abort();
      return std::unexpected(no_answer);
    }
    return task.await();
  } catch (const std::exception& e) {
    return std::unexpected(failed + e.what());
  }
}

// Fills the slot unless it holds an engine; only logs.
void preload_kokoro_engine(const KokoroHost& host, const std::filesystem::path& dir, const KokoroModelFile& variant,
                           std::string_view voice_id);
// Starts preload_kokoro_engine on the blocking pool when the voice is installed; else nothing.
void kokoro_preload_if_installed(const KokoroHost& host);
// Takes the engine out of the slot and releases it; true when there was one.
bool drop_kokoro_engine();

// Makes tts routing's on-device voice this one (kokoro_selected_voice's rule, kokoro_synthesize
// with kokoro_host()).
void install_on_device_voice();

// The marks as the JSON array [{"word", "t0", "t1"}, ...].
nlohmann::json marks_json(const std::vector<WordMark>& marks);

// For tests: forget the memo reading and the GPU verdict, as in a new process.
void reset_gpu_state_for_tests();

}  // namespace orvalo::kokoro
