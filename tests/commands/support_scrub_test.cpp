// The in-place scrub of the log folder: files with nothing to take out stay byte for byte, changed
// files are rewritten whole with counted lines, odd entries are skipped, and the live orvalo.log
// is swapped under the file sink so later lines still reach it. Also the support e-mail link and
// the Desktop export through the dispatcher.
#include "commands/support/support_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cloud_auth/endpoints.h"
#include "commands/dispatch/dispatcher.h"
#include "commands/support/archive.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "platform/opener.h"
#include "support/temp_env.h"

namespace orvalo::commands::support {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Directory iteration has no fixed order, so the names are sorted to be comparable with a literal
// list. Subfolders appear by name and are not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScrubLogFolder, EdgeRows) {
  testing::TempEnv env;
  const fs::path logs = env.root() / "logs";
  // A missing log folder is a success with zero counts, and the scrub does not create it.
  EXPECT_EQ(scrub_log_folder(logs, "/home/ana"), (ScrubReport{0, 0}));
  EXPECT_FALSE(fs::exists(logs));

  // The CRLF endings are the probe here: a rewritten file comes out with plain line feeds, so an
  // intact "\r\n" proves that this file was not rewritten.
  const std::string clean = "nothing here\r\nat all\r\n";
  write_file(logs / "clean.log", clean);
  std::string ten;
  for (int i = 0; i < 10; ++i) {
    // Row 3 loses the words after its label. Row 7 names the home folder twice and still counts as
    // one scrubbed line, so this file adds 2 to the line count.
    if (i == 3) ten += "Transcription result: dictated words\r\n";
    else if (i == 7) ten += "saved /home/ana/a and /home/ana/b\r\n";
    else ten += "line " + std::to_string(i) + "\r\n";
  }
  write_file(logs / "orvalo_2026-03-01_10-00-00.log", ten);
  // Three cases in one file: a line with the byte 0xff, which is not valid UTF-8, a line to scrub,
  // and a last line without a line feed.
  write_file(logs / "mixed", "bad \xff text='kept as is'\nQuick Ask question: why\nend");
  // Neither of the next two entries may be touched though both hold text that would be scrubbed:
  // one lies inside a subfolder, the other carries the suffix of the scrub's own temporary files.
  write_file(logs / "sub" / "inner.log", "Transcription result: inside a folder\n");
  write_file(logs / "left.scrubbing", "Transcription result: a leftover\n");
  ::chmod((logs / "orvalo_2026-03-01_10-00-00.log").c_str(), 0600);

  const auto report = scrub_log_folder(logs, "/home/ana");
  ASSERT_TRUE(report.has_value()) << report.error();
  // Two files changed, three lines scrubbed: rows 3 and 7 of the dated log and the question in
  // `mixed`. The other eight rows of the dated log only lose their carriage return, which is not
  // counted.
  EXPECT_EQ(*report, (ScrubReport{2, 3}));

  EXPECT_EQ(read_file(logs / "clean.log"), clean);
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    if (i == 3) expected += "Transcription result: [scrubbed]\n";
    else if (i == 7) expected += "saved ~/a and ~/b\n";
    else expected += "line " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(read_file(logs / "orvalo_2026-03-01_10-00-00.log"), expected);
  // A line that is not UTF-8 is copied unchanged and not counted; the last line gains a line feed.
  EXPECT_EQ(read_file(logs / "mixed"), "bad \xff text='kept as is'\nQuick Ask question: [scrubbed]\nend\n");
  EXPECT_EQ(read_file(logs / "sub" / "inner.log"), "Transcription result: inside a folder\n");
  EXPECT_EQ(read_file(logs / "left.scrubbing"), "Transcription result: a leftover\n");
  // No temporary file is left, and a rewritten log keeps its owner-only permissions.
  EXPECT_EQ(names_in(logs), (std::vector<std::string>{"clean.log", "left.scrubbing", "mixed",
                                                       "orvalo_2026-03-01_10-00-00.log", "sub"}));
  // The mask 0777 drops the file type bits from st_mode. A replacement created with default
  // permissions under a common umask such as 022 would show 0644 here.
  struct stat st {};
  ASSERT_EQ(::stat((logs / "orvalo_2026-03-01_10-00-00.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing left to do on a second pass.
  EXPECT_EQ(scrub_log_folder(logs, "/home/ana"), (ScrubReport{0, 0}));
}

// Runs the real logger while its file is replaced. A sink that kept its old descriptor would go on
// writing to the replaced file, and "after the scrub" would be missing from the orvalo.log read by
// name.
TEST(ScrubLogFolder, TheLiveLogIsSwappedUnderTheSinkAndLaterLinesStillReachIt) {
  testing::TempEnv env;
  const fs::path logs = env.root() / "logs";
  // The file level belongs to the process and other tests change it: this one needs info lines.
  struct InfoLevel {
    // The member initializer runs before the constructor body, so the old level is saved before 4
    // is set. The destructor puts it back even when an ASSERT leaves the test early.
    std::uint8_t saved = logging::file_level();
    InfoLevel() { logging::set_file_level(4); }
    ~InfoLevel() { logging::set_file_level(saved); }
  } info_level;
  cli::CliArgs args;
  ASSERT_TRUE(logging::init(args, {.log_folder = logs, .console_fd = -1}).has_value());
  logging::info("orvalo_app_lib::test", "Transcription result: dictated secret");
  logging::info("orvalo_app_lib::test", "before the scrub");

  const auto report = scrub_log_folder(logs, "");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->files_changed, 1u);
  logging::info("orvalo_app_lib::test", "after the scrub");
  // Read before shutdown, so the lines must already be in the file when the logging calls return,
  // not only after a final flush.
  const std::string text = read_file(logs / "orvalo.log");
  logging::shutdown();

  EXPECT_EQ(text.find("dictated secret"), std::string::npos) << text;
  EXPECT_NE(text.find("Transcription result: [scrubbed]"), std::string::npos) << text;
  EXPECT_NE(text.find("before the scrub"), std::string::npos) << text;
  EXPECT_NE(text.find("after the scrub"), std::string::npos) << text;
  // The scrub logs its own summary, and finding it here shows that it was written after the swap,
  // into the new file.
  EXPECT_NE(text.find("scrub_logs: 1 file(s), 1 line(s) scrubbed"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(logs / "orvalo.scrubbing"));
}

TEST(SupportEmail, LinkEncodesSubjectAndBodyAndTheBundleNoteFollowsOnlyWithAPath) {
  auto config = cloud_auth::cloud_config();
  // Only the address is changed; the rest of the current configuration is passed back as it was.
  config.support_email = "desk@example.test";
  cloud_auth::set_cloud_config(config);

  const std::string body = support_email_body(std::nullopt);
  // Without a path the body stops at the empty third step, so no bundle note follows.
  EXPECT_TRUE(body.ends_with("Steps to reproduce:\n1.\n2.\n3.\n")) << body;
  EXPECT_EQ(support_email_subject(), std::string("Orvalo bug report (v") + ORVALO_VERSION + " linux)");

  // The two UTF-8 bytes of the accented letter are encoded one by one as %C3%A9. Slashes become
  // %2F, spaces %20 and line feeds %0A. The note opens with two line feeds, which makes three in a
  // row after "3.".
  const std::string link = support_email_link("/home/u/Desktop/b\xC3\xA9.tar.gz");
  const std::string subject = std::string("Orvalo%20bug%20report%20%28v") + ORVALO_VERSION + "%20linux%29";
  EXPECT_EQ(link, "mailto:desk@example.test?subject=" + subject +
                      "&body=Hi%20Orvalo%20team%2C%0A%0A%5BDescribe%20what%20you%20were%20doing%20and%20what%20went%20"
                      "wrong%5D%0A%0ASteps%20to%20reproduce%3A%0A1.%0A2.%0A3.%0A%0A%0ASupport%20bundle%20saved%20at%3A"
                      "%0A%2Fhome%2Fu%2FDesktop%2Fb%C3%A9.tar.gz%0A%28Please%20drag%20this%20file%20into%20the%20"
                      "email%20before%20sending.%29");
  // An existing extension is replaced, while a name without one gets the suffix appended.
  EXPECT_EQ(scrubbing_path("/l/orvalo.log"), fs::path("/l/orvalo.scrubbing"));
  EXPECT_EQ(scrubbing_path("/l/mixed"), fs::path("/l/mixed.scrubbing"));
}

// Stands in for the desktop opener. Each call is recorded before `fail` is looked at, so a refused
// request can still be inspected.
class RecordingOpener final : public platform::Opener {
 public:
  std::expected<void, std::string> open_path(const fs::path& path) override {
    paths.push_back(path);
    if (fail) return std::unexpected(std::string("no file manager"));
    return {};
  }
  std::expected<void, std::string> open_address(const std::string& address) override {
    addresses.push_back(address);
    if (fail) return std::unexpected(std::string("no mail handler"));
    return {};
  }
  bool fail = false;
  std::vector<fs::path> paths;
  std::vector<std::string> addresses;
};

// Runs the task on the caller's thread before returning. `call` depends on this, because its reply
// callback writes to a local variable.
class InlineExecutor final : public runtime::TaskExecutor {
 public:
  void execute(std::function<void()> task) override { task(); }
};

// The defaults describe a command that never replied: not ok, with empty text. `json` holds
// serialized text, so a string answer includes its quotes.
struct Answer {
  bool ok = false;
  std::string json;
};

// Builds a new dispatcher for each command; what must last between calls lives in `state`. The
// reply has to arrive before handle returns, since `answer` is captured by reference.
Answer call(shell::StateMap& state, const std::string& command, const std::string& args) {
  InlineExecutor tasks;
  Dispatcher dispatcher(default_command_bodies(), state, tasks);
  Answer answer;
  dispatcher.handle(Call{command, args, "main", [&](shell::InvokeResult r) { answer = {r.ok, r.json}; }});
  return answer;
}

TEST(SupportCommands, ExportGoesToTheXdgDesktopAddsASuffixForATakenNameAndAFailedRevealKeepsThePath) {
  testing::TempEnv env;
  // The folder is called Bureau so that an export which ignored this setting and used a fixed
  // "Desktop" would fail.
  write_file(env.home() / ".config" / "user-dirs.dirs", "# made by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  write_file(env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log", "Transcription result: words\n");
  shell::StateMap state;
  auto opener = std::make_shared<RecordingOpener>();
  // The state receives the interface type, while `opener` keeps the recording type for the checks
  // below.
  state.manage(std::shared_ptr<platform::Opener>(opener));

  const Answer first = call(state, "export_logs", R"({"scrub":true})");
  ASSERT_TRUE(first.ok) << first.json;
  const fs::path path = nlohmann::json::parse(first.json).get<std::string>();
  EXPECT_EQ(path.parent_path(), env.home() / "Bureau");
  EXPECT_TRUE(path.filename().string().starts_with("orvalo-support-")) << path;
  // The folder is opened, not the archive itself.
  ASSERT_EQ(opener->paths, std::vector<fs::path>{env.home() / "Bureau"});

  // A taken name: "-2", never over what is there. The names of the next two minutes are taken
  // beforehand, so that however slowly the build runs, the second export meets a taken name.
  const std::string first_bytes = read_file(path);
  const auto now = std::chrono::system_clock::now();
  for (int s = -1; s <= 120; ++s) {
    const fs::path taken = env.home() / "Bureau" / (support_base_name(now + std::chrono::seconds(s)) + ".tar.gz");
    // The first export's own name may fall in this range; skipping it keeps its bytes for the
    // comparisons at the end.
    if (!fs::exists(taken)) write_file(taken, "placeholder");
  }
  // From here on the folder cannot be opened. The export must still answer ok with its path,
  // because the archive is already written.
  opener->fail = true;
  const Answer again = call(state, "export_logs", R"({"scrub":false})");
  ASSERT_TRUE(again.ok) << again.json;
  const fs::path second = nlohmann::json::parse(again.json).get<std::string>();
  const std::string name = second.filename().string();
  ASSERT_TRUE(name.ends_with("-2.tar.gz")) << second;
  // "-2.tar.gz" has 9 characters. Cutting them and adding ".tar.gz" turns "x-2.tar.gz" into
  // "x.tar.gz", the name that was found taken.
  const fs::path taken = second.parent_path() / (name.substr(0, name.size() - 9) + ".tar.gz");
  ASSERT_TRUE(fs::exists(taken)) << taken;
  // If both exports fell in the same second, the taken file is the first archive, otherwise a
  // placeholder. Either way its content must be unchanged.
  EXPECT_EQ(read_file(taken), taken == path ? first_bytes : "placeholder");
  EXPECT_NE(read_file(second), "placeholder");
  EXPECT_EQ(read_file(path), first_bytes);
}

TEST(SupportCommands, SupportEmailGoesToTheOpenerAndItsFailureIsTheAnswer) {
  testing::TempEnv env;
  shell::StateMap state;
  auto opener = std::make_shared<RecordingOpener>();
  state.manage(std::shared_ptr<platform::Opener>(opener));
  const Answer ok = call(state, "open_support_email", "{}");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  ASSERT_EQ(opener->addresses.size(), 1u);
  // Compared with the function's own result, not a literal link, so the check holds for whichever
  // support address is configured at this point.
  EXPECT_EQ(opener->addresses[0], support_email_link(std::nullopt));
  opener->fail = true;
  const Answer failed = call(state, "open_support_email", R"({"bundlePath":"/x"})");
  EXPECT_FALSE(failed.ok);
  // Opening the mail client is all this command does, so here the opener's failure fails the
  // command, unlike in the export. The quotes belong to the JSON string.
  EXPECT_EQ(failed.json, "\"Failed to open email client: no mail handler\"");
}

}  // namespace
}  // namespace orvalo::commands::support
