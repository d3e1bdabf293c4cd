// The launchers voice commands use on this desktop.
#include "actions/voice_commands.h"
#include "platform/app_launcher.h"
#include "platform/opener.h"

namespace orvalo::actions {

// Each launcher holds its backend by shared_ptr, so the backends live on after this function
// returns. For names, a failed launch passes its error on, while a launch that succeeds with a
// false value becomes the "no installed application" error.
CommandLaunchers desktop_launchers() {
  std::shared_ptr<platform::AppLauncher> apps = platform::make_gio_app_launcher();
  std::shared_ptr<platform::Opener> opener = platform::make_program_opener();
  return {[apps](const std::string& name) -> std::expected<void, std::string> {
            auto started = apps->launch(name);
            if (!started) return std::unexpected(started.error());
            if (!*started) return std::unexpected(std::string("no installed application has this name"));
            return {};
          },
          [opener](const std::string& url) { return opener->open_address(url); }};
}

}  // namespace orvalo::actions
