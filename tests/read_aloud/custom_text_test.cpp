// Speaking a handed-over text: the three refusals come first and in their order; otherwise the
// trimmed text goes to a read-aloud session and its answer comes back.
#include "read_aloud/custom_text.h"

#include <gtest/gtest.h>

#include "history/history_fixture.h"
#include "overlay/overlay.h"

namespace orvalo::read_aloud {
namespace {

// One row of the table: mode and provider are stored as settings, `installed` answers the voice
// check, and `error` is the refusal expected for `text`.
struct Case {
  const char* name;
  settings::TranscriptionMode mode;
  bool installed;
  bool onboarding;
  settings::TtsProvider provider;
  std::string text;
  std::string error;  // empty: the session runs
};

TEST(SpeakCustomText, RefusalsComeInOrderBeforeAnythingIsSpoken) {
  using settings::TranscriptionMode;
  using settings::TtsProvider;
  const std::vector<Case> cases = {
      {"blank text", TranscriptionMode::Cloud, false, false, TtsProvider::Speechify, " \n  \t\n", "empty_text"},
      {"provider first", TranscriptionMode::Cloud, false, false, TtsProvider::None, "", "tts_disabled"},
      {"on-device voice missing", TranscriptionMode::Local, false, false, TtsProvider::Speechify, "Hello", "local_mode"},
      {"missing voice before the rest", TranscriptionMode::Local, false, false, TtsProvider::None, "", "local_mode"},
      {"onboarding speaks in the cloud", TranscriptionMode::Local, false, true, TtsProvider::Speechify, " Hi ", ""},
      {"voice installed", TranscriptionMode::Local, true, false, TtsProvider::Speechify, "Hi", ""},
  };
  for (const auto& c : cases) {
    testing::MemorySettings settings;
    auto s = settings::AppSettings::defaults();
    s.transcription_mode = c.mode;
    s.tts_provider = c.provider;
    settings.write_settings(s);
    // The flag is a global that outlives a row, so each row sets it anew.
    overlay::ONBOARDING_ACTIVE = c.onboarding;
    std::vector<std::string> sessions;
    CustomTextDeps deps{&settings, [&] { return c.installed; }, [&](const std::string& text) -> std::expected<void, std::string> {
                          sessions.push_back(text);
                          return {};
                        }};
    auto answer = speak_custom_text(deps, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << c.name;
      // Comparing the whole list also proves that the session was asked just once.
      EXPECT_EQ(sessions, (std::vector<std::string>{"Hi"})) << c.name << ": the trimmed text";
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.error) << c.name;
      EXPECT_TRUE(sessions.empty()) << c.name;
    }
  }
  overlay::ONBOARDING_ACTIVE = false;
}

TEST(SpeakCustomText, TheSessionsErrorIsTheAnswer) {
  testing::MemorySettings settings;
  auto s = settings::AppSettings::defaults();
  s.transcription_mode = settings::TranscriptionMode::Cloud;
  settings.write_settings(s);
  // No voice is installed, but cloud mode does not need one, so the call gets past the refusals
  // and reaches the session.
  CustomTextDeps deps{&settings, [] { return false; },
                      [](const std::string&) -> std::expected<void, std::string> {
                        return std::unexpected(std::string("Sign in to use cloud Read Aloud"));
                      }};
  auto answer = speak_custom_text(deps, "Read this.");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Sign in to use cloud Read Aloud");
}

}  // namespace
}  // namespace orvalo::read_aloud
