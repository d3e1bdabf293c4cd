// Installing the on-device voice: the verified file download with its "kokoro-download-progress"
// events, the bundle install and removal, voice selection (which fetches one voice pack), and the
// audition phrase of a voice for its preview, cached in the speech cache.
//
//   auto done = kokoro::kokoro_install(host, emitter);            // model, tokenizer, af_heart.bin
//   auto picked = kokoro::kokoro_select_voice(host, emitter, "bf_emma");
//   auto wav = kokoro::kokoro_preview_audio(host, emitter, "bf_emma");
//
// Every file comes from the model download base (cloud_auth::CloudConfig) and is installed only
// when its size and SHA-256 match the configuration: the body goes to "<name>.partial", is hashed
// as it arrives and is renamed into place only after the check ("{}: checksum mismatch" deletes
// the ".partial"). A file without configured digests is refused ("{}: no checksum is configured");
// so is a base that is not https (plain http only to 127.0.0.1 when the configuration allows it).
// One download per target file runs at a time: a second caller of the same file waits for the
// first's outcome and answers it.
//
// All functions block (downloads, synthesis); run them on the blocking pool. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kokoro/kokoro.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::kokoro {

inline constexpr std::string_view kDownloadProgressEvent = "kokoro-download-progress";

// The slowest a download may go: fewer bytes than this a second over a whole window end it
// (a server that trickles a few bytes now and then would otherwise hold the install for ever).
struct DownloadPace {
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::seconds window{30};
};
// The pace every later download keeps to (process-wide; tests shorten the window).
void set_download_pace(DownloadPace pace);
DownloadPace download_pace();

// Fetches `folder/name` from `url` unless an entry of that name exists. Errors: the HTTP client's
// text, "{name}: HTTP {status}", "{name}: checksum mismatch", "{name}: no checksum is configured",
// "{name}: the download address must use https", or the file system's text.
std::expected<void, std::string> kokoro_download_file(shell::Emitter* emitter, const std::filesystem::path& folder,
                                                      const std::string& name, const std::string& url);
// The voice's pack in the bundle folder (downloaded when missing); "unknown voice: {}" for an id
// that is not in VOICES.
std::expected<void, std::string> kokoro_ensure_voice_pack(const KokoroHost& host, shell::Emitter* emitter,
                                                          std::string_view voice);
// Downloads the missing bundle files in order (model, "tokenizer.json", "af_heart.bin"; the first
// error ends it, completed files stay), deletes superseded model files, then preloads the engine
// unless speech is in cloud mode.
std::expected<void, std::string> kokoro_install(const KokoroHost& host, shell::Emitter* emitter);

inline constexpr std::string_view kInstallCancelled = "the download was cancelled";
// Stops the running kokoro_install's download (its ".partial" is deleted, files already in place
// stay, and the install answers kInstallCancelled, also while the server sends nothing); true
// when an install was running.
bool kokoro_cancel_install();
// Releases the loaded engine and deletes the bundle folder when it exists.
std::expected<void, std::string> kokoro_remove(const KokoroHost& host);
// The pack, then `local_voice` := voice (always written), then the preload unless in cloud mode.
std::expected<void, std::string> kokoro_select_voice(const KokoroHost& host, shell::Emitter* emitter,
                                                     const std::string& voice);
// "Hi, I'm {name}. This is how I sound." in the voice, as WAV: from the speech cache under the
// voice key "local-preview:<id>", else synthesised and cached. "invalid_voice" for an unknown id;
// the pack is fetched first; "kokoro-not-installed" without the model file.
std::expected<std::vector<std::uint8_t>, std::string> kokoro_preview_audio(const KokoroHost& host,
                                                                           shell::Emitter* emitter,
                                                                           std::string_view voice);
// Fills the preview cache for every voice whose pack is present, in table order; never downloads,
// ends at once when speech plays (overlay::TTS_PLAYING) or the model is missing.
void warm_preview_phrases(const KokoroHost& host);

// How many callers are waiting for a download another caller runs (for tests).
std::size_t kokoro_download_waiters();

// The audition phrase of a voice's display name.
std::string audition_phrase(std::string_view name);

}  // namespace orvalo::kokoro
