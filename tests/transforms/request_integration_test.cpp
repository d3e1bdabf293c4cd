// The on-device path of a transform: offline in cloud mode with the pack installed, the real
// model slot starts the fake llama-server, which records the chat requests it gets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "support/fake_llama.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "transforms/request.h"

namespace orvalo::transforms {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// nullopt means no objection, so the model starts however little memory the test machine has free.
std::optional<std::string> enough_memory() { return std::nullopt; }

class OnDeviceTransform : public ::testing::Test {
 protected:
  testing::TempEnv env;
  // Declared after env because it lives under env's root; it is also destroyed first, while that
  // directory still exists.
  testing::FakeLlamaRuntime fake{env.root() / "app"};

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    auto model = local_llm::model_path();
    ASSERT_TRUE(model);
    testing::write_file(*model, "stand-in model");
    gemma::RuntimeHooks hooks;
    hooks.memory_check = enough_memory;
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    gemma::set_runtime_hooks(hooks);
    // The answer has a lead-in line and curly quotes around the result. The test expects plain
    // "Rewritten.", so both must be stripped from the reply.
    fake.set_scenario({{"answers", json::array({{{"content", "Sure, here it is:\n\u201CRewritten.\u201D"}}})}});
  }
  void TearDown() override {
    // Unloading comes first, so the server is stopped before the hooks are reset and the members
    // with its directory are destroyed.
    gemma::unload();
    gemma::set_runtime_hooks({});
  }
};

TEST_F(OnDeviceTransform, OfflineWithThePackTheModelGetsThePromptTheWrappedTextAndTheLimit) {
  // Only the settings and the offline reason are replaced; pack detection and the route to the
  // model stay real.
  auto renv = default_request_environment();
  renv.settings = [] {
    settings::AppSettings s;
    s.transcription_mode = settings::TranscriptionMode::Cloud;
    return s;
  };
  renv.offline_reason = [] { return std::optional<network::OfflineReason>(network::OfflineReason::NoNetwork); };
  ASSERT_TRUE(renv.pack_installed());

  // Text length and expected max_tokens: 30 characters still get 700, 9000 get no more than 4096,
  // and 3000 fall between the two bounds.
  const std::pair<std::size_t, int> cases[] = {{3000, 2000}, {30, 700}, {9000, 4096}};
  const auto kind = TransformKind::of_custom({"c", "Formal", " Make it formal. "});
  for (const auto& [chars, limit] : cases) {
    const std::string text(chars, 'w');
    EXPECT_EQ(request_transform(renv, kind, text), "Rewritten.") << chars;
  }
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The fake records the body as a string, so it needs a second parse.
    const auto body = json::parse(requests[i]["body"].get<std::string>());
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(body["max_tokens"], cases[i].second);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], system_prompt(kind));
    // The instruction was given with spaces around it; finding it directly between line feeds
    // shows that it was trimmed.
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("Instruction:\nMake it formal.\n"), std::string::npos);
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["messages"][1]["content"], "<text>\n" + std::string(cases[i].first, 'w') + "\n</text>");
    EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.2f);
  }
}

}  // namespace
}  // namespace orvalo::transforms
