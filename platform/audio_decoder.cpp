#include "platform/audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ffmpeg_library.h"

namespace orvalo::platform {

namespace {

constexpr int kIoBufferBytes = 8192;
constexpr const char* kFormatAllowList = "mp3,wav";

bool allowed_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
      return true;
    default:
      return false;
  }
}

struct Memory {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
};

int read_memory(void* opaque, std::uint8_t* buffer, int size) {
  auto* m = static_cast<Memory*>(opaque);
  if (m->at >= m->bytes.size()) return AVERROR_EOF;
  const std::size_t n = std::min(static_cast<std::size_t>(size), m->bytes.size() - m->at);
  std::memcpy(buffer, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  const auto size = static_cast<std::int64_t>(m->bytes.size());
  if (whence & AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<std::int64_t>(m->at); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  const std::int64_t to = base + offset;
  if (to < 0 || to > size) return AVERROR(EINVAL);
  m->at = static_cast<std::size_t>(to);
  return to;
}

}  // namespace

struct AudioDecoder::State {
  const FfmpegLibrary* ff = nullptr;
  Memory memory;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 0;
  std::vector<float> samples;  // the decoded frame, interleaved
  std::size_t next = 0;        // index of the next sample to return
  bool draining = false;       // the demuxer has ended; the decoder is being flushed
  bool ended = false;
  std::int64_t skip_to = -1;   // after a seek: the first sample frame (at the stream's rate) to keep

  ~State() {
    if (frame) ff->av_frame_free(&frame);
    if (packet) ff->av_packet_free(&packet);
    if (codec) ff->avcodec_free_context(&codec);
    if (format) ff->avformat_close_input(&format);
    if (io) {
      ff->av_freep(&io->buffer);
      ff->avio_context_free(&io);
    }
  }
};

std::expected<std::unique_ptr<AudioDecoder>, std::string> AudioDecoder::open(std::vector<std::uint8_t> bytes) {
  auto loaded = ffmpeg_library();
  if (!loaded) return std::unexpected(loaded.error());
  auto state = std::make_unique<State>();
  const FfmpegLibrary& ff = **loaded;
  state->ff = &ff;
  state->memory.bytes = std::move(bytes);

  auto* buffer = static_cast<unsigned char*>(ff.av_malloc(kIoBufferBytes));
  if (!buffer) return std::unexpected(av_error_text(ff, AVERROR(ENOMEM)));
  state->io = ff.avio_alloc_context(buffer, kIoBufferBytes, 0, &state->memory, read_memory, nullptr, seek_memory);
  if (!state->io) {
    ff.av_free(buffer);
    return std::unexpected(av_error_text(ff, AVERROR(ENOMEM)));
  }
  state->format = ff.avformat_alloc_context();
  if (!state->format) return std::unexpected(av_error_text(ff, AVERROR(ENOMEM)));
  state->format->pb = state->io;
  state->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  ff.av_dict_set(&options, "format_whitelist", kFormatAllowList, 0);
  int rc = ff.avformat_open_input(&state->format, nullptr, nullptr, &options);
  ff.av_dict_free(&options);
  if (rc < 0) return std::unexpected(av_error_text(ff, rc));  // the format context is freed on failure
  if (rc = ff.avformat_find_stream_info(state->format, nullptr); rc < 0) return std::unexpected(av_error_text(ff, rc));
  rc = ff.av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (rc < 0) return std::unexpected(av_error_text(ff, rc));
  state->stream = rc;
  const AVCodecParameters* params = state->format->streams[rc]->codecpar;
  if (!allowed_codec(params->codec_id)) return std::unexpected(av_error_text(ff, AVERROR_DECODER_NOT_FOUND));
  const AVCodec* decoder = ff.avcodec_find_decoder(params->codec_id);
  if (!decoder) return std::unexpected(av_error_text(ff, AVERROR_DECODER_NOT_FOUND));
  state->codec = ff.avcodec_alloc_context3(decoder);
  if (!state->codec) return std::unexpected(av_error_text(ff, AVERROR(ENOMEM)));
  if (rc = ff.avcodec_parameters_to_context(state->codec, params); rc < 0) return std::unexpected(av_error_text(ff, rc));
  if (rc = ff.avcodec_open2(state->codec, decoder, nullptr); rc < 0) return std::unexpected(av_error_text(ff, rc));
  const int channels = state->codec->ch_layout.nb_channels;
  if (channels <= 0 || channels > std::numeric_limits<std::uint16_t>::max() || state->codec->sample_rate <= 0)
    return std::unexpected(av_error_text(ff, AVERROR_INVALIDDATA));
  state->channels = static_cast<std::uint16_t>(channels);
  state->rate = static_cast<std::uint32_t>(state->codec->sample_rate);
  state->packet = ff.av_packet_alloc();
  state->frame = ff.av_frame_alloc();
  if (!state->packet || !state->frame) return std::unexpected(av_error_text(ff, AVERROR(ENOMEM)));
  return std::unique_ptr<AudioDecoder>(new AudioDecoder(std::move(state)));
}

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioDecoder::~AudioDecoder() = default;

std::uint16_t AudioDecoder::channels() const { return state_->channels; }
std::uint32_t AudioDecoder::sample_rate() const { return state_->rate; }

std::optional<float> AudioDecoder::next() {
  while (state_->next >= state_->samples.size()) {
    if (!decode_more()) return std::nullopt;
  }
  return state_->samples[state_->next++];
}

// Decodes the next frame into `samples`; false at the end (or on an error that ends the stream).
bool AudioDecoder::decode_more() {
  State& s = *state_;
  const FfmpegLibrary& ff = *s.ff;
  s.samples.clear();
  s.next = 0;
  while (!s.ended) {
    int rc = ff.avcodec_receive_frame(s.codec, s.frame);
    if (rc == 0) {
      const auto format = static_cast<AVSampleFormat>(s.frame->format);
      if (!known_sample_format(format) || s.frame->ch_layout.nb_channels != s.channels) {
        ff.av_frame_unref(s.frame);
        continue;
      }
      const bool planar = ff.av_sample_fmt_is_planar(format) != 0;
      const auto frames = static_cast<std::size_t>(s.frame->nb_samples);
      std::size_t first = 0;
      if (s.skip_to >= 0 && s.frame->pts != AV_NOPTS_VALUE) {
        const AVRational tb = s.format->streams[s.stream]->time_base;
        const auto at = static_cast<std::int64_t>(std::llround(static_cast<double>(s.frame->pts) * av_q2d(tb) * s.rate));
        if (at + static_cast<std::int64_t>(frames) <= s.skip_to) {
          ff.av_frame_unref(s.frame);
          continue;
        }
        first = static_cast<std::size_t>(std::max<std::int64_t>(0, s.skip_to - at));
      }
      s.skip_to = -1;
      s.samples.resize((frames - first) * s.channels);
      for (std::size_t f = first; f < frames; ++f) {
        for (std::size_t c = 0; c < s.channels; ++c) {
          s.samples[(f - first) * s.channels + c] = planar ? sample_at(s.frame, format, static_cast<int>(c), f)
                                                            : sample_at(s.frame, format, 0, f * s.channels + c);
        }
      }
      ff.av_frame_unref(s.frame);
      if (!s.samples.empty()) return true;
      continue;
    }
    if (rc == AVERROR_EOF) {
      s.ended = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) {
      s.ended = true;
      break;
    }
    if (s.draining) {
      s.ended = true;
      break;
    }
    rc = ff.av_read_frame(s.format, s.packet);
    if (rc < 0) {
      s.draining = true;
      ff.avcodec_send_packet(s.codec, nullptr);
      continue;
    }
    if (s.packet->stream_index == s.stream) {
      rc = ff.avcodec_send_packet(s.codec, s.packet);
      // A damaged packet is skipped; the decoder carries on with the next one.
      (void)rc;
    }
    ff.av_packet_unref(s.packet);
  }
  return false;
}

std::expected<void, std::string> AudioDecoder::try_seek(SourceTime t) {
  State& s = *state_;
  const FfmpegLibrary& ff = *s.ff;
  const double seconds = std::max(0.0, t.count());
  const AVRational tb = s.format->streams[s.stream]->time_base;
  const auto ts = static_cast<std::int64_t>(seconds / av_q2d(tb));
  const int rc = ff.avformat_seek_file(s.format, s.stream, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
  if (rc < 0) return std::unexpected(av_error_text(ff, rc));
  ff.avcodec_flush_buffers(s.codec);
  s.samples.clear();
  s.next = 0;
  s.draining = false;
  s.ended = false;
  s.skip_to = static_cast<std::int64_t>(std::floor(seconds * s.rate));
  return {};
}

}  // namespace orvalo::platform
