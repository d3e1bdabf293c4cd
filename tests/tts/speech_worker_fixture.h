// A fake speech synthesis worker on 127.0.0.1 for the tts tests: "/speech" and "/" answer with the
// test's scripted replies (in order, the last one repeating), every request is recorded with its
// headers and raw body, and requests whose text starts with "hold" wait at the worker until the
// test lets them go. The client runs through a real CloudAuth with a signed-in session, on a fake
// clock and a fake sleeper (each wait recorded, none slept).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "logging/log.h"
#include "network/reachability.h"
#include "settings_secrets/crypto.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "tts/speech_client.h"

namespace orvalo::tts::test {

using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

// A 2xx JSON answer of "/speech" with `audio` base64-encoded and the given marks member text
// (left out when empty).
inline Reply speech_json(const std::string& audio, const std::string& marks = "[]") {
  const std::vector<std::uint8_t> bytes(audio.begin(), audio.end());
  std::string body = R"({"audio":")" + settings_secrets::base64_encode(bytes) + "\"";
  if (!marks.empty()) body += R"(,"marks":)" + marks;
  body += "}";
  return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
}

inline Reply status_reply(int status, const std::string& body = "",
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    for (const auto& [k, v] : headers) res.set_header(k, v);
    res.set_content(body, "text/plain");
  };
}

// A stand-in for the audio decoder that takes any non-empty bytes as playable (one silent
// sample), so the scripted stand-in audio of these tests ("ID3audio") counts as decodable.
inline DecodeAudio any_bytes_decode() {
  struct OneSample final : platform::SampleSource {
    bool given = false;
    std::optional<float> next() override {
      if (given) return std::nullopt;
      given = true;
      return 0.0f;
    }
    std::uint16_t channels() const override { return 1; }
    std::uint32_t sample_rate() const override { return 24000; }
    std::expected<void, std::string> try_seek(platform::SourceTime) override { return {}; }
  };
  return [](std::vector<std::uint8_t> bytes) -> std::expected<std::unique_ptr<platform::SampleSource>, std::string> {
    if (bytes.empty()) return std::unexpected(std::string("no bytes"));
    return std::make_unique<OneSample>();
  };
}

class SpeechWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"/speech", "/"}) {
      server_.route("POST", path, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }
    server_.start();
    auth_.set_app_handle(&emitter_);
    sign_in();
    deps_.auth = &auth_;
    deps_.sleeper = &sleeper_;
    deps_.clock = &clock_;
    deps_.base_url = server_.url();
    deps_.decode = any_bytes_decode();
  }
  void TearDown() override {
    release_all();
    EXPECT_EQ(SPEECH_REQUEST_SLOTS.available(), kSpeechRequestSlots) << "a request kept its permit";
  }

  void sign_in() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    auth_.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "user-1"}, {"exp", now + 3600}}),
                                                 "dev-1"});
  }

  // Replies in order; the last one answers every later request.
  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }

  // Requests at the worker that are held right now.
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Lets the oldest held request go on.
  void release_one() {
    std::lock_guard lock(mutex_);
    ++releases_;
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    releases_ += 1000;
    changed_.notify_all();
  }

  std::vector<std::string> texts_in_arrival_order() {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(nlohmann::json::parse(r.body).value("text", ""));
    return out;
  }
  nlohmann::json last_body() { return nlohmann::json::parse(server_.requests().back().body); }
  std::vector<std::chrono::milliseconds> waits() {
    std::vector<std::chrono::milliseconds> out;
    for (auto d : sleeper_.sleeps()) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    return out;
  }

  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  testing::RecordingEmitter emitter_;
  testing::FakeHttpServer server_;
  SpeechClientDeps deps_;
  logging::LogCapture logs_;

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::unique_lock lock(mutex_);
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_object() && body.value("text", "").starts_with("hold")) {
        const std::size_t my_turn = ++holds_seen_;
        ++held_;
        changed_.wait(lock, [&] { return releases_ >= my_turn; });
        --held_;
      }
      if (!replies_.empty()) {
        reply = replies_.front();
        if (replies_.size() > 1) replies_.pop_front();
      }
    }
    if (reply) reply(req, res);
    else speech_json("ID3audio")(req, res);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Reply> replies_;
  std::size_t held_ = 0, holds_seen_ = 0, releases_ = 0;
};

}  // namespace orvalo::tts::test
