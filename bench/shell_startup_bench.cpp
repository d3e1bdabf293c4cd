// Start-up of the desktop application as a person waits for it: time from exec to the main window's
// first page drawn (Home's content in the document and a frame after it: the page's
// "[ui] first page drawn" console line), for `orvalo` and for a minimal GTK + WebKitGTK program
// whose page draws one heading and says so the same way. Both run under one private Xvfb and
// session bus with a temporary HOME; the two sides alternate run by run (odd rounds start with the
// reference), so a change of the machine's load falls on both. Prints every run with the load, the
// medians and fastest runs, and the ratio orvalo / minimal of the fastest runs (goal: at most 1.3).
//
//   build/bench/shell_startup_bench [--rounds=N]     (N runs of each side, default 7)
//   ORVALO_BENCH_APP=/other/bin/orvalo build/bench/shell_startup_bench   (another build's program)
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace {

constexpr const char* kDrawn = "[ui] first page drawn";
constexpr const char* kInsideBus = "ORVALO_BENCH_INSIDE_BUS";

std::string g_display;

// The reference: a window with one web view whose page draws one heading and, a frame later, logs
// the line the application's page logs.
int run_reference() {
  // Painted on the CPU, the quicker of the engine's two ways on a display without a GPU (and the
  // way the application itself chooses there); set before the engine starts its web process.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const std::string page = std::string(R"(<!doctype html><html><head><meta charset="utf-8"><title>Home</title></head>)") +
                           R"(<body><h1>Home</h1><script>requestAnimationFrame(() => requestAnimationFrame(() => )" +
                           R"(console.info(")" + kDrawn + R"(")));</script></body></html>)";
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Starts argv with its output on a pipe; returns the seconds until the page says it was drawn,
// or -1 when it did not within 60 s.
double seconds_to_drawn(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The web process writes the page's console messages to standard error.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string seen;
  double elapsed = -1;
  auto deadline = start + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(kDrawn) != std::string::npos) {
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  if (elapsed < 0) std::fprintf(stderr, "%s: no \"%s\" within 60 s; its output:\n%s\n", argv[0].c_str(), kDrawn, seen.c_str());
  return elapsed;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

pid_t start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char c;
  std::string number;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  g_display = ":" + number;
  return number.empty() ? -1 : pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--reference") == 0) return run_reference();
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (!std::getenv(kInsideBus)) {
    // A session bus of our own for both sides, which ends with this run.
    ::setenv(kInsideBus, "1", 1);
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    std::fprintf(stderr, "could not run dbus-run-session: %s\n", std::strerror(errno));
    return 1;
  }

  char tmpl[] = "/tmp/orvalo-shell-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::path root = tmpl;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("TMPDIR", root.c_str(), 1);
  ::unsetenv("ORVALO_SHELL");
  ::setenv("ORVALO_LOG", "off", 1);
  ::setenv("ORVALO_WEBVIEW_CONSOLE", "1", 1);
  // The application chooses how its pages are drawn itself, as it does for a user.
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  pid_t xvfb = start_xvfb();
  if (xvfb < 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  ::setenv("DISPLAY", g_display.c_str(), 1);

  const char* other = std::getenv("ORVALO_BENCH_APP");
  const std::vector<std::string> ours{other && *other ? other : ORVALO_BENCH_BIN}, reference{self, "--reference"};
  std::vector<double> ours_s, reference_s;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    const bool reference_first = round % 2 == 1;
    for (int side = 0; side < 2 && !failed; ++side) {
      const bool is_reference = (side == 0) == reference_first;
      const double s = seconds_to_drawn(is_reference ? reference : ours);
      if (s < 0) {
        failed = true;
        break;
      }
      (is_reference ? reference_s : ours_s).push_back(s);
      std::printf("round %d %-9s %7.1f ms  (load %s)\n", round + 1, is_reference ? "minimal" : "orvalo", s * 1000,
                  load_average().c_str());
      std::fflush(stdout);
    }
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::filesystem::remove_all(root);
  if (failed) return 1;

  const double ours_best = *std::min_element(ours_s.begin(), ours_s.end());
  const double reference_best = *std::min_element(reference_s.begin(), reference_s.end());
  std::printf("\norvalo: median %.1f ms, fastest %.1f ms; minimal: median %.1f ms, fastest %.1f ms\n",
              median(ours_s) * 1000, ours_best * 1000, median(reference_s) * 1000, reference_best * 1000);
  std::printf("ratio %-45s %.2f (median %.2f; goal <= 1.3)\n", "orvalo / minimal (exec to first page drawn)",
              ours_best / reference_best, median(ours_s) / median(reference_s));
  return 0;
}
