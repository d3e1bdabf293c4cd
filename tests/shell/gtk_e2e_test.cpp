// The GTK + WebKitGTK backend under a private Xvfb: the embedded interface loads through the
// private scheme, its command call is answered over IPC, an event from the core reaches the page,
// the view refuses to navigate away from the application's pages, and plugin calls follow the
// window grants; images load through "asset:" from the data folder only.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.h"
#include "app/ui_assets.h"
#include "platform/pasteboard.h"
#include "shell/app.h"
#include "shell/asset_protocol.h"
#include "shell/page_rendering.h"
#include "shell/plugin_arg_cases.h"
#include "shell/plugins.h"
#include "support/process.h"
#include "support/gtk_page.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::shell {
namespace {

using namespace std::chrono_literals;

// Polls `probe` until it is true; generous, since a slow machine only makes it wait longer.
template <typename F>
bool eventually(F probe, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The application's own windows on its embedded pages, the main window shown or hidden at start.
Context embedded_context(bool main_visible) {
  Context context = app::generate_context(app::embedded_ui_assets());
  context.windows[0].visible = main_visible;
  return context;
}

AppOptions gtk_options() {
  AppOptions options;
  options.backend = BackendKind::Gtk;
  return options;
}

// Each test's own X display for its windows, in a temporary environment; both end with the test.
class GtkDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(orvalo::testing::start_gtk_display(env, x)) << x.error(); }

  orvalo::testing::TempEnv env;
  orvalo::testing::Xvfb x;
};
class GtkShell : public GtkDisplayTest {};
class GtkAccess : public GtkDisplayTest {};
class GtkAssetProtocol : public GtkDisplayTest {};

// Calls `command` through the bridge of window `label`'s page and waits for the answer the page
// received: {"ok": bool, "value": the value or the error}; nullopt when none came.
std::optional<nlohmann::json> page_invoke(App& app, const std::string& label, const std::string& command,
                                          const std::string& args) {
  const std::string script = "window.__orvaloCase = ''; window.__ORVALO__.invoke(" + nlohmann::json(command).dump() +
                             ", JSON.parse(" + nlohmann::json(args).dump() +
                             ")).then((v) => { window.__orvaloCase = JSON.stringify({ok: true, value: v}); },"
                             " (e) => { window.__orvaloCase = JSON.stringify({ok: false, value: e}); }); 1";
  if (!app.evaluate_script(label, script)) return std::nullopt;
  auto answer = orvalo::testing::await_page_string(app, label, "window.__orvaloCase ?? ''");
  if (!answer) return std::nullopt;
  return nlohmann::json::parse(*answer, nullptr, false);
}

// The text of the element `id` of the main window's page ("" when it has none, or the page does
// not answer).
std::string text_of(App& app, const std::string& id) {
  return orvalo::testing::page_string(app, "main", "document.getElementById('" + id + "')?.textContent ?? ''");
}

// The last event a page heard ("" when none, or the page does not answer).
std::string last_event_of(App& app, const std::string& label) {
  return orvalo::testing::page_string(app, label, "document.documentElement.dataset.lastEvent ?? ''");
}

TEST_F(GtkShell, PageCallsOverIpcReceivesEventsAndStaysOnItsOwnPages) {

  Context context = embedded_context(/*main_visible=*/true);
  std::mutex mutex;
  std::vector<std::string> calls;
  AppOptions options = gtk_options();
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([&](std::string_view label, std::string_view command, std::string_view args,
                                       Responder reply) {
                     {
                       std::lock_guard lock(mutex);
                       calls.push_back(std::string(label) + " " + std::string(command) + " " + std::string(args));
                     }
                     if (command == "get_available_typing_tools") return reply(InvokeResult{true, "[\"auto\"]"});
                     reply(InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  std::string failure;
  const int code = orvalo::testing::run_driven(app, [&] {
    if (!eventually([&] { return text_of(app, "app-version") == "Version 1.20.37"; }))
      failure = "the page never showed the version: " + text_of(app, "app-version");
    else if (text_of(app, "app-name") != "Orvalo")
      failure = "identity: " + text_of(app, "app-name") + " / " + text_of(app, "app-version");
    if (failure.empty()) {
      app.emit("settings-changed", {{"setting", "start_hidden"}, {"value", true}});
      if (!eventually([&] { return last_event_of(app, "main") == R"(settings-changed {"setting":"start_hidden","value":true})"; }))
        failure = "the event never reached the page: " + last_event_of(app, "main");
    }
    if (failure.empty()) {
      (void)app.evaluate_script("main", "location.href = 'about:blank'; 1");
      std::this_thread::sleep_for(500ms);
      auto href = app.evaluate_script("main", "location.href");
      if (!href || *href != "\"orvalo-app://localhost/index.html\"") failure = "navigated away: " + href.value_or("?");
    }
    if (failure.empty()) {
      // A page busy past the caller's deadline gives an error in time; the page answers again after.
      auto busy = app.evaluate_script("main", "{ const t = Date.now(); while (Date.now() - t < 3000) {} 1 }", 300ms);
      if (busy || busy.error().find("did not answer the script within 300 ms") == std::string::npos)
        failure = "a busy page's script: " + (busy ? *busy : busy.error());
      else if (!eventually([&] { return app.evaluate_script("main", "2").value_or("") == "2"; }))
        failure = "the page did not answer again after its busy script";
    }
    auto png = orvalo::testing::make_temp_folder("orvalo-shot") / "gtk-shell.png";
    if (failure.empty() && !x.screenshot(png)) failure = "no screenshot";
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
  std::lock_guard lock(mutex);
  // Once its first page is drawn (what that page asks for itself may come first), the page sets
  // up key synthesis, then the shortcuts, and only then reads the settings and the models.
  auto position = [&](const std::string& call) {
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
  };
  const std::size_t synthesis = position("main initialize_input_synthesis {}");
  const std::size_t shortcuts = position("main initialize_shortcuts {}");
  const std::size_t settings = position("main get_app_settings {}");
  const std::size_t models = position("main get_available_models {}");
  ASSERT_LT(models, calls.size()) << ::testing::PrintToString(calls);
  ASSERT_LT(settings, calls.size()) << ::testing::PrintToString(calls);
  EXPECT_LT(synthesis, shortcuts) << ::testing::PrintToString(calls);
  EXPECT_LT(shortcuts, settings) << ::testing::PrintToString(calls);
  EXPECT_LT(shortcuts, models) << ::testing::PrintToString(calls);
}

// A call the core answers long after it came (a meeting's stop waits for its live streams), while
// the page makes no other call: the engine has let go of the script context the call came in by
// then. The answer still reaches the page, the pages' calls go on being answered, and the process
// lives on through the engine's collections.
TEST_F(GtkShell, ACallAnsweredLongAfterItCameReachesThePageAndTheProcessLivesOn) {

  Context context = embedded_context(/*main_visible=*/true);
  std::mutex mutex;
  std::vector<Responder> held;
  AppOptions options = gtk_options();
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([&](std::string_view, std::string_view command, std::string_view, Responder reply) {
                     if (command == "slow_call") {
                       std::lock_guard lock(mutex);
                       held.push_back(std::move(reply));
                       return;
                     }
                     if (command == "get_available_typing_tools") return reply(InvokeResult{true, "[\"auto\"]"});
                     reply(InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  std::string failure;
  const int code = orvalo::testing::run_driven(app, [&] {
    if (!eventually([&] { return text_of(app, "app-version") == "Version 1.20.37"; })) failure = "the page never loaded";
    for (int round = 0; failure.empty() && round < 2; ++round) {
      const std::string started =
          "window.__slow = ''; window.__ORVALO__.invoke('slow_call', {}).then("
          "(v) => { window.__slow = JSON.stringify({ok: true, value: v}); },"
          " (e) => { window.__slow = JSON.stringify({ok: false, value: e}); }); 1";
      if (!app.evaluate_script("main", started)) {
        failure = "the slow call could not be made";
        break;
      }
      if (!eventually([&] {
            std::lock_guard lock(mutex);
            return held.size() == static_cast<std::size_t>(round + 1);
          })) {
        failure = "the slow call never reached the core";
        break;
      }
      // Longer than the engine keeps an unused script context, with nothing asked of the page.
      std::this_thread::sleep_for(14s);
      Responder reply;
      {
        std::lock_guard lock(mutex);
        reply = std::move(held.back());
      }
      nlohmann::json value = nlohmann::json::object();
      for (int i = 0; i < 200; ++i) value["meeting-" + std::to_string(i)] = {{"status", "interrupted"}, {"n", i}};
      std::thread([reply = std::move(reply), text = value.dump()]() mutable { reply(InvokeResult{true, text}); }).join();
      std::optional<nlohmann::json> answer;
      if (auto text = orvalo::testing::await_page_string(app, "main", "window.__slow ?? ''")) {
        answer = nlohmann::json::parse(*text, nullptr, false);
      } else {
        failure = "the late answer never reached the page";
        break;
      }
      if (!answer->is_object() || (*answer)["ok"] != true || (*answer)["value"] != value) {
        failure = "the late answer read " + answer->dump().substr(0, 200);
        break;
      }
      // Calls and collections go on.
      for (int i = 0; i < 20 && failure.empty(); ++i) {
        auto tools = page_invoke(app, "main", "get_available_typing_tools", "{}");
        if (!tools || (*tools)["value"] != nlohmann::json::array({"auto"})) failure = "a later call was not answered";
        (void)app.evaluate_script("main", "Array.from({length: 20000}, (_, i) => ({i, s: 'x' + i})).length");
      }
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
}

// Text that would end a script, a line or a literal in a careless reader: the closing script
// tag, the two JavaScript line separators, quotes, a backslash, control characters, and letters of
// every width (two-, three- and four-byte UTF-8).
const std::string kAwkwardText = std::string("</script><script>alert(1)</script> a\xE2\x80\xA8b\xE2\x80\xA9c ") +
                                 "\"quoted\" 'single' back\\slash tab\t line\n ctrl\x01\x1F del\x7F " +
                                 "caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80 ${x} `tick`";

// A large answer (10,000 rows) and a small one in flight together: the small one is answered while
// the large one is still pending and arrives first, then the large one arrives whole, both as the
// page's own values; awkward text survives answers and events alike.
TEST_F(GtkShell, ALargeAndASmallAnswerInFlightTogetherBothArriveIntact) {

  Context context = embedded_context(/*main_visible=*/true);
  std::mutex mutex;
  std::vector<Responder> held;
  const nlohmann::json small = {{"text", kAwkwardText}, {"n", 1}};
  nlohmann::json large = nlohmann::json::array();
  for (int i = 0; i < 10000; ++i)
    large.push_back({{"id", i}, {"text", kAwkwardText + " #" + std::to_string(i)}, {"kind", "dictation"}, {"ms", 1.5 * i}});
  AppOptions options = gtk_options();
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([&](std::string_view, std::string_view command, std::string_view, Responder reply) {
                     if (command == "large_call") {
                       std::lock_guard lock(mutex);
                       held.push_back(std::move(reply));
                       return;
                     }
                     if (command == "small_call") return reply(InvokeResult{true, small.dump()});
                     if (command == "get_available_typing_tools") return reply(InvokeResult{true, "[\"auto\"]"});
                     reply(InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  auto page_string = [&](const std::string& expression) { return orvalo::testing::page_string(app, "main", expression); };
  std::string failure;
  const int code = orvalo::testing::run_driven(app, [&] {
    if (!eventually([&] { return page_string("typeof window.__ORVALO__") == "object"; })) failure = "the page never loaded";
    // Both calls made at once; each answer is kept with its type and the order they came in.
    const std::string calls =
        "window.__order = []; window.__large = ''; window.__small = ''; window.__event = '';"
        "window.__ORVALO__.listen('awkward-event', (e) => { window.__event = JSON.stringify(e.payload); });"
        "const keep = (name) => [(v) => { window.__order.push(name); window['__' + name] = JSON.stringify({type: typeof v, value: v}); },"
        " (e) => { window['__' + name] = JSON.stringify({error: String(e)}); }];"
        "window.__ORVALO__.invoke('large_call', {}).then(...keep('large'));"
        "window.__ORVALO__.invoke('small_call', {}).then(...keep('small')); 1";
    if (failure.empty() && !app.evaluate_script("main", calls)) failure = "the calls could not be made";
    if (failure.empty() && !eventually([&] {
          std::lock_guard lock(mutex);
          return held.size() == 1;
        }))
      failure = "the large call never reached the core";
    if (failure.empty() && !eventually([&] { return !page_string("window.__small").empty(); }))
      failure = "the small answer never came while the large one was pending";
    if (failure.empty()) {
      const auto got = nlohmann::json::parse(page_string("window.__small"), nullptr, false);
      if (got != nlohmann::json{{"type", "object"}, {"value", small}}) failure = "the small answer read " + got.dump();
    }
    if (failure.empty()) {
      Responder reply;
      {
        std::lock_guard lock(mutex);
        reply = std::move(held.back());
      }
      std::thread([reply = std::move(reply), text = large.dump()]() mutable { reply(InvokeResult{true, text}); }).join();
      if (!eventually([&] { return !page_string("window.__large").empty(); })) failure = "the large answer never came";
    }
    if (failure.empty()) {
      const auto got = nlohmann::json::parse(page_string("window.__large"), nullptr, false);
      if (!got.is_object() || got.value("type", "") != "object") failure = "the large answer read " + got.dump().substr(0, 300);
      else if (got["value"] != large) failure = "the large answer changed on its way: " + got["value"].dump().substr(0, 300);
      const std::string order = page_string("JSON.stringify(window.__order)");
      if (failure.empty() && order != R"(["small","large"])") failure = "answers arrived as " + order;
    }
    if (failure.empty()) {
      app.emit("awkward-event", {{"text", kAwkwardText}, {"list", {kAwkwardText, 2}}});
      if (!eventually([&] { return !page_string("window.__event").empty(); })) failure = "the event never came";
      else if (nlohmann::json::parse(page_string("window.__event"), nullptr, false) !=
               nlohmann::json{{"text", kAwkwardText}, {"list", {kAwkwardText, 2}}})
        failure = "the event read " + page_string("window.__event");
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
}

TEST_F(GtkShell, AnEventSentBeforeThePageHasLoadedReachesItOnceLoaded) {

  Context context = embedded_context(/*main_visible=*/false);  // no focus events to come between
  AppOptions options = gtk_options();
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([](std::string_view, std::string_view command, std::string_view, Responder reply) {
                     if (command == "get_available_typing_tools") return reply(InvokeResult{true, "[\"auto\"]"});
                     reply(InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  // Sent before the main loop runs: the view has not even started its load.
  app.emit("settings-changed", {{"setting", "early"}});

  std::string failure;
  const int code = orvalo::testing::run_driven(app, [&] {
    if (!eventually([&] { return text_of(app, "app-version") == "Version 1.20.37"; }))
      failure = "the page never loaded: " + text_of(app, "app-version");
    // The page's own commands may answer before the held events are handed to it: wait for them too.
    else if (!eventually([&] { return last_event_of(app, "main") == R"(settings-changed {"setting":"early"})"; }))
      failure = "the early event was lost: '" + last_event_of(app, "main") + "'";
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
}

// The pids of this process's living descendants whose name starts with `name` (a name is cut to
// 15 characters in /proc); a process that has ended and waits to be reaped does not count.
std::vector<pid_t> descendants_named(const std::string& name) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> (parent, name)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string file = entry.path().filename().string();
    if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = orvalo::testing::read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    const bool ended = stat[close + 2] == 'Z' || stat[close + 2] == 'X';
    all[static_cast<pid_t>(std::stol(file))] = {parent, ended ? std::string() : stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    bool below = false;
    for (pid_t up = info.first; up > 1 && !below; up = all.contains(up) ? all[up].first : 0) below = up == ::getpid();
    if (below && !info.second.empty() && info.second.starts_with(name.substr(0, 15))) found.push_back(pid);
  }
  return found;
}

// An application on the embedded pages whose command handler records the window label of every
// call, for the tests of the windows' pages and their web process.
struct RecordingCalls {
  std::mutex mutex;
  std::vector<std::string> callers;  // the window label of every command call, in order

  InvokeHandler handler() {
    return [this](std::string_view label, std::string_view command, std::string_view, Responder reply) {
      {
        std::lock_guard lock(mutex);
        callers.emplace_back(label);
      }
      if (command == "get_available_typing_tools") return reply(InvokeResult{true, "[\"auto\"]"});
      reply(InvokeResult{false, "\"unknown\""});
    };
  }
  std::size_t calls_from(const std::string& label) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(callers.begin(), callers.end(), label));
  }
};

WindowConfig hidden_panel(const Context& context, const std::string& label) {
  WindowConfig panel;
  panel.label = label;
  panel.page = context.windows[0].page;
  panel.kind = WindowKind::Panel;
  panel.visible = false;
  return panel;
}

// A hidden panel (as the overlay panels are made at start) loads no page while it stays hidden; it
// loads it when first shown, or when a script is first run in it, and events sent to it before
// wait for it and reach it then.
TEST_F(GtkShell, AHiddenPanelLoadsItsPageWhenFirstShownAndGetsTheEventsSentBefore) {

  Context context = embedded_context(/*main_visible=*/false);
  RecordingCalls calls;
  AppOptions options = gtk_options();
  auto built = AppBuilder().options(options).invoke_handler(calls.handler()).build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  // Made and sent to before the main loop runs: the main page has not loaded yet.
  ASSERT_TRUE(app.create_window(hidden_panel(context, "shown_panel")));
  ASSERT_TRUE(app.create_window(hidden_panel(context, "scripted_panel")));
  app.emit_to("scripted_panel", "settings-changed", {{"setting", "for-the-panel"}});

  std::string failure;
  std::size_t panel_calls_while_hidden = 0;
  const int code = orvalo::testing::run_driven(app, [&] {
    // The main page loads and its held event reaches it; meanwhile nothing runs in the panels.
    if (!eventually([&] { return calls.calls_from("main") > 0; })) failure = "the main page never called";
    app.emit_to("main", "settings-changed", {{"setting", "for-main"}});
    if (failure.empty() && !eventually([&] { return last_event_of(app, "main") == R"(settings-changed {"setting":"for-main"})"; }))
      failure = "the main page's event was lost";
    panel_calls_while_hidden = calls.calls_from("shown_panel") + calls.calls_from("scripted_panel");
    // Shown, a panel loads its page, which runs its own start-up calls.
    if (failure.empty()) {
      auto shown = app.run_on_main([&] { return app.get_window("shown_panel")->show(); });
      if (!shown || !*shown) failure = "the panel could not be shown";
    }
    if (failure.empty() && !eventually([&] { return calls.calls_from("shown_panel") > 0; }))
      failure = "the shown panel's page never loaded";
    // A script run in the other one loads its page too, and the event held for it reaches it.
    if (failure.empty() &&
        !eventually([&] { return last_event_of(app, "scripted_panel") == R"(settings-changed {"setting":"for-the-panel"})"; }))
      failure = "the panel's early event was lost: '" + last_event_of(app, "scripted_panel") + "'";
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(panel_calls_while_hidden, 0u) << "a hidden panel loaded its page";
}

// The pages of all the application's windows run in one web process; when it ends under them,
// each page is loaded again (in one process again) and events reach it as before.
TEST_F(GtkShell, TheWindowsPagesShareOneWebProcessAndComeBackWhenItDies) {

  Context context = embedded_context(/*main_visible=*/true);
  RecordingCalls calls;
  AppOptions options = gtk_options();
  auto built = AppBuilder().options(options).invoke_handler(calls.handler()).build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  const std::vector<std::string> labels = {"main", "first_panel", "second_panel"};
  for (const auto& label : {"first_panel", "second_panel"}) {
    WindowConfig panel = hidden_panel(context, label);
    panel.visible = true;
    ASSERT_TRUE(app.create_window(panel));
  }

  std::vector<std::string> failures;
  std::size_t processes_at_first = 0, processes_after = 0;
  const int code = orvalo::testing::run_driven(app, [&] {
    auto all_called = [&](std::map<std::string, std::size_t> after) {
      return eventually([&] {
        for (const auto& label : labels)
          if (calls.calls_from(label) <= after[label]) return false;
        return true;
      });
    };
    if (!all_called({})) failures.push_back("not every page loaded");
    std::vector<pid_t> web = descendants_named("WebKitWebProcess");
    processes_at_first = web.size();
    if (failures.empty() && web.size() == 1) {
      std::map<std::string, std::size_t> before;
      for (const auto& label : labels) before[label] = calls.calls_from(label);
      ::kill(web[0], SIGKILL);
      // Each page runs its start-up calls again: it was loaded anew.
      if (!all_called(before)) {
        failures.push_back("not every page came back after its web process died");
      } else {
        processes_after = descendants_named("WebKitWebProcess").size();
        app.emit("settings-changed", {{"setting", "after"}});
        for (const auto& label : labels) {
          if (!eventually([&] { return last_event_of(app, label) == R"(settings-changed {"setting":"after"})"; }))
            failures.push_back("no event reached " + label + " after the reload");
        }
      }
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(processes_at_first, 1u);
  EXPECT_EQ(processes_after, 1u);
}

// Pages painted on the CPU: the engine's web process starts with GDK's GL off, as this process's
// display was opened, and this process's environment is left as it was (no later child of ours
// inherits the switch).
TEST_F(GtkShell, TheWebProcessStartsWithoutGdkGlAndTheEnvironmentStaysAsItWas) {
  if (choose_page_rendering(read_render_environment()).accelerated) GTEST_SKIP() << "this machine draws through its GPU";
  env.set("GDK_GL", std::nullopt);
  Context context = embedded_context(/*main_visible=*/true);
  RecordingCalls calls;
  auto built = AppBuilder().options(gtk_options()).invoke_handler(calls.handler()).build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);

  std::string web_environment;
  const int code = orvalo::testing::run_driven(app, [&] {
    if (!eventually([&] { return calls.calls_from("main") > 0; })) return;
    const std::vector<pid_t> web = descendants_named("WebKitWebProcess");
    if (web.size() == 1) web_environment = orvalo::testing::read_file("/proc/" + std::to_string(web[0]) + "/environ");
  });
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(web_environment.empty()) << "no web process with a page that called";
  EXPECT_NE(web_environment.find(std::string("GDK_GL=disable") + '\0'), std::string::npos);
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
}

// The shell's clipboard writes go through the process's one clipboard owner: other programs read
// them, pasting code may read the clipboard even on the GTK thread (a selection held by GTK itself
// could only be converted by that blocked thread), and a later copy by another program is seen.
TEST_F(GtkShell, ClipboardWritesUseTheProcessClipboardOwner) {

  Context context = app::generate_context(app::embedded_ui_assets());
  AppOptions options = gtk_options();
  auto built = AppBuilder()
                   .options(options)
                   .invoke_handler([](std::string_view, std::string_view, std::string_view, Responder reply) {
                     reply(InvokeResult{false, "\"unknown\""});
                   })
                   .build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  orvalo::testing::ProcessOptions xclip;
  xclip.env = {{"DISPLAY", x.display()}};
  xclip.timeout = 10s;
  std::string failure;
  const int code = orvalo::testing::run_driven(app, [&] {
    auto fail = [&](std::string why) {
      if (failure.empty()) failure = std::move(why);
    };
    if (auto written = app.write_clipboard_text("copied by the shell"); !written) fail("write: " + written.error());
    std::string seen;
    if (!eventually([&] {
          seen = orvalo::testing::run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, xclip).out;
          return seen == "copied by the shell";
        }))
      fail("xclip read: " + seen);
    auto on_main = app.run_on_main([] {
      auto board = platform::shared_pasteboard();
      return board ? (*board)->read_text() : std::unexpected(board.error());
    });
    if (!on_main || !*on_main || **on_main != std::optional<std::string>("copied by the shell"))
      fail("read on the GTK thread: " +
           (!on_main ? on_main.error() : !*on_main ? on_main->error() : (*on_main)->value_or("<none>")));
    orvalo::testing::run_process(
        {"/bin/sh", "-c", "printf %s 'copied elsewhere' | xclip -selection clipboard -i >/dev/null 2>&1"}, xclip);
    std::optional<std::string> read;
    if (!eventually([&] {
          auto r = app.read_clipboard_text();
          read = r ? *r : std::nullopt;
          return read == std::optional<std::string>("copied elsewhere");
        }))
      fail("read after another program's copy: " + read.value_or("<none>"));
  });
  platform::close_shared_pasteboard();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
}

// The page path of the desktop backend: a wrongly typed plugin argument sent from the page's own
// bridge is an error answer there too, and the application keeps running and answering.
TEST_F(GtkShell, WronglyTypedPluginArgumentsFromThePageAreErrorAnswers) {

  Context context = embedded_context(/*main_visible=*/true);
  AppOptions options = gtk_options();
  AppBuilder builder;
  builder.options(options).invoke_handler([](std::string_view, std::string_view, std::string_view, Responder reply) {
    reply(InvokeResult{false, "\"unknown\""});
  });
  builder.plugin(dialog_plugin()).plugin(fs_plugin()).plugin(process_plugin()).plugin(clipboard_plugin());
  builder.plugin(opener_plugin()).plugin(notification_plugin()).plugin(store_plugin());
  auto built = builder.build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  std::vector<std::string> failures;
  const int code = orvalo::testing::run_driven(app, [&] {
    auto call = [&](const std::string& command, const std::string& args) { return page_invoke(app, "main", command, args); };
    if (!orvalo::testing::page_bridge_ready(app, "main")) failures.push_back("the page bridge never appeared");
    for (const auto& c : failures.empty() ? testing::plugin_arg_cases() : std::vector<testing::PluginArgCase>{}) {
      auto answer = call(c.command, c.args);
      if (!answer || !answer->is_object()) {
        failures.push_back("no answer: " + c.command + " " + c.args);
        continue;
      }
      auto problem = testing::check_plugin_arg_answer(c, (*answer)["ok"].get<bool>(), (*answer)["value"].dump());
      if (!problem.empty()) failures.push_back(problem);
    }
    // Still running and answering.
    auto os = call("plugin:window|is_visible", "{}");
    if (!os || !os->is_object() || !(*os)["ok"].get<bool>()) failures.push_back("the window no longer answers");
  });
  platform::close_shared_pasteboard();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// The plugin access checks: the application's page in two windows, the main window and the
// recording overlay, asks to turn on start at login; only the main window is granted it.
TEST_F(GtkAccess, AutostartIsRefusedOnTheOverlayPageAndAnsweredOnTheMainPage) {

  Context context = embedded_context(/*main_visible=*/true);
  WindowConfig overlay = context.windows[0];
  overlay.label = "recording_overlay";
  context.windows.push_back(overlay);
  AppOptions options = gtk_options();
  AppBuilder builder;
  builder.options(options).invoke_handler([](std::string_view, std::string_view, std::string_view, Responder reply) {
    reply(InvokeResult{true, "\"app command\""});
  });
  builder.plugin(autostart_plugin());
  auto built = builder.build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  std::vector<std::string> failures;
  const int code = orvalo::testing::run_driven(app, [&] {
    auto call = [&](const std::string& label, const std::string& command) { return page_invoke(app, label, command, "{}"); };
    for (const std::string label : {"main", "recording_overlay"}) {
      if (!orvalo::testing::page_bridge_ready(app, label)) failures.push_back("the page bridge never appeared in " + label);
    }
    if (failures.empty()) {
      const auto overlay_answer = call("recording_overlay", "plugin:autostart|enable");
      const nlohmann::json refused = {{"ok", false}, {"value", "Command plugin:autostart|enable not allowed by ACL"}};
      if (!overlay_answer || *overlay_answer != refused)
        failures.push_back("overlay: " + (overlay_answer ? overlay_answer->dump() : std::string("no answer")));
      const auto main_answer = call("main", "plugin:autostart|enable");
      const nlohmann::json answered = {{"ok", true}, {"value", nullptr}};
      if (!main_answer || *main_answer != answered)
        failures.push_back("main: " + (main_answer ? main_answer->dump() : std::string("no answer")));
      // Application commands are not subject to the grants.
      const auto command = call("recording_overlay", "get_app_settings");
      if (!command || (*command)["ok"] != true) failures.push_back("overlay application command refused");
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// The application's page loads images through "asset:" addresses: a picture file of the data folder
// is shown; a data file that is not a picture (a real image under a credential file's name) and one
// outside the scope are not.
TEST_F(GtkAssetProtocol, TheMainPageShowsAnImageOfTheDataFolderAndNoOtherDataFile) {
  namespace fs = std::filesystem;
  // A 1 x 1 PNG.
  static constexpr unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
  };
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  const fs::path data = env.root() / "app-data";
  const fs::path resource = env.root() / "resources-root";
  orvalo::testing::write_file(data / "avatars" / "me.png", png);
  orvalo::testing::write_file(data / "zoom-credentials.json", png);
  orvalo::testing::write_file(env.root() / "elsewhere" / "them.png", png);
  fs::create_directories(resource);

  Context context = embedded_context(/*main_visible=*/true);
  AppOptions options = gtk_options();
  options.scope_folders = ScopeFolders{resource, data};
  AppBuilder builder;
  builder.options(options);
  auto built = builder.build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  auto address = [](const fs::path& p) { return "asset://localhost" + p.string(); };
  // Loads `src` as an image in the page; "loaded <width>" or "error", nullopt when nothing came.
  auto load_image = [&](const std::string& src) -> std::optional<std::string> {
    const std::string script = "window.__orvaloImage = ''; { const img = new Image(); img.onload = () => { "
                               "window.__orvaloImage = 'loaded ' + img.naturalWidth; }; img.onerror = () => { "
                               "window.__orvaloImage = 'error'; }; img.src = " +
                               nlohmann::json(src).dump() + "; } 1";
    if (!app.evaluate_script("main", script)) return std::nullopt;
    return orvalo::testing::await_page_string(app, "main", "window.__orvaloImage ?? ''");
  };

  std::map<std::string, std::string> outcomes;
  std::vector<std::string> failures;
  const int code = orvalo::testing::run_driven(app, [&] {
    if (!orvalo::testing::page_bridge_ready(app, "main")) {
      failures.push_back("the page never loaded");
    } else {
      for (const auto& [name, path] : std::vector<std::pair<std::string, fs::path>>{
               {"data", data / "avatars" / "me.png"},
               {"denied", data / "zoom-credentials.json"},
               {"outside", env.root() / "elsewhere" / "them.png"},
               {"dotdot", data / "avatars" / ".." / ".." / "elsewhere" / "them.png"}}) {
        outcomes[name] = load_image(address(path)).value_or("no outcome");
      }
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  const std::map<std::string, std::string> expected = {
      {"data", "loaded 1"}, {"denied", "error"}, {"outside", "error"}, {"dotdot", "error"}};
  EXPECT_EQ(outcomes, expected);
}

// The page reads a recording through "asset:" in parts, as a player does: a range comes as 206
// with its bytes and its place in the file, the whole file with its length; a file outside the
// scope and a hard link into a private file are refused whatever range is asked.
TEST_F(GtkAssetProtocol, APageReadsTheRangeItAsksForAndPrivateFilesStayRefused) {
  namespace fs = std::filesystem;
  const fs::path data = env.root() / "app-data";
  const fs::path resource = env.root() / "resources-root";
  std::string wav = std::string("RIFF") + std::string(4, '\0') + "WAVEfmt ";
  for (int i = 0; wav.size() < 200'000; ++i) wav.push_back(static_cast<char>((i * 7919 + 13) % 256));
  orvalo::testing::write_file(data / "recordings" / "take.wav", wav);
  orvalo::testing::write_file(data / "accounts.json", R"({"token":"not for pages"})");
  fs::create_hard_link(data / "accounts.json", data / "recordings" / "stolen.wav");
  orvalo::testing::write_file(env.root() / "elsewhere" / "them.wav", wav);
  fs::create_directories(resource);

  Context context = embedded_context(/*main_visible=*/true);
  AppOptions options = gtk_options();
  options.scope_folders = ScopeFolders{resource, data};
  AppBuilder builder;
  builder.options(options);
  auto built = builder.build(context);
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;

  auto address = [](const fs::path& p) { return nlohmann::json("asset://localhost" + p.string()).dump(); };
  const std::string script =
      "window.__assets = ''; (async () => {"
      " const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');"
      " const read = async (src, range) => {"
      "  try {"
      "   const r = await fetch(src, range ? {headers: {Range: range}} : {});"
      "   const body = await r.arrayBuffer();"
      "   return {status: r.status, range: r.headers.get('Content-Range'), length: r.headers.get('Content-Length'),"
      "           ranges: r.headers.get('Accept-Ranges'), size: body.byteLength, hex: r.ok ? hex(body.slice(0, 4096)) : ''};"
      "  } catch (e) { return {error: String(e)}; } };"
      " const out = {};"
      " out.part = await read(" + address(data / "recordings" / "take.wav") + ", 'bytes=150000-151023');"
      " out.tail = await read(" + address(data / "recordings" / "take.wav") + ", 'bytes=-16');"
      " out.whole = await read(" + address(data / "recordings" / "take.wav") + ", '');"
      " out.past = await read(" + address(data / "recordings" / "take.wav") + ", 'bytes=200000-');"
      " out.link = await read(" + address(data / "recordings" / "stolen.wav") + ", 'bytes=0-3');"
      " out.outside = await read(" + address(env.root() / "elsewhere" / "them.wav") + ", 'bytes=0-3');"
      " window.__assets = JSON.stringify(out); })(); 1";

  auto hex = [](std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
  };
  nlohmann::json outcome;
  std::string failure;
  const int code = orvalo::testing::run_driven(app, [&] {
    if (!orvalo::testing::page_bridge_ready(app, "main")) {
      failure = "the page never loaded";
    } else if (!app.evaluate_script("main", script)) {
      failure = "the reads could not be started";
    } else if (auto text = orvalo::testing::await_page_string(app, "main", "window.__assets ?? ''")) {
      outcome = nlohmann::json::parse(*text, nullptr, false);
    } else {
      failure = "the reads never ended";
    }
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(outcome.is_object()) << outcome.dump();
  const std::string size = std::to_string(wav.size());
  EXPECT_EQ(outcome["part"]["status"], 206) << outcome["part"].dump().substr(0, 300);
  EXPECT_EQ(outcome["part"]["range"], "bytes 150000-151023/" + size);
  EXPECT_EQ(outcome["part"]["length"], "1024");
  EXPECT_EQ(outcome["part"]["hex"], hex(std::string_view(wav).substr(150000, 1024)));
  EXPECT_EQ(outcome["tail"]["status"], 206);
  EXPECT_EQ(outcome["tail"]["hex"], hex(std::string_view(wav).substr(wav.size() - 16)));
  EXPECT_EQ(outcome["whole"]["status"], 200);
  EXPECT_EQ(outcome["whole"]["length"], size);
  EXPECT_EQ(outcome["whole"]["ranges"], "bytes");
  EXPECT_EQ(outcome["whole"]["size"], wav.size());
  EXPECT_EQ(outcome["whole"]["hex"], hex(std::string_view(wav).substr(0, 4096)));
  EXPECT_EQ(outcome["past"]["status"], 416);
  EXPECT_EQ(outcome["past"]["range"], "bytes */" + size);
  for (const char* refused : {"link", "outside"}) {
    EXPECT_EQ(outcome[refused]["status"], 403) << refused << ": " << outcome[refused].dump();
    EXPECT_EQ(outcome[refused]["hex"], "") << refused;
  }
}

}  // namespace
}  // namespace orvalo::shell
