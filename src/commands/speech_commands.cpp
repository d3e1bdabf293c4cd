/*
 * Runs the speaking commands, which either steer a speech that is playing or start and prepare
 * one. Steering does not call the player: it stores requests in atomic words kept in the state
 * map, such as a seek target in milliseconds or a chunk and word packed into 64 bits, and skips a
 * word that is missing. The starting commands build a set of dependencies from the application and
 * hand it to the read_aloud module. Speaking runs inside the command and needs an application,
 * while the warm-ups go to a background job that owns copies of its inputs.
 */
#include "commands/speech_commands.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <thread>

#include "commands/dispatch/dispatcher.h"
#include "core/unicode.h"
#include "kokoro/kokoro.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "read_aloud/custom_text.h"
#include "read_aloud/narration_speaking.h"
#include "read_aloud/session.h"
#include "read_aloud/warm_up.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tts/playback_state.h"
#include "tts/speech_rate.h"
#include "tts/synthesis.h"

namespace orvalo::commands {
namespace {

// Truncated toward zero into [0, 2^64 - 2] (all ones means none); NaN and negatives give 0.
std::uint64_t whole_ms(double ms) {
  // NaN needs its own test because it fails both comparisons and would reach the cast, which is
  // undefined for it.
  if (std::isnan(ms) || ms <= 0.0) return 0;
  // As a double this rounds up to 2^64, so the next test catches what a 64-bit integer cannot
  // hold. The largest double below it, 2^64 - 2048, still converts exactly.
  constexpr double top = static_cast<double>(tts::kNone64 - 1);
  if (ms >= top) return tts::kNone64 - 1;
  return static_cast<std::uint64_t>(std::trunc(ms));
}

// Seek, skip and jump check this first, so with no speech playing they leave no request behind in
// the shared words.
bool playing() { return overlay::TTS_PLAYING.load(); }

shell::App* app_of(CommandContext& ctx) {
  auto handle = ctx.state.try_get<shell::AppHandle>();
  return handle ? handle->app : nullptr;
}

// Runs `body` on the runtime's blocking pool, or on a thread of its own without a runtime.
void spawn_background(CommandContext& ctx, std::function<void()> body) {
  // On either path the body may run after the command has returned, so it must own what it uses
  // and not refer to ctx.
  if (ctx.runtime) ctx.runtime->spawn_blocking(std::move(body));
  else std::thread(std::move(body)).detach();
}

constexpr std::string_view kNoApp = "the application is not running";

}  // namespace

std::expected<void, std::string> speak_custom_text(CommandContext& ctx, std::string text) {
  shell::App* app = app_of(ctx);
  read_aloud::CustomTextDeps deps;
  deps.on_device_voice_installed = [] { return kokoro::kokoro_is_installed(kokoro::kokoro_host()); };
  // A missing application is reported from inside this callback, so the refusals for local mode,
  // disabled speech and empty text come first.
  deps.run_session = [app](const std::string& trimmed) -> std::expected<void, std::string> {
    if (!app) return std::unexpected(std::string(kNoApp));
    return read_aloud::read_aloud_session(*app, trimmed);
  };
  return read_aloud::speak_custom_text(deps, text);
}

void set_tts_rate(CommandContext& ctx, double rate) {
  // The stored word and the event both use the clamped rate and so agree: a request for 5.0 stores
  // 300 and announces 3.0.
  const double clamped = tts::clamp_speech_rate(rate);
  if (auto word = ctx.state.try_get<tts::SpeechRate>()) word->value.store(tts::speech_rate_percent(clamped));
  if (ctx.emitter) tts::emit_tts_rate(*ctx.emitter, clamped);
}

void warm_read_aloud(CommandContext& ctx, std::string text) {
  const std::string voice = settings::get_settings().tts_voice;
  // fetch_add returns the old value, so + 1 gives this call's own number: with the counter at 4
  // the job carries 5, and a later warm-up carries a higher one.
  const std::uint64_t generation = read_aloud::WARM_GENERATION.fetch_add(1) + 1;
  read_aloud::WarmUpDeps deps;
  // Without an application these two fields keep their defaults and the warm-up is started all the
  // same.
  if (shell::App* app = app_of(ctx)) {
    deps.emitter = app->shared_emitter();
    deps.cloud_voice = read_aloud::session_deps_for(*app).cloud_voice;
  }
  deps.fetch = [](const std::string& chunk, const std::string& chunk_voice, bool continuation) {
    return tts::cloud_speech(chunk, chunk_voice, continuation);
  };
  spawn_background(ctx, [deps = std::move(deps), text = std::move(text), voice, generation] {
    read_aloud::warm_up_read_aloud(deps, text, voice, generation);
  });
}

std::expected<void, std::string> speak_narration(CommandContext& ctx, std::string text,
                                                 std::optional<std::string> language) {
  if (core::unicode_trim(text).empty()) return {};  // nothing to say: no app needed
  shell::App* app = app_of(ctx);
  if (!app) return std::unexpected(std::string(kNoApp));
  return read_aloud::narrate_text(read_aloud::narration_deps_for(*app), text, language);
}

void prewarm_narration(CommandContext& ctx, std::vector<std::string> lines, std::optional<std::string> language) {
  // This counter is separate from the one in warm_read_aloud, so neither kind of warm-up moves the
  // other's generation.
  const std::uint64_t generation = read_aloud::NARRATION_PREWARM_GENERATION.fetch_add(1) + 1;
  shell::App* app = app_of(ctx);
  read_aloud::NarrationDeps deps = app ? read_aloud::narration_deps_for(*app) : read_aloud::NarrationDeps{};
  // Without an application the deps start out empty, so they get a fetch of their own here;
  // otherwise narration_deps_for has filled them.
  if (!app) {
    deps.fetch = [](const std::string& chunk, const std::optional<std::string>& voice,
                    const std::optional<std::string>& lang, const core::CancelToken&) {
      return tts::narration_speech(chunk, voice, lang);
    };
  }
  spawn_background(ctx, [deps = std::move(deps), lines = std::move(lines), language, generation] {
    read_aloud::prewarm_narration_chunks(deps, lines, language, generation);
  });
}

bool toggle_pause_speaking(CommandContext& ctx) {
  auto paused = ctx.state.try_get<tts::SpeechPaused>();
  if (!paused) return false;
  if (!playing()) {
    // Clears a pause left over from a speech that has ended, so it does not carry over. No event
    // goes out on this path.
    paused->value.store(false);
    return false;
  }
  const bool now = !paused->value.load();
  paused->value.store(now);
  if (ctx.emitter) ctx.emitter->emit("tts-paused", now);
  return now;
}

void seek_speaking(CommandContext& ctx, double ms) {
  if (!playing()) return;
  if (auto seek = ctx.state.try_get<tts::SeekRequest>()) seek->value.store(whole_ms(ms));
}

void skip_speaking(CommandContext& ctx, double delta_ms) {
  if (!playing()) return;
  auto playhead = ctx.state.try_get<tts::Playhead>();
  if (!playhead) return;
  const std::uint64_t at = playhead->value.load();
  // There is no position to add the delta to, so the skip is dropped.
  if (at == tts::kNone64) return;
  // Playhead + delta truncated toward zero (a double holds both exactly far beyond any speech).
  const double target = std::trunc(static_cast<double>(at) + (std::isnan(delta_ms) ? 0.0 : delta_ms));
  auto seek = ctx.state.try_get<tts::SeekRequest>();
  // With the playhead at 1500 a delta of -1000 seeks to 500. A delta of -1500.4 truncates to -0.0,
  // which still passes this test and seeks to 0, not to the previous chunk.
  if (target >= 0.0) {
    if (seek) seek->value.store(whole_ms(target));
    return;
  }
  auto chunk = ctx.state.try_get<tts::CurrentChunk>();
  const std::uint64_t current = chunk ? chunk->value.load() : tts::kNone64;
  // CurrentChunk has the index in its low 32 bits, while JumpRequest wants it in the high 32 bits.
  // From index 3 the request becomes 2 << 32, which is chunk 2, word 0.
  const auto index = static_cast<std::uint32_t>(current & 0xffffffffu);
  if (current != tts::kNone64 && index > 0) {
    if (auto jump = ctx.state.try_get<tts::JumpRequest>()) jump->value.store(static_cast<std::uint64_t>(index - 1) << 32);
    return;
  }
  // Reached in the first chunk or when the current chunk is not known: there is no previous chunk
  // to name, so the speech goes back to its start.
  if (seek) seek->value.store(0);
}

void jump_read_aloud(CommandContext& ctx, std::uint32_t chunk, std::uint32_t word) {
  if (!playing()) return;
  // The chunk is widened before the shift because shifting a 32-bit value by 32 is undefined.
  // Chunk 2, word 5 gives 8589934597.
  if (auto jump = ctx.state.try_get<tts::JumpRequest>())
    jump->value.store((static_cast<std::uint64_t>(chunk) << 32) | word);
}

void register_speech_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::toggle_pause_speaking>(&toggle_pause_speaking);
  bodies.bind<CommandId::seek_speaking>(&seek_speaking);
  bodies.bind<CommandId::skip_speaking>(&skip_speaking);
  bodies.bind<CommandId::jump_read_aloud>(&jump_read_aloud);
  bodies.bind<CommandId::speak_custom_text>(&speak_custom_text);
  bodies.bind<CommandId::set_tts_rate>(&set_tts_rate);
  bodies.bind<CommandId::warm_read_aloud>(&warm_read_aloud);
  bodies.bind<CommandId::speak_narration>(&speak_narration);
  bodies.bind<CommandId::prewarm_narration>(&prewarm_narration);
}

}  // namespace orvalo::commands
