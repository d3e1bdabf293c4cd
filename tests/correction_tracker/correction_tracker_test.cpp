// The correction tracker: word normalisation, sound codes, Jaro-Winkler, the locate-and-compare
// detection with its log lines, the paste window and the one-card-at-a-time offer.
#include "correction_tracker/correction_tracker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "correction_tracker/types.h"
#include "logging/log.h"
#include "overlay/correction_card.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "support/fake_clock.h"

namespace orvalo::correction_tracker {
namespace {

TEST(CorrectionWords, NormalizeTrimsAsciiPunctuationOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"hello,", "hello"},       {"\"quoted\"", "quoted"}, {"(x)", "x"},         {"...", ""},
      {"don't", "don't"},        {"caf\u00e9!", "caf\u00e9"}, {"\u00bfque?", "\u00bfque"},  // U+00BF stops the trim
      {"~a_b~", "a_b"},          {"{[<>]}", ""},           {"a\x7f!", "a\x7f"},  // DEL stops it
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_word(in), out) << in;
}

TEST(CorrectionWords, PhoneticCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"smith", "25038"},
      {"12345", ""},
      {"", ""},
      {"aeiou", "0"},           // vowels collapse into one 0
      {"Smith", "S5038"},       // upper-case ASCII stays
      {"caf\u00e9", "207\u00e9"},  // alphabetic above U+00AA stays
      {"a-b.c", "012"},         // punctuation never enters the code
      {"\u00bd", "\u00bd"},     // a numeric character above U+00AA stays
      {"\u00d7", ""},           // not alphanumeric: dropped
      {"bbb", "1"},
      {"kc", "2"},              // k and c share a digit: one 2
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(phonetic_code(in), out) << in;
}

TEST(CorrectionWords, JaroWinklerReferencePairs) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  const Case cases[] = {
      {"martha", "marhta", 0.9611}, {"dwayne", "duane", 0.84},   {"dixon", "dicksonx", 0.8133},
      {"", "", 1.0},                {"abc", "", 0.0},            {"same", "same", 1.0},
      {"abc", "xyz", 0.0},
      {"abcd", "cdab", 0.0},          // two apart: outside the window of one
      {"caf\u00e9", "cafe", 0.8833},  // one code point differs, not two bytes
      {"transcribe", "transcript", 0.92},  // eight letters in common, the prefix bonus counts four
      {"kindergarten", "kinder", 0.9},
  };
  for (const auto& c : cases) EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 5e-4) << c.a << " / " << c.b;
  // Two digit-only words have empty codes: their code similarity is 1.0.
  EXPECT_NEAR(word_similarity("123", "456"), 0.6 * jaro_winkler("123", "456") + 0.4, 1e-9);
  EXPECT_NEAR(word_similarity("cafe", "caf\u00e9"), 0.8833, 5e-4);
  EXPECT_NEAR(word_similarity("Cafe", "cafe"), 1.0, 1e-9);  // lower-cased first
}

TEST(CorrectionDetection, PairsAndSkips) {
  struct Case {
    const char* what;
    const char* paste;
    const char* field;
    std::vector<DetectedCorrection> expected;
  };
  const Case cases[] = {
      {"cafe replaced by caf\u00e9", "see you at the cafe tomorrow", "Notes: see you at the caf\u00e9 tomorrow",
       {{"cafe", "caf\u00e9", 5}}},
      {"punctuation added", "see you at the cafe tomorrow", "see you, at the cafe tomorrow.", {}},
      {"case changed", "see you at the cafe tomorrow", "See you at the Cafe tomorrow", {}},
      {"one word, dissimilar", "hello", "banana", {}},
      {"one word, similar", "recieve", "receive", {{"recieve", "receive", 0}}},
      {"two words found later in the field", "wurld peace", "we want world peace", {{"wurld", "world", 2}}},
      {"five words, only two match", "alpha beta gamma delta epsilon", "alpha beta zzz yyy xxx", {}},
      {"empty field", "hello", "   ", {}},
      {"empty paste", "", "hello", {}},
      {"two corrections in word order", "the cafe near the resturant is open", "the caf\u00e9 near the restaurant is open",
       {{"cafe", "caf\u00e9", 1}, {"resturant", "restaurant", 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_corrections(c.paste, c.field), c.expected) << c.what;
}

TEST(CorrectionDetection, LogLinesNameLengthsNeverWords) {
  logging::LogCapture log;
  (void)find_corrections("alpha beta gamma delta epsilon", "alpha beta zzz yyy xxx");
  EXPECT_TRUE(log.contains("correction_tracker: best match only 2/5 words (need 3), skipping"));
  (void)find_corrections("see the cafe", "see the caf\u00e9");
  EXPECT_TRUE(log.contains("correction_tracker: detected correction <4 chars> \u2192 <4 chars> (confidence 0.88)"));
  (void)find_corrections("hello", "banana");
  EXPECT_TRUE(log.contains("correction_tracker: short-paste locator picked position 0"));
  bool rejected = false;
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find("caf"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("banana"), std::string::npos) << r.message;
    rejected = rejected || (r.message.starts_with("correction_tracker: rejected <5 chars> \u2192 <6 chars>") &&
                            r.message.ends_with("< 0.70)"));
  }
  EXPECT_TRUE(rejected);
}

// A headless application with the card's window and the tracker's states, on a fake clock.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    shell::WindowConfig card;
    card.label = overlay::kCorrectionCardLabel;
    card.visible = false;
    context.windows = {card};
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built);
    app = std::move(*built);
    app->manage(std::make_shared<correction_tracker::LastPasteRecord>());
    app->manage(std::make_shared<correction_tracker::CorrectionState>());
    set_clock(&clock);
  }
  void TearDown() override { set_clock(nullptr); }

  void paste(std::string text) {
    auto record = app->state().try_get<correction_tracker::LastPasteRecord>();
    std::lock_guard lock(record->mutex);
    record->value = correction_tracker::LastPaste{std::move(text), clock.monotonic()};
  }
  // The pairs shown on the card so far.
  std::vector<std::string> cards() {
    // The card is posted to the main thread, and its events are posted again from there.
    app->headless()->flush();
    app->headless()->flush();
    std::vector<std::string> out;
    for (const auto& e : app->headless()->events()) {
      if (e.event == "correction-card-data") out.push_back(e.payload_json);
    }
    return out;
  }
  std::optional<DetectedCorrection> pending() {
    auto state = app->state().try_get<correction_tracker::CorrectionState>();
    std::lock_guard lock(state->mutex);
    return state->value.pending;
  }
  void clear_pending() {
    auto state = app->state().try_get<correction_tracker::CorrectionState>();
    std::lock_guard lock(state->mutex);
    state->value.pending.reset();
  }

  testing::FakeClock clock;
  std::unique_ptr<shell::App> app;
};

TEST_F(TrackerTest, RecentPasteLastsUnder301WholeSeconds) {
  EXPECT_EQ(recent_paste(app->state()), std::nullopt);  // nothing pasted yet
  paste("hello there");
  EXPECT_EQ(recent_paste(app->state()), "hello there");
  clock.advance(std::chrono::milliseconds(300'999));
  EXPECT_EQ(recent_paste(app->state()), "hello there");
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(recent_paste(app->state()), std::nullopt);
  // A clock that reads earlier than the paste still counts as recent.
  paste("again");
  clock.advance(-std::chrono::seconds(10));
  EXPECT_EQ(recent_paste(app->state()), "again");
}

TEST_F(TrackerTest, CafeIsOfferedOnceOnTheCard) {
  paste("see you at the cafe tomorrow");
  offer_correction(*app, "see you at the caf\u00e9 tomorrow");
  EXPECT_EQ(cards(), std::vector<std::string>{R"({"from":"cafe","to":"café"})"});
  EXPECT_EQ(pending(), (DetectedCorrection{"cafe", "caf\u00e9", 4}));
  auto calls = app->headless()->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show correction_card"), calls.end());
  // Dismissed, then the same field settles again: not offered a second time.
  clear_pending();
  offer_correction(*app, "see you at the caf\u00e9 tomorrow");
  EXPECT_EQ(cards().size(), 1u);
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(TrackerTest, NothingIsOfferedForDissimilarEditsOrAfterSixMinutes) {
  paste("hello");
  offer_correction(*app, "banana");
  paste("see you at the cafe tomorrow");
  clock.advance(std::chrono::minutes(6));
  EXPECT_EQ(detect_corrections(app->state(), "see you at the caf\u00e9 tomorrow"), std::nullopt);
  offer_correction(*app, "see you at the caf\u00e9 tomorrow");
  EXPECT_TRUE(cards().empty());
  EXPECT_EQ(pending(), std::nullopt);
}

TEST_F(TrackerTest, ASecondCorrectionWaitsForThePendingOne) {
  paste("the cafe near the resturant is open");
  offer_correction(*app, "the caf\u00e9 near the resturant is open");
  ASSERT_EQ(cards().size(), 1u);
  // The user fixes the second word while the card is up: no second card.
  offer_correction(*app, "the caf\u00e9 near the restaurant is open");
  EXPECT_EQ(cards().size(), 1u);
  EXPECT_EQ(pending()->from, "cafe");
  // Answered: the next settled edit offers the waiting one.
  clear_pending();
  offer_correction(*app, "the caf\u00e9 near the restaurant is open");
  EXPECT_EQ(cards(), (std::vector<std::string>{R"({"from":"cafe","to":"café"})",
                                               R"({"from":"resturant","to":"restaurant"})"}));
}

TEST_F(TrackerTest, OfferLogNamesLengthsOnly) {
  logging::LogCapture log;
  paste("see the cafe");
  offer_correction(*app, "see the caf\u00e9");
  EXPECT_TRUE(log.contains("correction_watcher: dispatching show_correction_card for <4 chars> \u2192 <4 chars>"));
}

}  // namespace
}  // namespace orvalo::correction_tracker
