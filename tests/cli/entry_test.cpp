// The process entry: role selection, option parsing and the exit statuses, through run_entry with
// recording roles (no real role runs).
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "support/temp_env.h"

namespace orvalo::cli {
namespace {

struct Recorded {
  std::string role;
  std::vector<std::string> args;
  std::optional<std::string> account;
  CliArgs cli;
};

struct Harness {
  Recorded rec;
  EntryRoles roles;
  Harness() {
    roles.relaunch_waiter = [this](std::vector<std::string> a) { rec = {"relaunch", a, {}, {}}; return 11; };
    roles.ax_probe = [this](std::vector<std::string> a) { rec = {"ax-probe", a, {}, {}}; return 12; };
    roles.status = [this](std::vector<std::string> a) { rec = {"status", a, {}, {}}; return 13; };
    roles.mcp_serve = [this](std::optional<std::string> acc) { rec = {"mcp", {}, acc, {}}; return 14; };
    roles.approve_serve = [this] { rec = {"approve", {}, {}, {}}; return 15; };
    roles.start_application = [this](const CliArgs& a) { rec = {"app", {}, {}, a}; return 16; };
    roles.handoff_socket = [] { return std::optional<std::filesystem::path>(); };
  }
};

struct EntryCase {
  std::vector<std::string> args;  // after the program path
  int status;
  std::string role;               // "" when no role runs
  std::vector<std::string> role_args = {};
};

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(env_.root());
    testing::write_file(env_.root() / "notes.txt", "x");
    std::filesystem::create_directories(env_.root() / "folder");
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  testing::TempEnv env_;
  std::filesystem::path old_cwd_;
};

TEST_F(EntryTest, RoleSelectionAndExitStatuses) {
  const std::vector<EntryCase> cases = {
      {{"status", "--format", "text"}, 13, "status", {"--format", "text"}},
      {{"ax-probe", "--json"}, 12, "ax-probe", {"--json"}},
      {{"--relaunch-after"}, 11, "relaunch", {}},
      {{"--relaunch-after", "123", "--no-tray"}, 11, "relaunch", {"123", "--no-tray"}},
      {{"--relaunch-after=123"}, 2, ""},
      {{"--debug", "status"}, 2, ""},       // "status" is then the positional and no such path exists
      {{"Status"}, 2, ""},                  // the first-argument words compare exactly
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"--debug", "--version"}, 0, ""},
      {{"-V"}, 2, ""},
      {{"--bogus"}, 2, ""},
      {{"--account"}, 2, ""},
      {{"--account", "--debug"}, 2, ""},     // another option is not an account
      {{"--mcp-serve", "--account", "--debug"}, 2, ""},
      {{"--mcp-serve", "--account=--debug"}, 14, "mcp"},  // an explicit value is taken as given
      {{"--debug=1"}, 2, ""},
      {{"orvalo://a", "orvalo://b"}, 2, ""},
      {{"--mcp-serve", "--approve-serve"}, 14, "mcp"},
      {{"--approve-serve", "--account", "x"}, 15, "approve"},
      {{}, 16, "app"},
      {{"--start-hidden", "--no-tray"}, 16, "app"},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> argv = {"/usr/bin/orvalo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    const int status = run_entry(argv, h.roles, out, err);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(status, c.status) << label << " err=" << err.str();
    EXPECT_EQ(h.rec.role, c.role) << label;
    if (!c.role.empty() && c.role != "app" && c.role != "mcp" && c.role != "approve") {
      EXPECT_EQ(h.rec.args, c.role_args) << label;
    }
    if (c.status == 2) {
      EXPECT_FALSE(err.str().empty()) << label;
      EXPECT_TRUE(out.str().empty()) << label;
    }
    if (c.status == 0 && c.args.back() == "--version") EXPECT_EQ(out.str(), "orvalo " ORVALO_VERSION "\n") << label;
    else if (c.status == 0) EXPECT_NE(out.str().find("Orvalo - Speech to Text"), std::string::npos) << label;
  }
}

TEST_F(EntryTest, HelpListsPublicOptionsOnly) {
  Harness h;
  std::ostringstream out, err;
  ASSERT_EQ(run_entry({"/x/orvalo", "--help"}, h.roles, out, err), 0);
  const std::string help = out.str();
  for (const char* shown : {"--start-hidden", "--no-tray", "--toggle-transcription", "--start-transcription",
                            "--stop-transcription", "--cancel", "--quick-ask", "--read-aloud", "--copy-last",
                            "--toggle-meeting-pause", "--open-fullscreen", "--debug", "--mcp-serve", "-h,--help"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
  for (const char* hidden : {"--account", "--approve-serve", "DEEP_LINK_URL"}) {
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
  }
  // It speaks of this product and this desktop only, in words: no other system's or
  // distribution's names, no internal notes, and a usage line that names the link argument.
  for (const char* foreign : {"Hyprland", "Sway", "Omarchy", "Wayland", "Windows", "macOS", "Internal", "approval_bridge"}) {
    EXPECT_EQ(help.find(foreign), std::string::npos) << foreign << "\n" << help;
  }
  EXPECT_NE(help.find("Usage: orvalo [OPTIONS] [orvalo://LINK]\n"), std::string::npos) << help;
  EXPECT_EQ(help.find("[]"), std::string::npos) << help;
  for (const char* told : {"--version", "orvalo://meeting/<id>", "orvalo status", "orvalo(1)"}) {
    EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
  }
}

TEST_F(EntryTest, ParsedRecordCarriesEveryFlagAndValue) {
  Harness h;
  std::ostringstream out, err;
  const std::vector<std::string> argv = {
      "/x/orvalo", "--start-hidden", "--no-tray", "--toggle-transcription", "--start-transcription",
      "--stop-transcription", "--cancel", "--quick-ask", "--read-aloud", "--copy-last", "--toggle-meeting-pause",
      "--open-fullscreen", "--debug", "--account", "me@example.com", "orvalo://meeting/42"};
  ASSERT_EQ(run_entry(argv, h.roles, out, err), 16) << err.str();
  const CliArgs& a = h.rec.cli;
  EXPECT_TRUE(a.start_hidden && a.no_tray && a.toggle_transcription && a.start_transcription &&
              a.stop_transcription && a.cancel && a.quick_ask && a.read_aloud && a.copy_last &&
              a.toggle_meeting_pause && a.open_fullscreen && a.debug);
  EXPECT_FALSE(a.mcp_serve);
  EXPECT_FALSE(a.approve_serve);
  EXPECT_EQ(a.account, "me@example.com");
  EXPECT_EQ(a.deep_link_url, "orvalo://meeting/42");

  Harness empty;
  ASSERT_EQ(run_entry({"/x/orvalo"}, empty.roles, out, err), 16);
  CliArgs parsed = empty.rec.cli;
  EXPECT_EQ(parsed.command_line, std::vector<std::string>{"/x/orvalo"});  // kept for a late hand-off
  parsed.command_line.clear();
  EXPECT_EQ(parsed, CliArgs{});
  EXPECT_EQ(h.rec.cli.command_line, argv);
}

TEST_F(EntryTest, McpServeReceivesTheAccount) {
  Harness h;
  std::ostringstream out, err;
  ASSERT_EQ(run_entry({"/x/orvalo", "--mcp-serve", "--account", "slot-1"}, h.roles, out, err), 14);
  EXPECT_EQ(h.rec.account, "slot-1");
}

// --automation exists only while the environment switch is "1"; under it the run starts on its own
// and never asks for the hand-off socket, and the help still does not list it.
TEST_F(EntryTest, AutomationIsAnOptionOnlyUnderItsSwitch) {
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> args;
    int status;
    bool automation;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"--automation"}, 2, false},
      {"0", {"--automation"}, 2, false},
      {"", {"--automation"}, 2, false},
      {"yes", {"--automation"}, 2, false},
      {"1", {"--automation"}, 16, true},
      {"1", {"--automation", "--start-hidden"}, 16, true},
      {"1", {"--automation=1"}, 2, false},
      {"1", {}, 16, false},
      {std::nullopt, {}, 16, false},
  };
  for (const auto& c : cases) {
    env_.set(kAutomationEnv, c.env);
    Harness h;
    bool asked_for_socket = false;
    h.roles.handoff_socket = [&asked_for_socket] {
      asked_for_socket = true;
      return std::optional<std::filesystem::path>();
    };
    std::vector<std::string> argv = {"/x/orvalo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    const std::string label = c.env.value_or("(unset)") + " " + ::testing::PrintToString(c.args);
    EXPECT_EQ(run_entry(argv, h.roles, out, err), c.status) << label << " err=" << err.str();
    if (c.status == 2) EXPECT_NE(err.str().find("--automation"), std::string::npos) << label << " err=" << err.str();
    if (c.status == 16) {
      EXPECT_EQ(h.rec.cli.automation, c.automation) << label;
      EXPECT_EQ(asked_for_socket, !c.automation) << label;
    }
  }
  env_.set(kAutomationEnv, "1");
  Harness h;
  std::ostringstream out, err;
  ASSERT_EQ(run_entry({"/x/orvalo", "--help"}, h.roles, out, err), 0);
  EXPECT_EQ(out.str().find("--automation"), std::string::npos) << out.str();
}

struct DeepLinkCase {
  std::string value;
  bool accepted;
};

TEST_F(EntryTest, DeepLinkValueCheck) {
  const std::vector<DeepLinkCase> cases = {
      {"orvalo://", true},
      {"orvalo://auth/callback?code=1", true},
      {"orvalo://anything at all", true},
      {"ORVALO://meeting/1", false},
      {"orvalo:/meeting", false},
      {"notes.txt", true},
      {"folder", true},
      {"missing.txt", false},
      {std::string("orvalo://\xff"), false},
  };
  for (const auto& c : cases) {
    auto r = parse_deep_link_arg(c.value);
    EXPECT_EQ(r.has_value(), c.accepted) << c.value;
    Harness h;
    std::ostringstream out, err;
    const int status = run_entry({"/x/orvalo", c.value}, h.roles, out, err);
    EXPECT_EQ(status, c.accepted ? 16 : 2) << c.value;
    if (c.accepted) EXPECT_EQ(h.rec.cli.deep_link_url, c.value);
  }
  auto missing = parse_deep_link_arg("missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "expected a orvalo:// URL or an existing file path, got 'missing.txt'");
  Harness h;
  std::ostringstream out, err;
  run_entry({"/x/orvalo", "missing.txt"}, h.roles, out, err);
  EXPECT_NE(err.str().find("expected a orvalo:// URL or an existing file path, got 'missing.txt'"), std::string::npos);
}

}  // namespace
}  // namespace orvalo::cli
