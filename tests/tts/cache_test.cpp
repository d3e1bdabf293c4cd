// The speech audio cache: keys, entry files and the read and write rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <filesystem>

#include "core/siphash.h"
#include "support/temp_env.h"
#include "tts/cache.h"
#include "tts/cache_folder.h"

namespace orvalo::tts {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Runs first in this file: TTS_CACHE_DIR is set once per process and never unset.
TEST(SpeechCacheOff, BeforeTheFolderIsSetNothingIsReadOrWritten) {
  ASSERT_FALSE(tts_cache_dir()) << "this test must run before any other test of the process sets the folder";
  const auto folder = testing::make_temp_folder("tts-cache-off");
  const auto key = cache_key("v", "text");
  testing::write_file(folder / (key + ".mp3"), "audio");
  testing::write_file(folder / (key + ".json"), "[]");
  EXPECT_FALSE(cache_paths(key));
  EXPECT_FALSE(cache_read(key));
  cache_write(cache_key("v", "other"), bytes("audio"), nlohmann::json::array());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  fs::remove_all(folder);
}

TEST(SpeechCacheKey, KnownKeysAndLengthsInBytes) {
  EXPECT_EQ(cache_key("local:af_heart", "Hello world."), "3e72e693f4dadee3-12");
  EXPECT_TRUE(cache_key("v", "\xc3\xa9\xc3\xa0\xc3\xbc").ends_with("-6"));  // three accented letters
  const auto empty = cache_key("local:af_heart", "");
  EXPECT_EQ(empty.size(), 16u + 2u);
  EXPECT_TRUE(empty.ends_with("-0"));
  EXPECT_EQ(empty.substr(0, 16), fmt::format("{:016x}", core::siphash13("local:af_heart\xff\xff")));
  // The separators keep the voice and the text apart.
  EXPECT_NE(cache_key("ab", "c"), cache_key("a", "bc"));
  EXPECT_NE(cache_key("v", "x"), cache_key("w", "x"));
}

class SpeechCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::use_test_cache_folder(); }
  fs::path dir_;
};

TEST_F(SpeechCacheTest, WriteThenReadGivesTheEntryBack) {
  EXPECT_FALSE(set_tts_cache_dir("/elsewhere"));  // set once
  EXPECT_EQ(tts_cache_dir(), dir_);
  const auto key = cache_key("beatrice_32", "Hello.");
  const auto paths = cache_paths(key);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->first, dir_ / (key + ".mp3"));
  EXPECT_EQ(paths->second, dir_ / (key + ".json"));
  EXPECT_FALSE(cache_read(key));

  const auto marks = nlohmann::json::parse(R"([{"t0":0,"t1":250,"word":"Hello"}])");
  cache_write(key, bytes("RIFF....WAVE"), marks);
  EXPECT_EQ(testing::read_file(paths->second), marks.dump());
  EXPECT_EQ(testing::read_file(paths->first), "RIFF....WAVE");
  const auto hit = cache_read(key);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->audio, bytes("RIFF....WAVE"));
  EXPECT_EQ(hit->marks, marks);

  // A second write of the key replaces both files.
  cache_write(key, bytes("ID3"), nlohmann::json());
  EXPECT_EQ(testing::read_file(paths->first), "ID3");
  EXPECT_EQ(testing::read_file(paths->second), "null");
}

TEST_F(SpeechCacheTest, MarksOfAnySizeAndLongKeysReadBack) {
  // Marks files around and well past 16 KiB, and a key as long as a file name may be.
  for (const std::size_t words : {0u, 300u, 310u, 2000u}) {
    nlohmann::json marks = nlohmann::json::array();
    for (std::size_t w = 0; w < words; ++w)
      marks.push_back({{"t0", w * 300}, {"t1", w * 300 + 250}, {"word", fmt::format("word{}", w)}});
    for (const std::string& key : {cache_key("v", fmt::format("words {}", words)), std::string(250, 'k')}) {
      cache_write(key, bytes("ID3 audio"), marks);
      const auto size = fs::file_size(cache_paths(key)->second);
      const auto hit = cache_read(key);
      ASSERT_TRUE(hit) << words << " words, " << size << " bytes of marks";
      EXPECT_EQ(hit->marks, marks) << words << " words, " << size << " bytes of marks";
      EXPECT_EQ(hit->audio, bytes("ID3 audio"));
    }
  }
  // A marks file that breaks off after the first 16 KiB is still a miss.
  nlohmann::json marks = nlohmann::json::array();
  for (std::size_t w = 0; w < 2000; ++w) marks.push_back({{"t0", w}, {"t1", w + 1}});
  const auto key = cache_key("v", "cut marks");
  cache_write(key, bytes("ID3"), marks);
  const auto text = marks.dump();
  testing::write_file(cache_paths(key)->second, text.substr(0, 20000));
  EXPECT_FALSE(cache_read(key));
}

TEST_F(SpeechCacheTest, WhichEntriesAreMisses) {
  struct Case {
    std::string label;
    std::optional<std::string> audio, marks;
    bool hit;
  };
  const Case cases[] = {
      {"marks null", "ID3", "null", true},
      {"marks an object", "ID3", R"({"a":1})", true},
      {"invalid marks", "ID3", "[{", false},
      {"empty marks file", "ID3", "", false},
      {"no marks file", "ID3", std::nullopt, false},
      {"zero-byte audio", "", "[]", false},
      {"no audio file", std::nullopt, "[]", false},
  };
  for (const auto& c : cases) {
    const auto key = cache_key("v", c.label);
    if (c.audio) testing::write_file(dir_ / (key + ".mp3"), *c.audio);
    if (c.marks) testing::write_file(dir_ / (key + ".json"), *c.marks);
    const auto hit = cache_read(key);
    EXPECT_EQ(hit.has_value(), c.hit) << c.label;
    if (hit && *c.marks == "null") {
      EXPECT_TRUE(hit->marks.is_null());
    }
  }
  // A zero-byte audio file is replaced by the next write of its key.
  const auto key = cache_key("v", "zero-byte audio");
  cache_write(key, bytes("ID3 again"), nlohmann::json::array());
  ASSERT_TRUE(cache_read(key));
}

TEST_F(SpeechCacheTest, AHitTouchesOnlyTheAudioFile) {
  const auto key = cache_key("v", "touch");
  cache_write(key, bytes("ID3"), nlohmann::json::array());
  const auto [mp3, json] = *cache_paths(key);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(mp3, old);
  fs::last_write_time(json, old);
  ASSERT_TRUE(cache_read(key));
  EXPECT_GT(fs::last_write_time(mp3), old + std::chrono::hours(24));
  EXPECT_EQ(fs::last_write_time(json), old);
  // A miss (invalid marks) touches nothing.
  testing::write_file(json, "{");
  fs::last_write_time(mp3, old);
  EXPECT_FALSE(cache_read(key));
  EXPECT_EQ(fs::last_write_time(mp3), old);
}

// Whether two values are equal and of the same kinds all through (5 kept unsigned is not 5 kept
// signed, though they compare equal).
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type() || a != b) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
  }
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!same_value(it.value(), b.at(it.key()))) return false;
  }
  return true;
}

// Marks in the usual shape are read by a reader of their own; every marks text, usual or near
// it, gives what the JSON parser gives (or a miss where the parser refuses it).
TEST_F(SpeechCacheTest, MarksReadAsTheJsonParserReadsThem) {
  const std::string texts[] = {
      "[]", " [ ] ", R"([{}])", R"([{"t0":0,"t1":300,"word":"Hello,"}])",
      "[ {\"t0\" : 12 , \"t1\":\t34}\n,\r\n{\"word\":\"caf\xC3\xA9\"} ]\n",
      R"([{"t0":18446744073709551615}])", R"([{"t0":18446744073709551616}])", R"([{"t0":-1}])",
      R"([{"t0":01}])", R"([{"t0":1.5}])", R"([{"t0":1e3}])", R"([{"t0":1E3}])", R"([{"t0":10.0}])",
      R"([{"t0":+1}])", R"([{"t0":1x}])", R"([{"t0":}])", R"([{"t0"}])", R"([{"t0":1,}])", R"([{"t0":1},])",
      R"([{"t0":1,"t0":2}])", R"([{"word":"a\"b"}])", R"([{"word":"\u00e9"}])", "[{\"word\":\"a\x01\"}]",
      "[{\"word\":\"\xFF\"}]", "[{\"w\xC3\":1}]", R"([{"word":"open)", R"([{"t0":true,"t1":null}])",
      R"([{"t0":[1]}])", R"([{"t0":{"x":1}}])", R"([1,2])", R"([[]])", R"({"t0":1})", "null", "7", R"("x")",
      R"([{"t0":1}] [])", R"([{"t0":1}] x)", "[", "", " ",
  };
  for (const auto& text : texts) {
    const auto key = cache_key("v", "marks " + text);
    testing::write_file(dir_ / (key + ".mp3"), "ID3");
    testing::write_file(dir_ / (key + ".json"), text);
    const auto expected = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto hit = cache_read(key);
    ASSERT_EQ(hit.has_value(), !expected.is_discarded()) << text;
    if (hit) {
      EXPECT_TRUE(same_value(hit->marks, expected)) << text << " -> " << hit->marks.dump();
    }
  }
}

TEST_F(SpeechCacheTest, MarksThatCannotBeWrittenLeaveNoEntry) {
  const auto key = cache_key("v", "bad marks");
  cache_write(key, bytes("ID3"), nlohmann::json("\xff not utf-8"));
  EXPECT_FALSE(fs::exists(dir_ / (key + ".json")));
  EXPECT_FALSE(fs::exists(dir_ / (key + ".mp3")));
  // A marks file that cannot be written: no audio file is written either.
  const auto blocked = cache_key("v", "blocked");
  fs::create_directory(dir_ / (blocked + ".json"));
  cache_write(blocked, bytes("ID3"), nlohmann::json::array());
  EXPECT_FALSE(fs::exists(dir_ / (blocked + ".mp3")));
  EXPECT_FALSE(cache_read(blocked));
}

}  // namespace
}  // namespace orvalo::tts
