// The speech audio cache: every synthesised chunk is kept on disk, so a text spoken once in a voice
// is served again without a request or an on-device run. An entry is two files in TTS_CACHE_DIR
// (the "tts-cache" folder of the application data folder): "<key>.mp3" with the audio bytes exactly
// as synthesised (MP3 from the cloud, WAV from the on-device voice, whatever the name says) and
// "<key>.json" with the word marks as compact JSON.
//
//   const auto key = tts::cache_key("local:af_heart", chunk);     // "3e72e693f4dadee3-12"
//   if (auto hit = tts::cache_read(key)) return *hit;             // touches the ".mp3" mtime
//   auto fresh = synthesise(chunk);
//   tts::cache_write(key, fresh.audio, fresh.marks);              // marks first, then audio
//
// Until set_tts_cache_dir has run (start-up's speech cache step) the cache is off: every read
// misses, every write does nothing. No operation ever fails a synthesis: unreadable, empty or
// malformed files are misses, write errors are dropped. There is no lock and no index; any number
// of threads may read and write at once (the last complete write of a key wins). Reads and writes
// block on the file system; call them from a blocking task. Entries are trimmed elsewhere (oldest
// ".mp3" modification time first), which is why a hit marks its entry as used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "tts/speech_audio.h"

namespace orvalo::tts {

// Fixes TTS_CACHE_DIR, once per process; false (and nothing changed) when it was set before.
bool set_tts_cache_dir(std::filesystem::path folder);
// TTS_CACHE_DIR, or nullopt while the cache is off.
std::optional<std::filesystem::path> tts_cache_dir();

// "<hash>-<length>": SipHash-1-3 (both keys zero) over the voice key's bytes, 0xFF, the text's
// bytes, 0xFF, as 16 lowercase hex digits; then the text's length in bytes. Pure.
std::string cache_key(std::string_view voice_key, std::string_view text);
// The entry's ("<key>.mp3", "<key>.json") paths; nullopt while the cache is off.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> cache_paths(std::string_view key);
// The entry, when its audio is not empty and its marks are valid JSON; sets the ".mp3" file's
// modification time to now (a failure there is ignored).
std::optional<SpeechAudio> cache_read(std::string_view key);
// Writes "<key>.json" (the compact marks), then, only when that worked, "<key>.mp3".
void cache_write(std::string_view key, std::span<const std::uint8_t> audio, const nlohmann::json& marks);

}  // namespace orvalo::tts
