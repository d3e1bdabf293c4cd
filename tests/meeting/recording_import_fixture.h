// What the recording-import tests share: audio files generated on first use (PCM WAV written by
// the test, coded files made with the ffmpeg tool), and an account with a migrated history.db, a
// meetings folder, a history manager and a headless application whose main window hears events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../history/history_fixture.h"
#include "app/context.h"
#include "core/sqlite.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/deletion.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "support/recording_emitter.h"
#include "support/recording_fixtures.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting::upload::test {

namespace fs = std::filesystem;

// Generated audio files, one folder per test process, made when first asked for.
class RecordingFixtures {
 public:
  static RecordingFixtures& instance() {
    static RecordingFixtures fixtures;
    return fixtures;
  }
  ~RecordingFixtures() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The named fixture (see make()); fails the test when it cannot be made.
  fs::path get(const std::string& name) {
    std::lock_guard lock(mutex_);
    fs::create_directories(dir_);
    const fs::path path = dir_ / name;
    if (!fs::exists(path)) make(name, path);
    EXPECT_TRUE(fs::exists(path)) << "fixture " << name << " could not be made";
    return path;
  }

  // A new empty folder among the fixtures, removed with them when the test program ends.
  fs::path scratch(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    const fs::path path = dir_ / (prefix + "-" + std::to_string(++scratch_count_));
    fs::create_directories(path);
    return path;
  }

 private:
  RecordingFixtures() : dir_(orvalo::testing::make_temp_folder("recording-fixtures")) {}

  void ffmpeg(const std::vector<std::string>& args) {
    std::string error;
    EXPECT_TRUE(orvalo::testing::run_ffmpeg(args, &error)) << error;
  }
  void encode(const std::string& from, const fs::path& to, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"-i", (dir_ / from).string()};
    if (!fs::exists(dir_ / from)) make(from, dir_ / from);
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(to.string());
    ffmpeg(args);
  }

  void make(const std::string& name, const fs::path& path) {
    using orvalo::testing::test_tone;
    using orvalo::testing::write_pcm_wav;
    auto tone = [](std::uint32_t rate) {
      return [rate](std::uint64_t f, unsigned c) { return test_tone(f, c, rate); };
    };
    if (name == "tone-44k-stereo-10s.wav") write_pcm_wav(path, 44100, 2, 441000, tone(44100));
    else if (name == "mono-16k-1234.5ms.wav") write_pcm_wav(path, 16000, 1, 19752, tone(16000));
    else if (name == "tone-2s.wav") write_pcm_wav(path, 44100, 2, 88200, tone(44100));
    else if (name == "tone-2s-48k.wav") write_pcm_wav(path, 48000, 1, 96000, tone(48000));
    else if (name == "short-80ms.wav") write_pcm_wav(path, 16000, 1, 1280, tone(16000));
    else if (name == "rate-500hz.wav") write_pcm_wav(path, 500, 1, 1000, tone(500));
    else if (name == "declared-8h-1ms.wav") orvalo::testing::write_declared_wav(path, 16000, 1, 28'800'001ULL * 16);
    else if (name == "notes.mp3") orvalo::testing::write_file(path, "These are my notes, not a recording.\n");
    else if (name == "tone.mp3") encode("tone-2s.wav", path, {"-c:a", "libmp3lame", "-b:a", "128k"});
    else if (name == "tone.m4a") encode("tone-2s.wav", path, {"-c:a", "aac", "-b:a", "96k"});
    else if (name == "tone-alac.m4a") encode("tone-2s.wav", path, {"-c:a", "alac"});
    else if (name == "tone.aac") encode("tone-2s.wav", path, {"-c:a", "aac", "-f", "adts"});
    else if (name == "tone.flac") encode("tone-2s.wav", path, {"-c:a", "flac"});
    else if (name == "tone.ogg") encode("tone-2s.wav", path, {"-c:a", "libvorbis", "-q:a", "3"});
    else if (name == "tone.aiff") encode("tone-2s.wav", path, {"-c:a", "pcm_s16be"});
    else if (name == "video.mp4") {
      // A video track first, then the audio: the first track with an allowed decoder is taken.
      if (!fs::exists(dir_ / "tone-2s.wav")) make("tone-2s.wav", dir_ / "tone-2s.wav");
      ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=2", "-i", (dir_ / "tone-2s.wav").string(),
              "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", path.string()});
    }
    else if (name == "tone-opus.ogg") encode("tone-2s-48k.wav", path, {"-c:a", "libopus", "-b:a", "32k"});
    else if (name == "damaged.ogg") {
      const fs::path clean = get_unlocked("tone.ogg");
      EXPECT_TRUE(orvalo::testing::remux_with_damaged_packets(clean, path, "ogg", {10, 20, 30}));
    } else if (name == "chained.ogg") {
      // Two logical streams one after the other, as a new stream begins partway.
      const fs::path first = get_unlocked("tone.ogg");
      const fs::path second = dir_ / "second.ogg";
      encode("tone-2s-48k.wav", second, {"-c:a", "libvorbis", "-q:a", "3"});
      orvalo::testing::write_file(path, orvalo::testing::read_file(first) + orvalo::testing::read_file(second));
    } else if (name == "rate-change.mp3") {
      // Two MP3 streams at different rates, one after the other: the decoded buffers change rate.
      const fs::path a = dir_ / "part-44k.mp3", b = dir_ / "part-22k.mp3";
      encode("tone-2s.wav", a, {"-ac", "1", "-ar", "44100", "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"});
      encode("tone-2s.wav", b, {"-ac", "1", "-ar", "22050", "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"});
      orvalo::testing::write_file(path, orvalo::testing::read_file(a) + orvalo::testing::read_file(b));
    } else {
      ADD_FAILURE() << "no fixture named " << name;
    }
  }
  fs::path get_unlocked(const std::string& name) {
    fs::create_directories(dir_);
    const fs::path path = dir_ / name;
    if (!fs::exists(path)) make(name, path);
    return path;
  }

  std::mutex mutex_;
  fs::path dir_;
  int scratch_count_ = 0;
};

inline fs::path fixture(const std::string& name) { return RecordingFixtures::instance().get(name); }
inline fs::path scratch_folder(const std::string& prefix) { return RecordingFixtures::instance().scratch(prefix); }

// An account: history.db migrated, a meetings folder, a history manager in the application state,
// and a headless application with a main window.
class MeetingAccount {
 public:
  MeetingAccount() {
    settings::reset_stores_for_tests();
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig main;
    main.label = main_window::kMainWindowLabel;
    context.windows = {main};
    auto built = shell::AppBuilder().options(options).build(context);
    EXPECT_TRUE(built) << built.error();
    app_ = std::move(*built);
    app_->state().manage(history_.history);
    meetings_dir_ = history_.folder / "meetings";
    fs::create_directories(meetings_dir_);
    app_->headless()->flush();
    app_->headless()->clear_recordings();
  }
  ~MeetingAccount() {
    app_.reset();
    settings::reset_stores_for_tests();
  }

  MeetingStorage storage() { return MeetingStorage{.db_path = db_path(), .meetings_dir = meetings_dir_, .app = app_.get()}; }
  fs::path db_path() const { return history::database_path(history_.folder); }
  const fs::path& meetings_dir() const { return meetings_dir_; }
  shell::App& app() { return *app_; }
  orvalo::testing::RecordingEmitter& history_events() { return *history_.emitter; }

  core::sqlite::Database db() { return history_.db(); }
  std::int64_t count(const std::string& sql) { return db().query_value<std::int64_t>(sql).value(); }
  void exec(const std::string& sql) {
    auto done = db().exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  // A meeting row in "processing" as the import writes it, with a segment and a history entry.
  void insert_import_row(const std::string& id) {
    exec("INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, has_system_audio, "
         "attendees, captured_mode) VALUES ('" + id + "', 't', 'upload', 'general', 1, 0, 'processing', 1, '[]', 'device');"
         "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('" + id + "', 'you', 0, 1, 'x');"
         "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, kind) VALUES ('" +
         id + "', 1, 0, 't', 't', 'meeting');");
    fs::create_directories(meetings_dir_ / id);
  }

  // Events delivered to windows, as {label, name, payload text}.
  struct Event {
    std::string label, name, payload;
  };
  std::vector<Event> events(std::string_view name = {}) {
    app_->headless()->flush();
    std::vector<Event> out;
    for (const auto& e : app_->headless()->events())
      if (name.empty() || e.event == name) out.push_back({e.label, e.event, e.payload_json});
    return out;
  }

 private:
  orvalo::testing::HistoryFixture history_;  // its TempEnv isolates HOME, XDG_* and TMPDIR
  std::unique_ptr<shell::App> app_;
  fs::path meetings_dir_;
};

}  // namespace orvalo::managers::meeting::upload::test
