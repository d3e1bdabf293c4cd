// The on-device model as the meeting tests run it: the fake llama-server staged in a resource
// folder under the test's TempEnv (ORVALO_RESOURCE_DIR points at it), runtime hooks whose memory
// check the test sets and that note, at each load, whether the speech engine was still loaded,
// and a transcription manager holding a scripted test engine ("tiny").
//
//   testing::TempEnv env;
//   testing::OnDeviceModel model{env};
//   model.install_pack();                 // without it the pack counts as not installed
//   model.answers({"## Notes\n- A point"});
//   ... run the code under test ...
//   model.fake.requests();                // what the model server received
//
// Destroying it stops the model server and puts the default hooks back. Not copyable or movable:
// the hooks refer to it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "managers/transcription_fakes.h"
#include "support/fake_llama.h"
#include "support/temp_env.h"

namespace orvalo::testing {

class OnDeviceModel {
 public:
  explicit OnDeviceModel(TempEnv& env) : fake(env.root() / "app") {
    using namespace std::chrono_literals;
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    gemma::RuntimeHooks hooks;
    hooks.memory_check = [this] { return memory_message; };
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    hooks.after_load = [this] { engine_loaded_at_request.push_back(transcription->is_model_loaded()); };
    gemma::set_runtime_hooks(hooks);
    transcription = scripted_transcription_manager(tiny_catalog(env.root() / "speech-models"), loader,
                                                   [] { return settings::AppSettings{}; });
  }
  ~OnDeviceModel() {
    gemma::unload();
    gemma::set_runtime_hooks({});
  }
  OnDeviceModel(const OnDeviceModel&) = delete;
  OnDeviceModel& operator=(const OnDeviceModel&) = delete;

  // A stand-in model file where the pack is looked for.
  void install_pack() const { write_file(*local_llm::model_path(), "stand-in model"); }
  // The model server answers these contents, one a request, in order.
  void answers(const std::vector<std::string>& contents) {
    auto list = nlohmann::json::array();
    for (const auto& c : contents) list.push_back({{"content", c}});
    fake.set_scenario({{"answers", list}});
  }

  FakeLlamaRuntime fake;
  FakeLoader loader;
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription;
  std::optional<std::string> memory_message;  // the memory check's message; none: enough memory
  std::vector<bool> engine_loaded_at_request;  // one entry a load of the model server
};

}  // namespace orvalo::testing
