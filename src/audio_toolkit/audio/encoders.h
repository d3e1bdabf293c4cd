// Upload encoders: 16 kHz mono float samples to 16-bit audio, built entirely in memory; and the
// same two encoders for 16-bit samples at any rate (narration files).
//
//   auto flac = encode_flac_mono16(samples);          // first choice for uploads
//   std::string wav = flac ? "" : wav_bytes_16k_mono(samples);   // fallback, never fails
//   auto file = encode_flac_mono16_at(pcm, 48000);    // 16-bit samples as they are
//
// Sample conversion: clamp to [-1, 1], multiply by 32767, truncate toward zero (so 1.0 and above
// give 32767, -1.0 and below -32767). NaN gives 0 in FLAC and -32767 in WAV.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orvalo::audio_toolkit {

inline constexpr int kUploadSampleRate = 16000;
inline constexpr unsigned kFlacBlockSize = 4096;

// The FLAC stream (1 channel, 16 bits, 16000 Hz, block size 4096), or "flac config: {}",
// "flac encode: {}" or "flac write: {}" with the encoder's message.
std::expected<std::string, std::string> encode_flac_mono16(std::span<const float> samples);

// A 44-byte PCM WAV header followed by the converted samples. Never fails.
std::string wav_bytes_16k_mono(std::span<const float> samples);

// The FLAC stream of 16-bit samples (1 channel, 16 bits, `sample_rate`, block size 4096), with
// the error texts of encode_flac_mono16.
std::expected<std::string, std::string> encode_flac_mono16_at(std::span<const std::int16_t> samples,
                                                              std::uint32_t sample_rate);

// A 44-byte PCM WAV header (1 channel, 16 bits, `sample_rate`) followed by the samples, or
// "audio too long for WAV" when the data would not fit WAV's 32-bit sizes.
std::expected<std::string, std::string> wav_bytes_mono16_at(std::span<const std::int16_t> samples,
                                                            std::uint32_t sample_rate);

// The per-sample conversions of the two encoders.
std::int16_t flac_sample(float value);
std::int16_t wav_sample(float value);

// The error texts of the FLAC encoder's three failure points.
std::string flac_config_error(std::string_view message);
std::string flac_encode_error(std::string_view message);
std::string flac_write_error(std::string_view message);

}  // namespace orvalo::audio_toolkit
