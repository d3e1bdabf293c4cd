// What the tests of the desktop backend's pages share: a private X display for the WebKitGTK
// windows, and the page read back through scripts (a string it holds, its bridge up, a result it
// keeps in a variable once an asynchronous script has finished).
//
//   orvalo::testing::TempEnv env;
//   orvalo::testing::Xvfb x;
//   ASSERT_TRUE(orvalo::testing::start_gtk_display(env, x)) << x.error();
//   int code = orvalo::testing::run_driven(app, [&] {   // on a thread of its own
//     if (!page_bridge_ready(app, "main")) ...
//     auto done = await_page_string(app, "main", "window.__result ?? ''");
//   });
//
// Every wait has a deadline; a page that never answers ends it with nullopt or false.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::testing {

// Generous: a slow machine only makes a page take longer.
inline constexpr std::chrono::seconds kPageDeadline{60};

// Starts `x` and points the GTK windows of this process at it (without compositing, which a
// virtual display does not have) until `env` ends; false when the X server did not start.
inline bool start_gtk_display(TempEnv& env, Xvfb& x) {
  if (!x.start()) return false;
  env.set("DISPLAY", x.display());
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  return true;
}

// The string value of `expression` in the page of window `label`: "" when it is no string, or
// the page does not answer.
inline std::string page_string(shell::App& app, const std::string& label, const std::string& expression) {
  auto r = app.evaluate_script(label, expression);
  if (!r) return "";
  auto v = nlohmann::json::parse(*r, nullptr, false);
  return v.is_string() ? v.get<std::string>() : "";
}

// Waits until `expression` in window `label`'s page is a string that is not empty, and gives it;
// nullopt when it is not within `limit`.
inline std::optional<std::string> await_page_string(shell::App& app, const std::string& label,
                                                    const std::string& expression,
                                                    std::chrono::seconds limit = kPageDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = page_string(app, label, expression); !text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Whether the page of window `label` has its bridge to the core, waiting up to `limit` for it.
inline bool page_bridge_ready(shell::App& app, const std::string& label, std::chrono::seconds limit = kPageDeadline) {
  return await_page_string(app, label, "typeof window.__ORVALO__ === 'object' ? 'object' : ''", limit).has_value();
}

// Runs `app`'s main loop while `drive` runs on a thread of its own, and ends the loop once `drive`
// has returned; the loop's exit code.
template <typename F>
int run_driven(shell::App& app, F&& drive) {
  std::thread driver([&] {
    drive();
    app.exit(0);
  });
  const int code = app.run();
  driver.join();
  return code;
}

}  // namespace orvalo::testing
