// The host queries: the battery check on a fake power-supply folder, the application list on fake
// XDG data folders, and the automatic-update readiness test, whose seven checks run in order.
#include "commands/host_queries.h"

#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "managers/history/database.h"
#include "platform/desktop_entries.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_folder;
using testing::write_file;

TEST(IsLaptop, BatteryOfTheComputerCountsPeripheralsDoNot) {
  struct Supply {
    std::string name, type;
    std::optional<std::string> scope;
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    bool expected;
  };
  const Case cases[] = {
      {"no supplies", {}, false},
      {"mains only", {{"AC", "Mains\n", std::nullopt}}, false},
      {"internal battery", {{"AC", "Mains\n", std::nullopt}, {"BAT0", "Battery\n", std::nullopt}}, true},
      {"battery with system scope", {{"BAT1", "Battery\n", "System\n"}}, true},
      {"mouse battery only", {{"hidpp_battery_0", "Battery\n", "Device\n"}}, false},
      {"mouse and laptop", {{"hidpp_battery_0", "Battery\n", "Device\n"}, {"BAT0", "Battery", std::nullopt}}, true},
      {"type in lower case is not a battery", {{"x", "battery\n", std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    const fs::path root = make_temp_folder("power");
    for (const auto& s : c.supplies) {
      write_file(root / s.name / "type", s.type);
      if (s.scope) write_file(root / s.name / "scope", *s.scope);
    }
    EXPECT_EQ(is_laptop(root), c.expected) << c.what;
    fs::remove_all(root);
  }
  EXPECT_EQ(is_laptop("/nonexistent/power_supply"), false);
}

TEST(ListApplications, NamesAsWindowsReportThemSortedOnce) {
  const fs::path user = make_temp_folder("xdg-user");
  const fs::path system = make_temp_folder("xdg-system");
  auto entry = [](const std::string& body) { return "[Desktop Entry]\nType=Application\nName=Something\n" + body; };
  // In both folders: listed once.
  write_file(user / "applications/org.gnome.gedit.desktop", entry("Exec=gedit %U\nStartupWMClass=Gedit\n"));
  write_file(system / "applications/org.gnome.gedit.desktop", entry("Exec=gedit %U\nStartupWMClass=Gedit\n"));
  // Two entries reporting the same name: once.
  write_file(system / "applications/gedit-new-window.desktop", entry("Exec=gedit --new-window\nStartupWMClass=Gedit\n"));
  // No StartupWMClass: the Exec program's base name, after env and quotes.
  write_file(system / "applications/term.desktop", entry("Exec=env LANG=C \"/usr/bin/x-term\" -e sh\n"));
  // Hidden from menus.
  write_file(system / "applications/settings-daemon.desktop", entry("Exec=gsd\nNoDisplay=true\n"));
  // The user's Hidden=true entry hides the system one of the same id.
  write_file(user / "applications/firefox.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
  write_file(system / "applications/firefox.desktop", entry("Exec=firefox %u\nStartupWMClass=firefox\n"));
  // Not an application.
  write_file(system / "applications/site.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.org\n");
  // A sub-folder's entry (id "kde-kate.desktop").
  write_file(system / "applications/kde/kate.desktop", entry("Exec=kate -b %U\n"));
  // Keys of another group are not the entry's.
  write_file(system / "applications/actions.desktop",
             entry("Exec=zed\n[Desktop Action new]\nExec=other\nStartupWMClass=Other\n"));
  // A key written twice: the last one counts, as for the desktop's own reader.
  write_file(system / "applications/twice.desktop", entry("Exec=other\nExec=quill\n"));
  // Not a desktop file.
  write_file(system / "applications/readme.txt", "Exec=nothing\n");

  EXPECT_EQ(list_applications({user, system}), (std::vector<std::string>{"Gedit", "kate", "quill", "x-term", "zed"}));
  EXPECT_EQ(list_applications({user / "missing"}), std::vector<std::string>{});
  fs::remove_all(user);
  fs::remove_all(system);
}

TEST(ListApplications, ExecProgramName) {
  EXPECT_EQ(platform::exec_program_name("/usr/bin/gedit %U"), "gedit");
  EXPECT_EQ(platform::exec_program_name("\"/opt/My App/run\" --x"), "run");
  EXPECT_EQ(platform::exec_program_name("env -u X A=1 B=2 code --new"), "code");
  EXPECT_EQ(platform::exec_program_name(""), std::nullopt);
  EXPECT_EQ(platform::exec_program_name("env A=1"), std::nullopt);
}

// Probes that all pass, each call noted in `calls`.
struct Fixture {
  std::vector<std::string> calls;
  settings::AppSettings settings;
  std::optional<status::RuntimeState> runtime = status::RuntimeState{};
  bool tts = false, onboarding = false, read_aloud = false, download = false;
  std::optional<std::expected<bool, std::string>> main_focused = std::expected<bool, std::string>(false);
  std::optional<bool> meeting_recording = false;
  std::expected<std::vector<std::string>, std::string> statuses = std::vector<std::string>{"completed"};
  std::optional<std::vector<managers::model::ModelInfo>> models = std::vector<managers::model::ModelInfo>{{}};

  Fixture() {
    settings.update_checks_enabled = true;
    settings.automatic_updates_enabled = true;
  }
  UpdateReadinessProbes probes() {
    UpdateReadinessProbes p;
    p.settings = [this] { calls.push_back("settings"); return settings; };
    p.runtime_state = [this] { calls.push_back("runtime"); return runtime; };
    p.flags.tts_playing = [this] { calls.push_back("tts"); return tts; };
    p.flags.onboarding_active = [this] { calls.push_back("onboarding"); return onboarding; };
    p.flags.read_aloud_active = [this] { calls.push_back("read_aloud"); return read_aloud; };
    p.flags.local_download_active = [this] { calls.push_back("download"); return download; };
    p.main_window_focused = [this] { calls.push_back("window"); return main_focused; };
    p.meeting_recording = [this] { calls.push_back("recording"); return meeting_recording; };
    p.meeting_statuses = [this] { calls.push_back("statuses"); return statuses; };
    p.models = [this] { calls.push_back("models"); return models; };
    return p;
  }
};

TEST(AutomaticUpdateReady, SevenTestsInOrderFirstFailureAnswers) {
  using Probe = std::function<void(Fixture&)>;
  struct Case {
    const char* what;
    Probe fail;
    const char* last_call;  // the probe that answered false; none after it ran
  };
  managers::model::ModelInfo downloading;
  downloading.is_downloading = true;
  const Case cases[] = {
      {"automatic updates off", [](Fixture& f) { f.settings.automatic_updates_enabled = false; }, "settings"},
      {"update checks off", [](Fixture& f) { f.settings.update_checks_enabled = false; }, "settings"},
      {"no runtime state", [](Fixture& f) { f.runtime.reset(); }, "runtime"},
      {"recording", [](Fixture& f) { f.runtime->phase = "recording"; }, "runtime"},
      {"meeting active", [](Fixture& f) { f.runtime->meeting_active = true; }, "runtime"},
      {"speaking", [](Fixture& f) { f.tts = true; }, "tts"},
      {"onboarding", [](Fixture& f) { f.onboarding = true; }, "onboarding"},
      {"reading aloud", [](Fixture& f) { f.read_aloud = true; }, "read_aloud"},
      {"pack download", [](Fixture& f) { f.download = true; }, "download"},
      {"main window focused", [](Fixture& f) { f.main_focused = std::expected<bool, std::string>(true); }, "window"},
      {"no main window", [](Fixture& f) { f.main_focused.reset(); }, "window"},
      {"focus query failed",
       [](Fixture& f) { f.main_focused = std::expected<bool, std::string>(std::unexpected(std::string("x"))); },
       "window"},
      {"meeting recording", [](Fixture& f) { f.meeting_recording = true; }, "recording"},
      {"no meeting manager", [](Fixture& f) { f.meeting_recording.reset(); }, "recording"},
      {"meeting processing", [](Fixture& f) { f.statuses = std::vector<std::string>{"completed", "processing"}; },
       "statuses"},
      {"meetings unreadable", [](Fixture& f) { f.statuses = std::unexpected(std::string("locked")); }, "statuses"},
      {"model downloading", [&](Fixture& f) { f.models->push_back(downloading); }, "models"},
      {"no model manager", [](Fixture& f) { f.models.reset(); }, "models"},
  };
  const std::vector<std::string> order = {"settings", "runtime",   "tts",       "onboarding", "read_aloud",
                                          "download", "window",    "recording", "statuses",   "models"};
  {
    Fixture idle;
    EXPECT_TRUE(automatic_update_ready(idle.probes()));
    EXPECT_EQ(idle.calls, order);
  }
  for (const auto& c : cases) {
    Fixture f;
    c.fail(f);
    EXPECT_FALSE(automatic_update_ready(f.probes())) << c.what;
    const auto end = std::find(order.begin(), order.end(), std::string(c.last_call));
    EXPECT_EQ(f.calls, std::vector<std::string>(order.begin(), end + 1)) << c.what;
  }
}

TEST(AutomaticUpdateReady, MeetingStatusesFromTheHistoryDatabase) {
  const fs::path folder = make_temp_folder("history");
  ASSERT_TRUE(managers::history::open_history_database(folder));
  const auto db_path = managers::history::database_path(folder);
  {
    auto db = managers::history::open_connection(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, started_at, status) VALUES "
                            "('a', 'Standup', 1, 'completed'), ('b', 'Review', 2, 'processing')"));
  }
  auto statuses = meeting_statuses(db_path);
  ASSERT_TRUE(statuses) << statuses.error();
  std::sort(statuses->begin(), statuses->end());
  EXPECT_EQ(*statuses, (std::vector<std::string>{"completed", "processing"}));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvalo::commands
