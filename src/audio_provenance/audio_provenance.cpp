#include "audio_provenance/audio_provenance.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "logging/log.h"

namespace orvalo::audio_provenance {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::audio_provenance";

using Bytes = std::vector<std::uint8_t>;

// The byte writers of the two marks: ID3 sizes are synchsafe (7 bits a byte, most significant
// first), RIFF sizes little-endian.
void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void put_synchsafe(Bytes& out, std::size_t value) {
  // 28 bits at most; the marks are a few hundred bytes.
  const auto v = static_cast<std::uint32_t>(std::min<std::size_t>(value, 0x0FFFFFFF));
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}

std::uint32_t clamp_u32(std::size_t value) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

void put_u32_le(Bytes& out, std::size_t value) {
  const std::uint32_t v = clamp_u32(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void set_u32_le(Bytes& out, std::size_t at, std::size_t value) {
  const std::uint32_t v = clamp_u32(value);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32_le(const Bytes& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[at + i];
  return v;
}

bool id_at(const Bytes& in, std::size_t at, const char (&id)[5]) { return std::memcmp(in.data() + at, id, 4) == 0; }

// One ID3v2.4 frame: id, synchsafe body size, flags 00 00, body.
void put_frame(Bytes& out, const char (&id)[5], const Bytes& body) {
  put_text(out, std::string_view(id, 4));
  put_synchsafe(out, body.size());
  out.push_back(0x00);
  out.push_back(0x00);
  out.insert(out.end(), body.begin(), body.end());
}

constexpr std::uint8_t kUtf8 = 0x03;

Bytes text_body(std::string_view text) {
  Bytes body{kUtf8};
  put_text(body, text);
  return body;
}

Bytes user_text_body(std::string_view description, std::string_view value) {
  Bytes body{kUtf8};
  put_text(body, description);
  body.push_back(0x00);
  put_text(body, value);
  return body;
}

// One INFO entry: id, size (text and its zero bytes), the text, one zero, a second when even.
void put_info_entry(Bytes& out, const char (&id)[5], std::string_view text) {
  const std::size_t zeros = text.size() % 2 == 0 ? 2 : 1;
  put_text(out, std::string_view(id, 4));
  put_u32_le(out, text.size() + zeros);
  put_text(out, text);
  out.insert(out.end(), zeros, 0x00);
}

}  // namespace

bool is_wav(std::span<const std::uint8_t> audio) {
  return audio.size() >= 12 && std::memcmp(audio.data(), "RIFF", 4) == 0 && std::memcmp(audio.data() + 8, "WAVE", 4) == 0;
}

std::vector<std::uint8_t> id3_tag(std::string_view voice_label, std::string_view version) {
  Bytes frames;
  put_frame(frames, "TENC", text_body(kProductWord));
  put_frame(frames, "TSSE", text_body(fmt::format("{} {} \u2014 text-to-speech", kProductWord, version)));
  put_frame(frames, "TXXX", user_text_body("ai_generated", "true"));
  put_frame(frames, "TXXX", user_text_body("ai_generator", fmt::format("{} Read Aloud ({})", kProductWord, voice_label)));
  Bytes comment{kUtf8, 'e', 'n', 'g', 0x00};  // language, then an empty short description
  put_text(comment, kDisclosure);
  put_frame(frames, "COMM", comment);

  Bytes tag;
  tag.reserve(10 + frames.size());
  put_text(tag, "ID3");
  tag.push_back(0x04);  // major version
  tag.push_back(0x00);  // revision
  tag.push_back(0x00);  // flags: no extended header, no footer
  put_synchsafe(tag, frames.size());
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

std::vector<std::uint8_t> info_list(std::string_view voice_label, std::string_view version) {
  Bytes entries;
  put_text(entries, "INFO");
  put_info_entry(entries, "ISFT", fmt::format("{} {} \u2014 text-to-speech ({})", kProductWord, version, voice_label));
  put_info_entry(entries, "ICMT", kDisclosure);
  Bytes list;
  put_text(list, "LIST");
  put_u32_le(list, entries.size());
  list.insert(list.end(), entries.begin(), entries.end());
  return list;
}

std::vector<std::uint8_t> remux_concatenated_wav(std::vector<std::uint8_t> wav) {
  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Span> data;
  const std::size_t length = wav.size();
  std::size_t p = 0;
  while (p + 8 <= length) {
    if (id_at(wav, p, "RIFF") && p + 12 <= length) {
      p += 12;
      continue;
    }
    const bool is_data = id_at(wav, p, "data");
    const std::size_t size = get_u32_le(wav, p + 4);
    const std::size_t start = p + 8;
    if (size <= length - start) {
      if (is_data) data.push_back({start, size});
      p = start + size + (size % 2);
      continue;
    }
    // The chunk runs past the end: a data chunk keeps what is there, and the walk ends.
    if (is_data && start < length) data.push_back({start, length - start});
    break;
  }
  if (data.size() < 2) return wav;

  std::size_t total = 0;
  for (const auto& d : data) total += d.size;
  Bytes joined;
  joined.reserve(data.front().offset + total);
  joined.insert(joined.end(), wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(data.front().offset));
  for (const auto& d : data) {
    const auto from = wav.begin() + static_cast<std::ptrdiff_t>(d.offset);
    joined.insert(joined.end(), from, from + static_cast<std::ptrdiff_t>(d.size));
  }
  set_u32_le(joined, data.front().offset - 4, total);
  set_u32_le(joined, 4, joined.size() - 8);
  logging::info(kTarget, "audio_provenance: remuxed {} bytes of concatenated WAV into one {} byte stream", length,
                joined.size());
  return joined;
}

std::vector<std::uint8_t> mark_synthetic_speech(std::span<const std::uint8_t> audio, std::string_view voice_label,
                                                std::string_view version) {
  if (!is_wav(audio)) {
    Bytes out = id3_tag(voice_label, version);
    out.insert(out.end(), audio.begin(), audio.end());
    return out;
  }
  Bytes out = remux_concatenated_wav(Bytes(audio.begin(), audio.end()));
  // RIFF chunks start on even offsets: a last chunk of odd size that lacks its pad byte gets it,
  // or a reader would look for the list one byte early.
  if (out.size() % 2 != 0) out.push_back(0x00);
  const Bytes list = info_list(voice_label, version);
  out.insert(out.end(), list.begin(), list.end());
  set_u32_le(out, 4, out.size() - 8);
  return out;
}

}  // namespace orvalo::audio_provenance
