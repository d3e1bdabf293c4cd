// The setup step end to end on the headless backend: the account step around the accounts
// bootstrap, the start-up links, the cloud cells, the loopback listener and the hidden-start rule.
#include "app/setup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "accounts/bootstrap.h"
#include "accounts/registry.h"
#include "app/context.h"
#include "app/run_events.h"
#include "app/services.h"
#include "app/startup_probe.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/session_commands.h"
#include "core/paths.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "network/reachability.h"
#include "oauth_server/callback_server.h"
#include "platform/credential_store_fake.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "settings_secrets/secrets.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"
#include "tts/cache.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  options.headless.monitors = {shell::Monitor{"screen", {0, 0}, {1920, 1080}, 1}};
  shell::Context context;
  context.windows = {main_window::main_window_config()};
  auto app = shell::AppBuilder().options(options).build(context);
  EXPECT_TRUE(app) << (app ? "" : app.error());
  return std::move(*app);
}

template <typename F>
bool eventually(F probe, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return probe();
}

// A temporary home with a tray image, settings from the store, no signal handlers; the account
// record of an earlier case in the same process is forgotten.
struct SetupFixture {
  testing::TempEnv env;
  SetupOptions options;
  explicit SetupFixture(std::function<bool()> reopened = [] { return false; }) {
    accounts::reset_account_state_for_tests();
    clear_startup_steps();
    const fs::path tray = env.root() / "tray.png";
    std::ofstream(tray) << "png";
    options.core.tray_image = tray;
    options.core.install_signal_channel = false;
    options.core.runtime_dir = [this] { return std::optional<fs::path>(env.root() / "no-resources"); };
    options.reopened_by_relaunch = std::move(reopened);
  }
  ~SetupFixture() { accounts::reset_account_state_for_tests(); }
  fs::path data_dir() const { return *core::app_support_dir(); }
};

// Runs the posted window work and waits for the front-raise the setup step starts 300 ms after
// showing the window, so no delayed job outlives the application. Every opening of the main
// window raises it too: `expected` counts them all (the show of the setup step, the delayed raise,
// and one per sign-in link).
int front_raises(shell::App& app) {
  app.headless()->flush();
  int n = 0;
  for (const auto& call : app.headless()->calls()) n += call == "bring_to_front main";
  return n;
}
void wait_for_front_raise(shell::App& app, int expected = 2) {
  EXPECT_TRUE(eventually([&] { return front_raises(app) >= expected; })) << front_raises(app);
}

bool has_step(std::string_view step) {
  for (const auto& s : startup_steps())
    if (s == step) return true;
  return false;
}

TEST(SetupAccounts, FreshStartBootstrapsTheFirstAccountBeforeAnyAccountFile) {
  SetupFixture f;
  auto app = headless_app();
  setup(*app, cli::CliArgs{}, f.options);

  auto active = accounts::active_account_record();
  ASSERT_TRUE(active);
  EXPECT_FALSE(active->legacy_layout);
  EXPECT_EQ(active->account_dir, f.data_dir() / "accounts" / active->slot);
  EXPECT_TRUE(fs::exists(f.data_dir() / "accounts.json"));
  EXPECT_TRUE(fs::exists(f.data_dir() / "accounts.lock"));
  // Per-account files went to the account's folder, computer-wide ones stayed at the top.
  EXPECT_TRUE(fs::exists(active->account_dir / "history.db"));
  EXPECT_TRUE(fs::is_directory(active->account_dir / "meetings"));
  EXPECT_TRUE(fs::is_directory(active->account_dir / "tts-cache"));
  // The speech cache reads and writes that folder from now on.
  EXPECT_EQ(tts::tts_cache_dir(), active->account_dir / "tts-cache");
  EXPECT_FALSE(fs::exists(f.data_dir() / "history.db"));
  EXPECT_TRUE(fs::is_directory(f.data_dir() / "models"));

  // The lock is taken and the bootstrap runs before the speech cache and the managers.
  const auto steps = startup_steps();
  auto at = [&](std::string_view s) { return std::find(steps.begin(), steps.end(), s) - steps.begin(); };
  EXPECT_LT(at("setup:accounts"), at("setup:account_lock"));
  EXPECT_LT(at("setup:account_lock"), at("setup:account_bootstrap"));
  EXPECT_LT(at("setup:account_bootstrap"), at("setup:speech_cache"));
  EXPECT_LT(at("setup:speech_cache"), at("core:history_manager"));
  // The lock was released: another taker gets it at once.
  auto again = accounts::lock_accounts(f.data_dir());
  EXPECT_TRUE(again) << (again ? "" : again.error());
  wait_for_front_raise(*app);
}

TEST(SetupSettings, LogLevelChangesAreSavedInTheSettings) {
  SetupFixture f;
  auto app = headless_app();
  setup(*app, cli::CliArgs{}, f.options);
  ASSERT_NE(settings::get_settings().log_level, settings::LogLevel::Warn);
  logging::set_log_level(logging::Level::Warn);
  EXPECT_EQ(settings::get_settings().log_level, settings::LogLevel::Warn);
  wait_for_front_raise(*app);
}

TEST(SetupAccounts, AccountOptionPicksTheSlotByIdOrEmail) {
  for (const std::string option : {"s2", "Second@Example.COM"}) {
    SCOPED_TRACE(option);
    SetupFixture f;
    accounts::Registry reg;
    reg.active = "s1";
    reg.migration = {accounts::kMigrationDone, accounts::kMigrationFromVersion};
    for (auto [slot, email] : {std::pair{"s1", "first@example.com"}, std::pair{"s2", "second@example.com"}}) {
      accounts::AccountEntry entry;
      entry.slot = slot;
      entry.email = email;
      reg.accounts.push_back(entry);
    }
    fs::create_directories(f.data_dir());
    ASSERT_TRUE(accounts::write_registry(f.data_dir(), reg));
    auto app = headless_app();
    cli::CliArgs args;
    args.account = option;
    setup(*app, args, f.options);
    ASSERT_TRUE(accounts::active_account_record());
    EXPECT_EQ(accounts::active_account_record()->slot, "s2");
    EXPECT_TRUE(fs::exists(f.data_dir() / "accounts" / "s2" / "history.db"));
    EXPECT_FALSE(fs::exists(f.data_dir() / "accounts" / "s1" / "history.db"));
    wait_for_front_raise(*app);
  }
}

TEST(SetupAccounts, FailuresAreLoggedAndStartUpGoesOnInTheDataFolder) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string logged;  // start of the error line
  };
  const Case cases[] = {
      {"lock cannot be opened", [](const fs::path& d) { fs::create_directories(d / "accounts.lock"); },
       "Account bootstrap failed: accounts.lock: "},
      {"bootstrap fails", [](const fs::path& d) {
         // The account's folder cannot be made: "accounts" is a file.
         accounts::Registry reg;
         reg.active = "s1";
         reg.migration = {accounts::kMigrationDone, accounts::kMigrationFromVersion};
         accounts::AccountEntry entry;
         entry.slot = "s1";
         reg.accounts.push_back(entry);
         ASSERT_TRUE(accounts::write_registry(d, reg));
         std::ofstream(d / "accounts") << "x";
       },
       "Account bootstrap failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture f;
    fs::create_directories(f.data_dir());
    c.prepare(f.data_dir());
    logging::LogCapture capture;
    auto app = headless_app();
    setup(*app, cli::CliArgs{}, f.options);
    const auto errors = capture.messages(logging::Level::Error);
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.front());
    EXPECT_TRUE(errors.front().starts_with(c.logged)) << errors.front();
    EXPECT_FALSE(accounts::active_account_record());
    // Without an account the process runs in the data folder itself, to the end of the setup.
    EXPECT_TRUE(fs::exists(f.data_dir() / "history.db"));
    EXPECT_EQ(startup_steps().back(), "setup:show_window");
    wait_for_front_raise(*app);
  }
}

// A registry with accounts `slots` (the first active) written into `data`.
void write_accounts(const fs::path& data, std::vector<std::string> slots, std::vector<std::string> pending = {}) {
  accounts::Registry reg;
  reg.active = slots.front();
  reg.migration = {accounts::kMigrationDone, accounts::kMigrationFromVersion};
  for (const auto& slot : slots) {
    accounts::AccountEntry entry;
    entry.slot = slot;
    reg.accounts.push_back(entry);
  }
  reg.pending_deletions = std::move(pending);
  fs::create_directories(data);
  ASSERT_TRUE(accounts::write_registry(data, reg));
}

unsigned mode_of(const fs::path& p) { return static_cast<unsigned>(fs::symlink_status(p).permissions()); }

TEST(SetupAccounts, StartMakesFoldersAndCredentialFilesPrivate) {
  SetupFixture f;
  const mode_t old_mask = ::umask(022);
  write_accounts(f.data_dir(), {"s1"});
  const fs::path slot = f.data_dir() / "accounts" / "s1";
  fs::create_directories(slot);
  testing::write_file(slot / "auth_store.json", "{}");
  for (const auto& p : {f.data_dir(), f.data_dir() / "accounts", slot}) ::chmod(p.c_str(), 0755);
  ::chmod((slot / "auth_store.json").c_str(), 0644);
  auto app = headless_app();
  setup(*app, cli::CliArgs{}, f.options);
  ::umask(old_mask);
  for (const auto& p : {f.data_dir(), f.data_dir() / "accounts", slot, slot / "meetings", slot / "tts-cache"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_EQ(mode_of(slot / "auth_store.json"), 0600u);
  wait_for_front_raise(*app);
}

TEST(SetupAccounts, DeletedAccountsSealingKeysLeaveTheCredentialStoreAndTheCache) {
  SetupFixture f;
  settings_secrets::reset_for_tests();
  auto store = std::make_shared<platform::FakeCredentialStore>();
  settings_secrets::set_credential_store(store);
  auto key = settings_secrets::create_secrets_key("s2");
  ASSERT_TRUE(key);
  const std::string account = "s2." + key->key_id;
  ASSERT_TRUE(store->get(settings_secrets::secrets_service(), account));
  write_accounts(f.data_dir(), {"s1", "s2"}, {"s2"});
  testing::write_file(f.data_dir() / "accounts" / "s2" / "settings_store.json",
                      R"({"secrets":"orvalo-secrets-v1:)" + key->key_id + R"(:blob"})");

  auto app = headless_app();
  setup(*app, cli::CliArgs{}, f.options);
  EXPECT_FALSE(fs::exists(f.data_dir() / "accounts" / "s2"));
  EXPECT_FALSE(store->get(settings_secrets::secrets_service(), account));
  // The cached copy went too: the slot's next key is a new one.
  auto next = settings_secrets::create_secrets_key("s2");
  ASSERT_TRUE(next);
  EXPECT_NE(next->key_id, key->key_id);
  wait_for_front_raise(*app);
  settings_secrets::set_credential_store(nullptr);
  settings_secrets::reset_for_tests();
}

TEST(SetupHistory, DamagedDatabaseIsSetAsideAnnouncedAndReplaced) {
  SetupFixture f;
  write_accounts(f.data_dir(), {"s1"});
  const fs::path slot = f.data_dir() / "accounts" / "s1";
  std::string junk(4096, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919u) >> 3);
  testing::write_file(slot / "history.db", junk);
  logging::LogCapture capture;
  auto app = headless_app();
  setup(*app, cli::CliArgs{}, f.options);
  EXPECT_EQ(startup_steps().back(), "setup:show_window");

  const auto errors = capture.messages(logging::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("history.db is damaged (Failed to set journal mode: file is not a database); kept "
                                    "it as history.db.corrupt-"))
      << errors[0];
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(slot))
    if (e.path().filename().string().starts_with("history.db.corrupt-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::read_file(kept[0]), junk);
  auto db = managers::history::open_connection(slot / "history.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->user_version().value_or(-1), managers::history::kLatestVersion);

  EXPECT_TRUE(eventually([&] {
    app->headless()->flush();
    for (const auto& e : app->headless()->events())
      if (e.label == "main" && e.event == "history-updated" && e.payload_json == "null") return true;
    return false;
  }));
  wait_for_front_raise(*app);
}

TEST(SetupAccounts, WaitsForALockHeldElsewhere) {
  SetupFixture f;
  fs::create_directories(f.data_dir());
  auto held = accounts::lock_accounts(f.data_dir());  // a separate open file: flock excludes it
  ASSERT_TRUE(held);
  auto app = headless_app();
  std::atomic<bool> done{false};
  std::thread runner([&] {
    setup(*app, cli::CliArgs{}, f.options);
    done = true;
  });
  ASSERT_TRUE(eventually([] { return has_step("setup:account_lock"); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(has_step("setup:account_bootstrap"));
  EXPECT_FALSE(done.load());
  { auto release = std::move(*held); }
  runner.join();
  EXPECT_TRUE(has_step("setup:account_bootstrap"));
  EXPECT_TRUE(accounts::active_account_record());
  wait_for_front_raise(*app);
}

TEST(SetupLinks, StartUpSignInLinkReachesThePageOnce) {
  SetupFixture f;
  auto app = headless_app();
  cli::CliArgs args;
  args.deep_link_url = "orvalo://auth/callback?code=abc";
  setup(*app, args, f.options);
  app->headless()->flush();
  int count = 0;
  for (const auto& e : app->headless()->events())
    if (e.event == "auth-callback") {
      ++count;
      EXPECT_EQ(e.label, "main");
      EXPECT_EQ(e.payload_json, "\"orvalo://auth/callback?code=abc\"");
    }
  EXPECT_EQ(count, 1);
  wait_for_front_raise(*app, 3);
}

TEST(SetupCloud, CellsAreFilledAndTheNetworkComingBackRunsTheReconnectHook) {
  SetupFixture f;
  auto app = headless_app();
  logging::LogCapture capture;
  setup(*app, cli::CliArgs{}, f.options);
  EXPECT_TRUE(app->state().contains<cloud_auth::ManagedAuthSession>());
  EXPECT_NE(cloud_auth::CloudAuth::global().app_handle(), nullptr);  // process-wide, first setting kept
  // The first "online" report after start resumes held work through the reconnect hook, which
  // reaches the meeting manager on a thread of its own: the held meeting's notes are written again
  // (on the device here, where the pack is missing: that reason is stored).
  auto meetings = app->state().try_get<managers::meeting::MeetingManager>();
  ASSERT_TRUE(meetings);
  auto db = managers::history::open_connection(meetings->db_path).value();
  ASSERT_TRUE(db.execute("INSERT INTO meetings (id, title, started_at, status, summary_error, captured_mode) "
                         "VALUES ('mtg-held', 'T', 0, 'ready', 'not sent: waiting for a connection', 'device')"));
  ASSERT_TRUE(db.execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                         "VALUES ('mtg-held', 'you', 0, 0, 'We ship in May.')"));
  network::Reachability::global().set_network_online(true);
  EXPECT_TRUE(eventually([&] { return capture.contains("Meeting mtg-held: the cloud is reachable again; writing its notes"); }));
  EXPECT_TRUE(eventually([&] {
    return db.query_value<std::optional<std::string>>("SELECT summary_error FROM meetings WHERE id = 'mtg-held'").value_or(std::nullopt) ==
           std::optional<std::string>("the on-device intelligence pack is not installed");
  }));
  // The notes worker's last steps are its two events: the test ends only once both were sent, so
  // the worker no longer reaches the application after it is gone.
  EXPECT_TRUE(eventually([&] {
    app->headless()->flush();
    bool state_sent = false;
    for (const auto& e : app->headless()->events()) {
      if (e.event == "meeting-state" && e.payload_json.find("mtg-held") != std::string::npos) state_sent = true;
      else if (state_sent && e.event == "meetings-updated") return true;
    }
    return false;
  }));
  wait_for_front_raise(*app);
}

TEST(SetupListeners, OAuthCallbackServerStartsAsATaskAndAnswers) {
  SetupFixture f;
  f.env.set("ORVALO_OAUTH_CALLBACK_PORT", "0");
  auto app = headless_app();
  auto runtime = std::make_shared<orvalo::runtime::Runtime>();
  app->manage(runtime);
  setup(*app, cli::CliArgs{}, f.options);
  std::shared_ptr<oauth_server::CallbackServer> server;
  ASSERT_TRUE(eventually([&] { return (server = app->state().try_get<oauth_server::CallbackServer>()) != nullptr; }));
  ASSERT_GT(server->port(), 0);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /auth/callback?access_token=t HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
  // The sign-in redirect reached the page.
  EXPECT_TRUE(eventually([&] {
    app->headless()->flush();
    for (const auto& e : app->headless()->events())
      if (e.event == "auth-callback") return true;
    return false;
  }));
  wait_for_front_raise(*app, 3);
}

TEST(SetupListeners, PortSettingReadsOnlyAPortNumber) {
  const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
      {std::nullopt, 21517}, {"0", 0}, {"8080", 8080}, {"65535", 65535}, {"65536", 21517}, {"80x", 21517}, {"", 21517}};
  for (const auto& [value, port] : cases) {
    testing::TempEnv env;
    env.set("ORVALO_OAUTH_CALLBACK_PORT", value);
    EXPECT_EQ(oauth_callback_port(), port) << value.value_or("(unset)");
  }
}

// Settings start_hidden × --start-hidden × tray icon shown × --no-tray × relaunch marker, through
// the real setup step with a real marker file: whether the main window shows, whether the marker
// was looked at (consumed), and that the window is fitted either way.
TEST(HiddenStart, CombinedTable) {
  enum class Marker { Absent, Age90s, Age121s, Future };
  struct Row {
    bool settings_hidden, cli_hidden, show_tray, no_tray;
    bool hidden_without_fresh_marker;
  };
  const Row rows[] = {
      // settings, --start-hidden, tray shown, --no-tray -> hidden
      {false, false, true, false, false}, {false, false, false, false, false},
      {false, false, true, true, false},  {false, false, false, true, false},
      {true, false, true, false, true},   {true, false, false, false, false},
      {true, false, true, true, false},   {true, false, false, true, false},
      {false, true, true, false, true},   {false, true, false, false, false},
      {false, true, true, true, false},   {false, true, false, true, false},
      {true, true, true, false, true},    {true, true, false, false, false},
      {true, true, true, true, false},    {true, true, false, true, false},
  };
  const Marker markers[] = {Marker::Absent, Marker::Age90s, Marker::Age121s, Marker::Future};
  for (const auto& r : rows) {
    for (const Marker marker : markers) {
      SCOPED_TRACE(::testing::Message() << "settings=" << r.settings_hidden << " cli=" << r.cli_hidden
                                        << " tray=" << r.show_tray << " no_tray=" << r.no_tray
                                        << " marker=" << static_cast<int>(marker));
      testing::FakeClock clock;
      SetupFixture f([&clock] { return check_relaunch_marker(clock); });
      // The rule does not depend on the managers: cheap stand-ins keep the 64 starts quick.
      auto none = [](shell::App&) -> std::expected<Registration, std::string> { return Registration([](shell::StateMap&) {}); };
      f.options.core.factories = {none, none, none};
      f.options.core.settings = [r] {
        auto s = settings::AppSettings::defaults();
        s.start_hidden = r.settings_hidden;
        s.show_tray_icon = r.show_tray;
        return s;
      };
      const fs::path path = *relaunch_marker_path();
      if (marker != Marker::Absent) {
        fs::create_directories(path.parent_path());
        std::ofstream(path).close();
        const auto now = std::chrono::system_clock::now();
        const auto age = marker == Marker::Age90s ? 90s : marker == Marker::Age121s ? 121s : -300s;
        fs::last_write_time(path, std::chrono::file_clock::from_sys(now - age));
        clock.set_now(now);
      }
      cli::CliArgs args;
      args.start_hidden = r.cli_hidden;
      args.no_tray = r.no_tray;
      auto app = headless_app();
      setup(*app, args, f.options);
      app->headless()->flush();

      const bool requested = r.settings_hidden || r.cli_hidden;
      const bool fresh = marker == Marker::Age90s || marker == Marker::Future;
      const bool hidden = r.hidden_without_fresh_marker && !fresh;
      EXPECT_EQ(app->get_window(main_window::kMainWindowLabel)->is_visible().value_or(false), !hidden);
      EXPECT_EQ(has_step("setup:show_window"), !hidden);
      EXPECT_TRUE(has_step("setup:fit_window"));
      // Only a requested hidden start looks at the marker (and so consumes it).
      if (marker != Marker::Absent) {
        EXPECT_EQ(fs::exists(path), !requested);
      }
      // A shown window is raised once more 300 ms later; a hidden start raises nothing. Each
      // application ends before its fixture puts the environment back: its background threads
      // start programs, which read the environment the next fixture rewrites.
      if (hidden) EXPECT_EQ(front_raises(*app), 0);
      else wait_for_front_raise(*app);
      app.reset();
    }
  }
}

// A hidden start asked for by the settings still shows the window while the first run is ahead:
// no speech model in the models folder and the first run not finished.
TEST(HiddenStart, FirstRunShowsTheWindowUntilAModelIsThereOrTheFirstRunIsDone) {
  struct Case {
    bool model_file, onboarding_complete, shown;
  };
  for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "model=" << c.model_file << " complete=" << c.onboarding_complete);
    SetupFixture f;
    f.options.core.settings = [c] {
      auto s = settings::AppSettings::defaults();
      s.start_hidden = true;
      s.show_tray_icon = true;
      s.transcription_mode_onboarding_complete = c.onboarding_complete;
      return s;
    };
    if (c.model_file) {
      fs::create_directories(f.data_dir() / "models");
      std::ofstream(f.data_dir() / "models" / "whisper-medium-q4_1.bin") << "model";
    }
    auto app = headless_app();
    setup(*app, cli::CliArgs{}, f.options);
    app->headless()->flush();
    EXPECT_EQ(app->get_window(main_window::kMainWindowLabel)->is_visible().value_or(false), c.shown);
    if (c.shown) wait_for_front_raise(*app);
    app.reset();
  }
}

}  // namespace
}  // namespace orvalo::app
