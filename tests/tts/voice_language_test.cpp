// Which cloud voice fits a language, and which ids a voice preview accepts.
#include "tts/voice_language.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalo::tts {
namespace {

// Only the part before the first "-" counts, in any case: "pt-PT" and "pt-BR" both come down to
// "pt".
TEST(VoiceMatchesLanguage, FollowsThePrimaryTagWithItsAliases) {
  struct Case {
    std::string id;
    std::optional<std::string> locale;
    std::string language;
    bool matches;
  };
  // "no" pairs with "nb" and "tl" with "fil", in either direction for the latter, but "nn" stays
  // apart from "no". Without a locale an ordinary voice fits only the empty language, while a
  // built-in English voice fits "en-US". With no "-" to cut at, "en_US" stays whole and differs
  // from "en".
  const Case cases[] = {
      {"v", "pt-PT", "pt-BR", true},
      {"v", "en-GB", "EN", true},
      {"geffen_32", "de-DE", "en", true},   // built-in English voice
      {"geffen_32", "de-DE", "de", false},  // ... and English only
      {"imogen_32", std::nullopt, "en-US", true},
      {"v", "no-NO", "nb", true},
      {"v", "tl-PH", "fil", true},
      {"v", "fil", "tl", true},
      {"v", "nn", "no", false},
      {"v", std::nullopt, "", true},
      {"v", std::nullopt, "en", false},
      {"v", "en-US", "en_US", false},  // only "-" cuts the tag
      {"v", "en_us", "EN_US", true},
      {"v", "FR-ca", "fr", true},
      {"v", "de-DE", "fr", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(voice_matches_language({c.id, "Name", c.locale}, c.language), c.matches)
        << c.id << " " << c.locale.value_or("(none)") << " for " << c.language;
  }
}

// Both ends of the length range are tried: 64 passes, 65 and 0 fail.
TEST(PreviewVoiceId, OneToSixtyFourSafeCharacters) {
  EXPECT_TRUE(is_preview_voice_id("beatrice_32"));
  EXPECT_TRUE(is_preview_voice_id("soniox.Adrian-2"));
  EXPECT_TRUE(is_preview_voice_id(std::string(64, 'a')));
  EXPECT_FALSE(is_preview_voice_id(std::string(65, 'a')));
  EXPECT_FALSE(is_preview_voice_id(""));
  // The colon is refused, so a key for an on-device voice cannot pass as a cloud voice id.
  EXPECT_FALSE(is_preview_voice_id("local:af_heart"));
  EXPECT_FALSE(is_preview_voice_id("a b"));
  EXPECT_FALSE(is_preview_voice_id("a/b"));
  // The last letter is two UTF-8 bytes outside ASCII.
  EXPECT_FALSE(is_preview_voice_id("caf\xc3\xa9"));
}

}  // namespace
}  // namespace orvalo::tts
