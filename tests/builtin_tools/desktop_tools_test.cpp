#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_tools/builtin_tools.h"
#include "builtin_tools/code_capable_apps.h"
#include "builtin_tools/desktop_tools.h"
#include "settings/default_bindings.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::builtin_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::AllowedApp;

// The settings record in memory; counts every read so a test can see none happened.
class MemorySettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    ++reads;
    return record;
  }
  void write_settings(settings::AppSettings s) override {
    record = std::move(s);
    ++writes;
  }
  // Public, so that a test can set up and inspect the record directly without changing the counts
  // of reads and writes.
  settings::AppSettings record;
  int reads = 0;
  int writes = 0;
};

// GIO reads the list of XDG data folders once per process and then watches the folders it read,
// so every test of this program shares one data folder, set before the first test: a test writes
// its desktop entries there and waits until GIO lists exactly them.
class SharedDataFolders final : public ::testing::Environment {
 public:
  // The order matters: the folders are made, then the variables set, and only then is GIO asked
  // for the first time. Had GIO been used earlier in the process, it would keep listing the
  // machine's own applications.
  void SetUp() override {
    root_ = testing::make_temp_folder("orvalo-desktop-entries");
    fs::create_directories(applications());
    // Stays without entries. It takes the place of the user's own data folder, whose applications
    // would otherwise join the list and keep it from matching a test's entries.
    fs::create_directories(root_ / "home");
    ::setenv("XDG_DATA_DIRS", (root_ / "share").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    // The list itself is thrown away; the call is made for its effect on GIO. The full free drops
    // both the list and the reference held on each application.
    g_list_free_full(g_app_info_get_all(), g_object_unref);  // GIO takes these folders now
  }
  void TearDown() override {
    // With an error code the removal reports failure instead of throwing, so a leftover folder
    // does not turn a finished run into an error.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static fs::path share() { return root_ / "share"; }
  static fs::path applications() { return share() / "applications"; }

 private:
  // Static, because the fixture reaches the folder through the class without holding the
  // environment object. The path is empty until SetUp has run, so share() and applications() are
  // of use from the tests onwards, not in static initialisers.
  static inline fs::path root_;
};
// The initialiser does the work: it registers the environment before the tests start. GoogleTest
// takes ownership of the object and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const kSharedDataFolders =
    ::testing::AddGlobalTestEnvironment(new SharedDataFolders);

// The entries GIO lists now: desktop-file id -> command line.
std::map<std::string, std::string> listed_entries() {
  std::map<std::string, std::string> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    // An application may have no id, and such a one is left out. The id and the command belong to
    // the application object, so both are copied into the map before the list is freed.
    const char* id = g_app_info_get_id(info);
    const char* command = g_app_info_get_commandline(info);
    if (id) out[id] = command ? command : "";
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

void write_executable(const fs::path& path, const std::string& body) {
  testing::write_file(path, body);
  fs::permissions(path, fs::perms::owner_all);
}

// The opener is a real child: a script named xdg-open first on PATH that records its arguments
// (one per line) and exits with the status in OPENER_STATUS. Desktop entries in a temporary XDG data folder; each entry's program records its start.
class DesktopTools : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    // The script appends, so several openings in one test pile up in their order. Its exit status
    // comes from the environment the child inherits, 0 when unset, which lets a test make the
    // opener fail without rewriting it.
    write_executable(bin / "xdg-open",
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (temp.root() / "opened").string() +
                         "'; done\nexit ${OPENER_STATUS:-0}\n");
    temp.set("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
    // A new record's applications are read once for each set of folders the environment names, so
    // each test names a set of its own: the shared folder GIO reads, then one of this test's.
    temp.set("XDG_DATA_DIRS", SharedDataFolders::share().string() + ":" + (temp.root() / "share").string());
    // The paths are collected before any is removed, since it is unspecified whether a directory
    // iterator notices entries deleted while it runs. The folder is shared, so these are what an
    // earlier test left.
    std::vector<fs::path> old;
    for (const auto& e : fs::directory_iterator(SharedDataFolders::applications())) old.push_back(e.path());
    for (const auto& path : old) fs::remove(path);
    entry("org.example.Notes", "Notes");
    entry("org.example.Maps", "Maps");
    // The title is harmless but the id is on the deny-list, so a request by title is refused only
    // once the entry has been resolved.
    entry("debian-xterm", "Old Window");
    // Three shapes of allowed application: one with an id, one known by name alone, and one whose
    // id is on the deny-list. The last has no desktop entry in the folder, so its refusal rests on
    // the stored id.
    settings.record.allowed_apps = {AllowedApp{"Calculator", "org.example.Calc"}, AllowedApp{"Weather", ""},
                                    AllowedApp{"Sneaky", "org.gnome.Terminal"}};
    entry("org.example.Calc", "Calculator");
    entry("Weather", "Weather");

    // The environment points at the fixture's settings, and its callbacks capture the fixture. A
    // test can therefore change an answer or the record between two calls, and the next call sees
    // it.
    env.settings = &settings;
    env.audit.folder = [this]() -> std::expected<fs::path, std::string> { return temp.root(); };
    env.ask_permission = [this](PermissionPrompt p) {
      prompts.push_back(p);
      return answer;
    };
    env.has_captured_text_field = [this] { return field_captured; };
    env.paste = [this](const std::string& t) -> std::expected<void, std::string> {
      // The text is recorded before the error is returned, so pasted also holds attempts that
      // failed.
      pasted.push_back(t);
      if (paste_error) return std::unexpected(*paste_error);
      return {};
    };
  }

  // Writes the program first and the desktop file second, so an entry GIO picks up does not name a
  // program that is still to come. The program appends its id to the launched file, which is how a
  // test sees a real start.
  void entry(const std::string& id, const std::string& name) {
    const fs::path program = bin / ("start-" + id);
    write_executable(program, "#!/bin/sh\necho '" + id + "' >> '" + (temp.root() / "launched").string() + "'\n");
    testing::write_file(SharedDataFolders::applications() / (id + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() + "\n");
    // The command is kept along with the id because tests reuse ids such as org.example.Notes. The
    // program's path lies in this test's own folder, so a list left over from the test before has
    // the same ids but does not compare equal.
    entries[id + ".desktop"] = program.string();
  }
  // Waits until GIO lists this test's entries and no other (it notices a change of the folder a
  // moment later, on a thread of its own); fails the test after thirty seconds.
  void wait_for_entries() {
    // Declared outside the condition so that the failure message can show the list GIO gave last.
    std::map<std::string, std::string> listed;
    ASSERT_TRUE(testing::eventually([&] { return (listed = listed_entries()) == entries; }, std::chrono::seconds(30)))
        << "GIO lists " << ::testing::PrintToString(listed) << ", not " << ::testing::PrintToString(entries);
  }

  // Tests call the tools through here, so that a tool does not meet GIO's list halfway through a
  // change. Entries added in a test's body are waited for in the same way.
  std::string run(std::string_view tool, const json& args) {
    wait_for_entries();
    return execute_builtin_tool(tool, args, env);
  }

  // A file that was not written must read as no lines: the tests rely on this to show that nothing
  // was opened or launched.
  std::vector<std::string> file_lines(const std::string& name) const {
    std::istringstream in(testing::read_file(temp.root() / name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<json> audits() const {
    std::vector<json> out;
    for (const auto& line : file_lines("audit.log.jsonl")) out.push_back(json::parse(line));
    return out;
  }
  // The launched programs' records, once `count` have arrived (a launch returns before its
  // program runs); fails the test after ten seconds.
  std::vector<std::string> launched(std::size_t count) const {
    // At the deadline the lines found so far are returned, so it is the caller's comparison that
    // fails. The steady clock keeps the wait independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (file_lines("launched").size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return file_lines("launched");
  }

  // Must stay the first member: the next one is initialised from its root, and members are built
  // in declaration order. It is also destroyed last, after the environment and settings that were
  // used with it.
  testing::TempEnv temp;
  fs::path bin = temp.root() / "bin";
  MemorySettings settings;
  ToolEnvironment env;
  std::vector<PermissionPrompt> prompts;
  bool answer = true;
  bool field_captured = true;
  std::vector<std::string> pasted;
  std::optional<std::string> paste_error;
  std::map<std::string, std::string> entries;  // desktop-file id -> its program
};

TEST_F(DesktopTools, PasteNeedsACapturedFieldAndHandsOverEvenAnEmptyText) {
  field_captured = false;
  const std::string refused = run("paste_text", {{"text", "hello"}});
  EXPECT_TRUE(refused.starts_with("No focused text field detected \u2014 the text cannot be pasted anywhere."));
  EXPECT_TRUE(refused.ends_with("use compose_email or another tool if appropriate."));
  EXPECT_TRUE(pasted.empty());

  field_captured = true;
  EXPECT_EQ(run("paste_text", {{"text", ""}}), "Text pasted successfully.");
  EXPECT_EQ(pasted, std::vector<std::string>{""});
  // A number is not turned into text; it gets the same answer as an argument that is not there,
  // and nothing is pasted.
  EXPECT_EQ(run("paste_text", {{"text", 3}}), "Error: missing 'text' argument");
  paste_error = "no clipboard";
  EXPECT_EQ(run("paste_text", {{"text", "x"}}), "Paste failed: no clipboard");
  EXPECT_EQ(audits().size(), 4u);  // every call allowed-audited first
}

TEST_F(DesktopTools, ComposeEmailBuildsTheClientsAddressAndOpensIt) {
  env.hosts = ToolHosts{};
  env.hosts->gmail = "https://gmail.test";
  env.hosts->outlook = "https://outlook.test";
  struct Case {
    settings::EmailClient client;
    json args;
    std::string address;
  };
  // Line breaks of two characters shrink to one, so a, CR, LF, b becomes a%0Ab, and a space
  // becomes %20, not a plus sign. Without a recipient the system address has nothing before the
  // question mark, while a missing subject or body stays as an empty parameter.
  const std::vector<Case> cases = {
      {settings::EmailClient::System, {{"subject", "Hi there"}, {"body", "a\r\nb"}}, "mailto:?subject=Hi%20there&body=a%0Ab"},
      {settings::EmailClient::System, {{"to", "ann@example.com"}}, "mailto:ann%40example.com?subject=&body="},
      {settings::EmailClient::Gmail, {{"to", "a@b.c"}, {"subject", "S"}, {"body", "B"}},
       "https://gmail.test/mail/?view=cm&to=a%40b.c&su=S&body=B"},
      {settings::EmailClient::Outlook, {{"to", "a@b.c"}, {"subject", "S"}, {"body", "B"}},
       "https://outlook.test/mail/0/deeplink/compose?to=a%40b.c&subject=S&body=B"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    settings.record.email_client = c.client;
    EXPECT_EQ(run("compose_email", c.args), "Opened successfully.");
    expected.push_back(c.address);
  }
  // No waiting is needed here, unlike with launched programs: the tool's answer depends on the
  // opener's exit status, so the script has written its line by the time run returns.
  EXPECT_EQ(file_lines("opened"), expected);
}

TEST_F(DesktopTools, OpenerFailuresBecomeTexts) {
  temp.set("OPENER_STATUS", "3");
  // Called directly, past the address checks, the audit and the prompt, so the status of the child
  // is the one thing under test.
  EXPECT_EQ(open_with_system("https://example.test/", complete_tool_environment(env)), "xdg-open returned exit code 3");
  temp.set("PATH", (temp.root() / "empty").string());
  EXPECT_TRUE(open_with_system("https://example.test/", complete_tool_environment(env))
                  .starts_with("Failed to launch xdg-open: "));
}

TEST_F(DesktopTools, OpenUrlRefusalsAreAuditedWithTheirReasonsAndNeverPrompt) {
  const std::string at512 = "https://example.test/" + std::string(512 - 21, 'a');
  const std::string at513 = at512 + "b";
  ASSERT_EQ(at512.size(), 512u);
  struct Case {
    json args;
    std::string answer;
    std::string reason;
  };
  // The length is judged first, then the scheme, which is lower-cased before it is compared and
  // shown: JavaScript is reported as javascript. An empty address is not a missing argument; it
  // fails in parsing for want of a scheme.
  const std::vector<Case> cases = {
      {json::object(), "Error: missing 'url' argument", "missing url argument"},
      {{{"url", at513}},
       "URL rejected: URL exceeds 512-char limit (513 chars). Shorten the URL or ask the user to paste it directly.",
       "URL exceeds 512-char limit (513 chars)"},
      {{{"url", "file:///etc/passwd"}}, "URL rejected: URL scheme 'file' not allowed (only http/https)",
       "URL scheme 'file' not allowed (only http/https)"},
      {{{"url", "JavaScript:alert(1)"}}, "URL rejected: URL scheme 'javascript' not allowed (only http/https)",
       "URL scheme 'javascript' not allowed (only http/https)"},
      {{{"url", "https://"}}, "URL rejected: URL parse failed: empty host", "URL parse failed: empty host"},
      {{{"url", ""}}, "URL rejected: URL parse failed: no scheme", "URL parse failed: no scheme"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("open_url", c.args), c.answer) << c.args.dump();
  EXPECT_TRUE(prompts.empty());
  const auto records = audits();
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i]["decision"], "denied");
    EXPECT_EQ(records[i]["reason"], cases[i].reason);
    EXPECT_EQ(records[i]["tool"], "open_url");
  }
  EXPECT_TRUE(file_lines("opened").empty());

  // Exactly 512 bytes is parsed and asked about.
  EXPECT_EQ(run("open_url", {{"url", at512}}), "Opened successfully.");
  EXPECT_EQ(prompts.size(), 1u);
}

TEST_F(DesktopTools, OpenUrlShowsAndOpensTheParsedAddress) {
  const std::string address = "HTTPS://Example.TEST/a/../" + std::string(200 - 26, 'p');
  ASSERT_EQ(address.size(), 200u);
  // Parsing lower-cases the scheme and host and folds a/../ away, so the first 26 characters
  // shrink to 21 and the whole address from 200 to 195.
  const std::string serialized = "https://example.test/" + std::string(200 - 26, 'p');
  EXPECT_EQ(run("open_url", {{"url", address}}), "Opened successfully.");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].kind, "open_url");
  EXPECT_EQ(prompts[0].title_key, "overlay.permission.openUrl.title");
  EXPECT_EQ(prompts[0].primary, "example.test");
  // The prompt shows the first 140 of the 195 characters and an ellipsis, while the opener below
  // receives the address uncut.
  EXPECT_EQ(prompts[0].secondary, serialized.substr(0, 140) + "\u2026");
  EXPECT_TRUE(prompts[0].id.starts_with("prompt-"));
  EXPECT_EQ(file_lines("opened"), std::vector<std::string>{serialized});
  const auto records = audits();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["decision"], "user_confirmed");
  // The audit keeps the address as the caller gave it, not the parsed form that was shown and
  // opened.
  EXPECT_EQ(records[0]["args"]["url"], address);

  answer = false;
  EXPECT_EQ(run("open_url", {{"url", "http://example.test"}}), "User declined to open the URL.");
  EXPECT_EQ(audits().back()["decision"], "user_rejected");
  EXPECT_EQ(file_lines("opened").size(), 1u);
}

TEST_F(DesktopTools, OpenAppRefusesBadNamesAndCodeRunnersBeforeReadingSettings) {
  struct Case {
    std::string name;
    std::string answer;
    std::string reason;
  };
  // Names are trimmed before they are judged, so three blanks count as empty, and TERMINAL is
  // reported without its spaces but in its own case. The limit is 64 characters, which 65 letters
  // just exceed.
  const std::vector<Case> cases = {
      {"", "Rejected: name must be 1-64 characters", "name must be 1-64 characters"},
      {"   ", "Rejected: name must be 1-64 characters", "name must be 1-64 characters"},
      {std::string(65, 'a'), "Rejected: name must be 1-64 characters", "name must be 1-64 characters"},
      {"Notes/../x", "Rejected: name contains disallowed characters", "name contains disallowed characters"},
      {"Caf\u00e9", "Rejected: name contains disallowed characters", "name contains disallowed characters"},
      {"a\"b", "Rejected: name contains disallowed characters", "name contains disallowed characters"},
      {"Terminal",
       "Rejected: 'Terminal' cannot be opened by the agent because it can execute code. This cannot be overridden.",
       "app is on the hardcoded shell-capable deny-list"},
      {" TERMINAL ",
       "Rejected: 'TERMINAL' cannot be opened by the agent because it can execute code. This cannot be overridden.",
       "app is on the hardcoded shell-capable deny-list"},
      {"debian-xterm",
       "Rejected: 'debian-xterm' cannot be opened by the agent because it can execute code. This cannot be overridden.",
       "app is on the hardcoded shell-capable deny-list"},
      {"Visual Studio Code",
       "Rejected: 'Visual Studio Code' cannot be opened by the agent because it can execute code. This cannot be "
       "overridden.",
       "app is on the hardcoded shell-capable deny-list"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("open_app", {{"name", c.name}}), c.answer) << c.name;
  EXPECT_EQ(run("open_app", {{"name", 5}}), "Error: missing 'name' argument");
  // No read at all shows that these refusals come before the allowed list is looked at, so an
  // entry in the settings cannot lift them.
  EXPECT_EQ(settings.reads, 0);
  EXPECT_TRUE(prompts.empty());
  const auto records = audits();
  ASSERT_EQ(records.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(records[i]["reason"], cases[i].reason) << cases[i].name;
  EXPECT_EQ(records.back()["reason"], "missing name argument");
}

TEST_F(DesktopTools, AllowedEntriesLaunchWithoutAPrompt) {
  EXPECT_EQ(run("open_app", {{"name", "  calculator  "}}), "Opened Calculator.");
  EXPECT_EQ(run("open_app", {{"name", "org.example.calc"}}), "Opened Calculator.");  // by the entry's id
  EXPECT_EQ(run("open_app", {{"name", "weather"}}), "Opened Weather.");              // no id: by name
  // Being on the allowed list is not enough: the entry matches by name, but its id is on the
  // deny-list, so nothing starts and three launches are left to wait for.
  EXPECT_EQ(run("open_app", {{"name", "Sneaky"}}), "Rejected: 'Sneaky' cannot be opened (deny-list).");
  EXPECT_TRUE(prompts.empty());
  // The programs start on their own: their order is not the launches' order.
  auto started = launched(3);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"Weather", "org.example.Calc", "org.example.Calc"}));
  const auto records = audits();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["decision"], "allowed");
  EXPECT_EQ(records[3]["reason"], "matched entry's bundle ID is on the deny-list");
  EXPECT_EQ(settings.writes, 0);
}

// A new record's list holds the desktop's own applications, so the everyday ones open at once.
TEST_F(DesktopTools, ANewRecordsApplicationsOpenWithoutAPrompt) {
  entry("org.gnome.Notes", "Notes");
  entry("firefox-esr", "Firefox ESR");
  // defaults() builds its list from the applications GIO knows, so the two new entries must be
  // listed before it is called.
  wait_for_entries();
  settings.record = settings::AppSettings::defaults();
  // The fixture's own five entries are installed too but stay out of the new list. One of them is
  // also called Notes, so the launches below show that the id decides which program starts.
  ASSERT_EQ(settings.record.allowed_apps,
            (std::vector<AllowedApp>{{"Notes", "org.gnome.Notes"}, {"Firefox ESR", "firefox-esr"}}));
  EXPECT_EQ(run("open_app", {{"name", "Notes"}}), "Opened Notes.");
  EXPECT_EQ(run("open_app", {{"name", "firefox-esr"}}), "Opened Firefox ESR.");
  EXPECT_TRUE(prompts.empty());
  auto started = launched(2);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"firefox-esr", "org.gnome.Notes"}));
}

TEST_F(DesktopTools, AGrantIsAskedRememberedAuditedAndLaunched) {
  EXPECT_EQ(run("open_app", {{"name", "Notes"}}), "Opened Notes.");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].kind, "open_app");
  EXPECT_EQ(prompts[0].title_key, "overlay.permission.openApp.title");
  EXPECT_EQ(prompts[0].primary, "Notes");
  EXPECT_EQ(prompts[0].secondary, "org.example.Notes");
  // The grant is appended with the name and the id that was resolved, which takes the list from
  // three entries to four.
  EXPECT_EQ(settings.record.allowed_apps.back(), (AllowedApp{"Notes", "org.example.Notes"}));
  EXPECT_EQ(settings.record.allowed_apps.size(), 4u);
  const auto records = audits();
  // One call leaves two records: the user's grant first, then the launch it allowed. The launch
  // has no reason to give and holds a JSON null in that field.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["decision"], "user_confirmed");
  EXPECT_EQ(records[0]["reason"], "runtime allow-list grant");
  EXPECT_EQ(records[1]["decision"], "allowed");
  EXPECT_EQ(records[1]["reason"], nullptr);
  EXPECT_EQ(launched(1), std::vector<std::string>{"org.example.Notes"});

  // Now on the list: no second prompt.
  EXPECT_EQ(run("open_app", {{"name", "notes"}}), "Opened Notes.");
  EXPECT_EQ(prompts.size(), 1u);
  // The second start runs too (and is waited for, so it never outlives the test's folder).
  EXPECT_EQ(launched(2), (std::vector<std::string>{"org.example.Notes", "org.example.Notes"}));
}

TEST_F(DesktopTools, DeclinedUnknownAndCodeCapableResolutionsLaunchNothing) {
  answer = false;
  EXPECT_EQ(run("open_app", {{"name", "Maps"}}),
            "User declined to authorize 'Maps'. They can approve it later in Settings \u2192 Agent.");
  EXPECT_EQ(run("open_app", {{"name", "Nonexistent App"}}),
            "Rejected: 'Nonexistent App' is not installed on this computer, or couldn't be resolved.");
  // "Old Window" is not on the list by name, but its entry's id is.
  EXPECT_EQ(run("open_app", {{"name", "Old Window"}}), "Rejected: 'Old Window' cannot be opened (deny-list).");
  // The one prompt was for Maps. An application that is not installed and one whose id is on the
  // deny-list are turned away before the user is asked.
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(settings.record.allowed_apps.size(), 3u);
  const auto records = audits();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["decision"], "user_rejected");
  EXPECT_EQ(records[1]["reason"], "app not found on this Mac");
  EXPECT_EQ(records[2]["reason"], "resolved bundle ID is on the deny-list");
  EXPECT_TRUE(file_lines("launched").empty());
}

TEST(CodeCapableApps, NamesAndIdsOfTerminalsAndCodeRunners) {
  for (std::string_view yes : {"terminal", "  TERMINAL ", "com.apple.terminal", "iterm2", "xterm", "debian-xterm",
                               "org.gnome.Terminal", "gnome-terminal-server", "footclient", "com.mitchellh.ghostty",
                               "x-terminal-emulator", "code", "Codium", "com.visualstudio.code", "org.gnome.Builder",
                               "gnome-builder", "emacs", "xcode", "kitty", "net.kovidgoyal.kitty"}) {
    EXPECT_TRUE(is_code_capable_app(yes)) << yes;
  }
  // Near misses must pass: codex begins with code, a name on the list, so a listed name may not
  // match as a mere prefix. Empty and blank names are not refused by this rule.
  for (std::string_view no : {"", "  ", "Notes", "warp stuff", "org.example.Notes", "calculator", "codex"}) {
    EXPECT_FALSE(is_code_capable_app(no)) << no;
  }
}

TEST(AllowedApps, MatchByLowerCasedNameOrPresentId) {
  // Notes has no id on purpose, so that the empty query below has an empty id it could wrongly
  // match.
  const std::vector<AllowedApp> apps = {{"Notes", ""}, {"Maps", "org.example.Maps"}};
  EXPECT_EQ(find_allowed_app(apps, "notes"), (AllowedApp{"Notes", ""}));
  EXPECT_EQ(find_allowed_app(apps, "org.example.maps"), (AllowedApp{"Maps", "org.example.Maps"}));
  EXPECT_EQ(find_allowed_app(apps, ""), std::nullopt);  // an empty id matches nothing
  // Only the list's side is lower-cased, so the caller must pass the query in lower case already;
  // Notes with a capital finds nothing.
  EXPECT_EQ(find_allowed_app(apps, "Notes"), std::nullopt);
}

}  // namespace
}  // namespace orvalo::builtin_tools
