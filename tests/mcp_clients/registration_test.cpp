// Registration of the stdio MCP server in outside clients' configuration files, in a temporary
// home folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp_clients/registration.h"
#include "support/temp_env.h"
#include "support/unprivileged.h"

namespace orvalo::mcp_clients {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;
using orvalo::testing::write_file;

// These tests call the registration code in their own process, so the command it writes is the
// test binary, found through the same kernel link.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// The inner braces hold one string and so make a one-element array. The library sorts object keys,
// which puts "args" before "command" as in the written file.
std::string entry_json() {
  return nlohmann::json{{"args", {"--mcp-serve"}}, {"command", self_exe()}}.dump();
}

// Calls the registration functions directly, without a running application. The two path helpers
// ask env_ on each call and spell out the expected locations independently of client_config_path.
class Registration : public ::testing::Test {
 protected:
  // Unset so that claude() matches its default below ~/.config; a value from the session running
  // the tests would move it.
  void SetUp() override { env_.set("XDG_CONFIG_HOME", std::nullopt); }
  fs::path gemini() const { return env_.home() / ".gemini" / "settings.json"; }
  fs::path claude() const { return env_.home() / ".config" / "Claude" / "claude_desktop_config.json"; }
  TempEnv env_;
};

TEST_F(Registration, ConfigurationLocations) {
  EXPECT_EQ(client_config_path("gemini-cli"), gemini());
  EXPECT_EQ(client_config_path("claude-desktop"), claude());
  // This variable moves Claude Desktop's file, while Gemini CLI's path hangs on the home folder
  // alone.
  env_.set("XDG_CONFIG_HOME", (env_.root() / "xdg").string());
  EXPECT_EQ(client_config_path("claude-desktop"), env_.root() / "xdg" / "Claude" / "claude_desktop_config.json");
  // Identifiers must match in full; the beginning of "claude-desktop" is not enough.
  EXPECT_EQ(client_config_path("claude"), std::nullopt);
  // The bytes FF and FE cannot occur in UTF-8, so this home folder has no valid text form. The
  // result is no location, not a garbled path.
  env_.set("HOME", "\xff\xfe");
  EXPECT_EQ(client_config_path("gemini-cli"), std::nullopt);
  // XDG_CONFIG_HOME is still set from above, yet Claude Desktop has no location once HOME is gone.
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(client_config_path("claude-desktop"), std::nullopt);
}

// One row per case: what the file holds before (nullopt: no file; `folder` says whether its
// folder exists), the command, and the answer and file after.
struct Case {
  const char* name;
  // Differs from an empty text: nullopt leaves the file out, while a blank file is one that exists
  // and is treated as an empty document.
  std::optional<std::string> before;
  bool folder;
  // True connects, false disconnects.
  bool connect;
  // Matched as a beginning, so an entry ending in ": " leaves the system's own reason open. With
  // nullopt the call must succeed.
  std::optional<std::string> error;  // the error's text, "{path}" standing for the file's path
  std::function<std::string()> after;  // the file's text afterwards; nullptr: no file
};

TEST_F(Registration, EditCases) {
  // A short name for the function, called inside the rows when the expected text is built.
  const auto entry = entry_json;
  // Connecting and disconnecting differ on purpose in two places. Connecting creates an absent
  // folder, while disconnecting fails there. Connecting refuses an array as the root, having no
  // place for its entry, while disconnecting finds nothing to remove and just rewrites the array
  // with indentation.
  const Case cases[] = {
      {"missing file and folder", std::nullopt, false, true, std::nullopt,
       [&] { return nlohmann::json::parse(R"({"mcpServers":{"orvalo":)" + entry() + "}}").dump(2); }},
      {"other servers and keys kept, sorted",
       R"({"zeta": 1, "mcpServers": {"other": {"command": "x", "env": {"TOKEN": "s"}}}, "alpha": [3, {"b": 1, "a": 2}]})",
       true, true, std::nullopt,
       [&] {
         // The exact text: two-space indentation, keys sorted at each depth, even inside the
         // array, and no final line feed. The array keeps its own order, 3 before the object.
         return "{\n  \"alpha\": [\n    3,\n    {\n      \"a\": 2,\n      \"b\": 1\n    }\n  ],\n  \"mcpServers\": {\n"
                "    \"orvalo\": {\n      \"args\": [\n        \"--mcp-serve\"\n      ],\n      \"command\": \"" +
                self_exe() +
                "\"\n    },\n    \"other\": {\n      \"command\": \"x\",\n      \"env\": {\n        \"TOKEN\": \"s\"\n"
                "      }\n    }\n  },\n  \"zeta\": 1\n}";
       }},
      {"an earlier entry is replaced", R"({"mcpServers":{"orvalo":{"command":"/old/orvalo","args":[]}}})", true, true,
       std::nullopt, [&] { return nlohmann::json::parse(R"({"mcpServers":{"orvalo":)" + entry() + "}}").dump(2); }},
      {"blank file connects like a missing one", " \n\t ", true, true, std::nullopt,
       [&] { return nlohmann::json::parse(R"({"mcpServers":{"orvalo":)" + entry() + "}}").dump(2); }},
      {"blank file disconnects to {}", "\n  \n", true, false, std::nullopt, [] { return std::string("{}"); }},
      {"array root refused on connect, file left", "[1,2]", true, true, "Config root is not a JSON object",
       [] { return std::string("[1,2]"); }},
      {"array root rewritten on disconnect", "[1,2]", true, false, std::nullopt,
       [] { return std::string("[\n  1,\n  2\n]"); }},
      {"mcpServers an array", R"({"mcpServers":[]})", true, true, "mcpServers is not a JSON object",
       [] { return std::string(R"({"mcpServers":[]})"); }},
      {"disconnect removes only ours, empty mcpServers stays",
       R"({"mcpServers":{"orvalo":{"command":"o"}},"b":true,"a":null})", true, false, std::nullopt,
       [] { return std::string("{\n  \"a\": null,\n  \"b\": true,\n  \"mcpServers\": {}\n}"); }},
      {"disconnect without an entry rewrites sorted", R"({"z":1,"mcpServers":{"k":{}},"a":2})", true, false,
       std::nullopt, [] { return std::string("{\n  \"a\": 2,\n  \"mcpServers\": {\n    \"k\": {}\n  },\n  \"z\": 1\n}"); }},
      {"disconnect with no file in an existing folder", std::nullopt, true, false, std::nullopt,
       [] { return std::string("{}"); }},
      {"disconnect with no folder fails to write", std::nullopt, false, false, "Could not write {path}.orvalo-tmp: ",
       nullptr},
      {"invalid JSON connect", R"({"mcpServers": {,})", true, true,
       "{path} is not valid JSON, so Orvalo will not touch it. Open it and fix the syntax, or add Orvalo by hand.",
       [] { return std::string(R"({"mcpServers": {,})"); }},
      {"invalid JSON disconnect", "{\"a\":", true, false,
       "{path} is not valid JSON, so Orvalo will not touch it. Open it and fix the syntax, or add Orvalo by hand.",
       [] { return std::string("{\"a\":"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the folder and not just the file, so neither a configuration nor a temporary file
    // from the row before can affect this one.
    fs::remove_all(gemini().parent_path());
    if (c.folder) fs::create_directories(gemini().parent_path());
    if (c.before) write_file(gemini(), *c.before);
    // Both calls return the configuration path or an error text, so one set of checks serves both.
    auto answer = c.connect ? connect_mcp_client("gemini-cli") : disconnect_mcp_client("gemini-cli");
    if (c.error) {
      ASSERT_FALSE(answer) << *answer;
      std::string expected = *c.error;
      // Replaces the 6 characters of "{path}". For example "Could not write {path}.orvalo-tmp: "
      // becomes the message for the temporary file beside settings.json. Once is enough, since no
      // row uses the marker twice.
      if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, gemini().string());
      EXPECT_TRUE(answer.error().starts_with(expected)) << answer.error();
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, gemini().string());
    }
    // A std::function made from nullptr is empty and tests false, which selects the check that no
    // file exists. Refused rows name their old text here, which proves that the file was left
    // alone.
    if (c.after) {
      EXPECT_EQ(read_file(gemini()), c.after());
    } else {
      EXPECT_FALSE(fs::exists(gemini()));
    }
    // The temporary file is renamed away on success and never written before a refusal.
    EXPECT_FALSE(fs::exists(fs::path(gemini().string() + ".orvalo-tmp")));
  }
}

// The second call reads what the first one wrote and must replace the entry under the same key,
// not fail or add another.
TEST_F(Registration, ConnectingTwiceLeavesOneEntry) {
  ASSERT_TRUE(connect_mcp_client("claude-desktop"));
  ASSERT_TRUE(connect_mcp_client("claude-desktop"));
  auto doc = nlohmann::json::parse(read_file(claude()));
  // Comparing the whole document shows that nothing besides the entry was added to a new file.
  EXPECT_EQ(doc, nlohmann::json::parse(R"({"mcpServers":{"orvalo":)" + entry_json() + "}}"));
  EXPECT_EQ(read_file(claude()).back(), '}');  // no final line feed
}

TEST_F(Registration, UnknownClientAndNoHome) {
  auto unknown = connect_mcp_client("claude");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown client claude");
  // An empty identifier is just another unknown one; the message then ends in the space before the
  // absent name.
  EXPECT_EQ(disconnect_mcp_client("").error(), "Unknown client ");
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(connect_mcp_client("gemini-cli").error(), "No config location for this platform");
  EXPECT_EQ(disconnect_mcp_client("claude-desktop").error(), "No config location for this platform");
  // With no home there is no path to show, so the list is empty. With a home it has two rows even
  // when neither client is installed.
  EXPECT_TRUE(get_mcp_client_states("orvalo.app").empty());
}

TEST_F(Registration, RewriteKeepsTheFileMode) {
  write_file(gemini(), R"({"mcpServers":{"other":{"env":{"TOKEN":"secret"}}}})");
  // One mode would prove little: 0600 is also what a new file gets. 0640 shows that the old file's
  // mode is carried over to the one that replaces it.
  for (mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(gemini().c_str(), mode), 0);
    ASSERT_TRUE(connect_mcp_client("gemini-cli"));
    struct stat st {};
    ASSERT_EQ(::stat(gemini().c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so none of those may appear either.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  // A new file is private, whatever the process's umask allows.
  fs::remove(claude());
  // Under 022 a file created with the usual 0666 would end up as 0644, readable by everybody. The
  // value is put back after the call because the umask belongs to the whole process and would
  // reach later tests.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(connect_mcp_client("claude-desktop"));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(claude().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A configuration file the user may not write is not replaced by the rewrite (a rename over it
// would need only the folder's permission): the connection is refused with the system's reason
// and the file and its folder stay as they were. Under root the connection runs as another user.
TEST_F(Registration, AConfigurationTheUserMayNotWriteIsLeftAlone) {
  const std::string before = R"({"mcpServers":{"other":{"command":"x"}}})";
  write_file(gemini(), before);
  // Read-only for its owner too, while the folder stays writable. A rename alone would therefore
  // succeed, so the refusal has to come from a check of the file itself.
  ASSERT_EQ(::chmod(gemini().c_str(), 0444), 0);
  // Root ignores permission bits, so under root the read-only mode would stop nothing. The files
  // change hands for the run as another user below.
  orvalo::testing::give_to_nobody(env_.root());
  // The closure reduces the result to one text, either "connected" or the error, and that text is
  // what comes back as the answer.
  const auto answer = orvalo::testing::run_unprivileged([&] {
    auto connected = connect_mcp_client("gemini-cli");
    return connected ? std::string("connected") : connected.error();
  });
  ASSERT_TRUE(answer) << "the unprivileged connection did not answer";
  EXPECT_EQ(*answer, "Could not update " + gemini().string() + ": Permission denied");
  EXPECT_EQ(read_file(gemini()), before);
  std::vector<std::string> names;
  // Lists the folder in full, so a leftover under any name would show, not just one ending in
  // .orvalo-tmp.
  for (const auto& e : fs::directory_iterator(gemini().parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << "no temporary left";
}

// The link sits at the temporary file's name. Opening it for writing would overwrite victim.txt,
// so the connection fails at that step. The rename is not reached, which is why settings.json does
// not appear.
TEST_F(Registration, ATemporaryLinkIsNotFollowed) {
  fs::create_directories(gemini().parent_path());
  const fs::path victim = env_.root() / "victim.txt";
  write_file(victim, "keep");
  fs::create_symlink(victim, gemini().string() + ".orvalo-tmp");
  auto answer = connect_mcp_client("gemini-cli");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not write " + gemini().string() + ".orvalo-tmp: ")) << answer.error();
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(gemini()));
}

// Reading these numbers into 64-bit integers and doubles would change them:
// 12345678901234567890123 is beyond 2^64 (about 1.8e19) and would come back rounded, and 2.5e-3
// would be printed as 0.0025. The string "s" holds an escaped control character and digits, and
// must stay a string.
TEST_F(Registration, NumbersAreKeptAsWrittenAndARepeatedKeyIsRefused) {
  // Integers past 64 bits and fractions a double cannot hold come back as they were written.
  write_file(gemini(), R"({"big": 12345678901234567890123, "neg": -98765432109876543210, "pi": 3.14159265358979323846,)"
                       R"( "small": 1.5, "n": 42, "list": [1e30, 0.1], "e": 2.5e-3, "s": "\u0001orvalo-number-0-0:0"})");
  ASSERT_TRUE(connect_mcp_client("gemini-cli"));
  const std::string text = read_file(gemini());
  // Searched piece by piece because the rewrite changes order and spacing; the two array members
  // land on lines of their own and are looked up without a key.
  for (const char* kept : {"\"big\": 12345678901234567890123", "\"neg\": -98765432109876543210",
                           "\"pi\": 3.14159265358979323846", "\"small\": 1.5", "\"n\": 42", "0.1", "1e30",
                           "\"e\": 2.5e-3", "\"s\": \"\\u0001orvalo-number-0-0:0\""})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  // Finding the pieces does not prove the whole is still JSON, so the text is parsed again,
  // without exceptions so that a failure can print it.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << text;
  EXPECT_TRUE(doc["mcpServers"].contains("orvalo"));
  // Disconnecting keeps them too.
  ASSERT_TRUE(disconnect_mcp_client("gemini-cli"));
  // Disconnecting rewrites the document as well, so the longest number is checked once more after
  // a second pass.
  EXPECT_NE(read_file(gemini()).find("12345678901234567890123"), std::string::npos) << read_file(gemini());

  // A key named twice in one object is a damaged file: refused and left as it is, both ways.
  const std::string twice = R"({"mcpServers": {"a": {"command": "x"}, "a": {"command": "y"}}})";
  // Parsed in the library's default way, the later "a" would win and the first server would
  // silently vanish in the rewrite. That would happen whether an entry is added or removed, so
  // both calls must refuse.
  for (bool connect : {true, false}) {
    SCOPED_TRACE(connect);
    write_file(gemini(), twice);
    auto answer = connect ? connect_mcp_client("gemini-cli") : disconnect_mcp_client("gemini-cli");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), gemini().string() +
                                  " names the key \"a\" twice, so Orvalo will not touch it. Open it and remove one, "
                                  "or add Orvalo by hand.");
    EXPECT_EQ(read_file(gemini()), twice);
  }
  // The same key in two objects is fine.
  write_file(gemini(), R"({"x": {"a": 1}, "y": {"a": 2}})");
  // Uniqueness is judged within each object, so an "a" under "x" does not clash with the "a" under
  // "y".
  EXPECT_TRUE(connect_mcp_client("gemini-cli"));
}

// The chain runs from .gemini/settings.json through dotfiles/current.json to dotfiles/gemini.json.
// Reading and writing must reach the last file and leave both links standing.
TEST_F(Registration, ALinkedFileIsWrittenThroughTheLink) {
  // The dotfile kept elsewhere, linked in (relative link, through a second link).
  const fs::path dotfiles = env_.home() / "dotfiles";
  write_file(dotfiles / "gemini.json", R"({"theme": "dark"})");
  ASSERT_EQ(::chmod((dotfiles / "gemini.json").c_str(), 0640), 0);
  // A relative target counts from the folder that holds the link, so this one means
  // dotfiles/gemini.json and the next one climbs out of .gemini first.
  fs::create_symlink("gemini.json", dotfiles / "current.json");
  fs::create_directories(gemini().parent_path());
  fs::create_symlink("../dotfiles/current.json", gemini());
  auto answer = connect_mcp_client("gemini-cli");
  ASSERT_TRUE(answer) << answer.error();
  // The answer names the path the client uses, not the file the links lead to.
  EXPECT_EQ(*answer, gemini().string());
  // A rename over this path would put a regular file in place of the link and cut the dotfile off
  // from the client.
  EXPECT_TRUE(fs::is_symlink(gemini()));
  EXPECT_TRUE(fs::is_symlink(dotfiles / "current.json"));
  auto doc = nlohmann::json::parse(read_file(dotfiles / "gemini.json"));
  EXPECT_EQ(doc["theme"], "dark");
  EXPECT_TRUE(doc["mcpServers"].contains("orvalo"));
  struct stat st {};
  ASSERT_EQ(::stat((dotfiles / "gemini.json").c_str(), &st), 0);
  // The mode kept is that of the real file at the end of the chain.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The real file's folder must also be free of a leftover, since a temporary file beside the
  // target would bear this name.
  EXPECT_FALSE(fs::exists(dotfiles / "gemini.json.orvalo-tmp"));
  ASSERT_TRUE(disconnect_mcp_client("gemini-cli"));
  EXPECT_TRUE(fs::is_symlink(gemini()));
  EXPECT_FALSE(nlohmann::json::parse(read_file(dotfiles / "gemini.json"))["mcpServers"].contains("orvalo"));
  // A link to a file not made yet: the file is made where the link points.
  fs::remove(dotfiles / "gemini.json");
  // Both links now lead to nothing. Connecting follows them all the same and creates gemini.json,
  // leaving the first link a link.
  ASSERT_TRUE(connect_mcp_client("gemini-cli"));
  EXPECT_TRUE(fs::is_symlink(gemini()));
  EXPECT_TRUE(nlohmann::json::parse(read_file(dotfiles / "gemini.json"))["mcpServers"].contains("orvalo"));
}

TEST_F(Registration, AnUnreadableFileIsReportedAndLeftAlone) {
  // A folder where the file should be: its status reads, its content does not.
  fs::create_directories(gemini());
  // Neither call may take the read failure for an empty file: connecting would then try to write
  // over whatever is there.
  for (bool connect : {true, false}) {
    SCOPED_TRACE(connect);
    auto answer = connect ? connect_mcp_client("gemini-cli") : disconnect_mcp_client("gemini-cli");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Could not read " + gemini().string() + ": ")) << answer.error();
    EXPECT_TRUE(fs::is_directory(gemini()));
  }
  // The states count it as an empty document.
  EXPECT_EQ(get_mcp_client_states("orvalo.app")[1], (McpClientState{"gemini-cli", true, false, false, gemini().string()}));
}

// The values after the identifier are installed, connected and extension_installed, then the path.
// Claude Desktop comes first, and other tests rely on that order by indexing the rows.
TEST_F(Registration, ClientStates) {
  // Nothing installed: both rows, neither installed.
  auto states = get_mcp_client_states("orvalo.app");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], (McpClientState{"claude-desktop", false, false, false, claude().string()}));
  EXPECT_EQ(states[1], (McpClientState{"gemini-cli", false, false, false, gemini().string()}));

  // Claude Desktop installed with a broken file; Gemini connected.
  write_file(claude(), "{ not json");
  // Creates the .gemini folder along the way, which is why the row changes from not installed to
  // installed and connected.
  ASSERT_TRUE(connect_mcp_client("gemini-cli"));
  // An extension list in Gemini's folder means nothing.
  write_file(gemini().parent_path() / "extensions-installations.json",
             R"({"extensions":{"x":{"manifest":{"name":"orvalo"}}}})");
  states = get_mcp_client_states("orvalo.app");
  ASSERT_EQ(states.size(), 2u);
  // A file that cannot be parsed still counts as an installed client; it just has no entry to
  // find.
  EXPECT_EQ(states[0], (McpClientState{"claude-desktop", true, false, false, claude().string()}));
  EXPECT_EQ(states[1], (McpClientState{"gemini-cli", true, true, false, gemini().string()}));

  // `connected` takes any value under the name.
  write_file(claude(), R"({"mcpServers":{"orvalo":null}})");
  // The presence of the key decides, so even null counts as connected.
  EXPECT_TRUE(get_mcp_client_states("orvalo.app")[0].connected);
  write_file(claude(), R"({"mcpServers":{"Orvalo":{}}})");
  // The key is compared case-sensitively, unlike the extension's name in the next test.
  EXPECT_FALSE(get_mcp_client_states("orvalo.app")[0].connected);
}

TEST_F(Registration, ExtensionInstalled) {
  // The list lies in the same folder as Claude Desktop's configuration file.
  const fs::path list = claude().parent_path() / "extensions-installations.json";
  struct Row {
    const char* name;
    std::optional<std::string> file;
    bool installed;
  };
  // The last row puts a foreign extension and a bare number before ours: the search must pass over
  // both and go on, not stop at the first entry or the first malformed one.
  const Row rows[] = {
      {"no file", std::nullopt, false},
      {"not JSON", "{", false},
      {"no extensions object", R"({"extensions":[]})", false},
      {"name in capitals", R"({"extensions":{"a":{"manifest":{"name":"ORVALO"}}}})", true},
      {"mixed case", R"({"extensions":{"a":{"manifest":{"name":"OrVaLo"}}}})", true},
      {"longer name refused", R"({"extensions":{"a":{"manifest":{"name":"orvalo-notes"}}}})", false},
      {"longer name with our homepage",
       R"({"extensions":{"a":{"manifest":{"name":"orvalo-notes","homepage":"https://www.orvalo.app/mcp"}}}})", true},
      {"homepage is compared case-sensitively",
       R"({"extensions":{"a":{"manifest":{"name":"x","homepage":"https://ORVALO.APP"}}}})", false},
      {"name that is not text", R"({"extensions":{"a":{"manifest":{"name":7}}}})", false},
      {"a later entry counts",
       R"({"extensions":{"a":{"manifest":{"name":"other"}},"b":7,"c":{"manifest":{"name":"orvalo"}}}})", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The folder is made again for each row, so the list from the row before cannot answer for the
    // "no file" case.
    fs::remove_all(claude().parent_path());
    fs::create_directories(claude().parent_path());
    if (r.file) write_file(list, *r.file);
    // Row 0 is Claude Desktop; the host passed is the one the homepages in the table are matched
    // against.
    EXPECT_EQ(get_mcp_client_states("orvalo.app")[0].extension_installed, r.installed);
  }
}

// The path shown to the user must be the same one that entry_json expects in a written entry.
TEST_F(Registration, BinaryPath) { EXPECT_EQ(mcp_binary_path(), self_exe()); }

}  // namespace
}  // namespace orvalo::mcp_clients
