// The smart commands' model holder: only the application data folder's "models" folder, which
// start-up creates before registering it. Its model operations are answered by the commands
// (the model cannot be obtained on this build). Immutable after construction.
#pragma once

#include <filesystem>

namespace orvalo::managers::smart_commands {

struct SmartCommandsManager {
  std::filesystem::path models_dir;
};

}  // namespace orvalo::managers::smart_commands
