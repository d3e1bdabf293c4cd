// The two recognisers on a finished dictation's context: the wake phrase at the start of the
// text, and the destination from the application the dictation started in.
#include <gtest/gtest.h>

#include "actions/destination.h"
#include "actions/wake_phrase.h"

namespace orvalo::actions {
namespace {

using frontmost_app::FrontmostApp;

// The whole utterance decides: at most one greeting word may stand before the name, so "hey
// orvalo, what time is it" matches while "hey there orvalo" and "hello hello orvalo" do not. The
// name must be a word of its own, which is why "orvalos are great" fails.
TEST(WakePhrase, Examples) {
  // An empty string and nullopt are different answers. "orvalo" gives "" because the phrase was
  // there with nothing after it; "hey" gives nullopt because there was no phrase. A matcher that
  // returned "" for both would fail the nullopt rows.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ORVALO: What is on my calendar?", "What is on my calendar?"},
      {"hey orvalo, what time is it", "what time is it"},
      {"Hey Orvalo, What time is it", "What time is it"},
      {"okay... orvalo -- book a room", "book a room"},
      {"orvalo", ""},
      {"  hey orvalo.  ", ""},
      {"hey-orvalo tell me", "tell me"},
      {"hey orvallo tell me", "tell me"},
      {"Hello urvalo, read this", "read this"},
      {"orvalo\xe2\x80\x83\xe2\x80\x94 next", "\xe2\x80\x94 next"},  // Unicode space dropped, em dash kept
      {"hey there orvalo", std::nullopt},
      {"so hey orvalo what", std::nullopt},
      {"hello hello orvalo", std::nullopt},
      {"hey", std::nullopt},
      {"hey hey", std::nullopt},
      {"tell orvalo something", std::nullopt},
      {"orvalos are great", std::nullopt},
      {"", std::nullopt},
      {"123 ... !!!", std::nullopt},
  };
  for (const auto& [text, question] : cases) EXPECT_EQ(match_wake_phrase(text), question) << text;
}

// Equality here is of pointers: the hand-off has to return the very object the map holds under
// quick_ask, not a second action of the same kind.
TEST(WakePhrase, TheHandOffGoesToTheQuickAskAction) {
  const auto action = quick_ask_action();
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action, find_action("quick_ask"));
  EXPECT_NE(action, find_action("transcribe"));
}

TEST(WakePhrase, EveryMishearingCountsAsTheName) {
  // Pinning the count also keeps the loop below from passing on an empty list.
  ASSERT_EQ(kNameMishearings.size(), 11u);
  for (auto word : kNameMishearings) {
    EXPECT_GE(word.size(), 4u);
    EXPECT_LE(word.size(), 7u);
    // Both forms must leave the same question: after a greeting, where the comma goes away with
    // the name, and as the first word with only a space behind it.
    EXPECT_EQ(match_wake_phrase("hey " + std::string(word) + ", turn it up"), "turn it up") << word;
    EXPECT_EQ(match_wake_phrase(std::string(word) + " turn it up"), "turn it up") << word;
  }
}

// The title comes before the bundle here, but FrontmostApp takes the bundle first. Both are
// optional strings, so a swap would still compile: named("Firefox", "Inbox - Gmail") has to set
// the title.
FrontmostApp named(std::string name, std::optional<std::string> title = std::nullopt,
                   std::optional<std::string> bundle = std::nullopt) {
  return FrontmostApp{std::move(name), std::move(bundle), std::move(title), 100};
}

TEST(Destination, ByApplication) {
  // A given bundle outranks the name: "whatever" with com.apple.mail is email. Bundles are
  // compared with their case, names are not. For a browser the window title decides, and a chrome-
  // name carries its host before the double underscore.
  const std::vector<std::pair<std::optional<FrontmostApp>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {named("Code.exe"), "code"},
      {named("Slack"), "chat"},
      {named("OUTLOOK.EXE"), "email"},
      {named(".exe"), std::nullopt},
      {named("obsidian"), "notes"},
      {named("Evernote"), "notes"},
      {named("org.telegram.desktop"), "chat"},
      {named("gnome-terminal-server"), "terminal"},
      {named("chrome-mail.google.com__default"), "email"},
      {named("chrome-app.slack.com__Profile_1"), "chat"},
      {named("chrome-notes__x"), std::nullopt},
      {named("chrome-unknown.example__x"), std::nullopt},
      {named("brave-"), std::nullopt},
      {named("  Firefox  ", "Google Docs - Project plan"), "notes"},
      {named("firefox", "Inbox (3) - someone@example.com - Mail"), "email"},
      {named("firefox", "Mail - Thunderbird news"), std::nullopt},
      {named("google-chrome"), std::nullopt},
      {named("Gedit"), std::nullopt},
      {named("Firefox", "Inbox - Gmail", "org.mozilla.firefox"), std::nullopt},  // unknown bundle: name unused
      {named("whatever", std::nullopt, "com.apple.mail"), "email"},
      {named("whatever", "Inbox - Gmail", "com.apple.Safari"), "email"},
      {named("whatever", "Inbox - Gmail", "com.apple.safari"), std::nullopt},
  };
  for (const auto& [app, kind] : cases) {
    // The first row has no application, so the label must test app before reading its name.
    SCOPED_TRACE(app ? app->name + " / " + app->window_title.value_or("-") : "none");
    EXPECT_EQ(detect_destination(app), kind);
  }
}

TEST(Destination, ByAddress) {
  // Only the host counts, without regard to case, port or a missing scheme; a known host inside
  // the path gives nothing. Subdomains are not accepted everywhere: team.notion.site is notes,
  // insiders.vscode.dev is nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://mail.google.com/mail/u/0/#inbox", "email"},
      {"https://outlook.office.com/mail/", "email"},
      {"HTTPS://APP.SLACK.COM/client/T1", "chat"},
      {"https://docs.google.com:443/document/d/1", "notes"},
      {"https://www.notion.so/Plans", "notes"},
      {"https://team.notion.site/Published-page", "notes"},
      {"https://vscode.dev/github/org/repo", "code"},
      {"https://github.dev", "code"},
      {"https://insiders.vscode.dev/", std::nullopt},
      {"https://replit.com/@me/app", "code"},
      {"https://example.com/mail.google.com", std::nullopt},
      {"mail.yahoo.com/d/folders/1", "email"},
      {"https://example.com", std::nullopt},
  };
  for (const auto& [url, kind] : cases) EXPECT_EQ(url_destination_kind(url), kind) << url;
}

TEST(Destination, ByWindowTitle) {
  // A product name has to be a part of its own between separators, so "Inbox (2) - Gmail" matches
  // and "Gmail clone tutorial" does not. The plain word Mail counts at the end of a title with an
  // address, not at the start of "Mail - Settings".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Inbox (2) - Gmail", "email"},
      {"Inbox | Proton Mail", "email"},
      {"12 \xe2\x80\x93 me@example.com \xe2\x80\x94 Mail", "email"},
      {"Mail - Settings", std::nullopt},
      {"general | Slack", "chat"},
      {"Notes - Google Docs", "notes"},
      {"my-project - StackBlitz", "code"},
      {"Gmail clone tutorial", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [title, kind] : cases) EXPECT_EQ(title_destination_kind(title), kind) << title;
}

}  // namespace
}  // namespace orvalo::actions
