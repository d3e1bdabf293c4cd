/*
 * Turns a narration request into text chunks, sends them through the caller's request function on
 * a few threads, and builds one audio file from the answers. The voice family decides the voice
 * name, the wire format and the number of threads. Results are stored by chunk index, so joining
 * follows script order whichever request ends first. MP3 answers are concatenated as bytes, while
 * PCM answers are decoded to samples and encoded here. Exceptions from the request function become
 * NarrationError values.
 */
#include "narration/synthesis.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>

#include "audio_toolkit/audio/encoders.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "narration/catalog.h"
#include "narration/chunking.h"

namespace orvalo::narration {
namespace {

namespace text = audio_toolkit::text;
using ChunkResult = std::expected<std::vector<std::uint8_t>, NarrationError>;

constexpr std::size_t kSpeechifyInFlight = 1;
constexpr std::size_t kSonioxInFlight = 2;
constexpr std::uint32_t kDefaultBitrate = 128000;

float clamp_speed(float speed) {
  if (speed < 0.7f) return 0.7f;
  if (speed > 1.3f) return 1.3f;
  return speed;
}

bool is_cut_character(char32_t c) {
  switch (c) {
    case U'\n': case U'!': case U',': case U'.': case U';': case U'?':
    case 0xFF01: case 0xFF0C: case 0xFF1B: case 0xFF1F: case 0x3001: case 0x3002:
      return true;
    default:
      return false;
  }
}

// Multiplies in 64 bits and caps the result, since 4294968 kbps would already pass the 32-bit
// maximum. An absent value gives 128000, 192 gives 192000, and 0 stays 0.
std::uint32_t mp3_bitrate(const std::optional<std::uint32_t>& kbps) {
  if (!kbps) return kDefaultBitrate;
  const std::uint64_t bits = std::uint64_t{*kbps} * 1000u;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, std::numeric_limits<std::uint32_t>::max()));
}

// The chunk results, each from `request_chunk`, at most `in_flight` running at once; a chunk
// starts as soon as a running one ends.
std::vector<ChunkResult> run_chunks(const std::vector<std::string>& chunks, std::string_view voice,
                                    const SpeechRequestFormat& format, float speed, std::size_t in_flight,
                                    const ChunkRequest& request_chunk, const std::optional<core::CancelToken>& cancel) {
  // One slot per chunk, made before the threads start: workers write to different slots without a
  // lock, so the vector must not be resized meanwhile.
  std::vector<ChunkResult> results(chunks.size(), std::unexpected(NarrationError::failed("not run")));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= chunks.size()) return;
      // A raised token does not end the loop: the remaining indexes are still claimed and marked,
      // so no slot keeps its placeholder.
      if (cancel && cancel->cancelled()) {
        results[i] = std::unexpected(NarrationError::failed("cancelled"));
        continue;
      }
      // An exception that left the thread's function would end the process through std::terminate,
      // so it becomes this chunk's error.
      try {
        results[i] = request_chunk(chunks[i], voice, i > 0, format, speed);
      } catch (const std::exception& e) {
        results[i] = std::unexpected(NarrationError::failed(e.what()));
      } catch (...) {
        results[i] = std::unexpected(NarrationError::failed("chunk request failed"));
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count = std::min(in_flight, chunks.size());
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  // The workers use this function's locals by reference, so they must end before it returns;
  // joining also makes their writes visible here.
  for (auto& w : workers) w.join();
  return results;
}

}  // namespace

std::size_t narration_chunk_limit(std::string_view script, float clamped_speed) {
  std::size_t counted = 0, wide = 0;
  for (const auto& cp : text::decode(script)) {
    if (text::is_whitespace(cp.value)) continue;
    ++counted;
    if (cp.value >= 0x800) ++wide;
  }
  // The majority test is strict: of 10 counted characters, 5 wide ones keep 1100 and 6 give 800. A
  // speed of 0.7 then gives 770 or 560 bytes.
  const float base = counted > 0 && 2 * wide > counted ? 800.0f : 1100.0f;
  const float factor = std::max(0.5f, std::min(clamped_speed, 1.0f));
  return static_cast<std::size_t>(base * factor);
}

std::vector<std::string> split_long_speech_chunk(std::string_view chunk, std::size_t limit) {
  if (chunk.size() <= limit) return {std::string(chunk)};
  std::vector<std::string> pieces;
  std::string_view rest = chunk;
  while (rest.size() > limit) {
    // Backs up from a UTF-8 continuation byte to its character's start: with a limit of 100 and a
    // three-byte character at offset 99, the prefix ends at 99.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) --end;
    if (end == 0) end = text::decode_at(rest, 0).length;  // one character longer than the limit
    const std::string_view prefix = rest.substr(0, end);
    std::size_t cut = end;
    std::size_t last_mark_end = 0;
    for (const auto& cp : text::decode(prefix)) {
      if (is_cut_character(cp.value)) last_mark_end = cp.offset + cp.length;
    }
    // With a limit of 1100, a mark ending at byte 275 or later is taken; an earlier one would
    // leave a very short piece. The test for zero matters for limits below 4, where limit / 4 is 0
    // and a cut of 0 would loop forever.
    if (last_mark_end > 0 && last_mark_end >= limit / 4) cut = last_mark_end;
    pieces.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  if (!core::unicode_trim(rest).empty()) pieces.emplace_back(rest);
  return pieces;
}

std::vector<std::string> narration_chunks(std::string_view script, const std::optional<std::string>& tone,
                                          float clamped_speed) {
  const std::size_t limit = narration_chunk_limit(script, clamped_speed);
  // A single target equal to the maximum lets chunks fill up to the limit from the first one,
  // without a ramp of shorter ones.
  const std::size_t ramp[] = {limit};
  std::vector<std::string> chunks;
  for (const auto& chunk : narration::split_into_chunks(script, ramp, limit)) {
    // A word longer than the limit arrives whole from split_into_chunks and is cut here; chunks
    // within the limit pass unchanged.
    for (auto& piece : split_long_speech_chunk(chunk, limit)) chunks.push_back(std::move(piece));
  }
  if (tone) {
    for (auto& chunk : chunks) {
      const std::string_view view = chunk;
      const std::string_view trimmed = core::unicode_trim(view);
      if (trimmed.empty()) continue;
      // Leading white space only: the trimmed text's end may sit before trailing spaces.
      const std::string_view rest = view.substr(static_cast<std::size_t>(trimmed.data() - view.data()));
      if (rest.starts_with('[')) continue;
      // With the tone "calm", "  Hello " becomes "[calm] Hello ". The new string is complete
      // before the assignment, which matters because rest points into chunk.
      chunk = "[" + *tone + "] " + std::string(rest);
    }
  }
  return chunks;
}

std::size_t id3_tag_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 9 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
  std::size_t size = 10;
  std::size_t body = 0;
  // Seven bits per byte: size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the tag takes 267
  // bytes, or 277 with a footer.
  for (std::size_t i = 6; i < 10; ++i) body = (body << 7) | (bytes[i] & 0x7Fu);
  size += body;
  if (bytes[5] & 0x10u) size += 10;
  // The cap keeps join_mp3_chunks from subtracting more than a chunk's size or starting its copy
  // past the end.
  return std::min(size, bytes.size());
}

NarrationAudio join_mp3_chunks(const std::vector<std::vector<std::uint8_t>>& chunks, std::uint32_t bitrate) {
  NarrationAudio out;
  std::size_t audio_bytes = 0;
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  out.audio.reserve(total);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& chunk = chunks[i];
    const std::size_t tag = id3_tag_size(chunk);
    audio_bytes += chunk.size() - tag;
    const auto from = i == 0 ? chunk.begin() : chunk.begin() + static_cast<std::ptrdiff_t>(tag);
    out.audio.insert(out.audio.end(), from, chunk.end());
  }
  // Assumes a constant bitrate: 16000 audio bytes at 128000 bits per second give 1 second.
  out.seconds = bitrate == 0 ? 0.0 : static_cast<double>(audio_bytes) * 8.0 / static_cast<double>(bitrate);
  return out;
}

std::expected<NarrationAudio, NarrationError> encode_pcm_chunks(const std::vector<std::vector<std::uint8_t>>& chunks,
                                                                AudioContainer container, std::uint32_t sample_rate) {
  std::size_t count = 0;
  for (const auto& c : chunks) count += c.size() / 2;
  std::vector<std::int16_t> samples;
  samples.reserve(count);
  for (const auto& chunk : chunks) {
    for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
      // Low byte first whatever the host's byte order: 34 12 gives 0x1234, and FF FF becomes -1
      // after the signed cast.
      const auto value = static_cast<std::uint16_t>(chunk[i] | (chunk[i + 1] << 8));
      samples.push_back(static_cast<std::int16_t>(value));
    }
  }
  if (samples.empty()) return std::unexpected(NarrationError::failed("the voice service sent no audio"));

  std::expected<std::string, std::string> file;
  if (container == AudioContainer::Flac) {
    file = audio_toolkit::encode_flac_mono16_at(samples, sample_rate);  // its texts carry "flac ...: "
  } else {
    file = audio_toolkit::wav_bytes_mono16_at(samples, sample_rate);
    if (!file) file = std::unexpected("wav: " + file.error());
  }
  if (!file) return std::unexpected(NarrationError::failed(file.error()));
  NarrationAudio out;
  out.audio.assign(file->begin(), file->end());
  out.seconds = sample_rate == 0 ? 0.0 : static_cast<double>(samples.size()) / static_cast<double>(sample_rate);
  return out;
}

std::expected<NarrationAudio, NarrationError> synthesize_narration(const NarrationRequest& request,
                                                                   const ChunkRequest& request_chunk,
                                                                   const std::optional<core::CancelToken>& cancel) {
  const auto& format = request.format;
  const bool speechify = is_speechify_name(request.voice);
  std::string voice;
  SpeechRequestFormat wire;
  std::size_t in_flight = 0;
  if (speechify) {
    const ParsedTone tone = request.tone ? ParsedTone::of(*request.tone) : ParsedTone::absent();
    // Judges the speed as requested, before clamping, and refuses before a chunk is sent.
    if (!is_speechify_shape(request.language, tone, format, request.speed)) {
      return std::unexpected(NarrationError::failed(std::string(kSpeechifyShapeMessage)));
    }
    voice = request.voice;
    wire = SpeechRequestFormat::mp3(kDefaultBitrate, 24000);
    in_flight = kSpeechifyInFlight;
  } else {
    voice = "soniox." + request.voice + "." + request.language;
    // WAV and FLAC both travel as raw PCM at the target rate, since encode_pcm_chunks does not
    // resample.
    wire = format.container == AudioContainer::Mp3 ? SpeechRequestFormat::mp3(mp3_bitrate(format.kbps), format.sample_rate)
                                                   : SpeechRequestFormat::pcm(format.sample_rate);
    in_flight = kSonioxInFlight;
  }
  const float speed = clamp_speed(request.speed);
  const auto chunks = narration_chunks(request.text, request.tone, speed);
  if (chunks.empty()) return std::unexpected(NarrationError::failed("nothing to say"));

  auto results = run_chunks(chunks, voice, wire, speed, in_flight, request_chunk, cancel);
  std::vector<std::vector<std::uint8_t>> audio;
  audio.reserve(results.size());
  for (auto& r : results) {
    if (!r) return std::unexpected(std::move(r.error()));
    audio.push_back(std::move(*r));
  }
  if (format.container == AudioContainer::Mp3) return join_mp3_chunks(audio, mp3_bitrate(format.kbps));
  return encode_pcm_chunks(audio, format.container, format.sample_rate);
}

}  // namespace orvalo::narration
