#include "core/private_temp_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/temp_env.h"

namespace orvalo::core {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;
using testing::write_file;


class PrivateTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(env_.tmp_dir()); }
  TempEnv env_;  // TMPDIR points into it
};

TEST_F(PrivateTempFolderTest, IsANewFolderOnlyItsOwnerReadsUnderTheTemporaryFolder) {
  auto folder = PrivateTempFolder::create("orvalo-test-");
  ASSERT_TRUE(folder) << folder.error();
  const fs::path path = folder->path();
  EXPECT_EQ(path.parent_path(), env_.tmp_dir());
  const std::string name = path.filename().string();
  ASSERT_EQ(name.size(), std::string("orvalo-test-").size() + 6);
  EXPECT_TRUE(name.starts_with("orvalo-test-"));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(testing::file_mode(path), 0700u);

  // Two at once never share a name.
  auto second = PrivateTempFolder::create("orvalo-test-");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->path(), path);
}

TEST_F(PrivateTempFolderTest, GoesWithEverythingInItWhenItsOwnerGoes) {
  fs::path path;
  {
    auto folder = PrivateTempFolder::create("orvalo-test-");
    ASSERT_TRUE(folder) << folder.error();
    path = folder->path();
    write_file(path / "inner" / "copy.sqlite", "rows");
    // Moving hands the folder on: the moved-from owner removes nothing.
    PrivateTempFolder moved(std::move(*folder));
    std::optional<PrivateTempFolder> gone(std::move(*folder));
    gone.reset();
    EXPECT_TRUE(fs::exists(path / "inner" / "copy.sqlite"));
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PrivateTempFolderTest, IsMadeInTheFolderTheCallerNames) {
  const fs::path base = env_.runtime_dir() / "runs";
  fs::create_directories(base);
  fs::path path;
  {
    auto folder = PrivateTempFolder::create_in(base, "orvalo-agent-");
    ASSERT_TRUE(folder) << folder.error();
    path = folder->path();
    EXPECT_EQ(path.parent_path(), base);
    EXPECT_TRUE(path.filename().string().starts_with("orvalo-agent-"));
    EXPECT_EQ(testing::file_mode(path), 0700u);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(base));
}

TEST_F(PrivateTempFolderTest, ALetGoFolderStaysWhereItIs) {
  fs::path kept;
  {
    auto folder = PrivateTempFolder::create("orvalo-test-");
    ASSERT_TRUE(folder) << folder.error();
    write_file(folder->path() / "launcher", "#!/bin/sh\n");
    kept = folder->release();
    EXPECT_TRUE(folder->path().empty());
  }
  EXPECT_TRUE(fs::exists(kept / "launcher"));
  fs::remove_all(kept);
}

TEST_F(PrivateTempFolderTest, AFolderThatCannotBeMadeGivesTheSystemsReason) {
  auto missing = PrivateTempFolder::create_in(env_.root() / "no-such-folder", "orvalo-test-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace orvalo::core
