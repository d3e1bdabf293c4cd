// Addresses and keys of the outside services the cloud code talks to. Every one is a value of this
// record, so a test points them at fake servers on 127.0.0.1; the process-wide record starts from
// the built-in values below and the start-up code (or a test) may replace it.
//
// cloud_stt_url() honours ORVALO_STT_URL: the full speech-to-text address, used exactly as given.
// tts_worker_url() honours ORVALO_TTS_URL: the speech synthesis worker's base address (without it,
// the cloud API's base, as for every other cloud path).
// realtime_stream_url() and realtime_stream_ca_file() honour ORVALO_REALTIME_STREAM_URL and
// ORVALO_REALTIME_STREAM_CA_FILE: the live stream's WebSocket and the CA file it trusts.
// With ORVALO_TEST_HOOKS=1 only, the Google hosts come from ORVALO_GOOGLE_AUTH_URL,
// ORVALO_GOOGLE_TOKEN_URL, ORVALO_GOOGLE_USERINFO_URL, ORVALO_GOOGLE_CALENDAR_URL,
// ORVALO_ZOOM_BROKER_URL, ORVALO_ZOOM_REDIRECT_URI, ORVALO_ZOOM_WEB_URL, ORVALO_ZOOM_API_URL and
// ORVALO_ZOOM_LINK_DOMAIN and the
// Quick Ask proxy from ORVALO_QUICK_ASK_URL when set (so an end-to-end test points the built
// application at fakes; tokens never go elsewhere otherwise).
// The download addresses and file digests come from the deployment file (deployment.h), the same
// way with or without the test hooks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace orvalo::cloud_auth {

// The expected size and SHA-256 (64 lower-case hexadecimal digits) of one downloaded file.
struct ModelFileDigest {
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const ModelFileDigest&) const = default;
};

struct CloudConfig {
  // The project's web address, sent as the referer and in the User-Agent of polish providers' requests.
  std::string project_web_address = "https://orvalo.app";
  // The cloud's API (the deployment file's `cloud_api_base`): "/transcribe" for speech-to-text,
  // "/speech" for read-aloud chunks, the root for narration audio, "/voices" and "/preview" for
  // the voice catalogues, and the other worker paths beside them.
  std::string speech_worker_base = "https://stt.orvalo.app";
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
  // Google's authorization endpoint host (path "/o/oauth2/v2/auth", the consent page) and the
  // Calendar API v3 host (paths "/calendar/v3/...").
  std::string google_auth_base = "https://accounts.google.com";
  std::string google_calendar_base = "https://www.googleapis.com";
  // The web service that takes support archives ("/api/support/upload" is appended) and the
  // support desk's address the support e-mail is written to.
  std::string support_service_base = "https://orvalo.app";
  std::string support_email = "support@orvalo.app";
  // Slack: the authorisation page's host (path "/oauth/v2/authorize"), the Web API host (paths
  // "/api/..."), the client id (from the build or ORVALO_SLACK_CLIENT_ID; none is built in) and
  // the maker's web page the authorisation returns to (the redirect_uri as it stands).
  std::string slack_auth_base = "https://slack.com";
  std::string slack_api_base = "https://slack.com";
  std::string slack_client_id;
  std::string slack_redirect_uri = "https://orvalo.app/auth/slack/callback";
  // Google People API host (paths "/v1/...").
  std::string google_people_base = "https://people.googleapis.com";
  // The Zoom connection broker of the maker's web service ("/start", "/exchange", "/status",
  // "/disconnect" are appended) and the Zoom OAuth client id of the maker's Zoom app (from the
  // build or ORVALO_ZOOM_CLIENT_ID; none is built in, and Zoom Connect counts as configured only
  // when it is not blank).
  std::string zoom_broker_base = "https://orvalo.app/api/zoom/connection";
  std::string zoom_app_client_id;
  // The maker's web page Zoom's consent returns to (the redirect_uri as it stands); it sends the
  // browser on to the loopback sign-in listener.
  std::string zoom_redirect_uri = "https://orvalo.app/auth/zoom/callback";
  // Zoom's web host (the OAuth token endpoint, path "/oauth/token"), its REST API host (paths
  // "/v2/..."), and the domain whose hosts (itself or any sub-domain) serve meeting join links.
  std::string zoom_web_base = "https://zoom.us";
  std::string zoom_api_base = "https://api.zoom.us";
  std::string zoom_link_domain = "zoom.us";
  // The on-device voice's files: the download base ("/orvalo/models/kokoro/<file>" is appended),
  // https only; plain http is accepted for 127.0.0.1 alone, and only with
  // `allow_loopback_http_downloads` (set by a deployment file that names such a base, or a test).
  // A file is installed only when its size and SHA-256 (lower-case hex) match its entry in
  // `model_file_digests`, keyed by file name; none is built in.
  std::string model_download_base = "https://models.orvalo.app";
  // The maker's Quick Ask proxy: the assistant's requests are POSTed to this address itself.
  std::string quick_ask_proxy_base = "https://quick-ask.orvalo.app";
  std::map<std::string, ModelFileDigest> model_file_digests;
  bool allow_loopback_http_downloads = false;
  // The speech models: the download base ("/orvalo/models/<download file>" is appended), and the
  // size and SHA-256 a downloaded file must have, keyed by its download file's name
  // ("ggml-small.bin", "parakeet-v3-int8.tar.gz"); a file without an entry is checked by its
  // announced length alone.
  std::string speech_model_download_base = "https://downloads.orvalo.app";
  std::map<std::string, ModelFileDigest> speech_model_file_digests;
  // The on-device language-model pack: the download base ("/<file name>" is appended; none is
  // built in) and the two files' sizes and SHA-256, keyed by file name; a file without an entry
  // is not downloaded.
  std::string language_model_download_base;
  std::map<std::string, ModelFileDigest> language_model_file_digests;
  // The cloud's sign-in server (its "/authorize" page, "/token" and "/user"); empty when this
  // installation names no cloud, so nothing offers to sign in. None is built in.
  std::string cloud_auth_base;
  // Where the sign-in page sends the browser back to (path "/auth/callback"); empty: the loopback
  // callback server of this computer.
  std::string cloud_sign_in_redirect;
  // The auth server's public client key, sent by the page's sign-in client; empty: none is sent.
  std::string cloud_auth_publishable_key;
};

// A copy of the process-wide record (safe from any thread).
CloudConfig cloud_config();
// Replaces the process-wide record.
void set_cloud_config(CloudConfig config);

// The speech-to-text address: ORVALO_STT_URL when set and valid UTF-8 (even when empty), else the
// speech worker's base address followed by "/transcribe".
std::string cloud_stt_url();
// The speech synthesis worker's base address: ORVALO_TTS_URL when set, not empty and valid UTF-8,
// else cloud_service_url("") (the cloud API's base, where every other cloud path is); any trailing
// "/" removed.
std::string tts_worker_url();
// The real-time speech service's address: ORVALO_REALTIME_STREAM_URL when set, not empty and valid
// UTF-8, else realtime_stream_url. (Only wss:// is ever connected to.)
std::string realtime_stream_url();
// The CA file the real-time connection trusts: ORVALO_REALTIME_STREAM_CA_FILE when set and not
// empty, else realtime_stream_ca_file; empty: the system's store.
std::string realtime_stream_ca_file();
// cloud_stt_url() with every trailing "/transcribe" removed, then `path` (which starts with "/").
std::string cloud_service_url(std::string_view path);
// The support upload address: ORVALO_SUPPORT_URL when set, not empty and valid UTF-8, else
// support_service_base; any trailing "/" removed, then "/api/support/upload".
std::string support_upload_url();

}  // namespace orvalo::cloud_auth
