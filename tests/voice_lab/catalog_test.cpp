/*
 * Checks how the speech worker's voice catalogue is parsed: hand-built JSON goes through
 * catalog_from, which answers either a full catalogue or the one word "unavailable". The last test
 * takes the same path through voice_lab_catalog and a local HTTP server. The builders return a
 * well-formed catalogue by default, so a test spoils one part and knows which part caused the
 * answer.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/json/codec.h"
#include "support/fake_http_server.h"
#include "voice_lab/catalog.h"

namespace orvalo::voice_lab {
namespace {

// None of the JSON built here carries tones, so this list has to come from the parser's side. It
// is compared as a vector, so a changed order fails as well as a changed word.
const std::vector<std::string> kTones = {"excited", "happy",    "warm",    "calm",       "playful",
                                         "serious", "dramatic", "deadpan", "whispering", "sad"};

nlohmann::json voice(const std::string& name) {
  return {{"name", name}, {"label", name + " label"}, {"gender", "female"}, {"accent", "british"}};
}

// A null languages argument leaves the key out, which is a different case from an empty array.
nlohmann::json catalog_with(nlohmann::json voices, nlohmann::json languages = {"en", "de"}) {
  nlohmann::json c = {{"engine", "soniox"}, {"default", "Beatrice"}, {"voices", std::move(voices)}};
  if (!languages.is_null()) c["languages"] = std::move(languages);
  return c;
}

TEST(VoiceLabCatalogue, UnavailableCases) {
  nlohmann::json twenty = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(voice("v" + std::to_string(i)));
  // Each spoiled copy keeps nineteen good voices and one bad one: a single bad entry refuses the
  // whole catalogue instead of being skipped.
  auto one_bad = twenty;
  one_bad[7].erase("gender");
  auto bad_type = twenty;
  bad_type[3]["accent"] = 5;
  auto bad_label = twenty;
  bad_label[2]["label"] = 5;
  struct Case { std::string what; nlohmann::json catalog; };
  const Case cases[] = {
      {"no voices", catalog_with(nlohmann::json::array())},
      {"voices not an array", catalog_with(nlohmann::json::object())},
      {"empty languages", catalog_with(twenty, nlohmann::json::array())},
      {"no languages key", catalog_with(twenty, nullptr)},
      {"one voice without gender", catalog_with(one_bad)},
      {"an accent that is a number", catalog_with(bad_type)},
      {"a label that is a number", catalog_with(bad_label)},
      {"a language that is a number", catalog_with(twenty, {"en", 3})},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_from(c.catalog), std::unexpected(std::string("unavailable"))) << c.what;
}

TEST(VoiceLabCatalogue, VoicesKeepTheirOrderAndOnlyFourFields) {
  auto no_label = voice("Carl");
  no_label.erase("label");
  auto null_label = voice("Dora");
  null_label["label"] = nullptr;
  auto extra = voice("Ed");
  extra["preview_url"] = "https://example.invalid/ed.mp3";
  // Carl has no label key and Dora has a null one. Both must parse to nullopt, and Carl's is then
  // encoded as an explicit null.
  const auto got = catalog_from(catalog_with({voice("Zed"), no_label, null_label, extra}));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->voices.size(), 4u);
  EXPECT_EQ(got->voices[0].name, "Zed") << "the worker's order, not sorted";
  EXPECT_EQ(got->voices[1].label, std::nullopt);
  EXPECT_EQ(got->voices[2].label, std::nullopt);
  EXPECT_EQ(got->default_voice, "Beatrice");
  EXPECT_EQ(got->languages, (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(got->tones, kTones);
  const std::string encoded = core::json::encode(*got);
  EXPECT_EQ(encoded.find("preview_url"), std::string::npos);
  EXPECT_NE(encoded.find(R"({"name":"Carl","label":null,"gender":"female","accent":"british"})"), std::string::npos);
  EXPECT_TRUE(encoded.starts_with(R"({"default_voice":"Beatrice","voices":[)"));
}

TEST(VoiceLabCatalogue, DefaultVoiceForms) {
  struct Case { nlohmann::json fallback; std::string default_voice; };
  // Null stands for a missing key here. An empty string is kept as it is, while a number or no key
  // gives "Adrian", even though the catalogue lists just the voice "A".
  const Case cases[] = {{"", ""}, {"Nova", "Nova"}, {7, "Adrian"}, {nullptr, "Adrian"}};
  for (const auto& c : cases) {
    auto catalog = catalog_with({voice("A")});
    if (c.fallback.is_null()) catalog.erase("default");
    else catalog["default"] = c.fallback;
    const auto got = catalog_from(catalog);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->default_voice, c.default_voice) << c.fallback.dump();
    EXPECT_EQ(got->tones, kTones) << "always the same ten tones";
  }
}

TEST(VoiceLabCatalogue, FetchedFromTheSpeechWorker) {
  testing::FakeHttpServer worker;
  // The handler captures body by reference, so assigning it later changes the next answer.
  std::string body = catalog_with({voice("A")}).dump();
  worker.route("GET", "/voices", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  worker.start();
  auto got = voice_lab_catalog({.base_url = worker.url()});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->voices.at(0).name, "A");
  body = R"({"engine":"other","voices":[],"languages":["en"]})";
  EXPECT_EQ(voice_lab_catalog({.base_url = worker.url()}), std::unexpected(std::string("unavailable")));
}

}  // namespace
}  // namespace orvalo::voice_lab
