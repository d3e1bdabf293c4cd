// Decodes a FLAC stream with libFLAC for tests: its format, each frame's first sample and size,
// and the samples.
#pragma once

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace orvalo::testing {

// Runs a FLAC byte string through libFLAC's callback decoder and gathers the results in one
// struct. decode_flac_file loads a file and hands its bytes to decode_flac_bytes, which passes a
// Source to the callbacks as their shared user pointer. libFLAC pulls input through read and
// pushes results through meta and write, while error and the final status settle ok. Check ok
// first, because the other fields keep what was decoded before a failure.
struct DecodedFlac {
  unsigned channels = 0, bits = 0, rate = 0;
  std::uint64_t total_samples = 0;
  unsigned min_block = 0, max_block = 0;
  // (first sample, block size) of each frame: the decoder reports a frame's number as the number
  // of its first sample, which is the frame number times 4096 in a stream of fixed 4096 blocks.
  std::vector<std::pair<std::uint64_t, unsigned>> frames;
  std::vector<std::int16_t> samples;
  bool ok = false;
};

namespace flac_detail {
struct Source {
  DecodedFlac* out;
  std::string bytes;
  std::size_t at = 0;
};
inline FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[], void* user) {
  auto& out = *static_cast<Source*>(user)->out;
  EXPECT_EQ(frame->header.number_type, FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER);
  out.frames.emplace_back(frame->header.number.sample_number, frame->header.blocksize);
  // Only channel 0 is kept, and the cast preserves the decoded values for streams of up to 16
  // bits.
  for (unsigned i = 0; i < frame->header.blocksize; ++i) out.samples.push_back(static_cast<std::int16_t>(buffer[0][i]));
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
inline void meta(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
  auto& out = *static_cast<Source*>(user)->out;
  // data is a union, so stream_info may be read only when the block is a STREAMINFO.
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  out.channels = m->data.stream_info.channels;
  out.bits = m->data.stream_info.bits_per_sample;
  out.rate = m->data.stream_info.sample_rate;
  out.total_samples = m->data.stream_info.total_samples;
  out.min_block = m->data.stream_info.min_blocksize;
  out.max_block = m->data.stream_info.max_blocksize;
}
inline void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
  static_cast<Source*>(user)->out->ok = false;
}
inline FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user) {
  auto& src = *static_cast<Source*>(user);
  if (src.at >= src.bytes.size()) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  // With 10 bytes left and room for 8, the calls hand over 8, then 2, and the next one reports the
  // end of the stream.
  const std::size_t n = std::min(*bytes, src.bytes.size() - src.at);
  std::memcpy(buffer, src.bytes.data() + src.at, n);
  src.at += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}
}  // namespace flac_detail

inline DecodedFlac decode_flac_bytes(std::string bytes) {
  DecodedFlac d;
  flac_detail::Source src{&d, std::move(bytes)};
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  if (FLAC__stream_decoder_init_stream(dec, flac_detail::read, nullptr, nullptr, nullptr, nullptr, flac_detail::write,
                                       flac_detail::meta, flac_detail::error, &src) == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    // Set before decoding starts, so that an error callback during the run can clear it; setting
    // it afterwards would hide those errors.
    d.ok = true;
    if (!FLAC__stream_decoder_process_until_end_of_stream(dec)) d.ok = false;
  }
  FLAC__stream_decoder_delete(dec);
  return d;
}

inline DecodedFlac decode_flac_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decode_flac_bytes(std::move(bytes));
}

}  // namespace orvalo::testing
