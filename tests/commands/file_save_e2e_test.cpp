// The file-save commands in the real `orvalo`, headless, with a scripted dialog: the page's calls
// go through the test route of the running instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/file_size_limit.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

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

// An instance whose every file may grow to `kLimit` bytes only: a save past it kills the instance
// in the middle of its write (SIGXFSZ), the way a kill -9 during a long save does. The start-up
// files stay below it (the history database's journal is about 65 KB); the contents travel in
// one command-line argument (at most 128 KiB).
constexpr std::size_t kLimit = 96 * 1024;

TEST(FileSaveE2e, AnInstanceKilledInTheMiddleOfASaveLeavesNoPartialFileUnderTheChosenName) {
  Running r;
  {
    orvalo::testing::FileSizeLimit limit(kLimit, orvalo::testing::FileSizeLimit::Signal::Kills);
    ASSERT_TRUE(r.app->start());
  }
  ASSERT_TRUE(r.app->wait_until_ready()) << r.app->output() << r.app->log();
  const std::string contents(kLimit + 24 * 1024, 'w');
  (void)r.app->second_launch({"orvalo://test-hook/invoke/save_text_file?" +
                              nlohmann::json{{"fileName", "transcript.txt"}, {"contents", contents}}.dump()});
  ASSERT_TRUE(r.app->wait_for_exit()) << "the save past the limit ends the instance";
  EXPECT_EQ(r.app->exit_status(), 128 + SIGXFSZ) << r.app->output();
  EXPECT_FALSE(fs::exists(r.chosen)) << "the chosen name holds no partial transcript";
}

}  // namespace
}  // namespace orvalo::commands
