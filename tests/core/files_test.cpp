/*
 * Exercises the file helpers on real files in a temporary folder: private folders and modes,
 * durable renames, whole-file replacement, bounded reads and the opening of regular files. The
 * replacement tests look at the result, at the target's content and often at the names left in its
 * folder, since a failed write must leave neither a changed target nor a temporary. Permission
 * refusals are tried through run_unprivileged, because root passes the mode bits, and the answer
 * comes back as text. The umask is process-wide, so tests that set it keep the old value to put
 * back.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_env.h"
#include "support/unprivileged.h"

namespace orvalo::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

// Modes are compared as text so that a mismatch prints in octal, 0640 and not 416. The buffer is
// large enough: a 32-bit value has at most 11 octal digits, and the leading zero and the
// terminator bring that to 13 bytes.
std::string fmt_mode(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", mode);
  return text;
}


TEST(PrivateFiles, NewFoldersArePrivateWhateverTheUmask) {
  TempEnv env;
  // With no mask, a folder made with the usual 0777 would stay open to everyone, so the 0700 below
  // can come only from the helper. The old mask goes back before the ASSERT, which leaves the test
  // on failure.
  const mode_t old = ::umask(0);
  const fs::path deep = env.root() / "a" / "b" / "c";
  auto made = create_private_folders(deep);
  ::umask(old);
  ASSERT_TRUE(made) << made.error();
  // The two parents were made by the same call and must be private too, not only the last folder.
  for (const auto& p : {deep, deep.parent_path(), deep.parent_path().parent_path()}) EXPECT_EQ(testing::file_mode(p), 0700u) << p;
  // An existing folder is left alone; a file in the way is an error naming it.
  ::chmod(deep.c_str(), 0750);
  EXPECT_TRUE(create_private_folders(deep));
  EXPECT_EQ(testing::file_mode(deep), 0750u);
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
  // The expected mode is the old one with the group and other bits cleared: 0755 becomes 0700 and
  // 0444 becomes 0400. No right is added, so a 0500 folder stays 0500 rather than gaining write.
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
    EXPECT_EQ(testing::file_mode(p), c.after);
  }
  // Nothing at the path counts as success, as there is no access to take away.
  EXPECT_TRUE(tighten_folder(env.root() / "absent"));
  EXPECT_TRUE(tighten_file(env.root() / "absent"));

  const fs::path target = env.root() / "shared";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, env.root() / "link");
  // chmod follows links, so the refusal alone would not be enough: the unchanged 0755 of the
  // target shows that nothing was altered through the link either.
  EXPECT_FALSE(tighten_folder(env.root() / "link"));
  EXPECT_EQ(testing::file_mode(target), 0755u);
  write_file(env.root() / "shared.txt", "x");
  ::chmod((env.root() / "shared.txt").c_str(), 0644);
  fs::create_symlink(env.root() / "shared.txt", env.root() / "file-link");
  EXPECT_FALSE(tighten_file(env.root() / "file-link"));
  EXPECT_EQ(testing::file_mode(env.root() / "shared.txt"), 0644u);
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
  // The message names the source by its file name only, without the folder, followed by the
  // system's text.
  EXPECT_EQ(missing.error(), "x: No such file or directory");
}

// A descriptor is read to its end, but never more than one byte past the limit, so a file
// that grew past it is seen without reading all of it.
// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared with
  // an expected list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, TheTargetIsTheOldOrTheWholeNewFileAndNoTemporaryStays) {
  TempEnv env;
  const fs::path folder = env.root() / "out";
  fs::create_directories(folder);
  const fs::path target = folder / "doc.txt";
  const std::string big(200000, 'x');
  using Step = WriteFailure::Step;
  struct Case {
    const char* name;
    const char* before;  // the target's content first; nullptr: no target
    AtomicWriteOptions options;
    std::size_t size_limit;  // 0: none
    bool fail_filler;
    // What is expected: success, or the failing step and error number (0: the filler's text).
    bool ok;
    // Compared only when ok is false; in the rows that succeed, step and code are placeholders.
    Step step;
    int code;
    const char* after;  // the target's content afterwards; nullptr: no target
  };
  // With replace off and a target present, the failure comes at the move, with EEXIST, and the old
  // content stays. The size rows put 200000 bytes against a limit of 4096, so the write breaks off
  // partway with EFBIG, once with an old file to preserve and once with none.
  const Case cases[] = {
      {"new file", nullptr, {}, 0, false, true, Step::Write, 0, "new"},
      {"replaced", "old", {}, 0, false, true, Step::Write, 0, "new"},
      {"new, not replacing", nullptr, {.replace = false}, 0, false, true, Step::Write, 0, "new"},
      {"taken, not replacing", "old", {.replace = false}, 0, false, false, Step::Move, EEXIST, "old"},
      {"write fails partway over an old file", "old", {}, 4096, false, false, Step::Write, EFBIG, "old"},
      {"write fails partway, no old file", nullptr, {}, 4096, false, false, Step::Write, EFBIG, nullptr},
      {"filler refuses", "old", {}, 0, true, false, Step::Write, 0, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.before) write_file(target, c.before);
    const bool large = c.size_limit > 0;
    std::expected<void, WriteFailure> written;
    {
      // The optional sets up a limit only for the rows that have one, and the block ends its life
      // before the checks below read any files.
      std::optional<testing::FileSizeLimit> limit;
      if (large) limit.emplace(c.size_limit);
      if (c.fail_filler) {
        written = write_file_atomically(target, [](int fd) -> std::expected<void, std::string> {
          // Some content is already written when the filler gives up, so the failed call has a
          // partial temporary to clear away.
          EXPECT_TRUE(write_all(fd, "half"));
          return std::unexpected(std::string("encoder broke"));
        }, c.options);
      } else {
        written = write_file_atomically(target, large ? std::string_view(big) : std::string_view("new"), c.options);
      }
    }
    ASSERT_EQ(written.has_value(), c.ok) << (written ? "" : written.error().message);
    if (!c.ok) {
      EXPECT_EQ(written.error().step, c.step);
      EXPECT_EQ(written.error().code, c.code) << written.error().message;
      // Code 0 means that no system call failed: the message is then the filler's own text, passed
      // on unchanged.
      if (c.code == 0) EXPECT_EQ(written.error().message, "encoder broke");
      else EXPECT_EQ(written.error().message, std::strerror(c.code));
    }
    if (c.after) {
      EXPECT_EQ(read_file(target), c.after);
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"doc.txt"}) << "no temporary beside the target";
    } else {
      EXPECT_TRUE(names_in(folder).empty()) << "neither a partial target nor a temporary";
    }
  }
}

// What a write as the unprivileged user answered: "ok", or the failing step, errno and text.
std::string outcome(const std::expected<void, WriteFailure>& written) {
  if (written) return "ok";
  // The step goes in as its number, in the same layout that refused() builds, so one string
  // comparison covers step, errno and text.
  return "step " + std::to_string(static_cast<int>(written.error().step)) + " code " +
         std::to_string(written.error().code) + " " + written.error().message;
}

// Builds the answer outcome() gives for a write turned away at Step::Refused; for EACCES on Linux
// it ends in "code 13 Permission denied".
std::string refused(int code) {
  return "step " + std::to_string(static_cast<int>(WriteFailure::Step::Refused)) + " code " + std::to_string(code) +
         " " + std::strerror(code);
}

// A rename over a file needs only the folder's permission: a file the user may not write is
// refused instead, with nothing written and no temporary left; the user's own writable file is
// replaced. Under root the writes run as another user, for whom the mode bits count.
TEST(AtomicWrite, AFileTheUserMayNotWriteIsRefusedAndKept) {
  TempEnv env;
  const fs::path folder = env.root() / "shared";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  testing::give_to_nobody(env.root());
  const fs::path target = folder / "doc.txt";
  struct Case {
    const char* name;
    unsigned mode;
    bool someone_elses;  // owned by root while the writer is not (only where the test is root)
    bool read_only_meanwhile;
    AtomicWriteOptions options;
    bool kept;
  };
  const Case cases[] = {
      {"read-only to its owner", 0444, false, false, {.mode = 0666}, true},
      {"read-only to its owner, keeping its mode", 0444, false, false, {.keep_target = true}, true},
      {"another user's file that only they may write", 0644, true, false, {.mode = 0666}, true},
      {"another user's file, keeping its mode", 0644, true, false, {.keep_target = true}, true},
      {"made read-only while the new content was written", 0644, false, true, {.mode = 0666}, true},
      {"the user's own writable file", 0644, false, false, {.mode = 0666}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.someone_elses && !testing::running_as_root()) continue;  // no file of another user to make
    // Each row needs a new file: an existing one would keep the owner and mode of the row before,
    // and an ordinary user could not reopen their own 0444 file for writing.
    fs::remove(target);
    write_file(target, "the old document");
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (!c.someone_elses) testing::give_to_nobody(target);
    AtomicWriteOptions options = c.options;
    // The target is still writable when the write begins and loses that right just before the
    // move, so this row is refused only if the permission is looked at after the hook has run.
    if (c.read_only_meanwhile) options.before_move = [&] { ::chmod(target.c_str(), 0444); };
    // The result is turned into text inside the callback, and that string is what comes back from
    // the unprivileged run.
    const auto answer = testing::run_unprivileged([&] { return outcome(write_file_atomically(target, "new", options)); });
    ASSERT_TRUE(answer) << "the unprivileged writer did not answer";
    if (c.kept) {
      EXPECT_EQ(*answer, refused(EACCES));
      EXPECT_EQ(read_file(target), "the old document");
    } else {
      EXPECT_EQ(*answer, "ok");
      EXPECT_EQ(read_file(target), "new");
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"doc.txt"}) << "no temporary beside the target";
  }
}

// A save over the user's document keeps its permission bits (not a set-user-ID bit on the new
// content) and, where the writer may give it, its owner and group; without keep_target the
// replacement takes the mode asked for, as the application's private files do.
TEST(AtomicWrite, AReplacementKeepsTheTargetsModeAndOwner) {
  TempEnv env;
  const fs::path target = env.root() / "doc.txt";
  // With keep_target the target's own bits win over the mode asked for: in the first row 0600
  // stays 0600 although 0666 was given. 04755 comes out as 0755, its low nine bits.
  const struct {
    unsigned before;
    AtomicWriteOptions options;
    unsigned after;
  } cases[] = {
      {0600, {.mode = 0666, .keep_target = true}, 0600},
      {0640, {.mode = 0666, .keep_target = true}, 0640},
      {0664, {.keep_target = true}, 0664},
      {0755, {.keep_target = true}, 0755},
      {04755, {.keep_target = true}, 0755},
      {0644, {}, 0600},
      {0640, {.mode = 0644, .exact_mode = true}, 0644},
  };
  // A strict mask makes the kept modes telling: a file created with 0640 under 077 would end up
  // 0600, so the expected 0640 needs the mode set explicitly after creation. The same goes for the
  // exact 0644 in the last row.
  const mode_t old_mask = ::umask(077);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt_mode(c.before));
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    auto written = write_file_atomically(target, "new", c.options);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(fmt_mode(testing::file_mode(target)), fmt_mode(c.after));
    EXPECT_EQ(read_file(target), "new");
  }
  ::umask(old_mask);

  // The mode checks above have run for any user; the ownership checks below need root.
  if (!testing::running_as_root()) GTEST_SKIP() << "only root may give the replacement to the file's owner";
  write_file(target, "old");
  ASSERT_EQ(::chown(target.c_str(), testing::kNobodyId, testing::kNobodyId), 0);
  ASSERT_TRUE(write_file_atomically(target, "new", {.keep_target = true}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kNobodyId);
  EXPECT_EQ(st.st_gid, testing::kNobodyId);
  // The target belongs to nobody after the save above, so uid 0 afterwards shows that the owner is
  // not carried over without keep_target.
  ASSERT_TRUE(write_file_atomically(target, "private", {}));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "a private file is the writer's";
}

// What replace_refusal says of what can stand at a path.
TEST(AtomicWrite, ReplaceRefusalOfEachKindOfEntry) {
  TempEnv env;
  write_file(env.root() / "writable", "x");
  write_file(env.root() / "read-only", "x");
  ::chmod((env.root() / "read-only").c_str(), 0444);
  fs::create_symlink(env.root() / "read-only", env.root() / "link");
  testing::give_to_nobody(env.root());
  const auto answer = testing::run_unprivileged([&] {
    std::string out;
    for (const char* name : {"writable", "read-only", "link", "missing"})
      out += std::string(name) + "=" + std::to_string(replace_refusal(env.root() / name)) + " ";
    out += "under-a-file=" + std::to_string(replace_refusal(env.root() / "writable" / "x"));
    return out;
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "writable=0 read-only=" + std::to_string(EACCES) + " link=0 missing=0 under-a-file=0");
}

TEST(AtomicWrite, ModesNamesAndTheStepBeforeTheMove) {
  TempEnv env;
  const fs::path target = env.root() / "a.json";
  const mode_t old_mask = ::umask(022);
  // 0666 without the bits of the mask 022 is 0644.
  ASSERT_TRUE(write_file_atomically(target, "1", {.mode = 0666}));
  EXPECT_EQ(testing::file_mode(target), 0644u) << "the creation mask applies";
  ASSERT_TRUE(write_file_atomically(target, "2", {.mode = 0640, .exact_mode = true}));
  ::umask(old_mask);
  EXPECT_EQ(testing::file_mode(target), 0640u) << "an exact mode ignores the mask";

  // The hook sees the complete temporary and the untouched target; a hidden temporary starts with ".".
  std::vector<std::string> seen;
  std::string target_then;
  AtomicWriteOptions options{.hidden = true};
  // The hook runs in the middle of the write, so it only takes notes; they are checked once the
  // call has returned.
  options.before_move = [&] {
    seen = names_in(env.root());
    target_then = read_file(target);
  };
  ASSERT_TRUE(write_file_atomically(target, "3", options));
  EXPECT_EQ(target_then, "2");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "a.json"), seen.end());
  const auto temporary = std::find_if(seen.begin(), seen.end(), [](const std::string& n) { return n.starts_with(".a.json.tmp."); });
  ASSERT_NE(temporary, seen.end());
  // The leading dot is cut off so that the name starts with the target's own. The pid in it is
  // this process's, as the write ran here.
  EXPECT_EQ(atomic_temporary_pid(temporary->substr(1), "a.json"), ::getpid());
  EXPECT_EQ(read_file(target), "3");

  // A missing folder is a creation failure naming the temporary.
  auto missing = write_file_atomically(env.root() / "nope" / "b.txt", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, WriteFailure::Step::Create);
  EXPECT_EQ(missing.error().code, ENOENT);
  // Only the folder is compared, as the temporary's own name holds a pid and differs from run to
  // run.
  EXPECT_EQ(missing.error().file.parent_path(), env.root() / "nope");
}

// A name matches only as the base name, ".tmp.", a pid in digits, a dot and a number in digits,
// with nothing after it: "settings_store.json.tmp.1234.0" gives 1234. An empty or mixed part, such
// as "12a" or "0x", gives nullopt. So does another base name, which keeps one file's temporaries
// from being taken for another's.
TEST(AtomicWrite, TemporaryNamesAreRecognisedExactly) {
  struct Case {
    const char* name;
    std::optional<long> pid;
  };
  const Case cases[] = {
      {"settings_store.json.tmp.1234.0", 1234},
      {"settings_store.json.tmp.7.42", 7},
      {"settings_store.json.tmp.1234", std::nullopt},
      {"settings_store.json.tmp..0", std::nullopt},
      {"settings_store.json.tmp.12a.0", std::nullopt},
      {"settings_store.json.tmp.12.0x", std::nullopt},
      {"settings_store.json.tmp.12.", std::nullopt},
      {"settings_store.json.bak", std::nullopt},
      {"other.json.tmp.12.0", std::nullopt},
      {"settings_store.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_temporary_pid(c.name, "settings_store.json"), c.pid) << c.name;
}

TEST(ReadDescriptor, StopsOneBytePastTheLimit) {
  TempEnv env;
  write_file(env.root() / "f", std::string(300, 'x'));
  // Pairs of a limit and the bytes returned for a file of 300. At limit 100 the result has 101
  // bytes, which tells the caller that the file is too long; at 300 it has exactly 300, so the
  // file fits. SIZE_MAX is the limit at which adding one would wrap to 0.
  for (const auto& [limit, expected] : std::vector<std::pair<std::size_t, std::size_t>>{
           {100, 101}, {299, 300}, {300, 300}, {1000, 300}, {0, 1}, {SIZE_MAX, 300}}) {
    // Opened anew for each pair, since reading moves the descriptor's offset.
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
  // On POSIX systems opening a folder read-only succeeds, so the EISDIR expected here takes a
  // check of the file type as well. The pipe has no writer, and a blocking open for reading would
  // hang the test.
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
    // Starts at -1, which no row expects, so the 0 for the pipe must have been written by the
    // call.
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
  // Close-on-exec keeps the descriptor from passing to programs that this process starts.
  EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(*fd);
}

}  // namespace
}  // namespace orvalo::core
