// The speech worker client against a fake worker on 127.0.0.1, through the real sign-in routine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/task.h"
#include "tts/speech_client.h"
#include "tts/speech_worker_fixture.h"

namespace orvalo::tts::test {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

const nlohmann::json kBody = {{"text", "Hello"}, {"voice", "beatrice_32"}, {"continuation", false}};

TEST(SpeechClientPieces, RetryAfterForms) {
  const std::pair<std::optional<std::string>, std::optional<Ms>> cases[] = {
      {"2", Ms(2000)}, {"+5", Ms(5000)}, {"0", Ms(0)}, {"86400", Ms(86'400'000)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"-1", std::nullopt}, {"1.5", std::nullopt},
      {"+", std::nullopt}, {"", std::nullopt}, {"2\x01", std::nullopt}, {"2 ", std::nullopt},
      {"99999999999999999999", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [header, delay] : cases) EXPECT_EQ(retry_after_delay(header), delay) << header.value_or("<none>");
}

TEST(SpeechClientPieces, LoggableBodyIsCutAndHasNoControlCharacters) {
  EXPECT_EQ(loggable_body("a\nb\rc\td\x7f" "e"), "a?b?c?d?e");
  EXPECT_EQ(loggable_body(std::string(600, 'x')).size(), kLoggedBodyLimit);
  // 511 ASCII bytes then a two-byte letter: the letter would straddle the limit and is left out.
  const std::string straddling = std::string(511, 'x') + "\xc3\xa9" + "tail";
  EXPECT_EQ(loggable_body(straddling), std::string(511, 'x'));
}

TEST(SpeechClientPieces, NarrationBodySpeedAndEngine) {
  struct Case {
    float speed;
    std::optional<double> sent;
  };
  const Case cases[] = {{1.0f, std::nullopt}, {1.0005f, std::nullopt}, {0.9995f, std::nullopt}, {0.5f, 0.7},
                        {1.25f, 1.25}, {0.753f, 0.75}, {2.0f, 1.3}, {0.7f, 0.7}, {1.002f, 1.0}};
  for (const auto& c : cases) {
    const auto body = narration_request_body("Hi", "soniox.nova.en", false, SpeechRequestFormat::mp3(128000, 24000), c.speed);
    if (!c.sent) {
      EXPECT_FALSE(body.contains("speed")) << c.speed;
    } else {
      ASSERT_TRUE(body.contains("speed")) << c.speed;
      EXPECT_EQ(body["speed"].dump(), nlohmann::json(*c.sent).dump()) << c.speed;
    }
  }
  const std::pair<std::string, std::string> engines[] = {
      {"speechify.", "speechify"}, {"speechify.nova", "speechify"}, {"speechify", "soniox"},
      {"Speechify.nova", "soniox"}, {"soniox.nova.en", "soniox"}, {"", "soniox"}};
  for (const auto& [voice, engine] : engines) {
    const auto body = narration_request_body("Hi", voice, true, SpeechRequestFormat::pcm(16000), 1.0f);
    EXPECT_EQ(body["engine"], engine) << voice;
    EXPECT_EQ(body.contains("language"), engine == "speechify") << voice;
    EXPECT_EQ(body["voice"], voice);
    EXPECT_EQ(body["format"], "pcm");
    EXPECT_EQ(body["sample_rate"], 16000);
    EXPECT_FALSE(body.contains("bitrate"));
  }
}

TEST_F(SpeechWorkerTest, SpeechAnswerCarriesAudioAndMarksAndTheSignInHeaders) {
  script({speech_json("ID3-bytes", R"([{"t0":0,"t1":120}])")});
  auto r = post_speech(kBody, 5, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::string(r->audio.begin(), r->audio.end()), "ID3-bytes");
  EXPECT_EQ(r->marks, nlohmann::json::parse(R"([{"t0":0,"t1":120}])"));
  const auto req = server_.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/speech");
  EXPECT_EQ(req.body, kBody.dump());
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + auth_.sessions().current()->access_token);
  EXPECT_EQ(req.header("X-Orvalo-Device-ID"), "dev-1");
  EXPECT_TRUE(logs_.contains("tts: proxy round trip 0ms for 5 chars"));
}

TEST_F(SpeechWorkerTest, MarksNullStayNullAndMissingMarksAreAnEmptyArray) {
  script({speech_json("a", "null"), speech_json("b", "")});
  auto with_null = post_speech(kBody, 5, deps_);
  ASSERT_TRUE(with_null) << with_null.error();
  EXPECT_TRUE(with_null->marks.is_null());
  auto without = post_speech(kBody, 5, deps_);
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->marks, nlohmann::json::array());
}

TEST_F(SpeechWorkerTest, MalformedAnswersGiveTheirTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "Failed to parse TTS speech response: "},
      {R"({"audio":"@@@@"})", "Failed to decode TTS audio: "},
      {R"({"audio":"QQ"})", "Failed to decode TTS audio: "},  // padding is required
      {R"({"audio":5})", "No audio in TTS speech response"},
      {R"({"marks":[]})", "No audio in TTS speech response"},
      {R"(["QUJD"])", "No audio in TTS speech response"},
  };
  for (const auto& [body, error] : cases) {
    script({[body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); }});
    auto r = post_speech(kBody, 5, deps_);
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().starts_with(error)) << body << " -> " << r.error();
  }
  // An empty "audio" is empty audio, not an error.
  script({speech_json("")});
  auto empty = post_speech(kBody, 5, deps_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->audio.empty());
}

TEST_F(SpeechWorkerTest, RetryAfterDecidesTheWait) {
  struct Case {
    std::optional<std::string> header;
    std::vector<Ms> waits;  // empty: the call fails at once
  };
  const Case cases[] = {
      {"2", {Ms(2000)}}, {"+5", {Ms(5000)}}, {"10", {Ms(10000)}},
      {"Wed, 21 Oct 2015 07:28:00 GMT", {Ms(1500)}}, {"-1", {Ms(1500)}}, {"1.5", {Ms(1500)}},
      {"+", {Ms(1500)}}, {"2\x01", {Ms(1500)}}, {std::nullopt, {Ms(1500)}},
      {"11", {}}, {"86400", {}},
  };
  for (const auto& c : cases) {
    const auto before = server_.request_count();
    const auto waits_before = waits().size();
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.header) headers.emplace_back("Retry-After", *c.header);
    script({status_reply(503, "busy", headers), speech_json("ok")});
    auto r = post_speech(kBody, 5, deps_);
    const auto now = waits();
    const std::vector<Ms> taken(now.begin() + static_cast<std::ptrdiff_t>(waits_before), now.end());
    EXPECT_EQ(taken, c.waits) << c.header.value_or("<none>");
    if (c.waits.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Orvalo TTS speech error (503 Service Unavailable): busy");
      EXPECT_EQ(server_.request_count() - before, 1u);
    } else {
      EXPECT_TRUE(r) << c.header.value_or("<none>") << ": " << r.error();
      EXPECT_EQ(server_.request_count() - before, 2u);
    }
  }
}

TEST_F(SpeechWorkerTest, ThreeUnavailableAnswersWaitTwiceThenFail) {
  script({status_reply(503, "worker down")});
  auto r = post_speech(kBody, 5, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Orvalo TTS speech error (503 Service Unavailable): worker down");
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(waits(), (std::vector<Ms>{Ms(1500), Ms(1500)}));
  EXPECT_TRUE(logs_.contains("tts: proxy returned 503 Service Unavailable for 5 chars — retry 1 in 1500ms"));
  EXPECT_TRUE(logs_.contains("tts: proxy returned 503 Service Unavailable for 5 chars — retry 2 in 1500ms"));
  EXPECT_TRUE(logs_.contains("tts: proxy error (503 Service Unavailable) for 5 chars: worker down"));
}

TEST_F(SpeechWorkerTest, OtherStatusesFailWithoutRetry) {
  const std::pair<int, std::string> cases[] = {{404, "404 Not Found"}, {500, "500 Internal Server Error"},
                                               {418, "418 I'm a teapot"}, {599, "599 <unknown status code>"}};
  for (const auto& [status, text] : cases) {
    const auto before = server_.request_count();
    script({status_reply(status, "nope")});
    auto r = post_speech(kBody, 5, deps_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Orvalo TTS speech error (" + text + "): nope");
    EXPECT_EQ(server_.request_count() - before, 1u);
  }
  EXPECT_TRUE(waits().empty());
}

TEST_F(SpeechWorkerTest, SignInFailureIsARequestFailure) {
  auth_.sessions().set(std::nullopt);
  auto r = post_speech(kBody, 5, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Orvalo TTS speech request failed: requires sign-in (no auth session)");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SpeechWorkerTest, ErrorBodyReachesTheLogCutAndCleanAndTheTextNever) {
  std::string body = "line one\nline two\x1b[31m";
  body += std::string(600 - body.size(), 'z');
  script({status_reply(400, body)});
  const nlohmann::json secret = {{"text", "my private words"}, {"voice", "v"}, {"continuation", false}};
  auto r = post_speech(secret, 16, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Orvalo TTS speech error (400 Bad Request): " + body);  // the caller gets it whole
  const std::string prefix = "tts: proxy error (400 Bad Request) for 16 chars: ";
  const auto warns = logs_.messages(logging::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  ASSERT_TRUE(warns[0].starts_with(prefix));
  const std::string logged = warns[0].substr(prefix.size());
  EXPECT_EQ(logged.size(), 512u);
  EXPECT_EQ(logged.substr(0, 24), "line one?line two?[31mzz");
  for (const auto& rec : logs_.records()) EXPECT_EQ(rec.message.find("my private words"), std::string::npos) << rec.message;
}

TEST_F(SpeechWorkerTest, AFourthRequestWaitsForAPermitAndWaitersGoInArrivalOrder) {
  // Every request here is held at the worker until the test lets one go.
  struct Callers {
    std::function<void()> release_all;
    std::vector<std::thread> threads;
    ~Callers() {
      release_all();
      for (auto& t : threads) t.join();
    }
  } callers{[this] { release_all(); }, {}};
  auto speak = [&](std::string text) {
    callers.threads.emplace_back([this, text] {
      (void)post_speech({{"text", text}, {"voice", "v"}, {"continuation", false}}, text.size(), deps_);
    });
  };
  for (int i = 1; i <= 3; ++i) speak("hold " + std::to_string(i));
  ASSERT_TRUE(wait_until([&] { return held() == 3; }));
  EXPECT_EQ(SPEECH_REQUEST_SLOTS.available(), 0u);
  speak("hold four");
  ASSERT_TRUE(wait_until([] { return SPEECH_REQUEST_SLOTS.waiting() == 1; }));
  // A narration request shares the same three permits and queues behind the fourth.
  callers.threads.emplace_back([this] {
    (void)synthesize_cloud("hold five", "soniox.nova.en", false, SpeechRequestFormat::mp3(128000, 24000), 1.0f, deps_);
  });
  ASSERT_TRUE(wait_until([] { return SPEECH_REQUEST_SLOTS.waiting() == 2; }));
  EXPECT_EQ(server_.request_count(), 3u);  // neither waiter reached the worker

  release_one();
  ASSERT_TRUE(wait_until([&] { return held() == 3 && server_.request_count() == 4; }));
  EXPECT_EQ(texts_in_arrival_order().back(), "hold four");
  EXPECT_EQ(SPEECH_REQUEST_SLOTS.waiting(), 1u);
  release_one();
  ASSERT_TRUE(wait_until([&] { return held() == 3 && server_.request_count() == 5; }));
  EXPECT_EQ(texts_in_arrival_order().back(), "hold five");
  EXPECT_EQ(server_.requests().back().path, "/");
  EXPECT_EQ(SPEECH_REQUEST_SLOTS.waiting(), 0u);
  EXPECT_EQ(SPEECH_REQUEST_SLOTS.available(), 0u);
}

TEST_F(SpeechWorkerTest, AnAbortedRequestEndsAtItsNextProgressCallback) {
  auto task = core::spawn_task([](std::function<void()> run) { std::thread(std::move(run)).detach(); },
                               [this](const core::CancelToken& cancel) {
                                 auto deps = deps_;
                                 deps.cancel = cancel;
                                 return post_speech({{"text", "hold me"}, {"voice", "v"}, {"continuation", false}}, 7, deps);
                               });
  ASSERT_TRUE(wait_until([&] { return held() == 1; }));
  EXPECT_FALSE(task.finished());
  task.abort();
  ASSERT_TRUE(task.wait_for(10s));
  auto r = task.await();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Orvalo TTS speech request failed: network error")) << r.error();
  EXPECT_EQ(SPEECH_REQUEST_SLOTS.available(), 3u);
}

// ---- narration audio (the root path) ----

Reply audio_reply(std::string engine, std::string format, std::string rate = "", std::string body = "AUDIO") {
  return [=](const httplib::Request&, httplib::Response& res) {
    if (!engine.empty()) res.set_header("X-Orvalo-Engine", engine);
    if (!format.empty()) res.set_header("X-Orvalo-Format", format);
    if (!rate.empty()) res.set_header("X-Orvalo-Sample-Rate", rate);
    res.set_content(body, "application/octet-stream");
  };
}

TEST_F(SpeechWorkerTest, NarrationRequestBodyAsSent) {
  script({audio_reply("speechify", "mp3", "24000")});
  auto r = synthesize_cloud("Once upon a time.", "speechify.", true, SpeechRequestFormat::mp3(192000, 24000), 0.753f, deps_);
  ASSERT_TRUE(r) << r.error().message;
  const auto req = server_.requests().back();
  EXPECT_EQ(req.target, "/");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("X-Orvalo-Device-ID"), "dev-1");
  EXPECT_EQ(nlohmann::json::parse(req.body),
            nlohmann::json::parse(R"({"text":"Once upon a time.","voice":"speechify.","continuation":true,
              "engine":"speechify","language":"en","format":"mp3","bitrate":192000,"sample_rate":24000,"speed":0.75})"));
  EXPECT_NE(req.body.find("\"speed\":0.75"), std::string::npos);  // no float noise in the raw bytes
}

TEST_F(SpeechWorkerTest, NarrationAnswerHeadersMustMatchTheRequest) {
  const auto mp3 = SpeechRequestFormat::mp3(128000, 24000);
  struct Case {
    std::string label, voice;
    SpeechRequestFormat format;
    Reply reply;
    bool ok;
  };
  const Case cases[] = {
      {"default shape without a format header", "soniox.a.en", mp3, audio_reply("soniox", ""), true},
      {"192000 bps without a format header", "soniox.a.en", SpeechRequestFormat::mp3(192000, 24000),
       audio_reply("soniox", ""), false},
      {"192000 bps with mp3", "soniox.a.en", SpeechRequestFormat::mp3(192000, 24000), audio_reply("soniox", "mp3"), true},
      {"44100 Hz without a format header", "soniox.a.en", SpeechRequestFormat::mp3(128000, 44100),
       audio_reply("soniox", ""), false},
      {"pcm answered as pcm_s16le", "soniox.a.en", SpeechRequestFormat::pcm(24000), audio_reply("soniox", "pcm_s16le"), true},
      {"pcm answered as mp3", "soniox.a.en", SpeechRequestFormat::pcm(24000), audio_reply("soniox", "mp3"), false},
      {"pcm without a format header", "soniox.a.en", SpeechRequestFormat::pcm(24000), audio_reply("soniox", ""), false},
      {"another engine", "soniox.a.en", mp3, audio_reply("speechify", "mp3", "24000"), false},
      {"no engine header", "soniox.a.en", mp3, audio_reply("", "mp3"), false},
      {"speechify at 24000", "speechify.nova", mp3, audio_reply("speechify", "mp3", "24000"), true},
      {"speechify at 48000", "speechify.nova", mp3, audio_reply("speechify", "mp3", "48000"), false},
      {"speechify without a rate", "speechify.nova", mp3, audio_reply("speechify", "mp3"), false},
      {"speechify default shape without a format header", "speechify.nova", mp3, audio_reply("speechify", "", "24000"),
       false},
      {"a format header with a control byte counts as none", "soniox.a.en", mp3, audio_reply("soniox", "mp\x01"), true},
  };
  for (const auto& c : cases) {
    script({c.reply});
    auto r = synthesize_cloud("Hi.", c.voice, false, c.format, 1.0f, deps_);
    if (c.ok) {
      ASSERT_TRUE(r) << c.label << ": " << r.error().message;
      EXPECT_EQ(std::string(r->begin(), r->end()), "AUDIO") << c.label;
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error(), NarrationError::unavailable()) << c.label;
    }
  }
}

TEST_F(SpeechWorkerTest, NarrationStatusesAndBackOff) {
  const auto mp3 = SpeechRequestFormat::mp3(128000, 24000);
  const std::pair<Reply, NarrationError> cases[] = {
      {status_reply(400, "no narration"), NarrationError::unavailable()},
      {status_reply(401, "no"), NarrationError::signed_out()},
      {status_reply(403, "no"), NarrationError::signed_out()},
      {status_reply(500, "x"), NarrationError::failed("voice service answered 500 Internal Server Error")},
      {audio_reply("soniox", "mp3", "", ""), NarrationError::failed("the voice service sent no audio")},
  };
  for (const auto& [reply, error] : cases) {
    const auto before = server_.request_count();
    script({reply});
    auto r = synthesize_cloud("Hi.", "soniox.a.en", false, mp3, 1.0f, deps_);
    ASSERT_FALSE(r) << error.message;
    EXPECT_EQ(r.error(), error);
    EXPECT_EQ(server_.request_count() - before, 1u);
  }
  EXPECT_TRUE(waits().empty());

  // Three 429s: waits of 1.5 s and 3 s (Retry-After is not used here), then the failure.
  script({status_reply(429, "slow down", {{"Retry-After", "1"}})});
  auto r = synthesize_cloud("Hi.", "soniox.a.en", false, mp3, 1.0f, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NarrationError::failed("voice service answered 429 Too Many Requests"));
  EXPECT_EQ(waits(), (std::vector<Ms>{Ms(1500), Ms(3000)}));
  EXPECT_TRUE(logs_.contains("tts: narration chunk got 429 Too Many Requests, retry 1"));
  EXPECT_TRUE(logs_.contains("tts: narration chunk got 429 Too Many Requests, retry 2"));

  // A retried 502 that then succeeds.
  script({status_reply(502), audio_reply("soniox", "mp3")});
  EXPECT_TRUE(synthesize_cloud("Hi.", "soniox.a.en", false, mp3, 1.0f, deps_));

  auth_.sessions().set(std::nullopt);
  auto signed_out = synthesize_cloud("Hi.", "soniox.a.en", false, mp3, 1.0f, deps_);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), NarrationError::failed("requires sign-in (no auth session)"));
}

}  // namespace
}  // namespace orvalo::tts::test
