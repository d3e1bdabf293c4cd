#include "core/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace orvalo::core {
namespace {

// One descriptor the child is given: ours (`fd`) under the child's number `target`.
struct Mapping {
  int target;
  int fd;
};

// Owns the spawn's file actions, attributes and the copies of named descriptors made for it.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
    for (int fd : copies_) ::close(fd);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

  // A copy of `fd` numbered at or above `floor`, closed when the plan ends; -1 with errno set.
  int copy_above(int fd, int floor) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    if (copy >= 0) copies_.push_back(copy);
    return copy;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::vector<int> copies_;
};

}  // namespace

std::expected<pid_t, int> spawn_process(const SpawnRequest& request) {
  if (request.argv.empty() || request.argv.front().empty()) return std::unexpected(ENOENT);

  std::vector<Mapping> mappings;
  std::vector<int> null_streams;
  const ChildStream* streams[] = {&request.input, &request.output, &request.error};
  for (int target = 0; target < 3; ++target) {
    const ChildStream& stream = *streams[target];
    if (stream.kind == ChildStream::Kind::Descriptor) mappings.push_back({target, stream.fd});
    else if (stream.kind == ChildStream::Kind::Null) null_streams.push_back(target);
  }
  for (const PassedFd& passed : request.passed) {
    if (passed.child_fd < 3) return std::unexpected(EINVAL);
    for (const Mapping& m : mappings)
      if (m.target == passed.child_fd) return std::unexpected(EINVAL);
    mappings.push_back({passed.child_fd, passed.fd});
  }
  int highest = 2;
  for (const Mapping& m : mappings) {
    if (m.fd < 0 || ::fcntl(m.fd, F_GETFD) < 0) return std::unexpected(EBADF);
    highest = std::max(highest, m.target);
  }
  const int first_closed = highest + 1;

  SpawnPlan plan;
  // A descriptor of ours whose number is one of the child's targets would be overwritten by an
  // earlier dup2 in the child: it is handed over through a copy numbered above every target.
  for (Mapping& m : mappings) {
    if (m.fd > highest) continue;
    const int copy = plan.copy_above(m.fd, first_closed);
    if (copy < 0) return std::unexpected(errno);
    m.fd = copy;
  }
  for (const Mapping& m : mappings) posix_spawn_file_actions_adddup2(plan.actions(), m.fd, m.target);
  // Below the highest target, every number that is not one (a closed one is passed over).
  for (int fd = 3; fd < first_closed; ++fd)
    if (std::none_of(mappings.begin(), mappings.end(), [fd](const Mapping& m) { return m.target == fd; }))
      posix_spawn_file_actions_addclose(plan.actions(), fd);
  for (int target : null_streams)
    posix_spawn_file_actions_addopen(plan.actions(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  if (request.working_directory)
    posix_spawn_file_actions_addchdir_np(plan.actions(), request.working_directory->c_str());
  // Everything above the child's own numbers, whether or not it is close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(plan.actions(), first_closed);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(plan.attributes(), &none);
  posix_spawnattr_setsigdefault(plan.attributes(), &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.group == ProcessGroup::OwnGroup) {
    posix_spawnattr_setpgroup(plan.attributes(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (request.group == ProcessGroup::Session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(plan.attributes(), flags);

  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (request.environment) {
    for (const auto& e : *request.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char* const* env = request.environment ? envp.data() : environ;

  pid_t pid = -1;
  const bool search = request.lookup == PathLookup::SearchPath && request.argv.front().find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, argv[0], plan.actions(), plan.attributes(), argv.data(), env)
                        : ::posix_spawn(&pid, argv[0], plan.actions(), plan.attributes(), argv.data(), env);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

std::string spawn_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
    if (!changed) out.emplace_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

}  // namespace orvalo::core
