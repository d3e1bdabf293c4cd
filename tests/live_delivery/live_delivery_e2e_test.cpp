// Delivery into a real terminal: under Xvfb and openbox, xterm runs a stand-in "claude" in a
// folder "my-app" with a title naming both; the request is typed into it and the stand-in reads
// the line.
#include <gtest/gtest.h>

#include <unistd.h>

#include "live_delivery/live_delivery.h"
#include "platform/keyboard_synthesizer.h"
#include "platform/x11_windows.h"
#include "shell/state.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "text_output/text_output.h"

namespace orvalo::live_delivery {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> on_path(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
  return std::nullopt;
}

TEST(LiveDeliveryE2e, TypesIntoTheAgentInXterm) {
  const auto xterm = on_path("xterm");
  ASSERT_TRUE(xterm) << "xterm is installed by scripts/setup";
  testing::TempEnv env;
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();

  const fs::path project = env.root() / "work" / "my-app";
  const fs::path received = env.root() / "received.txt";
  testing::write_file(project / "claude",
                      "#!/bin/sh\nIFS= read -r line\nprintf '%s\\n' \"$line\" > '" + received.string() + "'\nsleep 30\n");
  fs::permissions(project / "claude", fs::perms::owner_all);

  testing::ChildProgram terminal;
  ASSERT_TRUE(terminal.start({"/bin/sh", "-c",
                              "cd '" + project.string() + "' && exec " + *xterm +
                                  " -T 'claude - my-app' -e ./claude"}));
  // The stand-in runs under xterm and xterm's window is mapped.
  std::optional<live_agent::LiveSession> session;
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& s : live_agent::find_live_sessions(0))
      if (s.project == "my-app") session = s;
    return session && !platform::x11::windows_of_pid(terminal.pid()).empty();
  }, std::chrono::seconds(60)));
  // And the window manager has taken it in: a new window is focused once openbox has managed it,
  // so the delivery's own short look for the window in front meets a settled desktop.
  ASSERT_TRUE(testing::eventually([&] {
    const auto active = platform::x11::active_window();
    return active && active->pid == terminal.pid();
  }, std::chrono::seconds(60)));

  shell::StateMap state;
  ASSERT_TRUE(text_output::initialize_input_synthesis(state));
  auto delivery = app_delivery_environment(state);
  const auto outcome = send_to_live_session(delivery, *session, "fix the login\npage");
  EXPECT_EQ(outcome.kind, LiveSendKind::Sent) << outcome.message;
  EXPECT_TRUE(testing::eventually([&] { return testing::read_file(received) == "fix the login page\n"; },
                                  std::chrono::seconds(30)))
      << testing::read_file(received);
  terminal.stop();
}

}  // namespace
}  // namespace orvalo::live_delivery
