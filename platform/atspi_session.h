// What the libatspi users of this layer share: the thread every call into libatspi runs on, its
// one-time start, and small owners of its GLib objects. For the layer's own sources only.
//
// libatspi keeps one bus connection (shared with the toolkit's accessibility bridge of this
// process) and caches of its own, attached to the default main context: a call that waits for its
// answer dispatches that connection on the calling thread, which runs whatever else arrived on it
// (the bridge's handlers, libatspi's event and cache handlers) there. So every call runs on the
// thread that owns the default main context, one at a time:
//
//   auto name = on_bus_thread([&] { return owned_string(atspi_accessible_get_name(node, nullptr)); });
//   if (!name) ...   // the owner's thread did not take the call in time
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace orvalo::platform::atspi {

// How long a call from another thread waits for the owner's thread to take it up.
inline constexpr std::chrono::seconds kBusThreadStartLimit{10};

// Runs `call` on the thread that owns the default main context: at once when that is the calling
// thread, or when no thread owns it (no loop runs: the caller owns it for the call); else on the
// owner's thread (the shell's GTK thread), waiting at most `start_limit` for it to begin and then
// until it has ended (each libatspi call inside has a deadline of its own). False when it did
// not begin in time: it then never runs. Calls never overlap.
bool run_on_bus_thread(const std::function<void()>& call, std::chrono::milliseconds start_limit = kBusThreadStartLimit);

// run_on_bus_thread with the call's result; none when it did not begin in time.
template <typename F>
auto on_bus_thread(F&& call) -> std::optional<std::invoke_result_t<F&>> {
  std::optional<std::invoke_result_t<F&>> out;
  run_on_bus_thread([&] { out.emplace(call()); });
  return out;
}

// Drops one reference of a libatspi object on the bus thread, without waiting for it.
void unref_on_bus_thread(gpointer object);

// What a read answers when the bus thread did not take it up in time.
inline constexpr const char* kBusThreadBusy = "the accessibility calls' thread did not take the call in time";

// Starts libatspi once (on the bus thread) with the application's messaging timeout; false when
// the accessibility bus is absent.
bool ready();
// The desktop's application that runs as `pid` (on the bus thread; a new reference, null when
// none is on the bus, and null for this process itself: see is_this_process).
AtspiAccessible* application_by_pid(std::int32_t pid);

// Whether `pid` is this process. Its own windows are never read over the bus: libatspi and the
// toolkit's accessibility bridge of this process share one bus connection, and a call waiting for
// its answer dispatches that connection, so the bridge's handlers (answering our own call) would
// run on the calling thread beside the GTK thread that owns them, corrupting the heap.
bool is_this_process(std::int32_t pid);
inline constexpr const char* kThisProcess = "the application is this one, whose windows are not read over the accessibility bus";

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() { g_clear_error(&error); }
  GError** out() {
    g_clear_error(&error);
    return &error;
  }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// Owns one reference of a GObject.
template <typename T>
struct GRef {
  T* p = nullptr;
  explicit GRef(T* v = nullptr) : p(v) {}
  ~GRef() {
    if (p) g_object_unref(p);
  }
  GRef(GRef&& o) noexcept : p(o.p) { o.p = nullptr; }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  T* get() const { return p; }
  T* release() {
    T* v = p;
    p = nullptr;
    return v;
  }
  explicit operator bool() const { return p != nullptr; }
};

inline bool has_state(AtspiAccessible* node, AtspiStateType state) {
  GRef<AtspiStateSet> set(atspi_accessible_get_state_set(node));
  return set && atspi_state_set_contains(set.get(), state);
}

// The text of a string libatspi handed over (freed here); empty for null.
inline std::string owned_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// One object attribute of `node` ("placeholder-text", "id", ...), none when it is not set.
inline std::optional<std::string> attribute(AtspiAccessible* node, const char* name) {
  GErrorHolder error;
  GHashTable* table = atspi_accessible_get_attributes(node, error.out());
  if (!table) return std::nullopt;
  std::optional<std::string> out;
  if (auto* value = static_cast<const char*>(g_hash_table_lookup(table, name))) out = std::string(value);
  g_hash_table_unref(table);
  return out;
}

}  // namespace orvalo::platform::atspi
