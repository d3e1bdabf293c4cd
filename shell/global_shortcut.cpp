/*
 * Turns shortcut text into modifiers and a key, and keeps a table of handlers in step with key
 * grabs on an X11 connection. Registering enters the handler first and then grabs on the main
 * thread, while unregistering releases the grab first and then drops the handler. A press or
 * release comes back from the connection as an id, which is looked up in the table to find the
 * handler to call. The table and the connection have a mutex each, and no function here holds both
 * at once.
 */
#include "shell/global_shortcut.h"

#include <fmt/format.h>

#include <vector>

#include "logging/log.h"
#include "platform/x11_global_keys.h"
#include "shell/app.h"

namespace orvalo::shell {
namespace {

constexpr std::string_view kTarget = "orvalo_shell::global_shortcut";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<unsigned> modifier_named(std::string_view name) {
  if (name == "alt" || name == "option") return Shortcut::ALT;
  if (name == "ctrl" || name == "control") return Shortcut::CONTROL;
  if (name == "shift") return Shortcut::SHIFT;
  if (name == "cmd" || name == "command" || name == "super" || name == "win" || name == "windows" || name == "meta")
    return Shortcut::SUPER;
  return std::nullopt;
}

bool is_mouse_button(nimbo_keys::Key key) {
  using nimbo_keys::Key;
  return key == Key::MouseLeft || key == Key::MouseRight || key == Key::MouseMiddle || key == Key::MouseX1 ||
         key == Key::MouseX2;
}

// Shortcut and X11GlobalKeys each define their own flags, so every bit is translated by name
// rather than passed on as a number.
unsigned grab_modifiers(unsigned m) {
  unsigned out = 0;
  if (m & Shortcut::SHIFT) out |= platform::X11GlobalKeys::SHIFT;
  if (m & Shortcut::CONTROL) out |= platform::X11GlobalKeys::CONTROL;
  if (m & Shortcut::ALT) out |= platform::X11GlobalKeys::ALT;
  if (m & Shortcut::SUPER) out |= platform::X11GlobalKeys::SUPER;
  return out;
}

}  // namespace

std::string Shortcut::text() const {
  std::string out;
  for (auto [flag, name] : {std::pair{CONTROL, "ctrl"}, {ALT, "alt"}, {SHIFT, "shift"}, {SUPER, "super"}}) {
    if (modifiers & flag) out += std::string(name) + "+";
  }
  return out + lower(nimbo_keys::display_name(key));
}

// Reads one piece per turn: "Ctrl + Alt+D" sets CONTROL (2), then ALT (4), giving modifiers 6, and
// then the key. Order is free, and a repeated modifier such as "ctrl+control+a" just sets the same
// bit again.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  if (trim(text).empty()) return std::unexpected(std::string("empty shortcut"));
  Shortcut shortcut;
  std::optional<std::string> key_piece;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    const auto raw = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    const auto name = lower(raw);
    // An empty piece is an error, so "ctrl+", "+a" and "ctrl++" are refused, and a plus sign can't
    // be written as the key itself.
    if (name.empty()) return std::unexpected(fmt::format("unknown key or modifier '{}'", raw));
    if (auto m = modifier_named(name)) {
      shortcut.modifiers |= *m;
    } else {
      auto key = nimbo_keys::key_from_name(name);
      if (!key || is_mouse_button(*key)) return std::unexpected(fmt::format("unknown key or modifier '{}'", raw));
      // Refused even when both name the same key, as in "a+a".
      if (key_piece) return std::unexpected(fmt::format("more than one key: '{}' and '{}'", *key_piece, raw));
      key_piece = std::string(raw);
      shortcut.key = *key;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key_piece) return std::unexpected(std::string("no key in the shortcut"));
  return shortcut;
}

GlobalShortcutService::GlobalShortcutService(App& app) : app_(app) {}

GlobalShortcutService::~GlobalShortcutService() {
  std::unique_ptr<platform::X11GlobalKeys> keys;
  {
    std::lock_guard lock(keys_mutex_);
    // Taken out under the lock but destroyed after it is released. The handler table outlives this
    // body, so a delivery still running during the join can finish its lookup.
    keys = std::move(keys_);
  }
  keys.reset();  // joins the reader, which may be delivering to a handler
}

bool GlobalShortcutService::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return handlers_.contains(shortcut.id());
}

std::expected<void, std::string> GlobalShortcutService::register_shortcut(const Shortcut& shortcut,
                                                                          ShortcutHandler handler) {
  {
    std::lock_guard lock(mutex_);
    if (handlers_.contains(shortcut.id())) return std::unexpected(std::string("already registered"));
    // Taken before the grab so that a press right after it finds its handler.
    handlers_.emplace(shortcut.id(), std::pair{shortcut, std::move(handler)});
  }
  // mutex_ must be free here: this call waits for the main thread, which would never get to the
  // job if it were itself waiting for mutex_.
  auto done = app_.run_on_main([this, shortcut] { return grab_on_main(shortcut); });
  // The outer result says whether the job ran, the inner one whether the grab succeeded; either
  // error reaches the caller.
  std::expected<void, std::string> result = done ? *done : std::unexpected(done.error());
  if (!result) {
    std::lock_guard lock(mutex_);
    // Without this a second attempt would be answered "already registered".
    handlers_.erase(shortcut.id());
    logging::debug(kTarget, "global shortcut {} refused: {}", shortcut.text(), result.error());
  }
  return result;
}

std::expected<void, std::string> GlobalShortcutService::unregister_shortcut(const Shortcut& shortcut) {
  {
    std::lock_guard lock(mutex_);
    if (!handlers_.contains(shortcut.id())) return std::unexpected(std::string("not registered"));
  }
  auto done = app_.run_on_main([this, shortcut] { return ungrab_on_main(shortcut); });
  std::expected<void, std::string> result = done ? *done : std::unexpected(done.error());
  std::lock_guard lock(mutex_);
  // If the ungrab fails the handler stays, and is_registered() goes on returning true.
  if (result) handlers_.erase(shortcut.id());
  return result;
}

std::expected<void, std::string> GlobalShortcutService::grab_on_main(const Shortcut& shortcut) {
  std::lock_guard lock(keys_mutex_);
  if (!keys_) {
    auto opened = platform::X11GlobalKeys::open({}, [this](std::uint64_t id, bool pressed) { deliver(id, pressed); });
    // keys_ stays empty on failure, so the next registration tries to open the connection again.
    if (!opened) return std::unexpected(opened.error());
    keys_ = std::move(*opened);
  }
  return keys_->grab(shortcut.id(), grab_modifiers(shortcut.modifiers), shortcut.key);
}

std::expected<void, std::string> GlobalShortcutService::ungrab_on_main(const Shortcut& shortcut) {
  std::lock_guard lock(keys_mutex_);
  if (!keys_ || !keys_->ungrab(shortcut.id())) return std::unexpected(std::string("not registered"));
  return {};
}

void GlobalShortcutService::deliver(std::uint64_t id, bool pressed) {
  std::pair<Shortcut, ShortcutHandler> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(static_cast<std::uint32_t>(id));
    if (it == handlers_.end()) return;
    // Copied so that the handler runs without mutex_, which isn't recursive: it may then call
    // is_registered() or unregister its own shortcut, and the copy outlives the erased entry.
    entry = it->second;
  }
  entry.second(app_, entry.first, pressed ? ShortcutState::Pressed : ShortcutState::Released);
}

GlobalShortcutService& global_shortcuts(App& app) {
  if (auto existing = app.state().try_get<GlobalShortcutService>()) return *existing;
  app.manage(std::make_shared<GlobalShortcutService>(app));
  return *app.state().try_get<GlobalShortcutService>();
}

}  // namespace orvalo::shell
