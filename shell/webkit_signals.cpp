#include "shell/webkit_signals.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace orvalo::shell {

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
  if (std::getenv(kWebKitGcSignalEnv) == nullptr)
    ::setenv(kWebKitGcSignalEnv, std::to_string(default_webkit_gc_signal()).c_str(), 0);
  return webkit_gc_signal();
}

int webkit_gc_signal() { return parse_webkit_gc_signal(std::getenv(kWebKitGcSignalEnv)).value_or(SIGUSR1); }

}  // namespace orvalo::shell
