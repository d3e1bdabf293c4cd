// Asking the meetings through the real `orvalo` (headless, test hooks): two meetings imported from
// the cloud mirror and one captured on this computer; `corpus_chat` sends the excerpts of the two
// to a fake cloud worker on 127.0.0.1 with the signed-in session and answers the worker's text with
// their sources, and `team_corpus_chat` answers the worker's text alone as a JSON string.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_auth/jwt.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;

TEST(MeetingAskE2e, CorpusChatAnswersWithTheSourcesOfTheExcerptsSent) {
  testing::TempEnv env;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Valid for an hour from now, so the session cannot expire while the test runs.
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});

  // The worker answers a signed-in question with what the excerpts say about the budget.
  std::mutex mutex;
  std::vector<json> bodies;
  // Declared after the mutex and the list its handler uses, so it is destroyed before them.
  testing::FakeHttpServer worker;
  worker.route("POST", "/corpus-chat", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token) {
      res.status = 401;
      return;
    }
    auto body = json::parse(req.body);
    const std::string excerpts = body["excerpts"];
    {
      // The handler runs on the server's thread while the test reads the list, so both sides take
      // the mutex.
      std::lock_guard lock(mutex);
      bodies.push_back(body);
    }
    // The answer depends on the excerpts received, so the text the app returns also tells which
    // excerpts reached the worker.
    const bool cut = excerpts.find("We cut the budget") != std::string::npos;
    res.set_content(json{{"answer", cut ? "The budget was cut." : "Nothing about it."}}.dump(), "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  // Excerpt headings carry dates, so the zone is fixed: 1'700'000'000 s is 22:13 on 2023-11-14 in
  // UTC and already the 15th further east.
  OrvaloInstance app(env, headless_with_hooks(record, {{"ORVALO_STT_URL", worker.url("/transcribe")}, {"TZ", "UTC"}}));
  const json settings = {{"settings", {{"transcription_mode", "cloud"}, {"transcription_mode_onboarding_complete", true}}}};
  // Written before the start so the app finds it at launch; the temporary stream closes, and so
  // flushes, at the end of this statement.
  std::ofstream(app.data_dir() / "settings_store.json") << settings.dump(2);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  auto invoke = [&](const std::string& call, const std::string& answer) {
    // Without a '?' find gives npos and substr keeps the whole call as the command name.
    const std::string command = call.substr(0, call.find('?'));
    const std::string line = "test-hook " + command + " " + answer + "\n";
    // The record only grows, so an equal line from an earlier call could already be there. Waiting
    // for the count to rise accepts only a new answer.
    const auto before = count_of(read_file(record), line);
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    // In a lambda a failed assertion leaves only the lambda; the test itself goes on with the next
    // call.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(eventually([&] { return count_of(read_file(record), line) > before; }, std::chrono::seconds(60)))
        << line << "\n" << read_file(record) << app.log();
  };
  invoke("set_auth_session?" + json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null");

  auto restore = [](const std::string& id, const std::string& title, std::int64_t started, const std::string& mode,
                    const std::vector<std::string>& said) {
    // Speakers alternate, starting with "you". The second segment starts at 754'300 ms, which is
    // 12 min 34 s and appears as [Them 12:34] in the excerpt.
    json segments = json::array();
    for (std::size_t i = 0; i < said.size(); ++i)
      segments.push_back({{"speaker", i % 2 ? "them:1" : "you"}, {"start_ms", 754'300 * i}, {"text", said[i]}});
    return json{{"id", id},           {"title", title},    {"source", nullptr}, {"started_at", started},
                {"duration_ms", 60'000}, {"status", nullptr}, {"folder", nullptr}, {"company_domain", nullptr},
                {"captured_mode", mode},  {"segments", segments}};
  };
  const json meetings = json::array(
      {restore("mirror-1", "Planning", 1'700'000'000'000, "cloud", {"Hello all", "We cut the budget"}),
       restore("mirror-2", "Budget review", 1'700'100'000'000, "cloud", {"The budget is final"}),
       restore("mirror-3", "Private", 1'700'200'000'000, "device", {"secret budget talk"})});
  // All three are imported, the one captured on the device included; it is left out only when the
  // excerpts are gathered.
  invoke("import_cloud_meetings?" + json{{"meetings", meetings}}.dump(), "ok 3");

  // The sources follow the order of the excerpts, and "mirror-3" is missing although its text also
  // mentions the budget.
  invoke("corpus_chat?" + json{{"question", "What did we say about the budget?"}, {"history", json::array()}}.dump(),
         R"(ok {"answer":"The budget was cut.","sources":[{"id":"mirror-2","title":"Budget review"},)"
         R"({"id":"mirror-1","title":"Planning"}]})");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["question"], "What did we say about the budget?");
    // Only the matching segment of "Planning" is sent: "Hello all" does not appear.
    EXPECT_EQ(bodies[0]["excerpts"],
              "### Budget review \u2014 2023-11-16 (id mirror-2)\n[You 00:00] The budget is final\n\n"
              "### Planning \u2014 2023-11-14 (id mirror-1)\n[Them 12:34] We cut the budget\n\n");
  }

  // Here the caller supplies the excerpts. They lack the sentence about the cut, so the worker
  // gives its other answer, returned as a bare string without sources.
  invoke("team_corpus_chat?" +
             json{{"question", "Anything?"}, {"excerpts", "### Shared\n[You 00:01] hi\n"}, {"history", json::array()}}.dump(),
         R"(ok "Nothing about it.")");
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 2u);
  // The given text arrives unchanged, with nothing from the local meetings added.
  EXPECT_EQ(bodies[1]["excerpts"], "### Shared\n[You 00:01] hi\n");
}

}  // namespace
}  // namespace orvalo::commands
