// The loopback callback: how one request head is read, the two answer pages byte for byte at the
// head, and the listener's waits (an idle connection, a head without its blank line, a taken port,
// the port freed at the deadline).
#include "zoom_sign_in/callback.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "settings_secrets/crypto.h"
#include "zoom_sign_in/messages.h"
#include "zoom_sign_in/loopback_browser.h"

namespace orvalo::zoom_sign_in {
namespace {

using namespace std::chrono_literals;
using test::get;
using test::send_request;
using test::status_of;

constexpr std::string_view kState = "state-abcdefghijklmnopqrstuvwxyz0123456789ABC";

struct HeadCase {
  std::string name;
  std::string head;
  CallbackKind kind;
  std::string_view reason;  // refusals and the cancel
  std::string code;         // for CallbackKind::Code
};

std::string target(const std::string& query) { return get("/zoom/callback?" + query); }

TEST(ZoomCallback, RequestHeads) {
  const std::string s = "state=" + std::string(kState);
  const std::vector<HeadCase> cases = {
      {"a code", target(s + "&code=abc"), CallbackKind::Code, {}, "abc"},
      {"order of pairs is free", target("code=abc&" + s), CallbackKind::Code, {}, "abc"},
      {"escapes and plus decoded", target(s + "&code=a%2Fb+c"), CallbackKind::Code, {}, "a/b c"},
      {"empty pieces skipped", target("&&" + s + "&&code=x&"), CallbackKind::Code, {}, "x"},
      {"headers and version ignored", "GET /zoom/callback?" + s + "&code=v HTTP/9\r\nX: y\r\n\r\n", CallbackKind::Code,
       {}, "v"},
      {"bare line feeds", "GET /zoom/callback?" + s + "&code=lf HTTP/1.1\nHost: x\n\n", CallbackKind::Code, {}, "lf"},
      {"bytes that are not UTF-8 after decoding", target(s + "&code=%FF"), CallbackKind::Code, {}, "\xEF\xBF\xBD"},
      {"a fragment is not the query", target(s + "&code=c#code=d"), CallbackKind::Code, {}, "c"},
      {"4,096 characters", target(s + "&code=" + std::string(4096, 'k')), CallbackKind::Code, {},
       std::string(4096, 'k')},
      {"4,096 multi-byte characters", target(s + "&code=" + [] {
         std::string c;
         for (int i = 0; i < 4096; ++i) c += "%C3%A9";
         return c;
       }()),
       CallbackKind::Code, {}, [] {
         std::string c;
         for (int i = 0; i < 4096; ++i) c += "\xC3\xA9";
         return c;
       }()},
      {"4,097 characters", target(s + "&code=" + std::string(4097, 'k')), CallbackKind::Refused,
       message::kInvalidCallback, ""},
      {"empty code", target(s + "&code="), CallbackKind::Refused, message::kInvalidCallback, ""},
      {"code without =", target(s + "&code"), CallbackKind::Refused, message::kInvalidCallback, ""},
      {"two codes", target(s + "&code=a&code=b"), CallbackKind::Refused, message::kInvalidCallback, ""},
      {"no code", target(s), CallbackKind::Refused, message::kInvalidCallback, ""},
      {"no state", target("code=abc"), CallbackKind::Refused, message::kInvalidCallback, ""},
      {"two states", target(s + "&" + s + "&code=abc"), CallbackKind::Refused, message::kInvalidCallback, ""},
      {"wrong state", target("state=other&code=abc"), CallbackKind::Refused, message::kStateMismatch, ""},
      {"state off by one character", target(s.substr(0, s.size() - 1) + "D&code=abc"), CallbackKind::Refused,
       message::kStateMismatch, ""},
      {"error with the state", target(s + "&error=access_denied"), CallbackKind::Canceled, message::kCanceled, ""},
      {"error and a code", target(s + "&code=abc&error="), CallbackKind::Canceled, message::kCanceled, ""},
      {"error with a wrong state", target("state=x&error=access_denied"), CallbackKind::Refused,
       message::kStateMismatch, ""},
      {"site icon", get("/favicon.ico"), CallbackKind::Refused, message::kInvalidCallback, ""},
      {"another path", get("/zoom/callback/x?" + s + "&code=abc"), CallbackKind::Refused, message::kInvalidCallback,
       ""},
      {"double slash", get("//zoom/callback?" + s + "&code=abc"), CallbackKind::Refused, message::kInvalidCallback,
       ""},
      {"a POST", "POST /zoom/callback?" + s + "&code=abc HTTP/1.1\r\n\r\n", CallbackKind::Refused,
       message::kInvalidCallback, ""},
      {"lower-case get", "get /zoom/callback?" + s + "&code=abc HTTP/1.1\r\n\r\n", CallbackKind::Refused,
       message::kInvalidCallback, ""},
      {"no target", "GET\r\n\r\n", CallbackKind::Refused, message::kInvalidCallback, ""},
      {"nothing", "", CallbackKind::Refused, message::kInvalidCallback, ""},
      {"not UTF-8", target(s + "&code=abc") + "\xFF", CallbackKind::Refused, message::kInvalidCallback, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_zoom_callback(c.head, kState);
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == CallbackKind::Code) {
      EXPECT_EQ(std::string(result.code.view()), c.code);
    } else {
      EXPECT_EQ(result.reason, c.reason);
      EXPECT_EQ(result.code.size(), 0u);
    }
  }
}

std::string expected_head(std::string_view status, std::size_t length) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; font-src data:; img-src data:; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST(ZoomCallback, AnswersCarryTheFixedHeadersAndOnePageOfTheirKind) {
  struct PageCase {
    bool received;
    std::string_view status, title, heading, message, detail, symbol, other_title;
  };
  const std::vector<PageCase> cases = {
      {true, "200 OK", "<title>Zoom authorization received · Orvalo</title>", "<h1>Zoom authorization<br>received.</h1>",
       "Return to Orvalo to finish connecting.", "You can close this tab after returning to the app.",
       R"(<path d="m7 12 3 3 7-7" />)", "Try Zoom sign-in again"},
      {false, "400 Bad Request", "<title>Try Zoom sign-in again · Orvalo</title>", "<h1>Let’s try that<br>again.</h1>",
       "This callback could not be verified.",
       "Return to the Zoom sign-in page or start a fresh connection in Orvalo.", R"(<path d="m8 8 8 8m0-8-8 8" />)",
       "Zoom authorization received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string page = zoom_callback_page(c.received);
    const std::string answer = zoom_callback_answer(c.received);
    EXPECT_EQ(answer, expected_head(c.status, page.size()) + page);
    for (auto text : {c.title, c.heading, c.message, c.detail, c.symbol}) EXPECT_NE(page.find(text), std::string::npos) << text;
    EXPECT_EQ(page.find(c.other_title), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos) << "every placeholder is replaced";
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("width=device-width"), std::string::npos);
    EXPECT_NE(page.find(R"(<svg role="img" aria-label="Orvalo")"), std::string::npos);
    EXPECT_NE(page.find(R"(viewBox="0 0 172 55")"), std::string::npos);
    EXPECT_EQ(page.find("@font-face"), std::string::npos);

    // The badge is a 72 x 72 PNG in standard base64.
    const std::string marker = "data:image/png;base64,";
    const auto at = page.find(marker);
    ASSERT_NE(at, std::string::npos);
    const auto end = page.find('"', at);
    const auto png = settings_secrets::base64_decode(page.substr(at + marker.size(), end - at - marker.size()));
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    auto be32 = [&](std::size_t i) {
      return (std::uint32_t{(*png)[i]} << 24) | (std::uint32_t{(*png)[i + 1]} << 16) |
             (std::uint32_t{(*png)[i + 2]} << 8) | std::uint32_t{(*png)[i + 3]};
    };
    EXPECT_EQ(be32(16), 72u);
    EXPECT_EQ(be32(20), 72u);
  }
}

// A listener on a free port, waited on from a thread of its own (which alone touches it until
// the result is in).
struct Waiting {
  ZoomCallbackListener listener;
  std::uint16_t port = 0;
  std::future<std::expected<SecureBytes, std::string>> result;

  static std::unique_ptr<Waiting> start(std::chrono::milliseconds wait, CallbackLimits limits) {
    auto opened = ZoomCallbackListener::open(0);
    if (!opened) throw std::runtime_error(opened.error());
    auto w = std::unique_ptr<Waiting>(new Waiting{std::move(*opened), 0, {}});
    w->port = w->listener.port();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    w->result = std::async(std::launch::async, [l = &w->listener, deadline, limits] {
      return l->wait_for_code(kState, deadline, limits);
    });
    return w;
  }
};

std::string callback_with_code() { return get("/zoom/callback?state=" + std::string(kState) + "&code=the-code"); }

TEST(ZoomCallbackListener, AnIdleConnectionGetsTheRetryPageAfterTheHeadWaitAndTheNextOneIsServed) {
  auto w = Waiting::start(60s, {.head_wait = 300ms, .write_wait = 2000ms});
  const auto started = std::chrono::steady_clock::now();
  const auto idle = send_request(w->port, "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(status_of(idle), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(*idle, zoom_callback_answer(false));
  // A head cut short in the middle of its first line is as slow.
  EXPECT_EQ(status_of(send_request(w->port, "GET /zoom/callback?state=")), "HTTP/1.1 400 Bad Request");

  EXPECT_EQ(status_of(send_request(w->port, callback_with_code())), "HTTP/1.1 200 OK");
  auto code = w->result.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->view(), "the-code");
}

TEST(ZoomCallbackListener, IdleConnectionsHoldUpNoCallbackAndTheirNumberIsBounded) {
  // The head wait is far longer than the test: an idle connection ends only by the bound.
  auto w = Waiting::start(60s, {.head_wait = 60000ms, .write_wait = 2000ms});
  std::vector<int> idle;
  for (std::size_t i = 0; i < kMaxCallbackConnections + 4; ++i) {
    const int fd = test::connect_to(w->port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The oldest four are closed, without an answer, to make room for the newest.
  auto closed_unanswered = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
  };
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(closed_unanswered(idle[i])) << i;
  // The callback is served while the other idle connections are still open.
  const auto answer = send_request(w->port, callback_with_code(), 20s);
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
  auto code = w->result.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->view(), "the-code");
  // The others are closed, unanswered, when the wait has ended.
  for (std::size_t i = 4; i < idle.size(); ++i) EXPECT_TRUE(closed_unanswered(idle[i])) << i;
  for (int fd : idle) ::close(fd);
}

TEST(ZoomCallbackListener, AHeadWithoutItsBlankLineIsReadAt8192Bytes) {
  // The head wait is far longer than the test: only the byte count can end this read.
  auto w = Waiting::start(60s, {.head_wait = 60000ms, .write_wait = 2000ms});
  std::string head = "GET /zoom/callback?state=" + std::string(kState) + "&code=long HTTP/1.1\r\nX-Pad: ";
  head += std::string(kMaxHeadBytes - head.size(), 'p');
  ASSERT_EQ(head.size(), 8192u);
  const auto answer = send_request(w->port, head, 30s);
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
  auto code = w->result.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->view(), "long");
}

TEST(ZoomCallbackListener, AHeadOneByteShortOfTheLimitWaitsForMore) {
  auto w = Waiting::start(60s, {.head_wait = 400ms, .write_wait = 2000ms});
  std::string head = "GET /zoom/callback?state=" + std::string(kState) + "&code=long HTTP/1.1\r\nX-Pad: ";
  head += std::string(kMaxHeadBytes - 1 - head.size(), 'p');
  EXPECT_EQ(status_of(send_request(w->port, head)), "HTTP/1.1 400 Bad Request") << "timed out, not read";
  EXPECT_EQ(status_of(send_request(w->port, callback_with_code())), "HTTP/1.1 200 OK");
  EXPECT_TRUE(w->result.get());
}

TEST(ZoomCallbackListener, ACanceledCallbackEndsTheWaitAfterItsPage) {
  auto w = Waiting::start(60s, {});
  const auto answer = send_request(w->port, get("/zoom/callback?state=" + std::string(kState) + "&error=access_denied"));
  EXPECT_EQ(status_of(answer), "HTTP/1.1 400 Bad Request");
  auto result = w->result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), message::kCanceled);
}

TEST(ZoomCallbackListener, ATakenPortIsRefusedWithoutRetry) {
  auto first = ZoomCallbackListener::open(0);
  ASSERT_TRUE(first) << first.error();
  auto second = ZoomCallbackListener::open(first->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), message::kCallbackUnavailable);
}

TEST(ZoomCallbackListener, TheDeadlineEndsTheWaitAndTheCloseFreesThePort) {
  auto w = Waiting::start(300ms, {});
  const std::uint16_t port = w->port;
  auto result = w->result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), message::kTimedOut);
  w->listener.close();
  EXPECT_FALSE(test::listening(port));
  auto again = ZoomCallbackListener::open(port);
  EXPECT_TRUE(again) << "the port is free again";
}

}  // namespace
}  // namespace orvalo::zoom_sign_in
