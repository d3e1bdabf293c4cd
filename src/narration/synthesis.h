// A whole script to the bytes of one audio file with the cloud narration voices.
//
//   auto audio = narration::synthesize_narration({.text = script, .voice = voice, .language = "en",
//                                                 .tone = std::nullopt, .format = format, .speed = 1.0f},
//                                                request_chunk);
//   if (audio) save(audio->audio, audio->seconds); else report(audio.error());
//
// The script is cut into chunks one speech request can carry, the chunk requests run one
// (Speechify voices) or two (Soniox voices) at a time, and the answers are joined in script order:
// MP3 answers one after another without their later ID3 tags, PCM answers into one WAV or FLAC
// file. Every chunk is awaited, also after one failed; the first failure in chunk order is the
// result.
//
// `request_chunk` is the speech worker's narration request (tts::synthesize_cloud in the
// application); it runs on threads of this call's own, at most the in-flight number at once, and
// every one is joined before synthesize_narration returns. A raised cancel token starts no further
// chunk (the running ones end as their request does) and the call fails with "cancelled".
// Nothing here touches the settings, the disk or the user interface. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"
#include "narration/types.h"

namespace orvalo::narration {

// The complete file and its length.
struct NarrationAudio {
  std::vector<std::uint8_t> audio;
  double seconds = 0;
};

// One chunk's audio: (chunk text, voice name, continuation, request format, speed).
using ChunkRequest = std::function<std::expected<std::vector<std::uint8_t>, NarrationError>(
    std::string_view text, std::string_view voice, bool continuation, const SpeechRequestFormat& format, float speed)>;

struct NarrationRequest {
  std::string text;                 // as it is to be spoken (trimmed and length-checked by the caller)
  std::string voice;                // the catalogue's name
  std::string language;             // the resolved code
  std::optional<std::string> tone;  // one of the ten words, or none
  ExportFormat format;              // validated by the caller
  float speed = 1.0f;
};

inline constexpr std::string_view kSpeechifyShapeMessage =
    "Speechify narration supports English MP3 at normal speed and natural tone.";

// The chunk size limit in UTF-8 bytes: 1100, or 800 when more than half of the script's
// characters other than white space are U+0800 or above, times min(speed, 1.0) floored at 0.5.
std::size_t narration_chunk_limit(std::string_view text, float clamped_speed);

// Cuts a chunk longer than `limit` bytes into pieces of at most `limit` bytes, each ending after
// the last line feed or mark among "!,.;?" (and their full-width forms, "、" and "。") when that
// leaves at least limit / 4 bytes, else at the last character boundary. Pieces keep their white
// space; a blank last rest is dropped.
std::vector<std::string> split_long_speech_chunk(std::string_view chunk, std::size_t limit);

// The chunks of a script as they are sent: split at the limit, long ones cut again, the tone
// prefix "[<tone>] " put before every chunk that does not start with "[" (leading white space
// dropped then).
std::vector<std::string> narration_chunks(std::string_view text, const std::optional<std::string>& tone,
                                          float clamped_speed);

// The size of the ID3v2 tag at the start of `bytes` (header, synchsafe size, footer), at most the
// whole; 0 without one.
std::size_t id3_tag_size(std::span<const std::uint8_t> bytes);

// MP3 chunks joined: the first whole, later ones without their tag; seconds from the bytes without
// any tag at `bitrate` bits per second.
NarrationAudio join_mp3_chunks(const std::vector<std::vector<std::uint8_t>>& chunks, std::uint32_t bitrate);

// 16-bit little-endian PCM chunks (an odd last byte of a chunk dropped) as one WAV or FLAC file.
std::expected<NarrationAudio, NarrationError> encode_pcm_chunks(const std::vector<std::vector<std::uint8_t>>& chunks,
                                                                AudioContainer container, std::uint32_t sample_rate);

// The whole synthesis (see the header comment). Failed texts: kSpeechifyShapeMessage,
// "nothing to say", "the voice service sent no audio", "wav: {}", "flac config: {}",
// "flac encode: {}", "flac write: {}", "cancelled", and the chunk requests' own.
std::expected<NarrationAudio, NarrationError> synthesize_narration(const NarrationRequest& request,
                                                                   const ChunkRequest& request_chunk,
                                                                   const std::optional<core::CancelToken>& cancel = {});

}  // namespace orvalo::narration
