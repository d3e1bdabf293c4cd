// Addresses and keys of the outside services the cloud code talks to. Every one is a value of this
// record, so a test points them at fake servers on 127.0.0.1; the process-wide record starts from
// the built-in values below and the start-up code (or a test) may replace it.
//
// cloud_stt_url() honours ORVALO_STT_URL: the full speech-to-text address, used exactly as given.
// tts_worker_url() honours ORVALO_TTS_URL: the speech synthesis worker's base address.
// realtime_stream_url() and realtime_stream_ca_file() honour ORVALO_REALTIME_STREAM_URL and
// ORVALO_REALTIME_STREAM_CA_FILE: the live stream's WebSocket and the CA file it trusts.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::cloud_auth {

struct CloudConfig {
  // The project's web address, sent as the referer and in the User-Agent of polish providers' requests.
  std::string project_web_address = "https://orvalo.app";
  // The cloud speech worker; "/transcribe" is appended for speech-to-text.
  std::string speech_worker_base = "https://stt.orvalo.app";
  // The speech synthesis worker (an origin without a trailing slash): "/speech" for read-aloud
  // chunks, the root for narration audio, "/voices" and "/preview" for the voice catalogues.
  std::string tts_worker_base = "https://tts.orvalo.app";
  // The real-time speech service's WebSocket (wss only) for live meeting transcription, and a CA
  // file to trust instead of the system's store (empty: the system's store).
  std::string realtime_stream_url = "wss://stt-rt.soniox.com/transcribe-websocket";
  std::string realtime_stream_ca_file;
  // The status service: a GET on this address itself answers {active, signature}.
  std::string status_service_url = "https://status.orvalo.app/v1/app-status";
  // The maker's Ed25519 public key (32 bytes as 64 hexadecimal characters) that signs the status.
  std::string status_public_key_hex = "a5d6400e23cb75696843e8a20c1661d9991a57424ce76ef636af196c87902326";
  // Google OAuth: token endpoint host (path "/token") and user-information host (path
  // "/oauth2/v2/userinfo"). The client credentials come from the build or the environment
  // (ORVALO_GOOGLE_CLIENT_ID, ORVALO_GOOGLE_CLIENT_SECRET); none is built in.
  std::string google_token_base = "https://oauth2.googleapis.com";
  std::string google_userinfo_base = "https://www.googleapis.com";
  std::string google_client_id;
  std::string google_client_secret;
};

// A copy of the process-wide record (safe from any thread).
CloudConfig cloud_config();
// Replaces the process-wide record.
void set_cloud_config(CloudConfig config);

// The speech-to-text address: ORVALO_STT_URL when set and valid UTF-8 (even when empty), else the
// speech worker's base address followed by "/transcribe".
std::string cloud_stt_url();
// The speech synthesis worker's base address: ORVALO_TTS_URL when set, not empty and valid UTF-8,
// else tts_worker_base; any trailing "/" removed.
std::string tts_worker_url();
// The real-time speech service's address: ORVALO_REALTIME_STREAM_URL when set, not empty and valid
// UTF-8, else realtime_stream_url. (Only wss:// is ever connected to.)
std::string realtime_stream_url();
// The CA file the real-time connection trusts: ORVALO_REALTIME_STREAM_CA_FILE when set and not
// empty, else realtime_stream_ca_file; empty: the system's store.
std::string realtime_stream_ca_file();
// cloud_stt_url() with every trailing "/transcribe" removed, then `path` (which starts with "/").
std::string cloud_service_url(std::string_view path);

}  // namespace orvalo::cloud_auth
