/*
 * Opens a recording with FFmpeg, picks the first track that an allowed decoder accepts and hands
 * its frames on as interleaved float samples. probe_recording_file builds the State and returns it
 * inside a ProbedRecording; the caller then repeats read_packet, calls decode_packet for packets
 * of the chosen track, and ends with drain. Packet, frame and sample buffer are single objects in
 * State that each step reuses, so calls on one recording must not overlap and a sink must use its
 * buffer before returning. check_recording_decodes runs the same loop only until a frame comes
 * out.
 */
#include "managers/meeting/upload/recording_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <vector>

#include "core/files.h"
#include "logging/log.h"
#include "platform/ffmpeg_library.h"

namespace orvalo::managers::meeting::upload {
namespace {

// FFmpeg's functions, loaded by probe_recording_file before any use.
const platform::FfmpegLibrary& ff() { return **platform::ffmpeg_library(); }
using platform::sample_at;

// The demuxers outside files may reach (names as libavformat gives them; "mov" is MP4/M4A,
// "aac" is ADTS) and the decoders by codec.
constexpr const char* kFormatAllowList = "mp3,mov,aac,flac,ogg,wav,aiff";

// A second gate behind the format list, because a permitted container can hold a codec that is
// not: Opus in Ogg passes the format list and is refused here. The default keeps a codec out until
// it is listed.
bool allowed_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
      return true;
    default:
      return false;
  }
}

std::string av_error_text(int error) { return platform::av_error_text(ff(), error); }

std::string unreadable(int error) { return std::string(code::kUnreadable) + ": " + av_error_text(error); }

// libavformat and libavcodec report through our log at debug level (a damaged file would
// otherwise fill standard error).
void forward_av_log(void* avcl, int level, const char* format, va_list args) {
  // FFmpeg's levels rise with verbosity, so this drops the less serious messages: info (32) is
  // left out, warning (24) and error (16) go through.
  if (level > AV_LOG_WARNING) return;
  std::array<char, 512> line{};
  int print_prefix = 1;
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and leaves the caller's `args` usable.
  va_copy(copy, args);
  ff().av_log_format_line2(avcl, level, format, copy, line.data(), static_cast<int>(line.size()), &print_prefix);
  va_end(copy);
  std::string_view text(line.data());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) logging::debug(kUploadLogTarget, "decoder: {}", text);
}

// The callback is a process-wide setting in FFmpeg, so one registration serves all recordings.
// Call this only after the library has loaded, because ff() dereferences the result without a
// check.
void install_av_log() {
  static std::once_flag once;
  std::call_once(once, [] { ff().av_log_set_callback(forward_av_log); });
}

// A short read is a valid result and is returned as it is. Zero bytes must become AVERROR_EOF for
// FFmpeg to see the end, and a read interrupted by a signal is tried again instead of failing the
// import.
int read_file(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  while (true) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // With this flag FFmpeg asks for the file's size and expects no move, so the read position stays
  // where it was.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  // AVSEEK_FORCE is FFmpeg's own bit and means nothing to lseek, so it is masked out to leave a
  // plain SEEK_ value.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// A track's declared length: duration x 1000 x num / den, saturating at the largest 64-bit value.
std::optional<std::int64_t> declared_length_ms(const AVStream* stream) {
  // An unknown, zero or negative duration gives no length instead of 0, so the caller can tell
  // "not declared" from "short".
  if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return std::nullopt;
  if (stream->time_base.num <= 0 || stream->time_base.den <= 0) return std::nullopt;
  // 128 bits hold the product before the division, where 64 could overflow. A duration of 441000
  // in units of 1/44100 gives 441000 x 1000 / 44100 = 10000 ms.
  const __int128 ms = static_cast<__int128>(stream->duration) * 1000 * stream->time_base.num / stream->time_base.den;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return ms > kMax ? kMax : static_cast<std::int64_t>(ms);
}

// Errors of the decoder that count as one skipped packet.
bool skippable(int error) { return error == AVERROR_INVALIDDATA || error == AVERROR(EIO); }

}  // namespace

// Owns all that is open for one recording. It stays at one heap address because the I/O context
// keeps a pointer to `fd`; moving a ProbedRecording moves only the pointer to this State. Copying
// is deleted, as two copies would free the same objects.
struct ProbedRecording::State {
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int track = -1;
  unsigned streams_at_probe = 0;
  std::optional<std::int64_t> declared;
  std::vector<float> converted;  // reused across buffers

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Also runs for a half-built State when the probe returns early, so members may still be null.
    // These FFmpeg calls accept that; `io` needs the check below because its buffer is reached
    // through it.
    ff().av_frame_free(&frame);
    ff().av_packet_free(&packet);
    ff().avcodec_free_context(&decoder);
    ff().avformat_close_input(&format);  // custom I/O: the context below stays ours to free
    if (io != nullptr) {
      // Freed through the context, not through the pointer first passed in, because libavformat
      // may have replaced the buffer. Freeing the context does not free it.
      ff().av_freep(&io->buffer);
      ff().avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }

  // Hands every frame the decoder has ready to `sink`; Skipped on a skippable decoder error.
  std::expected<PacketDecode, std::string> receive(const BufferSink& sink) {
    // One packet may yield no frame or several. Both a decoder that wants more input and one that
    // is drained end the loop as Decoded, so that result does not prove the sink was called.
    while (true) {
      const int got = ff().avcodec_receive_frame(decoder, frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return PacketDecode::Decoded;
      if (got < 0) {
        if (skippable(got)) return PacketDecode::Skipped;
        return std::unexpected(unreadable(got));
      }
      auto handed = hand_over(sink);
      // Comes before the check so that the frame's data is released when the sink fails as well.
      ff().av_frame_unref(frame);
      if (!handed) return std::unexpected(std::move(handed).error());
    }
  }

  std::expected<void, std::string> hand_over(const BufferSink& sink) {
    const int rate = frame->sample_rate;
    // Checked on each frame, since rate, channels and format can change in mid-stream.
    if (rate < static_cast<int>(kMinSampleRate) || rate > static_cast<int>(kMaxSampleRate))
      return std::unexpected(std::string(code::kUnreadable));
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0) return std::unexpected(std::string(code::kUnreadable));
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    if (!platform::known_sample_format(fmt)) return std::unexpected(std::string(code::kUnreadable));
    if (frame->nb_samples <= 0) return {};
    const auto frames = static_cast<std::size_t>(frame->nb_samples);
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t needed = frames * ch;
    // Only ever grows, so it may be longer than this frame needs; the span handed to the sink is
    // cut to `needed`.
    if (converted.size() < needed) converted.resize(needed);
    const bool planar = ff().av_sample_fmt_is_planar(fmt) != 0;
    // Planar audio has one plane per channel, packed audio has all channels in plane 0. For stereo
    // with f = 3 and c = 1, planar reads sample 3 of plane 1 and packed reads sample 7 of plane 0;
    // both land in converted[7].
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < ch; ++c) {
        converted[f * ch + c] = planar ? sample_at(frame, fmt, static_cast<int>(c), f)
                                       : sample_at(frame, fmt, 0, f * ch + c);
      }
    }
    return sink(DecodedBuffer{.sample_rate = static_cast<std::uint32_t>(rate),
                              .channels = ch,
                              .frames = frames,
                              .interleaved = std::span<const float>(converted.data(), needed)});
  }
};

ProbedRecording::ProbedRecording(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because State has to be a complete type. A moved-from recording holds a null
// `state_`, which the methods dereference unchecked, so it may only be destroyed or assigned to.
ProbedRecording::ProbedRecording(ProbedRecording&&) noexcept = default;
ProbedRecording& ProbedRecording::operator=(ProbedRecording&&) noexcept = default;
ProbedRecording::~ProbedRecording() = default;

std::optional<std::int64_t> ProbedRecording::declared_ms() const { return state_->declared; }

std::expected<PacketRead, std::string> ProbedRecording::read_packet() {
  State& s = *state_;
  // Releases the previous packet, so decode_packet has to be called before the next read.
  ff().av_packet_unref(s.packet);
  const int read = ff().av_read_frame(s.format, s.packet);
  if (read == AVERROR_EOF) return PacketRead::End;
  if (read < 0) return std::unexpected(unreadable(read));
  if (s.packet->stream_index < 0 || static_cast<unsigned>(s.packet->stream_index) >= s.streams_at_probe) {
    // A track that was not there at the probe: a new logical stream begins, which ends this one.
    return PacketRead::End;
  }
  return s.packet->stream_index == s.track ? PacketRead::Packet : PacketRead::OtherTrack;
}

std::expected<PacketDecode, std::string> ProbedRecording::decode_packet(const BufferSink& sink) {
  State& s = *state_;
  const int sent = ff().avcodec_send_packet(s.decoder, s.packet);
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    // Damaged data costs this packet alone and the caller can read on; other errors are returned
    // as failures.
    if (skippable(sent)) return PacketDecode::Skipped;
    return std::unexpected(unreadable(sent));
  }
  return s.receive(sink);
}

std::expected<void, std::string> ProbedRecording::drain(const BufferSink& sink) {
  State& s = *state_;
  // A null packet tells the decoder that input has ended, which releases the frames it was holding
  // back. Do this after the last packet, as the decoder then takes no more. AVERROR_EOF means it
  // was already told.
  const int sent = ff().avcodec_send_packet(s.decoder, nullptr);
  if (sent < 0 && sent != AVERROR_EOF) return {};
  auto received = s.receive(sink);
  if (!received) return std::unexpected(std::move(received).error());
  return {};
}

std::expected<ProbedRecording, std::string> probe_recording_file(const std::filesystem::path& path,
                                                                 std::string_view extension_hint) {
  // Has to come before the State is created, because even its destructor calls into the loaded
  // table.
  if (auto loaded = platform::ffmpeg_library(); !loaded) return std::unexpected(std::string(code::kUnreadable) + ": " + loaded.error());
  install_av_log();
  auto state = std::make_unique<ProbedRecording::State>();
  // A FIFO put in the file's place after the import's check would hold the thread for ever.
  auto file = core::open_regular_file(path);
  if (!file) return std::unexpected(std::string(code::kNotFound));
  state->fd = *file;

  auto* buffer = static_cast<std::uint8_t*>(ff().av_malloc(kReadBufferBytes));
  if (buffer == nullptr) return std::unexpected(std::string(code::kUnreadable));
  state->io = ff().avio_alloc_context(buffer, static_cast<int>(kReadBufferBytes), 0, &state->fd, read_file, nullptr,
                                 seek_file);
  if (state->io == nullptr) {
    // Until the I/O context exists nothing else owns the buffer, so the State's destructor would
    // not free it.
    ff().av_free(buffer);
    return std::unexpected(std::string(code::kUnreadable));
  }
  state->format = ff().avformat_alloc_context();
  if (state->format == nullptr) return std::unexpected(std::string(code::kUnreadable));
  state->format->pb = state->io;
  state->format->flags |= AVFMT_FLAG_CUSTOM_IO;

  AVDictionary* options = nullptr;
  ff().av_dict_set(&options, "format_whitelist", kFormatAllowList, 0);
  ff().av_dict_set(&options, "protocol_whitelist", "none", 0);  // no reference may open another file
  // The name only carries the extension the probe weighs; the file comes through our reader.
  const std::string name = "recording." + std::string(extension_hint);
  const int opened = ff().avformat_open_input(&state->format, name.c_str(), nullptr, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not the
  // open succeeded.
  ff().av_dict_free(&options);
  if (opened < 0) return std::unexpected(std::string(code::kUnreadable));  // the context is freed

  state->streams_at_probe = state->format->nb_streams;
  bool any_opus = false;
  // The first track whose decoder opens is taken and ends the loop; one that fails is passed over
  // for the next.
  for (unsigned i = 0; i < state->format->nb_streams && state->track < 0; ++i) {
    const AVStream* stream = state->format->streams[i];
    const AVCodecParameters* params = stream->codecpar;
    if (params->codec_id == AV_CODEC_ID_NONE) continue;
    if (params->codec_id == AV_CODEC_ID_OPUS) any_opus = true;
    if (!allowed_codec(params->codec_id)) continue;
    const AVCodec* codec = ff().avcodec_find_decoder(params->codec_id);
    if (codec == nullptr) continue;
    AVCodecContext* context = ff().avcodec_alloc_context3(codec);
    if (context == nullptr) continue;
    context->thread_count = 1;
    context->pkt_timebase = stream->time_base;
    if (ff().avcodec_parameters_to_context(context, params) < 0 || ff().avcodec_open2(context, codec, nullptr) < 0) {
      // Not yet stored in `state`, so it has to be freed here before moving on.
      ff().avcodec_free_context(&context);
      continue;
    }
    state->decoder = context;
    state->track = static_cast<int>(i);
  }
  if (state->track < 0) {
    for (unsigned i = 0; i < state->format->nb_streams; ++i)
      any_opus = any_opus || state->format->streams[i]->codecpar->codec_id == AV_CODEC_ID_OPUS;
    return std::unexpected(std::string(any_opus ? code::kUnsupportedCodec : code::kUnreadable));
  }
  state->declared = declared_length_ms(state->format->streams[state->track]);
  // Refuses an overlong file before any decoding. A file that declares no length passes, and
  // MeetingAudioConverter::push measures what is really decoded.
  if (state->declared && *state->declared > kMaxRecordingMs) return std::unexpected(std::string(code::kTooLong));

  state->packet = ff().av_packet_alloc();
  state->frame = ff().av_frame_alloc();
  if (state->packet == nullptr || state->frame == nullptr) return std::unexpected(std::string(code::kUnreadable));
  return ProbedRecording(std::move(state));
}

// Uses up the packets it reads, so the recording is no longer at its start afterwards.
std::expected<void, std::string> check_recording_decodes(ProbedRecording& recording) {
  constexpr int kMaxPackets = 256;
  // Packets of other tracks count towards this limit too, which bounds the work on a file where
  // the chosen track yields nothing.
  for (int n = 0; n < kMaxPackets; ++n) {
    auto read = recording.read_packet();
    if (!read || *read == PacketRead::End) return std::unexpected(std::string(code::kUnreadable));
    if (*read == PacketRead::OtherTrack) continue;
    bool decoded_frame = false;
    auto decoded = recording.decode_packet([&](const DecodedBuffer& buffer) -> std::expected<void, std::string> {
      if (buffer.frames > 0) decoded_frame = true;
      return {};
    });
    // A failed or skipped packet does not end the test, since a later one may still decode; a read
    // error or the end of the file does.
    if (decoded && decoded_frame) return {};
  }
  return std::unexpected(std::string(code::kUnreadable));
}

}  // namespace orvalo::managers::meeting::upload
