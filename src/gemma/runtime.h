// The on-device model slot: at most one model server for the whole process, loaded in the
// background (preload, with a prompt-cache warm-up) or on demand, shared by every generation, and
// unloaded by the commands, the pack removal, the idle watcher and the exit hook.
//
//   gemma::preload();                                   // returns at once; may start a worker thread
//   if (auto loaded = gemma::load(); !loaded) ...       // blocking, up to the server's start deadline
//   auto text = gemma::generate(params, /*wait_for_load=*/true);   // blocking; run on the blocking pool
//   gemma::unload();                                    // stops the server, keeps sidecar.pid
//   gemma::discard_and_unload(5s);                      // exit / removal: no server survives
//
// Lock order: LOAD_LOCK, then RUNTIME. RUNTIME is held only for short steps (look, store, take
// out, copy a handle, stop a server), never while a server starts or a request runs. A poisoned
// RUNTIME makes loads and generation fail with "gemma runtime lock poisoned", is_loaded() false and
// unload() a no-op. All functions are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "local_llm/chat.h"
#include "local_llm/error.h"
#include "local_llm/server.h"

namespace orvalo::gemma {

struct LoadedModel {
  std::unique_ptr<local_llm::LocalLlmServer> server;
  std::chrono::steady_clock::time_point last_used;  // stored, then every generation's handle copy
};

// The model slot (empty: nothing loaded).
extern core::PoisonableMutex<std::optional<LoadedModel>> RUNTIME;
// Held by every load from its first look at the slot until it stored its server or failed.
extern std::timed_mutex LOAD_LOCK;

// What the loads read from their surroundings; tests replace parts of it.
struct RuntimeHooks {
  std::function<std::optional<std::string>()> memory_check;  // default: local_llm::memory_check
  const core::Clock* clock = &core::Clock::system();        // monotonic time for loads and idleness
  local_llm::StartOptions start_options;                      // its `cancelled` is set by the loads
  std::chrono::milliseconds warm_up_timeout{std::chrono::seconds(60)};
  std::function<void()> after_load;  // generation: between the load and taking the handle
  std::function<void()> after_vision_start;  // vision load: between the start and the look at the flag
};
void set_runtime_hooks(RuntimeHooks hooks);
RuntimeHooks runtime_hooks();

// The memory gate of the hooks (default local_llm::memory_check): the message when memory is too low.
std::optional<std::string> memory_gate();

// True when a server is held; false when empty or poisoned.
bool is_loaded();
// A copy for one request (key, a new reference to the client, port). Call with RUNTIME held.
local_llm::ServerHandle server_handle(const LoadedModel& model);

// Returns at once. Does nothing without the pack or with a server held; logs "gemma: preload
// skipped ({})" on too little memory; otherwise starts a detached worker that loads the model and
// warms the prompt cache.
void preload();
// The on-demand load: nothing when a server is held; otherwise starts and stores one.
std::expected<void, local_llm::Error> load();
// Takes the server out and stops it ("gemma: unloaded"); nothing when empty or poisoned.
void unload();
// For exit and pack removal: a load already under way stores nothing (its server is stopped, a
// start still waiting for readiness is cancelled), then the slot is unloaded; waits up to `wait`
// for that load to end. With `for_exit` no later load starts a server either.
void discard_and_unload(std::chrono::milliseconds wait, bool for_exit = false);
// The idle watcher's check: when the server has been unused for `limit` or longer, it is taken out
// and stopped ("gemma: unloaded after {}s idle"). True when it unloaded.
bool unload_if_idle(std::chrono::seconds limit);
// How many preload workers were started in this process.
std::uint64_t preload_workers_started();
// How many preload workers have not ended yet.
std::int64_t preload_workers_running();

// The model's answer, unchanged. Errors: "the on-device intelligence pack is not installed", the
// memory message, "the on-device model is still loading" (wait_for_load false; a preload has been
// started), "gemma load task failed: {}", the load's error, "gemma runtime lock poisoned",
// "gemma: model went away", or the chat request's errors. Blocking; run on the blocking pool.
std::expected<std::string, local_llm::Error> generate(const local_llm::ChatParams& params, bool wait_for_load);

}  // namespace orvalo::gemma
