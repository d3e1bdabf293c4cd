#include "platform/atspi_calls.h"

#include <algorithm>

#include "platform/ax_tree.h"

namespace orvalo::platform::atspi {
namespace {

using std::chrono::steady_clock;

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

bool valid_target(const std::string& bus, const std::string& path) {
  return !bus.empty() && dbus_validate_bus_name(bus.c_str(), nullptr) && dbus_validate_path(path.c_str(), nullptr);
}

// The reply's first argument when it is of `type`.
bool first_argument(DBusMessage* reply, int type, DBusMessageIter& iter) {
  if (!reply || !dbus_message_iter_init(reply, &iter)) return false;
  return dbus_message_iter_get_arg_type(&iter) == type;
}

// The content of the reply's variant.
bool variant_content(DBusMessage* reply, DBusMessageIter& content) {
  DBusMessageIter iter;
  if (!first_argument(reply, DBUS_TYPE_VARIANT, iter)) return false;
  dbus_message_iter_recurse(&iter, &content);
  return true;
}

std::string basic_string(DBusMessageIter& iter) {
  const char* text = nullptr;
  dbus_message_iter_get_basic(&iter, &text);
  return text ? text : "";
}

}  // namespace

MessageRef method(const std::string& bus, const std::string& path, const char* interface, const char* member) {
  if (!valid_target(bus, path)) return {};
  return MessageRef(dbus_message_new_method_call(bus.c_str(), path.c_str(), interface, member));
}

MessageRef whole_text(const std::string& bus, const std::string& path) {
  MessageRef call = method(bus, path, kTextInterface, "GetText");
  if (!call.get()) return call;
  dbus_int32_t start = 0, end = -1;
  if (!dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID)) return {};
  return call;
}

MessageRef all_properties(const std::string& bus, const std::string& path, const char* interface) {
  MessageRef call = method(bus, path, kProperties, "GetAll");
  if (!call.get()) return call;
  if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) return {};
  return call;
}

MessageRef property(const std::string& bus, const std::string& path, const char* interface, const char* name) {
  MessageRef call = method(bus, path, kProperties, "Get");
  if (!call.get()) return call;
  if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
    return {};
  return call;
}

CallBatch::~CallBatch() {
  for (auto& call : calls_) cancel(call);
}

std::size_t CallBatch::add(MessageRef call, DBusConnection* via) {
  calls_.push_back(Call{std::move(call), via ? via : bus_});
  return calls_.size() - 1;
}

bool CallBatch::send(Call& call, Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
  call.timeout = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(kAxMessagingTimeout));
  if (!call.request.get() || !call.via) return true;  // answered by nothing
  if (left.count() <= 0) {
    call.timed_out = true;
    return false;
  }
  call.sent = steady_clock::now();
  if (!dbus_connection_send_with_reply(call.via, call.request.get(), &call.pending,
                                       static_cast<int>(call.timeout.count())))
    call.pending = nullptr;
  return true;
}

bool CallBatch::collect(Call& call) {
  if (!call.pending) return true;
  dbus_pending_call_block(call.pending);
  call.answer = MessageRef(dbus_pending_call_steal_reply(call.pending));
  dbus_pending_call_unref(call.pending);
  call.pending = nullptr;
  // libdbus answers a call that ran out of time with a NoReply error of its own; the bus sends
  // the same at once when the application leaves without answering, which is no stall.
  if (call.answer.get() && dbus_message_get_type(call.answer.get()) == DBUS_MESSAGE_TYPE_ERROR &&
      dbus_message_is_error(call.answer.get(), DBUS_ERROR_NO_REPLY) &&
      steady_clock::now() - call.sent >= call.timeout / 2) {
    call.timed_out = true;
    return false;
  }
  return true;
}

void CallBatch::cancel(Call& call) {
  if (!call.pending) return;
  dbus_pending_call_cancel(call.pending);
  dbus_pending_call_unref(call.pending);
  call.pending = nullptr;
}

bool CallBatch::run(Deadline deadline) {
  std::size_t oldest = next_;
  bool answered = true;
  while (answered && oldest < calls_.size()) {
    while (next_ < calls_.size() && next_ - oldest < kCallsInFlight) {
      if (!send(calls_[next_], deadline)) {
        answered = false;
        break;
      }
      ++next_;
    }
    if (!answered) break;
    answered = collect(calls_[oldest]);
    ++oldest;
  }
  if (!answered) {
    for (std::size_t i = oldest; i < next_; ++i) {
      cancel(calls_[i]);
      calls_[i].timed_out = true;
    }
    for (std::size_t i = next_; i < calls_.size(); ++i) calls_[i].timed_out = true;
    next_ = calls_.size();
  }
  return answered;
}

DBusMessage* CallBatch::reply(std::size_t index) const {
  if (index >= calls_.size()) return nullptr;
  DBusMessage* answer = calls_[index].answer.get();
  if (!answer || dbus_message_get_type(answer) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
  return answer;
}

bool CallBatch::unanswered(std::size_t index) const { return index < calls_.size() && calls_[index].timed_out; }

std::optional<std::string> string_of(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!first_argument(reply, DBUS_TYPE_STRING, iter)) return std::nullopt;
  return basic_string(iter);
}

std::optional<std::string> string_property_of(DBusMessage* reply) {
  DBusMessageIter content;
  if (!variant_content(reply, content) || dbus_message_iter_get_arg_type(&content) != DBUS_TYPE_STRING)
    return std::nullopt;
  return basic_string(content);
}

std::optional<std::vector<std::pair<std::string, std::string>>> string_properties_of(DBusMessage* reply) {
  DBusMessageIter iter, item;
  if (!first_argument(reply, DBUS_TYPE_ARRAY, iter) || dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_DICT_ENTRY)
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (dbus_message_iter_recurse(&iter, &item); dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&item)) {
    DBusMessageIter field, content;
    dbus_message_iter_recurse(&item, &field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) return std::nullopt;
    std::string name = basic_string(field);
    if (!dbus_message_iter_next(&field) || dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_VARIANT) return std::nullopt;
    dbus_message_iter_recurse(&field, &content);
    if (dbus_message_iter_get_arg_type(&content) == DBUS_TYPE_STRING) out.emplace_back(std::move(name), basic_string(content));
  }
  return out;
}

std::optional<double> double_property_of(DBusMessage* reply) {
  DBusMessageIter content;
  if (!variant_content(reply, content)) return std::nullopt;
  DBusBasicValue value{};
  switch (dbus_message_iter_get_arg_type(&content)) {
    case DBUS_TYPE_DOUBLE: dbus_message_iter_get_basic(&content, &value); return value.dbl;
    case DBUS_TYPE_INT32: dbus_message_iter_get_basic(&content, &value); return value.i32;
    case DBUS_TYPE_UINT32: dbus_message_iter_get_basic(&content, &value); return value.u32;
    case DBUS_TYPE_INT64: dbus_message_iter_get_basic(&content, &value); return static_cast<double>(value.i64);
    case DBUS_TYPE_UINT64: dbus_message_iter_get_basic(&content, &value); return static_cast<double>(value.u64);
    default: return std::nullopt;
  }
}

std::optional<std::int32_t> int_property_of(DBusMessage* reply) {
  DBusMessageIter content;
  if (!variant_content(reply, content) || dbus_message_iter_get_arg_type(&content) != DBUS_TYPE_INT32)
    return std::nullopt;
  dbus_int32_t value = 0;
  dbus_message_iter_get_basic(&content, &value);
  return value;
}

std::optional<std::uint32_t> uint_of(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!first_argument(reply, DBUS_TYPE_UINT32, iter)) return std::nullopt;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::optional<std::vector<std::string>> strings_of(DBusMessage* reply) {
  DBusMessageIter iter, item;
  if (!first_argument(reply, DBUS_TYPE_ARRAY, iter) || dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_STRING)
    return std::nullopt;
  std::vector<std::string> out;
  for (dbus_message_iter_recurse(&iter, &item); dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING;
       dbus_message_iter_next(&item))
    out.push_back(basic_string(item));
  return out;
}

std::optional<std::vector<std::uint32_t>> uints_of(DBusMessage* reply) {
  DBusMessageIter iter, item;
  if (!first_argument(reply, DBUS_TYPE_ARRAY, iter) || dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_UINT32)
    return std::nullopt;
  std::vector<std::uint32_t> out;
  for (dbus_message_iter_recurse(&iter, &item); dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_UINT32;
       dbus_message_iter_next(&item)) {
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&item, &value);
    out.push_back(value);
  }
  return out;
}

namespace {

// The elements of an array of two-string structures or dict entries (`entry_type`), the second
// of type `second_type`.
std::optional<std::vector<std::pair<std::string, std::string>>> pairs_of(DBusMessage* reply, int entry_type,
                                                                         int second_type) {
  DBusMessageIter iter, item;
  if (!first_argument(reply, DBUS_TYPE_ARRAY, iter) || dbus_message_iter_get_element_type(&iter) != entry_type)
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (dbus_message_iter_recurse(&iter, &item); dbus_message_iter_get_arg_type(&item) == entry_type;
       dbus_message_iter_next(&item)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&item, &field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) return std::nullopt;
    std::string first = basic_string(field);
    if (!dbus_message_iter_next(&field) || dbus_message_iter_get_arg_type(&field) != second_type) return std::nullopt;
    out.emplace_back(std::move(first), basic_string(field));
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> string_pairs_of(DBusMessage* reply) {
  return pairs_of(reply, DBUS_TYPE_DICT_ENTRY, DBUS_TYPE_STRING);
}

std::optional<std::vector<std::pair<std::string, std::string>>> references_of(DBusMessage* reply) {
  return pairs_of(reply, DBUS_TYPE_STRUCT, DBUS_TYPE_OBJECT_PATH);
}

}  // namespace orvalo::platform::atspi
