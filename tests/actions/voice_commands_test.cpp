// Voice commands with a fake launcher: the checks on application names and addresses, the
// overlay errors, the refused smart-command actions, and the trigger normalisation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/voice_commands.h"
#include "logging/log.h"

namespace orvalo::actions {
namespace {

using settings::CommandActionType;
using settings::VoiceCommand;

// Stands in for the real launchers and keeps the names and addresses that arrive, in order, for
// the test to read. Both lambdas capture this, so the object has to stay alive and in place for as
// long as the returned CommandLaunchers is used.
struct FakeLaunchers {
  std::vector<std::string> apps, urls;
  std::optional<std::string> fail_with;
  CommandLaunchers launchers() {
    return {[this](const std::string& name) -> std::expected<void, std::string> {
              // fail_with is read at the moment of the launch, so a test may set it before or
              // after calling launchers(). The return comes before push_back, so a failed launch
              // leaves no entry in the lists.
              if (fail_with) return std::unexpected(*fail_with);
              apps.push_back(name);
              return {};
            },
            [this](const std::string& url) -> std::expected<void, std::string> {
              if (fail_with) return std::unexpected(*fail_with);
              urls.push_back(url);
              return {};
            }};
  }
};

// Shared tail of the unsafe-character messages. It has no leading space, so each case ends its own
// part with the closing quote and a space.
const std::string kUnsafe =
    "contains unsafe characters. Only letters, numbers, spaces, hyphens, dots, underscores, and slashes are allowed.";

// The length limit counts bytes, not characters: 256 letters pass, while 255 letters plus the
// two-byte é are 256 characters but 257 bytes and are refused. "../Foo" holds nothing but
// permitted characters, so it gets past that check and fails on its two dots; "a..b" shows that
// the dots are refused inside a name too.
TEST(VoiceCommandChecks, ApplicationNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Visual Studio Code", std::nullopt},
      {"Microsoft Word (2016)", std::nullopt},
      {"Caf\xc3\xa9", std::nullopt},
      {"App_1.2/Tools", std::nullopt},
      {"\xd0\x9f\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0 \xd9\xa3", std::nullopt},  // Cyrillic word, Arabic-Indic digit
      {std::string(256, 'a'), std::nullopt},
      {std::string(255, 'a') + "\xc3\xa9", "Application name is too long"},  // 257 bytes
      {std::string(257, 'a'), "Application name is too long"},
      {"", "Application name cannot be empty"},
      {"Safari; rm -rf ~", "Application name 'Safari; rm -rf ~' " + kUnsafe},
      {"Say \"hi\"", "Application name 'Say \"hi\"' " + kUnsafe},
      {"Wow!", "Application name 'Wow!' " + kUnsafe},
      {"tab\there", "Application name 'tab\there' " + kUnsafe},
      {"bad \xff byte", "Application name 'bad \xff byte' " + kUnsafe},
      {"../Foo", "Application name cannot contain path traversal (..)"},
      {"a..b", "Application name cannot contain path traversal (..)"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    auto checked = check_application_name(name);
    if (error) {
      // error() must not be read while a value is present, so a wrongly accepted name ends the
      // test here.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *error);
    } else {
      // The streamed error() is evaluated when the expectation fails, which is exactly when there
      // is an error to read.
      EXPECT_TRUE(checked.has_value()) << checked.error();
    }
  }
}

// Accepted addresses come back normalised: scheme and host in lower case, the path's case kept, an
// empty path turned into "/", outer spaces trimmed and an inner one written as %20.
TEST(VoiceCommandChecks, Addresses) {
  // Begins with the quote that closes the scheme's name. The message shows the scheme in lower
  // case, even for a link given as "JavaScript:".
  const std::string refused = "' is not allowed. Only http and https URLs are supported.";
  const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases = {
      {"https://example.com/docs", "https://example.com/docs"},
      {"HTTPS://Example.COM/Path", "https://example.com/Path"},
      {"http://example.com", "http://example.com/"},
      {"  https://example.com/a b  ", "https://example.com/a%20b"},
      {"ftp://files.example.com/x", std::unexpected("URL scheme 'ftp" + refused)},
      {"file:///etc/passwd", std::unexpected("URL scheme 'file" + refused)},
      {"mailto:someone@example.com", std::unexpected("URL scheme 'mailto" + refused)},
      {"javascript:alert(1)", std::unexpected("URL scheme 'javascript" + refused)},
      {"JavaScript:alert(1)", std::unexpected("URL scheme 'javascript" + refused)},
      {"not a url", std::unexpected(std::string("Invalid URL 'not a url': Bad scheme"))},
      {"https://", std::unexpected(std::string("Invalid URL 'https://': No host part in the URL"))},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    // Compares value with value and error with error, so the right text on the wrong side still
    // fails.
    EXPECT_EQ(check_command_url(value), expected);
  }
}

TEST(VoiceCommands, OpenApplicationStartsThroughTheLauncher) {
  logging::LogCapture log;
  FakeLaunchers fake;
  const VoiceCommand cmd{"open editor", CommandActionType::OpenApplication, "Visual Studio Code", true};
  // nullopt means there is nothing to report in the overlay.
  EXPECT_EQ(execute_voice_command(cmd, fake.launchers()), std::nullopt);
  EXPECT_EQ(fake.apps, std::vector<std::string>{"Visual Studio Code"});
  EXPECT_TRUE(log.contains("Executing voice command: trigger='open editor', action=OpenApplication, value='Visual Studio Code'"));
  EXPECT_TRUE(log.contains("Successfully launched application: Visual Studio Code"));
}

TEST(VoiceCommands, RefusedOrFailedCommandsComeBackAsOverlayErrors) {
  struct Case {
    VoiceCommand cmd;
    bool launcher_fails;
    OverlayError overlay;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {{"go up", CommandActionType::OpenApplication, "../Foo", true}, false,
       {"overlay.commandErrors.openAppFailed", {{"app", "../Foo"}}},
       "Failed to execute voice command 'go up': Application name cannot contain path traversal (..)"},
      {{"open thing", CommandActionType::OpenApplication, "Thing", true}, true,
       {"overlay.commandErrors.openAppFailed", {{"app", "Thing"}}},
       "Failed to execute voice command 'open thing': Failed to open application 'Thing': no such application"},
      {{"open ftp", CommandActionType::OpenUrl, "ftp://x.org", true}, false,
       {"overlay.commandErrors.openUrlFailed", {{"url", "ftp://x.org"}}},
       "URL scheme 'ftp' is not allowed."},
      {{"open site", CommandActionType::OpenUrl, "HTTPS://Example.com", true}, true,
       {"overlay.commandErrors.openUrlFailed", {{"url", "HTTPS://Example.com"}}},
       "Failed to open URL 'https://example.com/': no such application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd.trigger);
    // A new log and launcher for each case, so an error logged by one case cannot satisfy the
    // next.
    logging::LogCapture log;
    FakeLaunchers fake;
    if (c.launcher_fails) fake.fail_with = "no such application";
    EXPECT_EQ(execute_voice_command(c.cmd, fake.launchers()), c.overlay);
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_FALSE(log.messages(logging::Level::Error).empty());
    // A refused value must never reach a launcher. When the launcher itself fails, the fake
    // records nothing anyway, so empty lists would prove nothing there.
    if (!c.launcher_fails) {
      EXPECT_TRUE(fake.apps.empty());
      EXPECT_TRUE(fake.urls.empty());
    }
  }
}

TEST(VoiceCommands, OpenUrlHandsOverTheNormalisedAddress) {
  logging::LogCapture log;
  FakeLaunchers fake;
  const VoiceCommand cmd{"docs", CommandActionType::OpenUrl, "HTTPS://Example.com/Docs", true};
  EXPECT_EQ(execute_voice_command(cmd, fake.launchers()), std::nullopt);
  // The launcher gets the output of the address check, not the command's own text.
  EXPECT_EQ(fake.urls, std::vector<std::string>{"https://example.com/Docs"});
  EXPECT_TRUE(log.contains("Successfully opened URL: https://example.com/Docs"));
}

TEST(VoiceCommands, SmartCommandActionsOnlyWarn) {
  // std::pair deduces const char* from both literals. Their lengths differ, so as arrays they
  // would be two types and the braced list would not compile.
  for (auto [type, warning] : {std::pair{CommandActionType::SendToApp, "SendToApp action type used in voice command"},
                               std::pair{CommandActionType::McpTool, "McpTool action type used in voice command"}}) {
    logging::LogCapture log;
    FakeLaunchers fake;
    EXPECT_EQ(execute_voice_command({"x", type, "Claude", true}, fake.launchers()), std::nullopt);
    EXPECT_TRUE(fake.apps.empty());
    EXPECT_TRUE(fake.urls.empty());
    // Exactly one warning is required before element 0 is read below.
    ASSERT_EQ(log.messages(logging::Level::Warn).size(), 1u);
    EXPECT_TRUE(log.messages(logging::Level::Warn)[0].starts_with(warning));
    EXPECT_TRUE(log.messages(logging::Level::Error).empty());
  }
}

// The steps show in the cases: trim, strip trailing punctuation, trim again, lower-case. It is a
// single pass, so "open mail. ." loses its last dot and the space but keeps the earlier dot.
// Punctuation at the front or in the middle stays, and so do typographic marks at the end.
TEST(VoiceCommands, NormalisedTriggerText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Open Mail!?.  ", "open mail"},
      {"open mail .", "open mail"},
      {"!?.,;:'\"()", ""},
      {"open mail. .", "open mail."},
      {"Open... the door", "open... the door"},
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                              // ÉTÉ -> été
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ -> οδος with final ς
      {"\xe2\x80\x83open mail\xe2\x80\xa6", "open mail\xe2\x80\xa6"},          // em space trimmed, ellipsis kept
      {"\"Open mail\xe2\x80\x9d", "\"open mail\xe2\x80\x9d"},                  // typographic quote kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_command_text(in), out) << in;
}

}  // namespace
}  // namespace orvalo::actions
