#include "cli/cli.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "core/strings.h"

namespace orvalo::cli {
namespace {

constexpr std::string_view kDeepLinkPrefix = "orvalo://";

// What the option list cannot say: the link argument (hidden from the list, as the desktop passes
// it), the diagnostic words and where the manual is.
constexpr const char* kHelpFooter =
    "\nA link orvalo://meeting/<id> opens that meeting in the running Orvalo (the desktop passes links\n"
    "this way). 'orvalo status' prints what the running Orvalo is doing, for a status bar;\n"
    "'orvalo ax-probe' samples the accessibility tree. See orvalo(1) for more.";

// The usage line names the link argument, which the listing leaves out.
class Usage final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return "Usage: " + (name.empty() ? app->get_name() : name) + " [OPTIONS] [orvalo://LINK]\n";
  }
};

// RAII owner of a socket descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool automation_switch_on() {
  const char* value = std::getenv(kAutomationEnv);
  return value != nullptr && std::string_view(value) == "1";
}

std::expected<std::string, std::string> parse_deep_link_arg(std::string_view raw) {
  if (!core::is_valid_utf8(raw)) return std::unexpected("invalid UTF-8 was detected in one or more arguments");
  if (raw.starts_with(kDeepLinkPrefix)) return std::string(raw);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(raw), ec)) return std::string(raw);
  return std::unexpected("expected a orvalo:// URL or an existing file path, got '" + std::string(raw) + "'");
}

std::variant<CliArgs, int> parse_command_line(const std::string& program_path,
                                              std::span<const std::string> args, std::ostream& out,
                                              std::ostream& err) {
  CliArgs a;
  std::string account;
  std::string deep_link;

  CLI::App app{"Orvalo - Speech to Text", std::filesystem::path(program_path).filename().string()};
  app.formatter(std::make_shared<Usage>());
  app.footer(kHelpFooter);
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string("orvalo ") + ORVALO_VERSION, "Print the version and exit");
  app.add_flag("--start-hidden", a.start_hidden, "Start with the main window hidden");
  app.add_flag("--no-tray", a.no_tray, "Disable the system tray icon");
  app.add_flag("--toggle-transcription", a.toggle_transcription,
               "Toggle transcription on/off (sent to running instance)");
  app.add_flag("--start-transcription", a.start_transcription,
               "Push-to-talk press: start recording on a running instance. Give it to a key's press in "
               "the desktop's own keyboard shortcuts, and --stop-transcription to the same key's release");
  app.add_flag("--stop-transcription", a.stop_transcription,
               "Push-to-talk release: stop recording and transcribe on a running instance");
  app.add_flag("--cancel", a.cancel, "Cancel the current operation (sent to running instance)");
  app.add_flag("--quick-ask", a.quick_ask,
               "Quick Ask: start listening for a question on a running instance. It stops by itself when "
               "you finish speaking, so one keyboard shortcut is enough. The answer comes from the "
               "assistant chosen in Settings \u2192 Quick Ask and agents");
  app.add_flag("--read-aloud", a.read_aloud,
               "Read the selected text aloud, or stop playback (sent to running instance)");
  app.add_flag("--copy-last", a.copy_last,
               "Copy the most recent dictation to the clipboard (sent to running instance)");
  app.add_flag("--toggle-meeting-pause", a.toggle_meeting_pause,
               "Pause or resume the meeting being recorded (sent to running instance)");
  app.add_flag("--open-fullscreen", a.open_fullscreen, "Open Orvalo and put its window full screen");
  app.add_flag("--debug", a.debug, "Enable debug mode with verbose logging");
  app.add_flag("--mcp-serve", a.mcp_serve,
               "Run as a local MCP server over standard input and output (for an assistant such as Claude "
               "Desktop or Claude Code) and exit when the client disconnects. It searches the meetings and "
               "reads one meeting at a time, never exports them in bulk");
  auto* account_opt =
      app.add_option("--account", account,
                     "Which local account slot (or its email) this process should open. Used by "
                     "`--mcp-serve` and by a relaunch that is switching accounts")
          ->type_name("ACCOUNT")
          ->group("");
  app.add_flag("--approve-serve", a.approve_serve,
               "Internal: the approval MCP server Claude Code starts for an agent run, which asks the "
               "running app's Allow card before the agent reaches the web (see approval_bridge). Not for "
               "people to run")
      ->group("");
  if (automation_switch_on()) {
    app.add_flag("--automation", a.automation,
                 "Internal: let the WebDriver that started this process drive its windows (tests only)")
        ->group("");
  }
  auto* deep_link_opt =
      app.add_option("DEEP_LINK_URL", deep_link,
                     "Internal deep-link callback URL passed by the OS on Windows/Linux. This must be "
                     "accepted so single-instance handoff can forward OAuth callbacks")
          ->group("")
          ->check(CLI::Validator(
              [](std::string& value) -> std::string {
                auto checked = parse_deep_link_arg(value);
                return checked ? std::string() : checked.error();
              },
              "", "DEEP_LINK_URL"));

  // A flag takes no value: "--debug=1" is an error like any argument where none is accepted.
  // `--account` takes the next argument as its value unless that is another option ("--account
  // --debug" names no account); "--account=--x" gives the value explicitly.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == "--account" && (i + 1 == args.size() || (args[i + 1].size() > 1 && args[i + 1].front() == '-'))) {
      err << "error: a value is required for '--account <ACCOUNT>' but none was supplied\n\nUsage: "
          << app.get_name() << " [OPTIONS] [orvalo://LINK]\n\nFor more information, try '--help'.\n";
      return 2;
    }
    const auto eq = arg.find('=');
    if (!arg.starts_with("--") || eq == std::string::npos) continue;
    const CLI::Option* opt = app.get_option_no_throw(arg.substr(0, eq));
    if (opt != nullptr && opt->get_expected_max() == 0 && opt != app.get_help_ptr()) {
      err << "error: unexpected value '" << arg.substr(eq + 1) << "' for '" << arg.substr(0, eq)
          << "' found; no more were expected\n\nFor more information, try '--help'.\n";
      return 2;
    }
  }

  // CLI11 takes a vector in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "error: " << e.what() << "\n\nFor more information, try '--help'.\n";
    return 2;
  }
  if (account_opt->count() > 0) a.account = account;
  if (deep_link_opt->count() > 0) a.deep_link_url = deep_link;
  return a;
}

std::string build_handoff_message(std::string_view cwd, std::span<const std::string> args) {
  std::string message(cwd);
  message.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message.push_back('\0');
    message += args[i];
  }
  return message;
}

std::string current_folder_utf8() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  std::string text = cwd.string();
  return core::is_valid_utf8(text) ? text : std::string();
}

bool hand_off_to_running_instance(const std::filesystem::path& socket_path,
                                  std::span<const std::string> args) {
  // Only a socket of our own may receive the arguments (they can carry sign-in callbacks).
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return false;
  int rc;
  do {
    rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  timeval timeout{.tv_sec = 1, .tv_usec = 0};
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) return false;
  return send_all(sock.get(), build_handoff_message(current_folder_utf8(), args));
}

int run_entry(const std::vector<std::string>& argv, const EntryRoles& roles, std::ostream& out,
              std::ostream& err) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string program = argv.empty() ? std::string("orvalo") : argv.front();
  std::vector<std::string> rest;
  if (argv.size() > 1) rest.assign(argv.begin() + 1, argv.end());

  if (!rest.empty()) {
    const std::vector<std::string> after(rest.begin() + 1, rest.end());
    if (rest.front() == "--relaunch-after") return roles.relaunch_waiter(after);
    if (rest.front() == "ax-probe") {
      std::signal(SIGPIPE, SIG_DFL);
      return roles.ax_probe(after);
    }
    if (rest.front() == "status") {
      std::signal(SIGPIPE, SIG_DFL);
      return roles.status(after);
    }
  }

  auto parsed = parse_command_line(program, rest, out, err);
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  CliArgs& args = std::get<CliArgs>(parsed);
  args.command_line = argv;

  if (args.mcp_serve) return roles.mcp_serve(args.account);
  if (args.approve_serve) return roles.approve_serve();

  // A run under a WebDriver stands on its own: it hands nothing to an instance already running.
  if (args.automation) return roles.start_application(args);
  if (auto socket = roles.handoff_socket(); socket && hand_off_to_running_instance(*socket, argv)) return 0;
  return roles.start_application(args);
}

}  // namespace orvalo::cli
