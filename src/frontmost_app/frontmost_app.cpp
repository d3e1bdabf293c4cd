/*
 * Answers which application is in front and which element has the focus, through one process-wide
 * DesktopFocus that is created on demand and can be replaced. focused_ui_element asks for the
 * focus directly and, when that fails, identifies the frontmost process and polls it, which can
 * block the caller for about 300 ms of sleeps. That polling happens once per pid. Names, titles
 * and attributes go through cfstring_to_string before they are returned.
 */
#include "frontmost_app/frontmost_app.h"

#include <unistd.h>

#include <mutex>
#include <set>

#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::frontmost_app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::frontmost_app";
constexpr std::string_view kFieldTarget = "orvalo_app_lib::text_field_context";
constexpr std::chrono::milliseconds kMessagingTimeout{400};
constexpr std::chrono::milliseconds kWakeRetryDelay{100};
constexpr int kWakeAttempts = 3;

struct Desktop {
  std::mutex mutex;
  std::shared_ptr<platform::DesktopFocus> focus;
  core::Sleeper* sleeper = nullptr;
};

Desktop& state() {
  static Desktop d;
  return d;
}

core::Sleeper& sleeper() {
  static core::RealSleeper real;
  auto& d = state();
  std::lock_guard lock(d.mutex);
  // The reference is used after the lock is released, so a sleeper given to set_desktop must
  // outlive any wait in progress.
  return d.sleeper ? *d.sleeper : real;
}

// Process ids whose focus lookup has been retried; only grows.
std::mutex g_wake_mutex;
std::set<std::int32_t> g_wake_pids;

std::string chars(const std::optional<std::string>& text) {
  // Keeps the text itself out of the log: a title "Notes" is written as Some(<5 chars>).
  return text ? fmt::format("Some(<{} chars>)", audio_toolkit::text::char_count(*text)) : std::string("None");
}

}  // namespace

// Callers get their own shared_ptr, so the object they work with stays alive even if set_desktop
// replaces it meanwhile.
std::shared_ptr<platform::DesktopFocus> desktop() {
  auto& d = state();
  std::lock_guard lock(d.mutex);
  if (!d.focus) d.focus = platform::make_desktop_focus();
  return d.focus;
}

void set_desktop(std::shared_ptr<platform::DesktopFocus> focus, core::Sleeper* sleeper) {
  auto& d = state();
  std::lock_guard lock(d.mutex);
  // A null focus makes the next desktop() call create the platform's one again.
  d.focus = std::move(focus);
  d.sleeper = sleeper;
}

void reset_wake_pids_for_tests() {
  std::lock_guard lock(g_wake_mutex);
  g_wake_pids.clear();
}

std::string own_bundle_id() { return std::string(kOwnBundleId); }

bool is_own_app(const FrontmostApp& app) { return app.pid > 0 && app.pid == static_cast<std::int32_t>(::getpid()); }

std::optional<std::string> cfstring_to_string(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  // Cuts at the first NUL: "abc", NUL, "def" gives "abc". Without a NUL, find returns npos and
  // substr keeps the whole text; a leading NUL gives an empty string, not nullopt.
  const auto nul = raw->find('\0');
  return core::lossy_utf8(std::string_view(*raw).substr(0, nul));
}

std::optional<std::string> ax_string_attribute(platform::AccessibleElement& element, std::string_view name) {
  return cfstring_to_string(element.string_attribute(name));
}

std::optional<FrontmostApp> detect_frontmost_app() {
  auto focus = desktop();
  auto window = focus->active_window();
  if (!window) {
    logging::debug(kTarget, "frontmost_app: no frontmost application ({})", window.error());
    return std::nullopt;
  }
  std::optional<std::string> name = cfstring_to_string(window->wm_class);
  // The executable's name stands in for a missing or empty class; if that is empty too, the
  // application counts as not detected.
  if (!name || name->empty()) name = cfstring_to_string(focus->executable_name(window->pid));
  if (!name || name->empty()) {
    logging::debug(kTarget, "frontmost_app: could not read app name");
    return std::nullopt;
  }
  FrontmostApp app;
  app.name = *name;
  app.pid = window->pid;
  // The title is taken only with a positive pid; an application without one is still returned by
  // name.
  if (app.pid > 0) app.window_title = cfstring_to_string(window->title);
  logging::debug(kTarget, "frontmost_app: detected app={}, bundle={}, window={}", app.name, "None",
                 chars(app.window_title));
  return app;
}

std::unique_ptr<platform::AccessibleElement> focused_ui_element() {
  auto focus = desktop();
  auto element = focus->focused_element();
  if (element && *element) {
    (*element)->set_messaging_timeout(kMessagingTimeout);
    return std::move(*element);
  }
  logging::debug(kFieldTarget, "text_field_context: no focused element ({})",
                 element ? std::string("none") : element.error());

  // Applications that build their accessible tree lazily may expose the focus a moment later:
  // retry for this pid, once in the life of the process.
  auto app = detect_frontmost_app();
  if (!app) return nullptr;
  {
    std::lock_guard lock(g_wake_mutex);
    // insert reports false for a pid already present. The pid is recorded before the attempts, so
    // a retry that finds nothing is not repeated either, and the lock is released before the
    // sleeps.
    if (!g_wake_pids.insert(app->pid).second) {
      logging::debug(kFieldTarget,
                     "text_field_context: no focused element and wake already attempted for pid {} — skipping",
                     app->pid);
      return nullptr;
    }
  }
  logging::debug(kFieldTarget, "text_field_context: focus retry for pid {}", app->pid);
  // Each attempt sleeps first, so the lookups come after about 100, 200 and 300 ms. They ask for
  // the focus of this pid, so switching to another application during the wait does not change
  // whose element is returned.
  for (int attempt = 1; attempt <= kWakeAttempts; ++attempt) {
    sleeper().sleep_for(kWakeRetryDelay);
    auto retried = focus->focused_element_of(app->pid);
    if (retried && *retried) {
      logging::debug(kFieldTarget, "text_field_context: focused element resolved after Electron wake (attempt {})",
                     attempt);
      (*retried)->set_messaging_timeout(kMessagingTimeout);
      return std::move(*retried);
    }
  }
  return nullptr;
}

void wait_before_focus_retry() { sleeper().sleep_for(kWakeRetryDelay); }

std::optional<std::string> selected_text_via_ax() {
  auto element = focused_ui_element();
  if (!element) return std::nullopt;
  element->set_messaging_timeout(kMessagingTimeout);
  auto selected = ax_string_attribute(*element, platform::kAttrSelectedText);
  element.reset();
  if (!selected) return std::nullopt;
  // A selection of nothing but whitespace counts as none, and callers get the trimmed text: "
  // word " comes back as "word".
  std::string trimmed(core::unicode_trim(*selected));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace orvalo::frontmost_app
