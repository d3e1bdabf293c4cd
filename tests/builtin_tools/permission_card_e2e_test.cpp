// The permission card as the user sees it: the application's GTK shell with its embedded overlay
// page on a private desktop (Xvfb), prompts asked through the core, and the card's buttons pressed
// in the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.h"
#include "app/ui_assets.h"
#include "builtin_tools/permission_prompt.h"
#include "overlay/panels.h"
#include "shell/app.h"
#include "support/desktop_session.h"
#include "support/fake_clock.h"
#include "support/orvalo_instance.h"

namespace orvalo::builtin_tools {
namespace {

using namespace std::chrono_literals;

// A page value read by a script, as JSON text ("" when it cannot be read).
std::string page_value(shell::App& app, const std::string& script) {
  auto r = app.evaluate_script(overlay::kRecordingOverlay, script);
  return r ? *r : "";
}

// What the card shows: {id, title, primary, secondary or null} or null when it is hidden.
nlohmann::json card(shell::App& app) {
  const std::string text = page_value(app, R"((() => {
    const el = document.getElementById('permission');
    if (!el || el.classList.contains('hidden')) return null;
    const sec = el.querySelector('.permission-secondary');
    return { id: el.dataset.id, title: el.querySelector('.permission-title').textContent,
             primary: el.querySelector('.permission-primary').textContent,
             secondary: sec ? sec.textContent : null, tooltip: sec ? sec.title : null };
  })())");
  auto v = nlohmann::json::parse(text, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

TEST(PermissionCard, ShowsTheOldestPromptAndAnswersFromItsButtons) {
  if (!orvalo::testing::in_desktop_session())
    return orvalo::testing::run_in_desktop_session("PermissionCard.ShowsTheOldestPromptAndAnswersFromItsButtons",
                                                    std::chrono::seconds(240));
  orvalo::testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

  shell::Context context = app::generate_context(app::embedded_ui_assets());
  for (auto& w : context.windows) w.visible = false;
  shell::AppOptions options;
  options.backend = shell::BackendKind::Gtk;
  auto built = shell::AppBuilder().options(options).build(context);
  ASSERT_TRUE(built) << built.error();
  shell::App& app = **built;
  orvalo::testing::FakeClock clock;

  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) { failures.push_back(what); };
  auto card_is = [&](const std::function<bool(const nlohmann::json&)>& want) {
    return orvalo::testing::eventually([&] { return want(card(app)); }, 30s);
  };

  std::thread driver([&] {
    (void)app.run_on_main([&] { overlay::create_startup_panels(app); });
    if (!orvalo::testing::eventually([&] { return page_value(app, "document.readyState") == "\"complete\""; }, 30s))
      fail("the overlay page never loaded");

    auto first = std::async(std::launch::async, [&] {
      return request_permission(app, {next_prompt_id(clock), "agent_action", "overlay.permission.agentAction.title",
                                      "docs.example.com", "curl https://docs.example.com/a"}, clock);
    });
    std::string first_id;
    if (!card_is([&](const nlohmann::json& c) { return c.is_object() && (first_id = c["id"], true); }))
      fail("the first prompt never showed");
    auto queued_is = [&](const char* n) {
      return orvalo::testing::eventually([&] {
        return page_value(app, "document.getElementById('permission').dataset.queued") == std::string("\"") + n + "\"";
      }, 30s);
    };
    // Two more, one after the other: all three wait on the card, which still shows the first.
    PermissionPrompt app_prompt{next_prompt_id(clock), "open_app", "overlay.permission.unknown.title", "Calculator",
                                "org.gnome.Calculator"};
    auto second = std::async(std::launch::async, [&] { return request_permission(app, app_prompt, clock); });
    if (!queued_is("2")) fail("the second prompt never reached the card");
    PermissionPrompt link_prompt{next_prompt_id(clock), "open_url", "overlay.permission.openUrl.title", "example.org", ""};
    auto third = std::async(std::launch::async, [&] { return request_permission(app, link_prompt, clock); });
    if (!queued_is("3")) fail("the third prompt never reached the card");
    const auto shown = card(app);
    if (!shown.is_object() || shown["id"] != first_id) fail("the card left its first prompt: " + shown.dump());
    if (shown.value("title", "") != "Allow your agent to do this from now on?") fail("title " + shown.dump());
    if (shown.value("primary", "") != "docs.example.com") fail("primary " + shown.dump());
    if (shown.value("secondary", "") != "curl https://docs.example.com/a" ||
        shown.value("tooltip", "") != "curl https://docs.example.com/a")
      fail("secondary " + shown.dump());

    page_value(app, "document.getElementById('permission-allow').click(), null");
    if (first.wait_for(30s) != std::future_status::ready || !first.get()) fail("Allow did not allow the first prompt");

    // The app card: the fallback title, no secondary line.
    if (!card_is([&](const nlohmann::json& c) { return c.is_object() && c["primary"] == "Calculator"; }))
      fail("the second prompt never showed: " + card(app).dump());
    const auto app_card = card(app);
    if (app_card.value("title", "") != "Orvalo wants to open an app") fail("open_app title " + app_card.dump());
    if (!app_card["secondary"].is_null()) fail("open_app shows its secondary line: " + app_card.dump());
    page_value(app, "document.getElementById('permission-deny').click(), null");
    if (second.wait_for(30s) != std::future_status::ready || second.get()) fail("Deny did not deny the second prompt");

    // The link card without a detail line; its time-out clears it.
    if (!card_is([&](const nlohmann::json& c) { return c.is_object() && c["primary"] == "example.org"; }))
      fail("the third prompt never showed: " + card(app).dump());
    const auto link = card(app);
    if (link.value("title", "") != "Orvalo wants to open a link") fail("open_url title " + link.dump());
    if (!link["secondary"].is_null()) fail("an empty secondary line is shown: " + link.dump());
    clock.advance(90s);
    if (third.wait_for(30s) != std::future_status::ready || third.get()) fail("the time-out did not deny");
    if (!card_is([](const nlohmann::json& c) { return c.is_null(); })) fail("the closed prompt stays on the card");
    app.exit(0);
  });
  const int code = app.run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace orvalo::builtin_tools
