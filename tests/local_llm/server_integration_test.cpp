// The model-server process against the fake llama-server (tests/support/programs).
#include "local_llm/server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <fstream>

#include "local_llm/pack.h"
#include "logging/log.h"
#include "support/fake_http_server.h"
#include "support/fake_llama.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::local_llm {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Fixture for tests that start the server themselves, since many of them expect the start to fail.
// The fake lives in a folder under env, so env has to be declared first.
class ModelServer : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake{env.root() / "app"};

  std::expected<std::unique_ptr<LocalLlmServer>, Error> start(std::optional<fs::path> projector = std::nullopt,
                                                              StartOptions options = {}) {
    // A ready_timeout of 120 seconds is shortened to 20, so a server that never becomes ready
    // fails the test sooner. A test that picks another value, such as 1 or 2 seconds, keeps it.
    if (options.ready_timeout == std::chrono::seconds(120)) options.ready_timeout = std::chrono::seconds(20);
    return LocalLlmServer::start(fake.runtime_dir(), fake.model(), projector, options);
  }
};

// Signal 0 delivers nothing and only tests whether the process can be signalled. An ended process
// that nobody has waited for still counts as alive, so false for a child also means that it was
// reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(ModelServer, CommandLineIsTheExactTableWithTheKeyInTheEnvironment) {
  for (bool vision : {false, true}) {
    logging::LogCapture log;
    auto server = start(vision ? std::optional(fake.projector()) : std::nullopt);
    ASSERT_TRUE(server) << server.error().detailed();
    const auto& s = **server;
    // The comparison covers order as well as content. The port sits at index 5, which the deadline
    // test below relies on to find it.
    std::vector<std::string> expected = {
        "--model",    fake.model().string(), "--host",     "127.0.0.1", "--port", std::to_string(s.port()),
        "--cors-origins", "https://orvalo-local.invalid", "--no-cors-credentials", "--ctx-size", "8192",
        "--reasoning", "off", "--parallel", "1", "--cache-ram", "1024", "--n-gpu-layers", "999",
        "--no-webui", "--jinja", "--alias", "orvalo-local"};
    if (vision) {
      expected.push_back("--mmproj");
      expected.push_back(fake.projector().string());
    }
    EXPECT_EQ(fake.arguments(), expected);
    EXPECT_EQ(s.vision(), vision);
    // Sixteen random bytes written as two hex digits each give 32 characters.
    EXPECT_EQ(s.api_key().size(), 32u);
    EXPECT_EQ(s.api_key().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(alive(s.pid()));
    // The key is in nobody's command line.
    EXPECT_EQ(testing::read_file("/proc/" + std::to_string(s.pid()) + "/cmdline").find(s.api_key()), std::string::npos);
    EXPECT_TRUE(log.contains("local llm ready on 127.0.0.1:" + std::to_string(s.port()) + " in ")) ;
    EXPECT_TRUE(log.contains("(model.gguf)"));
    EXPECT_FALSE(log.contains(s.api_key()));
  }
}

// Both servers run at the same time, so they could not share a port, and a key taken from one does
// not open the other.
TEST_F(ModelServer, EveryStartHasItsOwnKeyAndPort) {
  auto a = start();
  auto b = start();
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->api_key(), (*b)->api_key());
  EXPECT_NE((*a)->port(), (*b)->port());
}

TEST_F(ModelServer, WarmingUpServerIsAwaitedUntilHealthAnswers200) {
  fake.set_scenario({{"warmup_503", 3}});
  logging::LogCapture log;
  auto server = start(std::nullopt, {.probe_interval = std::chrono::milliseconds(20)});
  ASSERT_TRUE(server) << server.error().detailed();
  EXPECT_GE(log.messages(logging::Level::Debug).size(), 3u);
  // Each 503 must log this line once: three refusals make three lines, and the fourth probe gets
  // the 200 that ends the wait. Other debug lines are allowed, so only exact matches are counted.
  std::size_t loading = 0;
  for (const auto& m : log.messages(logging::Level::Debug)) loading += m == "local llm loading, not serving yet";
  EXPECT_EQ(loading, 3u);
}

TEST_F(ModelServer, DeadlinePassingKillsTheServerAndNamesTheSeconds) {
  fake.set_scenario({{"never_ready", true}});
  // The error names the deadline in seconds, so the one second set here comes back as "1s" in the
  // message.
  auto server = start(std::nullopt, {.ready_timeout = std::chrono::seconds(1), .probe_interval = std::chrono::milliseconds(50)});
  ASSERT_FALSE(server);
  // The fake's last words before it was killed: its listening line.
  EXPECT_TRUE(server.error().message.starts_with(
      "llama-server did not become ready within 1s: main: server is listening on http://127.0.0.1:"))
      << server.error().message;
  // The process this start made is gone: its port no longer answers.
  const auto args = fake.arguments();
  // Guards args[5] below, the value that follows "--port".
  ASSERT_GE(args.size(), 6u);
  httplib::Client probe("127.0.0.1", std::stoi(args[5]));
  EXPECT_FALSE(probe.Get("/health"));
}

TEST_F(ModelServer, ExitDuringStartupCarriesTheStatusAndTheLastNonBlankLine) {
  struct Case {
    json stderr_lines;
    int code;
    std::string expected;
  };
  // Blank lines are skipped from the end, so "   " and "" give way to the error line before them.
  // The chosen line keeps its leading and trailing spaces and loses only the carriage return. With
  // no line left, the colon and the text are dropped as well. The empty list is spelled
  // json::array() because empty braces would make a null.
  const Case cases[] = {
      {{"loading model", "error: failed to load model", "   ", ""}, 1,
       "llama-server exited during startup (exit status: 1): error: failed to load model"},
      {{"  indented last line  "}, 3, "llama-server exited during startup (exit status: 3):   indented last line  "},
      {{"windows line end\r"}, 1, "llama-server exited during startup (exit status: 1): windows line end"},
      {json::array(), 1, "llama-server exited during startup (exit status: 1)"},
      {{"", "  ", "\t"}, 7, "llama-server exited during startup (exit status: 7)"},
  };
  for (const auto& c : cases) {
    fake.set_scenario({{"stderr_lines", c.stderr_lines}, {"exit_code", c.code}});
    auto server = start();
    ASSERT_FALSE(server) << c.expected;
    EXPECT_EQ(server.error().message, c.expected);
  }
}

TEST_F(ModelServer, ProgramEndingAtOnceWithoutOutputGivesTheBareError) {
  // A program that is not the fake: /bin/false exits 1 at once with nothing on standard error.
  fs::copy_file("/bin/false", fake.program(), fs::copy_options::overwrite_existing);
  auto server = start();
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message, "llama-server exited during startup (exit status: 1)");
}

TEST_F(ModelServer, MissingFilesAreNamed) {
  const fs::path nowhere = env.root() / "nowhere.gguf";
  const fs::path folder = env.root() / "folder.gguf";
  fs::create_directories(folder);
  struct Case {
    fs::path runtime, model;
    std::optional<fs::path> projector;
    std::string expected;
  };
  // Each row spoils one path and leaves the others valid, so the message can only come from that
  // one. A folder in the model's place is reported like a missing file.
  const Case cases[] = {
      {fake.runtime_dir(), nowhere, std::nullopt, "model pack missing at " + nowhere.string()},
      {fake.runtime_dir(), folder, std::nullopt, "model pack missing at " + folder.string()},
      {fake.runtime_dir(), fake.model(), nowhere, "vision projector missing at " + nowhere.string()},
      {env.root() / "empty", fake.model(), std::nullopt,
       "llama-server missing at " + (env.root() / "empty" / "llama-server").string()},
  };
  for (const auto& c : cases) {
    // Calls the class directly because the fixture's start() always passes the fake's own runtime
    // and model.
    auto server = LocalLlmServer::start(c.runtime, c.model, c.projector);
    ASSERT_FALSE(server) << c.expected;
    EXPECT_EQ(server.error().message, c.expected);
  }
  EXPECT_TRUE(fake.arguments().empty());  // nothing was started
}

TEST_F(ModelServer, RuntimeFolderMustBeAFolder) {
  // The variable names the parent: the runtime is looked for in resources/llama below it.
  env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
  auto found = runtime_dir();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, fake.runtime_dir());

  // A file in the folder's place, even with a llama-server elsewhere.
  const fs::path other = env.root() / "other";
  fs::create_directories(other / "resources");
  testing::write_file(other / "resources" / "llama", "not a folder");
  env.set("ORVALO_RESOURCE_DIR", other.string());
  auto missing = runtime_dir();
  ASSERT_FALSE(missing);
  const std::string prefix = "on-device intelligence runtime missing at " + (other / "resources" / "llama").string() + ". ";
  EXPECT_TRUE(missing.error().message.starts_with(prefix)) << missing.error().message;
  // Asks for more than ten further characters without fixing the wording of the advice.
  EXPECT_GT(missing.error().message.size(), prefix.size() + 10);  // and a sentence on staging it
}

TEST_F(ModelServer, FailingRandomSourceStartsNothing) {
  // A source that reports failure must stop the start before any process exists; going on would
  // mean a key built from a buffer that was never filled.
  auto server = start(std::nullopt, {.random_bytes = [](std::span<unsigned char>) { return false; }});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message, "OS random source unavailable");
  EXPECT_TRUE(fake.arguments().empty());
}

TEST_F(ModelServer, KeyIsTheRandomBytesInLowercaseHex) {
  auto server = start(std::nullopt, {.random_bytes = [](std::span<unsigned char> out) {
                                       // Fills the buffer with 0xA0, 0xA1 and so on up to 0xAF, so
                                       // the expected key shows the byte order, the lowercase
                                       // digits and the length of 16 bytes at once.
                                       for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(0xA0 + i);
                                       return true;
                                     }});
  ASSERT_TRUE(server) << server.error().detailed();
  EXPECT_EQ((*server)->api_key(), "a0d2eebaa5bcf54bff675019b79e54f3");
}

TEST_F(ModelServer, TheChildHoldsOnlyItsStandardStreamsAndItsOwnKey) {
  // An inherited key and a descriptor the application opened without close-on-exec.
  env.set("LLAMA_API_KEY", "inherited-key");
  const fs::path open_file = env.root() / "application-file";
  // Opened without O_CLOEXEC, so a plain fork and exec would pass it on. It has to stay open until
  // start() has returned, or there would be nothing to inherit.
  const int leaked = ::open(open_file.c_str(), O_CREAT | O_WRONLY, 0600);
  // Rules out both a failed open, which returns -1, and a number among the standard streams, which
  // the child is meant to have.
  ASSERT_GE(leaked, 3);
  auto server = start();
  ::close(leaked);
  ASSERT_TRUE(server) << server.error().detailed();
  const std::string proc = "/proc/" + std::to_string((*server)->pid());

  std::vector<std::string> keys;
  const std::string environment = testing::read_file(proc + "/environ");
  // The environ file holds entries separated by null bytes. At a last entry without one, find()
  // returns npos, which min() turns into the size, and end + 1 then finishes the loop.
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    // Every match is collected, so an inherited entry left beside the new one would show up as a
    // second element.
    if (entry.starts_with("LLAMA_API_KEY=")) keys.emplace_back(entry);
    at = end + 1;
  }
  EXPECT_EQ(keys, std::vector<std::string>{"LLAMA_API_KEY=" + (*server)->api_key()});

  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
    std::error_code gone;  // a descriptor the fake closed meanwhile
    // If the descriptor has vanished, the error is swallowed and the target is an empty path,
    // which cannot equal open_file.
    const auto target = fs::read_symlink(fd.path(), gone);
    EXPECT_NE(target, open_file) << "descriptor " << fd.path().filename() << " came from the application";
  }
  // If the folder could not be opened, the loop above would run zero times and prove nothing, so
  // that has to fail here.
  EXPECT_FALSE(ec) << ec.message();
  // Input and output are cut off. Standard error is left out of this check because the server
  // object reads the program's messages from it.
  EXPECT_EQ(fs::read_symlink(proc + "/fd/0"), "/dev/null");
  EXPECT_EQ(fs::read_symlink(proc + "/fd/1"), "/dev/null");
}

TEST_F(ModelServer, PidFileHoldsDigitsOnly) {
  auto server = start();
  ASSERT_TRUE(server);
  write_pid_file(static_cast<std::uint32_t>((*server)->pid()));
  const std::string text = testing::read_file(*local_llm::model_dir() / "sidecar.pid");
  EXPECT_EQ(text, std::to_string((*server)->pid()));
  // A single digit after a normally longer process id shows that the file is truncated:
  // overwriting in place would leave old digits behind the 7.
  write_pid_file(7);  // replaces the earlier content
  EXPECT_EQ(testing::read_file(*local_llm::model_dir() / "sidecar.pid"), "7");
}

TEST_F(ModelServer, StopKillsAndReapsAndStoppingAnEndedProcessSendsNothing) {
  {
    auto server = start();
    ASSERT_TRUE(server);
    // Saved before the stop so that the process can still be looked up afterwards.
    const pid_t pid = (*server)->pid();
    logging::LogCapture log;
    (*server)->stop();
    ASSERT_TRUE((*server)->exit_status().has_value());
    // exit_status() holds the raw wait status, so the signal has to be taken out with the wait
    // macros.
    EXPECT_TRUE(WIFSIGNALED(*(*server)->exit_status()) && WTERMSIG(*(*server)->exit_status()) == SIGKILL);
    EXPECT_FALSE(alive(pid));  // reaped, not a zombie
    EXPECT_TRUE(log.contains("local llm stopped"));
  }
  auto server = start();
  ASSERT_TRUE(server);
  const pid_t pid = (*server)->pid();
  // Ended with a different signal than the SIGKILL that stop() uses, so the status checked below
  // tells who ended the process.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // Wait until it has ended, leaving it unreaped.
  ASSERT_TRUE(testing::eventually([&] {
    siginfo_t info{};
    // WNOWAIT leaves the process for stop() to reap. With WNOHANG, waitid also returns 0 when
    // nothing has ended yet, so only si_pid, zero until then, shows that the process is really
    // done.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }));
  logging::LogCapture log;
  (*server)->stop();
  (*server)->stop();
  ASSERT_TRUE((*server)->exit_status().has_value());
  // Still SIGTERM after two calls: stop() collected the existing status, and the second call did
  // not disturb it.
  EXPECT_TRUE(WIFSIGNALED(*(*server)->exit_status()) && WTERMSIG(*(*server)->exit_status()) == SIGTERM);
  // An empty log means that neither call claimed to have stopped a running server. front() is
  // reached only when the assertion fails and there is a record to show.
  EXPECT_TRUE(log.records().empty()) << log.records().front().message;
}

TEST_F(ModelServer, ForeignListenerOnThePortIsNeverTakenForTheServer) {
  testing::FakeHttpServer impostor;
  // Answers like a healthy server, so a start that trusted any 200 on the port would succeed here.
  impostor.route("GET", "/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  impostor.route("POST", "/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  impostor.start();
  const auto port = static_cast<std::uint16_t>(impostor.port());
  // The injected pick_port forces the start onto the occupied port. The two-second limit keeps the
  // test short when the fake does manage to share the port and the start has to wait in vain.
  auto server = start(std::nullopt, {.ready_timeout = std::chrono::seconds(2),
                                     .probe_interval = std::chrono::milliseconds(20),
                                     .pick_port = [port]() -> std::expected<std::uint16_t, Error> { return port; }});
  ASSERT_FALSE(server) << "the impostor's 200 was taken for the server";
  // The fake either cannot bind, or shares the port with the impostor (SO_REUSEPORT) and so is
  // never the only listener: in neither case does the start hand out the port.
  const std::string& text = server.error().message;
  EXPECT_TRUE(text.starts_with("llama-server exited during startup (exit status: 1): couldn't bind") ||
              text.starts_with("llama-server did not become ready within 2s"))
      << text;
  EXPECT_GT(impostor.request_count(), 0u);  // it was asked, and its answer did not count
  // No chat request may reach the other listener, since it would carry the user's text and the
  // key.
  for (const auto& r : impostor.requests()) EXPECT_NE(r.path, "/v1/chat/completions");
}

TEST_F(ModelServer, ChattyServerKeepsAnswering) {
  // Each request makes the fake write 1 MiB to standard error, far more than a pipe normally
  // holds. If the parent stopped reading after startup, the fake would block on that write and the
  // chat calls would time out.
  fake.set_scenario({{"stderr_per_request_bytes", 1 << 20}});
  auto server = start();
  ASSERT_TRUE(server) << server.error().detailed();
  for (int i = 0; i < 3; ++i) {
    auto reply = chat_completion((*server)->handle(), {.messages = {ChatMessage::user("ping " + std::to_string(i))},
                                                       .timeout = std::chrono::seconds(20),
                                                       .max_tokens = 8});
    ASSERT_TRUE(reply) << reply.error().detailed();
    EXPECT_EQ(*reply, "echo: ping " + std::to_string(i));
  }
  // The last line changes with output written long after startup, which shows that reading goes on
  // while requests are served.
  EXPECT_EQ((*server)->last_stderr_line(), std::string(99, 'x'));
}

}  // namespace
}  // namespace orvalo::local_llm
