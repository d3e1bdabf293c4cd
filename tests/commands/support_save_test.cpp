// The support archive saved through the save dialog: the proposed name and filter, the archive
// written at the chosen path (also over a file that is there, which the user agreed to replace),
// nothing written when the dialog is cancelled, and the dialog's failure answered in words.
#include "commands/support/support_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_harness.h"
#include "shell/dialogs.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::commands::support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvalo::testing::read_file;
using orvalo::testing::write_file;

struct SaveHarness : harness::CommandHarness {
  orvalo::testing::TempEnv env;
  std::vector<shell::SaveDialogOptions> shown;
  shell::SaveDialogAnswer next = std::optional<shell::FileLocation>();
  SaveHarness() {
    state.manage(std::make_shared<shell::SaveDialogs>(shell::SaveDialogs{[this](const shell::SaveDialogOptions& o) {
      shown.push_back(o);
      return next;
    }}));
  }
  void choose(const fs::path& path) { next = std::optional<shell::FileLocation>(shell::FileLocation::from_path(path)); }
};

// What `tar -xzOf` prints of one member.
std::string member(const fs::path& archive, const std::string& suffix) {
  auto listed = orvalo::testing::run_process({"/usr/bin/tar", "-tzf", archive.string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  std::string name;
  std::size_t start = 0;
  while (start < listed.out.size()) {
    const auto end = listed.out.find('\n', start);
    const std::string line = listed.out.substr(start, end - start);
    if (line.ends_with(suffix)) name = line;
    start = end == std::string::npos ? listed.out.size() : end + 1;
  }
  if (name.empty()) return "<no member " + suffix + ">";
  auto r = orvalo::testing::run_process({"/usr/bin/tar", "-xzOf", archive.string(), name});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(SaveSupportBundle, TheArchiveGoesWhereTheDialogChoseAndReplacesAFileThere) {
  SaveHarness h;
  write_file(h.env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log", "Transcription result: private words\n");

  const fs::path chosen = h.env.root() / "picked" / "logs for support.tar.gz";
  write_file(chosen, "an older file the user chose to replace");
  h.choose(chosen);
  const json answer = h.ok("save_support_bundle", {{"scrub", true}});
  EXPECT_EQ(answer, json(chosen.string()));

  ASSERT_EQ(h.shown.size(), 1u);
  ASSERT_TRUE(h.shown[0].file_name);
  EXPECT_TRUE(h.shown[0].file_name->starts_with("orvalo-support-")) << *h.shown[0].file_name;
  EXPECT_TRUE(h.shown[0].file_name->ends_with(".tar.gz")) << *h.shown[0].file_name;
  EXPECT_EQ(h.shown[0].filters, (std::vector<shell::FileFilter>{{"tar.gz", {"gz"}}}));

  // A whole gzip archive with the scrubbed log and the system record in it.
  const std::string bytes = read_file(chosen);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(member(chosen, "/orvalo.log"), "Transcription result: [scrubbed]\n");
  EXPECT_NE(member(chosen, "/system-info.json").find("\"app_version\""), std::string::npos);
  // Nothing is left behind in the runtime folder the archive was built in.
  for (const auto& e : fs::directory_iterator(h.env.root() / "run"))
    EXPECT_FALSE(e.path().filename().string().starts_with("orvalo-support-")) << e.path();

  // Unscrubbed, the log goes in as it is.
  h.choose(chosen);
  EXPECT_EQ(h.ok("save_support_bundle", {{"scrub", false}}), json(chosen.string()));
  EXPECT_EQ(member(chosen, "/orvalo.log"), "Transcription result: private words\n");
}

TEST(SaveSupportBundle, CancelWritesNothingAndADialogOrWriteFailureIsAnsweredInWords) {
  SaveHarness h;
  const auto before = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(h.env.root())) names.push_back(e.path().string());
    return names;
  };
  const auto listed = before();
  h.next = std::optional<shell::FileLocation>();
  EXPECT_EQ(h.ok("save_support_bundle", {{"scrub", true}}), json(nullptr));
  EXPECT_EQ(before(), listed);

  struct Case {
    shell::SaveDialogAnswer answer;
    std::string starts;
  };
  for (const Case& c : std::vector<Case>{
           {std::unexpected(std::string("no display")), "Save dialog task failed: "},
           {std::optional<shell::FileLocation>(shell::FileLocation::from_url("https://example.invalid/x.tar.gz")),
            "Invalid save path: "},
           {std::optional<shell::FileLocation>(shell::FileLocation::from_path(h.env.root() / "missing" / "dir" / "x")),
            "Failed to save file: "},
       }) {
    h.next = c.answer;
    auto r = h.call("save_support_bundle", {{"scrub", false}});
    const std::string error = h.error_of(r, "save_support_bundle");
    EXPECT_TRUE(error.starts_with(c.starts)) << error;
  }

  // A chosen path that is a folder is not written over.
  fs::create_directories(h.env.root() / "a folder");
  h.choose(h.env.root() / "a folder");
  const std::string error = h.error("save_support_bundle", {{"scrub", false}});
  EXPECT_TRUE(error.starts_with("Failed to save file: ")) << error;
  EXPECT_TRUE(fs::is_directory(h.env.root() / "a folder"));
}

}  // namespace
}  // namespace orvalo::commands::support
