// The agent bridge of the built application, headless: the published file, a request with a wrong
// token, the action switch, and the file's removal when the application exits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_bridge/bridge_info.h"
#include "agent_bridge/client.h"
#include "approval_bridge/approval_fakes.h"
#include "core/sqlite.h"
#include "managers/history/database.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/recording_fixtures.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::agent_bridge {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::HookInvoker;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::TempEnv;

// Follows one run of the application from publishing the file to its exit. The steps build on each
// other: the port, token and account come from the file, and the refusal with actions off has to
// be seen before the hook turns them on.
TEST(AgentBridgeApp, PublishesItsFileAndGuardsItsActions) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  const fs::path file = app.data_dir() / "agent_bridge.json";
  // Polls until the file parses instead of reading it once, since being ready does not by itself
  // promise that the bridge has published.
  ASSERT_TRUE(eventually([&] { return BridgeInfo::from_json(file).has_value(); })) << app.log();
  struct stat st {};
  // lstat reports on the directory entry itself, so a link would not pass with the mode of its
  // target.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = orvalo::testing::read_file(file);
  EXPECT_FALSE(text.ends_with("\n"));
  // The search covers the account path stored in the file too, so this holds only while the
  // temporary folder has no space in its name.
  EXPECT_EQ(text.find(' '), std::string::npos);
  const BridgeInfo info = *BridgeInfo::from_json(file);
  EXPECT_EQ(info.token.size(), 64u);
  EXPECT_TRUE(app.log_count("agent bridge: listening on 127.0.0.1:" + std::to_string(info.port)) == 1) << app.log();
  // The token is what lets a caller in, so it must not show up anywhere in the log.
  EXPECT_EQ(app.log_count(info.token), 0u);

  std::string wrong = info.token;
  // Changes one character and keeps the length, so the refusal rests on the content: a token
  // starting "f3" becomes "03", one starting "a3" becomes "f3".
  wrong[0] = wrong[0] == 'f' ? '0' : 'f';
  const auto refused = approval_bridge::testing::exchange(
      info.port, nlohmann::json{{"token", wrong}, {"action", "narration_voices"}}.dump() + "\n");
  EXPECT_EQ(refused.value_or(""),
            "{\"status\":\"error\",\"code\":\"unauthorized\",\"message\":\"Orvalo refused a request it could not "
            "verify.\"}\n");

  // The client, serving the account the application has open: actions are off by default.
  const fs::path account(info.account_dir);
  // Uses the account folder taken from the file, so the client's own account check passes and the
  // refusal really comes from the application.
  auto off = bridge_request(app.data_dir(), account, "narration_voices", nlohmann::json::object());
  EXPECT_TRUE(off.is_error);
  EXPECT_TRUE(off.text.ends_with("Orvalo \u2192 Settings \u2192 MCP. [actions_off]")) << off.text;

  // Turned on, the same token reaches the actions.
  HookInvoker hooks(app, record);
  // The application keeps running with the same port and token, so the next requests show that the
  // switch takes effect without a restart.
  ASSERT_EQ(hooks.invoke("set_mcp_actions_enabled", "{\"enabled\":true}"), "ok null");
  auto unknown = bridge_request(app.data_dir(), account, "foo", nullptr);
  EXPECT_EQ(unknown.text, "Orvalo has no action called foo. [unknown_action]");
  // A relative path has to be refused by the action itself, with the message and the code in
  // brackets joined into one text.
  auto bad = bridge_request(app.data_dir(), account, "add_recording", {{"path", "relative.wav"}});
  EXPECT_EQ(bad.text,
            "path must be the file's full path on this computer (for example /Users/name/Movies/talk.mp4). "
            "[bad_params]");
  // One request for foo was sent after the switch, and it must leave one log line, not several.
  EXPECT_EQ(app.log_count("agent bridge: foo"), 1u);

  app.stop();
  EXPECT_FALSE(fs::exists(file)) << "the exit removes this run's file";
}

// Covers the whole way from a request to a stored meeting, with a real window because the import
// is done by its page.
TEST(AgentBridgeApp, TheMainWindowImportsAHandedInRecording) {
  // Outside a desktop session the test has itself run again inside one, with a limit of 150
  // seconds. The string is this test's full name and has to follow any renaming.
  if (!orvalo::testing::in_desktop_session())
    return orvalo::testing::run_in_desktop_session("AgentBridgeApp.TheMainWindowImportsAHandedInRecording",
                                                   std::chrono::seconds(150));
  orvalo::testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  const fs::path wav = env.home() / "board review.wav";
  // 32,000 mono frames at 16 kHz give two seconds of tone. The file name contains a space, so the
  // path must survive the trip unsplit.
  orvalo::testing::write_pcm_wav(wav, 16000, 1, 32000,
                                 [](std::uint64_t f, unsigned c) { return orvalo::testing::test_tone(f, c, 16000); });
  // ORVALO_HEADLESS_RECORD has to name the same file that HookInvoker is given below, as the hook
  // answers are read from there.
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_HEADLESS_RECORD", record.string()},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                   {"ORVALO_WEBVIEW_CONSOLE", "1"}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  // A ready application may not have its page loaded yet, and the import needs the page to answer.
  ASSERT_TRUE(eventually([&] { return app.output().find("[ui] page loaded") != std::string::npos; })) << app.output();
  const fs::path file = app.data_dir() / "agent_bridge.json";
  ASSERT_TRUE(eventually([&] { return BridgeInfo::from_json(file).has_value(); })) << app.log();
  const BridgeInfo info = *BridgeInfo::from_json(file);
  HookInvoker hooks(app, record);
  ASSERT_EQ(hooks.invoke("set_mcp_actions_enabled", "{\"enabled\":true}"), "ok null");

  // The blanks around the title are there to be trimmed; the database check below expects it
  // without them.
  auto answer = bridge_request(app.data_dir(), info.account_dir, "add_recording",
                               {{"path", wav.string()}, {"title", "  Quarterly board review  "}});
  ASSERT_FALSE(answer.is_error) << answer.text << app.output();
  // On success the text is the action's result as JSON, without the status wrapper used on the
  // wire.
  const auto result = nlohmann::json::parse(answer.text);
  const std::string id = result.at("meeting_id");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(result.at("status"), "processing");
  // The hint for the next step must quote this very id, so that an assistant can use it as it
  // stands.
  EXPECT_NE(result.at("next").get<std::string>().find("\"" + id + "\""), std::string::npos);
  auto db_path = orvalo::testing::find_history_database(app.data_dir());
  ASSERT_TRUE(db_path);
  auto db = managers::history::open_connection(*db_path).value();
  // Checked once without waiting: the row must already exist when the id is handed out. The title
  // may be written later, hence the polling below.
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meetings WHERE id = ?1", id).value(), 1);
  EXPECT_TRUE(eventually([&] {
    return db.query_value<std::string>("SELECT title FROM meetings WHERE id = ?1", id).value_or("") ==
           "Quarterly board review";
  }));
  // The user's own recording must still be in place after the import.
  EXPECT_TRUE(fs::exists(wav));

  app.stop();
}

}  // namespace
}  // namespace orvalo::agent_bridge
