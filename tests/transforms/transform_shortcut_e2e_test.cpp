// One transform through the application as built, from its shortcut to the rewritten selection:
// the real `orvalo` (headless shell) on a private Xvfb with openbox and a session bus, signed in
// with a test session, its cloud worker a fake on 127.0.0.1 that answers the received text in
// upper case, and the GTK 3 text-fields program focused with part of its entry selected. XTest
// presses and releases ctrl+alt+t (the first transform slot); the shortcut, the selection capture
// (the GTK entry answers through AT-SPI), the cloud request, the Ctrl+V paste and the clipboard
// restore are all the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_auth/jwt.h"
#include "support/desktop_session.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kCtrlL = 37, kAltL = 64, kT = 28;
constexpr const char* kEntry = "please fix these words now";
constexpr int kSelectionStart = 11, kSelectionEnd = 22;  // "these words"
constexpr const char* kUsersClipboard = "the user's own clipboard";

class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

void write_settings(const fs::path& data_dir) {
  auto binding = [](const std::string& id, const std::string& name, const std::string& def, const std::string& cur) {
    return nlohmann::json{
        {"id", id}, {"name", name}, {"description", ""}, {"default_binding", def}, {"current_binding", cur}};
  };
  const nlohmann::json settings = {
      {"settings",
       {{"transcription_mode", "cloud"},
        {"transcription_mode_onboarding_complete", true},
        {"keyboard_implementation", "shell"},
        {"transforms_enabled", true},
        {"paste_method", "ctrl_v"},
        {"audio_feedback", false},
        {"log_level", "debug"},
        {"bindings",
         {{"transform_1", binding("transform_1", "Transform 1", "option+1", "ctrl+alt+t")},
          // Quick Ask's default (ctrl+option) would fire on the way to ctrl+alt+t.
          {"quick_ask", binding("quick_ask", "Quick Ask", "ctrl+option", "")}}}}}};
  write_file(data_dir / "settings_store.json", settings.dump(2));
}

std::string clipboard() {
  auto r = run_process({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, {.timeout = 5s});
  return r.exit_code == 0 ? r.out : "";
}

// xclip stays behind as the clipboard's owner; its output goes nowhere so we need not wait for it.
bool set_clipboard(const std::string& text) {
  ProcessOptions options;
  options.stdin_data = text;
  options.timeout = 5s;
  auto r = run_process({"/bin/sh", "-c", "xclip -selection clipboard -i >/dev/null 2>&1"}, options);
  return r.exit_code == 0 && eventually([&] { return clipboard() == text; }, 5s);
}

// The entry's text from the last "entry: " line the program printed ("" before any).
std::string entry_text(const TextFieldsApp& fields) {
  std::istringstream lines(fields.output());
  std::string line, last;
  while (std::getline(lines, line))
    if (line.starts_with("entry: ")) last = line.substr(7);
  return last;
}

::testing::AssertionResult invoke(const OrvaloInstance& app, const fs::path& record, const std::string& command,
                                  const std::string& args = "") {
  const std::string answer = "test-hook " + command + " ok null\n";
  const auto before = count_of(read_file(record), answer);
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + (args.empty() ? "" : "?" + args)});
  if (r.exit_code != 0) return ::testing::AssertionFailure() << command << ": " << r.err;
  if (!eventually([&] { return count_of(read_file(record), answer) > before; }))
    return ::testing::AssertionFailure() << command << " gave no answer:\n" << read_file(record) << app.log();
  return ::testing::AssertionSuccess();
}

// Gives the text-fields window the focus and waits until it is the active window.
::testing::AssertionResult focus_fields(TextFieldsApp& fields) {
  if (!fields.command("focus entry")) return ::testing::AssertionFailure() << "focus: " << fields.output();
  const bool active = eventually(
      [&] {
        auto r = run_process({"/usr/bin/xdotool", "getactivewindow", "getwindowpid"}, {.timeout = 5s});
        if (r.exit_code == 0 && r.out == std::to_string(fields.pid()) + "\n") return true;
        run_process({"/usr/bin/xdotool", "search", "--pid", std::to_string(fields.pid()), "--name",
                     TextFieldsApp::kTitle, "windowactivate"},
                    {.timeout = 5s});
        return false;
      },
      20s);
  if (!active) return ::testing::AssertionFailure() << "the text-fields window never became active";
  return ::testing::AssertionSuccess();
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST(TransformShortcutDesktopE2e, TheShortcutRewritesTheSelectionAndTheClipboardIsBack) {
  if (!in_desktop_session())
    return run_in_desktop_session("TransformShortcutDesktopE2e.TheShortcutRewritesTheSelectionAndTheClipboardIsBack",
                                  180s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;

  // The worker rewrites whatever text it is sent, so only the selection can produce the answer.
  std::mutex mutex;
  std::vector<nlohmann::json> received;
  FakeHttpServer worker;
  worker.route("POST", "/transform", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(mutex);
      received.push_back(body);
    }
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
      res.status = 400;
      return;
    }
    res.set_content(nlohmann::json{{"text", upper(body["text"].get<std::string>())}}.dump(), "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_HEADLESS_RECORD", record.string()},
                                   {"DISPLAY", desktop.display()},
                                   {"ORVALO_STT_URL", worker.url("/transcribe")},
                                   {"ORVALO_TEST_HOOKS", "1"}},
                           .args = {}});
  write_settings(app.data_dir());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();

  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  ASSERT_TRUE(invoke(app, record, "set_auth_session",
                     nlohmann::json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump()));
  ASSERT_TRUE(invoke(app, record, "initialize_input_synthesis"));
  ASSERT_TRUE(invoke(app, record, "initialize_shortcuts"));
  ASSERT_TRUE(eventually([&] { return app.log_count("Shortcuts initialized successfully") == 1; })) << app.log();

  TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(focus_fields(fields)) << app.log();
  ASSERT_TRUE(fields.command(std::string("set entry ") + kEntry)) << fields.output();
  ASSERT_TRUE(fields.command("select entry " + std::to_string(kSelectionStart) + " " + std::to_string(kSelectionEnd)))
      << fields.output();
  ASSERT_EQ(entry_text(fields), kEntry) << fields.output();
  ASSERT_TRUE(set_clipboard(kUsersClipboard));

  Keyboard keyboard(desktop.display());
  ASSERT_TRUE(keyboard.ok());
  keyboard.key(kCtrlL, true);
  keyboard.key(kAltL, true);
  keyboard.key(kT, true);
  keyboard.key(kT, false);
  keyboard.key(kAltL, false);
  keyboard.key(kCtrlL, false);

  const std::string selected = std::string(kEntry).substr(kSelectionStart, kSelectionEnd - kSelectionStart);
  const std::string expected =
      std::string(kEntry).substr(0, kSelectionStart) + upper(selected) + std::string(kEntry).substr(kSelectionEnd);
  ASSERT_TRUE(eventually([&] { return entry_text(fields) == expected; }, 30s))
      << "entry: '" << entry_text(fields) << "'\n" << fields.output() << "\n" << read_file(record) << app.log();

  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u) << app.log();
    EXPECT_EQ(received[0].value("text", ""), selected) << received[0].dump();
    EXPECT_EQ(received[0].value("transform", ""), "polish") << received[0].dump();
  }
  const auto requests = worker.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Orvalo-Device-ID"), "dev-e2e");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);

  EXPECT_TRUE(eventually([&] {
    return count_of(read_file(record), R"(event main transform-completed {"transform":"polish",)") == 1;
  })) << read_file(record) << app.log();
  EXPECT_TRUE(eventually([&] { return clipboard() == kUsersClipboard; }, 10s))
      << "clipboard: '" << clipboard() << "'\n" << app.log();
  EXPECT_EQ(app.log_count("transform: polish replaced 11 chars with 11 in"), 1u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
