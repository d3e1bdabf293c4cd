// Audio files for the recording-import tests, made by the tests themselves: PCM WAV files written
// here, coded files made with the ffmpeg tool from them, and copies of a file with chosen packets
// damaged (remuxed with libavformat).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace orvalo::testing {

// A sample of channel `channel` at frame `frame`, in [-1, 1].
using SampleFunction = std::function<float(std::uint64_t frame, unsigned channel)>;

// A quiet-enough 440 Hz tone, different per channel.
float test_tone(std::uint64_t frame, unsigned channel, std::uint32_t rate);

// A 16-bit PCM WAV of `frames` frames.
void write_pcm_wav(const std::filesystem::path& path, std::uint32_t rate, unsigned channels, std::uint64_t frames,
                   const SampleFunction& sample);
// The bytes of a 16-bit PCM WAV of `frames` frames (what write_pcm_wav writes).
std::string pcm_wav_bytes(std::uint32_t rate, unsigned channels, std::uint64_t frames, const SampleFunction& sample);
// The bytes of a mono 16-bit WAV of `frames` frames of test_tone, as a fake speech service answers.
std::string tone_wav_bytes(std::uint32_t rate, std::uint64_t frames);
// A 16-bit PCM WAV header declaring `declared_frames` frames, the file extended (sparse) to that size.
void write_declared_wav(const std::filesystem::path& path, std::uint32_t rate, unsigned channels,
                        std::uint64_t declared_frames);

// Runs the ffmpeg tool with `args` (after -hide_banner -loglevel error -y); true when it succeeded.
bool run_ffmpeg(const std::vector<std::string>& args, std::string* error = nullptr);

// Copies `in` to `out` (same container, named by `format`), with the first byte of the packets at
// the given positions (counted from 0 over all packets) set to 0xFF. True on success.
bool remux_with_damaged_packets(const std::filesystem::path& in, const std::filesystem::path& out,
                                const std::string& format, const std::set<int>& damaged);

// The 16-bit samples of a meeting WAV (after its 44-byte header).
std::vector<std::int16_t> read_wav_samples(const std::filesystem::path& path);

}  // namespace orvalo::testing
