/*
 * Works out service addresses by laying environment variables over one process-wide record. The
 * record is built on first use from its built-in values and the environment, then copied out or
 * replaced as a whole under a mutex. The address functions read their own variable again on every
 * call, so it still wins after set_cloud_config, while variables folded into the record give way
 * to the replacement.
 */
#include "cloud_auth/endpoints.h"

#include <cstdlib>
#include <mutex>

#include "core/strings.h"

namespace orvalo::cloud_auth {
namespace {

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

// Callers hold config_mutex() while they use the reference. The lambda runs once, on the first
// call, so a later change to these variables has no effect.
CloudConfig& config_slot() {
  static CloudConfig config = [] {
    CloudConfig c;
    if (const char* id = std::getenv("ORVALO_GOOGLE_CLIENT_ID")) c.google_client_id = id;
    if (const char* secret = std::getenv("ORVALO_GOOGLE_CLIENT_SECRET")) c.google_client_secret = secret;
    if (const char* id = std::getenv("ORVALO_SLACK_CLIENT_ID")) c.slack_client_id = id;
    if (const char* id = std::getenv("ORVALO_ZOOM_CLIENT_ID")) c.zoom_app_client_id = id;
    if (const char* hooks = std::getenv("ORVALO_TEST_HOOKS"); hooks && std::string_view(hooks) == "1") {
      auto take = [](const char* name, std::string& slot) {
        // An unset, empty or badly encoded variable leaves the built-in value in place.
        if (const char* v = std::getenv(name); v && *v && core::is_valid_utf8(v)) slot = v;
      };
      take("ORVALO_GOOGLE_AUTH_URL", c.google_auth_base);
      take("ORVALO_GOOGLE_TOKEN_URL", c.google_token_base);
      take("ORVALO_GOOGLE_USERINFO_URL", c.google_userinfo_base);
      take("ORVALO_GOOGLE_CALENDAR_URL", c.google_calendar_base);
      take("ORVALO_SLACK_AUTH_URL", c.slack_auth_base);
      take("ORVALO_SLACK_API_URL", c.slack_api_base);
      take("ORVALO_SLACK_REDIRECT_URI", c.slack_redirect_uri);
      take("ORVALO_GOOGLE_PEOPLE_URL", c.google_people_base);
      take("ORVALO_ZOOM_BROKER_URL", c.zoom_broker_base);
      take("ORVALO_ZOOM_REDIRECT_URI", c.zoom_redirect_uri);
      take("ORVALO_ZOOM_WEB_URL", c.zoom_web_base);
      take("ORVALO_ZOOM_API_URL", c.zoom_api_base);
      take("ORVALO_ZOOM_LINK_DOMAIN", c.zoom_link_domain);
      take("ORVALO_QUICK_ASK_URL", c.quick_ask_proxy_base);
    }
    return c;
  }();
  return config;
}

}  // namespace

CloudConfig cloud_config() {
  // The returned copy is complete before the guard unlocks, so a caller never sees a half-replaced
  // record.
  std::lock_guard lock(config_mutex());
  return config_slot();
}

void set_cloud_config(CloudConfig config) {
  std::lock_guard lock(config_mutex());
  config_slot() = std::move(config);
}

std::string cloud_stt_url() {
  // When the variable is set but empty, the address is empty too, and cloud_service_url("/speech")
  // then gives just "/speech".
  if (const char* env = std::getenv("ORVALO_STT_URL"); env && core::is_valid_utf8(env)) return env;
  return cloud_config().speech_worker_base + "/transcribe";
}

std::string tts_worker_url() {
  const char* env = std::getenv("ORVALO_TTS_URL");
  std::string base = env && *env && core::is_valid_utf8(env) ? std::string(env) : cloud_service_url("");
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string realtime_stream_url() {
  const char* env = std::getenv("ORVALO_REALTIME_STREAM_URL");
  return env && *env && core::is_valid_utf8(env) ? std::string(env) : cloud_config().realtime_stream_url;
}

std::string realtime_stream_ca_file() {
  const char* env = std::getenv("ORVALO_REALTIME_STREAM_CA_FILE");
  return env && *env ? std::string(env) : cloud_config().realtime_stream_ca_file;
}

std::string cloud_service_url(std::string_view path) {
  std::string base = cloud_stt_url();
  // An address ending in "/v1/transcribe" with the path "/speech" becomes one ending in
  // "/v1/speech". An address ending in "/stt" is kept whole and becomes one ending in
  // "/stt/speech".
  constexpr std::string_view kEnding = "/transcribe";
  while (std::string_view(base).ends_with(kEnding)) base.resize(base.size() - kEnding.size());
  base += path;
  return base;
}

std::string support_upload_url() {
  const char* env = std::getenv("ORVALO_SUPPORT_URL");
  std::string base = env && *env && core::is_valid_utf8(env) ? std::string(env) : cloud_config().support_service_base;
  while (base.ends_with('/')) base.pop_back();
  return base + "/api/support/upload";
}

}  // namespace orvalo::cloud_auth
