#include "support/fake_llama.h"

#include "support/build_paths.h"

#include <cstdlib>
#include <fstream>

namespace orvalo::testing {
namespace fs = std::filesystem;

fs::path fake_llama_server_program() { return ORVALO_TEST_FAKE_LLAMA_SERVER; }

FakeLlamaRuntime::FakeLlamaRuntime(const fs::path& root) : root_(root) {
  fs::create_directories(runtime_dir());
  fs::copy_file(fake_llama_server_program(), program(), fs::copy_options::overwrite_existing);
  fs::permissions(program(), fs::perms::owner_all);
  fs::create_directories(model().parent_path());
  std::ofstream(model()) << "GGUF stand-in model";
  std::ofstream(projector()) << "GGUF stand-in projector";
  set_scenario(nlohmann::json::object());
}

FakeLlamaRuntime::~FakeLlamaRuntime() { ::unsetenv("ORVALO_FAKE_LLAMA_SCENARIO"); }

void FakeLlamaRuntime::set_scenario(nlohmann::json scenario) {
  scenario["record_file"] = (root_ / "requests.jsonl").string();
  scenario["args_file"] = (root_ / "args.json").string();
  const fs::path file = root_ / "scenario.json";
  std::ofstream(file) << scenario.dump();
  ::setenv("ORVALO_FAKE_LLAMA_SCENARIO", file.c_str(), 1);
}

std::vector<nlohmann::json> FakeLlamaRuntime::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(root_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<std::string> FakeLlamaRuntime::arguments() const {
  std::ifstream in(root_ / "args.json");
  if (!in) return {};
  return nlohmann::json::parse(in).get<std::vector<std::string>>();
}

std::vector<pid_t> FakeLlamaRuntime::running() const {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code read_ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", read_ec);
    if (!read_ec && exe == program()) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

}  // namespace orvalo::testing
