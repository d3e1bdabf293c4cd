// The Read Aloud voice following the dictation language, over a fake catalogue, and the
// dictation language change that starts it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "logging/log.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/state.h"
#include "shortcut/dictation_language.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "tray/tray.h"
#include "tray/voice_sync.h"

namespace orvalo::tray {
namespace {

TtsVoiceOption voice(std::string id, std::string locale) { return {id, id, locale}; }

// A catalogue that counts its requests and can be held until released.
struct FakeCatalogue {
  std::vector<TtsVoiceOption> voices = {voice("geffen_32", "en-US"), voice("imogen_32", "en-GB"),
                                        voice("beatrice_32", "en-US"), voice("amelie_fr", "fr-FR"),
                                        voice("claude_fr", "fr-CA"), voice("hans_de", "de-DE")};
  std::mutex mutex;
  std::condition_variable cv;
  int requests = 0;
  int answered = 0;  // requests that have returned
  bool hold = false;
  std::function<void()> during;  // runs inside the request

  VoiceCatalogSource source(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    VoiceCatalogSource s;
    s.fetch = [this]() -> std::expected<std::vector<TtsVoiceOption>, std::string> {
      std::unique_lock lock(mutex);
      ++requests;
      cv.wait(lock, [&] { return !hold; });
      if (during) during();
      ++answered;
      cv.notify_all();
      return voices;
    };
    s.limit = limit;
    return s;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return requests;
  }
  // Waits until every request made so far has returned (a fetch that timed out for its caller
  // still runs on a thread of its own); false on timeout.
  bool wait_answered(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return answered == requests; });
  }
};

class VoiceSync : public ::testing::Test {
 protected:
  void SetUp() override { set_voice_catalog_source(catalogue.source()); }
  void TearDown() override {
    catalogue.release();
    EXPECT_TRUE(catalogue.wait_answered()) << "a catalogue request still runs";
    set_voice_catalog_source({});
  }
  void settings_are(std::string language, std::string tts_voice, std::map<std::string, std::string> by_language = {}) {
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) {
      s.selected_language = language;
      s.tts_voice = tts_voice;
      s.tts_voices_by_language = by_language;
    }));
  }
  testing::TempEnv env;
  FakeCatalogue catalogue;
  testing::RecordingEmitter emitter;
};

TEST_F(VoiceSync, AutoAndEmptyLanguagesLeaveTheVoiceAlone) {
  settings_are("auto", "hans_de");
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "auto", "hans_de"), "hans_de");
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "", "hans_de"), "hans_de");
  EXPECT_EQ(catalogue.count(), 0);
  EXPECT_EQ(emitter.count("read-aloud-voice-changed"), 0u);
}

TEST_F(VoiceSync, AnEnglishDefaultVoiceNeedsNoRequest) {
  settings_are("en", "geffen_32");
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "en", "geffen_32"), "geffen_32");
  EXPECT_EQ(catalogue.count(), 0);
  EXPECT_TRUE(settings::get_settings().tts_voices_by_language.empty());
}

TEST_F(VoiceSync, EnglishToFrenchAndBack) {
  settings_are("fr", "imogen_32");
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "fr", "imogen_32"), "amelie_fr");
  auto s = settings::get_settings();
  EXPECT_EQ(s.tts_voice, "amelie_fr");
  EXPECT_EQ(s.tts_voices_by_language.at("fr"), "amelie_fr");
  ASSERT_EQ(emitter.count("read-aloud-voice-changed"), 1u);
  EXPECT_EQ(emitter.named("read-aloud-voice-changed")[0].payload, "amelie_fr");
  EXPECT_EQ(emitter.named("read-aloud-voice-changed")[0].window, "*");

  // Back to English: no voice remembered for it, so the preferred English voice.
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& x) { x.selected_language = "en"; }));
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "en", "amelie_fr"), "beatrice_32");
  EXPECT_EQ(settings::get_settings().tts_voices_by_language.at("en"), "beatrice_32");
  // The catalogue came from the cache.
  EXPECT_EQ(catalogue.count(), 1);

  // A remembered English voice wins when offered.
  settings_are("en", "amelie_fr", {{"en", "imogen_32"}});
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "en", "amelie_fr"), "imogen_32");
}

TEST_F(VoiceSync, ARememberedVoiceNoLongerOfferedIsPassedOver) {
  settings_are("fr", "hans_de", {{"fr", "retired_fr"}});
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "fr", "hans_de"), "amelie_fr");
  EXPECT_EQ(settings::get_settings().tts_voices_by_language.at("fr"), "amelie_fr");

  // The current voice fits the language: kept and remembered, nothing announced.
  settings_are("fr", "claude_fr");
  testing::RecordingEmitter quiet;
  EXPECT_EQ(sync_read_aloud_voice(&quiet, "fr", "claude_fr"), "claude_fr");
  EXPECT_EQ(settings::get_settings().tts_voices_by_language.at("fr"), "claude_fr");
  EXPECT_EQ(quiet.count("read-aloud-voice-changed"), 0u);

  // No voice for the language at all.
  settings_are("ja", "hans_de");
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "ja", "hans_de"), "hans_de");
  EXPECT_FALSE(settings::get_settings().tts_voices_by_language.contains("ja"));
}

TEST_F(VoiceSync, NoAnswerInTheLimitWarnsOnceAndAsksAgainNextTime) {
  catalogue.hold = true;
  set_voice_catalog_source(catalogue.source(std::chrono::milliseconds(200)));
  settings_are("fr", "imogen_32");
  logging::LogCapture log;
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "fr", "imogen_32"), "imogen_32");
  const auto warnings = log.messages(logging::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Read Aloud voice catalog unavailable: Read Aloud voice catalog timed out");
  EXPECT_EQ(settings::get_settings().tts_voice, "imogen_32");
  catalogue.release();
  // The next call starts a fetch of its own.
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "fr", "imogen_32"), "amelie_fr");
  EXPECT_EQ(catalogue.count(), 2);
}

TEST_F(VoiceSync, AUserChangeDuringTheFetchWins) {
  settings_are("fr", "imogen_32");
  catalogue.during = [] {
    settings::write_settings([] {
      auto s = settings::get_settings();
      s.tts_voice = "hans_de";
      return s;
    }());
  };
  EXPECT_EQ(sync_read_aloud_voice(&emitter, "fr", "imogen_32"), "hans_de");
  auto s = settings::get_settings();
  EXPECT_EQ(s.tts_voice, "hans_de");
  EXPECT_FALSE(s.tts_voices_by_language.contains("fr"));
  EXPECT_EQ(emitter.count("read-aloud-voice-changed"), 0u);
}

TEST(VoiceLocale, MatchesTheLanguagePart) {
  struct Case {
    std::optional<std::string> locale;
    std::string language;
    bool match;
  } cases[] = {{"fr-FR", "fr", true}, {"fr_CA", "fr", true}, {"fr", "fr", true}, {"fra", "fr", false},
               {"en-US", "fr", false}, {std::nullopt, "fr", false}, {"zh-CN", "zh-Hans", true}};
  for (const auto& c : cases)
    EXPECT_EQ(locale_matches_language({"v", "v", c.locale}, c.language), c.match) << c.locale.value_or("-");
}

// ---- the language change ----

class DictationLanguage : public VoiceSync {};

TEST_F(DictationLanguage, TheSameCodeOnlySendsTheEvent) {
  settings_are("de", "hans_de");
  shell::StateMap state;
  auto recorder = std::make_unique<shell::RecordingTrayIndicator>();
  auto* indicator = recorder.get();
  state.manage(std::make_shared<TrayIcon>(std::move(recorder), "Orvalo v1"));
  auto sink = std::make_shared<testing::RecordingEmitter>();
  shortcut::set_dictation_language(state, sink, "de");
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].window, "main");
  EXPECT_EQ(sink->events()[0].event, "dictation-language-changed");
  EXPECT_EQ(sink->events()[0].payload, "de");
  EXPECT_EQ(indicator->menu_count(), 0);
}

TEST_F(DictationLanguage, ANewCodeSavesRebuildsSyncsTheVoiceAndSendsTheEvent) {
  settings_are("en", "imogen_32");
  std::mutex m;
  std::condition_variable cv;
  auto sink = std::make_shared<testing::RecordingEmitter>();
  sink->on_emit([&](const testing::EmittedEvent&) { cv.notify_all(); });
  // The voice sync runs on this runtime's pool: the state, destroyed first, joins it before the
  // condition it notifies goes.
  shell::StateMap state;
  state.manage(std::make_shared<runtime::Runtime>());
  auto recorder = std::make_unique<shell::RecordingTrayIndicator>();
  auto* indicator = recorder.get();
  state.manage(std::make_shared<TrayIcon>(std::move(recorder), "Orvalo v1"));
  shortcut::set_dictation_language(state, sink, "fr");
  EXPECT_EQ(settings::get_settings().selected_language, "fr");
  EXPECT_EQ(indicator->menu_count(), 1);
  std::function<const shell::TrayMenuItem*(const std::vector<shell::TrayMenuItem>&)> fr =
      [&](const std::vector<shell::TrayMenuItem>& items) -> const shell::TrayMenuItem* {
    for (const auto& i : items) {
      if (i.id == "dictation_language_fr") return &i;
      if (auto in = fr(i.children)) return in;
    }
    return nullptr;
  };
  ASSERT_NE(fr(indicator->menu()), nullptr);
  EXPECT_TRUE(fr(indicator->menu())->checked);
  auto main = sink->named("dictation-language-changed");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].payload, "fr");
  // The voice sync runs in the background and announces the French voice.
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return sink->count("read-aloud-voice-changed") == 1; }));
  EXPECT_EQ(sink->named("read-aloud-voice-changed")[0].payload, "amelie_fr");
}

}  // namespace
}  // namespace orvalo::tray
