// Readable text in the application as built: a headless instance with the test route on answers
// normalize_text, extract_file_text (text, the PDF fixture, refusals) and fetch_link_text against
// a fake HTTPS server under a dotted test host (the test configuration comes through the
// environment); the log names the host of a failed fetch, never the link, and no staged PDF is
// left in the instance's temporary folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/orvalo_instance.h"
#include "support/pdf_writer.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace orvalo::link_text {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

constexpr const char* kHost = "links.orvalo.test";

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

std::optional<std::string> answer_of(const fs::path& record, const std::string& command, std::size_t nth) {
  const std::string text = testing::read_file(record);
  const std::string marker = "test-hook " + command + " ";
  std::size_t at = 0, seen = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    if (seen++ == nth) return text.substr(at + marker.size(), end - at - marker.size());
    at = end;
  }
  return std::nullopt;
}

// "ok <json>" or "error <json>".
std::optional<std::string> invoke(const OrvaloInstance& app, const TempEnv& env, const std::string& command,
                                  const nlohmann::json& args) {
  const auto nth = testing::count_of(testing::read_file(record_of(env)), "test-hook " + command + " ");
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args.dump()});
  if (r.exit_code != 0) return std::nullopt;
  std::optional<std::string> answer;
  eventually([&] { return (answer = answer_of(record_of(env), command, nth)).has_value(); }, std::chrono::seconds(20));
  return answer;
}

TEST(LinkTextE2e, FileAndLinkTextThroughTheApplication) {
  TempEnv env;
  auto tls = testing::make_test_certificates(env.root() / "tls", {kHost});
  testing::FakeHttpsServer server(tls);
  std::string words;
  for (int i = 0; i < 30; ++i) words += "sentence ";
  server.http().Get("/story", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>A story</title><body><p>" + words + "</p></body>", "text/html");
  });
  server.http().Get("/secret/path/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.http().Get("/paper.pdf", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::text_pdf({{"Linked paper text."}}), "application/pdf");
  });
  server.start();
  const std::string base = std::string(kHost) + ":" + std::to_string(server.port());

  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"ORVALO_TEST_LINK_RESOLVE", base + ":127.0.0.1"},
                                   {"ORVALO_TEST_LINK_CA", tls.ca_file.string()},
                                   {"ORVALO_TEST_LINK_LOOPBACK_HOSTS", kHost},
                                   {"DISPLAY", std::nullopt}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  EXPECT_EQ(invoke(app, env, "normalize_text", {{"text", "Hello\r\nworld\n\n\n\nNext\n"}}), R"(ok "Hello world\n\nNext")");

  testing::write_file(env.root() / "notes.MD", "# Notes\nfirst line\nwrapped.\n");
  testing::write_file(env.root() / "blank.txt", "\n\n  \n");
  EXPECT_EQ(invoke(app, env, "extract_file_text", {{"path", (env.root() / "notes.MD").string()}}),
            R"(ok "# Notes first line wrapped.")");
  EXPECT_EQ(invoke(app, env, "extract_file_text", {{"path", (env.root() / "blank.txt").string()}}), R"(error "empty_file")");
  EXPECT_EQ(invoke(app, env, "extract_file_text", {{"path", (env.root() / "scan.tiff").string()}}),
            R"(error "unsupported_file")");
  const fs::path fixture = fs::path(ORVALO_TEST_FIXTURES_DIR) / "link_text" / "notes.pdf";
  EXPECT_EQ(invoke(app, env, "extract_file_text", {{"path", fixture.string()}}),
            R"(ok "Quarterly notes\nThe harvest was better than expected.")");

  const nlohmann::ordered_json story = {{"title", "A story"}, {"text", "A story\n\n" + words.substr(0, words.size() - 1)}};
  EXPECT_EQ(invoke(app, env, "fetch_link_text", {{"url", base + "/story"}}), "ok " + story.dump());
  EXPECT_EQ(invoke(app, env, "fetch_link_text", {{"url", "HTTP://" + base + "/paper.pdf"}}),
            R"(ok {"title":"paper","text":"Linked paper text."})");
  EXPECT_EQ(invoke(app, env, "fetch_link_text", {{"url", base + "/secret/path/missing"}}), R"(error "link_http_404")");
  EXPECT_EQ(invoke(app, env, "fetch_link_text", {{"url", "localhost:8080/page"}}), R"(error "link_invalid")");
  EXPECT_EQ(invoke(app, env, "fetch_link_text", {{"url", "https://127.0.0.1:" + std::to_string(server.port()) + "/story"}}),
            R"(error "link_unreachable")");

  EXPECT_TRUE(eventually([&] { return app.log_count("Read Aloud link fetch for links.orvalo.test: HTTP 404 Not Found") == 1; },
                         std::chrono::seconds(10)))
      << app.log();
  EXPECT_EQ(app.log_count("Read Aloud link fetch failed for 127.0.0.1: "), 1u) << app.log();
  EXPECT_EQ(app.log_count("/secret/path"), 0u);
  for (const auto& e : fs::directory_iterator(env.tmp_dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("orvalo-link-")) << e.path();
  }
}

}  // namespace
}  // namespace orvalo::link_text
