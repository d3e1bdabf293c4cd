// The recording import worker: decoding files of every accepted kind into meeting.wav (mono,
// 16 kHz, the length rule), its refusals with their codes, and what it leaves behind in the
// database, the meeting folder and the events after a success, a failure or a deletion meanwhile.
#include "managers/meeting/upload/recording_import_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "logging/log.h"
#include "managers/meeting/records.h"
#include "managers/meeting/temp_paths.h"
#include "managers/meeting/upload/meeting_audio_converter.h"
#include "managers/meeting/upload/recording_decoder.h"
#include "managers/meeting/wav_writer.h"
#include "recording_import_fixture.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

using orvalo::testing::read_wav_samples;

// Converts `name` into a fresh folder; the folder and the result.
struct Converted {
  fs::path folder;
  std::expected<ConversionReport, std::string> result;
};
Converted convert_fixture(const std::string& name, const std::string& extension) {
  fs::path folder = scratch_folder("convert");
  auto result = convert_recording_file(fixture(name), extension, folder);
  return {folder, std::move(result)};
}

TEST(RecordingConversion, FortyFourKilohertzStereoTenSecondsBecomesSixteenKilohertzMono) {
  auto c = convert_fixture("tone-44k-stereo-10s.wav", "wav");
  ASSERT_TRUE(c.result) << c.result.error();
  EXPECT_EQ(c.result->duration_ms, 10'000);
  const auto samples = read_wav_samples(c.folder / "meeting.wav");
  EXPECT_LE(samples.size(), 160'000u);
  EXPECT_GT(samples.size(), 159'000u);  // only the resampler's delay is missing
  EXPECT_EQ(c.result->samples, samples.size());
  EXPECT_FALSE(fs::exists(c.folder / "meeting.wav.part"));
  // The header says what the file holds: 16 kHz, one channel, 16 bits.
  const std::string header = orvalo::testing::read_file(c.folder / "meeting.wav").substr(0, 44);
  EXPECT_EQ(static_cast<unsigned char>(header[22]), 1);
  EXPECT_EQ(static_cast<unsigned char>(header[24]) | (static_cast<unsigned char>(header[25]) << 8), 16000);
}

TEST(RecordingConversion, SixteenKilohertzMonoPassesThroughAndKeepsTheLengthRule) {
  auto c = convert_fixture("mono-16k-1234.5ms.wav", "wav");
  ASSERT_TRUE(c.result) << c.result.error();
  EXPECT_EQ(c.result->duration_ms, 1'235);
  const auto out = read_wav_samples(c.folder / "meeting.wav");
  ASSERT_EQ(out.size(), 19'752u);
  // Not resampled: each sample is the source's, read as s / 32768 and written as x 32767 truncated.
  const auto in = read_wav_samples(fixture("mono-16k-1234.5ms.wav"));
  ASSERT_EQ(in.size(), out.size());
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], to_file_sample(in[i] / 32768.0f)) << i;
}

// Every accepted container and codec decodes to about two seconds.
TEST(RecordingConversion, EveryAcceptedKindDecodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tone.mp3", "mp3"},  {"tone.m4a", "m4a"},  {"tone-alac.m4a", "m4a"}, {"tone.aac", "aac"},
      {"tone.flac", "flac"}, {"tone.ogg", "ogg"}, {"tone.aiff", "aiff"},    {"tone-2s.wav", "wav"}, {"video.mp4", "mp4"},
  };
  for (const auto& [name, ext] : cases) {
    SCOPED_TRACE(name);
    auto c = convert_fixture(name, ext);
    ASSERT_TRUE(c.result) << c.result.error();
    EXPECT_NEAR(static_cast<double>(c.result->duration_ms), 2000.0, 60.0);
    // The samples follow the decoded length, less at most the resampler's delay.
    EXPECT_LE(c.result->samples, static_cast<std::uint64_t>(c.result->duration_ms * 16 + 8));
    EXPECT_GT(c.result->samples, static_cast<std::uint64_t>(c.result->duration_ms * 16 - 1024));
    // The tone is there: the mix is not silent.
    const auto samples = read_wav_samples(c.folder / "meeting.wav");
    double energy = 0;
    for (auto s : samples) energy += std::abs(static_cast<double>(s));
    EXPECT_GT(energy / static_cast<double>(samples.size()), 1000.0);
  }
}

TEST(RecordingConversion, RefusalsGiveTheirCodes) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"tone-opus.ogg", "ogg", "upload_unsupported_codec"},
      {"notes.mp3", "mp3", "upload_unreadable"},
      {"declared-8h-1ms.wav", "wav", "upload_too_long"},
      {"short-80ms.wav", "wav", "upload_empty"},
      {"rate-500hz.wav", "wav", "upload_unreadable"},
  };
  for (const auto& [name, ext, expected] : cases) {
    SCOPED_TRACE(name);
    auto c = convert_fixture(name, ext);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(upload_error_code(c.result.error()), expected) << c.result.error();
    EXPECT_FALSE(fs::exists(c.folder / "meeting.wav"));
  }
  auto missing = convert_recording_file("/nonexistent/x.wav", "wav", scratch_folder("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "upload_not_found");
}

TEST(RecordingProbe, DeclaredLengthIsJudgedBeforeAnyDecoding) {
  auto too_long = probe_recording_file(fixture("declared-8h-1ms.wav"), "wav");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "upload_too_long");
  // Exactly eight hours is allowed.
  const fs::path eight = scratch_folder("eight") / "eight.wav";
  orvalo::testing::write_declared_wav(eight, 16000, 1, 28'800'000ULL * 16);
  auto ok = probe_recording_file(eight, "wav");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->declared_ms(), 28'800'000);
}

// The probe opens the recording again (the worker does so long after the import's own check): a
// FIFO put in its place is refused at once, not waited on. Should the probe wait regardless, the
// FIFO's other end is opened after the deadline so that it ends, and the test fails.
TEST(RecordingProbe, AFifoInTheRecordingsPlaceIsRefusedAtOnce) {
  const fs::path fifo = scratch_folder("fifo") / "call.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = std::make_shared<std::promise<std::string>>();
  auto done = answer->get_future();
  std::thread([answer, fifo] {
    auto probed = probe_recording_file(fifo, "wav");
    answer->set_value(probed ? std::string("probed") : probed.error());
  }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the probe still waits on the FIFO";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
    }
  }
  EXPECT_EQ(done.get(), "upload_not_found");
}

TEST(RecordingConversion, DamagedPacketsAreSkippedCountedAndLoggedOnce) {
  logging::LogCapture logs;
  auto c = convert_fixture("damaged.ogg", "ogg");
  ASSERT_TRUE(c.result) << c.result.error();
  EXPECT_EQ(c.result->skipped_packets, 3u);
  EXPECT_TRUE(logs.contains("Upload decode skipped 3 unreadable packet(s)"));
  bool under_target = false;
  for (const auto& r : logs.records())
    if (r.message == "Upload decode skipped 3 unreadable packet(s)")
      under_target = r.target == "orvalo_app_lib::managers::meeting::upload" && r.level == logging::Level::Warn;
  EXPECT_TRUE(under_target);
}

TEST(RecordingConversion, RateChangeMidwayLosesNoSamples) {
  auto c = convert_fixture("rate-change.mp3", "mp3");
  ASSERT_TRUE(c.result) << c.result.error();
  // Both two-second parts are there (each MP3 part adds its encoder delay and padding).
  EXPECT_GT(c.result->duration_ms, 4000);
  EXPECT_LT(c.result->duration_ms, 4200);
  const auto samples = read_wav_samples(c.folder / "meeting.wav");
  EXPECT_EQ(samples.size(), c.result->samples);
  // Short of round(ms x 16) by no more than the resampler's delay: the flush at the change cut nothing.
  EXPECT_GT(samples.size(), static_cast<std::size_t>(c.result->duration_ms * 16 - 1024));
  // The tone goes on in the second part: its last half second is not silent.
  double energy = 0;
  for (std::size_t i = samples.size() - 8000; i < samples.size() - 2000; ++i) energy += std::abs(samples[i]);
  EXPECT_GT(energy / 6000.0, 1000.0);
}

TEST(RecordingConversion, NewLogicalStreamPartwayKeepsWhatWasDecodedBefore) {
  auto c = convert_fixture("chained.ogg", "ogg");
  ASSERT_TRUE(c.result) << c.result.error();
  EXPECT_GE(c.result->duration_ms, 1950);  // the first stream at least
  EXPECT_LE(c.result->duration_ms, 4100);
}

// The converter on its own, fed buffers directly.
struct Buffer {
  std::uint32_t rate;
  std::size_t channels;
  std::vector<float> samples;
  DecodedBuffer view() const {
    return DecodedBuffer{rate, channels, samples.size() / channels, std::span<const float>(samples)};
  }
};

TEST(MeetingAudioConverter, RateChangeFlushesWithZeroFillAndKeepsEverySample) {
  std::vector<std::int16_t> written;
  MeetingAudioConverter converter([&](std::int16_t s) {
    written.push_back(s);
    return true;
  });
  // 1,000 samples at 16 kHz (passthrough, a partial frame of 40 left), then 1,000 at 8 kHz.
  Buffer a{16000, 1, std::vector<float>(1000, 0.5f)};
  Buffer b{8000, 1, std::vector<float>(1000, 0.25f)};
  ASSERT_TRUE(converter.push(a.view()));
  EXPECT_EQ(written.size(), 960u);  // two whole frames so far
  ASSERT_TRUE(converter.push(b.view()));
  // The flush wrote the 40 left of the first part and 440 zeros: nothing of it was cut.
  ASSERT_GE(written.size(), 1440u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(written[i], to_file_sample(0.5f)) << i;
  for (std::size_t i = 1000; i < 1440; ++i) ASSERT_EQ(written[i], 0) << i;
  converter.finish();
  EXPECT_DOUBLE_EQ(converter.decoded_ms(), 62.5 + 125.0);
  // The tail is cut at round(187.5 x 16) = 3,000 samples in all.
  EXPECT_EQ(written.size(), 3000u);
  EXPECT_EQ(converter.samples_written(), 3000u);
  EXPECT_EQ(converter.duration_ms(), 188);
}

TEST(MeetingAudioConverter, StereoIsMixedToTheMeanOfItsChannels) {
  std::vector<std::int16_t> written;
  MeetingAudioConverter converter([&](std::int16_t s) {
    written.push_back(s);
    return true;
  });
  Buffer stereo{16000, 2, {}};
  for (int i = 0; i < 480; ++i) {
    stereo.samples.push_back(0.8f);
    stereo.samples.push_back(-0.2f);
  }
  ASSERT_TRUE(converter.push(stereo.view()));
  ASSERT_EQ(written.size(), 480u);
  EXPECT_EQ(written[0], to_file_sample(0.3f));
}

TEST(MeetingAudioConverter, DecodedLengthPastTheLimitEndsTheConversion) {
  MeetingAudioConverter converter([](std::int16_t) { return true; }, /*max_ms=*/1000);
  Buffer second{16000, 1, std::vector<float>(16000, 0.0f)};
  ASSERT_TRUE(converter.push(second.view()));  // 1,000 ms: not past
  Buffer one{16000, 1, std::vector<float>(16, 0.0f)};
  auto over = converter.push(one.view());  // 1,001 ms
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "upload_too_long");
}

TEST(MeetingAudioConverter, FailedWritesAreLeftOutAndNotCounted) {
  int calls = 0;
  std::vector<std::int16_t> written;
  MeetingAudioConverter converter([&](std::int16_t s) {
    if (++calls <= 10) return false;  // the first ten writes fail
    written.push_back(s);
    return true;
  });
  Buffer a{16000, 1, std::vector<float>(1600, 0.1f)};  // 100 ms: 3 frames and 160 samples
  ASSERT_TRUE(converter.push(a.view()));
  EXPECT_EQ(converter.samples_written(), 1430u);
  converter.finish();
  // The tail counts only what was written: it goes on into the zero fill up to 1,600 samples.
  EXPECT_EQ(converter.samples_written(), 1600u);
  EXPECT_EQ(written.size(), 1600u);
  EXPECT_EQ(written.back(), 0);
}

// Output writes that fail: for good (a full disk from the start, or from partway) or for a moment
// (one buffer).
TEST(RecordingConversion, AFailedWriteOfTheAudioEndsTheConversionAndAFullDiskSaysSo) {
  struct Case {
    const char* name;
    int fail_from;    // the n-th appending write (1: the header) fails
    bool for_good;    // and every one after it, or only that one
    int error;        // with this error number
    const char* answer_start;
    const char* code;  // the interface's code
  };
  const Case cases[] = {
      {"a full disk", 1, true, ENOSPC, "upload_disk_full: ", "upload_disk_full"},
      {"a quota reached partway", 4, true, EDQUOT, "upload_disk_full: ", "upload_disk_full"},
      {"full for a moment", 4, false, ENOSPC, "upload_disk_full: ", "upload_disk_full"},
      {"an input/output error for a moment", 4, false, EIO, "", "upload_unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch_folder("write-fails");
    int writes = 0;
    set_wav_write_fault_for_tests([&]() -> std::optional<std::error_code> {
      ++writes;
      if (writes == c.fail_from || (c.for_good && writes > c.fail_from))
        return std::error_code(c.error, std::generic_category());
      return std::nullopt;
    });
    auto result = convert_recording_file(fixture("tone-44k-stereo-10s.wav"), "wav", folder);
    set_wav_write_fault_for_tests(nullptr);
    ASSERT_FALSE(result) << "audio with a gap was kept as whole";
    EXPECT_EQ(result.error(), std::string(c.answer_start) + std::strerror(c.error));
    EXPECT_EQ(upload_error_code(result.error()), c.code);
    EXPECT_FALSE(fs::exists(folder / "meeting.wav"));
  }
}

TEST(UploadErrorCode, ReducesToTheLeadingCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"upload_unreadable: malformed stream", "upload_unreadable"},
      {"upload_too_long", "upload_too_long"},
      {"upload_", "upload_"},
      {"upload", "upload_unreadable"},
      {"No space left on device", "upload_unreadable"},
      {"uploadXempty: x", "upload_unreadable"},
      {"", "upload_unreadable"},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(upload_error_code(error), code) << error;
}

// The whole worker against an account.
class RecordingImportWorker : public ::testing::Test {
 protected:
  RecordingImportContext context() {
    return RecordingImportContext{.storage = account_.storage(),
                                  .transcribe = [this](const MeetingStorage&, std::string_view id)
                                      -> std::expected<void, std::string> {
                                    transcribed_.emplace_back(id);
                                    if (transcription_fails_) return std::unexpected(std::string("engine failed"));
                                    return {};
                                  }};
  }
  std::string status_of(const std::string& id) {
    return account_.db().query_value<std::string>("SELECT status FROM meetings WHERE id = ?1", id).value();
  }

  MeetingAccount account_;
  std::vector<std::string> transcribed_;
  bool transcription_fails_ = false;
};

TEST_F(RecordingImportWorker, SuccessStoresLengthAndPathThenTranscribes) {
  const std::string id = "mtg-1000";
  account_.insert_import_row(id);
  convert_recording_to_meeting_wav(context(), id, fixture("tone-2s.wav"), "wav");
  const fs::path wav = account_.meetings_dir() / id / "meeting.wav";
  EXPECT_TRUE(fs::exists(wav));
  auto m = load_meeting(account_.db_path(), id).value();
  EXPECT_EQ(m.duration_ms, 2000);
  EXPECT_EQ(m.audio_path, wav.string());
  EXPECT_EQ(m.status, "processing");  // the transcription sets what follows
  EXPECT_EQ(transcribed_, std::vector<std::string>{id});
  EXPECT_EQ(account_.events("meetings-updated").size(), 1u);
  EXPECT_TRUE(account_.events("meeting-upload-failed").empty());
  EXPECT_TRUE(fs::exists(fixture("tone-2s.wav")));  // a file the user picked is never deleted
}

TEST_F(RecordingImportWorker, FailedTranscriptionLeavesTheAudioAndMarksTheMeetingInterrupted) {
  transcription_fails_ = true;
  const std::string id = "mtg-1001";
  account_.insert_import_row(id);
  logging::LogCapture logs;
  convert_recording_to_meeting_wav(context(), id, fixture("tone-2s.wav"), "wav");
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / id / "meeting.wav"));
  auto m = load_meeting(account_.db_path(), id).value();
  EXPECT_EQ(m.status, "interrupted");
  EXPECT_EQ(m.summary_error, "upload_failed");
  auto states = account_.events("meeting-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(states[0].payload), (nlohmann::json{{"id", id}, {"status", "interrupted"}}));
  EXPECT_EQ(account_.events("meetings-updated").size(), 2u);
  EXPECT_TRUE(logs.contains("Meeting mtg-1001: upload transcription failed: engine failed"));
}

TEST_F(RecordingImportWorker, FailureRemovesTheMeetingAndTellsTheMainWindow) {
  const std::string id = "mtg-1002";
  account_.insert_import_row(id);
  convert_recording_to_meeting_wav(context(), id, fixture("short-80ms.wav"), "wav");
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM transcription_history WHERE kind = 'meeting'"), 0);
  EXPECT_FALSE(fs::exists(account_.meetings_dir() / id));
  auto failed = account_.events("meeting-upload-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].label, "main");
  EXPECT_EQ(failed[0].payload, R"({"id":"mtg-1002","error":"upload_empty"})");  // keys in this order
  EXPECT_EQ(account_.events("meetings-updated").size(), 1u);
  EXPECT_TRUE(transcribed_.empty());
}

TEST_F(RecordingImportWorker, AFullDiskRemovesTheMeetingAndTellsTheMainWindowSo) {
  const std::string id = "mtg-1003";
  account_.insert_import_row(id);
  int writes = 0;
  set_wav_write_fault_for_tests([&]() -> std::optional<std::error_code> {
    if (++writes < 3) return std::nullopt;
    return std::error_code(ENOSPC, std::generic_category());
  });
  convert_recording_to_meeting_wav(context(), id, fixture("tone-2s.wav"), "wav");
  set_wav_write_fault_for_tests(nullptr);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_FALSE(fs::exists(account_.meetings_dir() / id));
  auto failed = account_.events("meeting-upload-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload, R"({"id":"mtg-1003","error":"upload_disk_full"})");
  EXPECT_TRUE(transcribed_.empty());
}

TEST_F(RecordingImportWorker, MeetingDeletedMeanwhileOnlyLosesItsFolder) {
  for (const std::string name : {"tone-2s.wav", "short-80ms.wav"}) {
    SCOPED_TRACE(name);
    const std::string id = "mtg-gone-" + name;
    fs::create_directories(account_.meetings_dir() / id);  // the row is already gone
    convert_recording_to_meeting_wav(context(), id, fixture(name), "wav");
    EXPECT_FALSE(fs::exists(account_.meetings_dir() / id));
  }
  EXPECT_TRUE(account_.events("meeting-upload-failed").empty());
  EXPECT_TRUE(account_.events("meetings-updated").empty());
  EXPECT_TRUE(transcribed_.empty());
}

TEST_F(RecordingImportWorker, RegisteredDownloadIsDeletedWhateverTheOutcome) {
  for (const std::string name : {"tone-2s.wav", "short-80ms.wav"}) {
    SCOPED_TRACE(name);
    const fs::path download = scratch_folder("elsewhere") / name;
    fs::copy_file(fixture(name), download);
    register_temp_path(download);
    const std::string id = "mtg-dl-" + name;
    account_.insert_import_row(id);
    convert_recording_to_meeting_wav(context(), id, download, "wav");
    EXPECT_FALSE(fs::exists(download));
  }
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
