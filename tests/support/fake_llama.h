// A temporary resource folder holding the fake llama-server (tests/support/programs), copied (not
// linked: the leftover check compares the process's executable path) to
// <root>/resources/llama/llama-server, with a stand-in model file and projector. The fake behaves
// as the scenario written by set_scenario() says; the scenario file is named to it through
// ORVALO_FAKE_LLAMA_SCENARIO in this process's environment, which the server inherits.
//
//   testing::TempEnv env;
//   testing::FakeLlamaRuntime fake(env.root());
//   fake.set_scenario({{"warmup_503", 2}});
//   auto server = local_llm::LocalLlmServer::start(fake.runtime_dir(), fake.model(), std::nullopt);
//   fake.requests();   // the chat requests the fake received, in order
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalo::testing {

class FakeLlamaRuntime {
 public:
  explicit FakeLlamaRuntime(const std::filesystem::path& root);
  ~FakeLlamaRuntime();  // unsets ORVALO_FAKE_LLAMA_SCENARIO
  FakeLlamaRuntime(const FakeLlamaRuntime&) = delete;
  FakeLlamaRuntime& operator=(const FakeLlamaRuntime&) = delete;

  std::filesystem::path resource_dir() const { return root_; }
  std::filesystem::path runtime_dir() const { return root_ / "resources" / "llama"; }
  std::filesystem::path program() const { return runtime_dir() / "llama-server"; }
  std::filesystem::path model() const { return root_ / "models" / "model.gguf"; }
  std::filesystem::path projector() const { return root_ / "models" / "mmproj.gguf"; }

  // Writes the scenario (record_file and args_file are added) and points the fake at it.
  void set_scenario(nlohmann::json scenario);
  // The chat requests received so far: {"body": text, "authorized": bool, "content_type": text}.
  std::vector<nlohmann::json> requests() const;
  // The argument list of the last start (after the program path); empty before one.
  std::vector<std::string> arguments() const;
  // The live processes running this fake's program.
  std::vector<pid_t> running() const;

 private:
  std::filesystem::path root_;
};

// The built fake server program itself.
std::filesystem::path fake_llama_server_program();

}  // namespace orvalo::testing
