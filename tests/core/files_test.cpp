#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "support/temp_env.h"

namespace orvalo::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

TEST(PrivateFiles, NewFoldersArePrivateWhateverTheUmask) {
  TempEnv env;
  const mode_t old = ::umask(0);
  const fs::path deep = env.root() / "a" / "b" / "c";
  auto made = create_private_folders(deep);
  ::umask(old);
  ASSERT_TRUE(made) << made.error();
  for (const auto& p : {deep, deep.parent_path(), deep.parent_path().parent_path()}) EXPECT_EQ(mode_of(p), 0700u) << p;
  // An existing folder is left alone; a file in the way is an error naming it.
  ::chmod(deep.c_str(), 0750);
  EXPECT_TRUE(create_private_folders(deep));
  EXPECT_EQ(mode_of(deep), 0750u);
  write_file(env.root() / "file", "x");
  auto blocked = create_private_folders(env.root() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("file"), std::string::npos) << blocked.error();
}

TEST(PrivateFiles, TighteningTakesAccessAwayAndNeverFollowsALink) {
  TempEnv env;
  struct Case {
    const char* what;
    unsigned before;
    bool folder;
    unsigned after;
  };
  const Case cases[] = {
      {"open folder", 0755, true, 0700},  {"group folder", 0770, true, 0700}, {"private folder", 0700, true, 0700},
      {"owner-only read folder", 0500, true, 0500}, {"open file", 0644, false, 0600},
      {"private file", 0600, false, 0600}, {"read-only file", 0444, false, 0400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = env.root() / c.what;
    if (c.folder) fs::create_directory(p);
    else write_file(p, "x");
    ::chmod(p.c_str(), c.before);
    EXPECT_TRUE(c.folder ? tighten_folder(p) : tighten_file(p));
    EXPECT_EQ(mode_of(p), c.after);
  }
  EXPECT_TRUE(tighten_folder(env.root() / "absent"));
  EXPECT_TRUE(tighten_file(env.root() / "absent"));

  const fs::path target = env.root() / "shared";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, env.root() / "link");
  EXPECT_FALSE(tighten_folder(env.root() / "link"));
  EXPECT_EQ(mode_of(target), 0755u);
  write_file(env.root() / "shared.txt", "x");
  ::chmod((env.root() / "shared.txt").c_str(), 0644);
  fs::create_symlink(env.root() / "shared.txt", env.root() / "file-link");
  EXPECT_FALSE(tighten_file(env.root() / "file-link"));
  EXPECT_EQ(mode_of(env.root() / "shared.txt"), 0644u);
}

TEST(PrivateFiles, RenameDurablyMovesOrExplains) {
  TempEnv env;
  write_file(env.root() / "a" / "x", "1");
  fs::create_directories(env.root() / "b");
  ASSERT_TRUE(rename_durably(env.root() / "a" / "x", env.root() / "b" / "y"));
  EXPECT_EQ(read_file(env.root() / "b" / "y"), "1");
  EXPECT_FALSE(fs::exists(env.root() / "a" / "x"));
  auto missing = rename_durably(env.root() / "a" / "x", env.root() / "b" / "z");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "x: No such file or directory");
}

// A descriptor is read to its end, but never more than one byte past the limit, so a file
// that grew past it is seen without reading all of it.
TEST(ReadDescriptor, StopsOneBytePastTheLimit) {
  TempEnv env;
  write_file(env.root() / "f", std::string(300, 'x'));
  for (const auto& [limit, expected] : std::vector<std::pair<std::size_t, std::size_t>>{
           {100, 101}, {299, 300}, {300, 300}, {1000, 300}, {0, 1}, {SIZE_MAX, 300}}) {
    auto fd = open_regular_file(env.root() / "f");
    ASSERT_TRUE(fd) << fd.error();
    auto bytes = read_descriptor(*fd, limit, 16);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), expected) << limit;
    ::close(*fd);
  }
  EXPECT_EQ(read_descriptor(-1, 10).error(), std::strerror(EBADF));
}

// Only a regular file is opened; anything else is refused at once (a FIFO without waiting for a
// writer), with the system's text and, for callers that word errors themselves, its errno (0 for
// "not a regular file"). The descriptor it gives blocks again.
TEST(OpenRegularFile, RefusesWhatIsNoRegularFileAndGivesTheErrno) {
  TempEnv env;
  write_file(env.root() / "f", "x");
  fs::create_directories(env.root() / "folder");
  ASSERT_EQ(::mkfifo((env.root() / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string error;
    int os_error;
  } cases[] = {
      {"missing", std::strerror(ENOENT), ENOENT},
      {"folder", std::strerror(EISDIR), EISDIR},
      {"pipe", "not a regular file", 0},
  };
  for (const auto& c : cases) {
    int os_error = -1;
    auto fd = open_regular_file(env.root() / c.name, &os_error);
    ASSERT_FALSE(fd) << c.name;
    EXPECT_EQ(fd.error(), c.error) << c.name;
    EXPECT_EQ(os_error, c.os_error) << c.name;
  }
  int os_error = -1;
  auto fd = open_regular_file(env.root() / "f", &os_error);
  ASSERT_TRUE(fd) << fd.error();
  EXPECT_EQ(os_error, 0);
  EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(*fd);
}

}  // namespace
}  // namespace orvalo::core
