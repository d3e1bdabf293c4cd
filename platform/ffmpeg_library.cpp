#include "platform/ffmpeg_library.h"

#include <array>
#include <cstdint>

#include "platform/shared_library.h"

namespace orvalo::platform {

std::expected<FfmpegLibrary, std::string> open_ffmpeg_library(const std::string& file) {
  const std::string prefix = "FFmpeg could not be loaded: ";
  auto lib = SharedLibrary::open(file);
  if (!lib) return std::unexpected(prefix + lib.error());
  FfmpegLibrary table;
#define ORVALO_FFMPEG_RESOLVE(name)                                     \
  if (auto f = lib->symbol<decltype(&::name)>(#name)) table.name = *f; \
  else return std::unexpected(prefix + f.error());
  ORVALO_FFMPEG_FUNCTIONS(ORVALO_FFMPEG_RESOLVE)
#undef ORVALO_FFMPEG_RESOLVE
  return table;
}

std::expected<const FfmpegLibrary*, std::string> ffmpeg_library() {
  static const std::expected<FfmpegLibrary, std::string> loaded = open_ffmpeg_library(kFfmpegLibraryFile);
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

std::string av_error_text(const FfmpegLibrary& ff, int error) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  if (ff.av_strerror(error, text.data(), text.size()) < 0) return "error " + std::to_string(error);
  return text.data();
}

bool known_sample_format(AVSampleFormat format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P: case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: case AV_SAMPLE_FMT_S64: case AV_SAMPLE_FMT_S64P:
    case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP: case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP:
      return true;
    default:
      return false;
  }
}

float sample_at(const AVFrame* frame, AVSampleFormat format, int plane, std::size_t index) {
  const std::uint8_t* data = frame->extended_data[plane];
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return (static_cast<float>(data[index]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[index]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int32_t*>(data)[index]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int64_t*>(data)[index]) /
                                9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(data)[index];
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      return static_cast<float>(reinterpret_cast<const double*>(data)[index]);
    default:
      return 0.0f;
  }
}

}  // namespace orvalo::platform
