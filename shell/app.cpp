/*
 * Assembles the application, runs its event loop and brings work from other threads to the main
 * thread, where the backend is used. AppBuilder::build fills an App in a fixed order: access
 * rules, state map, handlers, backend, plugins, then windows. Calls from a page come in through
 * Host and end in dispatch_page_call, which checks plugin commands before it hands them out.
 * Events go the other way, as queued jobs that reach the pages first and the core listeners after
 * them. The listener and teardown lists have a mutex each, and the destructor takes things down in
 * an order the other parts rely on.
 */
#include "shell/app.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <shared_mutex>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "shell/gtk_backend.h"
#include "shell/plugin_args.h"

namespace orvalo::shell {
namespace {

constexpr std::string_view kTarget = "orvalo_shell";

std::string error_json(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Compact output. The replace handler puts U+FFFD where a string holds invalid UTF-8; the default
// handler would throw instead.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void reply_not_found(const Responder& reply, std::string_view command) {
  reply(InvokeResult{false, error_json(fmt::format("Command {} not found", command))});
}

// A void success is answered with JSON null, since there is no value to convert; any other T needs
// a conversion to nlohmann::json.
template <typename T>
void reply_result(const Responder& reply, const WindowResult<T>& result) {
  if (!result) return reply(InvokeResult{false, error_json(result.error())});
  if constexpr (std::is_void_v<T>) {
    reply(InvokeResult{true, "null"});
  } else {
    reply(InvokeResult{true, dump(nlohmann::json(*result))});
  }
}

// With exceptions turned off, malformed text parses to a discarded value, which is not an object.
// That and valid non-objects such as [1,2] both become {}, so callers can use contains() and
// value() without checking the type first.
nlohmann::json parse_args(std::string_view args_json) {
  auto args = nlohmann::json::parse(args_json, nullptr, false);
  return args.is_object() ? args : nlohmann::json::object();
}

}  // namespace

// Capitalised, unlike the lower-case "dark" and "light" that window_event sends to pages.
std::string_view theme_name(Theme theme) { return theme == Theme::Dark ? "Dark" : "Light"; }

BackendKind backend_from_env() {
  const char* value = std::getenv(kBackendEnv);
  if (value && std::string_view(value) == "headless") return BackendKind::Headless;
  return BackendKind::Gtk;
}

// ---------------------------------------------------------------- backend host

class App::Host final : public BackendHost {
 public:
  explicit Host(App& app) : app_(app) {}

  // The application's handler runs before the page is told and gets the event by reference, so a
  // change it makes to the event shows in what the page receives. Payloads are JSON text, which is
  // why the theme strings carry their own quotes.
  void window_event(std::string_view label, WindowEvent& event) override {
    Window window(app_, std::string(label));
    if (app_.window_event_handler_) app_.window_event_handler_(window, event);
    // The page hears about its window's changes too.
    switch (event.kind) {
      case WindowEvent::Kind::Focused:
        app_.backend_->deliver_event(label, event.focused ? "window://focus" : "window://blur", "null");
        break;
      case WindowEvent::Kind::ThemeChanged:
        app_.backend_->deliver_event(label, "window://theme-changed",
                                     event.theme == Theme::Dark ? "\"dark\"" : "\"light\"");
        break;
      case WindowEvent::Kind::ScaleFactorChanged:
        app_.backend_->deliver_event(label, "window://scale-change",
                                     dump(nlohmann::json{{"scaleFactor", event.scale_factor}}));
        break;
      default:
        break;
    }
  }

  // The views are copied into strings here, so the dispatch does not depend on how long the
  // backend keeps its buffers.
  void page_call(std::string_view label, std::string_view command, std::string_view args_json,
                 Responder reply) override {
    app_.dispatch_page_call(std::string(label), std::string(command), std::string(args_json), std::move(reply));
  }

  // Takes the ordinary exit path, so the run-event handler still gets ExitRequested and can
  // prevent the end.
  void automation_session_closed() override { app_.exit(0); }

 private:
  App& app_;
};

// ---------------------------------------------------------------- App

// Forwards to the application until detach(); a forward that runs holds the lock, so detach()
// returns only once no emit is still inside the application.
class SharedEmitter final : public Emitter {
 public:
  explicit SharedEmitter(App& app) : app_(&app) {}
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // Shared, so that several threads can emit at once. The pointer is tested under the lock
    // because detach() may clear it at any moment before the lock is held.
    std::shared_lock lock(mutex_);
    if (app_ != nullptr) app_->emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    std::shared_lock lock(mutex_);
    if (app_ != nullptr) app_->emit_to(label, event, payload);
  }
  // Must not be called by a thread that is inside emit() or emit_to() of this object: the
  // exclusive lock would wait for that thread's own shared lock.
  void detach() {
    std::unique_lock lock(mutex_);
    app_ = nullptr;
  }

 private:
  std::shared_mutex mutex_;
  App* app_;
};

// Host and the emitter just store the reference to this half-built object. The backend and the
// state map are still null here; AppBuilder::build sets them.
App::App() : host_(std::make_unique<Host>(*this)), shared_emitter_(std::make_shared<SharedEmitter>(*this)) {}

// Also runs when build() fails part way, so backend_ may be null here. The hooks are swapped out
// under the lock and run without it, which lets a hook call on_teardown() without a deadlock.
App::~App() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(teardown_mutex_);
    hooks.swap(teardown_);
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) logging::guarded("teardown", *it);
  // Managers that outlive this object keep an emitter that no longer reaches it.
  shared_emitter_->detach();
  // The backend's threads may still call into the host, and a job they run may call the backend:
  // stop them while the backend is still in place, then destroy it.
  if (backend_) backend_->shutdown();
  // Explicit because members are destroyed in reverse order of declaration: left to that, the
  // state map, the plugins and the handlers would go before the backend that can still reach them
  // through the host.
  backend_.reset();
}

std::shared_ptr<Emitter> App::shared_emitter() { return shared_emitter_; }

void App::on_teardown(std::function<void()> hook) {
  std::lock_guard lock(teardown_mutex_);
  teardown_.push_back(std::move(hook));
}

// The handler is stored before the loop starts, since the setup hook may already call exit() or
// reopen(), whose jobs deliver run events.
int App::run(RunEventHandler on_run_event) {
  run_event_handler_ = std::move(on_run_event);
  backend_->run([this] {
    if (setup_) setup_(*this);
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    deliver_run_event(ready);
  });
  // Still 0 when the loop ended without an exit() that went through.
  return exit_code_;
}

void App::deliver_run_event(RunEvent& event) {
  if (run_event_handler_) run_event_handler_(*this, event);
}

// The whole sequence is one job on the main thread, so exit() called from another thread returns
// without knowing whether the handler prevented it.
void App::exit(int code) {
  auto posted = post_to_main([this, code] {
    RunEvent requested;
    requested.kind = RunEvent::Kind::ExitRequested;
    requested.exit_code = code;
    deliver_run_event(requested);
    // Nothing has been changed up to here, so a prevented exit(3) leaves the result of run() as it
    // was.
    if (requested.exit_prevented()) return;
    exit_code_ = code;
    RunEvent ending;
    ending.kind = RunEvent::Kind::Exit;
    ending.exit_code = code;
    deliver_run_event(ending);
    // Comes after Exit has been delivered, so the handler does its last work while the loop is
    // still in place.
    backend_->quit();
  });
  if (!posted) logging::debug(kTarget, "exit({}) after the main loop ended", code);
}

void App::reopen() {
  post_to_main([this] {
    RunEvent event;
    event.kind = RunEvent::Kind::Reopen;
    for (const auto& label : backend_->window_labels()) {
      // A window whose visibility cannot be read counts as not visible; one visible window is
      // enough to set the flag.
      auto visible = backend_->is_visible(label);
      if (visible && *visible) event.has_visible_windows = true;
    }
    deliver_run_event(event);
  });
}

std::expected<void, std::string> App::post_to_main(std::function<void()> job) {
  if (!backend_->post(std::move(job))) return std::unexpected(std::string("the main loop is not running"));
  return {};
}

bool App::is_main_thread() const { return backend_->is_main_thread(); }

// Two results are nested here: the outer one fails when the main loop cannot run the call, the
// inner one is the backend's answer, and both failures give nullopt. Capturing by reference works
// because run_on_main returns only after the job has run or been dropped. The Window returned is a
// handle by label, so the window may be gone by the time it is used.
std::optional<Window> App::get_window(std::string_view label) {
  auto found = run_on_main([&] { return backend_->has_window(label); });
  if (!found || !*found) return std::nullopt;
  return Window(*this, std::string(label));
}

// An empty list can mean that there are no windows or that the main loop could not run the call.
std::vector<std::string> App::window_labels() {
  auto labels = run_on_main([&] { return backend_->window_labels(); });
  return labels ? *labels : std::vector<std::string>{};
}

WindowResult<Window> App::create_window(WindowConfig config) {
  auto created = run_on_main([&] { return backend_->create_window(config); });
  // This error says that the call never ran on the main thread; the next one is the backend's own
  // reason for refusing the window.
  if (!created) return std::unexpected(created.error());
  if (!*created) return std::unexpected(created->error());
  return Window(*this, config.label);
}

std::optional<Monitor> App::primary_monitor() {
  auto m = run_on_main([&] { return backend_->primary_monitor(); });
  return m ? *m : std::nullopt;
}

std::vector<Monitor> App::monitors() {
  auto m = run_on_main([&] { return backend_->monitors(); });
  return m ? *m : std::vector<Monitor>{};
}

// The payload is turned into text on the calling thread, so the caller may change or destroy it as
// soon as this returns. The empty source marks the core as the sender.
void App::emit(std::string_view event, const nlohmann::json& payload) {
  emit_text(std::string(event), dump(payload), {});
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  emit_text_to(std::string(label), std::string(event), dump(payload), {});
}

// The text is not parsed here, so it is up to the caller that it is valid JSON.
void App::emit_json(std::string_view event, std::string payload_json) {
  emit_text(std::string(event), std::move(payload_json), {});
}

void App::emit_json_to(std::string_view label, std::string_view event, std::string payload_json) {
  emit_text_to(std::string(label), std::string(event), std::move(payload_json), {});
}

// The window list is read when the job runs, so a window created after the emit but before the job
// still gets the event. With three windows there are three page deliveries but one round of the
// core listeners. If the loop has ended, the event is dropped silently.
void App::emit_text(std::string event, std::string text, std::string source) {
  post_to_main([this, event = std::move(event), text = std::move(text), source = std::move(source)] {
    for (const auto& label : backend_->window_labels()) backend_->deliver_event(label, event, text);
    deliver_to_listeners(event, text, source);
  });
}

void App::emit_text_to(std::string label, std::string event, std::string text, std::string source) {
  post_to_main([this, label = std::move(label), event = std::move(event), text = std::move(text),
                source = std::move(source)] {
    // Checked when the job runs, not when the event was emitted; a window that has gone by then
    // means that neither the page nor the listeners get it.
    if (!backend_->has_window(label)) return;
    backend_->deliver_event(label, event, text);
    deliver_to_listeners(event, text, source);
  });
}

void App::deliver_to_listeners(const std::string& event, const std::string& text, const std::string& source) {
  // Shared pointers keep a handler alive even if it is removed during the delivery. If A and B
  // listen and A removes B, B still gets this event; a listener that A adds gets the next one.
  std::vector<std::shared_ptr<const EventListener>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : listeners_)
      if (l.event == event) handlers.push_back(l.handler);
  }
  // Called outside the lock: a handler may register or remove listeners.
  for (const auto& h : handlers) logging::guarded("event listener", [&] { (*h)(text, source); });
}

std::uint64_t App::listen_event(std::string event, EventListener handler) {
  std::lock_guard lock(listeners_mutex_);
  // Ids start at 1 and are not reused after a removal, so an old id cannot remove a newer
  // listener.
  const std::uint64_t id = next_listener_id_++;
  listeners_.push_back({id, std::move(event), std::make_shared<const EventListener>(std::move(handler))});
  return id;
}

// An unknown or already removed id changes nothing.
void App::unlisten_event(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const CoreListener& l) { return l.id == id; });
}

WindowResult<std::optional<std::string>> App::read_clipboard_text() {
  auto r = run_on_main([&] { return backend_->read_clipboard_text(); });
  // This is the failure to reach the main thread; the backend's own result, error included, is
  // passed on as it is below.
  if (!r) return std::unexpected(r.error());
  return *r;
}

WindowResult<void> App::write_clipboard_text(std::string_view text) {
  auto r = run_on_main([&] { return backend_->write_clipboard_text(text); });
  if (!r) return std::unexpected(r.error());
  return *r;
}

WindowResult<void> App::open_url(std::string_view url) {
  auto r = run_on_main([&] { return backend_->open_url(url); });
  if (!r) return std::unexpected(r.error());
  return *r;
}

namespace {

// Shows a dialog through `show` on the main thread and waits (off the main thread) for its answer.
SaveDialogAnswer await_dialog(App& app, std::function<void(std::function<void(SaveDialogAnswer)>)> show) {
  // The answer arrives through the main loop, so waiting for it on that thread would stop the loop
  // that has to deliver it.
  if (app.is_main_thread()) return std::unexpected(std::string("the save dialog cannot be awaited on the main thread"));
  // Held by shared_ptr because std::function needs a copyable callable and a promise can only be
  // moved. The answer callback must run at most once, since a second set_value throws.
  auto promise = std::make_shared<std::promise<SaveDialogAnswer>>();
  auto future = promise->get_future();
  auto posted = app.post_to_main([promise, show = std::move(show)] {
    show([promise](SaveDialogAnswer answer) { promise->set_value(std::move(answer)); });
  });
  if (!posted) return std::unexpected(posted.error());
  try {
    // There is no deadline: the user may take any time to answer. If the job or the callback is
    // destroyed unused, the last copy of the promise goes with it and get() throws the
    // broken-promise error caught here.
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the main loop ended before the save dialog answered"));
  }
}

}  // namespace

SaveDialogAnswer App::blocking_save_file(const SaveDialogOptions& options) {
  return await_dialog(*this, [this, options](std::function<void(SaveDialogAnswer)> done) {
    backend_->show_save_dialog(options, std::move(done));
  });
}

SaveDialogAnswer App::blocking_pick_folder() {
  return await_dialog(*this, [this](std::function<void(SaveDialogAnswer)> done) {
    backend_->show_folder_dialog(std::move(done));
  });
}

WindowResult<std::string> App::evaluate_script(std::string_view label, std::string_view script,
                                               std::chrono::milliseconds deadline) {
  // The script's result comes back through the main loop, so a wait on this thread could not end
  // before the deadline.
  if (is_main_thread()) return std::unexpected(std::string("evaluate_script would block the main thread"));
  auto promise = std::make_shared<std::promise<WindowResult<std::string>>>();
  auto future = promise->get_future();
  // The label and script are copied because this job may run after the caller has given up and its
  // views are no longer valid.
  auto posted = post_to_main([this, promise, label = std::string(label), script = std::string(script)] {
    backend_->evaluate_script(label, script, [promise](WindowResult<std::string> r) { promise->set_value(std::move(r)); });
  });
  if (!posted) return std::unexpected(posted.error());
  // The time the job spends waiting in the queue counts too. After a timeout the callback still
  // owns the promise, so a late answer is stored in it and discarded with it.
  if (future.wait_for(deadline) != std::future_status::ready)
    return std::unexpected("the page of window " + std::string(label) + " did not answer the script within " +
                           std::to_string(deadline.count()) + " ms");
  try {
    // Ready does not have to mean answered: a promise destroyed without a value also makes the
    // future ready, and get() then throws.
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the main loop ended before the script ran"));
  }
}

// Page calls: the shell's own plugins first, then the registered plugins, then the handler.
void App::dispatch_page_call(std::string label, std::string command, std::string args_json, Responder reply) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) {
    // The application's handler gets the arguments as the page sent them, unparsed.
    if (invoke_handler_) return invoke_handler_(label, command, args_json, std::move(reply));
    return reply_not_found(reply, command);
  }
  auto bar = command.find('|');
  if (bar == std::string::npos) return reply_not_found(reply, command);
  // For "plugin:window|set_size" the bar is at 13, so the plugin is the 6 characters from 7,
  // "window", and the name is "set_size". The prefix holds no bar, so the length cannot go below
  // zero.
  std::string plugin = command.substr(kPrefix.size(), bar - kPrefix.size());
  std::string name = command.substr(bar + 1);
  std::optional<CallScope> scope;
  // Decided before the arguments are looked at. Without access control `scope` stays nullopt, so a
  // registered plugin can tell that case from a granted scope with no entries.
  if (access_) {
    // One webview per window: the webview carries the window's label.
    auto decided = access_->check(command, label, label);
    if (!decided) return reply(InvokeResult{false, error_json(decided.error())});
    scope = std::move(*decided);
  }
  // Used by the built-in plugins below; registered plugins get the original text instead.
  auto args = parse_args(args_json);

  if (plugin == "app") {
    if (name == "name") return reply(InvokeResult{true, dump(context_.identity.product_name)});
    if (name == "version") return reply(InvokeResult{true, dump(context_.identity.version)});
    if (name == "identifier") return reply(InvokeResult{true, dump(context_.identity.identifier)});
    return reply_not_found(reply, command);
  }
  if (plugin == "event") {
    // A page's emit reaches the core listeners too, carrying its window's label.
    if (name == "emit" && args.contains("event") && args["event"].is_string()) {
      // A missing payload is sent as JSON null. The page is answered once the event has been
      // handed over, not when it has been delivered.
      emit_text(args["event"].get<std::string>(), dump(args.value("payload", nlohmann::json())), label);
      return reply(InvokeResult{true, "null"});
    }
    if (name == "emit_to" && args.contains("event") && args["event"].is_string() && args.contains("target") &&
        args["target"].is_string()) {
      // An unknown target is still answered with success, because the window is looked up later,
      // in the queued job.
      emit_text_to(args["target"].get<std::string>(), args["event"].get<std::string>(),
                   dump(args.value("payload", nlohmann::json())), label);
      return reply(InvokeResult{true, "null"});
    }
    return reply_not_found(reply, command);
  }
  if (plugin == "window") {
    // Without a usable label the command acts on the window that made the call.
    std::string target = args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>() : label;
    // The backend is called directly here, without run_on_main, so page calls must arrive on the
    // main thread.
    if (name == "show") return reply_result(reply, backend_->show(target));
    if (name == "hide") return reply_result(reply, backend_->hide(target));
    if (name == "set_focus") return reply_result(reply, backend_->set_focus(target));
    if (name == "unminimize") return reply_result(reply, backend_->unminimize(target));
    if (name == "is_visible") return reply_result(reply, backend_->is_visible(target));
    if (name == "set_size" || name == "set_position") {
      auto value = args.value("value", nlohmann::json::object());
      // value() returns whatever type the page sent, so {"value": 5} is turned away here, before
      // its fields are read.
      if (!value.is_object()) return reply(InvokeResult{false, error_json("invalid value")});
      const bool size = name == "set_size";
      // Both commands share this path: a size reads width and height, a position x and y.
      auto first = plugin_arg<double>(value, name, size ? "width" : "x", 0.0);
      if (!first) return reply(InvokeResult{false, error_json(first.error())});
      auto second = plugin_arg<double>(value, name, size ? "height" : "y", 0.0);
      if (!second) return reply(InvokeResult{false, error_json(second.error())});
      if (size) return reply_result(reply, backend_->set_size(target, {*first, *second}));
      return reply_result(reply, backend_->set_position(target, {*first, *second}));
    }
    return reply_not_found(reply, command);
  }
  // The branches above all return, so a registered plugin named "app", "event" or "window" is not
  // reached. The first plugin with the right name decides alone: if it does not take the call, the
  // break leads to "not found" and a later one of the same name is not asked.
  for (const auto& p : plugins_) {
    if (p->name() != plugin) continue;
    // A plugin that throws answers an error, as a command body does; the process keeps running.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Notes that an answer went out before passing it on, so the catch below does not add a second
    // one. The flag is shared and atomic because the plugin may keep this responder and use it
    // later or on another thread. `reply` is copied, not moved, as the error paths still need it.
    Responder once = [answered, reply](InvokeResult result) {
      answered->store(true);
      reply(std::move(result));
    };
    try {
      if (p->handle(*this, PluginCall{label, name, args_json, scope}, once)) return;
    } catch (...) {
      // Has to run inside the catch block, where the exception is still the current one.
      logging::detail::report_current_exception(std::source_location::current());
      if (!answered->load()) reply(InvokeResult{false, error_json(fmt::format("command {} panicked", name))});
      return;
    }
    break;
  }
  reply_not_found(reply, command);
}

// ---------------------------------------------------------------- Window

#define WINDOW_CALL(expr)                                                         \
  auto r = app_->run_on_main([&] { return app_->backend_->expr; });               \
  if (!r) return std::unexpected(r.error());                                      \
  return *r

// These methods paste their backend call into WINDOW_CALL, which runs it on the main thread and
// waits for it, or runs it directly when already there. An error is either the failure to get
// there or the backend's own. The handle keeps a plain pointer to the App, which must outlive it.
WindowResult<void> Window::show() const { WINDOW_CALL(show(label_)); }
WindowResult<void> Window::hide() const { WINDOW_CALL(hide(label_)); }
WindowResult<void> Window::set_focus() const { WINDOW_CALL(set_focus(label_)); }
WindowResult<void> Window::unminimize() const { WINDOW_CALL(unminimize(label_)); }
WindowResult<void> Window::minimize() const { WINDOW_CALL(minimize(label_)); }
WindowResult<void> Window::bring_to_front() const { WINDOW_CALL(bring_to_front(label_)); }
WindowResult<bool> Window::is_visible() const { WINDOW_CALL(is_visible(label_)); }
WindowResult<bool> Window::is_minimized() const { WINDOW_CALL(is_minimized(label_)); }
WindowResult<bool> Window::is_maximized() const { WINDOW_CALL(is_maximized(label_)); }
WindowResult<bool> Window::is_fullscreen() const { WINDOW_CALL(is_fullscreen(label_)); }
WindowResult<void> Window::set_fullscreen(bool fullscreen) const { WINDOW_CALL(set_fullscreen(label_, fullscreen)); }
WindowResult<bool> Window::is_focused() const { WINDOW_CALL(is_focused(label_)); }
WindowResult<PhysicalSize> Window::inner_size() const { WINDOW_CALL(inner_size(label_)); }
WindowResult<PhysicalSize> Window::outer_size() const { WINDOW_CALL(outer_size(label_)); }
WindowResult<PhysicalPosition> Window::outer_position() const { WINDOW_CALL(outer_position(label_)); }
WindowResult<double> Window::scale_factor() const { WINDOW_CALL(scale_factor(label_)); }
WindowResult<std::optional<Monitor>> Window::current_monitor() const { WINDOW_CALL(current_monitor(label_)); }
WindowResult<void> Window::set_size(LogicalSize size) const { WINDOW_CALL(set_size(label_, size)); }
WindowResult<void> Window::set_min_size(std::optional<LogicalSize> size) const { WINDOW_CALL(set_min_size(label_, size)); }
WindowResult<void> Window::set_position(LogicalPosition position) const { WINDOW_CALL(set_position(label_, position)); }
WindowResult<void> Window::destroy() const { WINDOW_CALL(destroy_window(label_)); }
// Goes straight to this window's page rather than through emit_text_to, so core listeners do not
// hear the event, and a failed delivery is reported to the caller.
WindowResult<void> Window::emit(std::string_view event, std::string_view payload_json) const {
  WINDOW_CALL(deliver_event(label_, event, payload_json));
}

#undef WINDOW_CALL

// ---------------------------------------------------------------- AppBuilder

AppBuilder::AppBuilder() : state_(std::make_unique<StateMap>()) {}
AppBuilder::~AppBuilder() = default;
// A moved-from builder has no state map, so manage() must not be called on it until another
// builder is assigned to it.
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::options(AppOptions options) {
  options_ = std::move(options);
  return *this;
}
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
// Holds a single hook: a second call replaces the first. The window-event and invoke handlers work
// the same way.
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> AppBuilder::build(Context context) {
  // Plain new, because the constructor is private and make_unique is not a friend.
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  // A backend set in the options wins over the environment variable.
  app->kind_ = options_.backend.value_or(backend_from_env());
  std::optional<CallScope> asset_scope;
  if (app->context_.access || app->context_.asset_protocol_scope) {
    ScopeFolders folders;
    if (options_.scope_folders) {
      folders = *options_.scope_folders;
    } else {
      if (auto resource = core::resource_dir()) folders.resource = *resource;
      if (auto data = core::app_support_dir()) folders.app_data = *data;
    }
    // Must come before the next statement, which moves `folders` away.
    if (app->context_.asset_protocol_scope) asset_scope = resolve_scope(*app->context_.asset_protocol_scope, folders);
    if (app->context_.access) app->access_ = std::make_unique<AccessAuthority>(*app->context_.access, std::move(folders));
  }
  app->state_ = std::move(state_);
  // The builder gets a fresh map, so manage() still works on it after a build.
  state_ = std::make_unique<StateMap>();
  app->plugins_ = std::move(plugins_);
  app->setup_ = std::move(setup_);
  app->window_event_handler_ = std::move(window_event_handler_);
  app->invoke_handler_ = std::move(invoke_handler_);
  // Commands reach the save dialog through the state map (the App owns the map, so it outlives every use).
  app->state_->manage(std::make_shared<SaveDialogs>(
      SaveDialogs{[raw = app.get()](const SaveDialogOptions& options) { return raw->blocking_save_file(options); }}));
  app->state_->manage(std::make_shared<FolderDialogs>(FolderDialogs{[raw = app.get()] { return raw->blocking_pick_folder(); }}));

  if (app->kind_ == BackendKind::Headless) {
    auto backend = std::make_unique<HeadlessBackend>(options_.headless, *app->host_);
    // The raw pointer is taken before ownership moves into backend_; it serves headless() and
    // stays null with GTK.
    app->headless_ = backend.get();
    app->backend_ = std::move(backend);
  } else {
    auto backend = make_gtk_backend(app->context_, *app->host_, std::move(asset_scope), options_.automation);
    if (!backend) return std::unexpected(backend.error());
    app->backend_ = std::move(*backend);
  }

  // Plugins are set up once the backend exists but before any of the context's windows, so a
  // page's first call finds its plugin ready.
  for (const auto& plugin : app->plugins_) {
    auto done = app->run_on_main([&] { return plugin->setup(*app); });
    if (!done) return std::unexpected(done.error());
    if (!*done) return std::unexpected(fmt::format("plugin {} failed to initialise: {}", plugin->name(), done->error()));
  }
  for (const auto& window : app->context_.windows) {
    auto created = app->create_window(window);
    // Returning here destroys the App, whose destructor runs the teardown hooks and shuts down the
    // backend along with the windows created so far.
    if (!created) return std::unexpected(fmt::format("window {} could not be created: {}", window.label, created.error()));
  }
  return app;
}

}  // namespace orvalo::shell
