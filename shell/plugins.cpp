#include "shell/plugins.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "logging/panic.h"
#include "shell/app.h"
#include "shell/global_shortcut.h"
#include "shell/plugin_args.h"

namespace orvalo::shell {
namespace {

constexpr std::string_view kTarget = "orvalo_shell::plugins";

std::string error_json(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

nlohmann::json args_of(const PluginCall& call) {
  auto args = nlohmann::json::parse(call.args_json, nullptr, false);
  return args.is_object() ? args : nlohmann::json::object();
}

// A plugin made of a name, whether it is a stand-in, and a table of command bodies.
class TablePlugin : public Plugin {
 public:
  using Body = std::function<InvokeResult(App&, const PluginCall&, const nlohmann::json& args)>;

  TablePlugin(std::string name, bool stand_in) : name_(std::move(name)), stand_in_(stand_in) {}
  TablePlugin& on(std::string command, Body body) {
    bodies_[std::move(command)] = std::move(body);
    return *this;
  }

  std::string_view name() const override { return name_; }
  bool stand_in() const override { return stand_in_; }
  bool handle(App& app, const PluginCall& call, const Responder& reply) override {
    auto it = bodies_.find(call.command);
    if (it == bodies_.end()) return false;
    InvokeResult result;
    try {
      result = it->second(app, call, args_of(call));
    } catch (...) {
      logging::detail::report_current_exception(std::source_location::current());
      result = {false, error_json("command " + call.command + " panicked")};
    }
    reply(std::move(result));
    return true;
  }

 private:
  std::string name_;
  bool stand_in_;
  std::map<std::string, Body, std::less<>> bodies_;
};

InvokeResult ok(const nlohmann::json& value = nullptr) { return {true, value.dump()}; }
InvokeResult fail(std::string_view text) { return {false, error_json(text)}; }

template <typename T>
InvokeResult from(const WindowResult<T>& r) {
  if (!r) return fail(r.error());
  if constexpr (std::is_void_v<T>) return ok();
  else return ok(nlohmann::json(*r));
}

std::unique_ptr<TablePlugin> table(std::string name, bool stand_in) {
  return std::make_unique<TablePlugin>(std::move(name), stand_in);
}

}  // namespace

bool opener_allows_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) same = false;
    if (same) return true;
  }
  return false;
}

std::unique_ptr<Plugin> dialog_plugin() {
  auto p = table("dialog", true);
  p->on("message", [](App&, const PluginCall&, const nlohmann::json& args) {
    auto message = plugin_arg<std::string>(args, "message", "message", "");
    if (!message) return fail(message.error());
    logging::info(kTarget, "dialog: {}", *message);
    return ok();
  });
  p->on("ask", [](App&, const PluginCall&, const nlohmann::json&) { return ok(false); });
  p->on("confirm", [](App&, const PluginCall&, const nlohmann::json&) { return ok(false); });
  p->on("open", [](App&, const PluginCall&, const nlohmann::json&) { return ok(); });
  p->on("save", [](App&, const PluginCall&, const nlohmann::json&) { return ok(); });
  return p;
}

std::unique_ptr<Plugin> log_plugin() { return table("log", true); }
std::unique_ptr<Plugin> panel_plugin() { return table("nspanel", true); }

std::unique_ptr<Plugin> single_instance_plugin(
    std::function<void(App&, std::vector<std::string>, std::string)> on_second_launch) {
  // Second launches reach the application through its hand-off socket; the callback is kept for
  // that listener to call.
  class SingleInstance final : public Plugin {
   public:
    explicit SingleInstance(std::function<void(App&, std::vector<std::string>, std::string)> cb) : cb_(std::move(cb)) {}
    std::string_view name() const override { return "single-instance"; }
    bool stand_in() const override { return true; }

   private:
    std::function<void(App&, std::vector<std::string>, std::string)> cb_;
  };
  return std::make_unique<SingleInstance>(std::move(on_second_launch));
}

std::unique_ptr<Plugin> fs_plugin() {
  auto p = table("fs", true);
  p->on("exists", [](App&, const PluginCall&, const nlohmann::json& args) {
    auto path = plugin_arg<std::string>(args, "exists", "path", "");
    if (!path) return fail(path.error());
    return ok(!path->empty() && ::access(path->c_str(), F_OK) == 0);
  });
  return p;
}

std::unique_ptr<Plugin> process_plugin() {
  auto p = table("process", false);
  p->on("exit", [](App& app, const PluginCall&, const nlohmann::json& args) {
    auto code = plugin_arg<std::int32_t>(args, "exit", "code", 0);
    if (!code) return fail(code.error());
    app.exit(*code);
    return ok();
  });
  p->on("restart", [](App&, const PluginCall&, const nlohmann::json&) { return fail("restart is not available yet"); });
  return p;
}

std::unique_ptr<Plugin> updater_plugin() {
  auto p = table("updater", true);
  p->on("check", [](App&, const PluginCall&, const nlohmann::json&) { return ok(); });  // no update
  return p;
}

std::unique_ptr<Plugin> os_plugin() {
  auto p = table("os", false);
  p->on("platform", [](App&, const PluginCall&, const nlohmann::json&) { return ok("linux"); });
  p->on("family", [](App&, const PluginCall&, const nlohmann::json&) { return ok("unix"); });
  p->on("os_type", [](App&, const PluginCall&, const nlohmann::json&) { return ok("linux"); });
  p->on("arch", [](App&, const PluginCall&, const nlohmann::json&) {
    utsname u{};
    ::uname(&u);
    return ok(std::string(u.machine));
  });
  p->on("version", [](App&, const PluginCall&, const nlohmann::json&) {
    utsname u{};
    ::uname(&u);
    return ok(std::string(u.release));
  });
  p->on("hostname", [](App&, const PluginCall&, const nlohmann::json&) {
    utsname u{};
    ::uname(&u);
    return ok(std::string(u.nodename));
  });
  return p;
}

std::unique_ptr<Plugin> clipboard_plugin() {
  auto p = table("clipboard-manager", false);
  p->on("read_text", [](App& app, const PluginCall&, const nlohmann::json&) {
    auto text = app.read_clipboard_text();
    if (!text) return fail(text.error());
    if (!*text) return fail("the clipboard holds no text");
    return ok(**text);
  });
  p->on("write_text", [](App& app, const PluginCall&, const nlohmann::json& args) {
    auto text = plugin_arg<std::string>(args, "write_text", "text", "");
    if (!text) return fail(text.error());
    return from(app.write_clipboard_text(*text));
  });
  return p;
}

std::unique_ptr<Plugin> permissions_plugin() {
  auto p = table("macos-permissions", true);
  for (const char* c : {"check_accessibility_permission", "check_full_disk_access_permission",
                        "check_screen_recording_permission", "check_microphone_permission",
                        "check_camera_permission", "check_input_monitoring_permission"})
    p->on(c, [](App&, const PluginCall&, const nlohmann::json&) { return ok(true); });
  return p;
}

std::unique_ptr<Plugin> opener_plugin() {
  auto p = table("opener", false);
  p->on("open_url", [](App& app, const PluginCall&, const nlohmann::json& args) {
    auto url = plugin_arg<std::string>(args, "open_url", "url", "");
    if (!url) return fail(url.error());
    if (!opener_allows_url(*url)) return fail("Not allowed to open url " + *url);
    return from(app.open_url(*url));
  });
  return p;
}

std::unique_ptr<Plugin> notification_plugin() {
  auto p = table("notification", true);
  p->on("notify", [](App&, const PluginCall&, const nlohmann::json& args) {
    auto title = plugin_arg<std::string>(args, "notify", "title", "");
    if (!title) return fail(title.error());
    logging::info(kTarget, "notification: {}", *title);
    return ok();
  });
  p->on("is_permission_granted", [](App&, const PluginCall&, const nlohmann::json&) { return ok(true); });
  return p;
}

std::unique_ptr<Plugin> deep_link_plugin() {
  auto p = table("deep-link", true);
  p->on("get_current", [](App&, const PluginCall&, const nlohmann::json&) { return ok(); });
  return p;
}

std::unique_ptr<Plugin> store_plugin() {
  struct Store {
    std::mutex mutex;
    std::map<std::string, nlohmann::json> values;
  };
  auto store = std::make_shared<Store>();
  auto p = table("store", true);
  p->on("get", [store](App&, const PluginCall&, const nlohmann::json& args) {
    auto key = plugin_arg<std::string>(args, "get", "key", "");
    if (!key) return fail(key.error());
    std::lock_guard lock(store->mutex);
    auto it = store->values.find(*key);
    return it == store->values.end() ? ok(nlohmann::json::array({nullptr, false}))
                                     : ok(nlohmann::json::array({it->second, true}));
  });
  p->on("set", [store](App&, const PluginCall&, const nlohmann::json& args) {
    auto key = plugin_arg<std::string>(args, "set", "key", "");
    if (!key) return fail(key.error());
    std::lock_guard lock(store->mutex);
    store->values[*key] = args.value("value", nlohmann::json());
    return ok();
  });
  return p;
}

std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions) { return table("window-state", true); }
std::unique_ptr<Plugin> global_shortcut_plugin() {
  class GlobalShortcutPlugin final : public TablePlugin {
   public:
    GlobalShortcutPlugin() : TablePlugin("global-shortcut", false) {
      on("is_registered", [](App& app, const PluginCall&, const nlohmann::json& args) {
        auto text = plugin_arg<std::string>(args, "is_registered", "shortcut", "");
        if (!text) return fail(text.error());
        auto shortcut = parse_shortcut(*text);
        if (!shortcut) return fail(shortcut.error());
        return ok(global_shortcuts(app).is_registered(*shortcut));
      });
    }
    std::expected<void, std::string> setup(App& app) override {
      global_shortcuts(app);
      return {};
    }
  };
  return std::make_unique<GlobalShortcutPlugin>();
}
std::unique_ptr<Plugin> autostart_plugin() {
  auto p = table("autostart", true);
  p->on("is_enabled", [](App&, const PluginCall&, const nlohmann::json&) { return ok(false); });
  return p;
}

}  // namespace orvalo::shell
