// The file-save commands in the real `orvalo`, headless, with a scripted dialog: the page's calls
// go through the test route of the running instance.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/paths.h"
#include "support/build_paths.h"
#include "support/file_size_limit.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/unprivileged.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;

struct Running {
  TempEnv env;
  fs::path record = env.root() / "headless-record.txt";
  fs::path chosen = env.root() / "kept" / "transcript.txt";
  fs::path exports = env.root() / "exports";
  std::unique_ptr<OrvaloInstance> app;

  Running() {
    fs::create_directories(chosen.parent_path());
    fs::create_directories(exports);
    app = std::make_unique<OrvaloInstance>(
        env, orvalo::testing::headless_with_hooks(
                 record, {{"ORVALO_HEADLESS_SAVE_DIALOG",
                           "path:" + chosen.string() + "\ncancel\npath:" + exports.string() + "\ncancel"}}));
  }

  std::string invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    const std::size_t before = orvalo::testing::count_of(read_file(record), "test-hook " + command + " ");
    auto r = app->second_launch({"orvalo://test-hook/invoke/" + command + "?" + args.dump()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string answer;
    EXPECT_TRUE(eventually([&] {
      const std::string text = read_file(record);
      if (orvalo::testing::count_of(text, "test-hook " + command + " ") <= before) return false;
      const auto at = text.rfind("test-hook " + command + " ");
      answer = text.substr(at + command.size() + 11, text.find('\n', at) - at - command.size() - 11);
      return true;
    })) << command << "\n" << read_file(record);
    return answer;
  }
};

TEST(FileSaveE2e, SaveTextFileWritesAndCancelWritesNothing) {
  Running r;
  ASSERT_TRUE(r.app->start());
  ASSERT_TRUE(r.app->wait_until_ready());
  EXPECT_EQ(r.invoke("save_text_file", {{"fileName", "Weekly sync"}, {"contents", "Alice: hello\n"}}), "ok true");
  EXPECT_EQ(read_file(r.chosen), "Alice: hello\n");
  EXPECT_EQ(r.invoke("save_text_file", {{"fileName", "Other.md"}, {"contents", "never"}}), "ok false");
  EXPECT_EQ(read_file(r.chosen), "Alice: hello\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(r.chosen.parent_path()), fs::directory_iterator()), 1);
  const std::string calls = read_file(r.record);
  EXPECT_NE(calls.find("call save_dialog name=Weekly sync filters=txt:txt"), std::string::npos) << calls;
  EXPECT_NE(calls.find("call save_dialog name=Other.md filters=md:md"), std::string::npos) << calls;

  EXPECT_EQ(r.invoke("save_export_bundle", {{"bundleName", "../Q3 review"},
                                            {"files", {{{"name", "notes.md"}, {"contents", "n"}}}}}),
            "ok " + nlohmann::json((r.exports / "Q3 review").string()).dump());
  EXPECT_EQ(read_file(r.exports / "Q3 review" / "notes.md"), "n");
  EXPECT_EQ(r.invoke("save_export_bundle", {{"bundleName", "Q3"}, {"files", nlohmann::json::array()}}), "ok null");
  EXPECT_EQ(r.invoke("save_binary_file", {{"fileName", "x.pdf"}, {"dataBase64", "QQ"}}),
            R"(error "Invalid file data: the text is not canonical standard base64")");
}

// Saving over a document the user may not write answers the refusal and leaves the document as
// it was. The application runs as an ordinary user: under root (whom no mode bit stops) it is
// started as the user 65534, the way that user would start it, over its own read-only file and a
// file of root's beside it in a folder it may write.
TEST(FileSaveE2e, SavingOverADocumentTheUserMayNotWriteAnswersTheRefusal) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  const fs::path shared = env.root() / "shared";
  const fs::path own = shared / "report.txt";
  const fs::path theirs = shared / "theirs.txt";
  const bool root = orvalo::testing::running_as_root();
  std::string dialog = "path:" + own.string();
  if (root) dialog += "\npath:" + theirs.string();
  OrvaloInstance::Options options = orvalo::testing::headless_with_hooks(record, {{"ORVALO_HEADLESS_SAVE_DIALOG", dialog}});
  if (root) {
    const fs::path launcher = env.root() / "orvalo-as-another-user";
    orvalo::testing::write_file(launcher, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '" +
                                              std::string(ORVALO_BIN) + "' \"$@\"\n");
    ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
    options.binary = launcher;
  }
  auto app = std::make_unique<OrvaloInstance>(env, options);
  orvalo::testing::write_file(own, "the signed-off report");
  ASSERT_EQ(::chmod(own.c_str(), 0444), 0);
  for (const char* folder : {"config", "cache", "state"}) fs::create_directories(env.root() / folder);
  orvalo::testing::give_to_nobody(env.root());
  ::chmod(shared.c_str(), 0777);
  if (root) {
    orvalo::testing::write_file(theirs, "root's notes");  // root's, 0644 under the test's mask
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  }

  ASSERT_TRUE(app->start());
  // Ready as wait_until_ready() means it, with the socket looked for where the instance's user
  // keeps it (this process, root, would look in a folder of its own).
  const fs::path socket = env.runtime_dir() / core::handoff_socket_name();
  ASSERT_TRUE(eventually([&] { return fs::exists(socket) && app->log_count("Opening main window") > 0; }))
      << app->output() << app->log();
  orvalo::testing::HookInvoker hooks(*app, record);
  EXPECT_EQ(hooks.invoke("save_text_file", R"({"fileName":"report.txt","contents":"overwritten"})"),
            std::string(R"x(error "Failed to save file: Permission denied (os error 13)")x"));
  EXPECT_EQ(read_file(own), "the signed-off report");
  if (root) {
    EXPECT_EQ(hooks.invoke("save_text_file", R"({"fileName":"theirs.txt","contents":"overwritten"})"),
              std::string(R"x(error "Failed to save file: Permission denied (os error 13)")x"));
    EXPECT_EQ(read_file(theirs), "root's notes");
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shared)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, root ? (std::vector<std::string>{"report.txt", "theirs.txt"}) : std::vector<std::string>{"report.txt"})
      << "no temporary left beside them";
}

// An instance whose every file may grow to `kLimit` bytes only: a save past it kills the instance
// in the middle of its write (SIGXFSZ), the way a kill -9 during a long save does. The start-up
// files stay below it (the history database's log after its first start, search index included,
// is about 97 KB); the contents travel in one command-line argument (at most 128 KiB).
constexpr std::size_t kLimit = 104 * 1024;

TEST(FileSaveE2e, AnInstanceKilledInTheMiddleOfASaveLeavesNoPartialFileUnderTheChosenName) {
  Running r;
  {
    orvalo::testing::FileSizeLimit limit(kLimit, orvalo::testing::FileSizeLimit::Signal::Kills);
    ASSERT_TRUE(r.app->start());
  }
  ASSERT_TRUE(r.app->wait_until_ready()) << r.app->output() << r.app->log();
  const std::string contents(kLimit + 20 * 1024, 'w');
  (void)r.app->second_launch({"orvalo://test-hook/invoke/save_text_file?" +
                              nlohmann::json{{"fileName", "transcript.txt"}, {"contents", contents}}.dump()});
  ASSERT_TRUE(r.app->wait_for_exit()) << "the save past the limit ends the instance";
  EXPECT_EQ(r.app->exit_status(), 128 + SIGXFSZ) << r.app->output();
  EXPECT_FALSE(fs::exists(r.chosen)) << "the chosen name holds no partial transcript";
}

}  // namespace
}  // namespace orvalo::commands
