/*
 * Checks where a narration is saved and how it is written. resolve_narration_output_path either
 * vets the caller's path or picks a dated name in the narrations folder, and the write functions
 * then put the bytes there without replacing a file. Since a name can be taken between the two
 * steps, the tests also interfere in that gap. They work on real files under a temporary home,
 * with a fixed clock and time zone so that the names are known.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_actions/narration_files.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/temp_env.h"

namespace orvalo::agent_actions {
namespace {

namespace fs = std::filesystem;

// The expected errors are compared whole, so a changed wording fails a test just as a changed code
// does.
const ActionError kRelative{"bad_output_path", "output_path must be a full path on this computer."};
const ActionError kExists{"bad_output_path",
                          "A file already exists at output_path; Orvalo won't overwrite it. Pick a new name."};
const ActionError kNoParent{"bad_output_path", "output_path's folder doesn't exist."};
const ActionError kWriteFailed{"write_failed", "Orvalo couldn't save the narration file."};
// ext comes without its dot: "mp3" gives a message about ".mp3".
ActionError wrong_extension(const std::string& ext) {
  return {"bad_output_path", "This narration is a ." + ext + " file, so output_path must end in ." + ext + "."};
}

// A view of the string's own bytes, with no copy. A temporary such as bytes_of("audio") lasts
// until the end of the call it is passed to, so the span must not be stored.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class NarrationFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(env_.home());
    // Keeps a config folder from the real environment from deciding where Downloads is.
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("TZ", "UTC");
    // Makes the C library read TZ again. File names carry local time, so without UTC the hour in
    // the expected names would depend on the machine.
    tzset();
    // 2025-03-07 14:05:09 UTC.
    clock_.set_now(std::chrono::system_clock::time_point(std::chrono::seconds(1741356309)));
  }
  fs::path narrations() const { return env_.home() / "Downloads" / "Orvalo Narrations"; }

  testing::TempEnv env_;
  testing::FakeClock clock_;
};

TEST_F(NarrationFilesTest, GivenPathTable) {
  const fs::path dir = env_.root() / "out";
  fs::create_directories(dir / "folder.wav");
  testing::write_file(dir / "taken.mp3", "x");
  fs::create_symlink(dir / "taken.mp3", dir / "link.mp3");
  struct Case { std::string path; std::string ext; std::expected<fs::path, ActionError> result; };
  // Spaces around a path are dropped, and its capitals are kept. ".mp3" and ".." have no extension
  // in std::filesystem terms, so both fail that check. A folder or a link to a file counts as
  // taken, and a parent that is a file counts as a missing folder.
  const Case cases[] = {
      {"relative/a.mp3", "mp3", std::unexpected(kRelative)},
      {"  " + (dir / "Upper.MP3").string() + "  ", "mp3", dir / "Upper.MP3"},
      {(dir / "a.wav").string(), "mp3", std::unexpected(wrong_extension("mp3"))},
      {(dir / "noext").string(), "flac", std::unexpected(wrong_extension("flac"))},
      {(dir / ".mp3").string(), "mp3", std::unexpected(wrong_extension("mp3"))},
      {(dir / "..").string(), "mp3", std::unexpected(wrong_extension("mp3"))},
      {(dir / "taken.mp3").string(), "mp3", std::unexpected(kExists)},
      {(dir / "folder.wav").string(), "wav", std::unexpected(kExists)},
      {(dir / "link.mp3").string(), "mp3", std::unexpected(kExists)},
      {(dir / "missing" / "a.mp3").string(), "mp3", std::unexpected(kNoParent)},
      {(dir / "taken.mp3" / "a.mp3").string(), "mp3", std::unexpected(kNoParent)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_narration_output_path(c.path, c.ext, {.clock = &clock_}), c.result) << c.path;
  }
}

// A link whose target is missing looks like a free name to a check that follows links, so the path
// is accepted. The write is the step that refuses it, and it must not create the target.
TEST_F(NarrationFilesTest, DanglingLinkPassesTheChecksThenFailsTheWrite) {
  const fs::path dir = env_.root() / "out";
  fs::create_directories(dir);
  fs::create_symlink(dir / "nowhere.mp3", dir / "dangling.mp3");
  auto path = resolve_narration_output_path((dir / "dangling.mp3").string(), "mp3");
  ASSERT_TRUE(path);
  EXPECT_EQ(write_narration_file(*path, bytes_of("audio")), std::unexpected(kWriteFailed));
  EXPECT_FALSE(fs::exists(dir / "nowhere.mp3")) << "nothing written through the link";
}

TEST_F(NarrationFilesTest, NewFilesInOneSecondGetNumberedNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // A path of blanks counts as no path, so a name is picked. Numbers come from the files on
    // disk, so each round has to write its file before the next one resolves.
    auto path = resolve_narration_output_path("   ", "mp3", {.clock = &clock_});
    ASSERT_TRUE(path) << path.error().message;
    ASSERT_TRUE(write_narration_file(*path, bytes_of("audio " + std::to_string(i))));
    names.push_back(path->filename().string());
    EXPECT_EQ(path->parent_path(), narrations());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Narration 2025-03-07 14.05.09.mp3", "Narration 2025-03-07 14.05.09 (1).mp3",
                                             "Narration 2025-03-07 14.05.09 (2).mp3"}));
  EXPECT_EQ(testing::read_file(narrations() / names[1]), "audio 1");
  // Writing straight to a taken name skips the check in resolve, so the write itself has to
  // refuse.
  EXPECT_EQ(write_narration_file(narrations() / names[0], bytes_of("again")), std::unexpected(kWriteFailed));
  EXPECT_EQ(testing::read_file(narrations() / names[0]), "audio 0") << "never overwritten";
}

TEST_F(NarrationFilesTest, HundredTakenNamesLeaveNoFolder) {
  fs::create_directories(narrations());
  testing::write_file(narrations() / "Narration 2025-03-07 14.05.09.wav", "");
  // With the plain name above, this makes 100 taken names, the number tried before giving up.
  // Empty files count as taken.
  for (int n = 1; n <= 99; ++n) {
    testing::write_file(narrations() / ("Narration 2025-03-07 14.05.09 (" + std::to_string(n) + ").wav"), "");
  }
  EXPECT_EQ(resolve_narration_output_path(std::nullopt, "wav", {.clock = &clock_}),
            std::unexpected(ActionError{"no_folder", "Orvalo couldn't pick a file name. Pass output_path."}));
  EXPECT_TRUE(resolve_narration_output_path(std::nullopt, "mp3", {.clock = &clock_})) << "another extension is free";
}

TEST_F(NarrationFilesTest, AWriteThatFailsPartwayLeavesNoFileAndNoTemporary) {
  const fs::path dir = env_.root() / "out";
  fs::create_directories(dir);
  const std::string audio(300000, 'a');
  {
    // The limit of 8192 bytes lasts for this block, so the 300000-byte writes break off partway.
    // The write after the block is free of it.
    testing::FileSizeLimit limit(8192);
    EXPECT_EQ(write_narration_file(dir / "given.mp3", bytes_of(audio)), std::unexpected(kWriteFailed));
    auto automatic = resolve_narration_output_path(std::nullopt, "wav", {.clock = &clock_});
    ASSERT_TRUE(automatic);
    EXPECT_EQ(write_automatic_narration_file(*automatic, "wav", bytes_of(audio), {.clock = &clock_}),
              std::unexpected(kWriteFailed));
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "neither a partial narration nor a temporary";
  // The folder is there because resolving the automatic name created it. The failed write must
  // leave it empty.
  EXPECT_TRUE(fs::is_empty(narrations()));
  // The same write without the limit is whole, under its name.
  ASSERT_TRUE(write_narration_file(dir / "given.mp3", bytes_of(audio)));
  EXPECT_EQ(testing::read_file(dir / "given.mp3"), audio);
  // One entry means that a successful write leaves no temporary file beside the result either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(NarrationFilesTest, AnAutomaticNameTakenWhileWritingMovesOnWithoutOverwriting) {
  auto path = resolve_narration_output_path(std::nullopt, "mp3", {.clock = &clock_});
  ASSERT_TRUE(path);
  testing::write_file(*path, "someone else's");  // taken after it was picked
  // The extension and the clock are passed again because a new name may have to be picked. The
  // caller must use the returned path, which here differs from the one it resolved.
  auto written = write_automatic_narration_file(*path, "mp3", bytes_of("mine"), {.clock = &clock_});
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->filename(), "Narration 2025-03-07 14.05.09 (1).mp3");
  EXPECT_EQ(testing::read_file(*path), "someone else's");
  EXPECT_EQ(testing::read_file(*written), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(narrations()), fs::directory_iterator()), 2) << "no temporary left";
}

TEST_F(NarrationFilesTest, DownloadsFolderFromUserDirs) {
  const fs::path config = env_.root() / "config";
  // Undoes the unset variable from SetUp, so that user-dirs.dirs is looked up in this folder.
  env_.set("XDG_CONFIG_HOME", config.string());
  testing::write_file(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  auto path = resolve_narration_output_path(std::nullopt, "flac", {.clock = &clock_});
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), env_.home() / "Fetched" / "Orvalo Narrations");

  // Without an entry: the home folder's Downloads.
  testing::write_file(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
  path = resolve_narration_output_path(std::nullopt, "flac", {.clock = &clock_});
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), narrations());

  // A narrations folder that cannot be made.
  testing::write_file(env_.home() / "Blocked", "a file");
  testing::write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Blocked\"\n");
  EXPECT_EQ(resolve_narration_output_path(std::nullopt, "flac", {.clock = &clock_}),
            std::unexpected(ActionError{"no_folder", "Orvalo couldn't create its narrations folder. Pass output_path."}));
}

TEST(SpeechifyVoice, PrefixTable) {
  struct Case { std::optional<std::string> voice; bool speechify; };
  // The prefix includes its dot, so "speechify" alone is not enough, and it must come first once
  // leading spaces are dropped. Case does not matter, and a missing voice is not a Speechify one.
  const Case cases[] = {{"speechify.nova", true}, {"  SpeechIFY.nova", true}, {"speechify", false},
                        {"soniox.speechify.x", false}, {"", false}, {std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(is_speechify_voice(c.voice), c.speechify) << c.voice.value_or("<none>");
}

}  // namespace
}  // namespace orvalo::agent_actions
