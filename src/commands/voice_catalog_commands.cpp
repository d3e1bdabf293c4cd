/*
 * Fetches the cloud voice list and plays a sample of one voice. The list comes over the shared
 * HTTP client and is decoded as a whole. The preview checks the id, winds down current speech,
 * downloads the sample with the user's session and hands the bytes to playback. The error wording
 * tells a request that got no response from one that got a bad status.
 */
#include "commands/voice_catalog_commands.h"

#include <exception>

#include <fmt/format.h>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "commands/dispatch/dispatcher.h"
#include "core/http_status.h"
#include "network/http_client.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tts/playback.h"
#include "tts/voice_language.h"
#include "tts/wind_down.h"

namespace orvalo::commands {

namespace http = core::http;

std::expected<std::vector<TtsVoiceOption>, std::string> get_tts_voices() {
  http::Request request;
  request.url = cloud_auth::tts_worker_url() + "/voices?providers=soniox";
  auto response = network::shared_http_client().send(std::move(request));
  if (!response) return std::unexpected(fmt::format("TTS voices request failed: {}", response.error().text()));
  if (!response->ok()) return std::unexpected(fmt::format("TTS voices error: {}", http::status_text(response->status)));
  auto voices = json::decode_text<std::vector<TtsVoiceOption>>(response->body);
  if (!voices) return std::unexpected(fmt::format("Failed to parse TTS voices: {}", voices.error().message));
  return std::move(*voices);
}

std::expected<void, std::string> preview_tts_voice(CommandContext& ctx, const std::string& voice) {
  // The id goes into the query string as it stands, so this check has to come before the URL is
  // built. Being first, it also lets a refused id leave running speech alone.
  if (!tts::is_preview_voice_id(voice)) return std::unexpected(std::string("invalid_voice"));
  tts::speech_wind_down(tts::PlaybackControls::from(ctx.state));
  const std::string url = fmt::format("{}/preview?voice={}", cloud_auth::tts_worker_url(), voice);
  auto response = cloud_auth::send_authenticated(
      cloud_auth::CloudFeature::ReadAloud, /*require_session=*/true,
      [&](http::Client&) -> std::expected<http::Request, std::string> {
        http::Request r;
        // Copied rather than moved, so the lambda builds the same request however often it is
        // called.
        r.url = url;
        return network::SharedHttpClient::with_limits(std::move(r));
      });
  if (!response) return std::unexpected(fmt::format("Preview request failed: {}", response.error().text()));
  if (!response->ok()) return std::unexpected(fmt::format("Preview error: {}", http::status_text(response->status)));
  std::vector<std::uint8_t> sample(response->body.begin(), response->body.end());

  // Looked up only once the blocking download is over, so the application used is the one present
  // at playback time.
  auto handle = ctx.state.try_get<shell::AppHandle>();
  if (!handle || !handle->app) return std::unexpected(std::string("the application is not running"));
  try {
    // The output device is read from the settings at this moment, so a change made during the
    // download counts. An error returned by playback passes through unchanged; only a thrown
    // std::exception gets the wording below.
    return tts::play_tts_audio(*handle->app, std::move(sample), settings::get_settings().selected_output_device);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Preview playback task failed: {}", e.what()));
  }
}

void register_voice_catalog_commands(CommandBodies& bodies) {
  using Result = std::expected<void, std::string>;
  bodies.bind<CommandId::get_tts_voices>([]() { return get_tts_voices(); });
  bodies.bind<CommandId::preview_tts_voice>(
      [](CommandContext& ctx, std::string voice) -> Result { return preview_tts_voice(ctx, voice); });
}

}  // namespace orvalo::commands
