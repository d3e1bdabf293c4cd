/*
 * Checks narration from script to finished audio, first through the functions that cut text, judge
 * tone, voice and language, and join audio, then through whole syntheses against the fixture's
 * local worker. A worker test sets `answer` and, where timing matters, `hold` before it calls
 * synthesize_narration, and afterwards reads what the worker recorded: bodies, answer order and
 * the most requests in flight. Long scripts number their chunks, so the worker knows which one it
 * serves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "narration/catalog.h"
#include "narration/synthesis.h"
#include "core/strings.h"
#include "narration/narration_worker.h"
#include "support/flac_decoder.h"

namespace orvalo::narration {
namespace {

using namespace std::chrono_literals;
using test::ChunkAnswer;
using test::NarrationWorkerTest;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A script of `count` sentences of about 1000 bytes, one chunk each at normal speed.
std::string numbered_script(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // Chunk 0 has 8 + 990 + 5 = 1003 bytes, so two sentences can't share a chunk of 1100. A much
    // shorter filler would merge them and upset the chunk counts below. The worker reads the
    // number back from the text.
    out += "Chunk " + std::to_string(i) + " " + repeat("word ", 198) + "end. ";
  }
  return out;
}

std::string pcm_of(std::int16_t value, std::size_t samples) {
  std::string out;
  for (std::size_t i = 0; i < samples; ++i) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  return out;
}

std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::int16_t>(b[off] | (b[off + 1] << 8));
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  // The top byte is widened to unsigned first, because a plain byte is promoted to a signed int
  // and 24 places would reach its sign bit.
  return static_cast<std::uint32_t>(b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24));
}

ExportFormat wav48() { return {AudioContainer::Wav, 48000, std::nullopt}; }
ExportFormat mp3_at(std::uint32_t rate, std::optional<std::uint32_t> kbps) { return {AudioContainer::Mp3, rate, kbps}; }

TEST(NarrationChunks, LimitFollowsSpeedAndScript) {
  const std::string latin = "Hello there, this is a plain script.";
  const std::string wide = "これは日本語の台本です。 ok";  // mostly U+0800 and above
  struct Case { const std::string* script; float speed; std::size_t limit; };
  // Slow speech lowers the base in proportion, 1100 * 0.7 = 770 and 800 * 0.7 = 560; speed above 1
  // doesn't raise it. The lower base applies to `wide` because 12 of its 14 non-blank characters
  // are wide. As 0.7f lies just under 0.7, a double product rounded down would give 769 and fail.
  const Case cases[] = {
      {&latin, 1.0f, 1100}, {&latin, 0.7f, 770}, {&latin, 0.8f, 880}, {&latin, 1.3f, 1100},
      {&wide, 1.0f, 800},   {&wide, 0.7f, 560},  {&wide, 0.8f, 640},
  };
  for (const auto& c : cases) EXPECT_EQ(narration_chunk_limit(*c.script, c.speed), c.limit) << *c.script << " " << c.speed;
  EXPECT_EQ(narration_chunk_limit("   ", 1.0f), 1100u) << "nothing counted: the latin base";
  EXPECT_EQ(narration_chunk_limit("日本 a b", 1.0f), 1100u) << "exactly half is not more than half";
}

TEST(NarrationChunks, LongChunkIsCutOnCharacterBoundaries) {
  // 3000 bytes of two-byte letters and spaces, without any cut character.
  const std::string chunk = repeat("é", 1000) + " " + repeat("ü", 499) + " ";
  ASSERT_EQ(chunk.size(), 3000u);
  const auto pieces = split_long_speech_chunk(chunk, 1100);
  // The first piece takes 550 letters. The second has the other 450, the space and 99 ü, 900 + 1 +
  // 198 = 1099 bytes, which leaves 801 for the third.
  ASSERT_EQ(pieces.size(), 3u);
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(p.size(), 1100u);
    EXPECT_TRUE(core::is_valid_utf8(p)) << "cut inside a character";
    joined += p;
  }
  EXPECT_EQ(pieces[0].size(), 1100u);
  EXPECT_EQ(pieces[1].size(), 1099u) << "the last two-byte letter would pass the limit";
  EXPECT_EQ(joined, chunk);

  // An odd limit: the prefix steps back to the boundary before it.
  const auto odd = split_long_speech_chunk(repeat("é", 600), 1001);
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].size(), 1000u);
  EXPECT_EQ(odd[1].size(), 200u);
}

TEST(NarrationChunks, FullStopDecidesTheCutOnlyBeyondTheFirstQuarter) {
  const std::string early = repeat("a", 100) + "." + repeat("b", 2000);
  auto pieces = split_long_speech_chunk(early, 1000);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 1000u) << "a full stop within the first 250 bytes is ignored";

  const std::string late = repeat("a", 600) + "." + repeat("b", 2000);
  pieces = split_long_speech_chunk(late, 1000);
  ASSERT_GE(pieces.size(), 2u);
  // The stop at offset 600 lies beyond 250, so the piece ends with it at 601 bytes although 1000
  // would fit.
  EXPECT_EQ(pieces[0], repeat("a", 600) + ".");

  const std::string wide_mark = repeat("a", 600) + "。" + repeat("b", 2000);
  pieces = split_long_speech_chunk(wide_mark, 1000);
  EXPECT_EQ(pieces[0], repeat("a", 600) + "。");

  // A blank rest is dropped; a short chunk passes unchanged.
  pieces = split_long_speech_chunk(repeat("a", 1000) + "   ", 1000);
  EXPECT_EQ(pieces, std::vector<std::string>{repeat("a", 1000)});
  EXPECT_EQ(split_long_speech_chunk("  short ", 1000), std::vector<std::string>{"  short "});
}

TEST(NarrationChunks, TonePrefix) {
  struct Case { std::string text; std::vector<std::string> chunks; };
  // Text that opens with a bracket after its blanks keeps its own tag and gets no tone. Otherwise
  // the prefix replaces the leading blanks, once per chunk and not per sentence.
  const Case cases[] = {
      {"   [laughs] hello", {"   [laughs] hello"}},
      {"  word", {"[calm] word"}},
      {"First one. Second one.", {"[calm] First one. Second one."}},
  };
  for (const auto& c : cases) EXPECT_EQ(narration_chunks(c.text, std::string("calm"), 1.0f), c.chunks) << c.text;
  EXPECT_EQ(narration_chunks("  word", std::nullopt, 1.0f), std::vector<std::string>{"  word"});
}

// A blank or missing tone is absent, while an unknown word is invalid, so the two stay distinct.
// Known words match after trimming and lowering the case.
TEST(NarrationRules, ToneWords) {
  EXPECT_EQ(parse_narration_tone("  Whispering "), ParsedTone::of("whispering"));
  EXPECT_EQ(parse_narration_tone("angry"), ParsedTone::invalid());
  EXPECT_EQ(parse_narration_tone(""), ParsedTone::absent());
  EXPECT_EQ(parse_narration_tone("   "), ParsedTone::absent());
  EXPECT_EQ(parse_narration_tone(std::nullopt), ParsedTone::absent());
  for (auto word : kNarrationTones) EXPECT_EQ(parse_narration_tone(std::string(word)).kind, ParsedTone::Kind::Word);
}

TEST(NarrationRules, SpeechifyShape) {
  struct Case { std::string language; ParsedTone tone; ExportFormat format; float speed; bool fits; };
  // The first row fits; the others depart from it in speed, tone, container, bit rate, sample rate
  // or language. A missing bit rate doesn't pass for 128.
  const Case cases[] = {
      {"en", ParsedTone::absent(), mp3_at(24000, 128), 1.0f, true},
      {"en", ParsedTone::absent(), mp3_at(24000, 128), 1.1f, false},
      {"en", ParsedTone::of("calm"), mp3_at(24000, 128), 1.0f, false},
      {"en", ParsedTone::absent(), {AudioContainer::Wav, 24000, std::nullopt}, 1.0f, false},
      {"en", ParsedTone::absent(), mp3_at(24000, 192), 1.0f, false},
      {"en", ParsedTone::absent(), mp3_at(44100, 128), 1.0f, false},
      {"en", ParsedTone::absent(), mp3_at(24000, std::nullopt), 1.0f, false},
      {"de", ParsedTone::absent(), mp3_at(24000, 128), 1.0f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_speechify_shape(c.language, c.tone, c.format, c.speed), c.fits) << c.language << " " << c.speed;
  }
}

TEST(NarrationRules, VoiceAndLanguageResolution) {
  const auto catalog = nlohmann::json::parse(R"({"engine":"soniox","default":"Adrian",
      "voices":[{"name":"Adrian"},{"name":"Beatrice"},{"name":"speechify.Nova"}],"languages":["en","pt","de"]})");
  // Names match whole, whatever their case or outer blanks, and the result has the catalogue's
  // spelling.
  EXPECT_EQ(resolve_narration_voice(catalog, "  beATRice "), "Beatrice");
  EXPECT_EQ(resolve_narration_voice(catalog, "SPEECHIFY.nova"), "speechify.Nova");
  EXPECT_EQ(resolve_narration_voice(catalog, "Beatrix"), std::nullopt);
  EXPECT_EQ(resolve_narration_voice(catalog, ""), "Adrian");
  EXPECT_EQ(resolve_narration_voice(nlohmann::json::parse(R"({"voices":[{"name":"A"}]})"), ""), std::nullopt);

  EXPECT_EQ(normalize_narration_language(" EN_us "), "en");
  EXPECT_EQ(normalize_narration_language("en-US"), "en");
  EXPECT_EQ(resolve_narration_language(catalog, "PT_br", "en"), "pt");
  EXPECT_EQ(resolve_narration_language(catalog, "  xx-YY ", "en"), std::unexpected(std::string("xx-YY")));
  // Without a request the fallback is tried, and "en" stands in when the catalogue lacks that as
  // well. An empty string counts as no request, and the fallback is normalised too.
  EXPECT_EQ(resolve_narration_language(catalog, std::nullopt, "fr"), "en");
  EXPECT_EQ(resolve_narration_language(catalog, "", "DE"), "de");
  const auto no_languages = nlohmann::json::parse(R"({"engine":"soniox"})");
  // With no language list an explicit request fails, even for "en", while a missing one still
  // yields "en".
  EXPECT_FALSE(resolve_narration_language(no_languages, "en", "en"));
  EXPECT_EQ(resolve_narration_language(no_languages, std::nullopt, "de"), "en");
}

TEST(NarrationJoin, Id3TagsAreDroppedAfterTheFirstChunk) {
  // Builds an ID3v2 tag with audio behind it: ten header bytes, `body` bytes of filler and perhaps
  // a ten-byte footer, which flag 0x10 announces. The size field counts neither header nor footer.
  // Its two upper bytes are zero, so `body` can't exceed 127 * 128 + 127 = 16383.
  auto tagged = [](std::size_t body, std::string_view audio, bool footer) {
    std::vector<std::uint8_t> out = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
    // 28-bit synchsafe size: 200 = 1*128 + 72.
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(body >> 7));
    out.push_back(static_cast<std::uint8_t>(body & 0x7F));
    out.insert(out.end(), body + (footer ? 10 : 0), 'T');
    out.insert(out.end(), audio.begin(), audio.end());
    return out;
  };
  const auto a = tagged(200, "AAAA", false), b = tagged(130, "BBBBBB", true), c = tagged(5, "CC", false);
  EXPECT_EQ(id3_tag_size(b), 10u + 130u + 10u);
  EXPECT_EQ(id3_tag_size(std::vector<std::uint8_t>{'I', 'D', '3', 0, 0, 0, 0, 0, 0}), 0u) << "9 bytes carry no tag";
  const auto joined = join_mp3_chunks({a, b, c}, 128000);
  // The first chunk keeps its tag, which then heads the joined file; later ones lose theirs,
  // footer included.
  std::vector<std::uint8_t> expected = a;
  for (char ch : std::string("BBBBBBCC")) expected.push_back(static_cast<std::uint8_t>(ch));
  EXPECT_EQ(joined.audio, expected);
  // 4 + 6 + 2 audio bytes are 96 bits, or 0.00075 s. Even the tag that is kept adds no time.
  EXPECT_DOUBLE_EQ(joined.seconds, 12.0 * 8.0 / 128000.0) << "no tag byte counts";
}

TEST(NarrationJoin, PcmBecomesWavWithOddBytesDroppedPerChunk) {
  const std::string second = pcm_of(1234, 48000);
  auto wav = encode_pcm_chunks({std::vector<std::uint8_t>(second.begin(), second.end())}, AudioContainer::Wav, 48000);
  ASSERT_TRUE(wav);
  EXPECT_DOUBLE_EQ(wav->seconds, 1.0);
  // The header takes 44 bytes, with the sample rate at offset 24 and the data size at 40. This
  // must be asserted before the reads below, which check no bounds.
  ASSERT_EQ(wav->audio.size(), 44u + 96000u);
  EXPECT_EQ(std::string(wav->audio.begin(), wav->audio.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(wav->audio, 24), 48000u);
  EXPECT_EQ(u32_at(wav->audio, 40), 96000u);
  EXPECT_EQ(i16_at(wav->audio, 44), 1234);

  // 3 bytes and 5 bytes: one and two samples, not (8 bytes - 1) / 2 = 3 samples joined across.
  const std::vector<std::uint8_t> three = {1, 0, 9}, five = {2, 0, 3, 0, 9};
  auto odd = encode_pcm_chunks({three, five}, AudioContainer::Wav, 24000);
  ASSERT_TRUE(odd);
  // Both chunks lose their trailing 9, which leaves 2 + 4 bytes. Joined first, that 9 would become
  // the low byte of the second sample and shift those after it.
  ASSERT_EQ(odd->audio.size(), 44u + 6u);
  EXPECT_EQ(i16_at(odd->audio, 44), 1);
  EXPECT_EQ(i16_at(odd->audio, 46), 2);
  EXPECT_EQ(i16_at(odd->audio, 48), 3);

  // One byte is less than a sample, so the result is an error and not a bare WAV header.
  auto none = encode_pcm_chunks({{7}}, AudioContainer::Wav, 24000);
  EXPECT_EQ(none.error(), NarrationError::failed("the voice service sent no audio"));
}

TEST(NarrationJoin, FlacDecodesBackToTheSamples) {
  std::vector<std::uint8_t> a, b;
  for (int i = 0; i < 5000; ++i) {
    // Values stay within -30000 to 29999 and so fit 16 bits. They wrap from 29977 at i = 1621 to
    // -29986 at 1622, a jump the encoder must keep exactly.
    const auto v = static_cast<std::int16_t>((i * 37) % 60000 - 30000);
    // The seam at 3000 falls inside a full block of 4096 samples, so the block has to draw on both
    // chunks.
    auto& into = i < 3000 ? a : b;
    into.push_back(static_cast<std::uint8_t>(v & 0xFF));
    into.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  auto flac = encode_pcm_chunks({a, b}, AudioContainer::Flac, 44100);
  ASSERT_TRUE(flac) << flac.error().message;
  EXPECT_DOUBLE_EQ(flac->seconds, 5000.0 / 44100.0);
  const auto decoded = testing::decode_flac(std::string(flac->audio.begin(), flac->audio.end()));
  EXPECT_EQ(decoded.rate, 44100u);
  EXPECT_EQ(decoded.bits, 16u);
  EXPECT_EQ(decoded.channels, 1u);
  EXPECT_EQ(decoded.max_block, 4096u);
  ASSERT_EQ(decoded.samples.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(decoded.samples[i], static_cast<std::int16_t>((i * 37) % 60000 - 30000)) << i;
}

TEST_F(NarrationWorkerTest, NothingToSaySendsNothing) {
  auto r = synthesize_narration({.text = " \n ", .voice = "Adrian", .language = "en", .format = wav48()}, chunk_request());
  EXPECT_EQ(r.error(), NarrationError::failed("nothing to say"));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(NarrationWorkerTest, SpeechifyOutsideItsShapeSendsNothing) {
  // The requests miss the shape by speed, tone, container and bit rate in turn, and must be
  // refused before anything is sent.
  for (const NarrationRequest& request : {
           NarrationRequest{.text = "Hi.", .voice = "speechify.nova", .language = "en", .format = mp3_at(24000, 128), .speed = 1.1f},
           NarrationRequest{.text = "Hi.", .voice = "speechify.nova", .language = "en", .tone = "calm", .format = mp3_at(24000, 128)},
           NarrationRequest{.text = "Hi.", .voice = "speechify.nova", .language = "en", .format = wav48()},
           NarrationRequest{.text = "Hi.", .voice = "speechify.nova", .language = "en", .format = mp3_at(24000, 192)},
       }) {
    EXPECT_EQ(synthesize_narration(request, chunk_request()).error(),
              NarrationError::failed(std::string(kSpeechifyShapeMessage)));
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(NarrationWorkerTest, AtMostTwoSonioxRequestsAnsweredOutOfOrderStayInOrder) {
  // Each even chunk is answered only after the odd one beside it; each odd one first waits a
  // moment for a third request that must never come.
  hold = [this](int n, std::unique_lock<std::mutex>& lock) {
    if (n % 2 == 0) {
      // Waiting releases the lock, so chunk n + 1 can be served meanwhile and its notification
      // wakes this one. The 10 s bound keeps a client that sends one request at a time from
      // blocking here forever.
      wait_for_state(lock, [&] { return std::count(answered_.begin(), answered_.end(), n + 1) > 0; }, 10s);
    } else {
      // This wait is meant to run out. Without it the odd chunk could be answered before a third
      // request had time to arrive and be counted.
      wait_for_state(lock, [&] { return in_flight_ > 2; }, 300ms);
    }
  };
  answer = [](int n, const nlohmann::json&) { return ChunkAnswer{200, pcm_of(static_cast<std::int16_t>(n + 1), 100)}; };
  auto r = synthesize_narration({.text = numbered_script(4), .voice = "Adrian", .language = "en", .format = wav48(),
                                 .speed = 1.0f},
                                chunk_request());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(max_in_flight(), 2u);
  EXPECT_EQ(answer_order(), (std::vector<int>{1, 0, 3, 2})) << "the worker answered out of order";
  ASSERT_EQ(r->audio.size(), 44u + 4 * 200u);
  // Chunks fill 200 bytes each, so their first samples lie at 44, 244, 444 and 644 and must read
  // 1, 2, 3, 4.
  for (int chunk = 0; chunk < 4; ++chunk) EXPECT_EQ(i16_at(r->audio, 44 + chunk * 200), chunk + 1) << "chunk order";

  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& body : sent) {
    EXPECT_EQ(body["voice"], "soniox.Adrian.en");
    EXPECT_EQ(body["format"], "pcm");
    EXPECT_EQ(body["sample_rate"], 48000);
    // Goes by the text and not by position, as chunks 0 and 1 may arrive in either order.
    EXPECT_EQ(body["continuation"], !body["text"].get<std::string>().starts_with("Chunk 0 "));
  }
}

TEST_F(NarrationWorkerTest, SpeechifyRunsOneRequestAtATime) {
  // Gives a second request 300 ms to show up before each answer; without the pause an overlap
  // could go unseen.
  hold = [this](int, std::unique_lock<std::mutex>& lock) { wait_for_state(lock, [&] { return in_flight_ > 1; }, 300ms); };
  answer = [](int n, const nlohmann::json&) { return ChunkAnswer{200, "mp3-" + std::to_string(n)}; };
  auto r = synthesize_narration({.text = numbered_script(3), .voice = "speechify.nova", .language = "en",
                                 .format = mp3_at(24000, 128), .speed = 1.0f},
                                chunk_request());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(max_in_flight(), 1u);
  EXPECT_EQ(std::string(r->audio.begin(), r->audio.end()), "mp3-0mp3-1mp3-2");
  for (const auto& body : bodies()) {
    EXPECT_EQ(body["voice"], "speechify.nova");
    EXPECT_EQ(body["bitrate"], 128000);
    EXPECT_EQ(body["sample_rate"], 24000);
  }
}

TEST_F(NarrationWorkerTest, FirstFailureInChunkOrderAfterEveryChunkEnded) {
  // Chunk 2 (the second) is refused as unavailable; chunk 3 starts only after that and fails
  // with a 502 through all its attempts.
  hold = [this](int n, std::unique_lock<std::mutex>& lock) {
    // Here n counts from 0, so this is the third chunk. Holding it until chunk 1's refusal is
    // recorded fixes the order of the two failures.
    if (n == 2) wait_for_state(lock, [&] { return std::count(answered_.begin(), answered_.end(), 1) > 0; }, 10s);
  };
  answer = [](int n, const nlohmann::json&) {
    if (n == 1) return ChunkAnswer{400, "no"};
    if (n == 2) return ChunkAnswer{502, "broken"};
    return ChunkAnswer{200, pcm_of(1, 10)};
  };
  auto r = synthesize_narration({.text = numbered_script(3), .voice = "Adrian", .language = "en", .format = wav48()},
                                chunk_request());
  EXPECT_EQ(r.error(), NarrationError::unavailable());
  const auto order = answer_order();
  // Each attempt is a POST of its own and is recorded again, so the number of 2s equals the number
  // of attempts.
  EXPECT_EQ(std::count(order.begin(), order.end(), 2), tts::kMaxAttempts) << "chunk 3 ran to its end";
  EXPECT_EQ(order.back(), 2);
}

TEST_F(NarrationWorkerTest, SpeedIsClampedAndMp3SecondsCountTheBitRate) {
  answer = [](int, const nlohmann::json&) { return ChunkAnswer{200, std::string(4000, 'x')}; };
  auto r = synthesize_narration({.text = "One short line.", .voice = "Adrian", .language = "de",
                                 .format = mp3_at(44100, 320), .speed = 2.0f},
                                chunk_request());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_DOUBLE_EQ(r->seconds, 4000.0 * 8.0 / 320000.0);
  const auto body = bodies().at(0);
  EXPECT_EQ(body["voice"], "soniox.Adrian.de");
  EXPECT_EQ(body["bitrate"], 320000);
  EXPECT_EQ(body["sample_rate"], 44100);
  // Speed 2.0 comes down to 1.3, sent as the double 1.3: a widened 1.3f is about 1.29999995 and
  // would fail here.
  EXPECT_DOUBLE_EQ(body["speed"].get<double>(), 1.3);
}

TEST_F(NarrationWorkerTest, CatalogueNeedsSonioxAndA2xxObject) {
  const CatalogDeps deps{.base_url = server_.url()};
  struct Case { int status; std::string body; bool available; };
  // The row that passes has a 2xx status, an object and the right engine; the others lack one of
  // these.
  const Case cases[] = {
      {200, R"({"engine":"soniox","voices":[],"extra":1})", true},
      {200, R"({"engine":"speechify","voices":[]})", false},
      {200, R"({"voices":[]})", false},
      {500, R"({"engine":"soniox"})", false},
      {200, R"(["engine","soniox"])", false},
      {200, "not json", false},
  };
  for (const auto& c : cases) {
    // The handler refers to this pass's `c`, which holds because the fetch returns before the next
    // pass replaces the handler.
    catalog = [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    };
    const auto got = fetch_narration_voices(deps);
    EXPECT_EQ(got.has_value(), c.available) << c.status << " " << c.body;
    if (got) {
      EXPECT_EQ((*got)["extra"], 1) << "the rest passes through";
    }
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/voices?narration=1&providers=speechify");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(fetch_narration_voices({.base_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port())}));
}

}  // namespace
}  // namespace orvalo::narration
