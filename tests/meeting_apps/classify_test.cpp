// The pure classifiers of call detection: names to kinds, titles to calls, and the call ids.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "meeting_apps/classify.h"
#include "meeting_apps/kinds.h"

namespace orvalo::meeting_apps {
namespace {

using K = MeetingAppKind;
using OptKind = std::optional<MeetingAppKind>;
using OptText = std::optional<std::string>;

TEST(MeetingAppKinds, SlugsAndNamesRoundTripInDeclarationOrder) {
  const std::pair<const char*, const char*> expected[] = {
      {"zoom", "Zoom"},       {"teams", "Microsoft Teams"}, {"google-meet", "Google Meet"},
      {"facetime", "FaceTime"}, {"webex", "Webex"},        {"slack", "Slack"},
      {"discord", "Discord"}, {"whatsapp", "WhatsApp"},     {"riverside", "Riverside Studio"}};
  std::size_t i = 0;
  for (auto kind : kAllKinds) {
    EXPECT_EQ(slug(kind), expected[i].first);
    EXPECT_EQ(display_name(kind), expected[i].second);
    EXPECT_EQ(kind_from_slug(expected[i].first), kind);
    ++i;
  }
  EXPECT_EQ(kind_from_slug("Slack"), std::nullopt);
  EXPECT_EQ(kind_from_slug(""), std::nullopt);
}

TEST(MeetingAppKinds, SnapshotPayloadCarriesRunningAndEvidence) {
  const auto payload = snapshot_payload({detection(K::Zoom, CallEvidence::Mic, "zoom:weekly sync"),
                                         detection(K::Slack, CallEvidence::AudioDevice)},
                                        {{"zoom", CallEvidence::Mic}, {"slack", CallEvidence::AudioDevice},
                                         {"teams", CallEvidence::Assertion}});
  EXPECT_EQ(payload, nlohmann::json::parse(R"({
    "running": [{"kind": "zoom", "display_name": "Zoom", "call_id": "zoom:weekly sync"},
                {"kind": "slack", "display_name": "Slack", "call_id": null}],
    "evidence": {"zoom": "mic", "slack": "audio-device", "teams": "assertion"}})"));
}

TEST(MeetingAppClassify, ProcessNamesMapToKinds) {
  const std::pair<const char*, OptKind> cases[] = {
      {"zoom", K::Zoom},           {"ZoomText", std::nullopt},    {"zoom.us", K::Zoom},
      {"ZoomWebviewHost", K::Zoom}, {"Teams", K::Teams},           {"teams-for-linux", std::nullopt},
      {"Microsoft Teams (work or school)", K::Teams},              {"Google Meet", K::GoogleMeet},
      {"google meet helper", std::nullopt},                        {"WhatsApp", K::WhatsApp},
      {"FaceTime", K::FaceTime},   {"webex", K::Webex},           {"CiscoWebexStart", K::Webex},
      {"Discord", K::Discord},     {"Slack", K::Slack},           {"slack beta", std::nullopt},
      {"Slack Helper", std::nullopt}, {"Riverside", K::Riverside}, {"firefox", std::nullopt},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(meeting_app_kind_from_name(name), kind) << name;
}

TEST(MeetingAppClassify, StrictAndLenientTitleClassifiers) {
  struct Case {
    const char* text;
    OptKind strict;
    OptKind lenient;
  };
  const Case cases[] = {
      {"meet \u2013 abc-defg-hij", K::GoogleMeet, K::GoogleMeet},
      {"inbox, meet - abc-defg-hij", K::GoogleMeet, K::GoogleMeet},
      {"weekly sync - zoom meeting", K::Zoom, K::Zoom},
      {"zoom workplace", K::Zoom, K::Zoom},
      {"chat | microsoft teams", K::Teams, K::Teams},
      {"my show | riverside", K::Riverside, K::Riverside},
      {"dashboard | riverside", std::nullopt, std::nullopt},
      {"https://riverside.fm/studio/abc", K::Riverside, K::Riverside},
      {"join at https://us02web.zoom.us/j/123", std::nullopt, K::Zoom},
      {"cisco webex", std::nullopt, K::Webex},
      {"riverside.com pricing", std::nullopt, K::Riverside},
      {"the meet - up", std::nullopt, std::nullopt},  // "meet -" only counts at an item's start
      {"news,   meet - abc-defg-hij  ", K::GoogleMeet, K::GoogleMeet},
      {"news, weather", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_title_list(c.text), c.strict) << c.text;
    EXPECT_EQ(classify_window_titles(c.text), c.lenient) << c.text;
  }
}

TEST(MeetingAppClassify, CallIdsFromTitles) {
  struct Case {
    K kind;
    const char* item;
    OptText id;
  };
  const Case cases[] = {
      {K::Zoom, "weekly sync - zoom meeting", "zoom:weekly sync"},
      {K::Zoom, "zoom meeting", std::nullopt},
      {K::Zoom, "  zoom workplace  ", std::nullopt},
      {K::Zoom, "abc - zoom", std::nullopt},  // "abc" is shorter than 4 bytes
      {K::Zoom, "\u00e9quipe hebdo \u2013 zoom", "zoom:\u00e9quipe hebdo"},
      {K::Teams, "standup | microsoft teams", "teams:standup"},
      {K::Teams, "meeting | microsoft teams", std::nullopt},
      {K::Slack, "weekly sync - zoom meeting", std::nullopt},
      {K::GoogleMeet, "meet \u2013 abc-defg-hij", "meet:abc-defg-hij"},
      {K::GoogleMeet, "meet - abc-defg more words", "meet:abc-defg"},
      {K::GoogleMeet, "meet - abc-def", std::nullopt},     // 7 characters
      {K::GoogleMeet, "meet - abcd-efgh", "meet:abcd-efgh"},  // 9
      {K::GoogleMeet, "meet - abc_defg!", std::nullopt},   // "abcdefg" kept: 7
      {K::Riverside, "my show | riverside", "riverside:my show"},
      {K::Riverside, "riverside studio", std::nullopt},
      {K::Riverside, "dashboard | riverside", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(call_id_from_item(c.kind, c.item), c.id) << c.item;
}

TEST(MeetingAppClassify, RiversideStudioTitlesAndAddresses) {
  const std::pair<const char*, bool> titles[] = {
      {"riverside studio", true}, {"my show | riverside", true}, {"dashboard | riverside", false},
      {" | riverside", false},    {"sign in | riverside", false}, {"riverside", false}, {"home page | riverside", true},
  };
  for (const auto& [text, studio] : titles) EXPECT_EQ(is_riverside_studio_title(text), studio) << text;
  const std::pair<const char*, bool> urls[] = {
      {"https://riverside.fm/studio", true},
      {"https://riverside.fm/studio/weekly-show", true},
      {"https://riverside.com/studio?x=1", true},
      {"https://riverside.fm/studio, https://x", true},
      {"https://riverside.fm/studios", false},
      {"https://riverside.fm/dashboard", false},
      {"https://riverside.fm/studios https://riverside.fm/studio/x", false},  // only the first occurrence counts
  };
  for (const auto& [text, studio] : urls) EXPECT_EQ(is_riverside_studio_url(text), studio) << text;
}

}  // namespace
}  // namespace orvalo::meeting_apps
