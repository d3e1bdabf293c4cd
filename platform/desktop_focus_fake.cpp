#include "platform/desktop_focus_fake.h"

namespace orvalo::platform {
namespace {

class FakeAccessible final : public AccessibleElement {
 public:
  FakeAccessible(FakeElement spec, std::shared_ptr<std::vector<long long>> timeouts, std::mutex& mutex)
      : spec_(std::move(spec)), timeouts_(std::move(timeouts)), mutex_(mutex) {}

  void set_messaging_timeout(std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    timeouts_->push_back(timeout.count());
  }
  std::optional<std::string> string_attribute(std::string_view name) override {
    auto it = spec_.attributes.find(name);
    if (it == spec_.attributes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<TextRange> selected_text_range() override { return spec_.range; }
  std::optional<std::int32_t> pid() override { return spec_.pid; }

 private:
  FakeElement spec_;
  std::shared_ptr<std::vector<long long>> timeouts_;
  std::mutex& mutex_;
};

}  // namespace

std::expected<ActiveWindow, std::string> FakeDesktopFocus::active_window() {
  std::lock_guard lock(mutex_);
  if (!active_) return std::unexpected(std::string("no window has the focus"));
  return *active_;
}

std::optional<ActiveWindow> FakeDesktopFocus::window_of_pid(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w.pid == pid) return w;
  }
  if (active_ && active_->pid == pid) return active_;
  return std::nullopt;
}

std::expected<std::unique_ptr<AccessibleElement>, std::string> FakeDesktopFocus::focused_element() {
  std::lock_guard lock(mutex_);
  ++focus_lookups_;
  std::optional<FakeElement> answer = focus_;
  if (!focus_answers_.empty()) {
    answer = focus_answers_.front();
    focus_answers_.erase(focus_answers_.begin());
  }
  if (!answer) return std::unexpected(std::string("the application has no focused element"));
  return std::unique_ptr<AccessibleElement>(std::make_unique<FakeAccessible>(*answer, timeouts_, mutex_));
}

void FakeDesktopFocus::script_focus(std::vector<std::optional<FakeElement>> answers) {
  std::lock_guard lock(mutex_);
  focus_answers_ = std::move(answers);
}

std::expected<std::unique_ptr<AccessibleElement>, std::string> FakeDesktopFocus::focused_element_of(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  ++app_lookups_[pid];
  auto& answers = app_answers_[pid];
  if (answers.empty()) return std::unexpected(std::string("the application has no focused element"));
  auto next = answers.front();
  answers.erase(answers.begin());
  if (!next) return std::unexpected(std::string("the application has no focused element"));
  return std::unique_ptr<AccessibleElement>(std::make_unique<FakeAccessible>(*next, timeouts_, mutex_));
}

std::optional<IconPixels> FakeDesktopFocus::window_icon(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(window);
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeDesktopFocus::executable_name(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = executables_.find(pid);
  if (it == executables_.end()) return std::nullopt;
  return it->second;
}

bool FakeDesktopFocus::accessibility_bus_answers() {
  std::lock_guard lock(mutex_);
  return bus_answers_;
}

bool FakeDesktopFocus::key_listener_opens() {
  std::lock_guard lock(mutex_);
  return key_listener_opens_;
}

void FakeDesktopFocus::set_active_window(std::optional<ActiveWindow> window) {
  std::lock_guard lock(mutex_);
  active_ = std::move(window);
}
void FakeDesktopFocus::add_window(ActiveWindow window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(window));
}
void FakeDesktopFocus::set_focus(std::optional<FakeElement> element) {
  std::lock_guard lock(mutex_);
  focus_ = std::move(element);
}
void FakeDesktopFocus::script_app_focus(std::int32_t pid, std::vector<std::optional<FakeElement>> answers) {
  std::lock_guard lock(mutex_);
  app_answers_[pid] = std::move(answers);
}
void FakeDesktopFocus::set_icon(std::uint64_t window, IconPixels icon) {
  std::lock_guard lock(mutex_);
  icons_[window] = std::move(icon);
}
void FakeDesktopFocus::set_executable(std::int32_t pid, std::string name) {
  std::lock_guard lock(mutex_);
  executables_[pid] = std::move(name);
}
void FakeDesktopFocus::set_bus_answers(bool answers) {
  std::lock_guard lock(mutex_);
  bus_answers_ = answers;
}
void FakeDesktopFocus::set_key_listener_opens(bool opens) {
  std::lock_guard lock(mutex_);
  key_listener_opens_ = opens;
}
int FakeDesktopFocus::focus_lookups() const {
  std::lock_guard lock(mutex_);
  return focus_lookups_;
}
int FakeDesktopFocus::app_focus_lookups(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto it = app_lookups_.find(pid);
  return it == app_lookups_.end() ? 0 : it->second;
}
std::vector<long long> FakeDesktopFocus::timeouts_set() const {
  std::lock_guard lock(mutex_);
  return *timeouts_;
}

}  // namespace orvalo::platform
