/*
 * Plays the tray's side of the StatusNotifier protocol on the session bus. start() exports the
 * watcher object and takes its well-known name; an item that registers leaves its service and
 * path, which the property, menu and click calls then address, so wait for an item before using
 * them. Registrations and replies arrive as callbacks of the default main context, so they make
 * progress while something iterates it. Menus come back as a plain tree that holds no GLib
 * references.
 */
#include "support/status_notifier_watcher.h"

#include <gio/gio.h>

namespace orvalo::testing {

struct WatcherAccess {
  // From sender ":1.42", "/Item" gives service ":1.42" and path "/Item", while "org.example.Tray"
  // gives that service and the default path. With several registrations, later calls go to the
  // newest, and the list keeps them all.
  static void registered(StatusNotifierWatcher& w, const std::string& sender, const std::string& item) {
    // An item names itself by object path (the sender is its service) or by bus name.
    if (!item.empty() && item[0] == '/') {
      w.service_ = sender;
      w.path_ = item;
    } else {
      w.service_ = item;
      w.path_ = "/StatusNotifierItem";
    }
    w.items_.push_back(w.service_ + w.path_);
  }
  static const std::vector<std::string>& items(StatusNotifierWatcher& w) { return w.items_; }
};

namespace {

// GDBus checks incoming calls against this description, so the handlers below see just the methods
// and properties named here, with arguments of the declared types.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = nullptr;
    // "&s" borrows the string from params, so it is not freed here. It is copied into a
    // std::string before the call returns.
    g_variant_get(params, "(&s)", &item);
    WatcherAccess::registered(*watcher, sender ? sender : "", item ? item : "");
  }
  // Both methods have an empty reply. Registering a host is acknowledged and changes nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(data);
  // A host is always reported, so an item that looks for one before showing itself goes on.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The one readable property left is the list of registered items.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& i : WatcherAccess::items(*watcher)) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

// A call whose reply is awaited by iterating the default main context.
GVariant* call(GDBusConnection* c, const std::string& dest, const std::string& path, const char* iface,
               const char* method, GVariant* params, const char* reply_type) {
  struct Reply {
    GVariant* value = nullptr;
    bool done = false;
  } reply;
  // Asynchronous, because a blocking call would stop the default context and with it the callbacks
  // that serve this watcher. The call's limit of 10 seconds must stay below the loop's 15, since
  // the callback writes into the local reply.
  g_dbus_connection_call(
      c, dest.c_str(), path.c_str(), iface, method, params, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        // The error is dropped: a failed call gives null, and a value that arrives belongs to the
        // caller, who must unref it.
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        r->done = true;
      },
      &reply);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!reply.done && std::chrono::steady_clock::now() < deadline) StatusNotifierWatcher::pump_once();
  return reply.value;
}

DbusMenuNode node_from(GVariant* v) {
  DbusMenuNode node;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The "@" formats return new references to both containers, released at the end. Strings looked
  // up with "&s" point into props, so they are copied before that.
  g_variant_get(v, "(i@a{sv}@av)", &node.id, &props, &children);
  const gchar* label = nullptr;
  // A property that is absent leaves the node's default in place, as menus need not send
  // properties that have their default value.
  if (g_variant_lookup(props, "label", "&s", &label)) node.label = label;
  const gchar* type = nullptr;
  if (g_variant_lookup(props, "type", "&s", &type)) node.type = type;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) node.enabled = enabled;
  gint32 toggle = 0;
  if (g_variant_lookup(props, "toggle-state", "i", &toggle)) node.toggle_state = toggle;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  // Each child is wrapped in a variant. "v" unwraps it and returns a reference of its own, so it
  // is released after the recursion has copied what it needs.
  while (g_variant_iter_next(&iter, "v", &child)) {
    node.children.push_back(node_from(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return node;
}

}  // namespace

StatusNotifierWatcher::~StatusNotifierWatcher() {
  // Undoes start() in reverse. An id of zero or a null connection marks a step that was not
  // reached, so this also suits a start that failed halfway.
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (registration_ && connection_) g_dbus_connection_unregister_object(connection_, registration_);
  if (connection_) g_object_unref(connection_);
}

bool StatusNotifierWatcher::start() {
  GError* err = nullptr;
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!connection_) {
    error_ = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return false;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The object is exported before the name is requested, since an item may call as soon as the
  // name appears. The callbacks receive this pointer, so the watcher must stay at its address
  // while it is registered.
  registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0],
                                                    &kVTable, this, nullptr, &err);
  g_dbus_node_info_unref(info);
  if (!registration_) {
    error_ = err ? err->message : "cannot export the watcher";
    if (err) g_error_free(err);
    return false;
  }
  struct Owned {
    bool done = false, ok = false;
  } owned;
  // If another watcher holds the name, the second callback sets done without ok: the wait ends at
  // once and start() fails.
  owner_id_ = g_bus_own_name_on_connection(
      connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer d) {
        static_cast<Owned*>(d)->done = static_cast<Owned*>(d)->ok = true;
      },
      [](GDBusConnection*, const gchar*, gpointer d) { static_cast<Owned*>(d)->done = true; }, &owned, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!owned.done && std::chrono::steady_clock::now() < deadline) pump_once();
  // The callbacks must not reach `owned` once this function returns.
  if (!owned.ok) {
    error_ = "cannot own org.kde.StatusNotifierWatcher";
    return false;
  }
  return true;
}

bool StatusNotifierWatcher::wait_for_item(std::chrono::milliseconds limit) {
  return pump_until([&] { return !items_.empty(); }, limit);
}

void StatusNotifierWatcher::pump_once() {
  GMainContext* context = g_main_context_default();
  // The iteration below blocks until some source is ready. This timer bounds that to about 20 ms,
  // so callers get back to checking their deadlines.
  guint timeout = g_timeout_add(20, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
  g_main_context_iteration(context, TRUE);
  // A timer that fired has removed itself. One that did not is destroyed here, or unused timers
  // would pile up with each pump.
  if (GSource* s = g_main_context_find_source_by_id(context, timeout)) g_source_destroy(s);
}

std::optional<std::string> StatusNotifierWatcher::item_property(const std::string& name) {
  GVariant* v = call(connection_, service_, path_, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  if (!v) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(v, "(v)", &inner);
  std::optional<std::string> out;
  // Strings and object paths share one accessor. A property of another type, such as a boolean,
  // gives nullopt just as a failed call does.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  g_variant_unref(v);
  return out;
}

std::optional<DbusMenuNode> StatusNotifierWatcher::menu() {
  auto menu_path = item_property("Menu");
  if (!menu_path) return std::nullopt;
  const gchar* none[] = {nullptr};
  // Asks for the layout from the root item, 0, to unlimited depth, -1. The empty name list asks
  // for all properties.
  GVariant* v = call(connection_, service_, *menu_path, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (!v) return std::nullopt;
  guint revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(v, "(u@(ia{sv}av))", &revision, &layout);
  DbusMenuNode root = node_from(layout);
  g_variant_unref(layout);
  g_variant_unref(v);
  return root;
}

bool StatusNotifierWatcher::click(int id) {
  auto menu_path = item_property("Menu");
  if (!menu_path) return false;
  // The event's data and timestamp are zero. True means that the item answered the call, not that
  // the menu action has finished.
  GVariant* v = call(connection_, service_, *menu_path, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!v) return false;
  g_variant_unref(v);
  return true;
}

std::vector<std::string> top_level_labels(const DbusMenuNode& root) {
  std::vector<std::string> out;
  // A menu of Open, a separator and Quit gives "Open", "-", "Quit". Submenus are not entered.
  for (const auto& c : root.children) out.push_back(c.type == "separator" ? "-" : c.label);
  return out;
}

const DbusMenuNode* find_label(const DbusMenuNode& root, const std::string& label) {
  // Depth first, the node itself before its children, so the first match in menu order wins. The
  // pointer leads into the caller's tree and is valid as long as that tree is unchanged.
  if (root.label == label) return &root;
  for (const auto& c : root.children)
    if (auto f = find_label(c, label)) return f;
  return nullptr;
}

}  // namespace orvalo::testing
