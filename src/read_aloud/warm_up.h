// The read-aloud warm-up: before a document is read with the cloud voice, the speech of its
// chunks is fetched into the speech cache one chunk after another, so that the reading later
// starts without waiting for the network. Only the newest warm-up is finished: each takes a number
// from WARM_GENERATION and retires at its next chunk once a newer one has taken a higher number.
// A warm-up gives way to a reading that waits for audio (READ_ALOUD_BUFFERING), at most 100 pauses
// of 200 ms per chunk. After a complete warm-up the cache is trimmed to 4 GiB of ".mp3" files,
// least recently used first.
//
//   const auto generation = read_aloud::WARM_GENERATION.fetch_add(1) + 1;
//   runtime.spawn_blocking([=] { read_aloud::warm_up_read_aloud(deps, text, voice, generation); });
//
// It prepares and voices the text exactly as a reading does (prepare_reading, reading_voice), so
// it fills the entries a reading will ask for. Events to "main": "read-aloud-warm-progress"
// {done, total} after each chunk fetched and "read-aloud-warm-done" (chunks fetched) at the end of
// a warm-up that fetched. Blocking; safe to run several at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "read_aloud/session.h"
#include "tts/speech_audio.h"

namespace orvalo::shell {
class Emitter;
}
namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::read_aloud {

inline std::atomic<std::uint64_t> WARM_GENERATION{0};

inline constexpr std::size_t kWarmChunkLimit = 200;
inline constexpr std::chrono::milliseconds kWarmYieldPause{200};
inline constexpr int kWarmYieldPauses = 100;
inline constexpr std::uintmax_t kSpeechCacheLimit = 4'294'967'296;

struct WarmUpDeps {
  std::shared_ptr<shell::Emitter> emitter;        // null: no events
  settings::SettingsAccess* settings = nullptr;   // null: the settings store
  // (chunk, voice, continuation) -> speech, from the cache or the speech worker (tts::cloud_speech).
  std::function<std::expected<tts::SpeechAudio, std::string>(const std::string&, const std::string&, bool)> fetch;
  CloudVoiceResolver cloud_voice;                 // null: the configured voice
  core::Sleeper* sleeper = nullptr;               // the yield pauses; null: real sleeps
};

// Runs one warm-up of `text` in `voice` (the `tts_voice` read when it was asked for) as warm-up
// number `generation` (see the header).
void warm_up_read_aloud(const WarmUpDeps& deps, const std::string& text, const std::string& voice,
                        std::uint64_t generation);

// Deletes the oldest ".mp3" files of `folder` (and each one's ".json" companion) while their total
// size exceeds `limit` bytes. Listing or deletion failures are ignored.
void trim_speech_cache(const std::filesystem::path& folder, std::uintmax_t limit = kSpeechCacheLimit);

}  // namespace orvalo::read_aloud
