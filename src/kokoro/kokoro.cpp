#include "kokoro/kokoro.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include "kokoro/wav.h"
#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "tts/synthesis.h"

namespace orvalo::kokoro {

EngineSlot KOKORO_ENGINE;
std::atomic<bool> GPU_MARKED_BROKEN{false};

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "orvalo_app_lib::kokoro";
constexpr std::string_view kTokenizer = "tokenizer.json";

std::mutex memo_mutex;
bool memo_read = false;

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

std::string voice_file(std::string_view voice_id) { return std::string(voice_id) + ".bin"; }

// Reads the GPU memo once per process (before the first variant choice or GPU decision).
void read_gpu_memo(const KokoroHost& host) {
  std::lock_guard lock(memo_mutex);
  if (memo_read) return;
  memo_read = true;
  auto store = settings::settings_store_at(settings::kTopStoreName);
  if (!store) return;
  (void)(*store)->reload();
  auto value = (*store)->get(kGpuMemoKey);
  if (value && value->is_string() && value->get<std::string>() == host.version) {
    GPU_MARKED_BROKEN = true;
    logging::info(kTarget, "kokoro: GPU marked broken for this version on an earlier launch — using the CPU");
  }
}

void write_gpu_memo(const KokoroHost& host) {
  auto store = settings::settings_store_at(settings::kTopStoreName);
  if (!store) {
    logging::error(kTarget, "kokoro: could not persist the GPU verdict: {}", store.error());
    return;
  }
  (void)(*store)->reload();
  (*store)->set(std::string(kGpuMemoKey), host.version);
  if (auto saved = settings::save_store(**store); !saved)
    logging::error(kTarget, "kokoro: could not persist the GPU verdict: {}", saved.error());
}

settings::AppSettings settings_of(const KokoroHost& host) {
  return host.settings ? host.settings->get_settings() : settings::get_settings();
}

std::string synthesis_failed(const std::string& message) { return "On-device synthesis failed: " + message; }

}  // namespace

KokoroHost& kokoro_host() {
  static KokoroHost host;
  return host;
}

std::expected<fs::path, std::string> kokoro_model_dir(const KokoroHost& host) {
  auto data = host.app_data_dir ? host.app_data_dir() : settings::app_data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "models" / "kokoro";
}

std::string kokoro_selected_voice(const KokoroHost& host) {
  return std::string(selected_voice_id(settings_of(host).local_voice));
}

KokoroModelFile kokoro_model_file(const KokoroHost& host) {
  read_gpu_memo(host);
  if (GPU_MARKED_BROKEN) {
    auto dir = kokoro_model_dir(host);
    if (dir && file_exists(*dir / kFullPrecisionModel)) return full_precision_cpu_model();
    return quantised_model();
  }
  return host.gpu_available ? full_precision_gpu_model() : quantised_model();
}

bool kokoro_is_installed(const KokoroHost& host) {
  auto dir = kokoro_model_dir(host);
  if (!dir) return false;
  const auto variant = kokoro_model_file(host);
  for (const auto& name : {variant.file_name, std::string(kTokenizer), voice_file(kDefaultVoice),
                           voice_file(kokoro_selected_voice(host))}) {
    if (!file_exists(*dir / name)) return false;
  }
  return true;
}

std::expected<KokoroEngine, std::string> load_kokoro_engine(const KokoroHost& host, const fs::path& dir,
                                                            const KokoroModelFile& variant, std::string_view voice_id,
                                                            bool use_gpu) {
  const auto started = Clock::now();
  auto engine = KokoroEngine::create(dir / variant.file_name, dir / voice_file(voice_id), dir / kTokenizer, use_gpu,
                                     host.engine);
  if (!engine) return std::unexpected("Could not load the on-device voice: " + engine.error());
  logging::info(kTarget, "kokoro: engine loaded in {}ms ({})", elapsed_ms(started), engine->device_label());
  return engine;
}

std::expected<Rendered, std::string> render_with_engine(const KokoroHost& host, EngineSlot::Held& held,
                                                        const fs::path& dir, const KokoroModelFile& variant,
                                                        std::string_view voice_id, std::string_view text) {
  auto& slot = held.engine();
  if (!slot) {
    read_gpu_memo(host);
    auto loaded = load_kokoro_engine(host, dir, variant, voice_id, variant.gpu && !GPU_MARKED_BROKEN);
    if (!loaded) return std::unexpected(loaded.error());
    slot.emplace(std::move(*loaded));
  }
  if (slot->voice_id() != voice_id) {
    const auto path = dir / voice_file(voice_id);
    auto pack = load_voice_pack(path);
    if (!pack) return std::unexpected("Could not load the on-device voice: " + pack.error());
    slot->set_voice(std::move(*pack), path.stem().string());
    logging::info(kTarget, "kokoro: switched voice to {}", voice_id);
  }
  auto rendered = slot->synthesize(text);
  if (rendered) return std::move(*rendered);
  if (rendered.error().kind == SynthesisError::Kind::Inference && slot->on_gpu()) {
    if (!GPU_MARKED_BROKEN.exchange(true)) {
      logging::warn(kTarget, "kokoro: GPU synthesis failed — this and later launches of this version use the CPU ({})",
                    rendered.error().message);
      write_gpu_memo(host);
    }
    slot.reset();
    auto reloaded = load_kokoro_engine(host, dir, variant, voice_id, false);
    if (!reloaded) return std::unexpected(reloaded.error());
    slot.emplace(std::move(*reloaded));
    auto again = slot->synthesize(text);
    if (!again) return std::unexpected(synthesis_failed(again.error().message));
    return std::move(*again);
  }
  return std::unexpected(synthesis_failed(rendered.error().message));
}

nlohmann::json marks_json(const std::vector<WordMark>& marks) {
  auto out = nlohmann::json::array();
  for (const auto& m : marks) out.push_back({{"word", m.word}, {"t0", m.t0}, {"t1", m.t1}});
  return out;
}

std::expected<tts::SpeechAudio, std::string> kokoro_synthesize_blocking(const KokoroHost& host, const fs::path& dir,
                                                                        const KokoroModelFile& variant,
                                                                        std::string_view voice_id,
                                                                        std::string_view text) {
  auto held = KOKORO_ENGINE.lock();
  return synthesize_held(host, held, dir, variant, voice_id, text);
}

std::expected<tts::SpeechAudio, std::string> synthesize_held(const KokoroHost& host, EngineSlot::Held& held,
                                                            const fs::path& dir, const KokoroModelFile& variant,
                                                            std::string_view voice_id, std::string_view text) {
  const auto started = Clock::now();
  auto rendered = render_with_engine(host, held, dir, variant, voice_id, text);
  if (!rendered) return std::unexpected(rendered.error());
  const float seconds = static_cast<float>(rendered->samples.size()) / static_cast<float>(kSampleRate);
  const long long ms = elapsed_ms(started);
  const double realtime = seconds / std::max(static_cast<double>(ms) / 1000.0, 0.001);
  logging::info(kTarget, "kokoro: {:.2f}s of audio in {}ms ({:.2f}x realtime, {}), {} words", seconds, ms, realtime,
                held.engine() ? held.engine()->device_label() : std::string_view("?"), rendered->marks.size());
  auto wav = encode_wav_f32(rendered->samples);
  if (!wav) return std::unexpected("WAV encode failed: " + wav.error());
  tts::SpeechAudio speech;
  speech.audio = std::move(*wav);
  try {
    speech.marks = marks_json(rendered->marks);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return speech;
}

std::chrono::milliseconds engine_task_wait(const KokoroHost& host, std::size_t text_bytes) {
  return host.synthesis_wait + std::chrono::seconds(text_bytes / 20);
}

std::expected<tts::SpeechAudio, std::string> kokoro_synthesize(const KokoroHost& host, const std::string& text) {
  if (!kokoro_is_installed(host)) return std::unexpected(std::string("kokoro-not-installed"));
  auto dir = kokoro_model_dir(host);
  if (!dir) return std::unexpected(dir.error());
  const auto voice = kokoro_selected_voice(host);
  const auto variant = kokoro_model_file(host);
  // A stuck task (the engine slot held, a pool that never runs it) must not hold the reading
  // forever; the task gives up on the slot at the same deadline.
  return run_engine_task<tts::SpeechAudio>(
      host, text.size(), "On-device synthesis task",
      [&host, dir = *dir, variant, voice, text](EngineSlot::Held& held) {
        return synthesize_held(host, held, dir, variant, voice, text);
      });
}

void preload_kokoro_engine(const KokoroHost& host, const fs::path& dir, const KokoroModelFile& variant,
                           std::string_view voice_id) {
  auto held = KOKORO_ENGINE.lock();
  if (held.engine()) return;
  const auto started = Clock::now();
  auto engine = KokoroEngine::create(dir / variant.file_name, dir / voice_file(voice_id), dir / kTokenizer,
                                     variant.gpu, host.engine);
  if (!engine) {
    logging::warn(kTarget, "kokoro: preload failed (read will retry): {}", engine.error());
    return;
  }
  held.engine().emplace(std::move(*engine));
  logging::info(kTarget, "kokoro: engine preloaded in {}ms (overlapped with capture)", elapsed_ms(started));
}

void kokoro_preload_if_installed(const KokoroHost& host) {
  if (!kokoro_is_installed(host)) return;
  auto dir = kokoro_model_dir(host);
  if (!dir) return;
  auto task = [&host, dir = *dir, variant = kokoro_model_file(host), voice = kokoro_selected_voice(host)] {
    preload_kokoro_engine(host, dir, variant, voice);
  };
  if (host.spawn_blocking) host.spawn_blocking(std::move(task));
  else std::thread(std::move(task)).detach();
}

bool drop_kokoro_engine() {
  auto held = KOKORO_ENGINE.lock();
  const bool had = held.engine().has_value();
  held.engine().reset();
  return had;
}

void install_on_device_voice() {
  auto& voice = tts::on_device_voice();
  voice.selected_voice = [](const settings::AppSettings& s) { return std::string(selected_voice_id(s.local_voice)); };
  voice.synthesize = [](const std::string& text) { return kokoro_synthesize(kokoro_host(), text); };
}

void reset_gpu_state_for_tests() {
  std::lock_guard lock(memo_mutex);
  memo_read = false;
  GPU_MARKED_BROKEN = false;
}

}  // namespace orvalo::kokoro
