#include "builtin_tools/tool_environment.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/spawn.h"
#include "platform/app_launcher.h"
#include "platform/desktop_launch.h"
#include "settings/settings_store.h"
#include "text_output/text_output.h"

namespace orvalo::builtin_tools {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};
// The most a lookup answer (a forecast, a search answer, a news feed) may weigh.
constexpr std::uint64_t kAnswerBodyLimit = 8ull << 20;
constexpr std::chrono::seconds kConnectTimeout{5};

std::mutex& hosts_mutex() {
  static std::mutex m;
  return m;
}
ToolHosts& hosts_slot() {
  static ToolHosts hosts;
  return hosts;
}

std::mutex& probe_mutex() {
  static std::mutex m;
  return m;
}
std::function<bool()>& probe_slot() {
  static std::function<bool()> probe;
  return probe;
}

class SystemDesktopApps final : public DesktopApps {
 public:
  std::optional<std::string> resolve_id(const std::string& name) override {
    if (platform::application_name_problem(name)) return std::nullopt;
    const auto entries = platform::installed_launchable_entries();
    const auto index = platform::match_launchable_entry(entries, name);
    if (!index) return std::nullopt;
    std::string id = entries[*index].id;
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    return id;
  }
  std::expected<bool, std::string> launch_by_id(const std::string& id) override {
    return platform::launch_desktop_entry(id);
  }
  std::expected<bool, std::string> launch_by_name(const std::string& name) override {
    return platform::make_gio_app_launcher()->launch(name);
  }
};

}  // namespace

ToolHosts tool_hosts() {
  std::lock_guard lock(hosts_mutex());
  return hosts_slot();
}

void set_tool_hosts(ToolHosts hosts) {
  std::lock_guard lock(hosts_mutex());
  hosts_slot() = std::move(hosts);
}

std::shared_ptr<DesktopApps> make_system_desktop_apps() { return std::make_shared<SystemDesktopApps>(); }

std::expected<int, std::string> run_child_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  const auto spawned = core::spawn_process({.argv = argv, .lookup = core::PathLookup::SearchPath});
  if (!spawned) return std::unexpected(std::string(std::strerror(spawned.error())));
  const pid_t pid = *spawned;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

bool captured_text_field_present() {
  std::function<bool()> probe;
  {
    std::lock_guard lock(probe_mutex());
    probe = probe_slot();
  }
  return probe && probe();
}

void set_captured_text_field_probe(std::function<bool()> probe) {
  std::lock_guard lock(probe_mutex());
  probe_slot() = std::move(probe);
}

ToolEnvironment complete_tool_environment(ToolEnvironment env) {
  if (!env.hosts) env.hosts = tool_hosts();
  if (!env.send) {
    env.send = [](const core::http::Request& request) {
      core::http::Request limited = request;
      if (limited.timeout == std::chrono::milliseconds{0}) limited.timeout = kRequestTimeout;
      limited.connect_timeout = kConnectTimeout;
      if (limited.max_body_bytes == 0) limited.max_body_bytes = kAnswerBodyLimit;
      return core::http::Client::shared().send(limited);
    };
  }
  if (!env.settings) {
    static settings::StoreSettingsAccess store;
    env.settings = &store;
  }
  if (!env.ask_permission) {
    shell::App* app = env.app;
    env.ask_permission = [app](PermissionPrompt prompt) {
      return app != nullptr && request_permission(*app, std::move(prompt));
    };
  }
  if (!env.has_captured_text_field) env.has_captured_text_field = captured_text_field_present;
  if (!env.paste) {
    shell::App* app = env.app;
    env.paste = [app](const std::string& text) -> std::expected<void, std::string> {
      if (!app) return std::unexpected(std::string("the application is not running"));
      auto output = text_output::app_environment(*app);
      return text_output::paste_text(output, text, true);
    };
  }
  if (!env.run_child) env.run_child = run_child_and_wait;
  if (!env.apps) env.apps = make_system_desktop_apps();
  return env;
}

ToolEnvironment default_tool_environment(shell::App& app) {
  ToolEnvironment env;
  env.app = &app;
  return complete_tool_environment(std::move(env));
}

}  // namespace orvalo::builtin_tools
