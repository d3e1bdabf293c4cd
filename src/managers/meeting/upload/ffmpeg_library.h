// FFmpeg's libavformat, libavcodec and libavutil, opened when the first recording is imported
// rather than linked in: the process maps neither them nor their codec libraries until then.
//
//   auto ff = ffmpeg_library();                  // loads once; later calls give the same table
//   if (!ff) return std::unexpected(ff.error()); // "FFmpeg could not be loaded: ..."
//   AVPacket* packet = (*ff)->av_packet_alloc();
//
// The table holds one pointer per function the import calls, typed from FFmpeg's own
// declarations. Safe from any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

#include <expected>
#include <string>

#define ORVALO_FFMPEG_FUNCTIONS(X) \
  X(av_dict_free)                  \
  X(av_dict_set)                   \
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
  X(avcodec_free_context)          \
  X(avcodec_open2)                 \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame)         \
  X(avcodec_send_packet)           \
  X(avformat_alloc_context)        \
  X(avformat_close_input)          \
  X(avformat_open_input)           \
  X(avio_alloc_context)            \
  X(avio_context_free)

namespace orvalo::managers::meeting::upload {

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

}  // namespace orvalo::managers::meeting::upload
