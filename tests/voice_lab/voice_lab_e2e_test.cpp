// The Voice Lab through the application as built (headless, test route on, signed in through the
// route, the speech worker's address at a fake on 127.0.0.1): a short script becomes a take whose
// file lies in the Voice Lab folder, the take list names it, an export copies it and a delete
// removes both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "cloud_auth/jwt.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::voice_lab {
namespace {

namespace fs = std::filesystem;

// The hooks answer with text: "ok " or "error " followed by JSON, which is why the replies are
// parsed from position 3. The steps build on one another, since export and delete use the id of
// the take generated before.
TEST(VoiceLabE2e, GeneratedTakeIsListedExportedAndDeleted) {
  testing::TempEnv env;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The token expires an hour from now, so it stays valid for the whole run.
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  const std::string mp3(16000, '\x55');  // 1 s at 128 kbps
  testing::FakeHttpServer worker;
  worker.route("GET", "/voices", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"engine":"soniox","default":"Adrian","languages":["en"],
        "voices":[{"name":"Adrian","label":"Adrian","gender":"male","accent":"american"}]})", "application/json");
  });
  // The handler uses token and mp3 by reference; both are declared before the worker and so
  // outlive it. The parse is told not to throw, and a broken body comes back as a value that is
  // not an object and gets the same 401 as a wrong token.
  worker.route("POST", "/", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (req.get_header_value("Authorization") != "Bearer " + token || !body.is_object()) {
      res.status = 401;
      return;
    }
    res.set_header("X-Orvalo-Engine", body.value("engine", ""));
    res.set_header("X-Orvalo-Format", "mp3");
    res.set_content(mp3, "audio/mpeg");
  });
  // Has to run before the application is set up, because worker.url() is passed into its
  // environment.
  worker.start();

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_TTS_URL", worker.url()}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  testing::HookInvoker hooks(app, record);

  const nlohmann::json request = {{"text", "A short script for the lab."}, {"voice", ""}, {"language", "en"},
                                  {"tone", nullptr}, {"speed", 1.0},
                                  {"format", {{"container", "mp3"}, {"sample_rate", 24000}, {"kbps", 128}}}};
  const std::string args = nlohmann::json{{"request", request}}.dump();
  // The same arguments are sent before and after signing in, so the session is the one thing that
  // decides between this error and the later take.
  EXPECT_EQ(hooks.invoke("voice_lab_generate", args), "error \"signed_out\"") << app.log();
  // Signs in with the very token the fake worker compares against.
  ASSERT_TRUE(testing::invoke_test_hook(
      app, record, "set_auth_session?" + nlohmann::json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null"));

  const auto answer = hooks.invoke("voice_lab_generate", args);
  ASSERT_TRUE(answer && answer->starts_with("ok ")) << answer.value_or("<none>") << app.log();
  const auto take = nlohmann::json::parse(answer->substr(3));
  // The request left the voice empty; the take carries the default from the worker's voice list.
  EXPECT_EQ(take["voice"], "Adrian");
  // 16000 bytes are 128000 bits, which at 128 kbps is 1 second.
  EXPECT_EQ(take["seconds"], 1.0);
  ASSERT_TRUE(take["file_name"].is_string());
  // The lab folder sits in the account's data folder, below the application data folder.
  const fs::path file = take["path"].get<std::string>();
  EXPECT_EQ(file.filename(), take["file_name"].get<std::string>());
  EXPECT_EQ(file.parent_path().filename(), "voice_lab");
  // The added slash stops a sibling folder whose name merely begins with the same letters from
  // passing.
  EXPECT_TRUE(file.string().starts_with(app.data_dir().string() + "/")) << file;
  // Comparing inside EXPECT_TRUE keeps a failure from printing 16000 bytes of audio.
  EXPECT_TRUE(testing::read_file(file) == mp3) << "the file holds the worker's audio";

  const auto listed = hooks.invoke("voice_lab_takes");
  ASSERT_TRUE(listed && listed->starts_with("ok ")) << listed.value_or("<none>");
  const auto takes = nlohmann::json::parse(listed->substr(3));
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0]["id"], take["id"]);

  const fs::path exported = env.root() / "exported.mp3";
  EXPECT_EQ(hooks.invoke("voice_lab_export_take",
                         nlohmann::json{{"id", take["id"]}, {"destination", exported.string()}}.dump()),
            "ok null");
  EXPECT_TRUE(testing::read_file(exported) == mp3) << "the export holds the take's audio";
  // A malformed id is refused first, and the real delete after it shows that the take was still
  // there.
  EXPECT_EQ(hooks.invoke("voice_lab_delete_take", nlohmann::json{{"id", "Bad_Id"}}.dump()), "error \"bad_request\"");
  EXPECT_EQ(hooks.invoke("voice_lab_delete_take", nlohmann::json{{"id", take["id"]}}.dump()), "ok null");
  EXPECT_FALSE(fs::exists(file));
  // The file and the list entry are checked separately, as either could survive without the other.
  EXPECT_EQ(hooks.invoke("voice_lab_takes"), "ok []");
}

}  // namespace
}  // namespace orvalo::voice_lab
