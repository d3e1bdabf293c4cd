#include "gemma/runtime.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "gemma/vision.h"
#include "local_llm/duration_text.h"
#include "local_llm/pack.h"
#include "local_llm/runtime.h"
#include "logging/log.h"
#include "prompts/polish_prompt.h"

namespace orvalo::gemma {

using local_llm::memory_check;
using local_llm::model_path;
using local_llm::pack_installed;
using local_llm::projector_path;
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::gemma";
constexpr const char* kPoisoned = "gemma runtime lock poisoned";

std::mutex g_hooks_mutex;
RuntimeHooks g_hooks;
// Bumped (under RUNTIME) by discard_and_unload: a load that looked at the slot before the bump
// stores nothing.
std::atomic<std::uint64_t> g_discard_generation{0};
std::atomic<bool> g_shutting_down{false};
std::atomic<std::uint64_t> g_workers_started{0};
std::atomic<std::int64_t> g_workers_running{0};
// The server of the load under way between its start and its store (guarded by RUNTIME), so that
// discard_and_unload can stop it while it is still warming up.
local_llm::LocalLlmServer* g_in_flight = nullptr;

std::optional<std::string> memory_message(const RuntimeHooks& hooks) {
  return hooks.memory_check ? hooks.memory_check() : memory_check();
}

// Stops a server outside any lock the caller still needs; the destructor kills and reaps.
void destroy(std::unique_ptr<local_llm::LocalLlmServer> server) { server.reset(); }

struct LoadTimes {
  std::chrono::steady_clock::duration load{};
  std::optional<std::chrono::steady_clock::duration> warm_up;  // with warm_up: how long it took
  std::optional<local_llm::Error> warm_up_error;
  bool did_start = false;
};

// The last step of every load: the new server goes into the slot (a server found there is
// stopped), unless the slot is poisoned or a discard came after the load looked at the slot.
std::expected<void, local_llm::Error> store(std::unique_ptr<local_llm::LocalLlmServer> server, std::uint64_t generation,
                                            const RuntimeHooks& hooks) {
  std::unique_ptr<local_llm::LocalLlmServer> previous;
  auto slot = RUNTIME.lock();
  g_in_flight = nullptr;
  if (slot.poisoned()) {
    destroy(std::move(server));
    return std::unexpected(local_llm::Error{kPoisoned, {}});
  }
  if (g_discard_generation.load() != generation) {
    destroy(std::move(server));
    return std::unexpected(local_llm::Error{"gemma: load discarded (the model was removed or the app is exiting)", {}});
  }
  if (slot->has_value()) previous = std::move((*slot)->server);
  *slot = LoadedModel{std::move(server), hooks.clock->monotonic()};
  destroy(std::move(previous));
  return {};
}

// The text model load shared by the preload worker (warm_up true) and load().
std::expected<LoadTimes, local_llm::Error> load_text_model(bool warm_up) {
  const RuntimeHooks hooks = runtime_hooks();
  std::lock_guard load_lock(LOAD_LOCK);
  LoadTimes times;
  std::uint64_t generation = 0;
  {
    auto slot = RUNTIME.lock();
    if (slot.poisoned()) return std::unexpected(local_llm::Error{kPoisoned, {}});
    if (slot->has_value()) return times;
    if (g_shutting_down.load()) return std::unexpected(local_llm::Error{"gemma: shutting down", {}});
    generation = g_discard_generation.load();
  }
  const auto started = hooks.clock->monotonic();
  auto model = model_path();
  if (!model) return std::unexpected(local_llm::Error{model.error(), {}});
  auto program = local_llm::server_program();
  if (!program) return std::unexpected(program.error());
  auto options = hooks.start_options;
  options.cancelled = [generation] { return g_discard_generation.load() != generation; };
  auto server = local_llm::LocalLlmServer::start(program->folder(), *model, std::nullopt, options);
  if (!server) return std::unexpected(server.error());
  local_llm::write_pid_file(static_cast<std::uint32_t>((*server)->pid()));
  {
    auto slot = RUNTIME.lock();
    if (g_discard_generation.load() != generation) (*server)->stop();
    g_in_flight = server->get();
  }
  times.load = hooks.clock->monotonic() - started;
  times.did_start = true;

  if (warm_up) {
    local_llm::ChatParams params{
        .messages = {local_llm::ChatMessage::system(std::string(prompts::polish_system_prompt())),
                     local_llm::ChatMessage::user("ok")},
        .timeout = hooks.warm_up_timeout,
        .temperature = 0.0f,
        .max_tokens = 1};
    const auto warm_started = hooks.clock->monotonic();
    auto answer = local_llm::chat_completion((*server)->handle(), params);
    if (answer) times.warm_up = hooks.clock->monotonic() - warm_started;
    else times.warm_up_error = answer.error();
  }

  if (auto stored = store(std::move(*server), generation, hooks); !stored) return std::unexpected(stored.error());
  return times;
}

void preload_worker() {
  auto loaded = load_text_model(true);
  if (!loaded) {
    logging::warn(kTarget, "gemma: preload failed: {}", loaded.error().detailed());
    return;
  }
  if (!loaded->did_start) return;  // another load got there first
  if (loaded->warm_up)
    logging::info(kTarget, "gemma: preloaded in {}, prompt cache warmed in {}", local_llm::detail::duration_text(loaded->load),
                  local_llm::detail::duration_text(*loaded->warm_up));
  else
    logging::warn(kTarget, "gemma: preloaded in {}, cache warm failed: {}", local_llm::detail::duration_text(loaded->load),
                  loaded->warm_up_error ? loaded->warm_up_error->detailed() : std::string("unknown error"));
}
}  // namespace

core::PoisonableMutex<std::optional<LoadedModel>> RUNTIME;
std::timed_mutex LOAD_LOCK;

void set_runtime_hooks(RuntimeHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  if (!hooks.clock) hooks.clock = &core::Clock::system();
  g_hooks = std::move(hooks);
}

RuntimeHooks runtime_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

bool is_loaded() {
  auto slot = RUNTIME.lock();
  return !slot.poisoned() && slot->has_value();
}

local_llm::ServerHandle server_handle(const LoadedModel& model) { return model.server->handle(); }

void preload() {
  if (!pack_installed() || is_loaded()) return;
  if (auto message = memory_message(runtime_hooks())) {
    logging::info(kTarget, "gemma: preload skipped ({})", *message);
    return;
  }
  g_workers_started.fetch_add(1);
  g_workers_running.fetch_add(1);
  std::thread([] {
    try {
      preload_worker();
    } catch (const std::exception& e) {
      logging::warn(kTarget, "gemma: preload failed: {}", e.what());
    } catch (...) {
      logging::warn(kTarget, "gemma: preload failed: unknown error");
    }
    g_workers_running.fetch_sub(1);
  }).detach();
}

std::optional<std::string> memory_gate() { return memory_message(runtime_hooks()); }

std::expected<void, local_llm::Error> load_with_vision() {
  const RuntimeHooks hooks = runtime_hooks();
  std::lock_guard load_lock(LOAD_LOCK);
  std::uint64_t generation = 0;
  {
    auto slot = RUNTIME.lock();
    if (!slot.poisoned() && slot->has_value() && (*slot)->server->vision()) return {};
    if (g_shutting_down.load()) return std::unexpected(local_llm::Error{"gemma: shutting down", {}});
    generation = g_discard_generation.load();
  }
  auto model = model_path();
  if (!model) return std::unexpected(local_llm::Error{model.error(), {}});
  auto projector = projector_path();
  if (!projector) return std::unexpected(local_llm::Error{projector.error(), {}});
  unload();
  const auto started = hooks.clock->monotonic();
  auto program = local_llm::server_program();
  if (!program) return std::unexpected(program.error());
  auto options = hooks.start_options;
  options.cancelled = [generation] { return g_discard_generation.load() != generation; };
  auto server = local_llm::LocalLlmServer::start(program->folder(), *model, *projector, options);
  if (!server) return std::unexpected(server.error());
  if (hooks.after_vision_start) hooks.after_vision_start();
  if (!vision_wanted()) {
    logging::info(kTarget, "gemma: vision loaded after its window closed, dropped");
    destroy(std::move(*server));
    return {};
  }
  local_llm::write_pid_file(static_cast<std::uint32_t>((*server)->pid()));
  logging::info(kTarget, "gemma: loaded with vision in {}", local_llm::detail::duration_text(hooks.clock->monotonic() - started));
  return store(std::move(*server), generation, hooks);
}

std::expected<void, local_llm::Error> load() {
  auto loaded = load_text_model(false);
  if (!loaded) return std::unexpected(loaded.error());
  return {};
}

void unload() {
  std::unique_ptr<local_llm::LocalLlmServer> server;
  auto slot = RUNTIME.lock();
  if (slot.poisoned()) return;
  if (!slot->has_value()) return;
  server = std::move((*slot)->server);
  slot->reset();
  destroy(std::move(server));
  logging::info(kTarget, "gemma: unloaded");
}

void discard_and_unload(std::chrono::milliseconds wait, bool for_exit) {
  {
    auto slot = RUNTIME.lock();
    if (for_exit) g_shutting_down.store(true);
    g_discard_generation.fetch_add(1);
    if (g_in_flight) g_in_flight->stop();
  }
  unload();
  // A load under way sees the bump at its next readiness probe or at its store, and stops its server.
  if (LOAD_LOCK.try_lock_for(wait)) LOAD_LOCK.unlock();
  else logging::warn(kTarget, "gemma: a model load did not end within {}ms", wait.count());
}

bool unload_if_idle(std::chrono::seconds limit) {
  const auto now = runtime_hooks().clock->monotonic();
  auto slot = RUNTIME.lock();
  if (slot.poisoned() || !slot->has_value()) return false;
  const auto idle = now - (*slot)->last_used;
  if (idle < limit) return false;
  auto server = std::move((*slot)->server);
  slot->reset();
  destroy(std::move(server));
  logging::info(kTarget, "gemma: unloaded after {}s idle", std::chrono::duration_cast<std::chrono::seconds>(idle).count());
  return true;
}

std::uint64_t preload_workers_started() { return g_workers_started.load(); }
std::int64_t preload_workers_running() { return g_workers_running.load(); }

std::expected<std::string, local_llm::Error> generate(const local_llm::ChatParams& params, bool wait_for_load) {
  const RuntimeHooks hooks = runtime_hooks();
  if (!pack_installed()) return std::unexpected(local_llm::Error{"the on-device intelligence pack is not installed", {}});
  if (auto message = memory_message(hooks)) return std::unexpected(local_llm::Error{*message, {}});
  if (!is_loaded()) {
    if (!wait_for_load) {
      preload();
      return std::unexpected(local_llm::Error{"the on-device model is still loading", {}});
    }
    std::expected<void, local_llm::Error> loaded;
    try {
      loaded = load();
    } catch (const std::exception& e) {
      return std::unexpected(local_llm::Error{fmt::format("gemma load task failed: {}", e.what()), {}});
    } catch (...) {
      return std::unexpected(local_llm::Error{"gemma load task failed: unknown error", {}});
    }
    if (!loaded) return std::unexpected(loaded.error());
  }
  if (hooks.after_load) hooks.after_load();
  local_llm::ServerHandle handle;
  {
    auto slot = RUNTIME.lock();
    if (slot.poisoned()) return std::unexpected(local_llm::Error{kPoisoned, {}});
    if (!slot->has_value()) return std::unexpected(local_llm::Error{"gemma: model went away", {}});
    (*slot)->last_used = hooks.clock->monotonic();
    handle = server_handle(**slot);
  }
  return local_llm::chat_completion(handle, params);
}

}  // namespace orvalo::gemma
