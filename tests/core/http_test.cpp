/*
 * Runs the HTTP client against local servers and checks both ends: what send() returns and what
 * the server received. With FakeHttpServer a test adds its routes, starts the server and then
 * builds addresses with url(); ScriptedHttpServer works a level lower and decides for each request
 * whether to answer or to drop the connection. An HTTP status such as 404 is still an answer; an
 * error with a kind means that the exchange itself failed or was stopped. Tests that depend on
 * which connection is used create their own Client, while the others use Client::shared(). The
 * encoding test at the end needs no server.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/orvalo_instance.h"
#include "support/fake_http_server.h"
#include "support/scripted_http_server.h"
#include "support/temp_env.h"

namespace orvalo::core::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;

TEST(HttpClient, SendsMethodHeadersInOrderAndBodyAndReadsTheAnswer) {
  FakeHttpServer server;
  server.route("POST", "/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("got:" + req.body, "text/plain");
  });
  server.start();

  Request req;
  req.method = "POST";
  req.url = server.url("/echo?q=1");
  req.headers = {{"X-First", "1"}, {"X-Second", "2"}, {"Content-Type", "application/json"}};
  req.body = R"({"a":1})";
  req.timeout = 10s;
  auto res = Client::shared().send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"(got:{"a":1})");
  // The server set "X-Reply"; the lookup in lower case shows that header names are matched without
  // regard to case. A header that is absent gives an empty result rather than an empty string, so
  // the two can be told apart.
  EXPECT_EQ(res->header("x-reply"), "yes");
  EXPECT_FALSE(res->header("X-Missing"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The query stays part of the target although the route was registered for the path alone.
  EXPECT_EQ(seen[0].target, "/echo?q=1");
  EXPECT_EQ(seen[0].header("X-First"), "1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("Expect"));
}

TEST(HttpClient, OtherMethodsAndEmptyPost) {
  FakeHttpServer server;
  for (const char* m : {"PUT", "DELETE", "PATCH", "POST"}) {
    server.route(m, "/x", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
  }
  server.start();
  for (std::string m : {"PUT", "DELETE", "PATCH", "POST"}) {
    Request req;
    req.method = m;
    req.url = server.url("/x");
    // DELETE and POST go out with no body at all. The echo then ends at the colon, as in "POST:",
    // which shows that an empty POST completes instead of waiting for data.
    if (m == "PUT" || m == "PATCH") req.body = "b";
    auto res = Client::shared().send(req);
    ASSERT_TRUE(res) << m << ": " << res.error().text();
    EXPECT_EQ(res->body, m + ":" + (m == "PUT" || m == "PATCH" ? "b" : "")) << m;
  }
}

TEST(HttpClient, MultipartBodyCarriesDataAndFileParts) {
  testing::TempEnv env;
  const auto file = env.tmp_dir() / "clip.wav";
  testing::write_file(file, "RIFFdata");
  FakeHttpServer server;
  // Filled in by the handler on the server's side and read here only after send() has returned
  // with the answer, by which time the handler has set them.
  std::string model, audio_name, audio_type, audio;
  server.route("POST", "/up", [&](const httplib::Request& req, httplib::Response& res) {
    model = req.get_file_value("model").content;
    auto f = req.get_file_value("file");
    audio = f.content;
    audio_name = f.filename;
    audio_type = f.content_type;
    res.set_content("ok", "text/plain");
  });
  server.start();
  Request req;
  req.method = "POST";
  req.url = server.url("/up");
  MultipartPart text;
  text.name = "model";
  text.data = "small";
  MultipartPart audio_part;
  audio_part.name = "file";
  audio_part.file = file;
  // The name sent is this one and not the clip.wav on disk, so a caller can hide or change the
  // local name.
  audio_part.filename = "audio.wav";
  audio_part.content_type = "audio/wav";
  req.multipart = {text, audio_part};
  auto res = Client::shared().send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(model, "small");
  EXPECT_EQ(audio, "RIFFdata");
  EXPECT_EQ(audio_name, "audio.wav");
  EXPECT_EQ(audio_type, "audio/wav");

  // The same request again, with only the path of its second part changed. The failure lies in a
  // local file and not in reaching the server, so is_connect() must be false.
  req.multipart[1].file = env.tmp_dir() / "missing.wav";
  auto missing = Client::shared().send(req);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is_connect());
}

TEST(HttpClient, BodySourceIsSentChunkByChunkWithItsExactLength) {
  FakeHttpServer server;
  server.route("POST", "/up", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  server.start();

  // Three chunks of different sizes (one larger than libcurl's own buffer), then the end.
  std::vector<std::string> chunks = {std::string(100'000, 'a'), std::string(1, 'b'), std::string(70'000, 'c')};
  std::string whole;
  for (const auto& c : chunks) whole += c;
  std::size_t calls = 0;
  Request req;
  req.method = "POST";
  req.url = server.url("/up");
  req.headers = {{"Content-Type", "application/octet-stream"}};
  req.timeout = 10s;
  req.body_source = BodySource{whole.size(), [&]() -> std::expected<std::string, std::string> {
                                 // An empty string marks the end of the body. The counter rises
                                 // only when a chunk is handed out, so the later check for three
                                 // calls holds whether or not the source is asked once more after
                                 // the last chunk.
                                 return calls < chunks.size() ? chunks[calls++] : std::string();
                               }};
  auto res = Client::shared().send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, std::to_string(whole.size()));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(whole.size()));
  // The total is given beforehand, so the body goes out under a Content-Length; chunked transfer
  // coding would be the way to send a body of unknown length.
  EXPECT_FALSE(seen[0].has_header("Transfer-Encoding"));
  EXPECT_EQ(seen[0].body, whole);
  EXPECT_EQ(calls, chunks.size());

  // A source that fails fails the request with its text; one that ends early fails it too.
  req.body_source = BodySource{10, []() -> std::expected<std::string, std::string> {
                                 return std::unexpected(std::string("disk gone"));
                               }};
  auto failed = Client::shared().send(req);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(failed.error().text(), "request body: disk gone");

  bool given = false;
  // Promises 10 bytes, gives 5 and then ends. As the Content-Length is already announced, the
  // server would wait for the rest, so the client has to fail the request itself.
  req.body_source = BodySource{10, [&]() -> std::expected<std::string, std::string> {
                                 if (given) return std::string();
                                 given = true;
                                 return std::string("12345");
                               }};
  auto short_body = Client::shared().send(req);
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().text(), "request body: ended after 5 of 10 bytes");
}

TEST(HttpClient, RedirectsAreNotFollowedUnlessAsked) {
  FakeHttpServer server;
  server.route("GET", "/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
  server.route("GET", "/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("there", "text/plain"); });
  server.start();
  // No method is set: the request reaches a GET route, so GET is the default.
  Request req;
  req.url = server.url("/from");
  auto res = Client::shared().send(req);
  ASSERT_TRUE(res);
  // Without follow_redirects the 302 is itself the answer, and its Location comes back as the
  // server wrote it, relative and not resolved.
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("Location"), "/to");

  req.follow_redirects = true;
  res = Client::shared().send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "there");
  // After a followed redirect, effective_url is the address that gave the answer, not the one
  // asked for.
  EXPECT_EQ(res->effective_url, server.url("/to"));
}

TEST(HttpClient, ErrorsTellRefusedConnectionFromTimeoutAndBadUrl) {
  Request refused;
  // Nothing listens on this port, so the connection is refused at once and no timeout is involved.
  refused.url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
  auto r = Client::shared().send(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Connect);
  EXPECT_TRUE(r.error().is_connect());

  // Declared before the server, so they are destroyed after it; the handler holds references to
  // them and may still be waiting when the request has already timed out.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  FakeHttpServer server;
  server.route("GET", "/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    // The wait has a limit of its own, far above the client's 200 ms, so the handler ends even if
    // it is never released.
    cv.wait_for(lock, 10s, [&] { return release; });
    res.set_content("late", "text/plain");
  });
  server.start();
  Request slow;
  slow.url = server.url("/slow");
  slow.timeout = 200ms;
  auto t = Client::shared().send(slow);
  {
    // The handler is released before the checks, since a failing ASSERT would leave the test and
    // the server might then have to sit out the handler's 10 s.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, ErrorKind::Timeout);
  EXPECT_FALSE(t.error().is_connect());

  Request bad;
  // A scheme other than HTTP is turned down as an invalid request, although libcurl itself can
  // speak FTP.
  bad.url = "ftp://127.0.0.1/";
  auto b = Client::shared().send(bad);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ErrorKind::InvalidRequest);
}

TEST(HttpClient, ProxyVariablesAreIgnored) {
  testing::TempEnv env;
  // A proxy address that refuses connections: if any of the variables were used, the request would
  // fail instead of reaching the server. libcurl reads such variables by default, so the client
  // has to switch that off.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  env.set("http_proxy", dead);
  env.set("HTTP_PROXY", dead);
  env.set("all_proxy", dead);
  FakeHttpServer server;
  server.route("GET", "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  server.start();
  Request req;
  req.url = server.url("/");
  auto res = Client::shared().send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body, "direct");
}

TEST(HttpClient, StreamsBodiesButBuffersErrorBodiesAndCanAbort) {
  FakeHttpServer server;
  const std::string big(200000, 'x');
  server.route("GET", "/big", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
    if (req.has_header("Range")) res.set_header("X-Range", req.get_header_value("Range"));
  });
  server.route("GET", "/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such model", "text/plain");
  });
  server.start();

  std::string streamed;
  Request req;
  req.url = server.url("/big");
  req.on_body = [&](std::string_view chunk) {
    streamed.append(chunk);
    return true;
  };
  // An open-ended range: a start of 100 becomes "bytes=100-", as a resumed download would ask for.
  req.range_start = 100;
  auto res = Client::shared().send(req);
  ASSERT_TRUE(res) << res.error().text();
  // With on_body set, the bytes of a successful answer go to the callback alone and the body stays
  // empty.
  EXPECT_TRUE(res->body.empty());
  EXPECT_FALSE(streamed.empty());
  auto seen = server.requests();
  EXPECT_EQ(seen.back().header("Range"), "bytes=100-");

  std::string error_stream;
  Request gone;
  gone.url = server.url("/gone");
  gone.on_body = [&](std::string_view chunk) {
    error_stream.append(chunk);
    return true;
  };
  auto g = Client::shared().send(gone);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 404);
  // For an error status it is the other way round: the text is collected in the body and the
  // callback sees none of it. A caller that streams into a file therefore does not write an error
  // page there.
  EXPECT_EQ(g->body, "no such model");
  EXPECT_TRUE(error_stream.empty());

  // The copy brings along the range and a callback that appends to streamed, so both are replaced.
  // Returning false from on_body ends the transfer as Aborted.
  Request abort = req;
  abort.range_start.reset();
  abort.on_body = [](std::string_view) { return false; };
  auto a = Client::shared().send(abort);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, ErrorKind::Aborted);
}

TEST(HttpClient, ARequestThatMustNotBeRepeatedIsSentAtMostOnce) {
  // The first request leaves its connection open; a request that rides on that connection finds it
  // closed after it was read, unanswered (as a server that crashed mid-request); one on a new
  // connection is answered.
  struct Case {
    std::string method;
    bool own_connection;
    std::size_t attempts;  // how often the server received the request
    bool reused;           // whether its first attempt rode on the open connection
    bool answered;         // false: the transfer error of a request that was not sent again
  };
  // In the first row the POST rides on connection 0, is read there and dropped, and ends in an
  // error after one attempt, since the server may already have acted on it. In the GET row the
  // same happens, but the request goes out again on connection 1 and is answered, which makes two
  // attempts.
  const std::vector<Case> cases = {
      {"POST", false, 1, true, false},
      {"PATCH", false, 1, true, false},
      {"POST", true, 1, false, true},  // a connection of its own never meets the closed one
      {"GET", false, 2, true, true},   // idempotent: libcurl sends it again on a new connection
      {"DELETE", false, 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (c.own_connection ? " on its own connection" : ""));
    testing::ScriptedHttpServer server([](const testing::ScriptedRequest& req, std::size_t nth) {
      // The warm-up is request 0 and is answered. After that, whatever comes in on connection 0 is
      // dropped without an answer, and any later connection is answered.
      if (nth == 0 || req.connection != 0) return testing::ScriptedReply::answer(200, "answered");
      return testing::ScriptedReply::close();
    });
    // A new client for each row, so that the connection left open by the warm-up is the one at
    // hand for the next request.
    Client client;  // a connection cache of its own
    // Has to succeed first: without it there would be no open connection for the request under
    // test to ride on.
    auto warm = client.send({.method = "GET", .url = server.url("/warm"), .timeout = 10s});
    ASSERT_TRUE(warm) << warm.error().text();
    Request req;
    req.method = c.method;
    req.url = server.url("/once");
    req.body = "payload";
    req.timeout = 10s;
    req.own_connection = c.own_connection;
    auto res = client.send(req);
    if (c.answered) {
      ASSERT_TRUE(res) << res.error().text();
      EXPECT_EQ(res->body, "answered");
    } else {
      ASSERT_FALSE(res) << res->status;
      EXPECT_EQ(res.error().kind, ErrorKind::Transfer);
      EXPECT_FALSE(res.error().is_connect());
      EXPECT_EQ(res.error().text(), "the connection closed before an answer came; the request was not sent again");
    }
    std::vector<testing::ScriptedRequest> attempts;
    for (const auto& r : server.requests())
      if (r.target == "/once") attempts.push_back(r);
    ASSERT_EQ(attempts.size(), c.attempts);
    EXPECT_EQ(attempts[0].method, c.method);
    // The 7 bytes of "payload" reached the server, so the request was read in full before the
    // connection closed.
    EXPECT_EQ(attempts[0].body_size, 7u);
    EXPECT_EQ(attempts[0].connection == 0, c.reused);
  }
}

// A kept-alive connection serves the next request of any method, so a run of cloud calls pays one
// handshake; a connection the server closed while it was idle is not used again, and the request
// goes out once on a new one.
TEST(HttpClient, KeptAliveConnectionsServeTheNextRequests) {
  testing::ScriptedHttpServer server([](const testing::ScriptedRequest& req, std::size_t) {
    if (req.target == "/last") return testing::ScriptedReply::answer_then_close(200, "bye");
    return testing::ScriptedReply::answer(200, "answered");
  });
  Client client;
  // POST and PATCH are in the list on purpose: not being repeatable must not keep them off an open
  // connection.
  for (const std::string method : {"POST", "POST", "GET", "PATCH", "POST"}) {
    auto res = client.send({.method = method, .url = server.url("/call"), .body = "{}", .timeout = 10s});
    ASSERT_TRUE(res) << method << ": " << res.error().text();
    EXPECT_EQ(res->body, "answered");
  }
  EXPECT_EQ(server.connections(), 1);

  auto last = client.send({.method = "POST", .url = server.url("/last"), .body = "{}", .timeout = 10s});
  ASSERT_TRUE(last) << last.error().text();
  // Wait until the server has really closed the connection. Otherwise the next POST could start on
  // it while it is closing and fail, as a POST is not sent a second time.
  ASSERT_TRUE(testing::eventually([&] { return server.closed() == 1; }));
  auto after = client.send({.method = "POST", .url = server.url("/after"), .body = "{}", .timeout = 10s});
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->body, "answered");
  const auto seen = server.requests();
  // Five calls, then "/last" and "/after": seven requests, so none was sent twice.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.back().target, "/after");
  // Connections are numbered from 0, so this is the second one, in line with the count of 2 below.
  EXPECT_EQ(seen.back().connection, 1);
  EXPECT_EQ(server.connections(), 2);
}

// libcurl asks for "100-continue" before a large or streamed body and waits for the answer (up to
// a second against a server that does not send one); no request carries that header.
TEST(HttpClient, NoBodyWaitsForAContinue) {
  FakeHttpServer server;
  server.route("POST", "/up", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  server.route("PUT", "/up", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  server.start();
  // 3 MiB, or 3145728 bytes. Read in pieces of 65536 that makes 48 chunks, after which the
  // position equals the size.
  const std::string big(3u << 20, 'b');
  auto streamed = [&big](std::size_t piece) {
    // The position is held by a shared pointer, so copies of the source made on the way into the
    // request go on from the same place. That also means a source is used up after one request,
    // and each case calls streamed() for its own.
    auto at = std::make_shared<std::size_t>(0);
    return BodySource{big.size(), [&big, at, piece]() -> std::expected<std::string, std::string> {
                        // At the end of the data substr() gives an empty string, which is the end
                        // mark of the body; it throws only for a position beyond the size.
                        const std::string chunk = big.substr(*at, piece);
                        *at += chunk.size();
                        return chunk;
                      }};
  };
  struct Case {
    std::string name;
    Request request;
  };
  std::vector<Case> cases;
  cases.push_back({"a large body", {.method = "POST", .url = server.url("/up"), .body = big}});
  cases.push_back({"a large multipart body",
                   {.method = "POST", .url = server.url("/up"), .multipart = {{.name = "file", .data = big}}}});
  cases.push_back({"a streamed POST", {.method = "POST", .url = server.url("/up"), .body_source = streamed(65536)}});
  cases.push_back({"a streamed PUT", {.method = "PUT", .url = server.url("/up"), .body_source = streamed(65536)}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.request.timeout = 20s;
    // A multipart request gets no Content-Type here, because that header has to carry the boundary
    // chosen when the body is built.
    if (c.request.multipart.empty()) c.request.headers = {{"Content-Type", "application/octet-stream"}};
    auto res = Client::shared().send(c.request);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), cases.size());
  for (const auto& r : seen) {
    EXPECT_FALSE(r.has_header("Expect")) << r.method << " " << r.header("Expect");
    EXPECT_FALSE(r.has_header("Transfer-Encoding"));
  }
}

// Answers past the body bound end while they arrive, collected or streamed, with a length
// announced or not; an answer within the bound is read whole.
TEST(HttpClient, BodyBoundStopsTheTransferWhileItArrives) {
  // 1 MiB, the 1048576 in the expected error text.
  constexpr std::uint64_t kBound = 1 << 20;
  // 200 MiB. A quarter of it, the most the server may have sent in the check below, is 50 MiB: far
  // more than socket buffers hold and far less than the whole answer.
  constexpr std::uint64_t kHuge = 200ull << 20;
  FakeHttpServer server;
  auto chunked = std::make_shared<testing::SentCount>();
  auto announced = std::make_shared<testing::SentCount>();
  auto refusal = std::make_shared<testing::SentCount>();
  auto exact = std::make_shared<testing::SentCount>();
  server.route("GET", "/chunked", testing::oversized_answer(kHuge, chunked));
  server.route("GET", "/announced", testing::oversized_answer(kHuge, announced, "application/json", true));
  server.route("GET", "/refusal", testing::oversized_answer(kHuge, refusal, "text/plain", false, 500));
  server.route("GET", "/exact", testing::oversized_answer(kBound, exact));
  server.start();

  struct Case {
    const char* path;
    bool streamed;
    std::shared_ptr<testing::SentCount> sent;
  };
  // The last row streams an answer with status 500. Error bodies are collected even when a
  // callback is set, so the bound has to hold for that buffer as well.
  const Case cases[] = {{"/chunked", false, chunked},
                        {"/chunked", true, chunked},
                        {"/announced", false, announced},
                        {"/refusal", true, refusal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.streamed ? " streamed" : " collected"));
    // The two "/chunked" rows share one counter, so the bytes of the first must not count for the
    // second.
    c.sent->bytes = 0;
    std::uint64_t handed = 0;
    Request req;
    req.url = server.url(c.path);
    req.timeout = 60s;
    req.max_body_bytes = kBound;
    if (c.streamed) {
      req.on_body = [&](std::string_view chunk) {
        handed += chunk.size();
        return true;
      };
    }
    auto res = Client::shared().send(req);
    ASSERT_FALSE(res) << "status " << res->status << ", " << res->body.size() << " bytes";
    EXPECT_EQ(res.error().kind, ErrorKind::TooLarge);
    EXPECT_EQ(res.error().text(), "the answer is larger than 1048576 bytes");
    // The callback gets no byte past the bound, even though the chunk that crosses it has already
    // arrived.
    EXPECT_LE(handed, kBound);
    // The server was stopped far short of the whole answer (socket buffers hold a few MiB).
    EXPECT_TRUE(testing::eventually([&] { return c.sent->cut.load(); }));
    EXPECT_LT(c.sent->bytes.load(), kHuge / 4);
  }

  // Exactly the bound, not one byte more: the limit is inclusive.
  Request whole;
  whole.url = server.url("/exact");
  whole.timeout = 60s;
  whole.max_body_bytes = kBound;
  auto res = Client::shared().send(whole);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body.size(), kBound);
}

TEST(HttpClient, AHeadRequestIsNotRefusedForTheLengthItAnnounces) {
  FakeHttpServer server;
  // Registered on the httplib server directly, which answers a HEAD request through its GET
  // handlers and leaves out the body.
  server.http().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'z'), "application/octet-stream");
  });
  server.start();
  Request head;
  head.method = "HEAD";
  head.url = server.url("/file");
  head.timeout = 10s;
  // The announced 4096 bytes are over this bound, but a HEAD answer has no body. A check of
  // Content-Length alone would refuse it wrongly.
  head.max_body_bytes = 16;
  auto res = Client::shared().send(head);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->header("Content-Length"), "4096");
}

// A server that sends a few bytes every 200 ms never stalls long enough for a read timeout; the
// low-speed limit ends it, and a receiver's progress check can still stop it meanwhile.
TEST(HttpClient, LowSpeedLimitEndsATrickle) {
  FakeHttpServer server;
  auto sent = std::make_shared<testing::SentCount>();
  // 16 bytes every 200 ms are about 80 bytes a second, far below the 1024 required.
  server.route("GET", "/trickle", testing::trickle_answer(std::string(16, 't'), 200ms, sent));
  server.start();

  Request req;
  req.url = server.url("/trickle");
  req.read_timeout = 30s;  // never reached: bytes keep coming
  req.min_bytes_per_second = 1024;
  req.min_speed_window = 1s;
  std::string got;
  req.on_body = [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  };
  auto res = Client::shared().send(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(res.error().text(), "the transfer was slower than 1024 bytes/s for 1 s");
  EXPECT_FALSE(got.empty());
  EXPECT_TRUE(testing::eventually([&] { return sent->cut.load(); }));

  // A cancel raised while the trickle goes on ends the transfer at the next progress tick.
  std::atomic<bool> cancel{false};
  Request cancellable = req;
  // Turns the speed limit off, so the cancel is what ends this transfer; the kind is then Aborted
  // and not Timeout.
  cancellable.min_bytes_per_second = 0;
  cancellable.on_body = [&](std::string_view) {
    cancel = true;  // raised once the body has begun; the check below sees it
    return true;
  };
  // Returning false stops the transfer. The callback is asked for progress apart from on_body,
  // which goes on returning true here.
  cancellable.on_progress = [&](std::uint64_t, std::uint64_t) { return !cancel.load(); };
  auto c = Client::shared().send(cancellable);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, ErrorKind::Aborted);
}

// In a form a space becomes "+", so a real plus has to be written as %2B: "a b+c~" gives
// "a+b%2Bc~". Names are encoded like values, and the fields keep the order given.
TEST(HttpForms, EncodesFieldsInOrder) {
  EXPECT_EQ(form_urlencode({{"code", "4/abc"}, {"redirect_uri", "http://127.0.0.1:21517/gmail/callback"},
                            {"grant_type", "authorization_code"}, {"x y", "a b+c~"}}),
            "code=4%2Fabc&redirect_uri=http%3A%2F%2F127.0.0.1%3A21517%2Fgmail%2Fcallback"
            "&grant_type=authorization_code&x+y=a+b%2Bc~");
  // Outside forms a space is %20. The accented letter is two bytes in UTF-8, C3 and A9, and each
  // is escaped by itself; "-", ".", "_" and "~" stay as they are.
  EXPECT_EQ(percent_encode("\xC3\xA9 -._~"), "%C3%A9%20-._~");
  EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace orvalo::core::http
