// The log privacy filter: each message prefix, the quoted markers and their edge rows, and the
// home-folder mask shared by the archive and the in-place scrub.
#include "log_privacy/filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalo::log_privacy {
namespace {

TEST(ScrubLogLine, EveryPrefixHidesTheRestOfTheLineAndAPrefixAtTheEndChangesNothing) {
  const std::vector<std::string> prefixes = {
      "Quick Ask question: ",
      "Quick Ask answer: ",
      "Hey Orvalo wake-word matched \xE2\x80\x94 routing to Quick Ask: ",
      "app_context: IDE file names: ",
      "app_context: code identifiers: ",
      "app_context: chat mentions: ",
      "cloud transcript content: ",
      "local transcript content: ",
      "Wake-word transcription: ",
      "Quick Ask question text: ",
      "Quick Ask answer text: ",
      "Transcription result: ",
      "Raw transcription discarded by filter: ",
      "Voice command detected: '",
      "' with message: '",
      "', message='",
      "correction_tracker: detected correction '",
      "correction_tracker: rejected '",
      "correction_tracker: AI validation '",
      "correction_tracker: updating dictionary '",
      "correction_tracker: adding to dictionary '",
      "show_correction_card for '",
      "show_correction_card: entry from='",
      "Chunk starts: ",
  };
  for (const auto& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    const std::string head = "[2026-01-31][13:45:07][orvalo_app_lib::x][INFO] ";
    EXPECT_EQ(scrub_log_line(head + prefix + "hello world"), head + prefix + "[scrubbed]");
    EXPECT_EQ(scrub_log_line(head + prefix), std::nullopt);
  }
}

TEST(ScrubLogLine, MarkerRows) {
  struct Row {
    std::string line;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"Transcription result: hello", "Transcription result: [scrubbed]"},
      {"Transcription result: ", std::nullopt},
      {"nothing to hide here", std::nullopt},
      // a value, then an empty value that stays empty
      {"pasted text='abc' and stripped='' done", "pasted text='[scrubbed]' and stripped='' done"},
      // two values after the same marker
      {"a text='one' b text='two' c", "a text='[scrubbed]' b text='[scrubbed]' c"},
      // no closing quote: the line stays
      {"a text='never closed", std::nullopt},
      // a plain substring: "context='" holds "text='"
      {"app context='secret' end", "app context='[scrubbed]' end"},
      {"transcription='hi' text='there'", "transcription='[scrubbed]' text='[scrubbed]'"},
      // the prefix step runs first; a marker inside the replaced part is gone with it
      {"Quick Ask question: text='x'", "Quick Ask question: [scrubbed]"},
      // an empty value is passed over; the value ends at the first quote
      {"text='''", std::nullopt},
      {"stripped='a'b'", "stripped='[scrubbed]'b'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(scrub_log_line(row.line), row.expected);
  }
}

TEST(ScrubLine, MasksEveryHomeOccurrenceAndReportsEitherChange) {
  std::string line = "open /home/ana/Library/x and /home/ana/y";
  EXPECT_TRUE(scrub_line(line, "/home/ana"));
  EXPECT_EQ(line, "open ~/Library/x and ~/y");

  std::string other = "plain line";
  EXPECT_FALSE(scrub_line(other, "/home/ana"));
  EXPECT_EQ(other, "plain line");

  std::string no_home = "at /home/ana";
  EXPECT_FALSE(scrub_line(no_home, ""));
  EXPECT_EQ(no_home, "at /home/ana");

  std::string both = "Transcription result: /home/ana said hi, file /home/ana/z";
  EXPECT_TRUE(scrub_line(both, "/home/ana"));
  EXPECT_EQ(both, "Transcription result: [scrubbed]");
}

// What "scrubbed" promises: no credential in any shape the application handles survives.
TEST(MaskCredentials, EveryShapeTheApplicationHandlesIsBlanked) {
  const std::pair<const char*, const char*> cases[] = {
      {"Authorization: Bearer eyJhbGciOi.J9x-y_z", "Authorization: Bearer [scrubbed]"},
      {"header authorization=bearer abc123", "header authorization=bearer [scrubbed]"},
      {"POST /token grant_type=refresh_token&refresh_token=1//0gAbC-d&client_id=x",
       "POST /token grant_type=refresh_token&refresh_token=[scrubbed]&client_id=x"},
      {"answer {\"access_token\":\"ya29.a0A\\\"q\",\"expires_in\":3599}",
       "answer {\"access_token\":\"[scrubbed]\",\"expires_in\":3599}"},
      {"{\"refresh_token\": \"r-1\", \"id_token\": \"i.d.t\"}", "{\"refresh_token\": \"[scrubbed]\", \"id_token\": \"[scrubbed]\"}"},
      {"client_secret=GOCSPX-abc", "client_secret=[scrubbed]"},
      {"callback /oauth?code=4/0AeaYS&state=s1", "callback /oauth?code=[scrubbed]&state=s1"},
      {"redirect x&code=abc", "redirect x&code=[scrubbed]"},
      {"key sk-proj-AbCdEfGhIjKlMnOpQrSt done", "key [scrubbed] done"},
      {"slack xoxb-1234-5678-abcDEF and xoxp-9", "slack [scrubbed] and [scrubbed]"},
      // API keys as the application sends them: a header, a query or form value, a JSON member.
      {"GET /v1/models x-api-key: sk-ant-api03-abc", "GET /v1/models x-api-key: [scrubbed]"},
      {"headers X-Api-Key: 0123abcd, accept: json", "headers X-Api-Key: [scrubbed], accept: json"},
      {"{\"x-api-key\": \"k3y\"}", "{\"x-api-key\": \"[scrubbed]\"}"},
      {"x-goog-api-key: g00gle", "x-goog-api-key: [scrubbed]"},
      {"GET /forecast?api_key=abc123&units=metric", "GET /forecast?api_key=[scrubbed]&units=metric"},
      {"API_KEY=secret-value run", "API_KEY=[scrubbed] run"},
      {"{\"apiKey\":\"v4lue\"} and api-key=z9", "{\"apiKey\":\"[scrubbed]\"} and api-key=[scrubbed]"},
      {"request to /v1beta?key=AIzaSyA-1234567890abcdefghijklmnopqrstu failed",
       "request to /v1beta?key=[scrubbed] failed"},
      {"keys: AIzaSyB_abcdefghijklmnopqrstuvwxyz01234", "keys: [scrubbed]"},
      // Basic authentication, in the header and alone.
      {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: Basic [scrubbed]"},
      {"authorization=basic YTpi", "authorization=basic [scrubbed]"},
      {"{\"Authorization\": \"Basic dXNlcjpwYXNz\"}", "{\"Authorization\": \"Basic [scrubbed]\"}"},
      {"proxy said Basic dXNlcjpwYXNz", "proxy said Basic [scrubbed]"},
      {"Authorization: Token 9f8e7d6c5b4a", "Authorization: Token [scrubbed]"},
      {"authorization: 9f8e7d6c5b4a3f2e", "authorization: [scrubbed]"},
      // Not credentials: left as they are.
      {"exit code=1 after 2 s", "exit code=1 after 2 s"},
      {"task-sk-short sk-12345", "task-sk-short sk-12345"},
      {"the bearer of news", "the bearer of news"},
      {"access_token_expiry is in settings", "access_token_expiry is in settings"},
      {"xoxo- hugs", "xoxo- hugs"},
      {"api_key_hint: shown in settings", "api_key_hint: shown in settings"},
      {"AIza is the prefix of a Google key", "AIza is the prefix of a Google key"},
      {"AIzaShort1234", "AIzaShort1234"},
      {"the basic settings and basic 4 steps", "the basic settings and basic 4 steps"},
      {"basic YWJjZGVm is no credential", "basic YWJjZGVm is no credential"},
      {"authorization: denied", "authorization: denied"},
      {"cloud auth: authorization failed", "cloud auth: authorization failed"},
  };
  for (const auto& [in, out] : cases) {
    std::string line = in;
    EXPECT_EQ(mask_credentials(line), std::string(in) != out) << in;
    EXPECT_EQ(line, out) << in;
    // Blanking twice changes nothing more.
    EXPECT_FALSE(mask_credentials(line)) << line;
  }
  // scrub_line does it with the rest.
  std::string line = "/home/ana/x Bearer t0k3n";
  EXPECT_TRUE(scrub_line(line, "/home/ana"));
  EXPECT_EQ(line, "~/x Bearer [scrubbed]");
}

}  // namespace
}  // namespace orvalo::log_privacy
