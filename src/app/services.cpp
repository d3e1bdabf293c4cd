#include "app/services.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <string>

#include "accounts/bootstrap.h"
#include "agent_actions/dispatch.h"
#include "agent_bridge/listener.h"
#include "agent_cli/approvals.h"
#include "approval_bridge/listener.h"
#include "app/context.h"
#include "builtin_tools/permission_prompt.h"
#include "calendar_sources/sources.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "cloud_auth/session_commands.h"
#include "commands/cloud_commands.h"
#include "commands/permissions.h"
#include "contact_cache/wiring.h"
#include "google_calendar/connection.h"
#include "google_calendar/upcoming.h"
#include "local_calendar/local_calendar.h"
#include "next_meeting/next_meeting.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "oauth_server/callback_server.h"
#include "oauth_server/google_exchange.h"
#include "platform/local_calendar.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "slack/slack.h"
#include "tray/tray.h"
#include "zoom_broker/status.h"

namespace orvalo::app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

// The started callback server with the runtime whose io_context it listens on; the server goes
// first, so it never outlives that io_context.
struct OAuthCallbackService {
  std::shared_ptr<runtime::Runtime> runtime;
  std::unique_ptr<oauth_server::CallbackServer> server;
  ~OAuthCallbackService() { server.reset(); }
};

oauth_server::GoogleAccountFields google_fields(const settings::AppSettings& s) {
  oauth_server::GoogleAccountFields f;
  f.gmail_access_token = s.gmail_access_token;
  f.gmail_refresh_token = s.gmail_refresh_token;
  f.google_calendar_email = s.google_calendar_email;
  for (const auto& a : s.google_calendar_accounts)
    f.google_calendar_accounts.push_back({a.email, a.access_token, a.refresh_token});
  f.google_calendar_connected = s.google_calendar_connected;
  f.google_calendar_needs_reconnect = s.google_calendar_needs_reconnect;
  return f;
}

// Whether the application is still there for a next-meeting refresh. A refresh holds it shared
// from start to end; the application's teardown closes it, waiting for a refresh under way, so no
// refresh reaches the application's state once it is being torn down.
struct RefreshGate {
  std::shared_mutex mutex;
  bool open = true;
};

// The tray's next-meeting refresh: the upcoming meetings (with names and photos) into the cache,
// then the tray's title and, when the next meeting changed, its menu. It runs on the blocking pool.
void install_next_meeting_refresh(shell::App& app) {
  auto gate = std::make_shared<RefreshGate>();
  auto run = [&app, gate] {
    std::shared_lock lock(gate->mutex);
    if (!gate->open) return;
    const std::shared_ptr<shell::Emitter> emitter = app.shared_emitter();
    next_meeting::RefreshHooks hooks;
    hooks.fetch = [emitter] {
      return google_calendar::upcoming_with_avatars(calendar_sources::upcoming_deps_with_local(emitter.get()));
    };
    hooks.local_readable = [] {
      return local_calendar::shared_store()->authorization_status() == platform::kCalendarAuthorized;
    };
    hooks.refresh_title = [&app] { tray::refresh_tray_title(app.state()); };
    hooks.rebuild_menu = [&app] { tray::update_tray_menu(app); };
    next_meeting::refresh(hooks);
  };
  next_meeting::set_next_meeting_refresh([&app, gate, run] {
    std::shared_ptr<runtime::Runtime> runtime;
    {
      std::shared_lock lock(gate->mutex);
      if (!gate->open) return;
      runtime = app.state().try_get<runtime::Runtime>();
    }
    if (runtime) runtime->spawn_blocking(run);
    else run();
  });
  // The installed refresh stays (another application in this process may have replaced it), but
  // a closed gate makes it do nothing.
  app.on_teardown([gate] {
    std::unique_lock lock(gate->mutex);
    gate->open = false;
  });
}

}  // namespace

void store_google_fields(const oauth_server::GoogleAccountFields& f) {
  auto saved = settings::update_settings([&f](settings::AppSettings& s) {
    s.gmail_access_token = f.gmail_access_token;
    s.gmail_refresh_token = f.gmail_refresh_token;
    s.google_calendar_email = f.google_calendar_email;
    s.google_calendar_accounts.clear();
    for (const auto& a : f.google_calendar_accounts)
      s.google_calendar_accounts.push_back({a.email, a.access_token, a.refresh_token});
    s.google_calendar_connected = f.google_calendar_connected;
    s.google_calendar_needs_reconnect = f.google_calendar_needs_reconnect;
  });
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

void store_slack_token(const std::string& token, const std::string& team) {
  auto saved = settings::update_settings([&](settings::AppSettings& s) {
    s.slack_access_token = token;
    s.slack_team_name = team;
  });
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
  slack::clear_users_cache();
}

namespace {

oauth_server::CallbackHandlers callback_handlers(shell::App& app) {
  oauth_server::CallbackHandlers h;
  h.emitter = &app;
  h.main_window_exists = [&app] { return app.get_window(kMainWindowLabel).has_value(); };
  h.show_main_window = [&app] { main_window::show_main_window(app); };
  h.store_slack = store_slack_token;
  h.start_google_exchange = [&app](std::string code, std::string verifier) {
    auto job = [&app, code = std::move(code), verifier = std::move(verifier)] {
      const auto config = cloud_auth::cloud_config();
      oauth_server::GoogleExchangeDeps deps;
      deps.token_url = config.google_token_base + "/token";
      deps.userinfo_url = config.google_userinfo_base + "/oauth2/v2/userinfo";
      deps.client_id = config.google_client_id;
      deps.client_secret = config.google_client_secret;
      deps.emitter = &app;
      deps.load_settings = [] { return google_fields(settings::get_settings()); };
      deps.write_settings = store_google_fields;
      deps.show_main_window = [&app] { main_window::show_main_window(app); };
      deps.refresh_next_meeting = next_meeting::start_next_meeting_refresh;
      (void)oauth_server::GoogleExchange(std::move(deps)).run(code, verifier);
    };
    if (auto runtime = app.state().try_get<orvalo::runtime::Runtime>()) runtime->spawn_blocking(std::move(job));
    else job();
  };
  return h;
}

// The approval listener with the runtime whose io_context it accepts on (the listener goes first).
struct ApprovalService {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<approval_bridge::ApprovalListener> listener;
};

void approval_start_failed(std::string_view why) {
  logging::warn(kTarget, "approval listener failed to start: {} (the agent's web access stays denied)", why);
}

// What the coding-agent runner needs of the approvals once the listener is up: its endpoint for
// Claude Code's approval server, the overlay's prompt for Muse Code and the remembered requests.
void install_agent_approvals(shell::App& app, std::shared_ptr<settings::SettingsAccess> settings) {
  agent_cli::AgentApprovals a;
  a.endpoint = []() -> std::optional<agent_cli::ApprovalServerEndpoint> {
    auto e = approval_bridge::approval_endpoint();
    if (!e) return std::nullopt;
    return agent_cli::ApprovalServerEndpoint{e->port, e->token};
  };
  // Opened without waiting: the answer comes on the prompt waiter's thread, so a question left
  // unanswered holds no worker of the pool.
  a.ask = [&app](const agent_cli::ApprovalQuestion& q, agent_cli::ApprovalAnswer answer) -> agent_cli::WithdrawApproval {
    const auto request = [&] {
      switch (q.subject) {
        case agent_cli::ApprovalSubject::Command: return builtin_tools::AgentRequest::Command;
        case agent_cli::ApprovalSubject::File: return builtin_tools::AgentRequest::File;
        case agent_cli::ApprovalSubject::Host: return builtin_tools::AgentRequest::Host;
        case agent_cli::ApprovalSubject::Other: break;
      }
      return builtin_tools::AgentRequest::Other;
    }();
    const std::string id = builtin_tools::open_permission_prompt(
        app, builtin_tools::agent_permission_prompt(request, q.can_be_remembered, q.primary, q.secondary),
        std::move(answer));
    return [id] { (void)builtin_tools::withdraw_permission_prompt(id); };
  };
  a.remember_approvals = [settings] { return settings->get_settings().agent_remember_approvals; };
  a.allowed_requests = [settings] { return settings->get_settings().agent_allowed_requests; };
  a.remember = [settings](std::string_view key) { approval_bridge::remember_allowed_request(*settings, key); };
  a.withdraw_pending = [] { (void)approval_bridge::withdraw_pending_approvals(); };
  agent_cli::install_agent_approvals(std::move(a));
}

void start_approval_service(shell::App& app) {
  auto runtime = app.state().try_get<orvalo::runtime::Runtime>();
  if (!runtime) {
    approval_start_failed("no asynchronous runtime");
    return;
  }
  runtime->spawn_blocking([&app, runtime] {
    approval_bridge::ListenerOptions options;
    options.settings = std::make_shared<settings::StoreSettingsAccess>();
    auto settings = options.settings;
    options.prompt = approval_bridge::overlay_prompter(app);
    auto listener = approval_bridge::start_approval_listener(*runtime, &app, std::move(options));
    if (!listener) {
      approval_start_failed(listener.error());
      return;
    }
    app.manage(std::make_shared<ApprovalService>(ApprovalService{runtime, std::move(*listener)}));
    install_agent_approvals(app, std::move(settings));
  });
}

// The agent bridge with the runtime whose io_context it accepts on (the listener goes first).
struct AgentBridgeService {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<agent_bridge::BridgeListener> listener;
};

void agent_bridge_start_failed(std::string_view why) {
  logging::warn(kTarget, "agent bridge failed to start: {} (assistant actions are unavailable)", why);
}

void start_agent_bridge_service(shell::App& app) {
  auto runtime = app.state().try_get<orvalo::runtime::Runtime>();
  if (!runtime) {
    agent_bridge_start_failed("no asynchronous runtime");
    return;
  }
  runtime->spawn_blocking([&app, runtime] {
    agent_bridge::BridgeOptions options;
    options.dispatch = [handlers = agent_actions::app_action_handlers(app)](const std::string& action,
                                                                            const nlohmann::json& params) {
      return agent_actions::dispatch_action(handlers, action, params);
    };
    auto bridge = agent_bridge::start(*runtime, std::move(options));
    if (!bridge) {
      agent_bridge_start_failed(bridge.error());
      return;
    }
    app.manage(std::make_shared<AgentBridgeService>(AgentBridgeService{runtime, std::move(*bridge)}));
  });
}

}  // namespace

void wire_cloud_services(shell::App& app) {
  app.manage(std::make_shared<cloud_auth::ManagedAuthSession>());
  cloud_auth::CloudAuth::global().set_app_handle(&app);
  app.manage(std::make_shared<commands::ActiveAccountKey>(commands::ActiveAccountKey{accounts::active_account_key}));
  // The cloud sign-out ends every older Zoom command and hides the signed-out session's Zoom status.
  app.manage(std::make_shared<commands::ZoomSessionReset>(commands::ZoomSessionReset{zoom_broker::reset_zoom_session}));
  app.manage(std::make_shared<commands::LocalCalendarAccess>(commands::local_calendar_access(local_calendar::shared_store())));
  google_calendar::set_connection_changed_hook(next_meeting::start_next_meeting_refresh);
  contact_cache::install_contact_directory(&app, [&app](std::function<void()> job) {
    if (auto runtime = app.state().try_get<orvalo::runtime::Runtime>()) runtime->spawn_blocking(std::move(job));
    else job();
  });
  install_next_meeting_refresh(app);
}

std::uint16_t oauth_callback_port() {
  const char* text = std::getenv("ORVALO_OAUTH_CALLBACK_PORT");
  if (!text || !*text) return oauth_server::kListenPort;
  const std::string_view value(text);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc() || end != value.data() + value.size() || port > 65535) return oauth_server::kListenPort;
  return static_cast<std::uint16_t>(port);
}

void start_loopback_services(shell::App& app) {
  auto runtime = app.state().try_get<orvalo::runtime::Runtime>();
  if (!runtime) {
    logging::warn(kTarget, "OAuth callback server failed to start: {} (Google/Slack connect may not work)",
                  "no asynchronous runtime");
  } else {
    runtime->spawn_blocking([&app, runtime] {
      oauth_server::ServerOptions options;
      options.port = oauth_callback_port();
      auto service = std::make_shared<OAuthCallbackService>();
      service->runtime = runtime;
      service->server = std::make_unique<oauth_server::CallbackServer>(runtime->io(), options, callback_handlers(app));
      if (auto started = service->server->start(); !started) {
        logging::warn(kTarget, "OAuth callback server failed to start: {} (Google/Slack connect may not work)",
                      started.error());
        return;
      }
      logging::info(kTarget, "OAuth callback server listening on {}", service->server->listen_address());
      app.manage(std::shared_ptr<oauth_server::CallbackServer>(service, service->server.get()));
    });
  }
  start_approval_service(app);
  start_agent_bridge_service(app);
}

}  // namespace orvalo::app
