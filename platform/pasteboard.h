// The desktop clipboard (the X CLIPBOARD selection) as plain text, or HTML with a plain-text
// alternative. The process has one owner: `shared_pasteboard()` opens its own X connection and a
// thread that answers other clients' requests (TARGETS, UTF8_STRING, STRING, TEXT and, after an
// HTML write, text/html) and watches, through XFixes, for another client taking the clipboard.
// Reads while we own it answer from our own copy; otherwise they convert the selection and wait
// at most one second. Every call is safe from any thread; none runs on the serving thread.
//
//   auto board = platform::shared_pasteboard();          // error: no display
//   (*board)->write_text("Hello");
//   auto text = (*board)->read_text();                    // nullopt: the clipboard holds no text
//   auto n = (*board)->change_count();                    // moves on every new clipboard owner
//   auto saved = (*board)->read_all(32 << 20);            // every target, e.g. an image
//   (*board)->write_all(*saved);                          // offered again, as it was
//
// The change count is the number of times the CLIPBOARD owner was set since the owner was
// created, as XFixes reports it (any client, ourselves included); without XFixes only our own
// writes count.
#pragma once

#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

// One target of the clipboard with its data as the owner sent it: `type` is the property type's
// name, `format` 8, 16 or 32 and `data` the property's items as Xlib hands them over.
struct ClipboardItem {
  std::string target;
  std::string type;
  int format = 8;
  std::string data;
  bool operator==(const ClipboardItem&) const = default;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual std::uint64_t change_count() = 0;
  // Every target the owner offers (TARGETS, MULTIPLE, TIMESTAMP and the like left out) with its
  // data; empty when nobody owns the clipboard. An error when a target cannot be read whole (sent
  // in parts, no answer) or all of them together exceed `limit` bytes.
  virtual std::expected<std::vector<ClipboardItem>, std::string> read_all(std::size_t limit) = 0;
  // Takes the clipboard and offers exactly `items`.
  virtual std::expected<void, std::string> write_all(std::vector<ClipboardItem> items) = 0;
  virtual std::expected<std::optional<std::string>, std::string> read_text() = 0;
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  virtual std::expected<void, std::string> write_html(std::string_view html, std::string_view text) = 0;
};

// The process's clipboard owner on $DISPLAY, created on first use; a failed creation is retried
// by the next call. A pasteboard set by `set_shared_pasteboard` (tests) is answered instead.
std::expected<std::shared_ptr<Pasteboard>, std::string> shared_pasteboard();
void set_shared_pasteboard(std::shared_ptr<Pasteboard> pasteboard);
// Gives up the clipboard and closes the owner's connection (before a test's X server goes away;
// Xlib ends the process when a connection in use breaks).
void close_shared_pasteboard();

// An in-memory clipboard. `settle_after` makes the next that many reads after a write still see
// the earlier text (a slow clipboard); failures are switched on per operation.
class FakePasteboard final : public Pasteboard {
 public:
  std::expected<std::optional<std::string>, std::string> read_text() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_html(std::string_view html, std::string_view text) override;
  std::uint64_t change_count() override;
  std::expected<std::vector<ClipboardItem>, std::string> read_all(std::size_t limit) override;
  std::expected<void, std::string> write_all(std::vector<ClipboardItem> items) override;

  // Another program writes the clipboard (each counts as a change).
  void foreign_write(std::string text);
  // Another program offers these targets and no text (an image, say).
  void foreign_write_items(std::vector<ClipboardItem> items);
  // The targets on offer after write_all or foreign_write_items (empty after a text write).
  std::vector<ClipboardItem> items() const;
  // Runs `action` after the n-th read from now (1 = after the next read).
  void after_reads(int n, std::function<void()> action);

  struct Write {
    std::string text;
    std::optional<std::string> html;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes() const;
  std::optional<std::string> current() const;
  void set_settle_after(int reads);
  void set_fail_reads(bool fail);
  void set_fail_writes(bool fail);
  int reads() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_, stale_;
  int stale_reads_ = 0, settle_after_ = 0, reads_ = 0;
  bool fail_reads_ = false, fail_writes_ = false;
  std::vector<Write> writes_;
  std::vector<ClipboardItem> items_;
  std::uint64_t changes_ = 0;
  int action_at_ = -1;
  std::function<void()> action_;
};

}  // namespace orvalo::platform
