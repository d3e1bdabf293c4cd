// save_read_aloud_audio through the dispatcher: the session's kept chunks, a scripted save dialog,
// the settings store in a temporary folder, and the file, log line and usage record it leaves.
#include "commands/read_aloud_audio_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "audio_provenance/audio_provenance.h"
#include "audio_provenance/wav_fixture.h"
#include "command_harness.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "read_aloud/session_audio.h"
#include "settings/settings_store.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using audio_provenance::test::Bytes;
using audio_provenance::test::concat;
using audio_provenance::test::pcm16_wav;
using audio_provenance::test::ramp;
using settings::AppSettings;
using settings::TranscriptionMode;

// A file that cannot be opened gives empty Bytes, not an exception, so a save that wrote nothing
// shows up as a failed comparison. Binary mode keeps every byte as it was written.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Built from a range, so zero bytes inside the data stay in the string instead of ending it.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class SaveReadAloudAudio : public ::testing::Test {
 protected:
  // The scripted dialog records the options it was given, then runs during_dialog if a test set
  // one, then returns next. That order lets a test change the settings while the dialog is still
  // open. The lambda captures this, so it reads the members as they stand at the time of the call.
  // The onboarding flag is global, so it is cleared here and again in the destructor to keep one
  // test from affecting another.
  SaveReadAloudAudio() {
    overlay::ONBOARDING_ACTIVE = false;
    state.manage(std::make_shared<shell::SaveDialogs>(shell::SaveDialogs{[this](const shell::SaveDialogOptions& o) {
      shown.push_back(o);
      if (during_dialog) during_dialog();
      return next;
    }}));
  }
  ~SaveReadAloudAudio() override { overlay::ONBOARDING_ACTIVE = false; }

  // The session's entries (nullopt: a chunk whose audio never arrived).
  void session(std::vector<std::optional<Bytes>> entries) {
    // The state is registered on the first call only, so a test that never calls session() runs
    // with no session audio state at all. Later calls replace the entries in the same shared
    // object, under its mutex.
    if (!audio) {
      audio = std::make_shared<read_aloud::ReadAloudSessionAudio>();
      state.manage(audio);
    }
    std::lock_guard lock(audio->mutex);
    audio->value = std::move(entries);
  }
  void choose(const fs::path& path) { next = std::optional<shell::FileLocation>(shell::FileLocation::from_path(path)); }
  // ASSERT_TRUE in a void helper returns from the helper only: the test is marked as failed but
  // its body goes on. A nullopt mode leaves Read Aloud without a mode of its own.
  void read_aloud_mode(std::optional<TranscriptionMode> mode) {
    ASSERT_TRUE(settings::update_settings([&](AppSettings& s) { s.read_aloud_transcription_mode = mode; }));
  }

  // Sends the command and runs the queued tasks until the answer is in. The reply callback holds a
  // reference to the local answer, so the queue has to be drained before this returns. Without an
  // answer the test fails and gets a default InvokeResult instead of reading an empty optional.
  shell::InvokeResult save(const std::string& source = "overlay") {
    std::optional<shell::InvokeResult> answer;
    EXPECT_TRUE(dispatcher.handle(Call{"save_read_aloud_audio", nlohmann::json{{"source", source}}.dump(), "main",
                                       [&](shell::InvokeResult r) { answer = std::move(r); }}));
    tasks.drain();
    EXPECT_TRUE(answer) << "not answered";
    return answer.value_or(shell::InvokeResult{});
  }
  // An error travels as a JSON string, quotes included, so it is parsed to get the plain text.
  std::string error_of(const shell::InvokeResult& r) {
    EXPECT_FALSE(r.ok) << r.json;
    return nlohmann::json::parse(r.json).get<std::string>();
  }

  // Members are built in the order they are declared: env comes before target, which takes its
  // path from env.root(), and state, tasks and events come before the dispatcher that is handed
  // them and outlive it.
  orvalo::testing::TempEnv env;
  shell::StateMap state;
  harness::QueueExecutor tasks;
  orvalo::testing::RecordingEmitter events;
  Dispatcher dispatcher{default_command_bodies(), state, tasks, &events};
  std::shared_ptr<read_aloud::ReadAloudSessionAudio> audio;
  std::vector<shell::SaveDialogOptions> shown;
  std::function<void()> during_dialog;
  // By default the dialog answers with an empty location, which means cancelled. A test that wants
  // a file written must call choose() or set next.
  shell::SaveDialogAnswer next = std::optional<shell::FileLocation>();
  fs::path target = env.root() / "speech.mp3";
};

TEST_F(SaveReadAloudAudio, WithoutSessionAudioItAnswersNoAudioBeforeAnyDialog) {
  EXPECT_EQ(error_of(save()), "no_audio") << "no session state at all";
  // Three ways to have nothing to save: no entries, entries whose audio never arrived, and an
  // entry that arrived with zero bytes.
  for (const auto& entries : std::vector<std::vector<std::optional<Bytes>>>{
           {}, {std::nullopt, std::nullopt}, {Bytes{}}}) {
    session(entries);
    // A usable path is ready, so if the dialog were shown the command could go on to write the
    // file; the checks after the loop would then notice.
    choose(target);
    EXPECT_EQ(error_of(save()), "no_audio") << entries.size() << " entries";
  }
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SaveReadAloudAudio, ACloudSessionIsSavedAsMp3WithTheTagInFrontOfThePresentChunks) {
  // 5 and 6 bytes, which gives the 11 expected in the log line and the usage record. The different
  // endings show up a swapped order.
  const Bytes first = {0xFF, 0xFB, 0x90, 0x64, 0x01}, third = {0xFF, 0xFB, 0x90, 0x64, 0x03, 0x33};
  session({first, std::nullopt, third});
  choose(target);
  logging::LogCapture log;
  const auto r = save("listen");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "true");

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].file_name, "orvalo-read-aloud.mp3");
  EXPECT_EQ(shown[0].filters, (std::vector<shell::FileFilter>{{"MP3", {"mp3"}}}));
  EXPECT_FALSE(shown[0].title);
  EXPECT_FALSE(shown[0].directory);

  const Bytes saved = file_bytes(target);
  const Bytes tag = audio_provenance::id3_tag("cloud voice", ORVALO_VERSION);
  EXPECT_EQ(saved, concat({tag, first, third})) << "the present chunks in order, unchanged after the tag";
  ASSERT_GE(saved.size(), 10u);
  // The length 6 is given because the literal contains zero bytes; without it the string would end
  // after the version byte 4.
  EXPECT_EQ(text_of(Bytes(saved.begin(), saved.begin() + 6)), std::string("ID3\x04\x00\x00", 6));
  // An ID3v2 size is stored in four bytes of 7 bits each, high byte first: 00 00 01 48 (hex) would
  // be 128 + 72 = 200. It leaves out the 10-byte tag header, which is why 10 is added below.
  const std::size_t frames = (saved[6] << 21) | (saved[7] << 14) | (saved[8] << 7) | saved[9];
  EXPECT_EQ(tag.size(), 10 + frames);
  EXPECT_TRUE(log.contains("read_aloud: saved 11 bytes of session audio (+" + std::to_string(10 + frames) +
                           " bytes of provenance marking) to " + target.string()))
      << "the marking counts the tag header and its frames";

  const auto track = events.named("read-aloud-track");
  ASSERT_EQ(track.size(), 1u);
  EXPECT_EQ(track[0].window, "main");
  EXPECT_EQ(track[0].payload,
            (nlohmann::json{{"event", "read_aloud_audio_saved"}, {"source", "listen"}, {"bytes", 11}}));
}

TEST_F(SaveReadAloudAudio, AnOnDeviceSessionOfThreeWavChunksIsOfferedAsWavAndJoined) {
  read_aloud_mode(TranscriptionMode::Local);
  // Each ramp has its own start and length, so a lost, repeated or reordered chunk changes the
  // samples read back.
  const auto a = ramp(10, 240), b = ramp(-300, 17), c = ramp(900, 480);
  session({pcm16_wav(a), pcm16_wav(b), pcm16_wav(c)});
  const fs::path wav = env.root() / "reading.wav";
  choose(wav);
  ASSERT_TRUE(save().ok);

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].file_name, "orvalo-read-aloud.wav");
  EXPECT_EQ(shown[0].filters, (std::vector<shell::FileFilter>{{"WAV", {"wav"}}}));
  const Bytes saved = file_bytes(wav);
  // The RIFF size at offset 4 counts everything after its own first 8 bytes. The data size at
  // offset 40 covers the samples of all three chunks: 737 samples of 2 bytes, 1474 bytes.
  EXPECT_EQ(audio_provenance::test::u32_at(saved, 4), saved.size() - 8);
  EXPECT_EQ(audio_provenance::test::u32_at(saved, 40), (240u + 17u + 480u) * 2u);
  const auto back = audio_provenance::test::read_with_libsndfile(wav);
  ASSERT_TRUE(back.opened) << back.error;
  std::vector<std::int16_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(back.samples, all);
  EXPECT_EQ(back.software, std::string("Orvalo ") + ORVALO_VERSION + " \xE2\x80\x94 text-to-speech (on-device voice)");
  EXPECT_EQ(back.comment, audio_provenance::kDisclosure);
  ASSERT_EQ(events.count("read-aloud-track"), 1u);
  // Three whole input files with their 44-byte headers: 132 + 1474 = 1606, although the joined
  // file keeps a single header.
  EXPECT_EQ(events.named("read-aloud-track")[0].payload["bytes"], 3 * 44 + (240 + 17 + 480) * 2)
      << "the session's length before joining and marking";
}

TEST_F(SaveReadAloudAudio, ACancelledDialogAnswersFalseAndWritesNothing) {
  session({Bytes{1, 2, 3}});
  logging::LogCapture log;
  // No choose() call came before, so the dialog returns its default empty location. Cancelling
  // counts as a success with the value false, not as an error.
  const auto r = save();
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "false");
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(log.contains("read_aloud: saved"));
}

TEST_F(SaveReadAloudAudio, EachFailureAnswersItsTextAndSendsNoRecord) {
  session({Bytes{1, 2, 3}});
  struct Case {
    std::string name;
    shell::SaveDialogAnswer answer;
    std::string starts;
  };
  const fs::path missing_folder = env.root() / "no-such-folder" / "x.mp3";
  for (const Case& c : {
           Case{"a location that is no file", std::optional<shell::FileLocation>(shell::FileLocation::from_url("smb://nas/share/x.mp3")),
                "Invalid save path: the address is not a local file: smb://nas/share/x.mp3"},
           Case{"the dialog failed", std::unexpected(std::string("no display")), "Save dialog task failed: no display"},
           Case{"the folder is gone", std::optional<shell::FileLocation>(shell::FileLocation::from_path(missing_folder)),
                "Failed to save audio: No such file or directory"},
       }) {
    SCOPED_TRACE(c.name);
    next = c.answer;
    logging::LogCapture log;
    const std::string error = error_of(save());
    // Only the beginning is compared, so a message may carry further detail after the expected
    // text.
    EXPECT_EQ(error.substr(0, c.starts.size()), c.starts) << error;
    EXPECT_TRUE(events.events().empty());
    EXPECT_FALSE(log.contains("read_aloud: saved"));
  }
  EXPECT_FALSE(fs::exists(missing_folder));
}

TEST_F(SaveReadAloudAudio, AnExistingFileIsReplaced) {
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the save begins.
  std::ofstream(target, std::ios::binary) << "an older, much longer file that must not leave a tail behind";
  session({Bytes{0xFF, 0xFB, 0x10}});
  choose(target);
  ASSERT_TRUE(save().ok);
  EXPECT_EQ(file_bytes(target), concat({audio_provenance::id3_tag("cloud voice", ORVALO_VERSION), Bytes{0xFF, 0xFB, 0x10}}));
}

TEST_F(SaveReadAloudAudio, TheVoiceLabelFollowsTheModeAtSavingTime) {
  struct Case {
    std::string name;
    // before is the mode when the command starts; at_saving is set while the dialog is open. The
    // label must come from the second. In the onboarding case both are Local and the label is
    // still the cloud one.
    std::optional<TranscriptionMode> before, at_saving;
    bool onboarding;
    std::string label;
  };
  for (const Case& c : {
           Case{"cloud session saved after switching to the device", TranscriptionMode::Cloud, TranscriptionMode::Local, false,
                "on-device voice"},
           Case{"device session saved after switching to the cloud", TranscriptionMode::Local, TranscriptionMode::Cloud, false,
                "cloud voice"},
           Case{"onboarding counts as cloud", TranscriptionMode::Local, TranscriptionMode::Local, true, "cloud voice"},
           Case{"the dictation mode when Read Aloud has none", TranscriptionMode::Cloud, std::nullopt, false, "cloud voice"},
       }) {
    SCOPED_TRACE(c.name);
    read_aloud_mode(c.before);
    overlay::ONBOARDING_ACTIVE = c.onboarding;
    // The switch happens inside the dialog callback, after the command has started and before it
    // gets its path. The hook refers to c, and is replaced on the next round before another save
    // runs.
    during_dialog = [&] { read_aloud_mode(c.at_saving); };
    const Bytes mp3 = {0xFF, 0xFB, 0x90, 0x64};
    session({mp3});
    choose(target);
    ASSERT_TRUE(save().ok);
    EXPECT_EQ(file_bytes(target), concat({audio_provenance::id3_tag(c.label, ORVALO_VERSION), mp3}));
    const std::string saved = text_of(file_bytes(target));
    EXPECT_NE(saved.find("Orvalo Read Aloud (" + c.label + ")"), std::string::npos);
  }
}

TEST_F(SaveReadAloudAudio, AMissingSourceIsRefusedByTheCommandLayer) {
  session({Bytes{1}});
  std::optional<shell::InvokeResult> answer;
  // Called directly because save() always supplies a source. The session has audio, so the missing
  // key is the only reason for the refusal, and it comes before any dialog.
  dispatcher.handle(Call{"save_read_aloud_audio", "{}", "main", [&](shell::InvokeResult r) { answer = std::move(r); }});
  tasks.drain();
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "command save_read_aloud_audio missing required key source");
  EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace orvalo::commands
