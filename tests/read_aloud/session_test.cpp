// The read-aloud session on a scripted synthesiser, a recording player and virtual time: what it
// announces, records and plays, how it follows jumps and stops, what it keeps for export, and how
// it hands the speech over to a newer one.
#include "read_aloud/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <limits>
#include <stdexcept>

#include "logging/log.h"
#include "narration/chunking.h"
#include "session_fixture.h"

namespace orvalo::read_aloud::test {
namespace {

// These three pieces must match the cuts of `prepare_reading` byte for byte. `kB` and `kC` start
// with a space because the chunker leaves the separating space at the head of the following chunk,
// so joining the chunks gives back the text. By `count_words` they hold 7, 28 and 26 words, and
// the expected offsets and seconds below follow from those counts.
const std::string kA = "The first sentence is short and sweet.";
const std::string kB =
    " The second sentence carries a few more words so that it fills the next chunk nicely and goes on for a"
    " while longer than the first one did.";
const std::string kC =
    " The third sentence closes the text with a lot of words that take the running length past the second"
    " target of two hundred and forty bytes.";
const std::string kText = kA + kB + kC;

// Guards the tests that script replies by chunk text: `FakeSynth` looks its replies and holds up
// by the exact string, so a different cut would make them silently miss.
std::vector<std::string> three_chunks() {
  auto chunks = prepare_reading(kText, false).chunks;
  EXPECT_EQ(chunks, (std::vector<std::string>{kA, kB, kC})) << "the fixture text must cut into three chunks";
  return chunks;
}

// Mirrors the default reply of `FakeSynth`; a played chunk can thus be told from its bytes alone.
std::string audio_of(const std::string& chunk) { return "audio:" + chunk; }

// Returns -1 when the query can't be prepared, stepped or read, so a broken database fails a check
// for 0 rows instead of passing as an empty table.
std::int64_t history_rows(const testing::HistoryFixture& history) {
  auto db = history.db();
  auto stmt = db.prepare("SELECT COUNT(*) FROM transcription_history");
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->get<std::int64_t>(0).value_or(-1);
}

TEST_F(SessionTest, WithoutAProviderOrWithoutWordsNothingHappens) {
  testing::HistoryFixture history;
  deps_.history = history.history;
  struct Case {
    const char* name;
    settings::TtsProvider provider;
    std::string text;
  };
  // White space and zero-width characters get a real provider, so the text alone must end the
  // session there; the first case has good text and lacks only the provider.
  for (const auto& c : std::vector<Case>{{"provider none", settings::TtsProvider::None, kText},
                                         {"white space", settings::TtsProvider::Speechify, " \n\t  \n"},
                                         {"zero-width", settings::TtsProvider::Speechify, "\u200B\u200C \u200D\uFEFF\n"}}) {
    update([&](auto& s) { s.tts_provider = c.provider; });
    // Having nothing to read counts as success, not as an error.
    EXPECT_TRUE(read_aloud_session(deps_, c.text)) << c.name;
  }
  EXPECT_TRUE(emitter_->events().empty()) << "no history-updated, no session event";
  EXPECT_TRUE(synth_.calls().empty());
  EXPECT_EQ(history_rows(history), 0);
  EXPECT_EQ(holds_.load(), 0);
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
}

TEST_F(SessionTest, ASignInIsNeededForTheCloudVoice) {
  deps_.needs_sign_in = [] { return true; };
  auto done = read_aloud_session(deps_, kText);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Sign in to use cloud Read Aloud");
  EXPECT_TRUE(synth_.calls().empty());
  // The refusal comes before the media is paused, so there is nothing to give back either.
  EXPECT_EQ(holds_.load(), 0);
}

TEST_F(SessionTest, AReadingAnnouncesRecordsAndPlaysEveryChunkInOrder) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The time zone is fixed before the store is used because the row's title below is a wall-clock
  // text: at any other offset the expected midnight would differ.
  testing::HistoryFixture history;
  deps_.history = history.history;
  update([](auto& s) {
    s.selected_language = "fr";
    s.read_aloud_speed = 1.25;
  });
  std::vector<std::pair<std::string, std::string>> resolved;
  // The resolver gets the selected language and the stored voice; the voice it returns, not the
  // stored one, must reach each synthesiser call.
  deps_.cloud_voice = [&](const std::string& language, const std::string& voice) {
    resolved.emplace_back(language, voice);
    return std::string("fr_voice");
  };
  const auto chunks = three_chunks();
  // Zero-width characters never reach the text, the chunks or the row.
  const std::string with_marks = "The first\u200B sentence is short and sweet." + kB + kC;

  ASSERT_TRUE(read_aloud_session(deps_, with_marks));

  // One entry means the voice is resolved once per reading rather than once per chunk.
  EXPECT_EQ(resolved, (std::vector<std::pair<std::string, std::string>>{{"fr", "beatrice_32"}}));
  const auto calls = synth_.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].text, chunks[i]);
    EXPECT_EQ(calls[i].voice, "fr_voice");
    // Only the first chunk opens the speech; later ones are marked as continuing it.
    EXPECT_EQ(calls[i].continuation, i != 0);
  }
  // The rate is kept in whole hundredths: a speed of 1.25 becomes 125.
  EXPECT_EQ(controls_.rate->value.load(), 125u);

  // Each chunk sends buffering twice (on, then off), then its chunk event, and its seconds once it
  // has been played. The audio-available event comes a single time, ahead of the first chunk
  // event.
  EXPECT_EQ(session_events(),
            (std::vector<std::string>{"read-aloud-text", "read-aloud-buffering", "read-aloud-buffering",
                                      "read-aloud-audio-available", "read-aloud-chunk", "orvalo-read-aloud-seconds",
                                      "read-aloud-buffering", "read-aloud-buffering", "read-aloud-chunk",
                                      "orvalo-read-aloud-seconds", "read-aloud-buffering", "read-aloud-buffering",
                                      "read-aloud-chunk", "orvalo-read-aloud-seconds"}));
  const auto text = emitter_->named("read-aloud-text").at(0);
  EXPECT_EQ(text.window, "*");
  const std::uint64_t w0 = count_words(chunks[0]), w1 = count_words(chunks[1]), w2 = count_words(chunks[2]);
  // Offsets are running word counts, here 0, 7 and 7 + 28 = 35. The text is the one without
  // zero-width characters, so words counted in it line up with the marks.
  EXPECT_EQ(text.payload, (nlohmann::json{{"text", kText}, {"wordOffsets", {0, w0, w0 + w1}}, {"voiceMode", "cloud"}}));
  const auto buffering = emitter_->named("read-aloud-buffering");
  for (std::size_t i = 0; i < buffering.size(); ++i) EXPECT_EQ(buffering[i].payload, i % 2 == 0) << i;
  const auto chunk_events = emitter_->named("read-aloud-chunk");
  // The chunk index counts from 0 while the total is a plain count, so the last of three chunks is
  // 2 of 3. Its marks start again at 0 ms, and `wordOffset` places them in the whole text.
  EXPECT_EQ(chunk_events[2].payload,
            (nlohmann::json{{"marks", word_marks(w2)}, {"wordOffset", w0 + w1}, {"chunk", 2}, {"total", 3}}));
  const auto seconds = emitter_->named("orvalo-read-aloud-seconds");
  EXPECT_EQ(seconds[0].window, "main");
  // With 7 words the last mark ends at 300 * 6 + 250 = 2050 ms, so the event carries 2.05.
  EXPECT_DOUBLE_EQ(seconds[0].payload.get<double>(), (300.0 * (w0 - 1) + 250.0) / 1000.0) << "last t1";
  EXPECT_EQ(emitter_->named("read-aloud-audio-available").at(0).window, "main");

  const auto played = player_.played();
  ASSERT_EQ(played.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(played[i].audio, audio_of(chunks[i]));
    // The chunk control packs the index into the low 32 bits and the total into the high 32. The
    // jump control used in later tests is laid out differently: chunk high, word low.
    EXPECT_EQ(played[i].current_chunk, i | (std::uint64_t{3} << 32));
  }
  {
    std::lock_guard lock(session_audio_->mutex);
    ASSERT_EQ(session_audio_->value.size(), 3u);
    const auto& kept = *session_audio_->value[1];
    EXPECT_EQ(std::string(kept.begin(), kept.end()), audio_of(chunks[1]));
  }

  auto db = history.db();
  auto row = db.prepare("SELECT file_name, timestamp, saved, title, transcription_text, kind, app_bundle_id, app_name "
                        "FROM transcription_history");
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->step().value_or(false));
  const std::int64_t t = history.now();
  EXPECT_EQ(row->get<std::string>(0).value_or(""), "read-" + std::to_string(t));
  EXPECT_EQ(row->get<std::int64_t>(1).value_or(0), t);
  // The fallbacks here and for the bundle id below differ from the expected value on purpose, so a
  // column that can't be read fails the check.
  EXPECT_EQ(row->get<std::int64_t>(2).value_or(1), 0);
  // The day is padded to two characters, hence the two spaces before the 1.
  EXPECT_EQ(row->get<std::string>(3).value_or(""), "January  1, 2026 - 12:00AM") << "the history store's title";
  EXPECT_EQ(row->get<std::string>(4).value_or(""), kText);
  EXPECT_EQ(row->get<std::string>(5).value_or(""), "read_aloud");
  EXPECT_FALSE(row->get<std::optional<std::string>>(6).value_or(std::string("x")).has_value());
  EXPECT_EQ(row->get<std::string>(7).value_or(""), "Notes");
  EXPECT_EQ(history.updates(), 1u);

  EXPECT_EQ(holds_.load(), 1);
  EXPECT_EQ(releases_.load(), 1);
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(controls_.chunk->value.load(), tts::kNone64);
}

// The target chunk is clamped to the last one but the word is kept: chunk 9, word 2 becomes chunk
// 2, word 2, which starts at 300 * 2 = 600 ms.
TEST_F(SessionTest, AJumpBeyondTheLastChunkPlaysTheLastFromTheWordAsked) {
  const auto chunks = three_chunks();
  // While chunk 0 plays, the panel asks for chunk 9, word 2.
  player_.during(0, [&](const tts::SpeechTurn&) { controls_.jump->value = (std::uint64_t{9} << 32) | 2; });

  ASSERT_TRUE(read_aloud_session(deps_, kText));

  const auto played = player_.played();
  ASSERT_EQ(played.size(), 2u) << "chunk 1 is skipped";
  EXPECT_EQ(played[1].audio, audio_of(chunks[2]));
  EXPECT_EQ(played[1].seek, 600u) << "t0 of word 2";
  const auto seconds = emitter_->named("orvalo-read-aloud-seconds");
  ASSERT_EQ(seconds.size(), 1u) << "none for the interrupted chunk 0";
  const std::size_t words = count_words(chunks[2]);
  // Only the part heard is counted: 26 words end at 300 * 25 + 250 = 7750 ms, less the 600 ms
  // skipped, which gives 7.15 s.
  EXPECT_DOUBLE_EQ(seconds[0].payload.get<double>(), (300.0 * (words - 1) + 250.0 - 600.0) / 1000.0);
}

TEST_F(SessionTest, AJumpToTheChunkBeingFetchedKeepsTheFetch) {
  const auto chunks = three_chunks();
  // The hold has to be in place before the session starts, since chunk 1 is requested while chunk
  // 0 is still being handled.
  synth_.hold(chunks[1]);
  // The session blocks until the reading ends, so it runs on a thread of its own while the test
  // steers it through the controls.
  auto session = std::async(std::launch::async, [&] { return read_aloud_session(deps_, kText); });
  ASSERT_TRUE(synth_.wait_until_waiting(chunks[1]));
  // The session waits for chunk 1 (after chunk 0 has played): a jump to chunk 1, word 3.
  ASSERT_TRUE(testing::eventually([&] { return player_.played().size() == 1 && overlay::READ_ALOUD_BUFFERING.load(); }));
  controls_.jump->value = (std::uint64_t{1} << 32) | 3;
  // The session resets the control to `kNone64` when it takes a jump. Releasing the chunk before
  // that could let it start with no seek, and the check for 900 ms would depend on timing.
  ASSERT_TRUE(testing::eventually([&] { return controls_.jump->value.load() == tts::kNone64; })) << "taken while waiting";
  synth_.release(chunks[1]);
  ASSERT_TRUE(session.get());

  EXPECT_EQ(synth_.calls_for(chunks[1]), 1u) << "the fetch under way was kept";
  EXPECT_EQ(synth_.aborted(), 0u);
  const auto played = player_.played();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[1].audio, audio_of(chunks[1]));
  EXPECT_EQ(played[1].seek, 900u) << "t0 of word 3";
}

TEST_F(SessionTest, AStopWhileWaitingEndsWithinOnePoll) {
  const auto chunks = three_chunks();
  synth_.hold(chunks[0]);
  auto session = std::async(std::launch::async, [&] { return read_aloud_session(deps_, kText); });
  ASSERT_TRUE(synth_.wait_until_waiting(chunks[0]));
  // More than two polls show that the session is in its waiting loop, not merely on the way to it,
  // when the stop arrives.
  ASSERT_TRUE(testing::eventually([&] { return poll_.polls() > 2; }));
  const auto stopped_at = clock_.monotonic();
  controls_.stop->value = true;
  ASSERT_TRUE(session.get());
  // Time here is virtual and moves with the polls, so the bound doesn't depend on how fast the
  // machine is.
  EXPECT_LE(clock_.monotonic() - stopped_at, kAudioPoll);

  EXPECT_TRUE(player_.played().empty());
  // The fetch runs on its own thread and may notice the cancel after the session has returned; the
  // fake looks at the token about once a millisecond while it is held.
  EXPECT_TRUE(testing::eventually([&] { return synth_.aborted() == 1; })) << "the awaited fetch is aborted";
  const auto buffering = emitter_->named("read-aloud-buffering");
  ASSERT_EQ(buffering.size(), 2u);
  EXPECT_EQ(buffering[1].payload, false) << "still sent after a stop";
  EXPECT_FALSE(overlay::READ_ALOUD_BUFFERING.load());
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(releases_.load(), 1);
}

TEST_F(SessionTest, MarksThatAreNotAnArrayArePassedOnAndSecondsComeFromTheWords) {
  logging::LogCapture logs;
  const auto chunks = three_chunks();
  const std::string audio = "mp3";
  // The inner braces hold a string and a value, which nlohmann turns into the object {"odd": true}
  // rather than an array.
  for (const auto& chunk : chunks) synth_.reply(chunk, tts::SpeechAudio{{audio.begin(), audio.end()}, {{"odd", true}}});

  ASSERT_TRUE(read_aloud_session(deps_, kText));

  const auto chunk_events = emitter_->named("read-aloud-chunk");
  ASSERT_EQ(chunk_events.size(), 3u);
  EXPECT_EQ(chunk_events[0].payload["marks"], (nlohmann::json{{"odd", true}}));
  const auto seconds = emitter_->named("orvalo-read-aloud-seconds");
  ASSERT_EQ(seconds.size(), 3u);
  // Without usable marks the length is estimated at 2.5 words a second: 28 words give 11.2 s.
  EXPECT_DOUBLE_EQ(seconds[1].payload.get<double>(), static_cast<double>(count_words(chunks[1])) / 2.5);
  // The log counts chunks from 1, so this is the chunk with index 0, with its 7 words.
  EXPECT_TRUE(logs.contains("read_aloud: MARKS/WORDS MISMATCH on chunk 1 — 0 marks vs " +
                            std::to_string(count_words(chunks[0])) + " words (highlight will drift)"));
}

TEST_F(SessionTest, AChunkStartedPastItsLastWordReportsNoSeconds) {
  // Two chunks: the second has five words and no marks; the reader jumps into it at word 7.
  const std::string first = "One two three four five six seven eight nine ten eleven twelve.";
  const std::string second = " Five words in this one.";
  const auto chunks = prepare_reading(first + second, false).chunks;
  ASSERT_EQ(chunks, (std::vector<std::string>{first, second}));
  const std::string audio = "mp3";
  // The scripted reply replaces the fake's default, which would supply a mark for each of the five
  // words.
  synth_.reply(second, tts::SpeechAudio{{audio.begin(), audio.end()}, nlohmann::json::array()});
  synth_.hold(second);
  auto session = std::async(std::launch::async, [&] { return read_aloud_session(deps_, first + second); });
  ASSERT_TRUE(synth_.wait_until_waiting(second));
  ASSERT_TRUE(testing::eventually([&] { return player_.played().size() == 1 && overlay::READ_ALOUD_BUFFERING.load(); }));
  // Word 7 lies past the chunk's five words. The chunk is still played, but no time is left to
  // count, and the session sends no event rather than a zero or negative one.
  controls_.jump->value = (std::uint64_t{1} << 32) | 7;
  ASSERT_TRUE(testing::eventually([&] { return controls_.jump->value.load() == tts::kNone64; }));
  synth_.release(second);
  ASSERT_TRUE(session.get());
  ASSERT_EQ(player_.played().size(), 2u);
  EXPECT_EQ(emitter_->named("orvalo-read-aloud-seconds").size(), 1u) << "only the first chunk reports seconds";
}

TEST_F(SessionTest, FailuresPassUnchangedAndRestoreTheFlagsAndMedia) {
  const auto chunks = three_chunks();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"synthesis", [&] { synth_.reply(chunks[1], std::unexpected(std::string("Orvalo TTS speech error (500): boom"))); },
       "Orvalo TTS speech error (500): boom"},
      {"stall", [&] { player_.fail(player_.played().size(), "audio-stalled:Default"); }, "audio-stalled:Default"},
  };
  int expected_releases = 0;
  for (const auto& c : cases) {
    SessionTest::reset_flags();
    c.arrange();
    auto done = read_aloud_session(deps_, kText);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_FALSE(overlay::TTS_PLAYING.load()) << c.name;
    // The counter runs on through the cases, so each failed session must release the media exactly
    // once.
    EXPECT_EQ(releases_.load(), ++expected_releases) << c.name;
    EXPECT_EQ(controls_.jump->value.load(), tts::kNone64);
  }
}

TEST_F(SessionTest, ATaskThatThrowsEndsTheSessionWithItsTextAndRestoresTheTurn) {
  three_chunks();
  // Copies of the working functions, put back at the start of each case so that only one of the
  // two tasks throws.
  const ChunkSynthesizer synthesize = deps_.synthesize;
  const ChunkPlayer play = deps_.play;
  struct Case {
    const char* name;
    bool fetch_throws;
    std::string error;
  };
  int expected_releases = 0;
  for (const auto& c : std::vector<Case>{{"fetch", true, "TTS fetch task failed: worker gone"},
                                         {"playback", false, "TTS playback task failed: device gone"}}) {
    SessionTest::reset_flags();
    deps_.synthesize = synthesize;
    deps_.play = play;
    if (c.fetch_throws) {
      deps_.synthesize = [](const std::string&, const std::string&, bool,
                            const core::CancelToken&) -> std::expected<tts::SpeechAudio, std::string> {
        throw std::runtime_error("worker gone");
      };
    } else {
      deps_.play = [](std::vector<std::uint8_t>, const std::optional<std::string>&,
                      const tts::SpeechTurn&) -> std::expected<void, std::string> {
        throw std::runtime_error("device gone");
      };
    }
    auto done = read_aloud_session(deps_, kText);
    ASSERT_FALSE(done) << c.name;
    // The exception doesn't leave the session: its text comes back as the error, behind a prefix
    // that tells which task failed.
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_FALSE(overlay::TTS_PLAYING.load()) << c.name;
    EXPECT_EQ(releases_.load(), ++expected_releases) << c.name << ": the media pause is given back";
    EXPECT_EQ(controls_.jump->value.load(), tts::kNone64) << c.name;
  }
  // The first case fails before there is audio to play, and in the second the throwing function
  // stands in for the fake player.
  EXPECT_TRUE(player_.played().empty());
}

TEST_F(SessionTest, TheNextChunkIsUnderWayBeforeAChunkPlays) {
  const auto chunks = three_chunks();
  // `FakeSynth` lists a chunk as waiting only while it is held, so without the hold the early
  // request couldn't be observed.
  synth_.hold(chunks[1]);
  bool requested_before_playing = false;
  player_.during(0, [&](const tts::SpeechTurn&) {
    requested_before_playing = synth_.wait_until_waiting(chunks[1], 5s);
    // The release must come from inside the play: the session needs chunk 1 next, and nothing else
    // in the test would let it go.
    synth_.release(chunks[1]);
  });

  ASSERT_TRUE(read_aloud_session(deps_, kText));

  EXPECT_TRUE(requested_before_playing) << "chunk 1 is asked for as soon as chunk 0 arrived, not after it played";
  EXPECT_EQ(synth_.calls_for(chunks[1]), 1u);
  EXPECT_EQ(player_.played().size(), 3u);
}

TEST_F(SessionTest, AudioPastTheExportCapIsNotKeptButALaterSmallerChunkIs) {
  const auto chunks = three_chunks();
  auto bytes = [](std::size_t n) { return tts::SpeechAudio{std::vector<std::uint8_t>(n, 7), word_marks(1)}; };
  constexpr std::size_t kMiB = 1024 * 1024;
  // A refused chunk doesn't count towards the total: after 30 MiB the second 30 is turned away,
  // and 30 + 20 = 50 MiB still fits because the limit itself is allowed.
  synth_.reply(chunks[0], bytes(30 * kMiB));
  synth_.reply(chunks[1], bytes(30 * kMiB));  // 60 MiB in all: over the cap
  synth_.reply(chunks[2], bytes(20 * kMiB));  // 50 MiB exactly: kept
  logging::LogCapture logs;

  ASSERT_TRUE(read_aloud_session(deps_, kText));

  std::lock_guard lock(session_audio_->mutex);
  // A chunk that isn't kept leaves an empty slot, so positions still match chunk indices.
  ASSERT_EQ(session_audio_->value.size(), 3u);
  EXPECT_TRUE(session_audio_->value[0].has_value());
  EXPECT_FALSE(session_audio_->value[1].has_value());
  ASSERT_TRUE(session_audio_->value[2].has_value());
  EXPECT_EQ(session_audio_->value[2]->size(), 20 * kMiB);
  EXPECT_EQ(emitter_->count("read-aloud-audio-available"), 1u);
  // 31457280 is 30 * 1024 * 1024, the first chunk alone; the log's chunk 2 is the one with index
  // 1.
  EXPECT_TRUE(logs.contains("read_aloud: session audio cap reached (31457280 bytes held) — chunk 2 not retained for export"));
  EXPECT_EQ(player_.played().size(), 3u) << "every chunk still plays";
}

TEST_F(SessionTest, ANewerSessionTakesOverWithOneMediaPauseAndOneResume) {
  const auto chunks = three_chunks();
  // The first session's chunk 0 "plays" until it is told to stop or is taken over.
  std::promise<void> first_playing;
  // Play numbers run over both sessions: 0 belongs to the first, 1 to 3 to the newer one.
  player_.during(0, [&](const tts::SpeechTurn& turn) {
    first_playing.set_value();
    ASSERT_TRUE(testing::eventually([&] { return turn.should_stop(); }));
  });
  std::atomic<bool> first_done{false};
  bool playing_in_newer = false;
  std::uint64_t seek_in_newer = 0;
  // The newer session's first chunk: after the first session has ended, speech is still playing
  // (so the panel's pause and seek act), and a seek set now stays for the player.
  player_.during(1, [&](const tts::SpeechTurn&) {
    // Waiting for the first session to return means its cleanup has already run. If that cleanup
    // cleared the playing flag or the seek, the values read from here on would show it.
    ASSERT_TRUE(testing::eventually([&] { return first_done.load(); }));
    playing_in_newer = overlay::TTS_PLAYING.load();
    controls_.seek->value = 1234;
  });
  // The fake takes the seek out of the control when a play starts and records it before running
  // this action, outside its lock. The last record is therefore this play's own, and calling
  // `played()` here can't deadlock.
  player_.during(2, [&](const tts::SpeechTurn&) { seek_in_newer = player_.played().back().seek; });

  auto first = std::async(std::launch::async, [&] {
    auto done = read_aloud_session(deps_, kText);
    first_done = true;
    return done;
  });
  // The newer session may start only once the first is in play 0; otherwise the play numbers above
  // could go to the wrong session.
  first_playing.get_future().wait();
  ASSERT_TRUE(read_aloud_session(deps_, kText));
  // Being taken over is a normal end, so the older session reports success.
  ASSERT_TRUE(first.get());

  EXPECT_TRUE(playing_in_newer);
  EXPECT_EQ(seek_in_newer, 1234u);
  EXPECT_EQ(player_.played().size(), 4u) << "one chunk of the first, three of the newer";
  EXPECT_EQ(holds_.load(), 1) << "one media pause";
  EXPECT_EQ(releases_.load(), 1) << "one resume, at the newer session's end";
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
}

TEST(FrontmostSnapshot, SecondsEventIsNullWhenNotFinite) {
  testing::RecordingEmitter emitter;
  emit_read_aloud_seconds(emitter, std::numeric_limits<double>::infinity());
  emit_read_aloud_seconds(emitter, 2.5);
  const auto events = emitter.named("orvalo-read-aloud-seconds");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "main");
  // JSON has no infinity. nlohmann would keep one as a float and write null only when dumping, so
  // this checks that the payload itself already holds null.
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].payload, 2.5);
}

}  // namespace
}  // namespace orvalo::read_aloud::test
