// What the tree probe's AT-SPI layer remembers between samples: every node read of one
// application, kept current from the accessibility events the application sends (children,
// properties, states, text, values and attributes that changed, objects that went away), so a
// sample reads from the bus only the nodes that changed since the previous one. For the layer's
// own sources only (platform/ax_tree_atspi.cpp); every call runs on the bus thread (see
// atspi_session.h), where libatspi also delivers the events.
//
//   NodeCache cache(kAxCacheLimit);
//   if (cache.begin_sample(app)) {                 // the application answered: its windows follow
//     auto read = cache.read(window);              // from memory when nothing changed
//   }
//
// Toolkits do not report every change: GTK 3 reports no child packed into a box (the new child
// says nothing either until someone asks for it). So every sample also asks each remembered node
// that holds others (it has children, or a container's role) for its child count, and reads it
// again when the count moved; one call per container, where the leaves are most of a tree.
//
// What it guards against:
// - a missed event: every node is read from the bus again every kAxRefreshAfterSamples samples
//   or so (a few nodes a sample), so nothing stays stale for long;
// - another application: the cache holds one application at a time; binding another (or the
//   same one after it restarted) drops everything;
// - growth: at most `limit` nodes are kept, and a node no sample visited last time is dropped;
// - a stalled application: once a call in a sample went unanswered, that sample asks the bus
//   nothing more (what has not changed still comes from memory; the rest reads as unreadable),
//   so one sample waits at most about one messaging timeout for it.
#pragma once

#include <atspi/atspi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/atspi_session.h"
#include "platform/ax_tree.h"

namespace orvalo::platform::atspi {

// One node read: the values of kAxAttributeNames[0..9] and the children as new references
// (the caller owns them), none when the node has no child list.
struct RawNodeRead {
  std::vector<AxValue> values;
  std::optional<std::vector<AtspiAccessible*>> children;
};

class NodeCache {
 public:
  // `limit` 0 keeps nothing: every read goes to the bus and no event is listened to.
  explicit NodeCache(std::size_t limit);
  ~NodeCache();
  NodeCache(const NodeCache&) = delete;
  NodeCache& operator=(const NodeCache&) = delete;

  // Starts a sample of `app`: binds the cache to it (dropping another application's nodes),
  // asks it for its child count (the round trip after which every event it sent before has
  // arrived), takes in the events that are waiting and drops the nodes the previous sample did
  // not visit. The child count, or none when the application did not answer.
  std::optional<int> begin_sample(AtspiAccessible* app);
  // The node's values and children, from memory when nothing changed since it was read; none
  // when it cannot be read.
  std::optional<RawNodeRead> read(AtspiAccessible* node);
  // The node's name: the remembered title when nothing changed, else the bus's answer.
  AxValue title(AtspiAccessible* node);

  AxReadStats stats() const;

 private:
  struct Entry {
    std::vector<AxValue> values;
    std::optional<std::vector<AtspiAccessible*>> children;  // references held by the entry
    std::uint64_t read_at = 0;                               // the sample that read it
    std::uint64_t seen_at = 0;                               // the last sample that visited it
    bool may_have_children = true;                           // its child count is checked
  };

  static void on_event(AtspiEvent* event, void* self);
  void mark_changed(AtspiAccessible* node);
  // Marks the containers whose child count is no longer the remembered one.
  void check_child_counts();
  void drop(AtspiAccessible* node);
  void drop_all();
  bool listen();
  void unlisten();
  // Every attribute from the bus; none when the node cannot be read (or the sample gave up on the
  // application).
  std::optional<RawNodeRead> read_from_bus(AtspiAccessible* node);
  // Whether a failed call took so long that the application is taken as not answering.
  void note_failure(std::int64_t started_us);

  std::size_t limit_;
  AtspiEventListener* listener_ = nullptr;
  bool listening_ = false;
  std::string bus_name_;  // the application the entries belong to
  std::unordered_map<AtspiAccessible*, Entry> entries_;
  std::unordered_set<AtspiAccessible*> changed_;
  AtspiAccessible* reading_ = nullptr;  // the node being read from the bus, held by the caller
  std::uint64_t sample_ = 0;
  std::uint64_t refresh_left_ = 0;
  bool stalled_ = false;  // this sample got no answer from the application
  AxReadStats stats_;
};

}  // namespace orvalo::platform::atspi
