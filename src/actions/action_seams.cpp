/*
 * A detached thread logs the request with its own copies of both strings, since the caller's may
 * be gone before it runs.
 */
#include "actions/action_seams.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "shell/app.h"

namespace orvalo::actions::seams {


void read_aloud_start(shell::App&, const std::string& binding_id, const std::string& shortcut) {
  std::thread([binding_id, shortcut] {
    logging::info(kSeamTarget, "Read Aloud shortcut {} ({}): nothing to read", binding_id, shortcut);
  }).detach();
}

}  // namespace orvalo::actions::seams
