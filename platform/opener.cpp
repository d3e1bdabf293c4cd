#include "platform/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace orvalo::platform {
namespace {

class ProgramOpener final : public Opener {
 public:
  explicit ProgramOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    // An absolute path starts with '/', so the program can never read it as an option.
    if (path.empty() || !path.is_absolute()) return std::unexpected("not an absolute path: " + path.string());
    const std::string target = path.string();
    std::vector<char*> argv{const_cast<char*>(program_.c_str()), const_cast<char*>(target.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = program_.find('/') == std::string::npos
                       ? posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ)
                       : posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(program_ + ": " + std::strerror(rc));

    // The handler may run for a long time (or hand over and exit at once); only reap it.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<Opener> make_program_opener(std::string program) {
  return std::make_unique<ProgramOpener>(std::move(program));
}

}  // namespace orvalo::platform
