/*
 * Keeps windows, focus, clipboard and monitors as plain data in memory, so the program can run
 * with no display. One internal thread plays the main loop: post queues jobs, loop runs them in
 * order, and calls into the host about pages, closing, theme or scale go through it. Two locks
 * divide the state: queue_mutex_ guards the queue and the stop flags, while mutex_ guards windows,
 * monitors, recordings, clipboard and scripted dialog answers. Window commands change the stored
 * state and leave a text line in the call list, and also in a record file when one is open. Host
 * events are sent with mutex_ released, so that a handler can call back into the backend.
 */
#include "shell/headless_backend.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvalo::shell {
namespace {

std::string not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

// Prints whole numbers without a fraction, so 800.0 gives "800" while 1.5 stays "1.5". The 1e15
// bound keeps the cast within the range of long long; infinity fails that bound and NaN fails the
// equality, so both go to the plain format.
std::string num(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);
}

// The record file named by ORVALO_HEADLESS_RECORD (an absolute path), opened for appending
// without following a link; -1 when the variable is unset or the file cannot be opened.
int open_record_file() {
  const char* path = std::getenv(kHeadlessRecordEnv);
  // A relative path counts as no record file, just like an unset variable.
  if (!path || *path != '/') return -1;
  // O_APPEND puts each write at the current end of the file, so the backend's long-lived
  // descriptor and the short-lived one of append_headless_record_line can share it. Mode 0600
  // leaves a newly created file to its owner.
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

// Opens and closes the file for each line, so it needs no backend object and does nothing when
// recording is off.
void append_headless_record_line(std::string_view line) {
  const int fd = open_record_file();
  if (fd < 0) return;
  std::string text(line);
  text += '\n';
  (void)!::write(fd, text.data(), text.size());  // one append per line; errors are ignored
  ::close(fd);
}

HeadlessBackend::HeadlessBackend(HeadlessOptions options, BackendHost& host)
    : options_(std::move(options)), host_(host), record_fd_(open_record_file()) {
  if (const char* screens = std::getenv(kHeadlessMonitorsEnv); screens && std::string_view(screens) == "none")
    options_.monitors.clear();
  // One answer per line, with blank lines skipped: "path:/tmp/a", an empty line and "cancel" give
  // two answers. The last line needs no newline, because npos takes the rest of the text and then
  // ends the loop.
  if (const char* script = std::getenv(kHeadlessSaveDialogEnv)) {
    std::string_view rest(script);
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      if (auto line = rest.substr(0, end); !line.empty()) save_answers_.emplace_back(line);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  // Started last, once the monitors and answers are in place; the setup above can therefore touch
  // them without a lock.
  thread_ = std::thread([this] { loop(); });
}

HeadlessBackend::~HeadlessBackend() {
  // The loop thread uses the members and the record descriptor, so it has to end before the
  // descriptor is closed.
  shutdown();
  if (record_fd_ >= 0) ::close(record_fd_);
}

// Can be called repeatedly: after the join the thread is no longer joinable. A call from the loop
// thread itself skips the join, since a thread cannot wait for its own end.
void HeadlessBackend::shutdown() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
    quit_ = true;
  }
  queue_cv_.notify_all();
  quit_cv_.notify_all();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void HeadlessBackend::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping is tested before the queue, so jobs still waiting are dropped rather than run.
      // Destroying them also destroys the promises they own, which is what wakes a waiting flush.
      if (stopping_) {
        queue_.clear();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with queue_mutex_ released, so a job can post further jobs or call quit.
    job();
  }
}

// Returns false once stopping has begun, and the job is then never run. True means queued only: a
// later quit can still drop it.
bool HeadlessBackend::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
  }
  queue_cv_.notify_one();
  return true;
}

// The main thread here is the internal loop thread, not the thread that calls run.
bool HeadlessBackend::is_main_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

// Blocks the caller until quit or shutdown, while the jobs, including started, run on the loop
// thread. If quit came first, started is refused and the wait returns at once.
void HeadlessBackend::run(std::function<void()> started) {
  if (started) post(std::move(started));
  std::unique_lock lock(queue_mutex_);
  quit_cv_.wait(lock, [&] { return quit_; });
}

// Signals the end without joining, so a job can call it; the job in progress still finishes. Both
// flags are set under the lock so that neither waiter can miss the change between its test and its
// sleep.
void HeadlessBackend::quit() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
    quit_ = true;
  }
  queue_cv_.notify_all();
  quit_cv_.notify_all();
}

// Waits until the jobs queued before this call have run, by queueing a marker behind them. On the
// loop thread it returns at once, because the marker could not run until the current job ended.
void HeadlessBackend::flush() {
  if (is_main_thread()) return;
  // The job owns its promise: when the loop quits before reaching it, the queue drops the job,
  // the promise goes with it and the wait ends (broken promise) instead of lasting for ever.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!post([done = std::move(done)] { done->set_value(); })) return;
  try {
    future.get();
  } catch (const std::future_error&) {
  }
}

// ---------------------------------------------------------------- recordings

std::vector<DeliveredEvent> HeadlessBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Clears the lists in memory only; lines already in the record file and the dialog answers still
// queued stay.
void HeadlessBackend::clear_recordings() {
  std::lock_guard lock(mutex_);
  events_.clear();
  calls_.clear();
  opened_urls_.clear();
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::optional<HeadlessWindowState> HeadlessBackend::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Call with mutex_ held, and use the pointer only while it stays held: destroy_window erases the
// entry it points to.
HeadlessWindowState* HeadlessBackend::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Expects the caller to hold mutex_, which protects calls_. The file line gets the prefix "call ",
// while the list keeps the bare text.
void HeadlessBackend::record(std::string call) {
  write_record_line("call " + call);
  calls_.push_back(std::move(call));
}

void HeadlessBackend::write_record_line(std::string line) {
  if (record_fd_ < 0) return;
  line += '\n';
  (void)!::write(record_fd_, line.data(), line.size());  // one append per line; errors are ignored
}

// Needs mutex_ held, since change_scale_factor rewrites the monitor list's scales. A window whose
// monitor index is outside the list gets 1.0.
double HeadlessBackend::scale_of(const HeadlessWindowState& w) const {
  if (w.monitor < options_.monitors.size()) return options_.monitors[w.monitor].scale_factor;
  return 1.0;
}

// ---------------------------------------------------------------- fakes

void HeadlessBackend::set_window_state(std::string_view label,
                                       const std::function<void(HeadlessWindowState&)>& change) {
  // The callback runs with mutex_ held, so keep it to editing the state it is given. An unknown
  // label is ignored, and no host event is sent.
  auto apply = [&] {
    std::lock_guard lock(mutex_);
    if (auto* w = find(label)) change(*w);
  };
  // Applied directly on the loop thread: waiting there for a job queued behind the current one
  // would never end. The other methods below that wait for a result do the same.
  if (is_main_thread()) return apply();
  std::promise<void> done;
  auto future = done.get_future();
  if (!post([&] { apply(); done.set_value(); })) return;
  future.wait();
}

// Returns true only if this call destroyed the window. An unknown label, a handler that prevents
// the close, or a loop that has already ended gives false.
bool HeadlessBackend::request_close(std::string_view label) {
  std::string name(label);
  auto act = [this, name]() -> bool {
    {
      std::lock_guard lock(mutex_);
      if (!find(name)) return false;
    }
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    // The lock is released by now, and the host's decision comes back through the same event
    // object, so it has to be read after this call.
    host_.window_event(name, event);
    if (event.close_prevented()) return false;
    return destroy_window(name).has_value();
  };
  if (is_main_thread()) return act();
  std::promise<bool> done;
  auto future = done.get_future();
  if (!post([&] { done.set_value(act()); })) return false;
  return future.get();
}

void HeadlessBackend::change_theme(Theme theme) {
  auto act = [this, theme] {
    // Walks a copy of the labels, so handlers can create or destroy windows without disturbing the
    // iteration. The theme is only announced, not stored.
    for (const auto& label : window_labels()) {
      WindowEvent event;
      event.kind = WindowEvent::Kind::ThemeChanged;
      event.theme = theme;
      host_.window_event(label, event);
    }
  };
  if (is_main_thread()) return act();
  std::promise<void> done;
  auto future = done.get_future();
  if (!post([&] { act(); done.set_value(); })) return;
  future.wait();
}

void HeadlessBackend::change_scale_factor(std::string_view label, double scale_factor) {
  std::string name(label);
  auto act = [this, name, scale_factor] {
    {
      std::lock_guard lock(mutex_);
      auto* w = find(name);
      if (!w) return;
      if (w->monitor < options_.monitors.size()) {
        double old = options_.monitors[w->monitor].scale_factor;
        options_.monitors[w->monitor].scale_factor = scale_factor;
        // Dividing by the old scale gives the logical size, which the new scale turns back into
        // pixels: a width of 1600 at scale 2 is 800 logical, and becomes 1200 at 1.5.
        w->inner = {w->inner.width / old * scale_factor, w->inner.height / old * scale_factor};
      }
    }
    WindowEvent event;
    event.kind = WindowEvent::Kind::ScaleFactorChanged;
    event.scale_factor = scale_factor;
    // Sent after the new scale and size are stored, so a handler that asks for them sees the new
    // values.
    host_.window_event(name, event);
  };
  if (is_main_thread()) return act();
  std::promise<void> done;
  auto future = done.get_future();
  if (!post([&] { act(); done.set_value(); })) return;
  future.wait();
}

void HeadlessBackend::set_clipboard_failure(bool fail) {
  std::lock_guard lock(mutex_);
  clipboard_fails_ = fail;
}

// Queues the call for the host on the loop thread and returns without waiting. If the loop stops
// before reaching it, the job is dropped with its promise, and get on the future throws a
// broken-promise error.
std::future<InvokeResult> HeadlessBackend::page_call(std::string_view label, std::string_view command,
                                                     std::string_view args_json) {
  auto promise = std::make_shared<std::promise<InvokeResult>>();
  auto future = promise->get_future();
  auto once = std::make_shared<std::once_flag>();
  Responder reply = [promise, once](InvokeResult result) {
    // A promise accepts one value and throws on a second, so only the first reply counts and later
    // ones are ignored.
    std::call_once(*once, [&] { promise->set_value(std::move(result)); });
  };
  bool posted = post([this, label = std::string(label), command = std::string(command),
                      args = std::string(args_json), reply] { host_.page_call(label, command, args, reply); });
  // No job will ever answer in this case, so the future is completed here with an error, quoted as
  // a JSON string.
  if (!posted) reply(InvokeResult{false, "\"the main loop has ended\""});
  return future;
}

// ---------------------------------------------------------------- windows

WindowResult<void> HeadlessBackend::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(config.label)) return std::unexpected(fmt::format("a window labelled {} already exists", config.label));
  HeadlessWindowState w;
  w.config = config;
  w.visible = config.visible;
  // A window created hidden does not take focus, whatever its config asks.
  w.focused = config.visible && config.focus;
  w.min_size = config.min_size;
  double s = options_.monitors.empty() ? 1.0 : options_.monitors[0].scale_factor;
  // The config is in logical units and the state in physical pixels: 800x600 on a first monitor of
  // scale 2 is stored as 1600x1200. With no monitors the scale is 1.
  w.inner = {config.width * s, config.height * s};
  if (config.position) w.position = {config.position->x * s, config.position->y * s};
  windows_.emplace(config.label, std::move(w));
  // Keeps creation order for window_labels; it has to change together with windows_, here and in
  // destroy_window.
  window_order_.push_back(config.label);
  record("create " + config.label);
  return {};
}

bool HeadlessBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  return window_order_;
}

WindowResult<void> HeadlessBackend::destroy_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(not_found(label));
    windows_.erase(it);
    std::erase(window_order_, std::string(label));
    record("destroy " + std::string(label));
  }
  // The event follows the removal and the release of the lock, so a handler already finds
  // has_window false and can create a window with the same label.
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  host_.window_event(label, event);
  return {};
}

// Expands to plain statements in the method's own scope, so the lock lasts until the method
// returns and w stays valid. A do-while wrapper would release it too early. The hidden return
// needs a method that returns a WindowResult, and the names allow one use per scope.
#define HEADLESS_WINDOW(w, label)         \
  std::lock_guard lock(mutex_);           \
  HeadlessWindowState* w = find(label);   \
  if (!w) return std::unexpected(not_found(label))

WindowResult<void> HeadlessBackend::show(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  w->visible = true;
  record("show " + std::string(label));
  return {};
}

// Hiding also drops focus, and a later show does not give it back.
WindowResult<void> HeadlessBackend::hide(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  w->visible = false;
  w->focused = false;
  record("hide " + std::string(label));
  return {};
}

WindowResult<void> HeadlessBackend::set_focus(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  // Focus is exclusive, so it is cleared everywhere before this window takes it.
  for (auto& [_, other] : windows_) other.focused = false;
  w->focused = true;
  record("set_focus " + std::string(label));
  return {};
}

WindowResult<void> HeadlessBackend::unminimize(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  w->minimized = false;
  record("unminimize " + std::string(label));
  return {};
}

WindowResult<void> HeadlessBackend::minimize(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  w->minimized = true;
  w->focused = false;
  record("minimize " + std::string(label));
  return {};
}

// No stacking order is kept; the call only checks the label and is recorded.
WindowResult<void> HeadlessBackend::bring_to_front(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  record("bring_to_front " + std::string(label));
  return {};
}

WindowResult<bool> HeadlessBackend::is_visible(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return w->visible;
}
WindowResult<bool> HeadlessBackend::is_minimized(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return w->minimized;
}
// No command here changes this flag; set_window_state is the way to set it.
WindowResult<bool> HeadlessBackend::is_maximized(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return w->maximized;
}
WindowResult<bool> HeadlessBackend::is_fullscreen(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return w->fullscreen;
}
WindowResult<bool> HeadlessBackend::is_focused(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return w->focused;
}

WindowResult<PhysicalSize> HeadlessBackend::inner_size(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return w->inner;
}

// The frame insets are logical and get scaled: an inner size of 1600x1200 at scale 2 with insets
// of 10x30 gives 1620x1260. An undecorated window has no frame, so its inner size is returned.
WindowResult<PhysicalSize> HeadlessBackend::outer_size(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  double s = scale_of(*w);
  if (!w->config.decorations) return w->inner;
  return PhysicalSize{w->inner.width + options_.frame_insets.width * s,
                      w->inner.height + options_.frame_insets.height * s};
}

WindowResult<PhysicalPosition> HeadlessBackend::outer_position(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return w->position;
}

WindowResult<double> HeadlessBackend::scale_factor(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  return scale_of(*w);
}

// Two kinds of nothing: an unknown window is an error, while a window whose monitor index is
// outside the list succeeds with an empty optional.
WindowResult<std::optional<Monitor>> HeadlessBackend::current_monitor(std::string_view label) {
  HEADLESS_WINDOW(w, label);
  if (w->monitor >= options_.monitors.size()) return std::optional<Monitor>{};
  return std::optional<Monitor>{options_.monitors[w->monitor]};
}

std::optional<Monitor> HeadlessBackend::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (options_.monitors.empty()) return std::nullopt;
  return options_.monitors.front();
}

std::vector<Monitor> HeadlessBackend::monitors() {
  std::lock_guard lock(mutex_);
  return options_.monitors;
}

WindowResult<void> HeadlessBackend::set_size(std::string_view label, LogicalSize size) {
  HEADLESS_WINDOW(w, label);
  double s = scale_of(*w);
  double width = size.width, height = size.height;
  // The minimum is applied to each side in logical units, before scaling. With a minimum of
  // 400x300 and scale 2, a request for 300x200 stores 800x600, while the record shows the
  // requested 300x200.
  if (w->min_size) {
    width = std::max(width, w->min_size->width);
    height = std::max(height, w->min_size->height);
  }
  w->inner = {width * s, height * s};
  record(fmt::format("set_size {} {}x{}", label, num(size.width), num(size.height)));
  return {};
}

// Takes effect at the next set_size; the current size is left as it is. An empty size removes the
// limit.
WindowResult<void> HeadlessBackend::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  HEADLESS_WINDOW(w, label);
  w->min_size = size;
  if (size)
    record(fmt::format("set_min_size {} {}x{}", label, num(size->width), num(size->height)));
  else
    record(fmt::format("set_min_size {} none", label));
  return {};
}

WindowResult<void> HeadlessBackend::set_position(std::string_view label, LogicalPosition position) {
  HEADLESS_WINDOW(w, label);
  double s = scale_of(*w);
  // Stored in physical pixels, while the record keeps the logical values of the request.
  w->position = {position.x * s, position.y * s};
  record(fmt::format("set_position {} {},{}", label, num(position.x), num(position.y)));
  return {};
}

WindowResult<void> HeadlessBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  HEADLESS_WINDOW(w, label);
  w->fullscreen = fullscreen;
  record(fmt::format("set_fullscreen {} {}", label, fullscreen));
  return {};
}

// Deliveries go to events_ and to the file with the prefix "event"; they do not appear in calls().
WindowResult<void> HeadlessBackend::deliver_event(std::string_view label, std::string_view event,
                                                  std::string_view payload_json) {
  HEADLESS_WINDOW(w, label);
  write_record_line(fmt::format("event {} {} {}", label, event, payload_json));
  events_.push_back(DeliveredEvent{std::string(label), std::string(event), std::string(payload_json)});
  return {};
}

#undef HEADLESS_WINDOW

// Answers with an error before returning, on the caller's thread and without looking up the label.
void HeadlessBackend::evaluate_script(std::string_view label, std::string_view,
                                      std::function<void(WindowResult<std::string>)> done) {
  done(std::unexpected(std::string("the headless backend runs no page scripts")));
}

WindowResult<std::optional<std::string>> HeadlessBackend::read_clipboard_text() {
  std::lock_guard lock(mutex_);
  if (clipboard_fails_) return std::unexpected(std::string("clipboard unavailable"));
  return clipboard_;
}

WindowResult<void> HeadlessBackend::write_clipboard_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  // A simulated failure leaves the earlier text in place, so it can be read again once the failure
  // is switched off.
  if (clipboard_fails_) return std::unexpected(std::string("clipboard unavailable"));
  clipboard_ = std::string(text);
  return {};
}

// Only notes the address and launches nothing. It is kept in opened_urls_ and written with the
// prefix "open", apart from the call list.
WindowResult<void> HeadlessBackend::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  write_record_line(fmt::format("open {}", url));
  opened_urls_.emplace_back(url);
  return {};
}

// Adds behind answers still waiting, including those from the environment. Save, folder and open
// dialogs take from this one queue in the order they are shown.
void HeadlessBackend::script_save_dialog(std::vector<std::string> answers) {
  std::lock_guard lock(mutex_);
  for (auto& a : answers) save_answers_.push_back(std::move(a));
}

// Records the dialog and uses up one scripted answer. "path:/tmp/a.txt" gives the location
// /tmp/a.txt, "url:" a location from the rest, and "fail:" an error with the rest as its message.
// Other text, or an empty queue, counts as a cancel: a success holding no location.
SaveDialogAnswer HeadlessBackend::next_dialog_answer(std::string call) {
  std::string answer = "cancel";
  {
    std::lock_guard lock(mutex_);
    record(std::move(call));
    if (!save_answers_.empty()) {
      answer = std::move(save_answers_.front());
      save_answers_.pop_front();
    }
  }
  const std::string_view a(answer);
  if (a.starts_with("path:")) return std::optional<FileLocation>(FileLocation::from_path(std::string(a.substr(5))));
  if (a.starts_with("url:")) return std::optional<FileLocation>(FileLocation::from_url(std::string(a.substr(4))));
  if (a.starts_with("fail:")) return std::unexpected(std::string(a.substr(5)));
  return std::optional<FileLocation>();
}

namespace {

// "Name:ext,ext;Name:ext" as the recorded dialog calls list their filters.
template <class Filters>
std::string filters_text(const Filters& filters) {
  std::string out;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) out += ';';
    out += filters[i].name + ':';
    for (std::size_t k = 0; k < filters[i].extensions.size(); ++k) out += (k > 0 ? "," : "") + filters[i].extensions[k];
  }
  return out;
}

}  // namespace

// Optional parts appear only when set, for example "save_dialog name=a.txt filters=Text:txt,md
// dir=/tmp"; a missing file name leaves "name=" empty.
void HeadlessBackend::show_save_dialog(const SaveDialogOptions& options, std::function<void(SaveDialogAnswer)> done) {
  std::string call = "save_dialog name=" + options.file_name.value_or("") + " filters=" + filters_text(options.filters);
  if (options.title) call += " title=" + *options.title;
  if (options.directory) call += " dir=" + options.directory->string();
  if (options.parent) call += " parent=" + *options.parent;
  // The callback runs before this method returns, on the caller's thread, with mutex_ already
  // released by next_dialog_answer, so it can use the backend.
  done(next_dialog_answer(std::move(call)));
}

void HeadlessBackend::show_folder_dialog(std::function<void(SaveDialogAnswer)> done) {
  done(next_dialog_answer("folder_dialog"));
}

// Answers like the save dialog; "directory=1" in the record marks a request for a folder and
// "directory=0" one for a file.
void HeadlessBackend::show_open_dialog(const OpenDialogOptions& options, std::function<void(SaveDialogAnswer)> done) {
  std::string call =
      std::string("open_dialog directory=") + (options.directory ? "1" : "0") + " filters=" + filters_text(options.filters);
  if (options.title) call += " title=" + *options.title;
  if (options.parent) call += " parent=" + *options.parent;
  done(next_dialog_answer(std::move(call)));
}

}  // namespace orvalo::shell
