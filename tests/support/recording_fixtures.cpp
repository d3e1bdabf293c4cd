/*
 * Builds the audio inputs of the import tests. One header writer serves both the WAVs that carry
 * samples, assembled in memory and then optionally saved, and those that merely declare a length.
 * Coded files come from the ffmpeg tool run as a child process, while damaged copies are remuxed
 * inside the test process, packet by packet and without decoding. The functions share no state, so
 * they can be called in any order.
 */
#include "support/recording_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "support/process.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvalo::testing {
namespace fs = std::filesystem;
namespace {

// Low byte first, as RIFF wants whatever the host's byte order: 0x1234 is appended as 34 12.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The RIFF size counts what follows its own field, hence 36 more than the data. One second of mono
// at 16000 Hz has 32000 data bytes, which gives 32036 there, a byte rate of 32000 and 2 bytes per
// frame. The size fields are 32 bits wide, so data_bytes + 36 has to fit them.
std::string wav_header(std::uint32_t rate, unsigned channels, std::uint64_t data_bytes) {
  std::string h = "RIFF";
  put_u32(h, static_cast<std::uint32_t>(36 + data_bytes));
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);
  put_u16(h, static_cast<std::uint16_t>(channels));
  put_u32(h, rate);
  put_u32(h, rate * channels * 2);
  put_u16(h, static_cast<std::uint16_t>(channels * 2));
  put_u16(h, 16);
  h += "data";
  put_u32(h, static_cast<std::uint32_t>(data_bytes));
  return h;
}

}  // namespace

float test_tone(std::uint64_t frame, unsigned channel, std::uint32_t rate) {
  // Channel 0 sounds at 440 Hz and channel 1 at 880 Hz, so swapped channels can be told apart.
  const double f = 440.0 * (channel + 1);
  return static_cast<float>(0.4 * std::sin(2.0 * M_PI * f * static_cast<double>(frame) / rate));
}

std::string pcm_wav_bytes(std::uint32_t rate, unsigned channels, std::uint64_t frames, const SampleFunction& sample) {
  std::string bytes = wav_header(rate, channels, frames * channels * 2);
  bytes.reserve(bytes.size() + frames * channels * 2);
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      // The cast needs a value within the int16 range, which the clamp ensures. Then 1.0 becomes
      // 32767, -1.0 becomes -32767, and 0.5 is cut from 16383.5 to 16383.
      const float s = std::clamp(sample(f, c), -1.0f, 1.0f);
      put_u16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767.0f)));
    }
  }
  return bytes;
}

std::string tone_wav_bytes(std::uint32_t rate, std::uint64_t frames) {
  return pcm_wav_bytes(rate, 1, frames, [rate](std::uint64_t f, unsigned c) { return test_tone(f, c, rate); });
}

void write_pcm_wav(const fs::path& path, std::uint32_t rate, unsigned channels, std::uint64_t frames,
                   const SampleFunction& sample) {
  fs::create_directories(path.parent_path());
  const std::string bytes = pcm_wav_bytes(rate, channels, frames, sample);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_declared_wav(const fs::path& path, std::uint32_t rate, unsigned channels, std::uint64_t declared_frames) {
  fs::create_directories(path.parent_path());
  const std::uint64_t data_bytes = declared_frames * channels * 2;
  const std::string header = wav_header(rate, channels, data_bytes);
  std::ofstream(path, std::ios::binary).write(header.data(), static_cast<std::streamsize>(header.size()));
  // The temporary stream above is closed at the end of its statement, so the header is on file
  // before the file grows. The added bytes read as zeros, which is silence.
  fs::resize_file(path, header.size() + data_bytes);
}

bool run_ffmpeg(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.timeout = std::chrono::minutes(10);
  auto result = run_process(argv, options);
  if (error != nullptr) *error = result.err;
  return result.exit_code == 0;
}

bool remux_with_damaged_packets(const fs::path& in, const fs::path& out, const std::string& format,
                                const std::set<int>& damaged) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, in.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatContext* output = nullptr;
  // From here a failure just clears ok: the later steps are skipped and control still reaches the
  // release code at the end.
  bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
            avformat_alloc_output_context2(&output, nullptr, format.c_str(), out.c_str()) >= 0;
  for (unsigned i = 0; ok && i < input->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    ok = stream != nullptr && avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) >= 0;
    if (ok) {
      // Codec tags belong to a container, so zero lets the muxer choose its own.
      stream->codecpar->codec_tag = 0;
      stream->time_base = input->streams[i]->time_base;
    }
  }
  ok = ok && avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  for (int index = 0; ok && av_read_frame(input, packet) >= 0; ++index) {
    // The index runs over the packets of all streams in reading order: {0, 3} hits the first and
    // the fourth. Packet data can be shared with other references, so it is made writable before
    // the byte changes.
    if (damaged.contains(index) && packet->size > 0 && av_packet_make_writable(packet) >= 0) packet->data[0] = 0xFF;
    // Writing the header may have changed the output's time bases, so timestamps are converted for
    // each packet instead of relying on the value copied above.
    av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                         output->streams[packet->stream_index]->time_base);
    ok = av_interleaved_write_frame(output, packet) >= 0;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // A trailer may follow only a header that was written, which ok guarantees here.
  if (ok) ok = av_write_trailer(output) >= 0;
  if (output != nullptr) {
    if (output->pb != nullptr) avio_closep(&output->pb);
    avformat_free_context(output);
  }
  avformat_close_input(&input);
  return ok;
}

std::vector<std::int16_t> read_wav_samples(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples;
  // An odd last byte is dropped, and a missing or header-only file gives no samples.
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return samples;
}

}  // namespace orvalo::testing
