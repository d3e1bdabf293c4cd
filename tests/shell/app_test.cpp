#include "shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "shell/plugin_arg_cases.h"
#include "shell/plugins.h"

namespace orvalo::shell {
namespace {

WindowConfig window(std::string label, bool visible = true) {
  WindowConfig w;
  w.label = std::move(label);
  w.visible = visible;
  return w;
}

Context two_windows() {
  Context c;
  c.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
  c.windows = {window("main"), window("recording_overlay")};
  return c;
}

AppOptions headless() {
  AppOptions o;
  o.backend = BackendKind::Headless;
  return o;
}

std::unique_ptr<App> build(AppBuilder builder, Context context = two_windows()) {
  auto app = builder.options(headless()).build(std::move(context));
  EXPECT_TRUE(app) << (app ? "" : app.error());
  return app ? std::move(*app) : nullptr;
}

struct Counter {
  int value;
};

TEST(ShellState, FirstRegistrationWinsFromBuilderAndApp) {
  AppBuilder builder;
  builder.manage(std::make_shared<Counter>(Counter{1}));
  builder.manage(std::make_shared<Counter>(Counter{2}));
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->state().try_get<Counter>()->value, 1);
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{3})));
  EXPECT_EQ(app->state().try_get<Counter>()->value, 1);
  EXPECT_TRUE(app->manage(std::make_shared<std::string>("x")));
  EXPECT_EQ(*app->state().try_get<std::string>(), "x");
}

// Teardown hooks run last-registered first, while the state, the main thread and the emitter are
// still there, and a throwing hook does not keep the next from running.
TEST(ShellState, TeardownHooksRunFirstWithEverythingStillInPlace) {
  auto app = build(AppBuilder());
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->manage(std::make_shared<Counter>(Counter{7})));
  std::vector<std::string> seen;
  App* raw = app.get();
  app->on_teardown([&, raw] {
    auto counter = raw->state().try_get<Counter>();
    seen.push_back("first:" + std::to_string(counter ? counter->value : -1));
  });
  app->on_teardown([&, raw] {
    auto on_main = raw->run_on_main([] { return 41 + 1; });
    seen.push_back("second:" + std::to_string(on_main ? *on_main : -1));
    throw std::runtime_error("a failing hook");
  });
  app.reset();
  EXPECT_EQ(seen, (std::vector<std::string>{"second:42", "first:7"}));
}

TEST(ShellEvents, EmitReachesEveryWindowEmitToOnlyOne) {
  auto app = build(AppBuilder());
  ASSERT_TRUE(app);
  std::thread other([&] { app->emit("settings-changed", {{"setting", "a"}, {"value", true}}); });
  other.join();
  app->emit_to("recording_overlay", "mic-level", nlohmann::json::array({0.5, 0.25}));
  app->emit_to("no_such_window", "mic-level", 1);
  app->headless()->flush();
  std::vector<DeliveredEvent> expected = {
      {"main", "settings-changed", R"({"setting":"a","value":true})"},
      {"recording_overlay", "settings-changed", R"({"setting":"a","value":true})"},
      {"recording_overlay", "mic-level", "[0.5,0.25]"},
  };
  EXPECT_EQ(app->headless()->events(), expected);
}

TEST(ShellEvents, EmitReplacesInvalidUtf8InsteadOfFailing) {
  auto app = build(AppBuilder());
  ASSERT_TRUE(app);
  app->emit_to("main", "x", std::string("a\xff"));
  app->headless()->flush();
  ASSERT_EQ(app->headless()->events().size(), 1u);
  EXPECT_EQ(app->headless()->events()[0].payload_json, "\"a\xEF\xBF\xBD\"");
}

TEST(ShellWindows, CloseRequestRefusedByTheHandlerKeepsTheWindow) {
  std::vector<std::string> seen;
  AppBuilder builder;
  builder.on_window_event([&](const Window& w, WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::CloseRequested) return;
    seen.push_back(w.label());
    if (w.label() == "main") {
      e.prevent_close();
      (void)w.hide();
    }
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->headless()->request_close("main"));
  ASSERT_TRUE(app->get_window("main"));
  EXPECT_FALSE(*app->get_window("main")->is_visible());
  EXPECT_TRUE(app->headless()->request_close("recording_overlay"));
  EXPECT_FALSE(app->get_window("recording_overlay"));
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "recording_overlay"}));
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(Window(*app, "recording_overlay").show().error(), "window not found: recording_overlay");
}

TEST(ShellWindows, CreatedWindowsFollowTheirConfigAndLabelsAreUnique) {
  auto app = build(AppBuilder());
  ASSERT_TRUE(app);
  auto hidden = window("correction_card", false);
  hidden.kind = WindowKind::Panel;
  ASSERT_TRUE(app->create_window(hidden));
  EXPECT_FALSE(app->create_window(window("main")));
  auto w = app->get_window("correction_card");
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w->is_visible());
  std::thread other([&] { EXPECT_TRUE(w->show()); });
  other.join();
  EXPECT_TRUE(*w->is_visible());
  EXPECT_EQ(app->headless()->window_state("correction_card")->config.kind, WindowKind::Panel);
}

TEST(ShellWindows, WindowEventsReachTheHandlerAndThePage) {
  std::vector<std::string> seen;
  AppBuilder builder;
  builder.on_window_event([&](const Window& w, WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::ThemeChanged) seen.push_back(w.label() + " theme " + std::string(theme_name(e.theme)));
    if (e.kind == WindowEvent::Kind::ScaleFactorChanged) seen.push_back(w.label() + " scale " + std::to_string(e.scale_factor));
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  app->headless()->change_theme(Theme::Dark);
  app->headless()->change_scale_factor("main", 2.0);
  EXPECT_EQ(seen, (std::vector<std::string>{"main theme Dark", "recording_overlay theme Dark", "main scale 2.000000"}));
  auto events = app->headless()->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (DeliveredEvent{"main", "window://theme-changed", "\"dark\""}));
  EXPECT_EQ(events[2], (DeliveredEvent{"main", "window://scale-change", R"({"scaleFactor":2.0})"}));
  EXPECT_EQ(*app->get_window("main")->inner_size(), (PhysicalSize{1600, 1200}));
}

TEST(ShellCalls, PageCallsReachPluginsAndTheInvokeHandler) {
  std::vector<std::string> handled;
  std::atomic<bool> on_main{false};
  App* self = nullptr;
  AppBuilder builder;
  builder.plugin(opener_plugin()).plugin(os_plugin()).plugin(clipboard_plugin());
  builder.invoke_handler([&](std::string_view label, std::string_view command, std::string_view args, Responder reply) {
    on_main = self && self->is_main_thread();
    handled.push_back(std::string(label) + " " + std::string(command) + " " + std::string(args));
    std::thread([reply] { reply(InvokeResult{true, "[\"auto\"]"}); }).detach();  // answered from another thread
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  self = app.get();
  auto* h = app->headless();

  struct Case {
    std::string command, args;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"plugin:app|name", "{}", true, "\"Orvalo\""},
      {"plugin:app|version", "{}", true, "\"1.2.3\""},
      {"plugin:app|identifier", "{}", true, "\"com.tesk.orvalo\""},
      {"plugin:os|platform", "{}", true, "\"linux\""},
      {"get_available_typing_tools", "{\"a\":1}", true, "[\"auto\"]"},
      {"plugin:nosuch|thing", "{}", false, "\"Command plugin:nosuch|thing not found\""},
      {"plugin:os|nosuch", "{}", false, "\"Command plugin:os|nosuch not found\""},
      {"plugin:malformed", "{}", false, "\"Command plugin:malformed not found\""},
      {"plugin:opener|open_url", R"({"url":"ftp://example.org/file"})", false, "\"Not allowed to open url ftp://example.org/file\""},
      {"plugin:opener|open_url", R"({"url":"mailto:help@example.org"})", true, "null"},
      {"plugin:clipboard-manager|write_text", R"({"text":"hello"})", true, "null"},
      {"plugin:clipboard-manager|read_text", "{}", true, "\"hello\""},
      {"plugin:window|hide", "{}", true, "null"},
  };
  for (const auto& c : cases) {
    auto answer = h->page_call("main", c.command, c.args).get();
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.json, c.json) << c.command;
  }
  EXPECT_EQ(handled, std::vector<std::string>{"main get_available_typing_tools {\"a\":1}"});
  EXPECT_TRUE(on_main);
  EXPECT_EQ(h->opened_urls(), std::vector<std::string>{"mailto:help@example.org"});
  EXPECT_FALSE(*app->get_window("main")->is_visible()) << "plugin:window|hide acts on the calling window";
}

// The page's open panel: the chosen file or folder as a path, null when cancelled, and the
// panel's own failure or a wrong option as an error; each panel is shown for the calling window.
TEST(ShellCalls, TheOpenPanelAnswersThePathTheUserChose) {
  AppBuilder builder;
  builder.plugin(dialog_plugin());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto* h = app->headless();
  h->script_save_dialog({"path:/home/me/ggml-base.en.bin", "cancel", "path:/home/me/parakeet", "fail:portal gone",
                         "url:sftp://host/model.bin"});
  struct Case {
    std::string args;
    bool ok;
    std::string json;
    std::string recorded;  // the panel call, empty when no panel was shown
  };
  const Case cases[] = {
      {R"({"options":{"title":"Add a model file","filters":[{"name":"whisper.cpp models","extensions":["bin"]}]}})",
       true, "\"/home/me/ggml-base.en.bin\"",
       "open_dialog directory=0 filters=whisper.cpp models:bin title=Add a model file parent=main"},
      {R"({"options":{"directory":false}})", true, "null", "open_dialog directory=0 filters= parent=main"},
      {R"({"directory":true})", true, "\"/home/me/parakeet\"", "open_dialog directory=1 filters= parent=main"},
      {"{}", false, "\"portal gone\"", "open_dialog directory=0 filters= parent=main"},
      {"{}", false, "\"the address is not a local file: sftp://host/model.bin\"", "open_dialog directory=0 filters= parent=main"},
      {R"({"options":{"multiple":true}})", false, "\"choosing several files at once is not offered\"", ""},
      {R"({"options":{"directory":"yes"}})", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto before = h->calls().size();
    auto answer = h->page_call("main", "plugin:dialog|open", c.args).get();
    EXPECT_EQ(answer.ok, c.ok);
    if (!c.json.empty()) {
      EXPECT_EQ(answer.json, c.json);
    }
    const auto calls = h->calls();
    std::vector<std::string> shown(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    EXPECT_EQ(shown, c.recorded.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.recorded});
  }
}

// The page's save panel: the proposed name (and the folder of a full proposed path), the filters
// and the calling window reach the panel; the answer is the chosen path, null when cancelled, or
// the panel's failure.
TEST(ShellCalls, TheSavePanelAnswersThePathTheUserChose) {
  AppBuilder builder;
  builder.plugin(dialog_plugin());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto* h = app->headless();
  h->script_save_dialog({"path:/home/me/take.mp3", "cancel", "path:/home/me/Music/voice.wav", "fail:portal gone",
                         "url:sftp://host/take.mp3"});
  struct Case {
    std::string args;
    bool ok;
    std::string json;
    std::string recorded;  // the panel call, empty when no panel was shown
  };
  const Case cases[] = {
      {R"({"options":{"defaultPath":"take.mp3","filters":[{"name":"MP3","extensions":["mp3"]}]}})", true,
       "\"/home/me/take.mp3\"", "save_dialog name=take.mp3 filters=MP3:mp3 parent=main"},
      {R"({"options":{"title":"Export the take"}})", true, "null", "save_dialog name= filters= title=Export the take parent=main"},
      {R"({"defaultPath":"/home/me/Music/voice.wav"})", true, "\"/home/me/Music/voice.wav\"",
       "save_dialog name=voice.wav filters= dir=/home/me/Music parent=main"},
      {"{}", false, "\"portal gone\"", "save_dialog name= filters= parent=main"},
      {"{}", false, "\"the address is not a local file: sftp://host/take.mp3\"", "save_dialog name= filters= parent=main"},
      {R"({"options":{"filters":"mp3"}})", false, "", ""},
      {R"({"options":{"defaultPath":7}})", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto before = h->calls().size();
    auto answer = h->page_call("main", "plugin:dialog|save", c.args).get();
    EXPECT_EQ(answer.ok, c.ok) << answer.json;
    if (!c.json.empty()) {
      EXPECT_EQ(answer.json, c.json);
    }
    const auto calls = h->calls();
    std::vector<std::string> shown(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    EXPECT_EQ(shown, c.recorded.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.recorded});
  }
}

// Every shell plugin command with an argument of the wrong type answers an error in the
// dispatcher's words, and the application goes on answering.
TEST(ShellCalls, WronglyTypedPluginArgumentsAreErrorAnswers) {
  AppBuilder builder;
  builder.plugin(dialog_plugin()).plugin(fs_plugin()).plugin(process_plugin()).plugin(clipboard_plugin());
  builder.plugin(opener_plugin()).plugin(notification_plugin()).plugin(store_plugin());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto* h = app->headless();
  for (const auto& c : testing::plugin_arg_cases()) {
    auto answer = h->page_call("main", c.command, c.args).get();
    EXPECT_EQ(testing::check_plugin_arg_answer(c, answer.ok, answer.json), "");
  }
  // Still running: the process did not exit and the windows still answer.
  EXPECT_TRUE(h->page_call("main", "plugin:window|is_visible", "{}").get().ok);
}

// A plugin that throws answers an error like a command body that does; the next call still works.
TEST(ShellCalls, APluginThatThrowsAnswersAnError) {
  class Throwing final : public Plugin {
   public:
    std::string_view name() const override { return "boom"; }
    bool stand_in() const override { return false; }
    bool handle(App&, const PluginCall&, const Responder&) override { throw std::runtime_error("bad state"); }
  };
  AppBuilder builder;
  builder.plugin(std::make_unique<Throwing>()).plugin(os_plugin());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto answer = app->headless()->page_call("main", "plugin:boom|go", "{}").get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"command go panicked\"");
  EXPECT_EQ(app->headless()->page_call("main", "plugin:os|platform", "{}").get().json, "\"linux\"");
}

TEST(ShellCalls, WithoutAnInvokeHandlerApplicationCommandsAreNotFound) {
  auto app = build(AppBuilder());
  ASSERT_TRUE(app);
  auto answer = app->headless()->page_call("main", "get_app_settings", "{}").get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"Command get_app_settings not found\"");
}

TEST(ShellLoop, SetupRunsOnTheMainThreadThenReadyAndExitEndsTheLoopWithItsCode) {
  std::vector<std::string> order;
  std::atomic<bool> setup_on_main{false};
  AppBuilder builder;
  builder.setup([&](App& app) {
    setup_on_main = app.is_main_thread();
    order.push_back("setup");
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  int prevented = 0;
  int code = app->run([&](App& a, RunEvent& e) {
    switch (e.kind) {
      case RunEvent::Kind::Ready:
        order.push_back("ready");
        a.exit(3);
        break;
      case RunEvent::Kind::ExitRequested:
        order.push_back("exit-requested " + std::to_string(e.exit_code));
        if (prevented++ == 0) {
          e.prevent_exit();
          a.reopen();
          a.exit(4);
        }
        break;
      case RunEvent::Kind::Reopen:
        order.push_back(std::string("reopen ") + (e.has_visible_windows ? "visible" : "hidden"));
        break;
      case RunEvent::Kind::Exit:
        order.push_back("exit " + std::to_string(e.exit_code));
        break;
    }
  });
  EXPECT_EQ(code, 4);
  EXPECT_TRUE(setup_on_main);
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready", "exit-requested 3", "reopen visible",
                                             "exit-requested 4", "exit 4"}));
  EXPECT_FALSE(app->post_to_main([] {})) << "no jobs after the loop ended";
  EXPECT_FALSE(app->get_window("main")) << "window calls fail instead of waiting forever";
}

TEST(ShellPlugins, ABuildFailsWhenAPluginCannotStart) {
  struct Broken final : Plugin {
    std::string_view name() const override { return "broken"; }
    bool stand_in() const override { return false; }
    std::expected<void, std::string> setup(App&) override { return std::unexpected(std::string("no device")); }
  };
  auto app = AppBuilder().options(headless()).plugin(std::make_unique<Broken>()).build(two_windows());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin broken failed to initialise: no device");
}

TEST(ShellBackend, EnvironmentSelectsTheHeadlessBackend) {
  ::setenv(kBackendEnv, "headless", 1);
  EXPECT_EQ(backend_from_env(), BackendKind::Headless);
  ::setenv(kBackendEnv, "gtk", 1);
  EXPECT_EQ(backend_from_env(), BackendKind::Gtk);
  ::unsetenv(kBackendEnv);
  EXPECT_EQ(backend_from_env(), BackendKind::Gtk);
  ::setenv(kBackendEnv, "headless", 1);
  auto app = AppBuilder().build(two_windows());
  ASSERT_TRUE(app);
  EXPECT_NE((*app)->headless(), nullptr);
  ::unsetenv(kBackendEnv);
}

TEST(ShellBackend, EnvironmentCanTakeEveryScreenAway) {
  struct Case {
    const char* value;  // nullptr: unset
    std::size_t screens;
  };
  for (const Case c : {Case{"none", 0}, Case{"None", 1}, Case{"", 1}, Case{nullptr, 1}}) {
    if (c.value) ::setenv(kHeadlessMonitorsEnv, c.value, 1);
    else ::unsetenv(kHeadlessMonitorsEnv);
    auto app = build(AppBuilder());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->monitors().size(), c.screens) << (c.value ? c.value : "unset");
    EXPECT_EQ(app->primary_monitor().has_value(), c.screens > 0);
  }
  ::unsetenv(kHeadlessMonitorsEnv);
}

}  // namespace
}  // namespace orvalo::shell
