// FFmpeg's libavformat, libavcodec and libavutil, opened when the first recording is imported or
// the first speech is decoded rather than linked in: the process maps neither them nor their codec
// libraries until then.
//
//   auto ff = ffmpeg_library();                  // loads once; later calls give the same table
//   if (!ff) return std::unexpected(ff.error()); // "FFmpeg could not be loaded: ..."
//   AVPacket* packet = (*ff)->av_packet_alloc();
//
// The table holds one pointer per function the recording import and the audio decoder call, typed from FFmpeg's own
// declarations. Safe from any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

#include <cstddef>
#include <expected>
#include <string>

#define ORVALO_FFMPEG_FUNCTIONS(X) \
  X(av_dict_free)                  \
  X(av_dict_set)                   \
  X(av_find_best_stream)           \
  X(av_frame_alloc)                \
  X(av_frame_free)                 \
  X(av_frame_unref)                \
  X(av_free)                       \
  X(av_freep)                      \
  X(av_log_format_line2)           \
  X(av_log_set_callback)           \
  X(av_malloc)                     \
  X(av_packet_alloc)               \
  X(av_packet_free)                \
  X(av_packet_unref)               \
  X(av_read_frame)                 \
  X(av_sample_fmt_is_planar)       \
  X(av_strerror)                   \
  X(avcodec_alloc_context3)        \
  X(avcodec_find_decoder)          \
  X(avcodec_flush_buffers)         \
  X(avcodec_free_context)          \
  X(avcodec_open2)                 \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame)         \
  X(avcodec_send_packet)           \
  X(avformat_alloc_context)        \
  X(avformat_close_input)          \
  X(avformat_find_stream_info)     \
  X(avformat_open_input)           \
  X(avformat_seek_file)            \
  X(avio_alloc_context)            \
  X(avio_context_free)

namespace orvalo::platform {

// libavformat of the major version built against; libavcodec and libavutil come with it.
inline constexpr const char* kFfmpegLibraryFile = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

struct FfmpegLibrary {
#define ORVALO_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  ORVALO_FFMPEG_FUNCTIONS(ORVALO_FFMPEG_POINTER)
#undef ORVALO_FFMPEG_POINTER
};

// Opens `file` and resolves the whole table; fails with "FFmpeg could not be loaded: " and the
// reason. Not cached.
std::expected<FfmpegLibrary, std::string> open_ffmpeg_library(const std::string& file);

// open_ffmpeg_library(kFfmpegLibraryFile) once for the process; the same answer afterwards.
std::expected<const FfmpegLibrary*, std::string> ffmpeg_library();

// The library's text for `error` ("error N" when it has none).
std::string av_error_text(const FfmpegLibrary& ff, int error);

// Whether decoded samples of `format` can be read with sample_at.
bool known_sample_format(AVSampleFormat format);

// One sample of `format` (planar or packed) at `index` of plane `plane`, scaled to [-1, 1] as a
// float (U8 (x-128)/128, S16 x/32768, S32 x/2^31, S64 x/2^63, float and double as they stand).
float sample_at(const AVFrame* frame, AVSampleFormat format, int plane, std::size_t index);

}  // namespace orvalo::platform
