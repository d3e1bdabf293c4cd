#include "platform/x11_global_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_source_x11.h"
#include "platform/x11_support.h"

namespace orvalo::platform {
namespace {

std::string describe_x_error(int code) {
  if (code == BadAccess) return "the key combination is already grabbed by another X client (BadAccess)";
  if (code == BadValue) return "the X server refused the key or modifiers (BadValue)";
  return "the X server refused the grab (error " + std::to_string(code) + ")";
}

class X11GlobalKeysImpl final : public X11GlobalKeys {
 public:
  X11GlobalKeysImpl(Display* display, Callback on_event) : display_(display), on_event_(std::move(on_event)) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    root_ = DefaultRootWindow(display_);
    watch_x_errors(display_);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    masks_ = x_modifier_masks(display_);
    XSync(display_, False);
    reader_ = std::thread([this] { read_loop(); });
  }

  ~X11GlobalKeysImpl() override {
    stop_ = true;
    wake();
    if (reader_.joinable()) reader_.join();
    {
      std::lock_guard lock(mutex_);
      for (const auto& [token, entry] : grabs_) release(entry);
      grabs_.clear();
      XSync(display_, False);
      unwatch_x_errors(display_);
      XCloseDisplay(display_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  std::expected<void, std::string> grab(std::uint64_t token, unsigned modifiers, nimbo_keys::Key key) override {
    const auto keycodes = x11_keycodes_for(key);
    if (keycodes.empty()) return std::unexpected(std::string("the key has no key code on this keyboard"));
    std::expected<void, std::string> result;
    {
      std::lock_guard lock(mutex_);
      if (grabs_.contains(token)) return std::unexpected(std::string("the token is already grabbed"));
      Entry entry;
      entry.mask = mask_of(modifiers);
      for (unsigned kc : keycodes) {
        for (unsigned extra : variants()) {
          XGrabKey(display_, static_cast<int>(kc), entry.mask | extra, root_, False, GrabModeAsync, GrabModeAsync);
          if (const int code = x_request_error(display_)) {
            release(entry);
            XSync(display_, False);
            result = std::unexpected(describe_x_error(code));
            break;
          }
          entry.held.insert({kc, entry.mask | extra});
        }
        if (!result) break;
        entry.keycodes.insert(kc);
      }
      if (result) grabs_.emplace(token, std::move(entry));
    }
    wake();  // XSync may have queued events the reader has not seen
    return result;
  }

  bool ungrab(std::uint64_t token) override {
    std::lock_guard lock(mutex_);
    auto it = grabs_.find(token);
    if (it == grabs_.end()) return false;
    release(it->second);
    XSync(display_, False);
    down_.erase(token);
    grabs_.erase(it);
    return true;
  }

 private:
  struct Entry {
    unsigned mask = 0;
    std::set<unsigned> keycodes;
    std::set<std::pair<unsigned, unsigned>> held;  // keycode, full mask
  };

  std::vector<unsigned> variants() const {
    return {0u, unsigned(LockMask), masks_.num_lock, unsigned(LockMask) | masks_.num_lock};
  }

  unsigned mask_of(unsigned modifiers) const {
    unsigned mask = 0;
    if (modifiers & SHIFT) mask |= ShiftMask;
    if (modifiers & CONTROL) mask |= ControlMask;
    if (modifiers & ALT) mask |= masks_.alt;
    if (modifiers & SUPER) mask |= masks_.super;
    return mask;
  }

  void release(const Entry& entry) {
    for (const auto& [kc, mask] : entry.held) XUngrabKey(display_, static_cast<int>(kc), mask, root_);
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  // The tokens whose press or release `event` is, as (token, pressed) pairs.
  void take(const XEvent& event, std::vector<std::pair<std::uint64_t, bool>>& out) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const unsigned kc = event.xkey.keycode;
    if (event.type == KeyPress) {
      const unsigned relevant = ShiftMask | ControlMask | masks_.alt | masks_.super;
      const unsigned mask = event.xkey.state & relevant;
      for (const auto& [token, entry] : grabs_) {
        if (entry.mask != mask || !entry.keycodes.contains(kc)) continue;
        if (down_.emplace(token, kc).second) out.emplace_back(token, true);  // a repeat is no new press
      }
      return;
    }
    for (auto it = down_.begin(); it != down_.end();) {
      if (it->second != kc) {
        ++it;
        continue;
      }
      out.emplace_back(it->first, false);
      it = down_.erase(it);
    }
  }

  void read_loop() {
    const int fd = ConnectionNumber(display_);
    while (!stop_) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, 500) < 0 && errno != EINTR) return;
      std::uint64_t drained;
      while (read(wake_fd_, &drained, sizeof drained) > 0) {
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) return;
      std::vector<std::pair<std::uint64_t, bool>> fired;
      {
        std::lock_guard lock(mutex_);
        while (!stop_ && XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
          take(event, fired);
        }
      }
      for (const auto& [token, pressed] : fired) on_event_(token, pressed);
    }
  }

  Display* display_;
  Callback on_event_;
  int wake_fd_ = -1;
  Window root_ = 0;
  XModifierMasks masks_;
  std::mutex mutex_;  // every use of display_ after the constructor
  std::map<std::uint64_t, Entry> grabs_;
  std::map<std::uint64_t, unsigned> down_;  // token -> the key code that is down
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace

std::expected<std::unique_ptr<X11GlobalKeys>, std::string> X11GlobalKeys::open(std::string display, Callback on_event) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return std::unexpected(std::string("Cannot open the X display"));
  return std::make_unique<X11GlobalKeysImpl>(d, std::move(on_event));
}

}  // namespace orvalo::platform
