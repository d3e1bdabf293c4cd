// Many calls to one application over the accessibility bus at once: the requests go out together
// (at most kCallsInFlight unanswered at a time) and the answers are collected in order, so a
// thousand reads cost about what the application needs to answer them, not a thousand round
// trips. For the layer's own sources only; runs on the bus thread (see atspi_session.h), on
// libatspi's connections (the accessibility bus, or its direct one to an application).
//
//   CallBatch batch(atspi_get_a11y_bus());
//   const auto role = batch.add(method(bus, path, kAccessible, "GetRoleName"));
//   const auto name = batch.add(property(bus, path, kAccessible, "Name"));
//   batch.run(deadline);                       // false: the application stopped answering
//   if (auto text = string_of(batch.reply(role))) ...
//
// Every call answers within the messaging timeout and within the batch's deadline, whichever
// comes first. The first call that waits that out ends the batch: the calls still unanswered
// are cancelled and read as unanswered, so a batch waits one timeout at most however many calls
// it holds.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalo::platform::atspi {

inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
inline constexpr const char* kValueInterface = "org.a11y.atspi.Value";
// How many calls of a batch are on their way at once.
inline constexpr std::size_t kCallsInFlight = 256;

using Deadline = std::chrono::steady_clock::time_point;

// Owns one libdbus message (or none).
struct MessageRef {
  DBusMessage* p = nullptr;
  MessageRef() = default;
  explicit MessageRef(DBusMessage* m) : p(m) {}
  ~MessageRef() {
    if (p) dbus_message_unref(p);
  }
  MessageRef(MessageRef&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  MessageRef& operator=(MessageRef&& o) noexcept {
    if (this != &o) {
      if (p) dbus_message_unref(p);
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  DBusMessage* get() const { return p; }
};

// A method call without arguments; none when it cannot be made (a malformed name or path).
MessageRef method(const std::string& bus, const std::string& path, const char* interface, const char* member);
// Text.GetText of the whole text.
MessageRef whole_text(const std::string& bus, const std::string& path);
// Properties.GetAll of one interface.
MessageRef all_properties(const std::string& bus, const std::string& path, const char* interface);
// Properties.Get of one property.
MessageRef property(const std::string& bus, const std::string& path, const char* interface, const char* name);

class CallBatch {
 public:
  explicit CallBatch(DBusConnection* bus) : bus_(bus) {}
  ~CallBatch();
  CallBatch(const CallBatch&) = delete;
  CallBatch& operator=(const CallBatch&) = delete;

  // Queues a call (none queues a call that is answered by nothing), sent on `via` (else the
  // batch's connection); its index for reply().
  std::size_t add(MessageRef call, DBusConnection* via = nullptr);
  std::size_t size() const { return calls_.size(); }
  // Sends the queued calls not sent yet and collects their answers; false when one went
  // unanswered within its time (the application is taken as not answering: the rest are
  // cancelled). Calls queued after a run go out at the next.
  bool run(Deadline deadline);
  // The answer of call `index` when it was a reply (not an error), else null. Owned by the batch.
  DBusMessage* reply(std::size_t index) const;
  // Whether call `index` went unanswered within its time.
  bool unanswered(std::size_t index) const;

 private:
  struct Call {
    MessageRef request;
    DBusConnection* via = nullptr;
    MessageRef answer;
    DBusPendingCall* pending = nullptr;
    std::chrono::steady_clock::time_point sent{};
    std::chrono::milliseconds timeout{0};
    bool timed_out = false;
  };
  bool send(Call& call, Deadline deadline);
  // Waits for the answer of a sent call; false when it ran out of time.
  bool collect(Call& call);
  void cancel(Call& call);

  DBusConnection* bus_;
  std::vector<Call> calls_;
  std::size_t next_ = 0;  // the first call not sent yet
};

// Readers of answers: none when the answer is missing or of another type.
std::optional<std::string> string_of(DBusMessage* reply);               // s
std::optional<std::string> string_property_of(DBusMessage* reply);      // v(s)
// a{sv}: the properties whose values are texts.
std::optional<std::vector<std::pair<std::string, std::string>>> string_properties_of(DBusMessage* reply);
std::optional<double> double_property_of(DBusMessage* reply);           // v(d), also other numbers
std::optional<std::int32_t> int_property_of(DBusMessage* reply);        // v(i)
std::optional<std::uint32_t> uint_of(DBusMessage* reply);               // u
std::optional<std::vector<std::string>> strings_of(DBusMessage* reply);  // as
std::optional<std::vector<std::uint32_t>> uints_of(DBusMessage* reply);  // au
std::optional<std::vector<std::pair<std::string, std::string>>> string_pairs_of(DBusMessage* reply);  // a{ss}
// a(so): the references' (bus name, path) pairs.
std::optional<std::vector<std::pair<std::string, std::string>>> references_of(DBusMessage* reply);

}  // namespace orvalo::platform::atspi
