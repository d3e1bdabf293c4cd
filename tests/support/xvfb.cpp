/*
 * Forks and runs Xvfb, learns its display number through a pipe, and stops it on request or on
 * destruction. The number arrives once the server is ready, so start needs no trial connections. A
 * start that gets no number stops the child and leaves a message in error_.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/process.h"

namespace orvalo::testing {

Xvfb::~Xvfb() { stop(); }

bool Xvfb::start(int width, int height) {
  // Made without close-on-exec, as Xvfb must inherit the write end.
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test, even one that is killed
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-ac",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this copy closed, read reports end of file if the server dies early, instead of waiting
  // out the 30 seconds.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    error_ = "fork failed";
    return false;
  }
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    stop();
    return false;
  }
  // For example, the bytes 9, 9 and a newline become :99.
  display_ = ":" + number;
  return true;
}

void Xvfb::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second stop, as from the destructor, do nothing.
    pid_ = -1;
  }
}

bool Xvfb::screenshot(const std::filesystem::path& png) const {
  ProcessOptions options;
  options.env["DISPLAY"] = display_;
  auto r = run_process({"/usr/bin/import", "-window", "root", png.string()}, options);
  return r.exit_code == 0 && std::filesystem::exists(png) && std::filesystem::file_size(png) > 0;
}

}  // namespace orvalo::testing
