// The import of a recording as a meeting: what is refused and with which code before anything is
// written, the row and folder of an accepted file, the announcements and the hand-off to the
// worker; and light fuzzing of damaged files through the import and the worker together.
#include "managers/meeting/upload/recording_import.h"

#include <gtest/gtest.h>

#include <random>

#include "accounts/bootstrap.h"
#include "managers/meeting/records.h"
#include "support/fake_clock.h"
#include "recording_import_fixture.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

using namespace std::chrono_literals;

// 2024-03-05 15:07:09.123 UTC.
constexpr std::int64_t kNowMs = 1709651229123;

// What the fake worker was given, kept so that tests can check the hand-off. The context is
// dropped.
struct Handoff {
  std::string id;
  fs::path source;
  std::string extension;
};

// Runs the import against a fresh account with a fixed clock and a worker that only records its
// arguments. Accepted meetings therefore stay in "processing" unless a test sets start_worker
// itself.
class RecordingImport : public ::testing::Test {
 protected:
  // Titles made from the clock use local time, so the zone is pinned to UTC, and tzset makes the C
  // library read it again. Ids come from the clock too: with the time fixed here, the first import
  // is "mtg-1709651229123".
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_.set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)));
    options_.clock = &clock_;
    // Returning success without starting a thread means nothing touches the row or folder after
    // the import returns, so the tests can check them without waiting.
    options_.start_worker = [this](RecordingImportContext, std::string id, fs::path source,
                                   std::string extension) -> std::expected<void, std::string> {
      handoffs_.push_back({id, source, extension});
      return {};
    };
  }
  void TearDown() override {
    // The flag belongs to the process, not to the fixture. Left set, it would make the imports of
    // later tests fail with "upload_switching_accounts".
    accounts::set_account_switch_in_progress(false);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(account_dir_, ec);
  }

  RecordingImportContext context() { return {.storage = account_.storage(), .transcribe = {}}; }
  std::expected<Meeting, std::string> import(const fs::path& path) {
    return import_recording_as_meeting(context(), path, options_);
  }
  // Gives a generated fixture the name a user might have picked. The old file is removed first
  // because a hard link cannot replace an existing one. A linked path shares its bytes with the
  // cached fixture, so a test must not write to it in place; the damaged-file test writes its
  // bytes to paths of its own.
  fs::path user_file(const std::string& name, const std::string& from_fixture) {
    const fs::path path = account_dir_ / name;
    fs::create_directories(account_dir_);
    std::error_code ec;
    fs::remove(path, ec);
    // A link keeps the sparse eight-hour file sparse; a copy where links cannot be made.
    fs::create_hard_link(fixture(from_fixture), path, ec);
    if (ec) fs::copy_file(fixture(from_fixture), path, fs::copy_options::overwrite_existing);
    return path;
  }
  // Nothing was written: no row, no folder, no event.
  void expect_nothing_written() {
    // Counts the whole table and folder, so it suits only tests in which no import succeeds and no
    // row is inserted by hand.
    EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 0);
    EXPECT_TRUE(fs::is_empty(account_.meetings_dir()));
    // events() flushes the headless backend first, so an announcement still waiting in the queue
    // is counted too.
    EXPECT_TRUE(account_.events().empty());
    EXPECT_TRUE(handoffs_.empty());
  }

  MeetingAccount account_;
  orvalo::testing::FakeClock clock_;
  // Holds a pointer to clock_ and a lambda that captures this, so it must not outlive the fixture
  // object.
  RecordingImportOptions options_;
  std::vector<Handoff> handoffs_;
  // The test framework builds a new fixture object for each test, so each gets its own numbered
  // folder and picked files never collide.
  fs::path account_dir_ = scratch_folder("picked");
};

TEST(RecordingImportExtensions, TheNineInTheirOrder) {
  // Comparing as vectors checks the order as well as the contents.
  EXPECT_EQ(std::vector<std::string>(kUploadExtensions.begin(), kUploadExtensions.end()),
            (std::vector<std::string>{"mp3", "m4a", "mp4", "aac", "wav", "aif", "aiff", "flac", "ogg"}));
  // Case is ignored and only the last suffix counts: "a.b.FLAC" gives "flac", while "x.wav.txt" is
  // refused. ".wav" is a bare name without extension under the std::filesystem rules, and the
  // space at the end of "x.mp3 " is not trimmed.
  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"Board Review.M4A", "m4a"}, {"a.b.FLAC", "flac"}, {"x.aiff", "aiff"}, {"x.Aif", "aif"},
      {".wav", std::nullopt},      {"notes.txt", std::nullopt}, {"noext", std::nullopt},
      {"..", std::nullopt},        {"x.", std::nullopt},  {"x.wav.txt", std::nullopt}, {"x.mp3 ", std::nullopt},
  };
  for (const auto& [name, ext] : names) EXPECT_EQ(upload_extension(fs::path("/a") / name), ext) << name;
}

TEST_F(RecordingImport, AcceptedFileAnswersAProcessingMeetingAndHandsOverToTheWorker) {
  // The capital extension and the space in the name are deliberate: the title keeps "Board Review"
  // as written, while the worker is handed "m4a" in lower case.
  const fs::path path = user_file("Board Review.M4A", "tone.m4a");
  auto meeting = import(path);
  ASSERT_TRUE(meeting) << meeting.error();
  EXPECT_EQ(meeting->id, "mtg-" + std::to_string(kNowMs));
  EXPECT_EQ(meeting->title, "Board Review");
  EXPECT_EQ(meeting->status, "processing");
  EXPECT_EQ(meeting->source, "upload");
  EXPECT_EQ(meeting->template_id, "general");
  EXPECT_EQ(meeting->started_at, kNowMs);
  // The length stays 0 and audio_path stays unset in the answer, because converting the file is
  // left to the worker.
  EXPECT_EQ(meeting->duration_ms, 0);
  EXPECT_TRUE(meeting->has_system_audio);
  EXPECT_FALSE(meeting->audio_path.has_value());
  EXPECT_TRUE(meeting->attendees.empty());
  EXPECT_TRUE(fs::is_directory(account_.meetings_dir() / meeting->id));
  // An ASSERT, since the next lines index the first element.
  ASSERT_EQ(handoffs_.size(), 1u);
  EXPECT_EQ(handoffs_[0].id, meeting->id);
  EXPECT_EQ(handoffs_[0].source, path);
  EXPECT_EQ(handoffs_[0].extension, "m4a");
  auto states = account_.events("meeting-state");
  ASSERT_EQ(states.size(), 1u);
  // Compared as parsed JSON, so the order of the keys and the spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(states[0].payload), (nlohmann::json{{"id", meeting->id}, {"status", "processing"}}));
  auto updated = account_.events("meetings-updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].label, "main");
  EXPECT_TRUE(fs::exists(path));  // the source is never changed
}

TEST_F(RecordingImport, RefusedBeforeAnythingIsWritten) {
  // A folder with an accepted extension: it passes the check on the name and is then refused as
  // "upload_not_found", because it is not a file.
  fs::create_directories(account_dir_ / "x.mp3");
  // Zero bytes, which must give "upload_empty" and not "upload_unreadable".
  orvalo::testing::write_file(account_dir_ / "x.wav", "");
  // Each case gets past the checks before the one it aims at. notes.txt holds a valid WAV, so the
  // name alone refuses it; voice.ogg has an accepted extension but Opus inside; notes.mp3 is plain
  // text. long.wav declares 28,800,001 ms at 16 frames per ms, one millisecond over eight hours.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {user_file(".wav", "tone-2s.wav"), "upload_unsupported_type"},
      {user_file("notes.txt", "tone-2s.wav"), "upload_unsupported_type"},
      {user_file("noext", "tone-2s.wav"), "upload_unsupported_type"},
      {account_dir_ / "x.mp3", "upload_not_found"},
      {account_dir_ / "missing.wav", "upload_not_found"},
      {account_dir_ / "x.wav", "upload_empty"},
      {user_file("voice.ogg", "tone-opus.ogg"), "upload_unsupported_codec"},
      {user_file("notes.mp3", "notes.mp3"), "upload_unreadable"},
      {user_file("long.wav", "declared-8h-1ms.wav"), "upload_too_long"},
      {user_file("hum.wav", "rate-500hz.wav"), "upload_unreadable"},
  };
  for (const auto& [path, code] : cases) {
    auto refused = import(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), code) << path;
  }
  // Checked once after the loop: a row, folder or event left by any of the cases would still be
  // there.
  expect_nothing_written();
}

TEST_F(RecordingImport, DuringAnAccountSwitchEveryImportIsRefusedBeforeTheFileIsLookedAt) {
  accounts::set_account_switch_in_progress(true);
  // On its own, missing.txt would be refused for its type or its absence. Getting the
  // account-switch code instead shows that this check comes first.
  for (const fs::path& path : {user_file("talk.wav", "tone-2s.wav"), account_dir_ / "missing.txt"}) {
    auto refused = import(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "upload_switching_accounts");
  }
  expect_nothing_written();
}

TEST_F(RecordingImport, StemOfSpacesGetsTheDateAndTimeAsTitle) {
  // The stem is three spaces. The name still counts as a WAV, but nothing is left of the title
  // after trimming.
  auto meeting = import(user_file("   .wav", "tone-2s.wav"));
  ASSERT_TRUE(meeting) << meeting.error();
  EXPECT_EQ(meeting->title, "Meeting Mar 5, 3:07 PM");
  // The bytes ff fe are not valid UTF-8, so this stem cannot serve as a title either and the date
  // is used. In the next line the spaces and the tab around "Standup" are trimmed.
  EXPECT_EQ(imported_recording_title("/a/\xff\xfe.wav", clock_.now()), "Meeting Mar 5, 3:07 PM");
  EXPECT_EQ(imported_recording_title("/a/  Standup \t.flac", clock_.now()), "Standup");
  // Five past midnight checks the 12-hour clock at its edge: hour 0 has to be written as 12 AM.
  clock_.set_now(std::chrono::sys_days(std::chrono::year{2024} / 12 / 25) + 0h + 5min);
  EXPECT_EQ(imported_recording_title("/a/ .wav", clock_.now()), "Meeting Dec 25, 12:05 AM");
}

TEST_F(RecordingImport, CapturedModeComesFromTheSettings) {
  using settings::TranscriptionMode;
  // An empty meetings value means that no separate mode is set for meetings, and the general mode
  // decides.
  struct Case {
    std::optional<TranscriptionMode> meetings;
    TranscriptionMode general;
    std::string captured;
  };
  // The last two cases set the two modes against each other, so they pass only if the meetings
  // mode wins. Local is stored as "device".
  const std::vector<Case> cases = {
      {std::nullopt, TranscriptionMode::Cloud, "cloud"},
      {std::nullopt, TranscriptionMode::Local, "device"},
      {TranscriptionMode::Local, TranscriptionMode::Cloud, "device"},
      {TranscriptionMode::Cloud, TranscriptionMode::Local, "cloud"},
  };
  const fs::path path = user_file("talk.wav", "tone-2s.wav");
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) {
      s.meetings_transcription_mode = c.meetings;
      s.transcription_mode = c.general;
    }));
    // Gives each case its own id from the clock, without leaning on the step to the next free
    // millisecond.
    clock_.advance(1s);
    auto meeting = import(path);
    ASSERT_TRUE(meeting) << meeting.error();
    EXPECT_EQ(meeting->captured_mode, c.captured);
  }
}

TEST_F(RecordingImport, TwoImportsInOneMillisecondGetTwoIdsAndTwoFolders) {
  // The clock stands still between the two imports, so both start from the same millisecond. The
  // second finds the folder taken and moves one further, and its started_at moves with the id.
  const fs::path path = user_file("talk.wav", "tone-2s.wav");
  auto first = import(path);
  auto second = import(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->id, "mtg-" + std::to_string(kNowMs));
  EXPECT_EQ(second->id, "mtg-" + std::to_string(kNowMs + 1));
  EXPECT_EQ(second->started_at, kNowMs + 1);
  EXPECT_TRUE(fs::is_directory(account_.meetings_dir() / first->id));
  EXPECT_TRUE(fs::is_directory(account_.meetings_dir() / second->id));
  EXPECT_EQ(handoffs_.size(), 2u);
}

TEST_F(RecordingImport, FailedInsertRemovesOnlyTheFolderThisImportMade) {
  // A row holds the id already, but no folder does: the folder is made, the INSERT fails.
  const std::string id = "mtg-" + std::to_string(kNowMs);
  // The id is chosen by looking for a free folder, not a free row. This row therefore goes
  // unnoticed until the INSERT, when the new folder already exists and has to be taken away again.
  account_.exec("INSERT INTO meetings (id, title, source, started_at) VALUES ('" + id + "', 'x', 'x', 1)");
  // And a recording's folder of the next millisecond is not this import's to remove.
  orvalo::testing::write_file(account_.meetings_dir() / ("mtg-" + std::to_string(kNowMs + 1)) / "mic.wav", "x");
  auto refused = import(user_file("talk.wav", "tone-2s.wav"));
  ASSERT_FALSE(refused);
  // SQLite's own message is passed on here, not one of the upload codes.
  EXPECT_NE(refused.error().find("UNIQUE"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(account_.meetings_dir() / id));
  // Cleaning up must go by the exact id: the neighbouring folder, with its recording, stays.
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / ("mtg-" + std::to_string(kNowMs + 1)) / "mic.wav"));
  EXPECT_TRUE(handoffs_.empty());
  EXPECT_TRUE(account_.events().empty());
}

TEST_F(RecordingImport, WorkerThatCannotStartIsTheError) {
  // By the time the worker is started the row is already written, so this failure comes too late
  // for a refusal that leaves nothing behind. The start error is returned unchanged.
  options_.start_worker = [](RecordingImportContext, std::string, fs::path, std::string) {
    return std::expected<void, std::string>(std::unexpected(std::string("Resource temporarily unavailable")));
  };
  auto refused = import(user_file("talk.wav", "tone-2s.wav"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE status = 'processing'"), 1);  // as it was left
}

// The real worker thread: the import answers at once; the worker's outcome follows.
TEST_F(RecordingImport, WorkerThreadConvertsAndReports) {
  // An empty function makes the import start its real thread.
  options_.start_worker = {};
  bool transcribed = false;
  auto ctx = context();
  // Runs on the worker thread and writes a local of this test through a reference, so the test
  // must not read the flag or return before the worker is done.
  ctx.transcribe = [&](const MeetingStorage&, std::string_view) -> std::expected<void, std::string> {
    transcribed = true;
    return {};
  };
  auto meeting = import_recording_as_meeting(ctx, user_file("talk.flac", "tone.flac"), options_);
  ASSERT_TRUE(meeting) << meeting.error();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (running_upload_workers() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The count must be back at zero before transcribed is read and the files are checked.
  ASSERT_EQ(running_upload_workers(), 0u);
  EXPECT_TRUE(transcribed);
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / meeting->id / "meeting.wav"));
  // Decoding and resampling may shift the length by a few frames, hence 5 ms of tolerance around
  // the 2 seconds of the fixture.
  EXPECT_NEAR(static_cast<double>(load_meeting(account_.db_path(), meeting->id)->duration_ms), 2000.0, 5.0);
}

// Truncations and byte flips of each fixture, with a fixed seed, through the import and then the
// worker (run on this thread): each ends in success or one of the codes, and a failure leaves no
// row, no folder and no .part file.
TEST_F(RecordingImport, DamagedFilesEndInSuccessOrACodeAndLeaveNothingBehind) {
  // The refused type and the account switch are left out on purpose: each file here has an
  // accepted extension and no switch is running, so either code would be an error.
  const std::set<std::string> codes = {"upload_not_found", "upload_empty", "upload_unreadable",
                                       "upload_unsupported_codec", "upload_too_long"};
  int succeeded = 0;
  int worker_runs = 0;
  int direct = 0;
  // The worker runs on this thread once the import has answered.
  std::optional<std::tuple<RecordingImportContext, std::string, fs::path, std::string>> pending;
  // Keeps the arguments instead of running the worker at once, so the import has returned before
  // the conversion starts and both run in a fixed order on one thread.
  options_.start_worker = [&](RecordingImportContext ctx, std::string id, fs::path source,
                              std::string extension) -> std::expected<void, std::string> {
    pending.emplace(std::move(ctx), std::move(id), std::move(source), std::move(extension));
    return {};
  };
  // With a fixed seed, a failing round comes up again in the next run with the same standard
  // library and the same fixture files.
  std::mt19937 random(51);
  const std::vector<std::pair<std::string, std::string>> fixtures = {
      {"tone.mp3", "mp3"}, {"tone.m4a", "m4a"}, {"tone.aac", "aac"}, {"tone.flac", "flac"},
      {"tone.ogg", "ogg"}, {"tone-2s.wav", "wav"}, {"tone.aiff", "aiff"}, {"tone-alac.m4a", "m4a"},
  };
  for (const auto& [name, ext] : fixtures) {
    const std::string clean = orvalo::testing::read_file(fixture(name));
    // The ranges below end at size - 1, which would wrap around for an empty file.
    ASSERT_FALSE(clean.empty());
    // Even rounds cut the file short and odd rounds flip bits, so each of the eight fixtures gets
    // 20 of either kind, 320 rounds in all.
    for (int round = 0; round < 40; ++round) {
      std::string bytes = clean;
      if (round % 2 == 0) {
        // The new size runs from 0 to one less than the original, so at least one byte is lost and
        // an empty file is possible.
        bytes.resize(std::uniform_int_distribution<std::size_t>(0, clean.size() - 1)(random));
      } else {
        const int flips = std::uniform_int_distribution<int>(1, 16)(random);
        for (int f = 0; f < flips; ++f) {
          // Headers are where parsers go wrong: half of the flips fall in the first 4 KiB.
          const std::size_t limit = (f % 2 == 0) ? std::min<std::size_t>(4096, bytes.size()) : bytes.size();
          // XOR with a single set bit changes exactly one bit of the chosen byte: bit 3 turns 0x41
          // into 0x49. Two flips may hit the same bit and cancel out, so a round can leave the
          // file unchanged.
          bytes[std::uniform_int_distribution<std::size_t>(0, limit - 1)(random)] ^=
              static_cast<char>(1 << std::uniform_int_distribution<int>(0, 7)(random));
        }
      }
      const fs::path path = account_dir_ / ("damaged." + ext);
      orvalo::testing::write_file(path, bytes);
      // Each import gets an id of its own, which the search through the failure events below
      // relies on.
      clock_.advance(1s);
      SCOPED_TRACE(name + " round " + std::to_string(round));
      // Without this, a refused file would seem to have been handed over, because the arguments of
      // the round before would still be there.
      pending.reset();
      auto meeting = import(path);
      if (pending) {
        ++worker_runs;
        // The arguments are passed as lvalues, so pending keeps its contents and still shows
        // afterwards that a hand-off took place.
        std::apply([](auto&&... a) { convert_recording_to_meeting_wav(a...); }, *pending);
      }
      if (!meeting) {
        // A refusal must come before the hand-off, otherwise a worker would run for a meeting the
        // caller was told does not exist.
        EXPECT_FALSE(pending.has_value());
        EXPECT_TRUE(codes.contains(meeting.error())) << meeting.error();
        // The worker gets the refused file too, as if the import had let it through.
        const std::string id = "mtg-direct-" + std::to_string(++direct);
        // Makes the row and folder the import would have left, since the worker expects both and
        // has to remove them when it fails.
        account_.insert_import_row(id);
        convert_recording_to_meeting_wav(context(), id, path, ext);
        // The worker may still succeed on a file the import refused, so either outcome is accepted
        // and the presence of meeting.wav decides which one is checked.
        if (fs::exists(account_.meetings_dir() / id / "meeting.wav")) {
          ++succeeded;
        } else {
          // Events are never cleared between rounds, so the list keeps growing. The newest is
          // last, and it must name this id.
          const auto failed = account_.events("meeting-upload-failed");
          ASSERT_FALSE(failed.empty());
          EXPECT_NE(failed.back().payload.find(id), std::string::npos);
          EXPECT_TRUE(codes.contains(nlohmann::json::parse(failed.back().payload).at("error").get<std::string>()));
          EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = '" + id + "'"), 0);
          EXPECT_FALSE(fs::exists(account_.meetings_dir() / id));
        }
      } else {
        const auto failed = account_.events("meeting-upload-failed");
        // The last failure may belong to an earlier round. Only one that carries this meeting's id
        // means that this worker run failed.
        const bool worker_failed = !failed.empty() && failed.back().payload.find(meeting->id) != std::string::npos;
        if (worker_failed) {
          const auto code = nlohmann::json::parse(failed.back().payload).at("error").get<std::string>();
          EXPECT_TRUE(codes.contains(code)) << code;
          EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = '" + meeting->id + "'"), 0);
          EXPECT_FALSE(fs::exists(account_.meetings_dir() / meeting->id));
        } else {
          ++succeeded;
          EXPECT_TRUE(fs::exists(account_.meetings_dir() / meeting->id / "meeting.wav"));
          // The finished file must not leave its unfinished .part version next to it.
          EXPECT_FALSE(fs::exists(account_.meetings_dir() / meeting->id / "meeting.wav.part"));
        }
      }
    }
  }
  // Nothing half-made anywhere: every folder left belongs to a meeting row with its meeting.wav.
  for (const auto& entry : fs::directory_iterator(account_.meetings_dir())) {
    const std::string id = entry.path().filename().string();
    // Together with the count below this checks both directions: no folder without a row, and no
    // more rows than successes.
    EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = '" + id + "'"), 1) << id;
    EXPECT_TRUE(fs::exists(entry.path() / "meeting.wav")) << id;
    EXPECT_FALSE(fs::exists(entry.path() / "meeting.wav.part")) << id;
  }
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), succeeded);
  // Guards against a run in which every file is refused and the checks on success never execute.
  EXPECT_GT(succeeded, 0);
  // worker_runs counts accepted files only, while succeeded also includes direct runs. A larger
  // worker_runs therefore proves that at least one accepted file failed in the worker.
  EXPECT_GT(worker_runs, succeeded);  // some damage is only found by the worker
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
