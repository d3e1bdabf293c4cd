#include "platform/ffmpeg_library.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace orvalo::platform {
namespace {

TEST(FfmpegLibrary, ResolvesEveryFunctionTheImportCalls) {
  auto ff = open_ffmpeg_library(kFfmpegLibraryFile);
  ASSERT_TRUE(ff) << ff.error();
#define ORVALO_EXPECT_RESOLVED(name) EXPECT_NE(ff->name, nullptr) << #name;
  ORVALO_FFMPEG_FUNCTIONS(ORVALO_EXPECT_RESOLVED)
#undef ORVALO_EXPECT_RESOLVED
  // The table calls into the libraries it names (libavutil through libavformat's handle).
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  ASSERT_EQ(ff->av_strerror(AVERROR_EOF, text.data(), text.size()), 0);
  EXPECT_EQ(std::string(text.data()), "End of file");
  EXPECT_NE(ff->avcodec_find_decoder(AV_CODEC_ID_FLAC), nullptr);

  auto shared = ffmpeg_library();
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared, ffmpeg_library()) << "loaded once";
}

TEST(FfmpegLibrary, AMissingLibraryOrFunctionIsAClearError) {
  auto missing = open_ffmpeg_library("libavformat-not-installed.so.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("FFmpeg could not be loaded: could not load libavformat-not-installed.so.0: ", 0), 0u)
      << missing.error();

  auto other = open_ffmpeg_library("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "FFmpeg could not be loaded: libz.so.1 has no symbol av_dict_free");
}

}  // namespace
}  // namespace orvalo::platform
