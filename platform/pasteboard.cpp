// The CLIPBOARD owner: one X connection, one window and one thread that does every Xlib call on
// that connection. Other threads hand it tasks through a queue and a wake-up pipe and wait for the
// answer with a deadline, so a client that never answers a conversion cannot block a caller.
#include "platform/pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace orvalo::platform {

namespace {

constexpr auto kDeadline = std::chrono::seconds(1);

Display* g_display = nullptr;  // our connection, for the error handler
XErrorHandler g_previous_handler = nullptr;
std::atomic<int> g_last_error{0};

int error_handler(Display* display, XErrorEvent* event) {
  if (display == g_display) {
    g_last_error = event->error_code;  // e.g. a requestor window that is already gone
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// UTF-8 to Latin-1 for STRING requests; characters beyond U+00FF become '?'.
std::string latin1(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 2 && i + 1 < s.size()) {
      unsigned cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    } else {
      out.push_back('?');
    }
    i += len;
  }
  return out;
}

// Latin-1 to UTF-8, for owners that only offer STRING.
std::string from_latin1(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

class X11Pasteboard final : public Pasteboard {
 public:
  static std::expected<std::shared_ptr<X11Pasteboard>, std::string> open() {
    const char* name = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected(fmt::format("cannot open the X display '{}'", name ? name : ""));
    return std::shared_ptr<X11Pasteboard>(new X11Pasteboard(display));
  }

  ~X11Pasteboard() override {
    post([this] { stopping_ = true; });
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    else if (thread_.joinable()) thread_.detach();
    close(wake_[0]);
    close(wake_[1]);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  std::expected<std::optional<std::string>, std::string> read_text() override {
    if (broken_) return std::unexpected(std::string("the connection to the X display was lost"));
    {
      std::lock_guard lock(mutex_);
      if (owned_ && !items_) return std::optional<std::string>(text_);
    }
    auto answer = std::make_shared<std::promise<std::expected<std::optional<std::string>, std::string>>>();
    auto future = answer->get_future();
    post([this, answer] { start_text_read(answer, utf8_); });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      return std::unexpected(std::string("the clipboard owner did not answer within 1s"));
    }
    return future.get();
  }

  std::uint64_t change_count() override { return changes_.load(); }

  std::expected<std::vector<ClipboardItem>, std::string> read_all(std::size_t limit) override {
    if (broken_) return std::unexpected(std::string("the connection to the X display was lost"));
    {
      std::lock_guard lock(mutex_);
      if (owned_) {
        std::vector<ClipboardItem> own;
        if (items_) own = *items_;
        else {
          own.push_back({"UTF8_STRING", "UTF8_STRING", 8, text_});
          if (html_text_) own.push_back({"text/html", "text/html", 8, *html_text_});
        }
        return own;
      }
    }
    auto owner = on_thread<bool>([this] { return XGetSelectionOwner(display_, clipboard_) != None; });
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::vector<ClipboardItem>{};
    auto listed = raw_read(targets_);
    if (!listed) return std::unexpected(listed.error());
    if (listed->type == None) return std::unexpected(std::string("the clipboard owner did not list its targets"));
    std::vector<Atom> atoms;
    if (listed->format == 32) {
      const auto* values = reinterpret_cast<const long*>(listed->data.data());
      for (std::size_t i = 0; i < listed->data.size() / sizeof(long); ++i) atoms.push_back(static_cast<Atom>(values[i]));
    }
    std::vector<ClipboardItem> items;
    std::size_t total = 0;
    for (Atom target : atoms) {
      auto names = on_thread<std::pair<std::string, bool>>([this, target] {
        char* name = XGetAtomName(display_, target);
        std::string text = name ? name : "";
        if (name) XFree(name);
        const bool meta = target == targets_ || text == "MULTIPLE" || text == "TIMESTAMP" || text == "SAVE_TARGETS" ||
                          text == "DELETE" || text == "INSERT_SELECTION" || text == "INSERT_PROPERTY" || text.empty();
        return std::pair{text, meta};
      });
      if (!names) return std::unexpected(names.error());
      if (names->second) continue;
      auto raw = raw_read(target);
      if (!raw) return std::unexpected(raw.error());
      if (raw->type == None) continue;  // refused: not on offer after all
      if (raw->type == incr_) {
        return std::unexpected(fmt::format("the clipboard owner sends {} in parts, which is not supported", names->first));
      }
      total += raw->data.size();
      if (total > limit) return std::unexpected(fmt::format("the clipboard holds more than {} bytes", limit));
      auto type = on_thread<std::string>([this, t = raw->type] {
        char* name = XGetAtomName(display_, t);
        std::string text = name ? name : "";
        if (name) XFree(name);
        return text;
      });
      if (!type) return std::unexpected(type.error());
      items.push_back({names->first, *type, raw->format, std::move(raw->data)});
    }
    return items;
  }

  std::expected<void, std::string> write_all(std::vector<ClipboardItem> items) override {
    if (broken_) return std::unexpected(std::string("the connection to the X display was lost"));
    for (const auto& item : items) {
      if (item.data.size() > max_bytes_) {
        return std::unexpected(fmt::format("{} is too large for the clipboard ({} bytes)", item.target, item.data.size()));
      }
    }
    auto answer = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto future = answer->get_future();
    post([this, answer, items = std::move(items)]() mutable {
      std::vector<Served> served;
      for (auto& item : items) {
        Served one;
        one.target = XInternAtom(display_, item.target.c_str(), False);
        one.type = XInternAtom(display_, item.type.c_str(), False);
        one.item = std::move(item);
        served.push_back(std::move(one));
      }
      take_ownership(answer, std::string(), std::nullopt, std::move(served));
    });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      return std::unexpected(std::string("the clipboard thread did not answer within 1s"));
    }
    return future.get();
  }

  bool broken() const { return broken_; }

  std::expected<void, std::string> write_text(std::string_view text) override { return write(std::string(text), std::nullopt); }
  std::expected<void, std::string> write_html(std::string_view html, std::string_view text) override {
    return write(std::string(text), std::string(html));
  }

 private:
  // A property as the owner set it; type None when the owner refused the conversion.
  struct Raw {
    Atom type = None;
    int format = 0;
    std::string data;
  };
  using ReadAnswer = std::shared_ptr<std::promise<std::expected<std::optional<std::string>, std::string>>>;

  explicit X11Pasteboard(Display* display) : display_(display) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    g_display = display_;
    // A lost connection ends the serving loop instead of the process.
    XSetIOErrorExitHandler(display_, [](Display*, void* self) { static_cast<X11Pasteboard*>(self)->broken_ = true; }, this);
    if (!g_previous_handler) g_previous_handler = XSetErrorHandler(error_handler);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    text_atom_ = XInternAtom(display_, "TEXT", False);
    html_ = XInternAtom(display_, "text/html", False);
    incr_ = XInternAtom(display_, "INCR", False);
    for (int i = 0; i < 8; ++i) {
      properties_.push_back(XInternAtom(display_, fmt::format("ORVALO_CLIPBOARD_{}", i).c_str(), False));
    }
    int error_base = 0;
    if (XFixesQueryExtension(display_, &fixes_event_, &error_base)) {
      XFixesSelectSelectionInput(display_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    } else {
      fixes_event_ = -1;
    }
    max_bytes_ = static_cast<std::size_t>(std::max(XExtendedMaxRequestSize(display_), XMaxRequestSize(display_))) * 4 - 64;
    XFlush(display_);
    thread_ = std::thread([this] { serve(); });
  }

  std::expected<void, std::string> write(std::string text, std::optional<std::string> html) {
    if (broken_) return std::unexpected(std::string("the connection to the X display was lost"));
    if (text.size() > max_bytes_ || (html && html->size() > max_bytes_)) {
      return std::unexpected(fmt::format("the text is too large for the clipboard ({} bytes)", text.size()));
    }
    auto answer = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto future = answer->get_future();
    post([this, answer, text = std::move(text), html = std::move(html)]() mutable {
      take_ownership(answer, std::move(text), std::move(html), std::nullopt);
    });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      return std::unexpected(std::string("the clipboard thread did not answer within 1s"));
    }
    return future.get();
  }

  // One saved target as it is served again.
  struct Served {
    Atom target = None;
    Atom type = None;
    ClipboardItem item;
  };

  // Serving thread: offers the text (and HTML), or exactly the saved items.
  void take_ownership(const std::shared_ptr<std::promise<std::expected<void, std::string>>>& answer, std::string text,
                      std::optional<std::string> html, std::optional<std::vector<Served>> items) {
    {
      std::lock_guard lock(mutex_);
      text_ = std::move(text);
      html_text_ = std::move(html);
      served_ = items ? std::move(*items) : std::vector<Served>{};
      items_.reset();
      if (items) {
        items_.emplace();
        for (const auto& s : served_) items_->push_back(s.item);
      }
    }
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    bool owner = XGetSelectionOwner(display_, clipboard_) == window_;
    if (fixes_event_ < 0) ++changes_;
    {
      std::lock_guard lock(mutex_);
      owned_ = owner;
    }
    if (owner) answer->set_value({});
    else answer->set_value(std::unexpected(std::string("another client kept the clipboard")));
  }

  // Runs `fn` on the serving thread and waits for its value (at most the deadline).
  template <typename T>
  std::expected<T, std::string> on_thread(std::function<T()> fn) {
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    post([answer, fn = std::move(fn)] { answer->set_value(fn()); });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      return std::unexpected(std::string("the clipboard thread did not answer within 1s"));
    }
    return future.get();
  }

  // One conversion of CLIPBOARD to `target`; type None when the owner refused it.
  std::expected<Raw, std::string> raw_read(Atom target) {
    auto answer = std::make_shared<std::promise<std::expected<Raw, std::string>>>();
    auto future = answer->get_future();
    post([this, answer, target] { start_read(target, [answer](std::expected<Raw, std::string> r) { answer->set_value(std::move(r)); }); });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      return std::unexpected(std::string("the clipboard owner did not answer within 1s"));
    }
    return future.get();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  }

  void start_read(Atom target, std::function<void(std::expected<Raw, std::string>)> done) {
    Atom property = properties_[next_property_++ % properties_.size()];
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, clipboard_, target, property, window_, CurrentTime);
    XFlush(display_);
    pending_[property] = Pending{std::move(done), target};
  }

  // A text read: UTF8_STRING, then STRING once when the owner refuses it.
  void start_text_read(const ReadAnswer& answer, Atom target) {
    start_read(target, [this, answer, target](std::expected<Raw, std::string> raw) {
      if (!raw) return answer->set_value(std::unexpected(raw.error()));
      if (raw->type == None) {
        if (target == utf8_) return start_text_read(answer, XA_STRING);
        return answer->set_value(std::optional<std::string>());
      }
      if (raw->type == incr_) {
        answer->set_value(std::unexpected(std::string("the clipboard owner sends its text in parts, which is not supported")));
      } else if (raw->format != 8) {
        answer->set_value(std::optional<std::string>());
      } else if (raw->type == utf8_ || raw->type == text_atom_) {
        answer->set_value(std::optional<std::string>(std::move(raw->data)));
      } else if (raw->type == XA_STRING) {
        answer->set_value(std::optional<std::string>(from_latin1(raw->data)));
      } else {
        answer->set_value(std::optional<std::string>());
      }
    });
  }

  void finish_read(const XSelectionEvent& event) {
    if (event.property == None) {
      // Refused: the read for this target (the oldest one).
      for (auto p = pending_.begin(); p != pending_.end(); ++p) {
        if (p->second.target == event.target) {
          auto pending = std::move(p->second);
          pending_.erase(p);
          pending.done(Raw{});
          return;
        }
      }
      return;
    }
    auto it = pending_.find(event.property);
    if (it == pending_.end()) return;
    auto pending = std::move(it->second);
    pending_.erase(it);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, event.property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
      pending.done(std::unexpected(std::string("the clipboard could not be read")));
      return;
    }
    Raw raw;
    raw.type = type;
    raw.format = format;
    const std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 0;
    if (data) raw.data.assign(reinterpret_cast<char*>(data), count * unit);
    if (data) XFree(data);
    pending.done(std::move(raw));
  }

  void answer_request(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    Atom property = request.property != None ? request.property : request.target;
    reply.property = None;
    std::string text;
    std::optional<std::string> html;
    bool owned = false, items = false;
    {
      std::lock_guard lock(mutex_);
      owned = owned_;
      text = text_;
      html = html_text_;
      items = items_.has_value();
    }
    if (owned && request.selection == clipboard_) {
      auto put = [&](Atom type, const std::string& bytes) {
        XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        reply.property = property;
      };
      std::vector<Served> served;
      {
        std::lock_guard lock(mutex_);
        if (items_) served = served_;
      }
      const Served* match = nullptr;
      for (const auto& s : served) {
        if (s.target == request.target) match = &s;
      }
      if (items && request.target == targets_) {
        std::vector<Atom> atoms = {targets_};
        for (const auto& s : served) atoms.push_back(s.target);
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (items) {
        if (match) {
          const int format = match->item.format;
          const std::size_t unit = format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 1;
          XChangeProperty(display_, request.requestor, property, match->type, format, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(match->item.data.data()),
                          static_cast<int>(match->item.data.size() / unit));
          reply.property = property;
        }
      } else if (request.target == targets_) {
        std::vector<Atom> atoms = {targets_, utf8_, XA_STRING, text_atom_};
        if (html) atoms.push_back(html_);
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (request.target == utf8_ || request.target == text_atom_) {
        put(utf8_, text);
      } else if (request.target == XA_STRING) {
        put(XA_STRING, latin1(text));
      } else if (request.target == html_ && html) {
        put(html_, *html);
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  void lost_ownership() {
    std::lock_guard lock(mutex_);
    owned_ = false;
    text_.clear();
    html_text_.reset();
    items_.reset();
    served_.clear();
  }

  void serve() {
    int fd = ConnectionNumber(display_);
    while (!stopping_ && !broken_) {
      while (!broken_ && XPending(display_) > 0 && !stopping_) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) {
          answer_request(event.xselectionrequest);
        } else if (event.type == SelectionNotify) {
          finish_read(event.xselection);
        } else if (event.type == SelectionClear) {
          if (event.xselectionclear.selection == clipboard_) lost_ownership();
        } else if (fixes_event_ >= 0 && event.type == fixes_event_ + XFixesSelectionNotify) {
          auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
          if (notify->selection == clipboard_) ++changes_;
          if (notify->selection == clipboard_ && notify->owner != window_) lost_ownership();
        }
      }
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(tasks_mutex_);
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      if (stopping_ || broken_) break;
      if (!tasks.empty() || XPending(display_) > 0) continue;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        while (::read(wake_[0], buffer, sizeof buffer) > 0) {
        }
      }
    }
    for (auto& [property, pending] : pending_) pending.done(std::unexpected(std::string("the clipboard closed")));
    pending_.clear();
  }

  struct Pending {
    std::function<void(std::expected<Raw, std::string>)> done;
    Atom target;
  };

  Display* display_;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, text_atom_ = 0, html_ = 0, incr_ = 0;
  std::vector<Atom> properties_;
  std::size_t next_property_ = 0;
  int fixes_event_ = -1;
  std::size_t max_bytes_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  bool stopping_ = false;  // serving thread only
  std::atomic<bool> broken_{false};

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<Atom, Pending> pending_;  // serving thread only

  std::atomic<std::uint64_t> changes_{0};

  std::mutex mutex_;
  bool owned_ = false;
  std::string text_;
  std::optional<std::string> html_text_;
  std::optional<std::vector<ClipboardItem>> items_;  // set while saved targets are offered
  std::vector<Served> served_;
};

std::mutex g_shared_mutex;
std::shared_ptr<Pasteboard> g_override;
// Never destroyed: the owner serves until the process ends.
std::shared_ptr<X11Pasteboard>* g_shared = new std::shared_ptr<X11Pasteboard>();

}  // namespace

std::expected<std::shared_ptr<Pasteboard>, std::string> shared_pasteboard() {
  std::lock_guard lock(g_shared_mutex);
  if (g_override) return g_override;
  if (!*g_shared || (*g_shared)->broken()) {
    auto opened = X11Pasteboard::open();
    if (!opened) return std::unexpected(opened.error());
    if (*g_shared) new std::shared_ptr<X11Pasteboard>(std::move(*g_shared));  // a lost one is left to its thread
    *g_shared = *opened;
  }
  return *g_shared;
}

void close_shared_pasteboard() {
  std::shared_ptr<X11Pasteboard> closing;
  {
    std::lock_guard lock(g_shared_mutex);
    closing = std::move(*g_shared);
    g_shared->reset();
  }
}

void set_shared_pasteboard(std::shared_ptr<Pasteboard> pasteboard) {
  std::lock_guard lock(g_shared_mutex);
  g_override = std::move(pasteboard);
}

std::expected<std::optional<std::string>, std::string> FakePasteboard::read_text() {
  std::function<void()> action;
  std::expected<std::optional<std::string>, std::string> result;
  {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (fail_reads_) result = std::unexpected(std::string("clipboard unavailable"));
    else if (stale_reads_ > 0) {
      --stale_reads_;
      result = stale_;
    } else {
      result = text_;
    }
    if (action_ && --action_at_ == 0) action.swap(action_);
  }
  if (action) action();
  return result;
}

std::expected<void, std::string> FakePasteboard::write_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (fail_writes_) return std::unexpected(std::string("clipboard unavailable"));
  ++changes_;
  items_.clear();
  stale_ = text_;
  stale_reads_ = settle_after_;
  text_ = std::string(text);
  writes_.push_back({std::string(text), std::nullopt});
  return {};
}

std::expected<void, std::string> FakePasteboard::write_html(std::string_view html, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (fail_writes_) return std::unexpected(std::string("clipboard unavailable"));
  ++changes_;
  items_.clear();
  stale_ = text_;
  stale_reads_ = settle_after_;
  text_ = std::string(text);
  writes_.push_back({std::string(text), std::string(html)});
  return {};
}

void FakePasteboard::foreign_write(std::string text) {
  std::lock_guard lock(mutex_);
  ++changes_;
  items_.clear();
  text_ = std::move(text);
  stale_reads_ = 0;
}
void FakePasteboard::foreign_write_items(std::vector<ClipboardItem> items) {
  std::lock_guard lock(mutex_);
  ++changes_;
  items_ = std::move(items);
  text_.reset();
  stale_reads_ = 0;
}
std::vector<ClipboardItem> FakePasteboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}
std::uint64_t FakePasteboard::change_count() {
  std::lock_guard lock(mutex_);
  return changes_;
}
std::expected<std::vector<ClipboardItem>, std::string> FakePasteboard::read_all(std::size_t limit) {
  std::lock_guard lock(mutex_);
  if (fail_reads_) return std::unexpected(std::string("clipboard unavailable"));
  std::vector<ClipboardItem> out = items_;
  if (out.empty() && text_) out.push_back({"UTF8_STRING", "UTF8_STRING", 8, *text_});
  std::size_t total = 0;
  for (const auto& item : out) total += item.data.size();
  if (total > limit) return std::unexpected(fmt::format("the clipboard holds {} bytes, more than {}", total, limit));
  return out;
}
std::expected<void, std::string> FakePasteboard::write_all(std::vector<ClipboardItem> items) {
  std::lock_guard lock(mutex_);
  if (fail_writes_) return std::unexpected(std::string("clipboard unavailable"));
  ++changes_;
  text_.reset();
  for (const auto& item : items) {
    if (item.target == "UTF8_STRING") text_ = item.data;
  }
  items_ = std::move(items);
  stale_reads_ = 0;
  return {};
}
void FakePasteboard::after_reads(int n, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  action_at_ = n;
  action_ = std::move(action);
}
std::vector<FakePasteboard::Write> FakePasteboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}
std::optional<std::string> FakePasteboard::current() const {
  std::lock_guard lock(mutex_);
  return text_;
}
void FakePasteboard::set_settle_after(int reads) {
  std::lock_guard lock(mutex_);
  settle_after_ = reads;
}
void FakePasteboard::set_fail_reads(bool fail) {
  std::lock_guard lock(mutex_);
  fail_reads_ = fail;
}
void FakePasteboard::set_fail_writes(bool fail) {
  std::lock_guard lock(mutex_);
  fail_writes_ = fail;
}
int FakePasteboard::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace orvalo::platform
