#include "shell/webkit_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/shared_library.h"

namespace orvalo::shell {
namespace {

// The signal chosen for the engine when the environment named none (0: not chosen yet).
std::atomic<int> g_reserved{0};

}  // namespace

int default_webkit_gc_signal() { return SIGRTMIN + 6; }

std::optional<int> parse_webkit_gc_signal(const char* value) {
  // Read as the engine reads it: a decimal number after optional blanks, the rest ignored.
  if (value == nullptr) return std::nullopt;
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return std::nullopt;
  long number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    if (number >= NSIG) return std::nullopt;
  }
  if (number <= 0) return std::nullopt;
  return static_cast<int>(number);
}

int reserve_webkit_gc_signal() {
  if (std::getenv(kWebKitGcSignalEnv) == nullptr) {
    int none = 0;
    g_reserved.compare_exchange_strong(none, default_webkit_gc_signal());
  }
  return webkit_gc_signal();
}

int webkit_gc_signal() {
  if (const char* value = std::getenv(kWebKitGcSignalEnv)) return parse_webkit_gc_signal(value).value_or(SIGUSR1);
  const int reserved = g_reserved.load();
  return reserved != 0 ? reserved : SIGUSR1;
}

std::expected<void, std::string> give_webkit_its_gc_signal(const platform::SharedLibrary& webkit) {
  if (std::getenv(kWebKitGcSignalEnv) != nullptr) return {};
  const int signo = reserve_webkit_gc_signal();
  // bool JSConfigureSignalForGC(int): false once the engine has started its threads.
  auto configure = webkit.symbol<bool (*)(int)>("JSConfigureSignalForGC");
  if (!configure) {
    ::setenv(kWebKitGcSignalEnv, std::to_string(signo).c_str(), 0);
    return {};
  }
  if ((*configure)(signo)) return {};
  g_reserved.store(SIGUSR1);
  return std::unexpected("the web engine had started before its collector signal could be moved to " +
                         std::to_string(signo) + "; it keeps SIGUSR1");
}

}  // namespace orvalo::shell
