// The support commands through the real `orvalo` (headless, test hooks on) with a recording
// `xdg-open` first on PATH: the export lands on the Desktop and the Desktop is opened, the support
// e-mail link arrives encoded, and a scrub of the live log leaves the logger writing into
// orvalo.log.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/scripted_http_server.h"
#include "support/temp_env.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;

class SupportE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    record = env.root() / "record.txt";
    opened = env.root() / "opened.txt";
    const fs::path bin = env.root() / "bin";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    app = std::make_unique<OrvaloInstance>(
        env, headless_with_hooks(record, {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}));
  }

  void start() {
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->wait_until_ready()) << app->output() << app->log();
  }

  // Invokes `command` and returns the JSON of its answer line ("ok <json>" or "error <json>").
  std::string invoke(const std::string& command, const std::string& args) {
    const std::string prefix = "test-hook " + command + " ";
    const auto before = count_of(read_file(record), prefix);
    auto r = app->second_launch({"orvalo://test-hook/invoke/" + command + "?" + args});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(eventually([&] { return count_of(read_file(record), prefix) > before; })) << read_file(record);
    const std::string text = read_file(record);
    std::size_t at = 0;
    for (std::size_t i = 0; i <= before; ++i) at = text.find(prefix, i == 0 ? 0 : at + 1);
    const auto end = text.find('\n', at);
    return text.substr(at + prefix.size(), end - at - prefix.size());
  }

  TempEnv env;
  fs::path record, opened;
  std::unique_ptr<OrvaloInstance> app;
};

TEST_F(SupportE2e, ExportLandsOnTheDesktopWhichIsOpenedAndTheSupportMailLinkIsEncoded) {
  write_file(env.data_home() / "com.tesk.orvalo" / "logs" / "older.log", "Quick Ask question: private\n");
  start();

  const std::string exported = invoke("export_logs", R"({"scrub":true})");
  ASSERT_TRUE(exported.starts_with("ok ")) << exported;
  const fs::path archive = nlohmann::json::parse(exported.substr(3)).get<std::string>();
  const fs::path desktop = env.home() / "Desktop";
  EXPECT_EQ(archive.parent_path(), desktop);
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_TRUE(eventually([&] { return count_of(read_file(opened), desktop.string() + "\n") == 1; }))
      << read_file(opened);
  auto listed = run_process({"/usr/bin/tar", "-xzOf", archive.string(),
                             archive.filename().string().substr(0, archive.filename().string().size() - 7) +
                                 "/older.log"});
  EXPECT_EQ(listed.out, "Quick Ask question: [scrubbed]\n") << listed.err;

  const std::string mailed = invoke("open_support_email", "{\"bundlePath\":\"/srv/b\xC3\xA9 x.tar.gz\"}");
  EXPECT_EQ(mailed, "ok null");
  const std::string link =
      std::string("mailto:support@orvalo.app?subject=Orvalo%20bug%20report%20%28v") + ORVALO_VERSION +
      "%20linux%29&body=Hi%20Orvalo%20team%2C%0A%0A%5BDescribe%20what%20you%20were%20doing%20and%20what%20went%20"
      "wrong%5D%0A%0ASteps%20to%20reproduce%3A%0A1.%0A2.%0A3.%0A%0A%0ASupport%20bundle%20saved%20at%3A%0A%2Fsrv%2Fb"
      "%C3%A9%20x.tar.gz%0A%28Please%20drag%20this%20file%20into%20the%20email%20before%20sending.%29";
  EXPECT_TRUE(eventually([&] { return count_of(read_file(opened), link + "\n") == 1; })) << read_file(opened);
  EXPECT_EQ(app->log_count("PANIC"), 0u) << app->log();
}

TEST_F(SupportE2e, ScrubOfTheLiveLogKeepsLaterLinesInOrvaloLog) {
  write_file(env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log",
             "[2026-01-31][13:45:07][orvalo_app_lib::x][INFO] Transcription result: dictated secret\n");
  start();

  const std::string first = invoke("scrub_logs", "{}");
  EXPECT_EQ(first, R"(ok {"files_changed":1,"lines_scrubbed":1})");
  // Every later line (the scrub's own summary, the next launch's hand-off, the next summary)
  // lands in the file the scrub left.
  EXPECT_TRUE(eventually([&] { return app->log_count("scrub_logs: 1 file(s), 1 line(s) scrubbed") == 1; }))
      << app->log();
  const std::string second = invoke("scrub_logs", "{}");
  EXPECT_TRUE(second.starts_with("ok {")) << second;
  EXPECT_TRUE(eventually([&] { return app->log_count("Test hook: scrub_logs answered ok") == 2; })) << app->log();
  const std::string log = app->log();
  EXPECT_EQ(count_of(log, "dictated secret"), 0u) << log;
  EXPECT_EQ(count_of(log, "Transcription result: [scrubbed]"), 1u) << log;
  EXPECT_FALSE(fs::exists(env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.scrubbing"));
}

// Two uploads in a row: the first leaves its connection open; the service reads what comes on
// that connection and closes it unanswered, and answers what comes on a new one. The second
// upload is sent once, on a connection of its own.
TEST_F(SupportE2e, AnUploadIsNeverSentTwice) {
  ScriptedHttpServer service([](const ScriptedRequest& req, std::size_t nth) {
    if (nth == 0) return ScriptedReply::answer(200, R"({"ref":"R-1"})");
    if (req.connection == 0) return ScriptedReply::close();
    return ScriptedReply::answer(200, R"({"ref":"R-2"})");
  });
  app = std::make_unique<OrvaloInstance>(env, headless_with_hooks(record, {{"ORVALO_SUPPORT_URL", service.url("/")}}));
  start();
  const std::string args = R"({"email":null,"message":"it broke","scrub":true})";
  ASSERT_TRUE(invoke_test_hook(*app, record, "upload_support_bundle?" + args, R"(ok "R-1")")) << app->log();
  ASSERT_TRUE(invoke_test_hook(*app, record, "upload_support_bundle?" + args, R"(ok "R-2")")) << app->log();
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u) << "an upload was sent again";
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/support/upload");
  }
  EXPECT_NE(seen[1].connection, 0);
}

}  // namespace
}  // namespace orvalo::testing
