// What the tree probe's AT-SPI layer remembers between samples, and how it reads the rest: every
// node read of one application, kept current from the accessibility events the application
// sends (children, properties, states, text, values and attributes that changed, objects that
// went away), so a sample reads from the bus only the nodes that changed since the previous one.
// Nodes are named by their application's bus name and their object path; they are asked over
// the direct connection libatspi keeps to an application that offers one. For the layer's own
// sources only (platform/ax_tree_atspi.cpp); every call runs on the bus thread (see
// atspi_session.h), where libatspi also delivers the events.
//
//   NodeCache cache(kAxCacheLimit);
//   if (auto windows = cache.begin_sample(app)) {        // the application answered
//     auto reads = cache.read(bus, {window_path}, deadline);   // from memory when nothing changed
//   }
//
// Nodes that have to come from the bus are read together: the calls of every node asked for at
// once go out at once (atspi_calls.h), so a level of a thousand siblings costs about what the
// application needs to answer, not a thousand round trips each.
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
//   so one sample waits at most about one messaging timeout for it, however many calls it had
//   on their way.
#pragma once

#include <atspi/atspi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/atspi_calls.h"
#include "platform/ax_tree.h"

namespace orvalo::platform::atspi {

// An object on the accessibility bus.
struct NodeRef {
  std::string bus;   // its application's unique bus name
  std::string path;  // its object path there
  bool operator==(const NodeRef&) const = default;
};

// One node read: the values of kAxAttributeNames[0..9] and the children, none when the node has
// no child list.
struct RawNodeRead {
  std::vector<AxValue> values;
  std::optional<std::vector<NodeRef>> children;
};

class NodeCache {
 public:
  // `limit` 0 keeps nothing: every read goes to the bus and no event is listened to.
  explicit NodeCache(std::size_t limit);
  ~NodeCache();
  NodeCache(const NodeCache&) = delete;
  NodeCache& operator=(const NodeCache&) = delete;

  // Prepares for sampling `app` (null: no application yet): registers for the applications'
  // events, and lets libatspi take in what it asks of an application it meets for the first
  // time (its whole object list, a large answer for a large tree), so that the first sample
  // waits for neither. begin_sample registers when this did not.
  void prepare(AtspiAccessible* app);
  // Starts a sample of `app`: binds the cache to it (dropping another application's nodes),
  // asks it for its children (the round trip after which every event it sent before has
  // arrived), takes in the events that are waiting and drops the nodes the previous sample did
  // not visit. Its windows (frames and dialogs, in its order), or none when it did not answer.
  std::optional<std::vector<NodeRef>> begin_sample(AtspiAccessible* app);
  // The nodes' values and children, in the order of `nodes`: from memory when nothing changed
  // since they were read, else from the bus, all at once, answered by `deadline`; none for a node
  // that cannot be read (or whose answer did not come in time).
  std::vector<std::optional<RawNodeRead>> read(const std::vector<NodeRef>& nodes, Deadline deadline);
  // The node's name: the remembered title when nothing changed, else the bus's answer.
  AxValue title(const NodeRef& node);

  AxReadStats stats() const;

 private:
  struct Entry {
    std::vector<AxValue> values;
    std::optional<std::vector<NodeRef>> children;
    std::uint64_t read_at = 0;      // the sample that read it
    std::uint64_t seen_at = 0;      // the last sample that visited it
    bool may_have_children = true;  // its child count is checked
  };

  static void on_event(AtspiEvent* event, void* self);
  void mark_changed(AtspiAccessible* node);
  // Marks the containers whose child count is no longer the remembered one.
  void check_child_counts();
  void drop(const std::string& path);
  void drop_all();
  bool listen();
  void unlisten();
  bool ours(const NodeRef& node) const { return limit_ > 0 && node.bus == bus_name_; }
  // The connection to call `node` on: libatspi's direct one to the sampled application when it
  // has one (no bus in between), else the accessibility bus.
  DBusConnection* via(const NodeRef& node) const;
  void use_direct_connection(AtspiAccessible* app);
  // Whether `node` is answered from memory (counting it), else whether it is due for the bus.
  const Entry* remembered(const NodeRef& node);
  // Every attribute of each node from the bus; none for a node that cannot be read (or when the
  // sample gave up on the application).
  std::vector<std::optional<RawNodeRead>> read_from_bus(const std::vector<NodeRef>& nodes, Deadline deadline);
  // Runs a batch; false (and the sample taken as stalled) when the application stopped answering.
  bool run(CallBatch& batch, Deadline deadline);
  void keep(const NodeRef& node, const RawNodeRead& read);

  std::size_t limit_;
  AtspiEventListener* listener_ = nullptr;
  bool listening_ = false;
  std::string bus_name_;  // the application the entries belong to
  std::string direct_bus_;             // the application sampled now
  DBusConnection* direct_ = nullptr;   // a reference to libatspi's direct connection to it, or null
  std::unordered_map<std::string, Entry> entries_;  // by object path
  std::unordered_set<std::string> changed_;
  std::uint64_t sample_ = 0;
  std::uint64_t refresh_left_ = 0;
  bool stalled_ = false;  // this sample got no answer from the application
  AxReadStats stats_;
};

}  // namespace orvalo::platform::atspi
