// The program opener with a script in place of xdg-open: the path arrives as one argument, no
// character of it is interpreted, and failures to start are reported.
#include "platform/opener.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

namespace fs = std::filesystem;

// Waits (up to 20 s, for slow machines) until `path` holds a complete record ending in "END\n".
std::string wait_for_record(const fs::path& path) {
  for (int i = 0; i < 2000; ++i) {
    std::string text = testing::read_file(path);
    if (text.ends_with("END\n")) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::read_file(path);
}

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = env_.root() / "bin" / "fake-open";
    record_ = env_.root() / "opened.txt";
    // Records the argument count and each argument on its own line.
    testing::write_file(script_, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo END; } > '" +
                                     record_.string() + ".tmp' && mv '" + record_.string() + ".tmp' '" +
                                     record_.string() + "'\n");
    ::chmod(script_.c_str(), 0755);
  }

  testing::TempEnv env_;
  fs::path script_, record_;
};

TEST_F(OpenerTest, PathIsOneUninterpretedArgument) {
  auto opener = make_program_opener(script_.string());
  const fs::path folder = env_.root() / "logs dir; touch pwned $(id) `id` 'q' \"dq\" *";
  ASSERT_TRUE(opener->open_path(folder));
  EXPECT_EQ(wait_for_record(record_), "1\n" + folder.string() + "\nEND\n");
  EXPECT_FALSE(fs::exists(env_.root() / "pwned"));
  EXPECT_FALSE(fs::exists(folder));  // handed over, not created
}

TEST_F(OpenerTest, ProgramIsFoundOnThePath) {
  env_.set("PATH", (env_.root() / "bin").string() + ":/usr/bin:/bin");
  auto opener = make_program_opener("fake-open");
  ASSERT_TRUE(opener->open_path(env_.root()));
  EXPECT_EQ(wait_for_record(record_), "1\n" + env_.root().string() + "\nEND\n");
}

TEST_F(OpenerTest, FailuresAreReported) {
  auto missing = make_program_opener((env_.root() / "no-such-program").string());
  auto r = missing->open_path(env_.root());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();

  // A relative path (or one that could read as an option) never reaches the program.
  auto opener = make_program_opener(script_.string());
  for (const char* bad : {"", "logs", "-n", "--help"}) {
    EXPECT_FALSE(opener->open_path(bad)) << bad;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace orvalo::platform
