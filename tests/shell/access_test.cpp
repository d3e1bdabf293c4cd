// The access authority through App::dispatch_page_call on the headless backend, with the
// application's own capability: which window may call which plugin command, and the scopes the
// file and opener commands enforce.
#include "shell/access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/capability.h"
#include "shell/app.h"
#include "shell/plugins.h"
#include "support/temp_env.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::write_file;

// Every test gets its own App over its own temp tree. The member order matters: the two folders
// are initialised from env.root(), so env must come first, and app comes last so that it is
// destroyed before env.
struct AccessFixture : ::testing::Test {
  orvalo::testing::TempEnv env;
  fs::path resource = env.root() / "resources-root";
  fs::path data = env.root() / "app-data";
  std::unique_ptr<App> app;

  void SetUp() override {
    fs::create_directories(resource);
    fs::create_directories(data / "acct");
    Context context;
    context.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
    // One window per label the capability grants to. A test can still call with a label that has
    // no window, as "stranger" does below.
    for (auto label : app::kGrantedWindows) {
      WindowConfig w;
      w.label = std::string(label);
      context.windows.push_back(w);
    }
    context.access = app::application_capability();
    AppOptions options;
    options.backend = BackendKind::Headless;
    // Both scope folders point into the temp tree, so the capability's $RESOURCE and $APPDATA
    // patterns are tried against files the tests create themselves.
    options.scope_folders = ScopeFolders{resource, data};
    AppBuilder builder;
    // These factories take no arguments and share one signature, which lets one loop deduce a
    // single pointer type. The window-state factory needs an argument, so it is registered
    // separately.
    for (auto* make : {&fs_plugin, &opener_plugin, &os_plugin, &log_plugin, &deep_link_plugin, &autostart_plugin,
                       &updater_plugin, &clipboard_plugin})
      builder.plugin(make());
    builder.plugin(window_state_plugin({}));
    // Echoes the command name as a JSON string, so a test can tell that a call reached the
    // application handler and was not answered earlier by the access check.
    builder.invoke_handler([](std::string_view, std::string_view command, std::string_view, Responder reply) {
      reply(InvokeResult{true, nlohmann::json("app command " + std::string(command)).dump()});
    });
    auto built = builder.options(options).build(std::move(context));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a null
    // app.
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
  }

  // Waits for the reply before returning, so calls made through this helper run one after another
  // and their effects can be checked in order.
  InvokeResult call(std::string_view label, std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
    return app->headless()->page_call(label, command, args.dump()).get();
  }
  // The expected refusal as JSON text, surrounding quotes included, because answers are compared
  // as raw JSON and not as decoded strings.
  static std::string refused(std::string_view command) {
    return nlohmann::json("Command " + std::string(command) + " not allowed by ACL").dump();
  }
};

// Both args and answer are JSON text. A command that returns nothing is therefore expected as
// null, and an error message as a quoted string.
struct Row {
  const char* label;
  const char* command;
  const char* args;
  bool ok;
  std::string answer;
};

TEST_F(AccessFixture, GrantsDecideEachPluginCall) {
  // The answer shows which check decided. A missing grant gives the ACL text, even for fs
  // write_file on a path that is also out of scope. A granted command with a bad argument gives
  // the scope's message, and an unknown plugin or command gives "not found". Three rows open
  // something, and the opened_urls check lists them in row order, so a new opening row must be
  // added there too.
  const std::vector<Row> rows = {
      {"recording_overlay", "plugin:autostart|enable", "{}", false, refused("plugin:autostart|enable")},
      {"meeting_prompt", "plugin:autostart|is_enabled", "{}", false, refused("plugin:autostart|is_enabled")},
      {"main", "plugin:autostart|enable", "{}", true, "null"},
      {"main", "plugin:fs|read_file", R"({"path":"/etc/hostname"})", false, R"("forbidden path: /etc/hostname")"},
      {"main", "plugin:fs|write_file", R"({"path":"/tmp/x"})", false, refused("plugin:fs|write_file")},
      {"correction_card", "plugin:fs|mkdir", R"({"path":"/tmp/x"})", false, refused("plugin:fs|mkdir")},
      {"meeting_notch", "plugin:fs|remove", R"({"path":"/tmp/x"})", false, refused("plugin:fs|remove")},
      {"main", "plugin:fs|exists", R"({"path":"/etc/hostname"})", false, R"("forbidden path: /etc/hostname")"},
      {"main", "plugin:fs|watch", "{}", false, R"("fs watch is not available: pages read whole files with read_file")"},
      {"main", "plugin:opener|open_url", R"({"url":"ftp://example.org/f"})", false, R"("Not allowed to open url ftp://example.org/f")"},
      {"meeting_prompt", "plugin:opener|open_url", R"({"url":"mailto:help@example.org"})", true, "null"},
      {"main", "plugin:opener|open_url", R"({"url":"HTTPS://example.org/"})", true, "null"},
      {"main", "plugin:opener|open_path", R"({"path":"/tmp"})", false, R"("Not allowed to open path /tmp")"},
      {"main", "plugin:opener|open_path", R"({"path":"/Applications/1Password.app/../../etc"})", false,
       R"("Not allowed to open path /Applications/1Password.app/../../etc")"},
      {"recording_overlay", "plugin:opener|open_path", R"({"path":"/System/Applications/Passwords.app"})", true, "null"},
      {"main", "plugin:window|close", "{}", false, refused("plugin:window|close")},
      {"main", "plugin:window|minimize", "{}", false, refused("plugin:window|minimize")},
      {"meeting_notch", "plugin:window|show", "{}", true, "null"},
      {"meeting_notch", "plugin:window|hide", "{}", true, "null"},
      {"meeting_notch", "plugin:window|set_position", R"({"value":{"x":10,"y":20}})", true, "null"},
      {"meeting_notch", "plugin:window|set_size", R"({"value":{"width":300,"height":200}})", true, "null"},
      {"main", "plugin:fs|nosuch", "{}", false, R"("Command plugin:fs|nosuch not found")"},
      {"main", "plugin:nosuch|thing", "{}", false, R"("Command plugin:nosuch|thing not found")"},
      {"main", "plugin:malformed", "{}", false, R"("Command plugin:malformed not found")"},
  };
  // Row labels and commands go into the failure text, since all rows share these two checks.
  for (const auto& r : rows) {
    auto answer = call(r.label, r.command, nlohmann::json::parse(r.args));
    EXPECT_EQ(answer.ok, r.ok) << r.label << " " << r.command << " " << answer.json;
    EXPECT_EQ(answer.json, r.answer) << r.label << " " << r.command;
  }
  // Only the allowed password-manager path reached the opener.
  EXPECT_EQ(app->headless()->opened_urls(),
            (std::vector<std::string>{"mailto:help@example.org", "HTTPS://example.org/",
                                      "file:///System/Applications/Passwords.app"}));
}

TEST_F(AccessFixture, EveryWindowMayProbeThePasswordManagersAndNoneReachesUngrantedPlugins) {
  for (auto label : app::kGrantedWindows) {
    // Being allowed to ask and the result are separate: ok is true because the path is in the
    // command's scope, while the JSON false says nothing is there.
    auto exists = call(label, "plugin:fs|exists", {{"path", "/Applications/1Password.app"}});
    EXPECT_TRUE(exists.ok) << label << exists.json;
    EXPECT_EQ(exists.json, "false") << label;  // scope data from another system: absent here
    // SetUp registers these four plugins, so the ACL refusal comes from the lack of a grant and
    // not from an unknown plugin.
    for (const char* command : {"plugin:os|platform", "plugin:log|log", "plugin:deep-link|get_current",
                                "plugin:window-state|filename"})
      EXPECT_EQ(call(label, command).json, refused(command)) << label << " " << command;
  }
}

TEST_F(AccessFixture, UnknownLabelIsRefusedEveryPluginButMayCallApplicationCommands) {
  const auto manifests = plugin_manifests();
  const auto& grants = app->context().access->allowed;
  // Walks every granted key, including those of plugins SetUp does not register itself, and sends
  // empty arguments. The refusal must therefore depend on the label alone.
  for (const auto& [key, entries] : grants) {
    auto answer = call("stranger", key);
    EXPECT_FALSE(answer.ok) << key;
    EXPECT_EQ(answer.json, refused(key));
  }
  // A command without the "plugin:" prefix goes to the invoke handler, whose echo proves that it
  // ran.
  auto answer = call("stranger", "get_settings");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"("app command get_settings")");
}

TEST_F(AccessFixture, FileReadsStayWithTheMediaOfTheDataFolderAndTheResources) {
  write_file(data / "recordings" / "clip.wav", "RIFF");
  write_file(data / "acct" / "contacts" / "photos" / "jane.png", "PNG");
  write_file(data / "narration.mp3", "ID3");
  write_file(resource / "icon.txt", "icon");
  // What the core keeps for itself: tokens, credentials, settings and their copies, the history,
  // the audit log, contact profiles, and any file the pages were never given.
  const std::vector<std::string> kept = {
      "auth_store.json", "accounts.json", "agent_bridge.json", "settings_store.json", "settings_store.json.bak",
      "settings_store.pre-accounts.json", "zoom-credentials.json", "audit.log.jsonl", "contacts/profiles.json",
      "history.db", "acct/history.db-wal", "acct/settings_store.json", "acct/zoom-credentials.json", "notes.txt",
      "recordings/clip.wav.json"};
  // Each of these files really exists, so a refusal below cannot be mistaken for a missing file.
  // The name clip.wav.json checks that a media extension in the middle of a name is not enough.
  for (const auto& name : kept) write_file(data / name, "secret");
  // Both links have a permitted .png name. One leads out of the data folder and the other to a
  // kept file inside it, so a check on the link's name alone would let them through.
  fs::create_symlink("/etc/hostname", data / "outside.png");
  fs::create_symlink(data / "auth_store.json", data / "innocent.png");

  auto read = [&](const fs::path& path) { return call("main", "plugin:fs|read_text_file", {{"path", path.string()}}); };
  EXPECT_EQ(read(data / "recordings" / "clip.wav").json, R"("RIFF")");
  EXPECT_EQ(read(data / "acct" / "contacts" / "photos" / "jane.png").json, R"("PNG")");
  EXPECT_EQ(read(data / "narration.mp3").json, R"("ID3")");
  EXPECT_EQ(read(resource / "icon.txt").json, R"("icon")");
  // This local hides the fixture's refused() helper for the rest of the test, and the expected
  // message below is built by hand.
  std::vector<fs::path> refused;
  for (const auto& name : kept) refused.push_back(data / name);
  // The dotted path climbs from acct past the data folder to x.png in the temp root. The others
  // are a relative path and a media file outside both folders.
  for (const fs::path path : {data / "outside.png", data / "innocent.png", data / "acct" / ".." / ".." / "x.png",
                              fs::path("clip.wav"), env.root() / "elsewhere.wav"})
    refused.push_back(path);
  for (const auto& path : refused) {
    auto answer = read(path);
    EXPECT_FALSE(answer.ok) << path;
    // The message repeats the path as requested, with ".." left in and the link's own name, not
    // the target's.
    EXPECT_EQ(answer.json, nlohmann::json("forbidden path: " + path.string()).dump());
  }
  // read_file answers with an array of byte values: "ID3" is 73, 68, 51. The call comes from
  // another window, so the read grant is not limited to main.
  auto bytes = call("recording_overlay", "plugin:fs|read_file", {{"path", (data / "narration.mp3").string()}});
  EXPECT_EQ(bytes.json, "[73,68,51]");
  // A file over the pages' bound is refused by its size (this one is sparse: nothing to read), and
  // a FIFO at once rather than waiting for a writer.
  const fs::path long_take = data / "recordings" / "long.wav";
  write_file(long_take, "RIFF");
  // 64ull << 20 is 67108864 bytes, exactly 64 MiB, so the file is one byte over the bound.
  fs::resize_file(long_take, (64ull << 20) + 1);
  // The .wav name gets the FIFO past the path scope, so it is the file type that refuses it.
  ASSERT_EQ(::mkfifo((data / "recordings" / "pipe.wav").c_str(), 0600), 0);
  for (const char* command : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
    SCOPED_TRACE(command);
    auto large = call("main", command, {{"path", long_take.string()}});
    EXPECT_FALSE(large.ok);
    EXPECT_EQ(large.json, nlohmann::json("file at path: " + long_take.string() + " is larger than 64 MiB").dump());
    auto pipe = call("main", command, {{"path", (data / "recordings" / "pipe.wav").string()}});
    EXPECT_FALSE(pipe.ok);
    EXPECT_NE(pipe.json.find("not a regular file"), std::string::npos) << pipe.json;
  }
  auto stat = call("main", "plugin:fs|stat", {{"path", (data / "recordings" / "clip.wav").string()}});
  ASSERT_TRUE(stat.ok) << stat.json;
  // The file holds the four bytes of "RIFF".
  EXPECT_EQ(nlohmann::json::parse(stat.json)["size"], 4);
  EXPECT_FALSE(call("main", "plugin:fs|stat", {{"path", (data / "audit.log.jsonl").string()}}).ok);
  // A missing file with a media name is in scope, so the answer is false and not a refusal.
  EXPECT_EQ(call("main", "plugin:fs|exists", {{"path", (data / "missing.wav").string()}}).json, "false");
  EXPECT_EQ(call("main", "plugin:fs|exists", {{"path", data.string()}}).json, "true");
  auto listing = call("main", "plugin:fs|read_dir", {{"path", data.string()}});
  ASSERT_TRUE(listing.ok) << listing.json;
  // The data folder may be listed because $APPDATA matches the folder itself. Its subfolder acct
  // matches neither that pattern nor a media name.
  EXPECT_FALSE(call("main", "plugin:fs|read_dir", {{"path", (data / "acct").string()}}).ok);
}

TEST(AccessData, GrantsMatchTheCapability) {
  const auto data = app::application_capability();
  // The per-plugin counts below add up to this total, so adding or removing a grant means changing
  // both.
  EXPECT_EQ(data.allowed.size(), 173u);
  EXPECT_TRUE(data.denied.empty());
  std::map<std::string, std::size_t> per_plugin;
  for (const auto& [key, entries] : data.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The prefix "plugin:" is 7 characters long. In "plugin:fs|exists" the bar is at 9, which
    // leaves 2 characters: "fs".
    const auto plugin = key.substr(7, key.find('|') - 7);
    ++per_plugin[plugin];
    // Every granted command is one its plugin's manifest knows.
    const auto& known = data.manifests.at(plugin);
    EXPECT_NE(std::find(known.begin(), known.end(), key.substr(key.find('|') + 1)), known.end()) << key;
  }
  const std::map<std::string, std::size_t> expected = {
      {"app", 7},       {"autostart", 3}, {"clipboard-manager", 2}, {"dialog", 3},  {"event", 4},
      {"fs", 14},       {"global-shortcut", 4}, {"image", 5},       {"macos-permissions", 12},
      {"menu", 22},     {"notification", 16},   {"opener", 3},      {"path", 8},    {"process", 2},
      {"resources", 1}, {"store", 14},    {"tray", 11},             {"updater", 4}, {"webview", 4},
      {"window", 34}};
  EXPECT_EQ(per_plugin, expected);
  // These plugins have manifests but no entry in the expected counts: their commands are known,
  // yet granted to no window.
  for (const char* plugin : {"deep-link", "log", "os", "window-state"}) EXPECT_TRUE(data.manifests.contains(plugin));

  // Window lists are compared as vectors, so their order must follow kGrantedWindows.
  const std::vector<std::string> all(app::kGrantedWindows.begin(), app::kGrantedWindows.end());
  EXPECT_EQ(data.allowed.at("plugin:autostart|enable").size(), 1u);
  EXPECT_EQ(data.allowed.at("plugin:autostart|enable")[0].windows, std::vector<std::string>{"main"});
  // Two separate entries cover this command, one for all windows and one for main again. The size
  // is asserted first because both are then indexed.
  ASSERT_EQ(data.allowed.at("plugin:updater|check").size(), 2u);
  EXPECT_EQ(data.allowed.at("plugin:updater|check")[0].windows, all);
  EXPECT_EQ(data.allowed.at("plugin:updater|check")[1].windows, std::vector<std::string>{"main"});
  EXPECT_EQ(data.allowed.at("plugin:window|show")[0].windows, all);
  // A scope number is a key into command_scopes, checked below. open_url has none and relies on
  // the opener plugin's own scope.
  EXPECT_EQ(data.allowed.at("plugin:fs|exists").back().scope, std::optional<std::uint32_t>(1));
  EXPECT_EQ(data.allowed.at("plugin:opener|open_path")[0].scope, std::optional<std::uint32_t>(2));
  EXPECT_EQ(data.allowed.at("plugin:opener|open_url")[0].scope, std::nullopt);
  for (const auto& [key, entries] : data.allowed)
    for (const auto& e : entries) {
      EXPECT_TRUE(e.local_only) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
    }
  const std::vector<std::string> apps = {"/Applications/1Password.app", "/System/Applications/Passwords.app"};
  EXPECT_EQ(data.command_scopes.at(1).allow, apps);
  EXPECT_EQ(data.command_scopes.at(2).allow, apps);
  std::vector<std::string> fs_allow = {"$RESOURCE", "$RESOURCE/**", "$APPDATA"};
  for (auto media : app::kPageMediaFiles) fs_allow.push_back("$APPDATA/**/" + std::string(media));
  EXPECT_EQ(data.plugin_scopes.at("fs").allow, fs_allow);
  EXPECT_TRUE(data.plugin_scopes.at("fs").deny.empty());
  EXPECT_EQ(data.plugin_scopes.at("opener").allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(AccessPatterns, PathGlobs) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/d", "/d", true},
           {"/d/**", "/d", true},
           {"/d/**", "/d/a/b", true},
           {"/d/**/*", "/d", false},
           {"/d/**/*", "/d/a", true},
           {"/d/**/*", "/d/a/b/.hidden", true},
           {"/d/**/history.db*", "/d/history.db-shm", true},
           {"/d/**/history.db*", "/d/x/history.db", true},
           {"/d/**/history.db*", "/d/x/old-history.db", false},
           {"/d/*", "/d/a/b", false},
           {"/d", "/dd", false},
           {"/d/**", "/e/d", false},
       })
    EXPECT_EQ(path_pattern_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

}  // namespace
}  // namespace orvalo::shell
