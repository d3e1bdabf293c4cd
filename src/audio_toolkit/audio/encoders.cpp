#include "audio_toolkit/audio/encoders.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace orvalo::audio_toolkit {
namespace {

// Clamp to [-1, 1] (NaN passes through), scale, truncate toward zero, clamp to the i16 range.
std::int32_t scale(float clamped) {
  const double scaled = static_cast<double>(clamped) * 32767.0;
  auto v = static_cast<std::int64_t>(std::trunc(scaled));
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return static_cast<std::int32_t>(v);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

struct Sink {
  std::string bytes;
  std::size_t position = 0;
  bool failed = false;
};

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                        uint32_t, uint32_t, void* data) {
  auto* sink = static_cast<Sink*>(data);
  try {
    if (sink->position == sink->bytes.size()) {
      sink->bytes.append(reinterpret_cast<const char*>(buffer), bytes);
    } else {
      if (sink->position + bytes > sink->bytes.size()) sink->bytes.resize(sink->position + bytes);
      sink->bytes.replace(sink->position, bytes, reinterpret_cast<const char*>(buffer), bytes);
    }
    sink->position += bytes;
  } catch (...) {
    sink->failed = true;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The encoder rewrites the STREAMINFO block at the end, so the sink must be seekable.
FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* sink = static_cast<Sink*>(data);
  if (offset > sink->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink->position = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<Sink*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

std::string state_text(const FLAC__StreamEncoder* encoder) {
  return FLAC__stream_encoder_get_resolved_state_string(encoder);
}

}  // namespace

std::int16_t flac_sample(float value) {
  if (std::isnan(value)) return 0;
  const float clamped = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
  return static_cast<std::int16_t>(scale(clamped));
}

std::int16_t wav_sample(float value) {
  // NaN fails both comparisons the wrong way round and ends up as the lower bound.
  const float clamped = value >= -1.0f ? (value > 1.0f ? 1.0f : value) : -1.0f;
  return static_cast<std::int16_t>(scale(clamped));
}

std::string flac_config_error(std::string_view message) { return "flac config: " + std::string(message); }
std::string flac_encode_error(std::string_view message) { return "flac encode: " + std::string(message); }
std::string flac_write_error(std::string_view message) { return "flac write: " + std::string(message); }

namespace {

std::expected<std::string, std::string> encode_flac(const std::vector<FLAC__int32>& pcm, std::uint32_t rate) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return std::unexpected(flac_config_error("cannot allocate the encoder"));
  bool ok = FLAC__stream_encoder_set_channels(encoder.get(), 1) &&
            FLAC__stream_encoder_set_bits_per_sample(encoder.get(), 16) &&
            FLAC__stream_encoder_set_sample_rate(encoder.get(), rate) &&
            FLAC__stream_encoder_set_blocksize(encoder.get(), kFlacBlockSize) &&
            FLAC__stream_encoder_set_total_samples_estimate(encoder.get(), pcm.size());
  if (!ok) return std::unexpected(flac_config_error(state_text(encoder.get())));

  Sink sink;
  const auto init = FLAC__stream_encoder_init_stream(encoder.get(), write_cb, seek_cb, tell_cb, nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return std::unexpected(flac_config_error(FLAC__StreamEncoderInitStatusString[init]));
  }
  // The encoder takes at most 2^32 - 1 samples per call.
  constexpr std::size_t kPerCall = std::size_t{1} << 30;
  for (std::size_t at = 0; at < pcm.size(); at += kPerCall) {
    const auto n = static_cast<uint32_t>(std::min(kPerCall, pcm.size() - at));
    if (!FLAC__stream_encoder_process_interleaved(encoder.get(), pcm.data() + at, n)) {
      if (sink.failed) return std::unexpected(flac_write_error(state_text(encoder.get())));
      return std::unexpected(flac_encode_error(state_text(encoder.get())));
    }
  }
  if (!FLAC__stream_encoder_finish(encoder.get())) {
    if (sink.failed) return std::unexpected(flac_write_error(state_text(encoder.get())));
    return std::unexpected(flac_encode_error(state_text(encoder.get())));
  }
  return std::move(sink.bytes);
}

// The 44-byte header of a mono 16-bit PCM WAV holding `data_size` bytes of samples.
void put_wav_header(std::string& out, std::uint32_t rate, std::uint32_t data_size) {
  out += "RIFF";
  put_u32(out, data_size + 36);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, rate);
  put_u32(out, rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_size);
}

}  // namespace

std::expected<std::string, std::string> encode_flac_mono16(std::span<const float> samples) {
  std::vector<FLAC__int32> pcm;
  pcm.reserve(samples.size());
  for (float s : samples) pcm.push_back(flac_sample(s));
  return encode_flac(pcm, kUploadSampleRate);
}

std::expected<std::string, std::string> encode_flac_mono16_at(std::span<const std::int16_t> samples,
                                                              std::uint32_t sample_rate) {
  const std::vector<FLAC__int32> pcm(samples.begin(), samples.end());
  return encode_flac(pcm, sample_rate);
}

std::string wav_bytes_16k_mono(std::span<const float> samples) {
  const auto data_size = static_cast<std::uint32_t>(2u * static_cast<std::uint32_t>(samples.size()));
  std::string out;
  out.reserve(44 + samples.size() * 2);
  put_wav_header(out, kUploadSampleRate, data_size);
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(wav_sample(s)));
  return out;
}

std::expected<std::string, std::string> wav_bytes_mono16_at(std::span<const std::int16_t> samples,
                                                            std::uint32_t sample_rate) {
  // The RIFF size counts 36 header bytes besides the data; both must fit 32 bits, as must the
  // byte rate.
  if (samples.size() > (0xFFFFFFFFull - 36) / 2 || sample_rate > 0x7FFFFFFFu) {
    return std::unexpected(std::string("audio too long for WAV"));
  }
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + samples.size() * 2);
  put_wav_header(out, sample_rate, data_size);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace orvalo::audio_toolkit
