// The chat request against the fake llama-server, started for real.
#include "local_llm/chat.h"

#include <gtest/gtest.h>

#include "core/http.h"
#include "local_llm/server.h"
#include "logging/log.h"
#include "support/fake_http_server.h"
#include "support/fake_llama.h"
#include "support/temp_env.h"

namespace orvalo::local_llm {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Fixture that gives each test its own environment, fake runtime and, once serve() has run, a real
// server process. The order of the members matters: the fake is built from a path inside env, and
// destruction runs backwards, so the server goes first, while the fake's files and the environment
// still exist.
class LocalChat : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake{env.root() / "app"};
  std::unique_ptr<LocalLlmServer> server;

  // Starts the server with short probe intervals and keeps it in the fixture. GoogleTest's fatal
  // assertions work only in functions that return void, so the result goes into the member and not
  // to the caller.
  void serve(json scenario) {
    // The scenario has to be in place before the process starts, because it can also script how
    // the server behaves during startup.
    fake.set_scenario(std::move(scenario));
    auto started = LocalLlmServer::start(fake.runtime_dir(), fake.model(), std::nullopt,
                                         {.ready_timeout = std::chrono::seconds(20), .probe_interval = std::chrono::milliseconds(20)});
    ASSERT_TRUE(started) << started.error().detailed();
    // Assigning here destroys a server left from an earlier call, but only after the new one is
    // up.
    server = std::move(*started);
  }
  // The system message comes first and the user message last, so tests can reach the user message
  // as messages.back() here and as messages[1] in the body that was sent.
  static ChatParams params(std::string text = "hello") {
    return {.messages = {ChatMessage::system("sys"), ChatMessage::user(std::move(text))},
            .timeout = std::chrono::seconds(10),
            .temperature = 0.2f,
            .max_tokens = 32};
  }
  // Parses the body of the newest request. It returns a value, so it can use only a non-fatal
  // check and must itself avoid calling back() on an empty list; a null json comes back instead.
  json last_body() {
    auto requests = fake.requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? json() : json::parse(requests.back()["body"].get<std::string>());
  }
};

TEST_F(LocalChat, RequestCarriesTheKeyAndTheSortedBody) {
  serve(json::object());
  auto reply = chat_completion(server->handle(), params("say hi"));
  ASSERT_TRUE(reply) << reply.error().detailed();
  EXPECT_EQ(*reply, "echo: say hi");  // the fake answers from what it was sent
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["authorized"].get<bool>());
  EXPECT_EQ(requests[0]["content_type"], "application/json");
  const std::string raw = requests[0]["body"];
  // Searched in the raw text because parsing would lose the spelling of the number. The float 0.2f
  // is widened to double before it is written, and the nearest float to 0.2 prints as
  // 0.20000000298023224.
  EXPECT_NE(raw.find(R"("temperature":0.20000000298023224)"), std::string::npos) << raw;
  const json body = json::parse(raw);
  EXPECT_FALSE(body.contains("response_format"));
  // Both sides are parsed values, so spacing does not count, but the order of the two messages
  // does.
  EXPECT_EQ(body["messages"], json::parse(R"([{"content":"sys","role":"system"},{"content":"say hi","role":"user"}])"));
}

TEST_F(LocalChat, SchemaAndImagesReachTheServer) {
  serve(json::object());
  auto p = params("read it");
  p.messages.back().images = {"data:image/png;base64,QUJD", "data:image/jpeg;base64,REVG"};
  const json schema = {{"type", "object"}};
  // The schema is an optional pointer. The call without it in the test above sends no
  // response_format; with it the schema is wrapped under the fixed name "reply".
  auto reply = chat_completion(server->handle(), p, &schema);
  ASSERT_TRUE(reply) << reply.error().detailed();
  const json body = last_body();
  EXPECT_EQ(body["response_format"],
            json::parse(R"({"json_schema":{"name":"reply","schema":{"type":"object"}},"type":"json_schema"})"));
  // With images attached, content is a list of parts and no longer a plain string: the images in
  // their given order, then the text, so two images and one text make three parts.
  const json& parts = body["messages"][1]["content"];
  // Fatal, because indexing a const json array past its end is undefined.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], json::parse(R"({"image_url":{"url":"data:image/png;base64,QUJD"},"type":"image_url"})"));
  EXPECT_EQ(parts[1], json::parse(R"({"image_url":{"url":"data:image/jpeg;base64,REVG"},"type":"image_url"})"));
  EXPECT_EQ(parts[2], json::parse(R"({"text":"read it","type":"text"})"));
}

TEST_F(LocalChat, AnswersAndErrors) {
  // One scripted answer and what chat_completion must make of it. A set content means success,
  // even when it is the empty string; nullopt means the call must fail with exactly the error
  // text. Rows that leave out timings_line get an empty one, which demands that no timings are
  // logged.
  struct Case {
    const char* name;
    json answer;
    std::optional<std::string> content;  // expected reply
    std::string error;                   // else the expected error text
    std::string timings_line;            // the timings log line, or empty for none
  };
  // Written as text because a json object cannot hold the same key twice. The parser must refuse
  // it and not silently pick "a" or "b".
  const std::string duplicated = R"({"choices":[{"message":{"content":"a"}}],"choices":[{"message":{"content":"b"}}]})";
  // Records may also arrive as arrays, read by position: the four nested brackets are the
  // response, its choices, one choice and its message. Timings [1,2,3.4,4] fill the fields in
  // order, 3.4 is logged as 3 and the absent fifth as 0, while a message with two elements is
  // refused. Milliseconds are rounded, so 1500.4 gives 1500 and 250.6 gives 251. An error body of
  // 3 << 20 bytes is cut to 300 characters, followed by its full size of 3145728 bytes.
  const Case cases[] = {
      {"timings logged", {{"content", "fine"}, {"timings", {{"cache_n", 4}, {"prompt_n", 9}, {"prompt_ms", 1500.4},
                                                           {"predicted_n", 2}, {"predicted_ms", 250.6}}}},
       "fine", "", "local llm timings: cached_tokens=4 prompt_tokens=9 prompt_ms=1500 output_tokens=2 output_ms=251"},
      {"timings null", {{"content", "ok"}, {"timings", nullptr}}, "ok", ""},
      {"timings absent", {{"content", "ok"}, {"omit_timings", true}}, "ok", ""},
      {"empty content", {{"content", ""}, {"omit_timings", true}}, "", ""},
      {"unknown members", {{"content", "kept"}, {"omit_timings", true}, {"extra", {{"system_fingerprint", "b1"}, {"created", 1}}}}, "kept", ""},
      {"first choice only", {{"status", 200}, {"body", R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})"}},
       "one", ""},
      {"positional records", {{"status", 200}, {"body", R"([[[["by position"]]]])"}}, "by position", ""},
      {"positional timings", {{"status", 200}, {"body", R"({"choices":[{"message":{"content":"t"}}],"timings":[1,2,3.4,4]})"}},
       "t", "", "local llm timings: cached_tokens=1 prompt_tokens=2 prompt_ms=3 output_tokens=4 output_ms=0"},
      {"positional record too long", {{"status", 200}, {"body", R"([[[["a", "b"]]]])"}}, std::nullopt,
       "local llm returned a response we could not parse"},
      {"null content", {{"content", nullptr}}, std::nullopt, "local llm returned a response we could not parse"},
      {"duplicated member", {{"status", 200}, {"body", duplicated}}, std::nullopt,
       "local llm returned a response we could not parse"},
      {"trailing text", {{"status", 200}, {"body", R"({"choices":[]} extra)"}}, std::nullopt,
       "local llm returned a response we could not parse"},
      {"not json", {{"status", 200}, {"body", "<html>"}}, std::nullopt, "local llm returned a response we could not parse"},
      {"no choices member", {{"status", 200}, {"body", "{}"}}, std::nullopt, "local llm returned a response we could not parse"},
      {"choice without message", {{"status", 200}, {"body", R"({"choices":[{}]})"}}, std::nullopt,
       "local llm returned a response we could not parse"},
      {"no choices", {{"status", 200}, {"body", R"({"choices":[]})"}}, std::nullopt, "local llm returned no choices"},
      {"server error", {{"status", 500}, {"body", "model crashed"}}, std::nullopt,
       "local llm returned http 500 Internal Server Error: model crashed"},
      {"server error, empty body", {{"status", 503}, {"body", ""}}, std::nullopt,
       "local llm returned http 503 Service Unavailable: "},
      {"server error, huge body", {{"status", 500}, {"body", std::string(3 << 20, 'x')}}, std::nullopt,
       "local llm returned http 500 Internal Server Error: " + std::string(300, 'x') + "… (3145728 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner braces build a list with one answer, so each row gets a freshly started server
    // that has just that answer scripted.
    serve({{"answers", {c.answer}}});
    // A new capture for each row, made after the startup, so a line logged for an earlier row
    // cannot satisfy the checks below.
    logging::LogCapture log;
    auto reply = chat_completion(server->handle(), params());
    if (c.content) {
      ASSERT_TRUE(reply) << reply.error().detailed();
      EXPECT_EQ(*reply, *c.content);
      EXPECT_TRUE(log.contains("local llm answered in "));
    } else {
      // The streamed *reply is evaluated only if the assertion fails, which is when a reply exists
      // to be read.
      ASSERT_FALSE(reply) << *reply;
      EXPECT_EQ(reply.error().message, c.error);
    }
    // Compares both ways: the line must appear when the row names one and must be absent
    // otherwise, failed calls included.
    EXPECT_EQ(log.contains("local llm timings:"), !c.timings_line.empty());
    if (!c.timings_line.empty()) {
      EXPECT_TRUE(log.contains(c.timings_line));
    }
    // Ends this row's server now. Otherwise it would run on until the next serve() had started its
    // successor.
    server.reset();
  }
}

TEST_F(LocalChat, WrongKeyGetsTheRefusal) {
  serve(json::object());
  auto handle = server->handle();
  // Only the copied handle changes; the server still expects the key it was started with. The
  // replacement is as long as a generated key, so its length is not what gets it refused.
  handle.api_key = std::string(32, '0');
  auto reply = chat_completion(handle, params());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            R"(local llm returned http 401 Unauthorized: {"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})");
}

TEST_F(LocalChat, ARedirectIsNotFollowed) {
  // Another server that would answer the request, and the model server sending the request there.
  testing::FakeHttpServer elsewhere;
  // The pattern matches every path, so a client that followed the redirect would get a well-formed
  // reply and the test would notice.
  elsewhere.route("POST", ".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"choices":[{"message":{"content":"from elsewhere"}}]})", "application/json");
  });
  elsewhere.start();
  const std::string target = "http://localhost:" + std::to_string(elsewhere.port()) + "/v1/chat/completions";
  // Status 307 asks the client to repeat the same method and body at the new address, so following
  // it would hand the whole conversation to the other server.
  serve({{"answers", {{{"status", 307}, {"body", "moved"}, {"headers", {{"Location", target}}}}}}});
  auto reply = chat_completion(server->handle(), params());
  ASSERT_FALSE(reply) << *reply;
  EXPECT_EQ(reply.error().message, "local llm returned http 307 Temporary Redirect: moved");
  EXPECT_EQ(elsewhere.request_count(), 0u);
  // Exactly one request also shows that the client did not retry after the redirect.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(LocalChat, UnreachableOrSlowServerIsARequestFailure) {
  // The answer is held back for 3000 ms against a timeout of 300 ms, a gap wide enough that a slow
  // machine does not change the outcome.
  serve({{"answers", {{{"content", "late"}, {"delay_ms", 3000}}}}});
  auto p = params();
  p.timeout = std::chrono::milliseconds(300);
  auto slow = chat_completion(server->handle(), p);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "local llm request failed");
  // The message is the same for each kind of transport failure in this test; the detail that tells
  // them apart belongs in the cause.
  EXPECT_FALSE(slow.error().cause.empty());

  auto handle = server->handle();
  // Nothing listens on this port, so the connection itself fails, unlike the timeout above, where
  // the server had accepted the request.
  handle.port = static_cast<std::uint16_t>(testing::unused_loopback_port());
  auto refused = chat_completion(handle, params());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "local llm request failed");

  // A copy of the handle outlives the server: its requests fail the same way.
  auto kept = server->handle();
  server.reset();
  auto gone = chat_completion(kept, params());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "local llm request failed");
}

// A chat answer of 60 MiB from whatever listens on the port is refused while it arrives.
TEST_F(LocalChat, AnOversizedAnswerIsARequestFailure) {
  // Shared ownership, because the route's handler counts the bytes it sends while the test keeps
  // the counter to read at the end.
  auto sent = std::make_shared<testing::SentCount>();
  testing::FakeHttpServer talkative;
  talkative.route("POST", "/v1/chat/completions",
                  testing::oversized_answer(60ull << 20, sent, "application/json", false, 200, R"({"choices":[)"));
  talkative.start();
  // Built by hand from a key, a client and a port, so the chat code is tested without any
  // LocalLlmServer behind it.
  ServerHandle handle{"key", std::make_shared<core::http::Client>(), static_cast<std::uint16_t>(talkative.port())};
  auto reply = chat_completion(handle, params());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "local llm request failed");
  EXPECT_EQ(reply.error().cause, "the answer is larger than 4194304 bytes");
  // The limit is 4 MiB, but bytes already in socket buffers count as sent too. Staying under 30 of
  // the 60 MiB proves that the client hung up early and did not measure a complete answer.
  EXPECT_LT(sent->bytes.load(), 30ull << 20);
}

}  // namespace
}  // namespace orvalo::local_llm
