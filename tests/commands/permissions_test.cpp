// The permission commands through the dispatcher: the settings panes through a fake opener, the
// permission states, the disk prompt's dismissal, the accessibility check, reset and reveal, and
// the diagnostic on a fixture of permission-database lines.
#include "commands/permissions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "platform/desktop_focus_fake.h"
#include "platform/opener.h"
#include "runtime/runtime.h"
#include "settings/store.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
namespace ad = accessibility_diagnostic;

// Sends the permission commands through a dispatcher on one thread, with an opener that records
// what it is asked to show and probes that replace the program runner, the environment and the
// desktop. A command finds these in the StateMap, so they have to be registered before the call,
// and a test that needs other ones starts with a new map. The remaining tests call the reset, the
// bundle walk, the entry reader and the program opener directly. Expected texts are compared in
// full in most places, so a changed wording in the commands shows up here.
class FakeOpener final : public platform::Opener {
 public:
  // The path is noted before the outcome is chosen, so a call that is told to fail leaves its
  // trace as well.
  std::expected<void, std::string> open_path(const fs::path& path) override {
    paths.push_back(path);
    return fail ? std::unexpected(*fail) : std::expected<void, std::string>{};
  }
  std::expected<void, std::string> open_address(const std::string& address) override {
    addresses.push_back(address);
    return fail ? std::unexpected(*fail) : std::expected<void, std::string>{};
  }
  // Succeeds whatever fail holds; a reveal can only go wrong here before it gets to the opener.
  std::expected<void, std::string> reveal_path(const fs::path& path) override {
    revealed.push_back(path);
    return {};
  }
  // Once set, it makes every later open fail with this text until a test resets it.
  std::optional<std::string> fail;
  std::vector<fs::path> paths, revealed;
  std::vector<std::string> addresses;
};

// Runs the task before returning. The call helper depends on this, because its callback writes to
// that function's locals.
class InlineExecutor final : public runtime::TaskExecutor {
 public:
  void execute(std::function<void()> task) override { task(); }
};

struct Answer {
  bool ok = false;
  std::string json;
};

class PermissionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    opener = std::make_shared<FakeOpener>();
    // Registered under the interface type, while the fixture keeps the concrete pointer to read
    // what was recorded.
    state->manage(std::shared_ptr<platform::Opener>(opener));
  }

  // The dispatcher is built on the current state each time, so a test may replace the map between
  // two calls. A command that does not answer fails the test and comes back as not ok with empty
  // JSON.
  Answer call(const std::string& command) {
    Answer answer;
    Dispatcher dispatcher(default_command_bodies(), *state, tasks);
    bool answered = false;
    dispatcher.handle(Call{command, std::string("{}"), "main", [&](shell::InvokeResult r) {
                             answer = {r.ok, r.json};
                             answered = true;
                           }});
    EXPECT_TRUE(answered) << command;
    return answer;
  }

  // Registers seams: the executable's path, a runner that records argv, the database check.
  void use_probes(std::string bundle, core::ProgramRunner run, bool database_exists = true) {
    PermissionProbes probes;
    probes.diagnostic.bundle_path = [bundle]() -> std::expected<std::string, std::string> { return bundle; };
    // Notes the arguments before passing them on, so runs also holds the commands whose runner
    // reports a failure.
    probes.diagnostic.run = [this, run](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return run(argv);
    };
    probes.diagnostic.database_exists = [database_exists](const fs::path&) { return database_exists; };
    state->manage(std::make_shared<PermissionProbes>(std::move(probes)));
  }

  // Held by pointer so that a test can drop all registered services at once and begin with an
  // empty map.
  std::unique_ptr<shell::StateMap> state = std::make_unique<shell::StateMap>();
  InlineExecutor tasks;
  std::shared_ptr<FakeOpener> opener;
  std::vector<std::vector<std::string>> runs;
};

// Makes a runner that ignores its arguments and gives the same exit code and output each time.
// Returning a ProgramOutput means that the program did start, even when the exit code is not zero.
core::ProgramRunner answering(int exit_code, std::string out, std::string err = "") {
  return [=](const std::vector<std::string>&) -> std::expected<core::ProgramOutput, std::string> {
    return core::ProgramOutput{exit_code, out, err};
  };
}

TEST_F(PermissionCommands, PanesGiveTheirAddressAsOneArgument) {
  struct Case {
    const char* command;
    SettingsPane pane;
    const char* failure;
  };
  const Case cases[] = {
      {"open_automation_settings", kAutomationPane, "Failed to open Automation settings: boom"},
      {"open_date_time_settings", kDateTimePane, "Failed to open Date & Time settings: boom"},
      {"open_full_disk_access_settings", kFullDiskAccessPane, "Failed to open Full Disk Access settings: boom"},
  };
  for (const auto& c : cases) {
    // The list and the failure text survive from the row before: without these two lines the first
    // call would fail with "boom" and the list would hold more than one address.
    opener->addresses.clear();
    opener->fail.reset();
    auto answer = call(c.command);
    EXPECT_TRUE(answer.ok) << c.command;
    EXPECT_EQ(answer.json, "null");
    // A list with exactly one entry shows that the pane was opened once and that nothing else was
    // added to the address.
    EXPECT_EQ(opener->addresses, std::vector<std::string>{std::string(c.pane.address)}) << c.command;
    opener->fail = "boom";
    answer = call(c.command);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, nlohmann::json(c.failure).dump()) << c.command;
  }
  // The rows above compare the commands with the constants themselves, so a wrong constant would
  // pass there. The addresses are therefore spelled out here too; the Calendars one is checked in
  // this place only.
  EXPECT_EQ(kAutomationPane.address, "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
  EXPECT_EQ(kDateTimePane.address, "x-apple.systempreferences:com.apple.Date-Time-Settings.extension");
  EXPECT_EQ(kCalendarsPane.address, "x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars");
  EXPECT_EQ(kFullDiskAccessPane.address, "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
}

// This system has no calendar permission to change: the command shows the folder whose calendar
// files are read, made private first.
TEST_F(PermissionCommands, LocalCalendarSettingsOpenTheCalendarsFolder) {
  testing::TempEnv env;
  const fs::path folder = env.data_home() / "com.tesk.orvalo/calendars";
  auto answer = call("open_local_calendar_settings");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(opener->paths, std::vector<fs::path>{folder});
  EXPECT_TRUE(opener->addresses.empty());
  ASSERT_TRUE(fs::is_directory(folder));
  // The mask leaves out bits beyond read, write and execute, such as set-group-ID. What remains
  // has to be full access for the owner and none for the group or others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  opener->fail = "boom";
  answer = call("open_local_calendar_settings");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, nlohmann::json("Failed to open Calendars settings: boom").dump());
  // A plain file now stands where the folder belongs, so the folder cannot be made. Only the start
  // of the message is compared, because the rest may be the system's own wording.
  fs::remove_all(folder);
  testing::write_file(folder, "a file in the folder's place");
  answer = call("open_local_calendar_settings");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with("\"Failed to open Calendars settings: ")) << answer.json;
}

TEST(ProgramOpener, AddressIsOneArgumentAndStartFailureIsReported) {
  testing::TempEnv env;
  const fs::path script = env.tmp_dir() / "opener.sh";
  const fs::path record = env.tmp_dir() / "args.txt";
  fs::create_directories(env.tmp_dir());
  {
    // The inner block closes the stream, which writes the script out in full before it is run.
    std::ofstream out(script);
    // The script prints the number of its arguments and then each on its own line. It writes to a
    // temporary name and renames that at the end, so the record is complete as soon as it exists,
    // and the loop below need only wait for the file to appear.
    out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".tmp' && mv '" << record.string()
        << ".tmp' '" << record.string() << "'\n";
  }
  // The owner's execute bit is needed, or the script could not be started as a program.
  fs::permissions(script, fs::perms::owner_all);
  auto opener = platform::make_program_opener(script.string());
  ASSERT_TRUE(opener->open_address(std::string(kAutomationPane.address)));
  // The started program may still be at work when open_address returns, so the test polls for up
  // to ten seconds instead of reading at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) ::usleep(20'000);
  // The leading 1 is the argument count: the address arrived whole, with its question mark, as a
  // single argument.
  EXPECT_EQ(testing::read_file(record), "1\n" + std::string(kAutomationPane.address) + "\n");
  // Text that looks like an option is refused, since the program could take it as a switch and not
  // as an address. An empty address is refused too.
  EXPECT_FALSE(opener->open_address("--help"));
  EXPECT_FALSE(opener->open_address(""));
  // Starting a program that does not exist has to come back as an error with the system's reason,
  // not vanish in the child process.
  auto missing = platform::make_program_opener("/nonexistent/opener");
  auto failed = missing->open_address("x-apple.systempreferences:x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No such file"), std::string::npos) << failed.error();
}

TEST_F(PermissionCommands, PermissionStates) {
  // No calendar access is registered yet, so these are the answers the commands fall back to.
  // Asking for access then also reports "not_determined".
  EXPECT_EQ(call("full_disk_access_status").json, "true");
  EXPECT_EQ(call("local_calendar_status").json, "\"not_determined\"");
  EXPECT_EQ(call("request_local_calendar_access").json, "\"not_determined\"");
  int requests = 0;
  // The first function reads the status and the second asks for access. They return different
  // numbers, so the answers below show which of the two each command used.
  state->manage(std::make_shared<LocalCalendarAccess>(LocalCalendarAccess{[] { return 3; }, [&] {
                                                                            ++requests;
                                                                            return 4;
                                                                          }}));
  EXPECT_EQ(call("local_calendar_status").json, "\"granted\"");
  EXPECT_EQ(call("request_local_calendar_access").json, "\"write_only\"");
  // Reading the status did not ask for access; only the request command did.
  EXPECT_EQ(requests, 1);
  // Of these numbers only 0, 3 and 4 have a meaning of their own. The others, including the
  // out-of-range 5 and -1, read as "denied", so an unexpected status does not count as access.
  const std::pair<int, const char*> table[] = {{0, "not_determined"}, {1, "denied"},     {2, "denied"}, {3, "granted"},
                                               {4, "write_only"},     {5, "denied"},     {-1, "denied"}};
  for (auto [status, value] : table) EXPECT_EQ(calendar_status_value(status), value) << status;
}

TEST_F(PermissionCommands, DismissingTheDiskPromptTwiceKeepsTheFlag) {
  testing::TempEnv env;
  // Reset after the temporary environment is in place, so that the store is opened in its folder
  // and not kept from an earlier test.
  settings::reset_stores_for_tests();
  for (int i = 0; i < 2; ++i) {
    auto answer = call("dismiss_agent_disk_prompt");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
  }
  auto dir = settings::app_data_dir();
  ASSERT_TRUE(dir);
  // Reads the file and not the settings in memory, which shows that the flag really reached the
  // disk.
  auto stored = nlohmann::json::parse(testing::read_file(*dir / "settings_store.json"));
  EXPECT_EQ(stored["agent_disk_prompt_dismissed"], true);
  // Drops the store before env, and the folder behind it, go away at the end of the test.
  settings::reset_stores_for_tests();
}

TEST_F(PermissionCommands, AccessibilityCheckFallsBackToTheKeyListener) {
  auto fake = std::make_shared<platform::FakeDesktopFocus>();
  // Applies to the whole process, so the last line of this test has to take the fake out again.
  frontmost_app::set_desktop(fake);
  logging::LogCapture log;
  fake->set_bus_answers(true);
  EXPECT_EQ(call("check_accessibility_with_fallback").json, "true");
  // With the bus silent, the key listener alone decides. The log lines checked below show that the
  // answer came from this fallback.
  fake->set_bus_answers(false);
  fake->set_key_listener_opens(true);
  EXPECT_EQ(call("check_accessibility_with_fallback").json, "true");
  EXPECT_TRUE(log.contains("CGEventTap fallback: tap created successfully — accessibility is working"));
  fake->set_key_listener_opens(false);
  EXPECT_EQ(call("check_accessibility_with_fallback").json, "false");
  EXPECT_TRUE(log.contains("CGEventTap fallback: could not create tap — accessibility not granted"));
  frontmost_app::set_desktop(nullptr);
}

TEST_F(PermissionCommands, ResetRefusesADevelopmentExecutable) {
  // The path has no .app folder in it, which marks a development build here. The runner would
  // report success, so the empty list of runs shows that the refusal comes before any program is
  // started.
  use_probes("/home/dev/orvalo/build/bin/orvalo", answering(0, ""));
  auto answer = call("reset_accessibility_cache");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, nlohmann::json(std::string(kDevelopmentExecutable)).dump());
  EXPECT_TRUE(runs.empty());
}

TEST(ResetAccessibilityCache, RunsTccutilForABundle) {
  struct Case {
    const char* what;
    core::ProgramRunner run;
    // No value means that the reset should succeed; otherwise this is the full message.
    std::optional<std::string> error;
  };
  // The rows separate a program that ran and failed from one that could not be started, and each
  // has its own message. In the second row the error output loses the spaces in front and the line
  // feed at the end before it is quoted.
  const Case cases[] = {
      {"success", answering(0, ""), std::nullopt},
      {"non-zero", answering(1, "", "  tccutil: No such bundle identifier\n"),
       "Could not reset Accessibility permission: tccutil: No such bundle identifier"},
      {"cannot run",
       [](const std::vector<std::string>&) -> std::expected<core::ProgramOutput, std::string> {
         return std::unexpected(std::string("No such file or directory (os error 2)"));
       },
       "Failed to run tccutil: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> runs;
    ad::DiagnosticDeps deps;
    deps.bundle_path = []() -> std::expected<std::string, std::string> { return "/Applications/Orvalo.app"; };
    deps.run = [&](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return c.run(argv);
    };
    auto reset = reset_accessibility_cache(deps);
    if (c.error) {
      ASSERT_FALSE(reset) << c.what;
      EXPECT_EQ(reset.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(reset) << c.what;
    }
    // One run in every row, so a failed reset is not tried again.
    ASSERT_EQ(runs.size(), 1u) << c.what;
    EXPECT_EQ(runs[0], (std::vector<std::string>{"tccutil", "reset", "Accessibility", "com.tesk.orvalo"}));
  }
  ad::DiagnosticDeps broken;
  // No runner is set here: the path is asked for first, and its error is returned unchanged before
  // a program would be needed.
  broken.bundle_path = []() -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("Failed to get executable path: gone"));
  };
  EXPECT_EQ(reset_accessibility_cache(broken).error(), "Failed to get executable path: gone");
}

TEST_F(PermissionCommands, RevealShowsTheResolvedPath) {
  const fs::path dir = testing::make_temp_folder("reveal");
  fs::create_directories(dir / "real");
  testing::write_file(dir / "real" / "orvalo", "x");
  // The link stands for the folder and not for the program, so the path has to be resolved as a
  // whole: link/orvalo becomes real/orvalo.
  fs::create_symlink(dir / "real", dir / "link");
  use_probes((dir / "link" / "orvalo").string(), answering(0, ""));
  auto answer = call("reveal_permission_target");
  EXPECT_TRUE(answer.ok) << answer.json;
  // The expected path is made canonical too, because the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(opener->revealed, std::vector<fs::path>{fs::canonical(dir / "real" / "orvalo")});
  // A new map takes the second set of probes. The opener was registered in the old one, so it has
  // to be added again.
  state = std::make_unique<shell::StateMap>();
  state->manage(std::shared_ptr<platform::Opener>(opener));
  // A program that is not on disk cannot be resolved, so the command fails instead of showing a
  // path that does not exist.
  use_probes((dir / "missing").string(), answering(0, ""));
  EXPECT_FALSE(call("reveal_permission_target").ok);
  fs::remove_all(dir);
}

TEST(CurrentBundlePath, FirstAppFolderElseTheExecutable) {
  EXPECT_EQ(ad::current_bundle_path(fs::path("/Applications/Orvalo.app/Contents/MacOS/orvalo")), "/Applications/Orvalo.app");
  EXPECT_EQ(ad::current_bundle_path(fs::path("/usr/lib/orvalo/orvalo")), "/usr/lib/orvalo/orvalo");
  // Without an argument the path of the running program is used. This expects the test program to
  // be called commands_tests, so renaming it means changing this line.
  auto self = ad::current_bundle_path();
  ASSERT_TRUE(self);
  EXPECT_EQ(fs::path(*self).filename(), "commands_tests");
}

// The bundle walk and the database-line reading on their edge rows: each row is the executable's
// path (bundle rows) or the database output (entry rows) and what comes back.
TEST(DiagnosticEdgeRows, BundleWalkAndDatabaseLines) {
  // Chooses which of the two functions a row goes through.
  enum Kind { kBundle, kEntries };
  struct Row {
    const char* what;
    Kind kind;
    std::string input;
    std::vector<std::string> expected;
  };
  // The bundle walk goes up from the program, so the inner .app is met first, and a byte that is
  // not valid UTF-8 becomes the replacement character. For entries the whole line is searched for
  // the name without regard to case, which is why "com.example.tool|tesk" matches through its
  // value. The second part gives the state: 2 is allowed, 0 is denied, anything else in these rows
  // is unknown. In "com.tesk.orvalo|0|2" the 0 counts and the 2 is ignored.
  const Row rows[] = {
      {"nested bundles: the inner one", kBundle, "/Applications/A.app/Contents/B.app/Contents/MacOS/b",
       {"/Applications/A.app/Contents/B.app"}},
      {"the suffix is case-sensitive", kBundle, "/Applications/Orvalo.APP/Contents/MacOS/orvalo",
       {"/Applications/Orvalo.APP/Contents/MacOS/orvalo"}},
      {"a folder named exactly .app", kBundle, "/opt/.app/bin/orvalo", {"/opt/.app"}},
      {"bytes that are not UTF-8", kBundle, "/opt/Or\xffvalo.app/bin/orvalo", {"/opt/Or\uFFFDvalo.app"}},
      {"ORVALO in capitals matches", kEntries, "/Users/x/ORVALO.app|2\n", {"/Users/x/ORVALO.app (allowed)"}},
      {"another application is skipped", kEntries, "com.example.other|2\n", {}},
      {"three parts use the first two", kEntries, "com.tesk.orvalo|2|extra\ncom.tesk.orvalo|0|2\n",
       {"com.tesk.orvalo (allowed)", "com.tesk.orvalo (denied)"}},
      {"an empty value is unknown", kEntries, "com.tesk.orvalo|\n", {"com.tesk.orvalo (unknown)"}},
      {"a carriage return is dropped", kEntries, "com.tesk.orvalo|2\r\ncom.tesk.orvalo|0\r\n",
       {"com.tesk.orvalo (allowed)", "com.tesk.orvalo (denied)"}},
      {"the value counts for the match", kEntries, "com.example.tool|tesk\n", {"com.example.tool (unknown)"}},
      {"no line feed after the last line", kEntries, "com.tesk.orvalo|2", {"com.tesk.orvalo (allowed)"}},
      {"empty input", kEntries, "", {}},
      {"only empty lines", kEntries, "\n\r\n\n", {}},
  };
  for (const auto& row : rows) {
    if (row.kind == kBundle) {
      // The single path is put into a list so that both kinds of row can share one column of
      // expected values.
      auto path = ad::current_bundle_path(fs::path(row.input));
      ASSERT_TRUE(path) << row.what;
      EXPECT_EQ(std::vector<std::string>{*path}, row.expected) << row.what;
    } else {
      EXPECT_EQ(ad::app_tcc_entries(row.input), row.expected) << row.what;
    }
  }
}

// The diagnostic reports what this desktop offers the application, and only steps that fix what
// is missing: a table of desktops, each through the command.
TEST_F(PermissionCommands, DiagnosticReportsTheDesktopsChecksAndTheStepsForWhatIsMissing) {
  struct Case {
    const char* what;
    bool bus;
    // No value means that DISPLAY is not set, which is reported differently from a display that is
    // set but does not open.
    std::optional<std::string> display;
    bool display_opens;
    std::optional<std::string> wayland;
    // What the fake listener would do. It counts only when the display opens: two rows have true
    // here and still expect "does not open".
    bool listener;
    std::vector<std::string> lines;
    // True when the bus answers or the listener opens. In the third row the listener makes up for
    // the silent bus; in the fourth there is no display, so the listener cannot help and the
    // result is false.
    bool ok;
    std::vector<std::string> steps_with;  // each appears in some step line
    // Texts that must not appear, so that advice for something that already works is noticed.
    std::vector<std::string> steps_without;
  };
  const Case cases[] = {
      {"everything answers", true, ":0", true, std::nullopt, true,
       {"Accessibility bus (AT-SPI): answers", "X11 display :0: opens", "Keyboard listener (XInput 2.2): opens"}, true,
       {"Everything Orvalo needs from the desktop is in place."}, {"gsettings", "XWayland", "Quit Orvalo"}},
      {"Wayland with XWayland", true, ":1", true, "wayland-0", true,
       {"Accessibility bus (AT-SPI): answers", "X11 display :1: opens (XWayland in a Wayland session)",
        "Keyboard listener (XInput 2.2): opens"},
       true, {"Everything Orvalo needs", "X11 (XWayland) applications only"}, {"gsettings"}},
      {"no accessibility bus, the key listener opens", false, ":0", true, std::nullopt, true,
       {"Accessibility bus (AT-SPI): does not answer", "X11 display :0: opens", "Keyboard listener (XInput 2.2): opens"},
       true, {"toolkit-accessibility true", "at-spi2-core", "Quit Orvalo (tray menu → Quit)"}, {"DISPLAY", "XInput"}},
      {"no display at all", false, std::nullopt, false, std::nullopt, true,
       {"Accessibility bus (AT-SPI): does not answer", "X11 display: none (DISPLAY is not set)",
        "Keyboard listener (XInput 2.2): does not open"},
       false, {"toolkit-accessibility", "the session's DISPLAY", "Quit Orvalo"}, {"XInput 2.2, which"}},
      {"a display that does not open", true, ":9", false, "wayland-0", true,
       {"Accessibility bus (AT-SPI): answers", "X11 display :9: does not open (XWayland in a Wayland session)",
        "Keyboard listener (XInput 2.2): does not open"},
       true, {"echo $DISPLAY", "XWayland is enabled"}, {"gsettings"}},
      {"no XInput 2.2", true, ":0", true, std::nullopt, false,
       {"Accessibility bus (AT-SPI): answers", "X11 display :0: opens", "Keyboard listener (XInput 2.2): does not open"},
       true, {"XInput 2.2, which Orvalo's own keyboard hook needs", "global shortcuts"}, {"gsettings", "echo $DISPLAY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with an empty map, so the probes of the case before it cannot answer.
    state = std::make_unique<shell::StateMap>();
    auto fake = std::make_shared<platform::FakeDesktopFocus>();
    fake->set_bus_answers(c.bus);
    fake->set_key_listener_opens(c.listener);
    PermissionProbes probes;
    probes.diagnostic.bundle_path = []() -> std::expected<std::string, std::string> { return "/opt/orvalo/bin/orvalo"; };
    // Would report a failure if it were used. It is there to record any program the diagnostic
    // starts, and none is expected.
    probes.diagnostic.run = [this](const std::vector<std::string>& argv) -> std::expected<core::ProgramOutput, std::string> {
      runs.push_back(argv);
      return core::ProgramOutput{1, "", ""};
    };
    probes.diagnostic.desktop = fake;
    probes.diagnostic.environment = [&c](const char* name) -> std::optional<std::string> {
      // Wrapped in a string_view to compare the text; comparing the bare pointers would compare
      // addresses. Any other variable counts as not set.
      if (std::string_view(name) == "DISPLAY") return c.display;
      if (std::string_view(name) == "WAYLAND_DISPLAY") return c.wayland;
      return std::nullopt;
    };
    // Also checks that the diagnostic asks about the very display named in DISPLAY; another name
    // counts as not opening.
    probes.diagnostic.display_opens = [&c](const std::string& d) { return c.display && d == *c.display && c.display_opens; };
    state->manage(std::make_shared<PermissionProbes>(std::move(probes)));
    auto answer = call("get_accessibility_diagnostic");
    ASSERT_TRUE(answer.ok) << answer.json;
    // The ordered type keeps the keys as they were sent, while plain json would sort them and hide
    // a change in their order.
    auto d = nlohmann::ordered_json::parse(answer.json);
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"current_bundle_path", "trusted_apps", "current_bundle_is_trusted",
                                              "troubleshooting_steps", "accessibility_ok", "platform_note"}));
    EXPECT_EQ(d["current_bundle_path"], "/opt/orvalo/bin/orvalo");
    EXPECT_EQ(d["trusted_apps"].get<std::vector<std::string>>(), c.lines);
    EXPECT_EQ(d["accessibility_ok"], c.ok);
    // This key has to carry the same value as accessibility_ok.
    EXPECT_EQ(d["current_bundle_is_trusted"], c.ok);
    EXPECT_EQ(d["platform_note"], std::string(ad::kPlatformNote));
    const auto steps = d["troubleshooting_steps"].get<std::vector<std::string>>();
    // Stops the test before the fixed places below are read; the first two lines are the heading
    // and the path, so at least one step has to follow.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0], "📍 Running program:");
    EXPECT_EQ(steps[1], "   /opt/orvalo/bin/orvalo");
    // The steps are joined into one text, so a phrase may stand in any of them and their order is
    // left open.
    std::string all;
    for (const auto& line : steps) all += line + "\n";
    for (const auto& want : c.steps_with) EXPECT_NE(all.find(want), std::string::npos) << want << " in\n" << all;
    for (const auto& unwanted : c.steps_without) EXPECT_EQ(all.find(unwanted), std::string::npos) << unwanted << " in\n" << all;
    // Nothing of the other system's advice, and nothing run.
    for (const char* mac : {"System Preferences", "Cmd+Q", "/Applications", "Restart your Mac", "TCC"})
      EXPECT_EQ(all.find(mac), std::string::npos) << mac;
    // The list is not emptied between cases, so one program started in any case so far would show
    // here.
    EXPECT_TRUE(runs.empty());
  }
}

}  // namespace
}  // namespace orvalo::commands
