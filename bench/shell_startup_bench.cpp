// Start-up of the desktop application: time from exec to the main window showing its page (the
// page's "[ui] page loaded" console line), for `orvalo` and for a minimal GTK + WebKitGTK program that shows
// the same embedded page through a URI scheme of its own. Both run under one private Xvfb with
// a temporary HOME. Prints the ratio orvalo / minimal.
//
//   build/bench/shell_startup_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/ui_assets.h"
#include "shell/assets.h"

#include "ratio_reporter.h"
#include "support/build_paths.h"

namespace {

std::string g_self;
std::string g_display;

// The reference: a window with one web view showing the embedded index.html, nothing else.
int run_reference() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "ref",
      [](WebKitURISchemeRequest* request, gpointer) {
        const auto& table = orvalo::app::embedded_ui_assets();
        std::string path = webkit_uri_scheme_request_get_path(request);
        const auto* entry = table.find(path);
        if (!entry) entry = table.find("/index.html");
        auto body = table.read(*entry);
        GBytes* bytes = g_bytes_new(body->data(), body->size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()),
                                         std::string(orvalo::shell::mime_type_for(entry->key)).c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "ref");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "ref://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Starts argv with its output on a pipe; returns the seconds until the page says it loaded.
double seconds_to_page(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The web process writes the page's console messages to standard error.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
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
    if (seen.find("[ui] page loaded") != std::string::npos) {
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return elapsed;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    double s = seconds_to_page(argv);
    if (s < 0) {
      state.SkipWithError("the page never showed");
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_OrvaloExecToMainWindow(benchmark::State& state) { measure(state, {ORVALO_BENCH_BIN}); }
BENCHMARK(BM_OrvaloExecToMainWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MinimalWebKitExecToPage(benchmark::State& state) { measure(state, {g_self, "--reference"}); }
BENCHMARK(BM_MinimalWebKitExecToPage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
  g_self = std::filesystem::canonical("/proc/self/exe").string();

  char tmpl[] = "/tmp/orvalo-shell-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::path root = tmpl;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("TMPDIR", root.c_str(), 1);
  ::unsetenv("ORVALO_SHELL");
  ::setenv("ORVALO_LOG", "off", 1);
  ::setenv("ORVALO_WEBVIEW_CONSOLE", "1", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  pid_t xvfb = start_xvfb();
  if (xvfb < 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  ::setenv("DISPLAY", g_display.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::filesystem::remove_all(root);

  std::printf("\n");
  reporter.print_ratio("orvalo / minimal GTK+WebKitGTK (exec to page shown)", "BM_OrvaloExecToMainWindow", "BM_MinimalWebKitExecToPage");
  return 0;
}
