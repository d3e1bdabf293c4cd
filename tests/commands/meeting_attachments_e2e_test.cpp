// The Ask composer's attachment commands in the application as built: a headless instance with
// the test route on, each command called as the composer calls it, on files in the test's folder.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/orvalo_instance.h"
#include "support/pdf_writer.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

// The n-th (1-based) answer of `command` in the record file: "ok <json>" or "error <json>".
std::optional<std::string> answer_of(const fs::path& record, const std::string& command, std::size_t n) {
  const std::string text = testing::read_file(record);
  // The space at the end keeps a command from matching a longer one that begins with the same
  // name.
  const std::string marker = "test-hook " + command + " ";
  std::size_t at = 0, seen = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    const auto start = at + marker.size();
    const auto end = text.find('\n', start);
    // A line without its line feed may still be being written, so it counts as no answer yet and
    // the caller polls again.
    if (end == std::string::npos) return std::nullopt;
    if (++seen == n) return text.substr(start, end - start);
    at = end;
  }
  return std::nullopt;
}

class MeetingAttachmentsE2e : public ::testing::Test {
 protected:
  std::optional<std::string> invoke(OrvaloInstance& app, const std::string& command, const json& args) {
    // The record file keeps earlier answers, so calls are counted per command and the n-th call
    // waits for the n-th answer, not for one left by an earlier call.
    const std::size_t n = ++asked_[command];
    // The call goes to the running application through a second launch with a URL. That launch
    // returns no result of its own beyond the exit code, so the answer is read from the record
    // file.
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args.dump()});
    if (r.exit_code != 0) return std::nullopt;
    std::optional<std::string> answer;
    // The lambda stores what it finds in `answer`; after 30 seconds without one the result stays
    // empty, and the comparisons in the test then fail.
    eventually([&] { return (answer = answer_of(record_of(env_), command, n)).has_value(); }, std::chrono::seconds(30));
    return answer;
  }
  TempEnv env_;
  std::map<std::string, std::size_t> asked_;
};

TEST_F(MeetingAttachmentsE2e, TextOfAPdfAndARefusedPdfName) {
  const fs::path pdf = env_.root() / "files" / "minutes.pdf";
  testing::write_file(pdf, testing::text_pdf({{"Launch review minutes"}, {"Decisions on page two"}}));
  const fs::path notes = env_.root() / "files" / "notes.txt";
  testing::write_file(notes, "plain notes");
  OrvaloInstance app(env_, testing::headless_with_hooks(record_of(env_)));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  auto text = invoke(app, "extract_meeting_attachment", {{"path", pdf.string()}});
  ASSERT_TRUE(text && text->starts_with("ok ")) << (text ? *text : "no answer") << app.log();
  // Skips the three characters of "ok "; the rest is a JSON string.
  const std::string words = json::parse(text->substr(3)).get<std::string>();
  const auto first = words.find("Launch review minutes");
  const auto second = words.find("Decisions on page two");
  ASSERT_NE(first, std::string::npos) << words;
  ASSERT_NE(second, std::string::npos) << words;
  // The text of page one has to come before that of page two.
  EXPECT_LT(first, second);

  // The same text file is refused by the PDF command and read by the general one, so the refusal
  // belongs to the command and not to the file.
  EXPECT_EQ(invoke(app, "read_meeting_pdf", {{"path", notes.string()}}), R"(error "Expected a PDF file")");
  EXPECT_EQ(invoke(app, "extract_meeting_attachment", {{"path", notes.string()}}), R"(ok "plain notes")");
}

}  // namespace
}  // namespace orvalo::commands
