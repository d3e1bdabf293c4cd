// Decodes a FLAC stream held in memory with libFLAC's own decoder, for tests of our encoders.
#pragma once

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvalo::testing {

// What one decode yields: the STREAMINFO header fields, which stay 0 when that block never
// arrives, and the decoded audio.
struct Decoded {
  unsigned channels = 0, bits = 0, rate = 0, min_block = 0, max_block = 0;
  // Counted per channel, as FLAC does; 0 also means the encoder left the length unknown.
  std::uint64_t total = 0;
  // Channel 0 alone, so for complete stereo input its size matches total, not total times
  // channels.
  std::vector<std::int32_t> samples;
};

inline Decoded decode_flac(const std::string& bytes) {
  // The callbacks are captureless lambdas, needed to convert to libFLAC's C function pointers, so
  // their shared state travels through the client data pointer.
  struct Ctx { const std::string* in; std::size_t pos = 0; Decoded out; } ctx{&bytes};
  auto* dec = FLAC__stream_decoder_new();
  auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* d) {
    auto* c = static_cast<Ctx*>(d);
    const std::size_t left = c->in->size() - c->pos;
    // On entry *n is the buffer's capacity, on return the bytes delivered; zero bytes must come
    // with END_OF_STREAM.
    if (left == 0) { *n = 0; return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM; }
    *n = std::min(*n, left);
    std::memcpy(buffer, c->in->data() + c->pos, *n);
    c->pos += *n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buf[], void* d) {
    auto* c = static_cast<Ctx*>(d);
    for (unsigned i = 0; i < frame->header.blocksize; ++i) c->out.samples.push_back(buf[0][i]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto meta = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* d) {
    auto* c = static_cast<Ctx*>(d);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    c->out.channels = m->data.stream_info.channels;
    c->out.bits = m->data.stream_info.bits_per_sample;
    c->out.rate = m->data.stream_info.sample_rate;
    c->out.min_block = m->data.stream_info.min_blocksize;
    c->out.max_block = m->data.stream_info.max_blocksize;
    c->out.total = m->data.stream_info.total_samples;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  // The four null callbacks are seek, tell, length and eof; a front-to-back decode does without
  // them.
  EXPECT_EQ(FLAC__stream_decoder_init_stream(dec, read, nullptr, nullptr, nullptr, nullptr, write, meta, error, &ctx),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(dec));
  FLAC__stream_decoder_delete(dec);
  return ctx.out;
}

}  // namespace orvalo::testing
