/*
 * Keeps one optional account context behind a mutex; readers get copies, so no caller holds a
 * reference into the shared value while another thread replaces it.
 */
#include "accounts/active_account.h"

#include <mutex>

namespace orvalo::accounts {
namespace {
std::mutex g_mutex;
std::optional<ActiveAccountContext> g_context;
}  // namespace

std::optional<ActiveAccountContext> active_account() {
  std::lock_guard lock(g_mutex);
  return g_context;
}

void set_active_account(std::optional<ActiveAccountContext> context) {
  std::lock_guard lock(g_mutex);
  g_context = std::move(context);
}

std::string active_slot() {
  std::lock_guard lock(g_mutex);
  return g_context ? g_context->slot : std::string();
}

}  // namespace orvalo::accounts
