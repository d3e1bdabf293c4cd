// The `log_level` setting in the logger's own terms.
#pragma once

#include "logging/log.h"
#include "settings/enums.h"

namespace orvalo::settings {

// The logger's level for a `log_level` setting.
constexpr logging::Level to_logging_level(LogLevel level) {
  // With no default label, a compiler that warns about switches can point out a LogLevel added
  // without a case.
  switch (level) {
    case LogLevel::Trace: return logging::Level::Trace;
    case LogLevel::Debug: return logging::Level::Debug;
    case LogLevel::Info: return logging::Level::Info;
    case LogLevel::Warn: return logging::Level::Warn;
    case LogLevel::Error: return logging::Level::Error;
  }
  // Reached when the value matches no case, for instance an integer cast to the enum.
  return logging::Level::Debug;
}
// Inverse of to_logging_level: the five levels named here survive a round trip unchanged.
constexpr LogLevel from_logging_level(logging::Level level) {
  switch (level) {
    case logging::Level::Trace: return LogLevel::Trace;
    case logging::Level::Debug: return LogLevel::Debug;
    case logging::Level::Info: return LogLevel::Info;
    case logging::Level::Warn: return LogLevel::Warn;
    case logging::Level::Error: return LogLevel::Error;
  }
  return LogLevel::Debug;
}

}  // namespace orvalo::settings
