// Logging set-up of the desktop application, and the file-log level while it runs.
//
// Calls, in the order the application makes them:
//   auto logger = logging::init(args);                  // app::run, first thing: panic hook,
//   if (!logger) logging::panic("{}", logger.error());  //   console filter, console + file sinks
//   logging::apply_setup_file_level(settings.log_level, args);   // setup step, after settings load
//   logging::set_log_level_store([](logging::Level l) { ... });  // settings: persist `log_level`
//   logging::set_log_level(Level::Warn);                // body of the `set_log_level` command
//
// The command-line roles (status, ax-probe, --mcp-serve, ...) never call init(): they keep the
// facade's standard-error fallback and open no log file.
// Thread-safety: init() once, from the main thread; everything else from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "core/clock.h"
#include "logging/log.h"

namespace orvalo::logging {

inline constexpr std::string_view kAppTarget = "orvalo_app_lib";

struct InitOptions {
  std::optional<std::filesystem::path> log_folder;  // default: core::log_dir()
  const core::Clock* clock = nullptr;               // default: the system clock; must outlive the logger
  std::uint64_t file_limit = 5'000'000;             // bytes before rotation
  int console_fd = 1;                               // standard output
  // The log-filter value to use instead of the environment's ORVALO_LOG (outer nullopt: read
  // the environment; inner nullopt: treat as not set).
  std::optional<std::optional<std::string>> filter_value;
};

// Installs the panic hook, builds the console filter, then installs the console sink and the
// file sink (orvalo.log in the log folder) for the rest of the process, and last logs the
// filter's warning if the variable was invalid. The file-log level is left as it is (debug at
// start). Fails with a reason when no log folder is known or orvalo.log cannot be opened (the
// panic hook and the console sink stay installed). Calling it again replaces the sinks; the
// panic hook is installed by the first call only.
std::expected<void, std::string> init(const cli::CliArgs& args, const InitOptions& options = {});

class FileSink;

// The file sink init() installed (it writes orvalo.log), or null when none is installed.
std::shared_ptr<FileSink> installed_file_sink();

// Removes the sinks init() installed (for tests; the application never calls it).
void shutdown();

// The setup step's file-log level: trace when the command line has --debug, else `from_settings`.
// The settings are not changed.
void apply_setup_file_level(Level from_settings, const cli::CliArgs& args);

// How `set_log_level` persists the level: loads the settings record, sets `log_level` and writes
// it back. Set by the settings module at start; until then set_log_level() only logs that the
// level was not stored.
using LogLevelStore = std::function<void(Level)>;
void set_log_level_store(LogLevelStore store);

// The `set_log_level` command body: the file-log level becomes level_number(level) at once, then
// the level is stored through the store. The console filter does not change. Never fails; a
// failure to store leaves the new level in force for this run.
void set_log_level(Level level);

}  // namespace orvalo::logging
