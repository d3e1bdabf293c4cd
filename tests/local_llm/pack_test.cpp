/*
 * Checks where the model pack is looked up, what counts as installed, and how much memory the
 * machine must have. The first two parts resolve real paths, so a TempEnv must exist before
 * model_dir() is called; the memory check is fed page counts directly and needs no environment.
 */
#include "local_llm/pack.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace orvalo::local_llm {
namespace {
namespace fs = std::filesystem;

TEST(GemmaPack, FolderIsUnderTheApplicationDataFolder) {
  testing::TempEnv env;
  auto dir = model_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, env.data_home() / "com.tesk.orvalo" / "models" / "gemma");
  EXPECT_FALSE(fs::exists(*dir));  // resolving creates nothing
}

TEST(GemmaPack, InstalledOnlyWhenTheModelIsARegularFile) {
  testing::TempEnv env;
  const fs::path dir = *model_dir();
  const fs::path model = dir / kModelFileName;
  const fs::path elsewhere = env.root() / "real.gguf";
  testing::write_file(elsewhere, "weights");

  EXPECT_FALSE(pack_installed()) << "missing";
  // Creates the parent folders too, which the links and the file made at this path later depend
  // on.
  fs::create_directories(model);
  EXPECT_FALSE(pack_installed()) << "a folder of that name";
  fs::remove(model);
  fs::create_symlink(env.root() / "nothing.gguf", model);
  EXPECT_FALSE(pack_installed()) << "a broken link";
  // Removes the link itself, not what it points to.
  fs::remove(model);
  fs::create_symlink(elsewhere, model);
  EXPECT_TRUE(pack_installed()) << "a link to a regular file";
  fs::remove(model);
  testing::write_file(model, "weights");
  EXPECT_TRUE(pack_installed()) << "a regular file, without the projector";
  EXPECT_FALSE(fs::exists(dir / kProjectorFileName));
}

TEST(GemmaPack, MemoryGate) {
  struct Case {
    long pages, page_size;
    std::optional<std::string> message;
  };
  const std::string eight =
      "On-device intelligence needs about 16 GB of memory, and this computer has 8 GB. Cloud Mode can still polish "
      "your dictation.";
  // The limit is 15 GiB, or 16106127360 bytes, although the message speaks of about 16 GB. The row
  // one byte below holds an empty but present string: a refusal is expected, and its text is
  // checked after the loop.
  const Case cases[] = {
      {16106127360 / 4096, 4096, std::nullopt},  // exactly 15 GiB
      {16106127360, 1, std::nullopt},
      {16106127359, 1, eight.substr(0, 0)},      // one byte less: fails (text checked below)
      {(8L << 30) / 4096, 4096, eight},
      {0, 4096, std::nullopt},                   // not reported: passes
      {-1, 4096, std::nullopt},
      {1024, -1, std::nullopt},
      {1L << 62, 1L << 20, std::nullopt},        // a product past 64 bits still passes
  };
  for (const auto& c : cases) {
    auto got = memory_check_for(c.pages, c.page_size);
    ASSERT_EQ(got.has_value(), c.message.has_value()) << c.pages << " x " << c.page_size;
    if (c.message && !c.message->empty()) {
      EXPECT_EQ(*got, *c.message);
    }
  }
  // The size shown is rounded, not cut off: one byte under 15 GiB still reads as 15 GB.
  EXPECT_NE(memory_check_for(16106127359, 1)->find("this computer has 15 GB"), std::string::npos);
}

}  // namespace
}  // namespace orvalo::local_llm
