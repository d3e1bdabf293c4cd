// The second-launch hand-off: exact message bytes, and every failed step starting the application.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "cli/cli.h"
#include "core/paths.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/unix_listener.h"

namespace orvalo::cli {
namespace {

using namespace std::string_literals;

TEST(HandoffMessage, Layout) {
  EXPECT_EQ(build_handoff_message("/home/me", std::vector<std::string>{"/bin/orvalo", "--toggle-transcription"}),
            "/home/me\0\0/bin/orvalo\0--toggle-transcription"s);
  EXPECT_EQ(build_handoff_message("", std::vector<std::string>{"/bin/orvalo"}), "\0\0/bin/orvalo"s);
  EXPECT_EQ(build_handoff_message("/", std::vector<std::string>{"a", "", "b"}), "/\0\0a\0\0b"s);
}

class HandoffTest : public ::testing::Test {
 protected:
  testing::TempEnv env_;
  std::filesystem::path socket_ = env_.runtime_dir() / core::handoff_socket_name();

  EntryRoles roles(bool& started) {
    EntryRoles r;
    r.start_application = [&started](const CliArgs&) { started = true; return 7; };
    r.handoff_socket = [this] { return std::optional(socket_); };
    return r;
  }
};

TEST_F(HandoffTest, RunningInstanceReceivesExactBytes) {
  testing::UnixListener listener(socket_);
  bool started = false;
  std::ostringstream out, err;
  const int status = run_entry({"/opt/orvalo", "--toggle-transcription"}, roles(started), out, err);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(started);
  auto messages = listener.wait_for(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], current_folder_utf8() + "\0\0/opt/orvalo\0--toggle-transcription"s);
}

TEST_F(HandoffTest, HelpAndParseErrorsNeverReachTheInstance) {
  testing::UnixListener listener(socket_);
  bool started = false;
  std::ostringstream out, err;
  EXPECT_EQ(run_entry({"/opt/orvalo", "--help"}, roles(started), out, err), 0);
  EXPECT_EQ(run_entry({"/opt/orvalo", "--nope"}, roles(started), out, err), 2);
  EXPECT_TRUE(listener.wait_for(1, 200).empty());
  EXPECT_FALSE(started);
}

TEST_F(HandoffTest, FailedHandoffStartsTheApplication) {
  bool started = false;
  std::ostringstream out, err;
  // No socket file at all.
  EXPECT_EQ(run_entry({"/opt/orvalo"}, roles(started), out, err), 7);
  EXPECT_TRUE(started);

  // A stale socket file nobody listens on (as after a crash).
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  started = false;
  EXPECT_EQ(run_entry({"/opt/orvalo", "--toggle-transcription"}, roles(started), out, err), 7);
  EXPECT_TRUE(started);

  // A plain file in the socket's place is never written to.
  std::filesystem::remove(socket_);
  testing::write_file(socket_, "");
  started = false;
  EXPECT_EQ(run_entry({"/opt/orvalo"}, roles(started), out, err), 7);
  EXPECT_TRUE(started);
  EXPECT_EQ(testing::read_file(socket_), "");
}

TEST_F(HandoffTest, DeletedCurrentFolderSendsAnEmptyFolderPart) {
  testing::UnixListener listener(socket_);
  const auto old = std::filesystem::current_path();
  const auto gone = env_.root() / "gone";
  std::filesystem::create_directories(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  bool started = false;
  std::ostringstream out, err;
  const int status = run_entry({"/opt/orvalo", "--cancel"}, roles(started), out, err);
  std::filesystem::current_path(old);
  EXPECT_EQ(status, 0);
  auto messages = listener.wait_for(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "\0\0/opt/orvalo\0--cancel"s);
}

// The real executable: exit statuses and the hand-off through the per-user runtime folder.
TEST_F(HandoffTest, ExecutableEntry) {
  testing::ProcessOptions opts;
  opts.env = {{"HOME", env_.home().string()},
              {"XDG_RUNTIME_DIR", env_.runtime_dir().string()},
              {"XDG_DATA_HOME", env_.data_home().string()},
              {"TMPDIR", env_.tmp_dir().string()}};
  opts.cwd = env_.root();
  const auto bin = testing::orvalo_binary().string();

  auto help = testing::run_process({bin, "--help"}, opts);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Orvalo - Speech to Text"), std::string::npos);
  EXPECT_EQ(testing::run_process({bin, "--bogus"}, opts).exit_code, 2);
  auto version = testing::run_process({bin, "--version"}, opts);
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "orvalo " ORVALO_VERSION "\n");

  testing::UnixListener listener(socket_);
  auto sent = testing::run_process({bin, "--toggle-transcription"}, opts);
  EXPECT_EQ(sent.exit_code, 0);
  auto messages = listener.wait_for(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], env_.root().string() + "\0\0"s + bin + "\0--toggle-transcription"s);
}

}  // namespace
}  // namespace orvalo::cli
