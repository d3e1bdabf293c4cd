// app::run: assembles the desktop shell and hands the main thread to its event loop.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "app/context.h"
#include "app/roles.h"
#include "app/run_events.h"
#include "app/second_launch.h"
#include "app/setup.h"
#include "app/ui_assets.h"
#include "accounts/bootstrap.h"
#include "accounts/registry.h"
#include "cli/cli.h"
#include "commands/dispatch/catalogue.h"
#include "commands/dispatch/dispatcher.h"
#include "core/paths.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "logging/setup.h"
#include "main_window/main_window.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "shell/plugins.h"

namespace orvalo::app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr auto kFirstInstanceWait = std::chrono::seconds(15);
// The exit status of a launch that could neither start the application nor hand over to one.
constexpr int kCannotStartStatus = 1;
// The name a WebDriver session knows the application by (its capabilities' browser name).
constexpr const char* kAutomationName = "orvalo";

// Whether the environment names a display at all: without one no desktop session can be
// starting an instance for this launch to hand over to.
bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
shell::Context build_context_on_large_stack() {
  struct Job {
    std::optional<shell::Context> context;
    std::exception_ptr failure;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context = generate_context(embedded_ui_assets());
        } catch (...) {
          j->failure = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) logging::panic("unable to create thread with 8MiB stack: {}", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failure || !job.context) logging::panic("generated context panicked during creation");
  return std::move(*job.context);
}

// A launch whose shell cannot be built (no display, for one) may have started just before the
// first instance listens: it hands its arguments over once that instance answers, within a
// bounded wait. True when they were handed over.
bool hand_off_once_an_instance_listens(const cli::CliArgs& args) {
  auto socket = core::handoff_socket_path();
  if (!socket) return false;
  const auto deadline = std::chrono::steady_clock::now() + kFirstInstanceWait;
  while (true) {
    if (cli::hand_off_to_running_instance(*socket, args.command_line)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A run driven by a WebDriver ends with the driver that started it (SIGTERM: through the exit
// clean-up), also when the driver is killed and cannot close its session.
void follow_the_driver() {
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) logging::warn(kTarget, "Automation: could not follow the parent process");
  if (::getppid() != parent) {
    logging::info(kTarget, "Automation: the driver has already gone; exiting");
    logging::shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

// The page's store files: its sign-in store, its onboarding progress and where its history sync
// stands, in the open account's folder, replaced the way the core replaces them.
shell::StoreFiles account_store_files() {
  shell::StoreFiles files;
  files.file_of = [](std::string_view name) -> std::optional<std::filesystem::path> {
    if (name != "auth_store.json" && name != "onboarding_store.json" && name != "history_sync.json") return std::nullopt;
    auto folder = accounts::app_data_folder();
    if (!folder) return std::nullopt;
    return *folder / name;
  };
  files.write = [](const std::filesystem::path& file, std::string_view bytes) {
    return accounts::write_json_atomically(file, bytes);
  };
  return files;
}

void log_plugins(const shell::App& app) {
  std::string list;
  for (const auto& p : app.plugins()) {
    if (!list.empty()) list += ", ";
    list += std::string(p->name()) + (p->stand_in() ? " (stand-in)" : "");
  }
  logging::debug(kTarget, "Shell plugins: {}", list);
}

}  // namespace

int run(const cli::CliArgs& args) {
  main_window::record_startup_executable();
  // Panic hook, console filter, console and file sinks.
  if (auto logger = logging::init(args); !logger) logging::panic("{}", logger.error());
  if (args.automation) follow_the_driver();

  // The command handler: the dispatcher over the command table. It needs the shell's state map,
  // so it is created once the shell is built; until then no page can call.
  auto runtime = std::make_shared<orvalo::runtime::Runtime>();
  std::unique_ptr<commands::Dispatcher> dispatcher;
  shell::InvokeHandler dispatch;

  // Every row has one body: a row bound twice stops the start-up here, naming it.
  const commands::CommandBodies& bodies = commands::default_command_bodies();
  if (auto single = commands::check_single_bindings(bodies); !single) logging::panic("{}", single.error());
  const std::size_t unbound = bodies.unbound_count();
  logging::info(kTarget, "Command bodies: {} bound, {} unbound", commands::kCommandCount - unbound, unbound);

  // The command catalogue, built once on the main thread before the shell and kept in its state.
  auto catalogue = std::make_shared<commands::CommandCatalogue>();
  catalogue->commands = commands::build_command_catalogue(catalogue->types);
  logging::debug(kTarget, "Command catalogue: {} commands", catalogue->commands.size());

  shell::AppBuilder builder;
  if (args.automation) builder.options({.automation = shell::AutomationOptions{kAutomationName, std::string(kMainWindowLabel)}});
  builder.manage(catalogue);
  builder.plugin(shell::dialog_plugin())
      .plugin(shell::log_plugin())
      .plugin(shell::panel_plugin())
      .plugin(shell::single_instance_plugin([](shell::App&, std::vector<std::string>, std::string) {}))
      .plugin(shell::fs_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::updater_plugin())
      .plugin(shell::os_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::permissions_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::notification_plugin())
      .plugin(shell::deep_link_plugin())
      .plugin(shell::store_plugin(account_store_files()))
      .plugin(shell::window_state_plugin(
          {".window-state.json", [](std::string_view label) { return label == kMainWindowLabel; }, 1}))
      .plugin(shell::global_shortcut_plugin())
      .plugin(shell::autostart_plugin());
  builder.manage(std::make_shared<cli::CliArgs>(args));
  builder.manage(runtime);
  builder.setup([args](shell::App& app) {
    start_second_launch_services(app, args);  // hand-off server, link handler, relauncher (second_launch.h)
    setup(app, args);
  })
      .on_window_event(on_window_event)
      .invoke_handler([&dispatch](std::string_view label, std::string_view command, std::string_view payload,
                                  shell::Responder reply) { dispatch(label, command, payload, std::move(reply)); });

  shell::Context context = build_context_on_large_stack();
  auto app = builder.build(std::move(context));
  if (!app) {
    // Said at once: the wait below (for an instance that may be starting) is not silent.
    const bool may_wait = !args.automation && display_named();
    std::fprintf(stderr, "orvalo: cannot start: %s%s\n", app.error().c_str(),
                 may_wait ? "; waiting for an Orvalo that is starting to take the request" : "");
    if (may_wait && hand_off_once_an_instance_listens(args)) {
      logging::info(kTarget, "Shell unavailable ({}); handed over to the running instance", app.error());
      logging::shutdown();
      std::fflush(nullptr);
      std::_Exit(0);
    }
    logging::error(kTarget, "error while building the application: {}", app.error());
    if (may_wait) std::fprintf(stderr, "orvalo: no running instance took over\n");
    logging::shutdown();
    std::fflush(nullptr);
    std::_Exit(kCannotStartStatus);
  }
  dispatcher = std::make_unique<commands::Dispatcher>(bodies, (*app)->state(), runtime->blocking_executor(), app->get(),
                                                      runtime.get());
  dispatch = dispatcher->invoke_handler();
  log_plugins(**app);

  // Start-up (setup.cpp) and run events with the exit clean-up (run_events.cpp).
  const int code = (*app)->run(on_run_event);
  // Detached threads (coordinator, signal thread, listeners) may still touch process-wide
  // objects: end without running static destructors once the exit clean-up has run.
  logging::shutdown();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace orvalo::app
