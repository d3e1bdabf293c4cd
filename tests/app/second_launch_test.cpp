/*
 * Exercises what a running instance does when the program is launched again, in two halves that no
 * test joins. The first half builds a headless app, registers recording callbacks where a test
 * needs them, passes an argument list straight to handle_second_launch and then reads back
 * callbacks, window calls, events, clipboard or log lines. The second half starts a
 * SingleInstanceServer on a real Unix socket, sends it messages through the cli functions or a raw
 * connection, and collects deliveries in an Inbox. The socket tests therefore check arguments as
 * delivered, not what they trigger. Between the halves a table test covers the parsing of a
 * message on its own.
 */
#include "app/second_launch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/context.h"
#include "app/single_instance.h"
#include "cli/cli.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "managers/history/database.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;

// Builds an app with just the main window on the headless backend. Recordings are cleared before
// it is returned, so anything recorded while building cannot count towards what a test later
// expects.
std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  context.windows = {main_window::main_window_config()};
  auto app = shell::AppBuilder().options(options).build(context);
  EXPECT_TRUE(app);
  (*app)->headless()->clear_recordings();
  return std::move(*app);
}

// What the registered callbacks were asked to do. The lambdas hold it through a shared_ptr copy,
// so it lives as long as the targets managed by the app do.
struct Recorded {
  std::vector<CoordinatorInput> inputs;
  std::vector<std::string> actions;
};

// Registers targets that only record their calls. With with_coordinator false, coordinator_input
// stays an empty std::function, which is how a test stands for a coordinator that is not there
// yet. history_database is not set here, so a --copy-last test registers its own targets.
void register_targets(shell::App& app, std::shared_ptr<Recorded> rec, bool agent, bool experimental,
                      bool with_coordinator = true) {
  SecondLaunchTargets t;
  if (with_coordinator) t.coordinator_input = [rec](CoordinatorInput in) { rec->inputs.push_back(std::move(in)); };
  // The flags are captured by value, since the lambda is called after this function has returned.
  t.settings = [agent, experimental] {
    settings::AppSettings s;
    s.agent_enabled = agent;
    s.experimental_enabled = experimental;
    return s;
  };
  t.read_aloud = [rec] { rec->actions.push_back("read_aloud"); };
  t.cancel = [rec] { rec->actions.push_back("cancel"); };
  t.toggle_meeting_pause = [rec] { rec->actions.push_back("toggle_meeting_pause"); };
  app.manage(std::make_shared<SecondLaunchTargets>(std::move(t)));
}

// Counts exact "show main" calls; each comparison adds 0 or 1. A table can then tell a window
// shown once from one shown twice.
int shows(shell::App& app) {
  int n = 0;
  for (const auto& call : app.headless()->calls()) n += call == "show main";
  return n;
}

// Each row gives an argument list and everything it may cause. Rows with two flags put the losing
// flag first, so they show that the winner is picked by a fixed precedence and not by position:
// start beats toggle, and read-aloud beats cancel.
TEST(SecondLaunch, PrecedenceTable) {
  using In = CoordinatorInput;
  // In the expected inputs the third value is the edge and the fourth tells an explicit edge from
  // a toggle: start is {true, true}, stop is {false, true} and toggle is {true, false}. Rows that
  // match no flag, including the upper-case one, the file path and the empty list, expect just the
  // window to be shown.
  struct Case {
    std::vector<std::string> args;
    std::vector<In> inputs;
    std::vector<std::string> actions;
    int shows;
    std::string log;  // a line that must be logged ("" for none)
  } cases[] = {
      {{"orvalo", "--start-transcription"}, {{"transcribe", "CLI", true, true}}, {}, 0,
       "Remote control: --start-transcription (press edge)"},
      {{"orvalo", "--stop-transcription"}, {{"transcribe", "CLI", false, true}}, {}, 0,
       "Remote control: --stop-transcription (release edge)"},
      {{"orvalo", "--toggle-transcription"}, {{"transcribe", "CLI", true, false}}, {}, 0,
       "Remote control: --toggle-transcription"},
      {{"orvalo", "--toggle-transcription", "--start-transcription"}, {{"transcribe", "CLI", true, true}}, {}, 0,
       "(press edge)"},
      {{"orvalo", "--read-aloud"}, {}, {"read_aloud"}, 0, "Remote control: --read-aloud"},
      {{"orvalo", "--cancel", "--read-aloud"}, {}, {"read_aloud"}, 0, ""},
      {{"orvalo", "--cancel"}, {}, {"cancel"}, 0, ""},
      {{"orvalo", "--toggle-meeting-pause"}, {}, {"toggle_meeting_pause"}, 0, "Remote control: --toggle-meeting-pause"},
      {{"orvalo", "--open-fullscreen"}, {}, {}, 1, "Remote control: --open-fullscreen"},
      {{"orvalo"}, {}, {}, 1, "macOS second launch delivered to primary pid="},
      {{"orvalo", "/home/u/file.txt"}, {}, {}, 1, ""},
      {{"orvalo", "--START-TRANSCRIPTION"}, {}, {}, 1, ""},
      {{"orvalo", "orvalo://auth"}, {}, {}, 1, ""},
      {{}, {}, {}, 1, ""},
  };
  for (const auto& c : cases) {
    // A new environment, app and record for each row keep one row's effects out of the next. The
    // environment is declared first, so it is destroyed last, after the app.
    orvalo::testing::TempEnv env;
    logging::LogCapture capture;
    auto app = headless_app();
    auto rec = std::make_shared<Recorded>();
    register_targets(*app, rec, true, true);
    handle_second_launch(*app, c.args, "/");
    // Flush before the window calls and events are read, so that the checks see the finished
    // result of the launch.
    app->headless()->flush();
    // The arguments as JSON, added to each failure message because the loop would otherwise not
    // say which row failed.
    std::string what = nlohmann::json(c.args).dump();
    EXPECT_EQ(rec->inputs, c.inputs) << what;
    EXPECT_EQ(rec->actions, c.actions) << what;
    EXPECT_EQ(shows(*app), c.shows) << what;
    // Only --open-fullscreen switches the main window to full screen, after showing it.
    const bool fullscreen = c.args.size() == 2 && c.args[1] == "--open-fullscreen";
    EXPECT_EQ(app->headless()->window_state("main")->fullscreen, fullscreen) << what;
    if (fullscreen) {
      auto calls = app->headless()->calls();
      // The second search starts at the show call, which makes the order part of the check. If the
      // window was not shown, that search covers an empty range and fails too.
      auto show = std::find(calls.begin(), calls.end(), "show main");
      EXPECT_NE(std::find(show, calls.end(), "set_fullscreen main true"), calls.end()) << what;
    }
    // An empty log entry means that the row makes no claim about the log, not that nothing may be
    // logged.
    if (!c.log.empty()) {
      EXPECT_TRUE(capture.contains(c.log)) << what;
    }
    // A lone --cancel must work without a "Remote control" line. The row that combines it with
    // --read-aloud has three arguments and is not checked here.
    if (c.args.size() == 2 && c.args[1] == "--cancel") {
      EXPECT_FALSE(capture.contains("Remote control")) << what;
    }
    EXPECT_TRUE(app->headless()->events().empty()) << what;
  }
}

// Goes through all four combinations of the two settings; only true/true sends the input.
TEST(SecondLaunch, QuickAskNeedsBothAgentAndExperimental) {
  struct Case {
    bool agent, experimental, sent;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    orvalo::testing::TempEnv env;
    logging::LogCapture capture;
    auto app = headless_app();
    auto rec = std::make_shared<Recorded>();
    register_targets(*app, rec, c.agent, c.experimental);
    handle_second_launch(*app, {"orvalo", "--quick-ask"}, "/");
    // Nothing is flushed here, as the test reads just the callback record and the log, not the
    // window recordings.
    EXPECT_EQ(rec->inputs.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(rec->inputs[0], (CoordinatorInput{"quick_ask", "CLI", true, true}));
    }
    // The message must appear exactly when nothing was sent. With agent on and experimental off,
    // for example, there are 0 inputs and the same line about the Agent feature is logged.
    EXPECT_EQ(capture.contains("--quick-ask ignored: the Agent feature is off (Settings → Agent)"), !c.sent);
  }
}

TEST(SecondLaunch, WithoutCoordinatorWarnsAndDoesNothingElse) {
  orvalo::testing::TempEnv env;
  logging::LogCapture capture;
  auto app = headless_app();
  auto rec = std::make_shared<Recorded>();
  // The last argument leaves the coordinator callback empty, and calling an empty std::function
  // would throw, so the handler has to notice this and warn.
  register_targets(*app, rec, true, true, false);
  handle_second_launch(*app, {"orvalo", "--toggle-transcription"}, "/");
  app->headless()->flush();
  EXPECT_TRUE(capture.contains("TranscriptionCoordinator not initialized"));
  // A flag that could not be carried out still counts as handled: it must not fall back to showing
  // the window.
  EXPECT_EQ(shows(*app), 0);
}

TEST(SecondLaunch, SignInArgumentReachesThePageUnchangedOnce) {
  orvalo::testing::TempEnv env;
  auto app = headless_app();
  // The %20 is there to catch decoding on the way: the page must receive the link with its escapes
  // intact. No targets are registered, so delivery must not depend on them.
  std::string link = "orvalo://auth/callback?code=a%20b&state=s";
  handle_second_launch(*app, {"orvalo", link}, "/");
  app->headless()->flush();
  // Payloads are JSON text, so the expected link is dumped, which adds the quotes. Comparing the
  // whole list also rules out a second delivery.
  EXPECT_EQ(app->headless()->events(),
            (std::vector<shell::DeliveredEvent>{{"main", "auth-callback", nlohmann::json(link).dump()}}));
  EXPECT_EQ(shows(*app), 1);
}

TEST(SecondLaunch, MeetingLinkAsArgumentOpensTheMeeting) {
  orvalo::testing::TempEnv env;
  auto app = headless_app();
  handle_second_launch(*app, {"orvalo", "orvalo://meeting/42"}, "/");
  app->headless()->flush();
  // The id travels as a JSON string, "42" with its quotes, and not as a number.
  EXPECT_EQ(app->headless()->events(), (std::vector<shell::DeliveredEvent>{{"main", "open-meeting", "\"42\""}}));
}

TEST(SecondLaunch, CopyLastPutsTheNewestEntryOnTheClipboard) {
  orvalo::testing::TempEnv env;
  fs::path account = env.data_home() / "acct";
  fs::create_directories(account);
  // Opening the history database comes first because the inserts below need the
  // transcription_history table to exist.
  ASSERT_TRUE(managers::history::open_history_database(account));
  fs::path db_path = managers::history::database_path(account);
  auto app = headless_app();
  SecondLaunchTargets t;
  t.history_database = [db_path]() -> std::optional<fs::path> { return db_path; };
  app->manage(std::make_shared<SecondLaunchTargets>(t));

  {
    // This scope ends the first log capture before the failure check at the end of the test starts
    // its own.
    logging::LogCapture capture;
    handle_second_launch(*app, {"orvalo", "--copy-last"}, "/");
    EXPECT_TRUE(capture.contains("--copy-last: no dictations yet"));
    // With an empty history the clipboard must stay untouched: nullopt, not an empty string.
    EXPECT_EQ(app->read_clipboard_text().value(), std::nullopt);
  }
  auto db = managers::history::open_connection(db_path).value();
  // Adds one entry. The assertions inside return from the lambda only, so a failed insert is
  // reported but the test goes on.
  auto insert = [&](int ts, const char* raw, std::optional<std::string> polished) {
    auto stmt = db.prepare(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, post_processed_text) "
        "VALUES ('f.wav', ?1, 0, 't', ?2, ?3)");
    ASSERT_TRUE(stmt) << stmt.error().message;
    ASSERT_TRUE(stmt->bind(1, ts));
    ASSERT_TRUE(stmt->bind(2, raw));
    ASSERT_TRUE(stmt->bind(3, polished));
    ASSERT_TRUE(stmt->step());
  };
  // The older entry has polished text and the newest has none. Getting "newest raw" shows that the
  // entry is chosen by recency first, and that its raw text is used when there is nothing
  // polished.
  insert(100, "older raw", std::string("older polished"));
  insert(200, "newest raw", std::nullopt);
  handle_second_launch(*app, {"orvalo", "--copy-last"}, "/");
  EXPECT_EQ(app->read_clipboard_text().value(), std::optional<std::string>("newest raw"));
  // Now the newest entry has both texts, and the polished one must win.
  insert(300, "raw", std::string("polished"));
  handle_second_launch(*app, {"orvalo", "--copy-last"}, "/");
  EXPECT_EQ(app->read_clipboard_text().value(), std::optional<std::string>("polished"));

  logging::LogCapture capture;
  app->headless()->set_clipboard_failure(true);
  // A further entry, so that there is something new to copy when the clipboard refuses the write.
  insert(400, "x", std::nullopt);
  handle_second_launch(*app, {"orvalo", "--copy-last"}, "/");
  EXPECT_TRUE(capture.contains("--copy-last: clipboard write failed: "));
}

// A message is the working directory, two NUL bytes, then the arguments separated by single NULs.
// The explicit lengths matter, since a plain literal would end at its first NUL: 5 + 2 + 6 + 1 +
// 11 gives the 25 of the first row. An empty directory or argument is kept, while a missing
// separator or a byte that is not UTF-8 rejects the whole message.
TEST(HandOffMessage, SplitTable) {
  struct Case {
    std::string message;
    std::optional<HandOff> parsed;
  } cases[] = {
      {std::string("/home\0\0orvalo\0--copy-last", 25), HandOff{{"orvalo", "--copy-last"}, "/home"}},
      {std::string("\0\0orvalo", 8), HandOff{{"orvalo"}, ""}},
      {std::string("/w\0\0orvalo\0\0x", 13), HandOff{{"orvalo", "", "x"}, "/w"}},
      {"no separator", std::nullopt},
      {std::string("/w\0\0orvalo\0\xff", 12), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_handoff_message(c.message), c.parsed);
}

// Passes hand-offs from the server's handler to the test thread. The handler keeps a pointer to
// the Inbox, so an Inbox must outlive its server; the tests declare it first for that reason.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<HandOff> received;
  // Returns the oldest hand-off and removes it, so repeated calls show the order of arrival. There
  // is no timeout: call it only when a hand-off is known to be on its way.
  HandOff wait_one() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return !received.empty(); });
    auto first = received.front();
    received.erase(received.begin());
    return first;
  }
  SingleInstanceServer::Handler handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      received.push_back({std::move(args), std::move(cwd)});
      cv.notify_all();
    };
  }
};

TEST(SingleInstanceServer, ReceivesHandOffsOneAtATimeOnAPrivateSocket) {
  orvalo::testing::TempEnv env;
  auto path = core::handoff_socket_path().value();
  Inbox inbox;
  auto server = SingleInstanceServer::start(path, inbox.handler());
  ASSERT_TRUE(server) << server.error();
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a socket would fail the next check.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // No permission bit may be set for the group or for others.
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Both flags must arrive as sent; choosing between them is left to handle_second_launch.
  std::vector<std::string> a = {"orvalo", "--start-transcription", "--toggle-transcription"};
  std::vector<std::string> b = {"orvalo", "orvalo://auth/callback?code=1"};
  ASSERT_TRUE(cli::hand_off_to_running_instance(path, a));
  ASSERT_TRUE(cli::hand_off_to_running_instance(path, b));
  EXPECT_EQ(inbox.wait_one().args, a);
  EXPECT_EQ(inbox.wait_one().args, b);
  // The arrow reaches the unique_ptr inside the result, so this destroys the server, and with it
  // the socket file must go.
  server->reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST(SingleInstanceServer, ConnectionFromAnotherUserIsRefused) {
  orvalo::testing::TempEnv env;
  auto path = core::handoff_socket_path().value();
  Inbox inbox;
  std::atomic<int> checked{0};
  // The optional last argument of start decides whether a peer's uid is accepted. Refusing our own
  // uid plays the part of another user without needing a second account.
  auto server = SingleInstanceServer::start(path, inbox.handler(), [&](uid_t uid) {
    checked++;
    return uid != ::geteuid();  // as if our uid were someone else's
  });
  ASSERT_TRUE(server);
  (void)cli::hand_off_to_running_instance(path, std::vector<std::string>{"orvalo", "--cancel"});
  // The refusal is counted on the server's side, so poll for it, for at most 1000 × 5 ms, about 5
  // seconds.
  for (int i = 0; i < 1000 && (*server)->refused() == 0; ++i) ::usleep(5000);
  EXPECT_EQ((*server)->refused(), 1);
  // The server is still running, so the inbox may only be read under its mutex.
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.received.empty());
}

TEST(SingleInstanceServer, StaleSocketOfOursIsReplacedAnythingElseIsLeftAlone) {
  orvalo::testing::TempEnv env;
  auto path = core::handoff_socket_path().value();
  Inbox inbox;
  {
    auto first = SingleInstanceServer::start(path, inbox.handler());
    ASSERT_TRUE(first);
    auto second = SingleInstanceServer::start(path, inbox.handler());
    EXPECT_FALSE(second);  // someone answers: not stale
    // Leave a stale socket file behind: a bound socket that nobody listens on.
    (*first).reset();
  }
  // Closing a bound Unix socket does not remove its file. What stays behind is a socket that
  // refuses connections, as after a crash.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  auto again = SingleInstanceServer::start(path, inbox.handler());
  EXPECT_TRUE(again) << (again ? "" : again.error());
  // Destroying the server clears the path, so that an ordinary file can be put there next.
  again->reset();

  orvalo::testing::write_file(path, "not a socket");
  EXPECT_FALSE(SingleInstanceServer::start(path, inbox.handler()));
  // Failing to start is not enough: the file that was in the way must also keep its contents.
  EXPECT_EQ(orvalo::testing::read_file(path), "not a socket");
}

// Between stop_for_exit and the reset further down, the quitting server no longer answers but
// still exists. That gap is what a new start has to wait out.
TEST(SingleInstanceServer, AfterTheExitBeganNoHandOffIsTakenAndAStartWaitsForTheQuittingInstance) {
  orvalo::testing::TempEnv env;
  auto path = core::handoff_socket_path().value();
  Inbox inbox;
  auto quitting = SingleInstanceServer::start(path, inbox.handler());
  ASSERT_TRUE(quitting) << quitting.error();
  (*quitting)->stop_for_exit();
  // A launch finds nobody answering, so it does not hand its arguments to an instance going away.
  EXPECT_FALSE(another_instance_listens(path));
  EXPECT_FALSE(cli::hand_off_to_running_instance(path, std::vector<std::string>{"orvalo", "--toggle-transcription"}));
  // Its own start waits for the quitting instance and, while that one stays, gives up saying so.
  auto blocked = SingleInstanceServer::start(path, inbox.handler());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), kStillQuitting);
  // Once the quitting instance has gone, the start succeeds and takes hand-offs.
  quitting->reset();
  auto next = SingleInstanceServer::start(path, inbox.handler());
  ASSERT_TRUE(next) << next.error();
  const std::vector<std::string> args = {"orvalo", "--cancel"};
  ASSERT_TRUE(cli::hand_off_to_running_instance(path, args));
  EXPECT_EQ(inbox.wait_one().args, args);
  // The toggle sent during the exit must not turn up late at the new server. This lock is declared
  // last and so is released before the servers are destroyed.
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.received.empty()) << "the hand-off during the exit was acted on";
}

// A connection of our own to the hand-off socket; -1 on failure.
int connect_raw(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of a large message, so the loop drops what was sent and goes on.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test program.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A hand-off message of exactly `size` bytes: "orvalo" and one argument of "a"s that fills it.
std::string message_of(std::size_t size) {
  // The last argument is left empty, so the appended letters become its contents. size must not be
  // smaller than this head, or the subtraction would wrap around.
  const std::string head = cli::build_handoff_message("/w", std::vector<std::string>{"orvalo", ""});
  return head + std::string(size - head.size(), 'a');
}

// A message of exactly the bound is acted on; one byte more, or one whose sender goes silent
// before the end of the stream, is dropped without acting. The server takes one connection at a
// time, so the hand-off sent after them arriving first shows that they were dropped.
TEST(SingleInstanceServer, MessagesPastTheBoundOrCutOffAreDropped) {
  orvalo::testing::TempEnv env;
  auto path = core::handoff_socket_path().value();
  Inbox inbox;
  logging::LogCapture log;
  auto server = SingleInstanceServer::start(path, inbox.handler());
  ASSERT_TRUE(server) << server.error();

  {
    const int fd = connect_raw(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, message_of(kMaxHandOffBytes)));
    ::close(fd);
    // This message is complete only because the socket was closed after sending: the end of the
    // stream is what ends a hand-off.
    const auto got = inbox.wait_one();
    ASSERT_EQ(got.args.size(), 2u);
    EXPECT_EQ(got.args[1].size(),
              kMaxHandOffBytes - cli::build_handoff_message("/w", std::vector<std::string>{"orvalo", ""}).size());
  }
  {
    const int fd = connect_raw(path);
    ASSERT_GE(fd, 0);
    (void)send_all(fd, message_of(kMaxHandOffBytes + 1));  // the server may stop reading part-way
    ::close(fd);
  }
  {
    // A well-formed start whose sender then says nothing and keeps the connection open.
    const int fd = connect_raw(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, cli::build_handoff_message("/w", std::vector<std::string>{"orvalo", "--cancel"})));
    const std::vector<std::string> after = {"orvalo", "--copy-last"};
    ASSERT_TRUE(cli::hand_off_to_running_instance(path, after));  // waits in the backlog meanwhile
    // The silent connection stays open until this has returned, so the server must have given up
    // on it by itself and not because the stream ended.
    EXPECT_EQ(inbox.wait_one().args, after);
    ::close(fd);
  }
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.received.empty());
  // The count is the bound plus one: the server needs to read just one byte too many to know that
  // a message is too large.
  EXPECT_TRUE(log.contains("Dropped a hand-off that was too large (1048577 bytes read)"));
  EXPECT_TRUE(log.contains("Dropped a hand-off that was cut off (" +
                           std::to_string(cli::build_handoff_message("/w", std::vector<std::string>{"orvalo", "--cancel"}).size()) +
                           " bytes read)"));
}

}  // namespace
}  // namespace orvalo::app
