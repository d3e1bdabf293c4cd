// The call-app probe on a scripted evidence layer: evidence per process, browsers by their window
// titles and scripts, call ids, and the inhibitor listing's parse.
#include <gtest/gtest.h>

#include "meeting_apps/probe.h"
#include "platform/call_evidence_fake.h"

namespace orvalo::meeting_apps {
namespace {

using K = MeetingAppKind;
using E = CallEvidence;
using platform::AudioClients;
using platform::FakeCallEvidence;
using platform::RunningProcess;

constexpr std::int32_t kOwnPid = 4242;

// An inhibitor line as `systemd-inhibit --list --no-legend` prints it.
std::string inhibitor(const std::string& who, int pid, const std::string& comm, const std::string& why) {
  return who + "  1000 ana  " + std::to_string(pid) + "  " + comm + "  sleep:idle  " + why + "  block\n";
}

TEST(MeetingAppProbe, InhibitorListingGivesThePidsThatNameACallWord) {
  const std::string listing = "     ModemManager     0 root    649 ModemManager     sleep   ModemManager needs to reset devices delay\n" +
                              inhibitor("zoom", 310, "zoom", "Zoom meeting in progress") +
                              inhibitor("Google Chrome", 311, "chrome", "WebRTC has active PeerConnections") +
                              inhibitor("GNOME Shell", 312, "gnome-shell", "Logging out") +
                              inhibitor("Video Player", 313, "totem", "Playing") + "garbage line\n\n" +
                              "who 12 x notnumber comm what why block\n";
  EXPECT_EQ(inhibitor_pids(listing), (std::set<std::int32_t>{310, 311, 313}));
  EXPECT_TRUE(inhibitor_pids("").empty());
}

TEST(MeetingAppProbe, EvidencePerNativeProcess) {
  struct Case {
    const char* name;
    std::string inhibitors;
    AudioClients audio;
    std::vector<MeetingAppDetection> expected;
  };
  const Case cases[] = {
      {"zoom", inhibitor("zoom", 10, "zoom", "meeting"), {{10}, {}, false}, {detection(K::Zoom, E::Assertion)}},
      {"zoom", "", {{10}, {10}, false}, {detection(K::Zoom, E::Mic)}},
      {"zoom", "", {{}, {10}, false}, {detection(K::Zoom, E::AudioDevice)}},
      {"ZoomText", "", {{10}, {}, false}, {}},
      {"slack beta", "", {{10}, {}, false}, {}},
      {"slack", "", {{10}, {}, false}, {detection(K::Slack, E::Mic)}},
      {"avconferenced", "", {{10}, {}, false}, {detection(K::FaceTime, E::Mic)}},
      // An inhibitor without a call word is no evidence.
      {"zoom", inhibitor("zoom", 10, "zoom", "Updating"), {}, {}},
  };
  for (const auto& c : cases) {
    FakeCallEvidence fake;
    fake.set_processes(std::vector<RunningProcess>{{1, 0, "systemd"}, {10, 1, c.name}});
    fake.set_inhibitors(c.inhibitors);
    fake.set_audio(c.audio);
    EXPECT_EQ(probe_meeting_apps(fake, kOwnPid), c.expected) << c.name << " / " << c.inhibitors;
  }
}

TEST(MeetingAppProbe, NoEvidenceMeansNoWindowsAndNoBrowserAsked) {
  FakeCallEvidence fake;
  fake.set_processes(std::vector<RunningProcess>{{10, 1, "zoom"}, {20, 1, "chrome"}, {kOwnPid, 1, "orvalo"}});
  // The application's own recording stream is no evidence.
  fake.set_audio(AudioClients{{kOwnPid}, {kOwnPid}, false});
  const EvidenceSets own = evidence_sets(std::string(), fake.audio_clients(), kOwnPid);
  EXPECT_TRUE(own.mic_pids.empty() && own.audio_pids.empty() && own.assertion_pids.empty() && !own.anonymous_mic);
  EXPECT_TRUE(probe_meeting_apps(fake, kOwnPid).empty());
  EXPECT_TRUE(fake.titles_asked().empty());
  EXPECT_TRUE(fake.scripts_asked().empty());

  // Nothing readable at all.
  fake.set_processes(std::nullopt);
  fake.set_audio(AudioClients{{10}, {}, false});
  EXPECT_TRUE(probe_meeting_apps(fake, kOwnPid).empty());
}

TEST(MeetingAppProbe, NativeCallIdsComeFromTheWindowTitles) {
  FakeCallEvidence fake;
  fake.set_processes(std::vector<RunningProcess>{{10, 1, "zoom"}, {11, 10, "zoom"}, {30, 1, "Teams"}});
  fake.set_audio(AudioClients{{11, 10}, {30}, false});
  fake.set_titles(10, {"  ", "Zoom Meeting", "Weekly Sync - Zoom Meeting"});
  fake.set_titles(11, {"Other Topic - Zoom Meeting"});
  fake.set_titles(30, {"Zoom Meeting"});
  // Two Zoom processes: one record, for the first in process order; a bare title gives no id.
  EXPECT_EQ(probe_meeting_apps(fake, kOwnPid),
            (std::vector{detection(K::Zoom, E::Mic, "zoom:weekly sync"), detection(K::Teams, E::AudioDevice)}));
}

// A browser whose audio runs in a child process: the main process owns the windows.
std::vector<RunningProcess> chrome_tree() {
  return {{1, 0, "systemd"}, {100, 1, "chrome"}, {101, 100, "chrome"}, {102, 1, "chrome_crashpad_handler"}};
}

TEST(MeetingAppProbe, BrowserTabsByTitleWithTheirCallIds) {
  struct Case {
    std::vector<std::string> titles;
    std::optional<MeetingAppDetection> expected;
  };
  const Case cases[] = {
      {{"Meet \u2013 abc-defg-hij - Google Chrome"}, detection(K::GoogleMeet, E::Mic, "meet:abc-defg-hij")},
      {{"Meet \u2013 abc-def - Google Chrome"}, detection(K::GoogleMeet, E::Mic)},
      {{"Inbox", "My Show | Riverside - Google Chrome"}, detection(K::Riverside, E::Mic, "riverside:my show")},
      {{"Dashboard | Riverside - Google Chrome"}, std::nullopt},
      // The strict classifier does not take a bare domain.
      {{"zoom.us - Google Chrome"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_audio(AudioClients{{101}, {}, false});
    fake.set_titles(100, c.titles);
    const auto found = probe_meeting_apps(fake, kOwnPid);
    if (c.expected) EXPECT_EQ(found, std::vector{*c.expected}) << c.titles.back();
    else EXPECT_TRUE(found.empty()) << c.titles.back();
    EXPECT_EQ(fake.titles_asked(), std::vector<std::int32_t>{100});
  }
}

TEST(MeetingAppProbe, BrowserScriptsRunOnlyWhenTitlesMatchNothing) {
  {
    // Scripting answers nothing (as on Linux): the address script never runs.
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_audio(AudioClients{{101}, {}, false});
    fake.set_script("URL of every tab", "https://riverside.fm/studio/x");
    EXPECT_TRUE(probe_meeting_apps(fake, kOwnPid).empty());
    EXPECT_EQ(fake.scripts_asked(),
              std::vector<std::string>{"tell application \"Google Chrome\" to get title of every tab of every window"});
  }
  {
    // Tab titles name the show.
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_audio(AudioClients{{101}, {}, false});
    fake.set_script("title of every tab", "Inbox, My Show | Riverside");
    EXPECT_EQ(probe_meeting_apps(fake, kOwnPid), std::vector{detection(K::Riverside, E::Mic, "riverside:my show")});
    EXPECT_EQ(fake.scripts_asked().size(), 1u);
  }
  {
    // Titles say nothing; the studio address does, and the address gives no call id.
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_audio(AudioClients{{101}, {}, false});
    fake.set_script("title of every tab", "Untitled");
    fake.set_script("URL of every tab", "https://riverside.fm/studio/weekly");
    EXPECT_EQ(probe_meeting_apps(fake, kOwnPid), std::vector{detection(K::Riverside, E::Mic)});
    EXPECT_EQ(fake.scripts_asked().size(), 2u);
  }
  {
    // "studios" is not the studio.
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_audio(AudioClients{{101}, {}, false});
    fake.set_script("title of every tab", "Untitled");
    fake.set_script("URL of every tab", "https://riverside.fm/studios");
    EXPECT_TRUE(probe_meeting_apps(fake, kOwnPid).empty());
  }
}

TEST(MeetingAppProbe, ANativeCallIsNotReportedAgainFromATab) {
  FakeCallEvidence fake;
  fake.set_processes({{{10, 1, "zoom"}, {100, 1, "firefox-esr"}, {101, 100, "firefox-esr"}}});
  fake.set_audio(AudioClients{{10, 101}, {}, false});
  fake.set_titles(10, {"Weekly Sync - Zoom Meeting"});
  fake.set_titles(100, {"Weekly Sync - Zoom Meeting \u2014 Mozilla Firefox", "Meet \u2013 abc-defg-hij \u2014 Mozilla Firefox"});
  // The first matching item wins for the tab, and Zoom was already reported natively.
  EXPECT_EQ(probe_meeting_apps(fake, kOwnPid), std::vector{detection(K::Zoom, E::Mic, "zoom:weekly sync")});
}

TEST(MeetingAppProbe, AssertedBrowsersNeedAMicrophoneUnlessTheRecorderIsAnonymous) {
  const std::string webrtc = inhibitor("Google Chrome", 100, "chrome", "WebRTC has active PeerConnections");
  {
    // An inhibitor but no microphone: the lenient scan is not run.
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_inhibitors(webrtc);
    fake.set_titles(100, {"zoom.us"});
    EXPECT_TRUE(probe_meeting_apps(fake, kOwnPid).empty());
  }
  {
    // With a microphone on the same browser the lenient scan takes the domain, as Assertion.
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_inhibitors(webrtc);
    fake.set_audio(AudioClients{{101}, {}, false});
    fake.set_titles(100, {"zoom.us"});
    EXPECT_EQ(probe_meeting_apps(fake, kOwnPid), std::vector{detection(K::Zoom, E::Assertion)});
  }
  {
    // An anonymous recorder: every running browser is scanned strictly.
    FakeCallEvidence fake;
    fake.set_processes(chrome_tree());
    fake.set_audio(AudioClients{{}, {}, true});
    fake.set_titles(100, {"Standup | Microsoft Teams"});
    EXPECT_EQ(probe_meeting_apps(fake, kOwnPid), std::vector{detection(K::Teams, E::Mic, "teams:standup")});
  }
}

TEST(MeetingAppProbe, BrowserMainProcesses) {
  const std::vector<RunningProcess> list = {{1, 0, "systemd"},         {100, 1, "chrome"},  {101, 100, "chrome"},
                                            {102, 1, "chrome_crashpad_handler"}, {200, 1, "firefox-esr"},
                                            {201, 200, "firefox-esr"}, {300, 1, "vivaldi-bin"}};
  EXPECT_EQ(running_browsers(list), (std::vector<BrowserCandidate>{{100, "Google Chrome"}, {200, "Firefox"}, {300, "Vivaldi"}}));
  EXPECT_EQ(browsers_with_pids(list, {201, 101, 102}),
            (std::vector<BrowserCandidate>{{100, "Google Chrome"}, {200, "Firefox"}}));
  EXPECT_TRUE(browsers_with_pids(list, {1}).empty());
}

TEST(MeetingAppProbe, CallApplicationPidAndTitles) {
  FakeCallEvidence fake;
  fake.set_processes({{{5, 1, "SlackHelper"}, {7, 1, "slack"}, {9, 1, "slack"}, {11, 1, "zoom"}}});
  fake.set_titles(7, {"", "Ana (DM) - Acme - Slack", "   "});
  EXPECT_EQ(meeting_app_pid(fake, "slack"), 7);
  EXPECT_EQ(meeting_app_pid(fake, "zoom"), 11);
  EXPECT_EQ(meeting_app_pid(fake, "teams"), std::nullopt);
  EXPECT_EQ(meeting_app_pid(fake, "Slack"), std::nullopt);
  EXPECT_EQ(ax_window_titles(fake, 7), std::vector<std::string>{"Ana (DM) - Acme - Slack"});
}

}  // namespace
}  // namespace orvalo::meeting_apps
