// What the assistant's built-in tools need of the running application and the outside world, in
// one record: the addresses of the public services they read, the HTTP exchange, the audit log,
// the settings, the permission prompt, the captured text field, the paste entry, the system
// opener and the installed desktop applications. Every member left empty takes the real service
// (see default_tool_environment); tests replace single members with fakes.
//
//   auto env = builtin_tools::default_tool_environment(app);
//   std::string answer = builtin_tools::execute_builtin_tool("get_weather", {{"location", "Oslo"}}, env);
//
// Plain data; the functions it holds must be safe to call from the calling task's thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audit_log/audit_log.h"
#include "builtin_tools/permission_prompt.h"
#include "core/http.h"

namespace orvalo::settings {
class SettingsAccess;
}
namespace orvalo::shell {
class App;
}

namespace orvalo::builtin_tools {

// The base addresses (scheme, host, optional port and path prefix; no trailing slash) of the
// services the tools read or open. The request paths are fixed and appended to them.
struct ToolHosts {
  std::string geocoding = "https://geocoding-api.open-meteo.com";
  std::string forecast = "https://api.open-meteo.com";
  std::string answers = "https://api.duckduckgo.com";
  std::string gmail = "https://mail.google.com";
  std::string outlook = "https://outlook.live.com";
  // News feeds by publisher key (see lookups.cpp for the keys and their paths).
  std::string techcrunch = "https://techcrunch.com";
  std::string ars_technica = "https://arstechnica.com";
  std::string the_verge = "https://www.theverge.com";
  std::string bbc_news = "https://feeds.bbci.co.uk";
  std::string wired = "https://feeds.wired.com";
  std::string espn = "https://www.espn.com";
  std::string nytimes = "https://rss.nytimes.com";
  std::string npr = "https://feeds.npr.org";
  std::string marketwatch = "https://feeds.marketwatch.com";
  std::string sciencedaily = "https://www.sciencedaily.com";
  std::string nasa = "https://www.nasa.gov";
  std::string politico = "https://rss.politico.com";
  std::string the_hill = "https://thehill.com";
  std::string fox_news = "https://moxie.foxnews.com";
  std::string variety = "https://variety.com";
  std::string al_jazeera = "https://www.aljazeera.com";
};

// The process-wide addresses (the built-in values until set_tool_hosts).
ToolHosts tool_hosts();
void set_tool_hosts(ToolHosts hosts);

// The installed desktop applications, as open_app sees them.
class DesktopApps {
 public:
  virtual ~DesktopApps() = default;
  // The desktop-entry id (without ".desktop") of the installed application `name` picks, or none.
  virtual std::optional<std::string> resolve_id(const std::string& name) = 0;
  // Starts the application: true once started, false when nothing installed matches, or the
  // reason the start failed.
  virtual std::expected<bool, std::string> launch_by_id(const std::string& id) = 0;
  virtual std::expected<bool, std::string> launch_by_name(const std::string& name) = 0;
};

// The desktop entries of the XDG data folders, started through GIO.
std::shared_ptr<DesktopApps> make_system_desktop_apps();

// A child process that ran to its end: its exit status, or -1 when a signal ended it.
using ChildRunner = std::function<std::expected<int, std::string>(const std::vector<std::string>& argv)>;

// Starts argv[0] (looked up on PATH, never through a shell) with the process's standard input
// and output and waits for it; the system's error text when it cannot be started.
std::expected<int, std::string> run_child_and_wait(const std::vector<std::string>& argv);

struct ToolEnvironment {
  shell::App* app = nullptr;  // the running application (prompt, paste); may be null in tests
  std::optional<ToolHosts> hosts;  // default: tool_hosts()
  std::function<std::expected<core::http::Response, core::http::Error>(const core::http::Request&)> send;
  audit_log::AuditDeps audit;
  settings::SettingsAccess* settings = nullptr;  // default: the settings store
  std::function<bool(PermissionPrompt)> ask_permission;   // default: request_permission on `app`
  std::function<bool()> has_captured_text_field;          // default: captured_text_field_present()
  std::function<std::expected<void, std::string>(const std::string&)> paste;  // default: text_output::paste_text
  ChildRunner run_child;                                  // default: run_child_and_wait
  std::shared_ptr<DesktopApps> apps;                      // default: make_system_desktop_apps()
};

// Whether the current request captured a focused text field. The request's start records it
// through set_captured_text_field_probe (installed at start-up); without a probe: false.
bool captured_text_field_present();
void set_captured_text_field_probe(std::function<bool()> probe);

// `env` with every empty member filled with the real service.
ToolEnvironment complete_tool_environment(ToolEnvironment env);
// The real services for the running application.
ToolEnvironment default_tool_environment(shell::App& app);

}  // namespace orvalo::builtin_tools
