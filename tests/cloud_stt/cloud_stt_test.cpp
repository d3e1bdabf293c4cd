// The cloud speech-to-text client against a fake speech service on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <algorithm>
#include <random>

#include "audio_toolkit/text/text_context.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "logging/log.h"
#include "managers/cloud_stt/cloud_stt.h"
#include "managers/cloud_stt/language_hint.h"
#include "network/reachability.h"
#include "settings/default_bindings.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"

namespace orvalo::managers::cloud_stt {
namespace {

using namespace std::chrono_literals;
using cloud_auth::AuthSession;

// The limit is 30 seconds plus 10 for each started minute, capped at 240. Samples are first cut to
// whole seconds at 16000 a second, so 15999 samples are zero seconds and add nothing. 61 seconds
// start a second minute and give 50, 20 minutes give 30 + 200 = 230, and 25 minutes would give 280
// but stop at the cap.
TEST(CloudSttHelpers, AttemptTimeoutGrowsWithTheRecording) {
  const std::pair<std::size_t, long> cases[] = {
      {0, 30}, {15999, 30}, {16000, 40}, {60 * 16000, 40}, {61 * 16000, 50},
      {20 * 60 * 16000, 230}, {21 * 60 * 16000, 240}, {25 * 60 * 16000, 240},
  };
  for (const auto& [samples, seconds] : cases) EXPECT_EQ(attempt_timeout(samples).count(), seconds) << samples;
}

TEST(CloudSttHelpers, AddressesAndHeaders) {
  EXPECT_EQ(with_polish_off("https://x/transcribe"), "https://x/transcribe?polish=off");
  EXPECT_EQ(with_polish_off("https://x/transcribe?a=1"), "https://x/transcribe?a=1&polish=off");
  // The ticket address replaces the last path segment of the upload address and drops its query,
  // so any leading path such as /v1 survives. An address with no path gets the segment at the
  // root.
  EXPECT_EQ(session_ticket_url("https://x.test/v1/transcribe"), "https://x.test/v1/session-ticket");
  EXPECT_EQ(session_ticket_url("http://127.0.0.1:9/transcribe?polish=off"), "http://127.0.0.1:9/session-ticket");
  EXPECT_EQ(session_ticket_url("https://x.test"), "https://x.test/session-ticket");
  EXPECT_EQ(session_ticket_url("not a url"), std::nullopt);
  EXPECT_EQ(session_ticket_url(""), std::nullopt);

  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");

  // A usable value holds only printable ASCII and tabs, so both UTF-8 bytes and control characters
  // disqualify it.
  EXPECT_TRUE(usable_header_value("abc\tdef ~"));
  EXPECT_FALSE(usable_header_value("caf\xc3\xa9"));
  EXPECT_FALSE(usable_header_value("a\x01"));
  // One leading plus is allowed, but a sign without digits is not. The twenty nines exceed the
  // largest 64-bit unsigned value and give no value instead of wrapping or being clamped.
  EXPECT_EQ(numeric_header_value("+42"), 42u);
  EXPECT_EQ(numeric_header_value("42"), 42u);
  EXPECT_EQ(numeric_header_value("-1"), std::nullopt);
  EXPECT_EQ(numeric_header_value("4.2"), std::nullopt);
  EXPECT_EQ(numeric_header_value("+"), std::nullopt);
  EXPECT_EQ(numeric_header_value("99999999999999999999"), std::nullopt);

  // Script variants of Chinese collapse to zh. The match is case-sensitive, and a code that is not
  // supported gives no hint at all, the same answer as for auto.
  EXPECT_EQ(cloud_language_hint("en"), "en");
  EXPECT_EQ(cloud_language_hint("zh-Hant"), "zh");
  EXPECT_EQ(cloud_language_hint("zh-Hans"), "zh");
  EXPECT_EQ(cloud_language_hint("auto"), std::nullopt);
  EXPECT_EQ(cloud_language_hint("yue"), std::nullopt);
  EXPECT_EQ(cloud_language_hint("EN"), std::nullopt);
}

// A stage is named only when it takes a large enough share of the client's total: polish at 900 of
// 1600 ms is named, but at 900 of 2200 ms the result is balanced. A short total is fast whatever
// the shares are, as 900 of 1400 ms shows.
TEST(CloudSttHelpers, BottleneckLabel) {
  CloudTiming t{.stt_ms = 400, .polish_ms = 900, .auth_ms = 100, .server_total_ms = 1500};
  const std::pair<std::uint64_t, std::string_view> cases[] = {{1600, "polish"}, {2200, "balanced"}, {1400, "fast"}};
  for (const auto& [client, label] : cases) {
    t.client_total_ms = client;
    // Network time is what remains after the server total and the auth time, here 1500 + 100. The
    // values are unsigned, so the case of 1400 must stop at zero or the subtraction would wrap to
    // a huge number.
    t.network_ms = client > 1600 ? client - 1600 : 0;
    EXPECT_EQ(bottleneck_label(t), label) << client;
  }
  EXPECT_EQ(bottleneck_label({.stt_ms = 1500, .client_total_ms = 2000}), "stt");
  EXPECT_EQ(bottleneck_label({.auth_ms = 1500, .client_total_ms = 2000}), "auth");
  EXPECT_EQ(bottleneck_label({.client_total_ms = 2000, .network_ms = 1900}), "network");
}

// Two shapes are accepted: an object with both fields as strings, where unknown members are
// ignored, and an array of exactly two strings in the order text, raw transcript. A missing, null
// or repeated field refuses the whole body, so no half-filled result gets through.
TEST(CloudSttHelpers, TranscriptBodyForms) {
  auto ok = parse_transcript_body(R"({"text":"Hi.","raw_transcript":"hi","extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "Hi.");
  EXPECT_EQ(ok->raw_transcript, "hi");
  auto array = parse_transcript_body(R"(["Hi.","hi"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->raw_transcript, "hi");
  for (const char* bad : {R"({"text":"a"})", R"({"raw_transcript":"a"})", R"({"text":null,"raw_transcript":"a"})",
                          R"({"text":"a","raw_transcript":null})", R"({"text":"a","text":"b","raw_transcript":"c"})",
                          R"(["a"])", R"(["a","b","c"])", "not json", "[1,2]"}) {
    EXPECT_FALSE(parse_transcript_body(bad)) << bad;
  }
}

TEST(CloudSttHelpers, TextFieldContextPieces) {
  namespace text = audio_toolkit::text;
  // 600 bytes ending in multi-byte characters: the tail starts on a character boundary.
  std::string before(598, 'a');
  before += "\xc3\xa9";  // 600 bytes, the last character two bytes long
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += "\xe2\x82\xac";  // 600 bytes of three-byte characters
  // 500 is not a multiple of three, so the cut moves to the nearest whole character inside the
  // limit: 166 characters of three bytes make 498 bytes. The head is cut by the same rule.
  const std::string tail = text::text_tail_500(mixed);
  EXPECT_LE(tail.size(), 500u);
  EXPECT_EQ(tail.size() % 3, 0u);
  EXPECT_EQ(tail.size(), 498u);
  // Here the cut falls among the one-byte letters, so no byte is given up and the tail has the
  // full 500.
  EXPECT_EQ(text::text_tail_500(before).size(), 500u);
  const std::string head = text::text_head_500(mixed);
  EXPECT_EQ(head.size(), 498u);
  EXPECT_EQ(text::text_tail_500("short"), "short");

  // Text counts as sentence-like with at least five words, or with punctuation that is followed by
  // a space and more text. A closing full stop alone is not enough, and neither is a semicolon
  // inside a word.
  const std::pair<const char*, bool> sentence_cases[] = {
      {"", false}, {"one two three four", false}, {"one two three four five", true},
      {"Hi, there", true}, {"Done. Next", true}, {"end.", false}, {"a;b", false}, {"a; b", true},
  };
  for (const auto& [t, like] : sentence_cases) EXPECT_EQ(text::is_sentence_like(t), like) << t;
}

// Keeps the settings in memory. Tests change value directly between calls, and since get_settings
// returns a copy, a change is seen only by code that asks again.
class FakeSettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings value;
  settings::AppSettings get_settings() override { return value; }
  void write_settings(settings::AppSettings s) override { value = std::move(s); }
};

// Runs the client and a real CloudAuth against a local HTTP server, with the clock, sleeper,
// settings and emitter replaced by fakes. A test picks the server's answer with reply(), calls the
// client with deps_, then looks at the recorded request, the emitted events and the captured log.
// The log, the events and the requests pile up over a test, so later checks in the same test must
// allow for earlier calls.
class CloudSttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ticket is held outside the fixture and shared by the whole process, so it is cleared
    // before and after each test. Otherwise a ticket left by one test would show up as a header in
    // the next.
    set_session_ticket(std::nullopt);
    // The reply function runs with mutex_ held. It must not call reply() or parts(), because they
    // lock the same non-recursive mutex.
    server_.route("POST", "/transcribe", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Cleared on every upload, so a raw audio upload, which has no multipart files, leaves the
      // list empty instead of showing the parts of the one before.
      parts_.clear();
      for (const auto& [name, file] : req.files) parts_.push_back(file);
      if (reply_) reply_(req, res);
      else res.set_content("hello", "text/plain");
    });
    server_.route("POST", "/session-ticket", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (ticket_reply_) ticket_reply_(req, res);
    });
    server_.start();
    auth_.set_app_handle(&emitter_);
    // Uploads are refused without a session, so each test starts signed in. A test of the
    // signed-out case has to clear the slot itself.
    auth_.sessions().set(AuthSession{token(), "dev-1"});
    deps_.auth = &auth_;
    deps_.settings = &settings_;
    deps_.emitter = &emitter_;
    deps_.clock = &clock_;
    deps_.endpoint = server_.url("/transcribe");
  }
  void TearDown() override { set_session_ticket(std::nullopt); }

  // Builds a token that expires an hour after the fake clock's current time, well past the 60
  // seconds that token_expiry reports as ExpiringSoon. The expiry follows clock_ and not the real
  // time, so the result does not depend on when the tests run.
  std::string token() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    return cloud_auth::test::make_token({{"sub", "user-1"}, {"exp", now + 3600}});
  }
  // Takes effect from the next upload and stays until it is replaced. Swapping under the lock
  // keeps a running handler from seeing a half-changed function.
  void reply(std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(fn);
  }
  // Gives one second of audio by default, at 16000 samples a second. A smooth sine compresses well
  // and stays far below the upload size limit, unlike the noise used to exceed it.
  std::vector<float> tone(std::size_t n = 16000) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    return s;
  }
  // Returns a copy of the newest request to any route. At least one request must have arrived,
  // since back() on an empty list is undefined.
  testing::RecordedRequest last() { return server_.requests().back(); }

  // Members are initialised in the order they are declared. The clock must come first because the
  // sleeper, the reachability state and auth_ all take it in their initialisers, and auth_ also
  // takes the two before it.
  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  testing::RecordingEmitter emitter_;
  FakeSettings settings_;
  testing::FakeHttpServer server_;
  std::mutex mutex_;
  std::function<void(const httplib::Request&, httplib::Response&)> reply_, ticket_reply_;
  std::vector<httplib::MultipartFormData> parts_;  // of the last upload, in arrival order
  // Copies the list under the lock, so a test can search it while a later upload is free to refill
  // parts_.
  std::vector<httplib::MultipartFormData> parts() {
    std::lock_guard lock(mutex_);
    return parts_;
  }
  CloudSttDeps deps_;
  logging::LogCapture logs_;
};

TEST_F(CloudSttTest, RawUploadCarriesFlacAndTheHeaders) {
  // The ticket is set by hand so that this first upload already has one to send.
  set_session_ticket("t-1");
  settings_.value.selected_language = "zh-Hant";
  auto r = transcribe_cloud(tone(), /*polish=*/false, "email", std::nullopt, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "hello");
  // A plain text reply carries a single text, so there is no separate raw transcript to report.
  EXPECT_FALSE(r->raw_transcript);
  const auto req = last();
  EXPECT_EQ(req.target, "/transcribe?polish=off");
  EXPECT_EQ(req.header("Content-Type"), "audio/flac");
  // Every FLAC stream begins with these four bytes, so this shows the body is the bare audio and
  // not a multipart wrapper.
  EXPECT_EQ(req.body.substr(0, 4), "fLaC");
  EXPECT_EQ(req.header("Accept"), "application/vnd.orvalo.transcript+json");
  // The setting was zh-Hant. The header carries the reduced hint from cloud_language_hint, not the
  // setting itself.
  EXPECT_EQ(req.header("X-Orvalo-Language"), "zh");
  EXPECT_EQ(req.header("X-Orvalo-Session-Ticket"), "t-1");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + auth_.sessions().current()->access_token);
  EXPECT_EQ(req.header("X-Orvalo-Device-ID"), "dev-1");
  // The diagnostics header depends on the log file level and is absent at the level the test runs
  // with.
  EXPECT_FALSE(req.has_header("X-Orvalo-Diag"));
}

TEST_F(CloudSttTest, ContextPartOnlyWithPolishAndSomethingToSay) {
  settings_.value.cloud_polish_context_enabled = true;
  // Polish with an empty field and no surface: raw audio, no multipart.
  ASSERT_TRUE(transcribe_cloud(tone(), true, std::nullopt, text_field_context::TextFieldContext{}, deps_));
  EXPECT_EQ(last().target, "/transcribe");
  EXPECT_EQ(last().header("Content-Type"), "audio/flac");

  // A short "before" that is not sentence-like is sent empty; the other texts and the surface go.
  text_field_context::TextFieldContext field{"hi there", "after text", "picked"};
  // "hi there" has two words and no punctuation, so it fails is_sentence_like and goes out as an
  // empty string. The key stays in the JSON, and the text after the cursor and the selection are
  // sent without that test.
  ASSERT_TRUE(transcribe_cloud(tone(), true, "email", field, deps_));
  auto req = last();
  EXPECT_NE(req.header("Content-Type").find("multipart/form-data"), std::string::npos);
  auto p = parts();
  ASSERT_EQ(p.size(), 2u);
  // The parts are looked up by name, so the checks do not rest on the order in which the server
  // lists them.
  auto file = std::find_if(p.begin(), p.end(), [](const auto& f) { return f.name == "file"; });
  auto context = std::find_if(p.begin(), p.end(), [](const auto& f) { return f.name == "context"; });
  ASSERT_NE(file, p.end());
  ASSERT_NE(context, p.end());
  EXPECT_EQ(file->filename, "audio.flac");
  EXPECT_EQ(file->content_type, "audio/flac");
  EXPECT_EQ(file->content.substr(0, 4), "fLaC");
  // The comparison is on the exact text, so the alphabetical order of the keys and the lack of
  // spaces matter here.
  EXPECT_EQ(context->content, R"({"after":"after text","before":"","selected":"picked","surface":"email"})");

  // The context setting off: the field is ignored, the surface still goes.
  settings_.value.cloud_polish_context_enabled = false;
  // The surface alone is enough to cause a multipart upload. All three field texts are present but
  // empty, although the same field was passed as before.
  ASSERT_TRUE(transcribe_cloud(tone(), true, "chat", field, deps_));
  p = parts();
  ASSERT_EQ(p.size(), 2u);
  for (const auto& part : p) {
    if (part.name == "context") EXPECT_EQ(part.content, R"({"after":"","before":"","selected":"","surface":"chat"})");
  }

  // Without polish neither the field nor the surface is sent.
  settings_.value.cloud_polish_context_enabled = true;
  ASSERT_TRUE(transcribe_cloud(tone(), false, "chat", field, deps_));
  EXPECT_EQ(last().header("Content-Type"), "audio/flac");
}

// An unsupported language and auto both lead to an upload without a language header, but only the
// unsupported one is logged as a warning, since auto is a choice the user can make on purpose.
TEST_F(CloudSttTest, LanguageHintWarningAndDiagnostics) {
  settings_.value.selected_language = "yue";
  ASSERT_TRUE(transcribe_cloud(tone(), false, std::nullopt, std::nullopt, deps_));
  EXPECT_FALSE(last().has_header("X-Orvalo-Language"));
  EXPECT_TRUE(logs_.contains("Cloud STT: unsupported language hint yue; using Auto Detect"));

  settings_.value.selected_language = "auto";
  // The warning from the first upload is still in the capture, so the second half compares counts
  // instead of searching for the text.
  const auto before = logs_.messages(logging::Level::Warn).size();
  const auto old_level = logging::file_level();
  logging::set_file_level(5);
  auto r = transcribe_cloud(tone(), false, std::nullopt, std::nullopt, deps_);
  // The level is shared by the process. It is put back before the assertion, because a failing
  // ASSERT leaves the test at once and would leave the raised level to later tests.
  logging::set_file_level(old_level);
  ASSERT_TRUE(r);
  EXPECT_EQ(last().header("X-Orvalo-Diag"), "1");
  EXPECT_EQ(logs_.messages(logging::Level::Warn).size(), before);
}

TEST_F(CloudSttTest, RepliesAndTheirEffects) {
  struct Case {
    int status;
    std::string content_type;
    std::string body;
    // When this is set, the case expects success and error is not looked at. When it is empty,
    // error must match exactly.
    std::optional<std::string> text;   // expected text, or
    std::string error;                 // expected error
    std::optional<std::string> raw = std::nullopt;
  };
  // The reply's type decides how it is read, and a charset parameter does not stop it from being
  // taken as JSON. Surrounding spaces are trimmed from the text in both forms. JSON without a
  // usable raw transcript is an error and is not passed on as plain text, so the user never gets
  // JSON typed out as the transcript.
  const std::vector<Case> cases = {
      {200, "text/plain", "  hello \n", "hello", ""},
      {200, "application/json", R"( {"text":" Hello. ","raw_transcript":"hello"} )", "Hello.", "", "hello"},
      {200, "application/json; charset=utf-8", R"({"text":"A"})", std::nullopt, "Invalid structured transcription response"},
      {200, "application/json", R"({"text":null,"raw_transcript":"x"})", std::nullopt, "Invalid structured transcription response"},
      {500, "text/plain", "boom", std::nullopt, "Cloud STT error 500 Internal Server Error"},
      {413, "text/plain", "", std::nullopt, "Cloud STT error 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    // The case is captured by value because the function stays in reply_ after this pass of the
    // loop has ended.
    reply([c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.content_type);
    });
    auto r = transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_);
    if (c.text) {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(r->text, *c.text);
      // Compares two optionals, so the plain text case also proves that no raw transcript was made
      // up.
      EXPECT_EQ(r->raw_transcript, c.raw);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_TRUE(logs_.contains("Cloud STT returned 500 Internal Server Error"));
  EXPECT_TRUE(logs_.contains("Cloud recognition recovery available=true"));
}

// Each refusal has its own effect: 401 drops the ticket, 409 tells every window, and 403 tells the
// main window only if the body names an unregistered device. All of them still fail the upload.
TEST_F(CloudSttTest, RefusalsClearTheTicketOrTellTheWindows) {
  set_session_ticket("t-1");
  reply([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("expired", "text/plain");  // not a token refusal: no refresh, straight to us
  });
  auto r = transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cloud STT error 401 Unauthorized");
  // The ticket set at the start is gone, so the next upload will not present one the server has
  // just refused.
  EXPECT_EQ(current_session_ticket(), std::nullopt);

  reply([](const httplib::Request&, httplib::Response& res) {
    res.status = 409;
    res.set_content("claimed elsewhere", "text/plain");
  });
  ASSERT_FALSE(transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_));
  auto claimed = emitter_.named("session-claimed");
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].window, "*");
  // The reply body is passed on unchanged as the event's payload.
  EXPECT_EQ(claimed[0].payload, "claimed elsewhere");

  reply([](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(R"({"error":"device_not_registered"})", "application/json");
  });
  ASSERT_FALSE(transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_));
  auto revoked = emitter_.named("device-revoked");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].window, "main");

  reply([](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("forbidden", "text/plain");
  });
  ASSERT_FALSE(transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_));
  // Still one, from the previous upload. A 403 without the device error in its body emits no
  // event.
  EXPECT_EQ(emitter_.count("device-revoked"), 1u);
}

TEST_F(CloudSttTest, TicketFromTheReplyAndNoneOnAResend) {
  reply([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Orvalo-Session-Ticket", "t-new");
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_));
  EXPECT_EQ(current_session_ticket(), "t-new");

  // A ticket header with a byte outside printable ASCII is ignored.
  reply([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Orvalo-Session-Ticket", "t\xc3\xa9");
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_));
  // The unusable header neither replaces the stored ticket nor clears it.
  EXPECT_EQ(current_session_ticket(), "t-new");

  // A refused token: the web interface hands over a new one and the resend carries no ticket.
  const std::string fresh = token() + "x";
  // Plays the part of the web interface, which answers the refresh request by storing a new
  // session. The added x makes sure the new token differs from the refused one, since token()
  // varies only with the clock, so the Authorization check below can tell them apart.
  emitter_.on_emit([this, fresh](const testing::EmittedEvent& e) {
    if (e.event == "auth-refresh-requested") auth_.sessions().set(AuthSession{fresh, "dev-1"});
  });
  int calls = 0;
  // The first upload is refused with a body that names the token as the cause, which is what
  // starts a refresh. A 401 with any other text would fail straight away, as the test of refusals
  // shows.
  reply([&calls](const httplib::Request&, httplib::Response& res) {
    if (++calls == 1) {
      res.status = 401;
      res.set_content(R"({"error":"invalid_token"})", "application/json");
    } else {
      res.set_content("second", "text/plain");
    }
  });
  auto r = transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "second");
  const auto reqs = server_.requests();
  ASSERT_GE(reqs.size(), 2u);
  // Counted from the end, because the two uploads at the start of this test are in the list as
  // well. The last two entries are the refused attempt and its resend.
  EXPECT_EQ(reqs[reqs.size() - 2].header("X-Orvalo-Session-Ticket"), "t-new");
  EXPECT_FALSE(reqs.back().has_header("X-Orvalo-Session-Ticket"));
  EXPECT_EQ(reqs.back().header("Authorization"), "Bearer " + fresh);
}

TEST_F(CloudSttTest, ServerTimingHeaders) {
  reply([this](const httplib::Request&, httplib::Response& res) {
    // Moving the fake clock while the request is being served is what gives the client a total of
    // exactly 1600 ms. No real time passes.
    clock_.advance(1600ms);
    res.set_header("X-Orvalo-Stt-Ms", "400");
    res.set_header("X-Orvalo-Polish-Ms", "+900");
    res.set_header("X-Orvalo-Total-Ms", "1500");
    res.set_header("X-Orvalo-Auth-Ms", "100");
    res.set_content("timed", "text/plain");
  });
  auto r = transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->timing);
  // The fields are stt, polish, auth, server total, client total and network. Network time is 1600
  // - 1500 - 100 = 0, and the plus sign in the polish header is accepted.
  EXPECT_EQ(*r->timing, (CloudTiming{400, 900, 100, 1500, 1600, 0}));
  EXPECT_TRUE(logs_.contains("cloud timing: stt=400ms polish=900ms auth=100ms server_total=1500ms "
                             "client_total=1600ms network=0ms \u2014 bottleneck=polish"));

  // One stage header without the others is not enough to build a timing, so the result has none
  // and the log says so.
  reply([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Orvalo-Stt-Ms", "400");
    res.set_content("untimed", "text/plain");
  });
  r = transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timing);
  EXPECT_TRUE(logs_.contains("(no server timing headers)"));
}

TEST_F(CloudSttTest, RefusedBeforeSendingWithoutSessionOrWhenTooLarge) {
  auth_.sessions().set(std::nullopt);
  auto r = transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cloud STT requires sign-in (no auth session)");
  // The session is checked before anything is sent, so the server has seen no request.
  EXPECT_EQ(server_.request_count(), 0u);

  auth_.sessions().set(AuthSession{token(), "dev-1"});
  // Noise barely compresses: 13 minutes of it is over 24 MiB as FLAC.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  // 14 minutes are 13,440,000 samples. At 16 bits a sample that is 26,880,000 bytes, against a
  // limit of 24 MiB or 25,165,824 bytes, so noise that hardly shrinks goes over it.
  std::vector<float> big(14 * 60 * 16000);
  for (auto& s : big) s = noise(rng);
  r = transcribe_cloud(big, true, std::nullopt, std::nullopt, deps_);
  ASSERT_FALSE(r);
  // Only the start and the end of the message are checked, because the size between them depends
  // on how well the noise was compressed.
  EXPECT_TRUE(r.error().starts_with("Recording too large for cloud STT (")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" MB > 24 MB, ~13 min) \u2014 use local transcription")) << r.error();
  // The size is judged on the encoded audio before the upload begins, so the count is still zero.
  EXPECT_EQ(server_.request_count(), 0u);

  // Offline: the routine's error behind "Cloud STT ".
  reach_.set_network_online(false);
  r = transcribe_cloud(tone(), true, std::nullopt, std::nullopt, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cloud STT not sent: this computer is offline");
}

TEST_F(CloudSttTest, PrefetchStoresDropsOrKeepsTheTicket) {
  struct Case { int status; std::optional<std::string> header; std::optional<std::string> before, after; const char* word; };
  // A ticket is stored only from a successful reply: the 500 row offers t-3 and it is ignored.
  // Success without a header and a server error both keep the old ticket, while 401, 403 and 409
  // drop it.
  const Case cases[] = {
      {200, "t-2", std::nullopt, "t-2", "stored"},
      {200, std::nullopt, "t-1", "t-1", "kept"},
      {500, "t-3", "t-1", "t-1", "kept"},
      {401, std::nullopt, "t-1", std::nullopt, "dropped"},
      {403, std::nullopt, "t-1", std::nullopt, "dropped"},
      {409, std::nullopt, "t-1", std::nullopt, "dropped"},
  };
  for (const auto& c : cases) {
    set_session_ticket(c.before);
    {
      // The inner block releases the lock before the prefetch starts. The route handler takes the
      // same mutex, so holding it across the call would block the request.
      std::lock_guard lock(mutex_);
      ticket_reply_ = [c](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        if (c.header) res.set_header("X-Orvalo-Session-Ticket", *c.header);
      };
    }
    prefetch_session_ticket(deps_);
    EXPECT_EQ(current_session_ticket(), c.after) << c.status;
    EXPECT_EQ(last().path, "/session-ticket");
    // The ticket held before the call is sent along. In the first row there is none, and the
    // header reads as empty.
    EXPECT_EQ(last().header("X-Orvalo-Session-Ticket"), c.before.value_or(""));
    EXPECT_TRUE(logs_.contains(std::string("ticket ") + c.word)) << c.word;
  }
  // Offline does not stop the prefetch (it carries no feature label).
  reach_.set_network_online(false);
  const auto count = server_.request_count();
  prefetch_session_ticket(deps_);
  // One more request arrived, so unlike an upload the prefetch goes out even while the computer is
  // marked offline.
  EXPECT_EQ(server_.request_count(), count + 1);
}

}  // namespace
}  // namespace orvalo::managers::cloud_stt
