// The probe's tree over libatspi. Every window list looks the application up among the desktop's
// children by pid and clears libatspi's cache of it, so one sample never sees names older than
// the sample; within a sample the cache keeps roles, names, states, interfaces and attributes,
// so each node costs one call per attribute it has and none twice.
#include <atspi/atspi.h>


#include "platform/atspi_elements.h"
#include "platform/atspi_session.h"
#include "platform/ax_tree.h"

namespace orvalo::platform {
namespace {

using atspi::GErrorHolder;
using atspi::GRef;
using atspi::on_bus_thread;
using atspi::owned_string;

constexpr int kTimeoutMs = static_cast<int>(kAxMessagingTimeout.count());
constexpr AtspiCache kProbeCache =
    static_cast<AtspiCache>(ATSPI_CACHE_ROLE | ATSPI_CACHE_NAME | ATSPI_CACHE_DESCRIPTION | ATSPI_CACHE_CHILDREN |
                            ATSPI_CACHE_STATES | ATSPI_CACHE_INTERFACES | ATSPI_CACHE_ATTRIBUTES);

// Index of each value in AxNodeRead::values (the order of kAxAttributeNames).
enum Slot { kRole, kSubrole, kTitle, kDescription, kValue, kHelp, kIdentifier, kSelected, kDomId, kDomClass, kSlots };

AxValue text_value(gchar* raw, const GErrorHolder& error) {
  if (!raw) return {};
  std::string text = owned_string(raw);
  if (error.error) return {};  // a failed call answers "" with an error: no value
  return text;
}

class AtspiAxElement final : public AxElement {
 public:
  explicit AtspiAxElement(AtspiAccessible* node) : node_(node) {}  // takes the reference
  ~AtspiAxElement() override { atspi::unref_on_bus_thread(node_); }
  AtspiAxElement(const AtspiAxElement&) = delete;
  AtspiAxElement& operator=(const AtspiAxElement&) = delete;

  AxValue title() override {
    return on_bus_thread([&] {
             GErrorHolder error;
             return text_value(atspi_accessible_get_name(node_, error.out()), error);
           })
        .value_or(AxValue{});
  }

  std::optional<AxNodeRead> read() override { return on_bus_thread([&] { return read_here(); }).value_or(std::nullopt); }

 private:
  std::optional<AxNodeRead> read_here() {
    AxNodeRead out;
    out.values.resize(kSlots);
    GErrorHolder error;
    // The role comes first: an element that cannot tell it (gone, or not answering) is unreadable.
    gchar* role = atspi_accessible_get_role_name(node_, error.out());
    if (error.error || !role) {
      g_free(role);
      return std::nullopt;
    }
    out.values[kRole] = owned_string(role);
    out.values[kTitle] = text_value(atspi_accessible_get_name(node_, error.out()), error);
    out.values[kDescription] = text_value(atspi_accessible_get_description(node_, error.out()), error);
    if (GRef<AtspiText> text(atspi_accessible_get_text_iface(node_)); text) {
      out.values[kValue] = text_value(atspi_text_get_text(text.get(), 0, -1, error.out()), error);
    } else if (GRef<AtspiValue> value(atspi_accessible_get_value_iface(node_)); value) {
      const gdouble number = atspi_value_get_current_value(value.get(), error.out());
      if (!error.error) out.values[kValue] = static_cast<double>(number);
    }
    out.values[kIdentifier] = text_value(atspi_accessible_get_accessible_id(node_, error.out()), error);
    if (GRef<AtspiStateSet> states(atspi_accessible_get_state_set(node_)); states) {
      if (atspi_state_set_contains(states.get(), ATSPI_STATE_SELECTABLE))
        out.values[kSelected] = static_cast<bool>(atspi_state_set_contains(states.get(), ATSPI_STATE_SELECTED));
    }
    if (GHashTable* table = atspi_accessible_get_attributes(node_, error.out())) {
      if (auto* id = static_cast<const char*>(g_hash_table_lookup(table, "id"))) out.values[kDomId] = std::string(id);
      if (auto* cls = static_cast<const char*>(g_hash_table_lookup(table, "class")))
        out.values[kDomClass] = std::string(cls);
      g_hash_table_unref(table);
    }
    const gint count = atspi_accessible_get_child_count(node_, error.out());
    if (!error.error && count >= 0) {
      std::vector<std::unique_ptr<AxElement>> children;
      children.reserve(static_cast<std::size_t>(count));
      for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node_, i, error.out());
        if (child) children.push_back(std::make_unique<AtspiAxElement>(child));
      }
      out.children = std::move(children);
    }
    return out;
  }

  AtspiAccessible* node_;  // owned reference
};

class AtspiAxApplication final : public AxApplication {
 public:
  explicit AtspiAxApplication(std::int32_t pid) : pid_(pid) {}

  std::optional<std::vector<std::unique_ptr<AxElement>>> windows() override {
    return on_bus_thread([&] { return windows_here(); }).value_or(std::nullopt);
  }

  // AT-SPI has no per-application switches: toolkits export their tree once the bus is on.
  std::int32_t set_switch(std::string_view, bool) override { return kAxErrorUnsupported; }

 private:
  std::optional<std::vector<std::unique_ptr<AxElement>>> windows_here() {
    if (pid_ <= 0 || !atspi::ready()) return std::nullopt;
    atspi_set_timeout(kTimeoutMs, kTimeoutMs);
    GRef<AtspiAccessible> app(atspi::application_by_pid(pid_));
    if (!app) return std::nullopt;
    atspi_accessible_clear_cache(app.get());
    atspi_accessible_set_cache_mask(app.get(), kProbeCache);
    GErrorHolder error;
    const gint count = atspi_accessible_get_child_count(app.get(), error.out());
    if (error.error) return std::nullopt;
    std::vector<std::unique_ptr<AxElement>> out;
    for (gint w = 0; w < count; ++w) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(app.get(), w, error.out());
      if (!window) continue;
      const AtspiRole role = atspi_accessible_get_role(window, nullptr);
      if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG) out.push_back(std::make_unique<AtspiAxElement>(window));
      else g_object_unref(window);
    }
    return out;
  }

  std::int32_t pid_;
};

class AtspiAxTree final : public AxTree {
 public:
  bool trusted() override { return atspi::bus_answers(); }

  std::unique_ptr<AxApplication> application(std::int32_t pid) override {
    const bool ready = on_bus_thread([] {
                         if (!atspi::ready()) return false;
                         atspi_set_timeout(kTimeoutMs, kTimeoutMs);
                         return true;
                       }).value_or(false);
    if (!ready) return nullptr;
    return std::make_unique<AtspiAxApplication>(pid);
  }
};

}  // namespace

std::shared_ptr<AxTree> make_atspi_ax_tree() { return std::make_shared<AtspiAxTree>(); }

}  // namespace orvalo::platform
