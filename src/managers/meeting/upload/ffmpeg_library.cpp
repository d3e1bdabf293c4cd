/*
 * Opens the FFmpeg library at run time and fills a table with one pointer per listed function; the
 * first symbol that cannot be resolved fails the whole load, so callers never receive a
 * half-filled table.
 */
#include "managers/meeting/upload/ffmpeg_library.h"

#include "platform/shared_library.h"

namespace orvalo::managers::meeting::upload {

std::expected<FfmpegLibrary, std::string> open_ffmpeg_library(const std::string& file) {
  const std::string prefix = "FFmpeg could not be loaded: ";
  auto lib = platform::SharedLibrary::open(file);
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
  // A failure is kept too: later calls return the same error without another try.
  static const std::expected<FfmpegLibrary, std::string> loaded = open_ffmpeg_library(kFfmpegLibraryFile);
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace orvalo::managers::meeting::upload
