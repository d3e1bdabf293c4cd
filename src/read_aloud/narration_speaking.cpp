#include "read_aloud/narration_speaking.h"

#include <algorithm>
#include <deque>
#include <thread>

#include "core/unicode.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "narration/chunking.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tts/playback.h"
#include "tts/synthesis.h"

namespace orvalo::read_aloud {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";
using Fetch = core::TaskHandle<std::expected<tts::SpeechAudio, std::string>>;

std::vector<std::string> narration_chunks(std::string_view text) {
  return narration::split_into_chunks(text, narration::kCloudTargets, narration::kCloudMax);
}

settings::AppSettings settings_of(const NarrationDeps& deps) {
  if (deps.settings) return deps.settings->get_settings();
  settings::StoreSettingsAccess store;
  return store.get_settings();
}

core::TaskSpawner spawner_of(const NarrationDeps& deps) {
  if (deps.spawn) return deps.spawn;
  return [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

}  // namespace

std::expected<void, std::string> narrate_text(const NarrationDeps& deps, const std::string& raw_text,
                                              const std::optional<std::string>& language) {
  const std::string text(core::unicode_trim(raw_text));
  if (text.empty()) return {};
  const std::uint64_t generation = NARRATION_GENERATION.fetch_add(1) + 1;
  auto superseded = [generation] { return NARRATION_GENERATION.load() != generation; };

  tts::SpeechTurnDeps turn_deps{.controls = deps.controls, .sleeper = deps.turn_sleeper,
                                .hold_media = deps.hold_media, .release_media = deps.release_media};
  tts::SpeechTurn turn = tts::SpeechTurn::take(std::move(turn_deps), {.hold_media = true, .rate_percent = 100});
  overlay::NARRATION_SPEAKING.store(true);
  if (deps.show_speaking) deps.show_speaking();

  const settings::AppSettings s = settings_of(deps);
  const std::optional<std::string> voice = tts::configured_cloud_voice(s);
  const std::optional<std::string> device = s.selected_output_device;
  const std::vector<std::string> chunks = narration_chunks(text);
  const core::TaskSpawner spawn = spawner_of(deps);

  std::deque<Fetch> queued;
  auto spawn_fetch = [&](std::size_t index) {
    auto fetch = deps.fetch;
    queued.push_back(core::spawn_task(spawn, [fetch, chunk = chunks[index], voice, language](const core::CancelToken& cancel) {
      return fetch(chunk, voice, language, cancel);
    }));
  };
  for (std::size_t i = 0; i < std::min(kNarrationFetchesAhead, chunks.size()); ++i) spawn_fetch(i);

  auto stopping = [&] { return turn.should_stop() || superseded(); };
  auto abort_queued = [&] {
    for (auto& fetch : queued) fetch.abort();
    queued.clear();
  };
  std::expected<void, std::string> result;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (stopping()) {
      abort_queued();
      break;
    }
    Fetch fetch = std::move(queued.front());
    queued.pop_front();
    std::expected<tts::SpeechAudio, std::string> fetched;
    try {
      fetched = fetch.await();
    } catch (const std::exception& e) {
      result = std::unexpected("narration fetch task failed: " + std::string(e.what()));
      break;
    }
    if (!fetched) {
      result = std::unexpected(fetched.error());
      break;
    }
    if (stopping()) {
      abort_queued();
      break;
    }
    if (i + kNarrationFetchesAhead < chunks.size()) spawn_fetch(i + kNarrationFetchesAhead);
    auto played = deps.play(std::move(fetched->audio), device, turn);
    if (!played) {
      result = std::unexpected(played.error());
      break;
    }
  }
  queued.clear();  // after an error the rest finish on their own; the cache keeps what they fetched

  if (!superseded()) {
    overlay::NARRATION_SPEAKING.store(false);
    turn.end();
    if (!deps.controls.stop_requested() && deps.hide_overlay) deps.hide_overlay();
  }
  return result;
}

void prewarm_narration_chunks(const NarrationDeps& deps, const std::vector<std::string>& lines,
                              const std::optional<std::string>& language, std::uint64_t generation) {
  const std::optional<std::string> voice = tts::configured_cloud_voice(settings_of(deps));
  std::size_t fetched = 0;
  for (const auto& line : lines) {
    for (const auto& chunk : narration_chunks(core::unicode_trim(line))) {
      if (NARRATION_PREWARM_GENERATION.load() != generation) {
        logging::info(kTarget, "narration prewarm retired after {} chunks (a newer one started)", fetched);
        return;
      }
      auto speech = deps.fetch(chunk, voice, language, core::CancelToken{});
      if (!speech) {
        logging::warn(kTarget, "narration prewarm stopped after {} chunks: {}", fetched, speech.error());
        return;
      }
      ++fetched;
    }
  }
  logging::info(kTarget, "narration prewarm: {} chunks ready ({})", fetched, language.value_or("en"));
}

NarrationDeps narration_deps_for(shell::App& app) {
  NarrationDeps deps;
  auto& state = app.state();
  deps.controls = tts::PlaybackControls::from(state);
  deps.fetch = [](const std::string& chunk, const std::optional<std::string>& voice,
                  const std::optional<std::string>& language, const core::CancelToken& cancel) {
    tts::SpeechClientDeps client;
    client.cancel = cancel;
    return tts::narration_speech(chunk, voice, language, client);
  };
  shell::App* handle = &app;
  deps.play = [handle](std::vector<std::uint8_t> audio, const std::optional<std::string>& device,
                       const tts::SpeechTurn& turn) { return tts::play_tts_audio(*handle, std::move(audio), device, &turn); };
  deps.show_speaking = [handle] { overlay::show_state(*handle, "speaking"); };
  deps.hide_overlay = [handle] { overlay::hide_overlay(*handle); };
  if (auto runtime = state.try_get<runtime::Runtime>()) {
    std::weak_ptr<runtime::Runtime> weak = runtime;
    deps.spawn = [weak](std::function<void()> body) {
      if (auto rt = weak.lock()) rt->spawn_blocking(std::move(body));
    };
  }
  return deps;
}

}  // namespace orvalo::read_aloud
