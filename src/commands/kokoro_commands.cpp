/*
 * Forwards the voice commands to the kokoro functions, handing the host object to those that need
 * it. Two commands do more here: the preview winds down current speech, obtains the audio and
 * plays it, ending at the first step that fails, and the warm-up is moved off the calling thread.
 */
#include "commands/kokoro_commands.h"

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "commands/dispatch/dispatcher.h"
#include "kokoro/install.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tts/playback.h"
#include "tts/wind_down.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::kokoro";
using Result = std::expected<void, std::string>;

// Uses the steady clock, so a change of the system time cannot distort the figure. Fractions are
// cut off: 1999 microseconds count as 1 ms.
long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::pair<bool, std::uint32_t> kokoro_status() {
  const auto& host = kokoro::kokoro_host();
  return {kokoro::kokoro_is_installed(host), static_cast<std::uint32_t>(kokoro::kokoro_model_file(host).approx_mb)};
}

std::vector<LocalVoice> kokoro_voices() {
  std::vector<LocalVoice> out;
  for (const auto& v : kokoro::VOICES) out.push_back({std::string(v.id), std::string(v.name)});
  return out;
}

Result kokoro_preview_voice(CommandContext& ctx, const std::string& voice) {
  // Comes before the audio is obtained, so earlier speech is wound down even when the preview then
  // fails.
  tts::speech_wind_down(tts::PlaybackControls::from(ctx.state));
  auto audio = kokoro::kokoro_preview_audio(kokoro::kokoro_host(), ctx.emitter, voice);
  if (!audio) {
    logging::warn(kTarget, "kokoro: preview of {} failed before playback: {}", voice, audio.error());
    return std::unexpected(audio.error());
  }
  auto handle = ctx.state.try_get<shell::AppHandle>();
  // Both the record and the pointer inside it can be null, and playback needs the application
  // itself.
  if (!handle || !handle->app) return std::unexpected(std::string("the application is not running"));
  const auto device = settings::get_settings().selected_output_device;
  // Taken once the audio is in hand, so the logged times cover playback alone and not the work of
  // obtaining the phrase.
  const auto started = std::chrono::steady_clock::now();
  Result played;
  try {
    played = tts::play_tts_audio(*handle->app, std::move(*audio), device);
  } catch (const std::exception& e) {
    // A standard exception from playback becomes an error answer like the other failures, instead
    // of leaving the command body.
    return std::unexpected(fmt::format("Preview playback task failed: {}", e.what()));
  }
  if (!played) {
    logging::warn(kTarget, "kokoro: preview of {} could not play ({}ms): {}", voice, ms_since(started), played.error());
    return played;
  }
  logging::info(kTarget, "kokoro: preview of {} played, returned after {}ms", voice, ms_since(started));
  return {};
}

void register_kokoro_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::kokoro_status>([]() { return kokoro_status(); });
  bodies.bind<CommandId::kokoro_voices>([]() { return kokoro_voices(); });
  bodies.bind<CommandId::kokoro_install>(
      [](CommandContext& ctx) -> Result { return kokoro::kokoro_install(kokoro::kokoro_host(), ctx.emitter); });
  bodies.bind<CommandId::kokoro_remove>([]() -> Result { return kokoro::kokoro_remove(kokoro::kokoro_host()); });
  bodies.bind<CommandId::kokoro_cancel_install>([] { return kokoro::kokoro_cancel_install(); });
  bodies.bind<CommandId::kokoro_select_voice>([](CommandContext& ctx, std::string voice) -> Result {
    return kokoro::kokoro_select_voice(kokoro::kokoro_host(), ctx.emitter, voice);
  });
  bodies.bind<CommandId::kokoro_preview_voice>(
      [](CommandContext& ctx, std::string voice) -> Result { return kokoro_preview_voice(ctx, voice); });
  bodies.bind<CommandId::kokoro_warm_previews>([](CommandContext& ctx) {
    // Captures nothing, so it may go on running after the command has answered and `ctx` is gone.
    // Keep it that way if the work grows.
    auto work = [] { kokoro::warm_preview_phrases(kokoro::kokoro_host()); };
    // Without a runtime there is no blocking pool, so the work gets a thread of its own, which is
    // never joined.
    if (ctx.runtime) ctx.runtime->spawn_blocking(std::move(work));
    else std::thread(std::move(work)).detach();
  });
}

}  // namespace orvalo::commands
