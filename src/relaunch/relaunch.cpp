#include "relaunch/relaunch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cancel/cancel.h"
#include "cli/cli.h"
#include "core/files.h"
#include "core/paths.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "relaunch/waiter.h"
#include "status/runtime_state.h"

namespace orvalo::relaunch {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "orvalo_app_lib";

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

std::expected<void, std::string> leave_marker(const fs::path& marker) {
  if (auto made = core::create_private_folders(marker.parent_path()); !made) return made;
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  ::close(fd);
  return {};
}

}  // namespace

std::optional<fs::path> show_marker_path() {
  auto dir = core::app_support_dir();
  if (!dir) return std::nullopt;
  return *dir / kShowMarkerName;
}

std::vector<std::string> waiter_arguments(pid_t pid, const cli::CliArgs* args, const std::vector<std::string>& extra) {
  std::vector<std::string> out = {"--relaunch-after", std::to_string(pid)};
  if (args && args->no_tray) out.push_back("--no-tray");
  if (args && args->debug) out.push_back("--debug");
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::expected<void, std::string> relaunch_via_waiter(shell::App& app, const std::vector<std::string>& extra,
                                                     const RelaunchSeams& seams) {
  auto marker = show_marker_path();
  if (marker) {
    if (auto left = leave_marker(*marker); !left)
      logging::warn(kTarget, "Relaunch: could not leave the show marker at {} ({}); the reopened Orvalo may start hidden",
                    marker->string(), left.error());
  }
  auto fail = [&](std::string error) -> std::expected<void, std::string> {
    if (marker) {
      std::error_code ec;
      fs::remove(*marker, ec);
    }
    return std::unexpected(std::move(error));
  };

  auto cli_args = app.state().try_get<cli::CliArgs>();
  std::vector<std::string> flags;
  if (cli_args && cli_args->no_tray) flags.push_back("--no-tray");
  if (cli_args && cli_args->debug) flags.push_back("--debug");

  auto exe = seams.executable ? seams.executable() : locate_executable();
  if (!exe) return fail(exe.error());
  const pid_t self = ::getpid();
  auto argv = waiter_arguments(self, cli_args.get(), extra);
  auto waiter = seams.spawn ? seams.spawn(*exe, argv) : spawn_detached(*exe, argv);
  if (!waiter) return fail(fmt::format("could not start the relaunch waiter ({}): {}", exe->string(), waiter.error()));

  logging::info(kTarget, "Relaunch: waiter {} will reopen {} once {} exits (flags: {} extra: {}); quitting", *waiter,
                exe->string(), self, quoted_list(flags), quoted_list(extra));
  auto posted = app.post_to_main([&app] { app.exit(0); });
  if (!posted) {
    logging::warn(kTarget, "Relaunch: could not reach the main thread ({}); exiting without un-docking", posted.error());
    app.exit(0);
  }
  return {};
}

bool AppRelauncher::recording() {
  if (auto audio = app_.state().try_get<managers::audio::AudioRecordingManager>(); audio && audio->is_recording())
    return true;
  return status::runtime_meeting_active();
}

void AppRelauncher::cancel_current_operation() { cancel::cancel_current_operation(app_); }

std::expected<void, std::string> AppRelauncher::relaunch_via_waiter(std::vector<std::string> extra_args) {
  return relaunch::relaunch_via_waiter(app_, extra_args, seams_);
}

}  // namespace orvalo::relaunch
