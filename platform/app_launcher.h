// Starting an installed desktop application by its name, in place of asking the system to open
// an application bundle by name. The application is looked up among the installed desktop
// entries (GIO's list of the XDG data folders) and started through GIO from its entry's Exec
// line, never through a shell, so no character of the name is interpreted.
//
//   auto launcher = platform::make_gio_app_launcher();
//   auto started = launcher->launch("Zoom");   // true: started; false: nothing installed matches
//   if (!started) report(started.error());     // a refused name or a failed start
//
// A name matches an entry whose desktop-file id is the name (with or without ".desktop"), else
// the first entry whose Name (as the desktop shows it) or id without ".desktop" equals the name
// in any letter case. Names that are empty or hold '/' or a control character are refused before
// anything is looked up. Safe from any thread; launch returns once the program has been started.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

// The reason a name cannot be used as an application name, or nullopt when it can.
std::optional<std::string> application_name_problem(std::string_view name);

// One installed entry as the matching sees it.
struct LaunchableEntry {
  std::string id;            // "org.example.Meet.desktop"
  std::string name;          // the entry's Name in the current locale
  bool operator==(const LaunchableEntry&) const = default;
};

// The index of the entry `name` picks by the rules above, or nullopt.
std::optional<std::size_t> match_launchable_entry(const std::vector<LaunchableEntry>& entries, std::string_view name);

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Starts the application `name` names: true once started, false when no installed entry
  // matches; an error with the reason when the name is refused or the start failed.
  virtual std::expected<bool, std::string> launch(const std::string& name) = 0;
};

// The GIO launcher over the installed desktop entries.
std::shared_ptr<AppLauncher> make_gio_app_launcher();

// For unit tests: `installed` names match exactly; every accepted launch is recorded.
class FakeAppLauncher final : public AppLauncher {
 public:
  std::expected<bool, std::string> launch(const std::string& name) override;

  std::vector<std::string> installed;
  std::vector<std::string> launched;
  std::optional<std::string> fail_with;  // the start fails with this reason
};

}  // namespace orvalo::platform
