/*
 * Serves two uses of the vision model: a blocking chat request, and a background warm-up with a
 * later release. Both loading paths set the vision-wanted flag before they call load_with_vision.
 * The running server sits in the shared RUNTIME slot, which is locked here only to copy a handle
 * out or to stop the server, not during a chat request.
 */
#include "gemma/vision.h"

#include <thread>

#include <fmt/format.h>

#include "gemma/runtime.h"
#include "gemma/text_recognition.h"
#include "local_llm/pack.h"
#include "logging/log.h"

namespace orvalo::gemma {

using local_llm::pack_installed;
using local_llm::vision_installed;
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::gemma";
std::atomic<bool> g_vision_wanted{false};
}  // namespace

std::atomic<bool> VOCAB_IMPORT_BUSY{false};

bool vision_wanted() { return g_vision_wanted.load(); }
void set_vision_wanted(bool wanted) { g_vision_wanted.store(wanted); }

// Runs as a thread body, where an escaping exception would end the process, so both catch blocks
// turn one into an error that is merely logged.
void preload_vision() {
  std::expected<void, local_llm::Error> loaded;
  try {
    loaded = load_with_vision();
  } catch (const std::exception& e) {
    loaded = std::unexpected(local_llm::Error{e.what(), {}});
  } catch (...) {
    loaded = std::unexpected(local_llm::Error{"unknown error", {}});
  }
  if (!loaded) logging::warn(kTarget, "gemma: vision preload failed: {}", loaded.error().detailed());
}

std::expected<std::string, local_llm::Error> ensure_vision(const local_llm::ChatParams& params,
                                                          const nlohmann::json* response_schema) {
  const RuntimeHooks hooks = runtime_hooks();
  if (!pack_installed()) return std::unexpected(local_llm::Error{"the on-device intelligence pack is not installed", {}});
  if (!vision_installed()) return std::unexpected(local_llm::Error{"the on-device vision add-on is not installed", {}});
  if (auto message = memory_gate()) return std::unexpected(local_llm::Error{*message, {}});
  // Set only after the checks above, so a refused request leaves the flag as it was, and before
  // the load, which keeps its server only while the flag is set.
  set_vision_wanted(true);
  std::expected<void, local_llm::Error> loaded;
  try {
    loaded = load_with_vision();
  } catch (const std::exception& e) {
    return std::unexpected(local_llm::Error{fmt::format("gemma vision load task failed: {}", e.what()), {}});
  } catch (...) {
    return std::unexpected(local_llm::Error{"gemma vision load task failed: unknown error", {}});
  }
  if (!loaded) return std::unexpected(loaded.error());
  if (hooks.after_load) hooks.after_load();
  local_llm::ServerHandle handle;
  {
    auto slot = RUNTIME.lock();
    if (slot.poisoned()) return std::unexpected(local_llm::Error{"gemma runtime lock poisoned", {}});
    // The slot was unlocked between the load and this point, so another thread may have emptied
    // it.
    if (!slot->has_value()) return std::unexpected(local_llm::Error{"gemma: model went away", {}});
    (*slot)->last_used = hooks.clock->monotonic();
    // The handle is copied out so that the chat request below runs with the slot unlocked.
    handle = server_handle(**slot);
  }
  return local_llm::chat_completion(handle, params, response_schema);
}

local_llm::ChatMessage user_image_message(std::string text, std::string image_address) {
  return {"user", std::move(text), {std::move(image_address)}};
}

void prepare_vocab_import() {
  std::thread([] {
    try {
      warm_text_recognition();
    } catch (...) {
    }
  }).detach();
  // The text-recognition warm-up is already running by now; these checks hold back only the vision
  // preload.
  if (!pack_installed() || !vision_installed()) return;
  if (memory_gate()) return;
  set_vision_wanted(true);
  std::thread(preload_vision).detach();
}

void release_vocab_import() {
  if (VOCAB_IMPORT_BUSY.load()) return;
  // Cleared even when the slot turns out to hold nothing to stop, so that a load still under way
  // drops its server.
  set_vision_wanted(false);
  std::unique_ptr<local_llm::LocalLlmServer> server;
  {
    auto slot = RUNTIME.lock();
    if (slot.poisoned() || !slot->has_value() || !(*slot)->server->vision()) return;
    // The pointer is declared outside the locked block, so without the explicit reset below the
    // server would be destroyed after the lock was released.
    server = std::move((*slot)->server);
    slot->reset();
    server.reset();  // stops the process, under the slot lock as every unload does
  }
  logging::info(kTarget, "gemma: released the vision sidecar");
}

}  // namespace orvalo::gemma
