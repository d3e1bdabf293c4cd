// What the libatspi users of this layer share: the one lock that serialises every call into
// libatspi (it keeps one connection and caches of its own), its one-time start, and small owners
// of its GLib objects. For the layer's own sources only.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orvalo::platform::atspi {

// The process-wide lock around libatspi.
std::mutex& atspi_lock();
// Starts libatspi once (caller holds the lock) with the application's messaging timeout; false
// when the accessibility bus is absent.
bool ready();
// The desktop's application that runs as `pid` (caller holds the lock; a new reference, null
// when none is on the bus, and null for this process itself: see is_this_process).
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
