/*
 * Assembles the logger from a console sink and a file sink, and keeps their handles in one
 * mutex-guarded state until shutdown() or the next init() releases them. A file sink that can't be
 * opened makes init() return an error, but the console sink stays installed. Level changes go to
 * the file level first and then to the registered store.
 */
#include "logging/setup.h"

#include <mutex>

#include "core/paths.h"
#include "logging/console_filter.h"
#include "logging/panic.h"
#include "logging/sinks.h"

namespace orvalo::logging {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<void> console;
  std::shared_ptr<void> file;
  std::shared_ptr<FileSink> file_sink;
  LogLevelStore store;
};

Installed& installed() {
  static auto* i = new Installed();  // never destroyed: threads may log during exit
  return *i;
}

}  // namespace

std::expected<void, std::string> init(const cli::CliArgs&, const InitOptions& options) {
  static std::once_flag hook_once;  // a second init() must not log each panic twice
  std::call_once(hook_once, install_panic_hook);

  ConsoleFilterSetup filter =
      options.filter_value ? console_filter_from_value(kLogFilterEnv, *options.filter_value) : console_filter_from_env();

  const core::Clock& clock = options.clock != nullptr ? *options.clock : core::Clock::system();
  auto& state = installed();
  std::unique_lock lock(state.mutex);
  // The old sinks go before new ones are installed; otherwise a second init() would leave both
  // sets briefly active and repeat records.
  state.console.reset();
  state.file.reset();
  state.file_sink.reset();
  state.console = install_sink(std::make_shared<ConsoleSink>(std::move(filter.filter), clock, options.console_fd));

  std::optional<std::string> failure;
  const auto folder = options.log_folder ? options.log_folder : core::log_dir();
  if (!folder) {
    failure = "no log folder: the home folder is unknown";
  } else {
    auto file = FileSink::open({*folder, options.file_limit, &clock});
    if (file) {
      // Copied before the move on the next line, which empties *file.
      state.file_sink = *file;
      state.file = install_sink(std::move(*file));
    }
    else failure = file.error();
  }
  // Logging runs sink code, so the lock is released first; the warning then reaches both new
  // sinks.
  lock.unlock();

  if (filter.warning) logging::warn(kAppTarget, "{}", *filter.warning);
  if (failure) return std::unexpected(*failure);
  return {};
}

void shutdown() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  state.console.reset();
  state.file.reset();
  state.file_sink.reset();
}

std::shared_ptr<FileSink> installed_file_sink() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  return state.file_sink;
}

void apply_setup_file_level(Level from_settings, const cli::CliArgs& args) {
  // The debug flag overrides the settings: it gives Trace, number 5, where a setting of Warn alone
  // would give 2. The store is not called.
  set_file_level(static_cast<std::uint8_t>(level_number(args.debug ? Level::Trace : from_settings)));
}

void set_log_level_store(LogLevelStore store) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  state.store = std::move(store);
}

void set_log_level(Level level) {
  // Takes effect even when no store is registered and the level can't be saved.
  set_file_level(static_cast<std::uint8_t>(level_number(level)));
  LogLevelStore store;
  {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    // Copied so that the callback runs without the mutex and may call back into these functions.
    store = state.store;
  }
  if (!store) {
    logging::warn(kAppTarget, "log_level {} not stored: settings are not available", level_name(level));
    return;
  }
  store(level);
}

}  // namespace orvalo::logging
