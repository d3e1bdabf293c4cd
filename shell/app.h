// The application handle of the desktop shell. It owns the windowing backend (GTK + WebKitGTK or
// headless), the shared-state map, the plugins, and the handlers the application registers; it
// is the Emitter through which the core sends events to the pages.
//
//   auto app = shell::AppBuilder()
//                  .plugin(shell::dialog_plugin())             // plugins, in registration order
//                  .manage(std::make_shared<cli::CliArgs>(args))
//                  .setup([](shell::App& app) { ... })         // once, on the main thread
//                  .on_window_event([](const shell::Window& w, shell::WindowEvent& e) { ... })
//                  .invoke_handler(dispatcher.invoke_handler())
//                  .build(std::move(context));                 // creates the context's windows
//   if (!app) logging::panic("error while building the application: {}", app.error());
//   return (*app)->run([](shell::App& app, shell::RunEvent& e) { ... });   // the event loop
//
// Backend selection: AppOptions::backend; when unset, the environment variable ORVALO_SHELL
// ("headless" or "gtk"; unset or anything else: gtk). The headless backend lets a process run
// the whole application without a display; its recordings are reached through App::headless().
//
// Page calls: a command whose name starts with "plugin:" goes to the named plugin (the shell's
// own "app", "event" and "window" plugins, or a registered one); every other command goes to the
// invoke handler, on the main thread. A call that nobody takes is answered with the error
// "Command {} not found". When the context carries access control (shell/access.h), every plugin
// call is checked against it first and the plugin receives the call's scope.
//
// Core listeners: listen_event(name, handler) registers a handler in the core that receives every
// payload of that event, emitted by the core or by a page, to every window or to one (as JSON text,
// with the label of the emitting page's window, empty for the core), on the main thread; an event
// sent to one window reaches them only when that window exists. unlisten_event(id) removes it; a
// delivery already under way may still finish.
//
// Threading: run() on the main thread (the thread that built a GTK app). Everything else is safe
// from any thread; window work is carried out on the main thread (see window.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/automation.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/emitter.h"
#include "shell/headless_backend.h"
#include "shell/invoke.h"
#include "shell/plugin.h"
#include "shell/state.h"
#include "shell/window.h"

namespace orvalo::shell {

enum class BackendKind { Gtk, Headless };
inline constexpr const char* kBackendEnv = "ORVALO_SHELL";
// The backend ORVALO_SHELL names (Gtk unless it is "headless").
BackendKind backend_from_env();

struct AppOptions {
  std::optional<BackendKind> backend;  // unset: backend_from_env()
  HeadlessOptions headless;            // used by the headless backend only
  // What "$RESOURCE" and "$APPDATA" stand for in the access scopes; unset: the resource and
  // application data folders of core/paths.h.
  std::optional<ScopeFolders> scope_folders;
  // Set: a WebDriver session may drive the GTK backend's views (shell/automation.h); its closing
  // all of them ends the application (exit code 0).
  std::optional<AutomationOptions> automation;
};

// Events of the application as a whole, delivered on the main thread to the run-event handler.
struct RunEvent {
  enum class Kind {
    Ready,          // the loop runs; the setup hook has run
    Reopen,         // the user asked for the application again (e.g. launched it while running)
    ExitRequested,  // exit(code) was called; prevent_exit() keeps the loop running
    Exit,           // the loop is ending; last event
  };
  Kind kind = Kind::Ready;
  int exit_code = 0;                // ExitRequested, Exit
  bool has_visible_windows = false;  // Reopen

  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  bool exit_prevented_ = false;
};

class App;
class SharedEmitter;
using SetupHook = std::function<void(App&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

class App final : public Emitter {
 public:
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop on the calling thread until exit(); returns the exit code.
  // The setup hook runs first, then Ready is delivered.
  int run(RunEventHandler on_run_event = {});
  // Asks the loop to end with `code` (ExitRequested first; the handler may prevent it).
  void exit(int code);
  // Delivers a Reopen run event.
  void reopen();

  // Queues `job` for the main thread. Fails when the loop has ended.
  std::expected<void, std::string> post_to_main(std::function<void()> job);
  // Registers `hook` to run first when this object is destroyed, while every managed state, the
  // backend and the emitter are still in place (the last registered runs first). Background work
  // that reaches the application stops and joins here. Safe from any thread.
  void on_teardown(std::function<void()> hook);
  bool is_main_thread() const;
  // Runs `fn` on the main thread and returns its result (directly when already there).
  template <typename F>
  auto run_on_main(F&& fn) -> std::expected<std::invoke_result_t<F>, std::string>;

  std::optional<Window> get_window(std::string_view label);
  std::vector<std::string> window_labels();
  // Creates a window (or panel) from `config`; fails when the label is taken.
  WindowResult<Window> create_window(WindowConfig config);
  std::optional<Monitor> primary_monitor();
  std::vector<Monitor> monitors();

  // Emitter: events to every window, or to one by label. Payloads are JSON values.
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  // An emitter that the managers own and may keep (or lock from a weak_ptr) for as long as they
  // like: it forwards to this application while it exists and does nothing once it is being
  // destroyed. The same object every call.
  std::shared_ptr<Emitter> shared_emitter();
  // The same with the payload as JSON text, sent as written (members keep their order).
  void emit_json(std::string_view event, std::string payload_json);
  void emit_json_to(std::string_view label, std::string_view event, std::string payload_json);

  // A core listener of `event`; the handler gets the payload's JSON text and the label of the
  // window whose page emitted it ("" when the core did).
  using EventListener = std::function<void(const std::string& payload_json, const std::string& source_label)>;
  std::uint64_t listen_event(std::string event, EventListener handler);
  void unlisten_event(std::uint64_t id);

  StateMap& state() { return *state_; }
  template <typename T>
  bool manage(std::shared_ptr<T> value) { return state_->manage(std::move(value)); }
  const Context& context() const { return context_; }
  // The plugins in registration order.
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  BackendKind backend_kind() const { return kind_; }
  // The headless backend's recordings; nullptr with the GTK backend.
  HeadlessBackend* headless() { return headless_; }

  // Clipboard and opener, through the backend (any thread).
  WindowResult<std::optional<std::string>> read_clipboard_text();
  WindowResult<void> write_clipboard_text(std::string_view text);
  WindowResult<void> open_url(std::string_view url);

  // Shows the save panel and waits for the user's answer (dialogs.h); fails on the main thread.
  // The same call is kept in the state map as SaveDialogs.
  SaveDialogAnswer blocking_save_file(const SaveDialogOptions& options);
  // Shows the folder picker and waits likewise; kept in the state map as FolderDialogs.
  SaveDialogAnswer blocking_pick_folder();

  // Runs `script` in a window's page and waits for its JSON result (tests and diagnostics; must
  // not be called on the main thread). A page that has not answered within `deadline` (a hung or
  // reloading page) gives an error; its late answer is dropped.
  WindowResult<std::string> evaluate_script(std::string_view label, std::string_view script,
                                            std::chrono::milliseconds deadline = std::chrono::seconds(30));

  Backend& backend() { return *backend_; }

 private:
  friend class AppBuilder;
  friend class Window;
  class Host;
  App();
  void dispatch_page_call(std::string label, std::string command, std::string args_json, Responder reply);
  void deliver_run_event(RunEvent& event);
  void emit_text(std::string event, std::string text, std::string source);
  void emit_text_to(std::string label, std::string event, std::string text, std::string source);
  void deliver_to_listeners(const std::string& event, const std::string& text, const std::string& source);

  Context context_;
  BackendKind kind_ = BackendKind::Gtk;
  std::unique_ptr<Host> host_;
  std::unique_ptr<AccessAuthority> access_;  // from context_.access; nullptr checks nothing
  std::shared_ptr<SharedEmitter> shared_emitter_;
  std::unique_ptr<Backend> backend_;
  HeadlessBackend* headless_ = nullptr;
  std::unique_ptr<StateMap> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowEventHandler window_event_handler_;
  InvokeHandler invoke_handler_;
  RunEventHandler run_event_handler_;
  int exit_code_ = 0;
  std::mutex teardown_mutex_;
  std::vector<std::function<void()>> teardown_;
  struct CoreListener {
    std::uint64_t id = 0;
    std::string event;
    std::shared_ptr<const EventListener> handler;
  };
  std::mutex listeners_mutex_;
  std::vector<CoreListener> listeners_;
  std::uint64_t next_listener_id_ = 1;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& options(AppOptions options);
  // Registers a plugin; plugins are set up and asked for commands in registration order.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& invoke_handler(InvokeHandler handler);

  // Builds the backend, sets the plugins up and creates the context's windows. Fails with a
  // reason (no display, a plugin's setup failed, a window could not be created).
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

 private:
  AppOptions options_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<StateMap> state_;
  SetupHook setup_;
  WindowEventHandler window_event_handler_;
  InvokeHandler invoke_handler_;
};

// ---------------------------------------------------------------------------------------------

template <typename F>
auto App::run_on_main(F&& fn) -> std::expected<std::invoke_result_t<F>, std::string> {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto posted = post_to_main([promise, f = std::forward<F>(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  if (!posted) return std::unexpected(posted.error());
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the main loop ended before the call ran"));
  }
}

// The application a state map belongs to, registered by the set-up step so that code that sees
// only the state map (commands, the cancel of the current operation) can reach the application.
struct AppHandle {
  App* app = nullptr;
};

}  // namespace orvalo::shell
