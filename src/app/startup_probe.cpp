#include "app/startup_probe.h"

#include <functional>
#include <mutex>

#include "app/core_init.h"
#include "logging/log.h"

namespace orvalo::app {
namespace {
std::mutex& probe_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::string>& probe_steps() {
  static auto* v = new std::vector<std::string>;
  return *v;
}
std::mutex& hook_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<void()>& hook_slot() {
  static auto* f = new std::function<void()>;
  return *f;
}
}  // namespace

void mark_startup_step(std::string_view step) {
  logging::debug("orvalo_app_lib", "startup: {}", step);
  std::lock_guard lock(probe_mutex());
  probe_steps().emplace_back(step);
}
std::vector<std::string> startup_steps() {
  std::lock_guard lock(probe_mutex());
  return probe_steps();
}
void clear_startup_steps() {
  std::lock_guard lock(probe_mutex());
  probe_steps().clear();
}

void set_reconnect_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  if (!hook_slot()) hook_slot() = std::move(hook);
}
bool invoke_reconnect_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (!hook) return false;
  hook();
  return true;
}

}  // namespace orvalo::app
