// A fake speech worker on 127.0.0.1 for the narration tests: POST "/" answers each narration
// chunk with what the test's `answer` gives for the chunk's number (taken from the text, which
// starts with "Chunk <n>" once any tone prefix is removed), GET "/voices" with `catalog`. It counts
// the chunks in flight (the most at once too) and the chunks answered, in answer order. The real
// speech client runs through a real CloudAuth with a signed-in session on a fake clock and
// sleeper, so retries never sleep.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "narration/synthesis.h"
#include "network/reachability.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "tts/speech_client.h"

namespace orvalo::narration::test {

struct ChunkAnswer {
  int status = 200;
  std::string body;
};

class NarrationWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("POST", "/", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.route("GET", "/voices", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(const httplib::Request&, httplib::Response&)> reply;
      {
        std::lock_guard lock(mutex_);
        reply = catalog;
      }
      if (reply) reply(req, res);
      else res.status = 404;
    });
    server_.start();
    auth_.set_app_handle(&emitter_);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    auth_.sessions().set(
        cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "user-1"}, {"exp", now + 3600}}), "dev-1"});
    deps_.auth = &auth_;
    deps_.sleeper = &sleeper_;
    deps_.clock = &clock_;
    deps_.base_url = server_.url();
  }

  // The chunk request of the application, against this worker.
  ChunkRequest chunk_request() {
    return [this](std::string_view text, std::string_view voice, bool continuation, const SpeechRequestFormat& format,
                  float speed) { return tts::synthesize_cloud(text, voice, continuation, format, speed, deps_); };
  }

  // Waits until `condition` holds (checked whenever the worker's state changes) or `limit` passed.
  bool wait_for_state(std::unique_lock<std::mutex>& lock, const std::function<bool()>& condition,
                      std::chrono::milliseconds limit) {
    return changed_.wait_for(lock, limit, condition);
  }

  std::size_t max_in_flight() {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  std::vector<int> answer_order() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  std::vector<nlohmann::json> bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.requests()) {
      if (r.method == "POST") out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }

  // Set before the synthesis starts. `hold` runs on the worker's thread with the lock held before
  // chunk n is answered (it may wait on the state with wait_for_state).
  std::function<ChunkAnswer(int n, const nlohmann::json& body)> answer;
  std::function<void(int n, std::unique_lock<std::mutex>& lock)> hold;
  std::function<void(const httplib::Request&, httplib::Response&)> catalog;
  std::string engine = "soniox";

  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  testing::RecordingEmitter emitter_;
  testing::FakeHttpServer server_;
  tts::SpeechClientDeps deps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> arrived_;
  std::vector<int> answered_;
  std::size_t in_flight_ = 0;

 private:
  static int chunk_number(std::string text) {
    if (text.starts_with("[")) text = text.substr(text.find("] ") + 2);
    const auto at = text.find("Chunk ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 6);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body);
    const int n = chunk_number(body.value("text", ""));
    ChunkAnswer reply;
    {
      std::unique_lock lock(mutex_);
      arrived_.push_back(n);
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      changed_.notify_all();
      if (hold) hold(n, lock);
      reply = answer ? answer(n, body) : ChunkAnswer{200, "ID3"};
    }
    res.status = reply.status;
    res.set_header("X-Orvalo-Engine", body.value("engine", ""));
    res.set_header("X-Orvalo-Format", body.value("format", "") == "pcm" ? "pcm_s16le" : "mp3");
    res.set_header("X-Orvalo-Sample-Rate", std::to_string(body.value("sample_rate", 0)));
    res.set_content(reply.body, "application/octet-stream");
    std::lock_guard lock(mutex_);
    --in_flight_;
    answered_.push_back(n);
    changed_.notify_all();
  }

  std::size_t max_in_flight_ = 0;
};

}  // namespace orvalo::narration::test
