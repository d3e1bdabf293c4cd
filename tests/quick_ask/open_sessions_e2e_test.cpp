// Open coding-agent sessions in the application as built (headless, test route on, signed in,
// the speech worker and the Quick Ask proxy at fakes on 127.0.0.1): a stand-in "codex" runs in a
// folder "zebrasite"; a typed question about that project is offered to it in the agent panel
// with nothing spoken and the assistant not asked, and the reply "the first one" hands the
// question (not the reply) to the session and speaks the outcome's sentence. Without a display
// the session's window cannot be found, so the outcome is a copy (or a failure) and nothing is typed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <mutex>

#include "cloud_auth/jwt.h"
#include "live_agent/live_agent.h"
#include "support/desktop_session.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/recording_fixtures.h"
#include "settings_secrets/crypto.h"
#include "support/temp_env.h"

namespace orvalo::quick_ask {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> panel_messages(const std::string& record) {
  return testing::recorded_events(record, "recording_overlay", "agent-panel");
}

TEST(OpenSessionsE2e, AQuestionAboutAnOpenSessionIsOfferedAndThePickHandsItOver) {
  testing::TempEnv env;
  // The stand-in agent: a script named "codex" (its process name) waiting in its project folder.
  const fs::path project = env.root() / "zebrasite";
  testing::write_file(project / "codex", "#!/bin/sh\nIFS= read -r line\n");
  fs::permissions(project / "codex", fs::perms::owner_all);
  testing::ChildProgram agent;
  ASSERT_TRUE(agent.start({"/bin/sh", "-c", "cd '" + project.string() + "' && exec ./codex"}));
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& s : live_agent::find_live_sessions(0))
      if (s.project == "zebrasite" && s.display_name == "Codex") return true;
    return false;
  }, std::chrono::seconds(10)));

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  std::mutex mutex;
  std::vector<std::string> spoken;  // the texts the speech worker was asked to say
  std::size_t asked = 0;            // requests to the Quick Ask proxy
  testing::FakeHttpServer proxy;
  proxy.route("POST", "/ask", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ++asked;
    res.set_content(json{{"type", "answer"}, {"answer", "Not me."}}.dump(), "application/json");
  });
  proxy.start();
  const std::string tone = testing::tone_wav_bytes(24000, 2400);
  testing::FakeHttpServer worker;
  worker.route("POST", "/speech", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      spoken.push_back(json::parse(req.body, nullptr, false).value("text", req.body));
    }
    const std::vector<std::uint8_t> bytes(tone.begin(), tone.end());
    res.set_content(json{{"audio", settings_secrets::base64_encode(bytes)}, {"marks", json::array()}}.dump(),
                    "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_TTS_URL", worker.url()},
                                                                         {"ORVALO_QUICK_ASK_URL", proxy.url("/ask")}}));
  fs::create_directories(app.data_dir());
  const json settings = {{"settings", {{"transcription_mode", "cloud"}, {"transcription_mode_onboarding_complete", true},
                                       {"experimental_enabled", true}, {"agent_enabled", true}}}};
  std::ofstream(app.data_dir() / "settings_store.json") << settings.dump(2);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(
      app, record, "set_auth_session?" + json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null"));

  const std::string question = "fix the header on the zebrasite home page";
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "quick_ask_reply?" + json{{"text", question}}.dump(), "ok null"))
      << app.log();
  ASSERT_TRUE(testing::eventually([&] {
    return testing::read_file(record).find("\"phase\":\"waiting\"") != std::string::npos;
  })) << testing::read_file(record) << app.log();
  const auto offer = panel_messages(testing::read_file(record));
  std::vector<std::string> types;
  json options;
  for (const auto& m : offer) {
    types.push_back(m.value("type", "") + (m.value("type", "") == "phase" ? ":" + m.value("phase", "") : ""));
    if (m.value("type", "") == "options") options = m["options"];
  }
  EXPECT_EQ(types, (std::vector<std::string>{"open", "question", "options", "phase:waiting"}));
  EXPECT_EQ(options["kind"], "session");
  ASSERT_EQ(options["items"].size(), 2u) << options.dump();
  EXPECT_EQ(options["items"][0]["label"], "Codex · zebrasite");
  EXPECT_EQ(options["items"][1]["label"], "Ask Orvalo instead");
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(spoken.empty()) << spoken.front();
    EXPECT_EQ(asked, 0u);
  }

  ASSERT_TRUE(testing::invoke_test_hook(app, record, "quick_ask_reply?" + json{{"text", "the first one"}}.dump(), "ok null"))
      << app.log();
  ASSERT_TRUE(testing::eventually([&] { return app.log_count("Ask Agent: zebrasite session → ") == 1; }))
      << app.log();
  const auto log = app.log();
  const bool copied = log.find("Ask Agent: zebrasite session → Copied") != std::string::npos;
  const bool failed = log.find("Ask Agent: zebrasite session → Failed(") != std::string::npos;
  EXPECT_TRUE(copied || failed) << log;
  const std::string sentence = copied ? "I couldn't find your zebrasite window. It's on your clipboard, so paste it into Codex."
                                      : "I couldn't get that to your zebrasite session.";
  // The sentence is shown and said (the speech stream may say it in pieces).
  auto joined = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
  };
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return joined(spoken) == sentence;
  })) << joined(spoken) << "\n" << log;
  std::vector<std::string> shown;
  for (const auto& m : panel_messages(testing::read_file(record)))
    if (m.value("type", "") == "text") shown.push_back(m.value("text", ""));
  EXPECT_EQ(joined(shown), sentence);
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, 0u);
}

}  // namespace
}  // namespace orvalo::quick_ask
