/*
 * Binds four commands: three pass end-to-end keys to, from and out of a KeyStore, and the fourth
 * lets the user choose where to save a recovery code. That save shows its dialog through
 * run_blocking, turns the answer into a path, then writes it with write_private_file on the
 * calling thread. Failures come back as error text in std::expected, prefixed by the step that
 * failed.
 */
#include "commands/e2e/e2e_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "runtime/runtime.h"
#include "settings_secrets/crypto.h"

namespace orvalo::commands {
namespace {

std::string system_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Runs `task` on the blocking pool (a thread of its own without a runtime) and waits for it; an
// exception that escapes it becomes the task's error text.
template <typename R>
std::expected<R, std::string> run_blocking(runtime::Runtime* runtime, std::function<R()> task) {
  // Shared because std::function needs a copyable callable, and a lambda that held the move-only
  // promise itself could not be copied.
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto body = [promise, task = std::move(task)] {
    try {
      promise->set_value(task());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  };
  if (runtime) runtime->spawn_blocking(std::move(body));
  else std::thread(std::move(body)).detach();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the task was cancelled"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the task panicked"));
  }
}

}  // namespace

std::expected<void, std::string> e2e_store_keys(e2e_keys::E2eKeys keys, State<e2e_keys::KeyStore> store) {
  auto stored = store->store(keys);
  // The keys came by value, so this wipes the command's own copy, after the store has used it and
  // whether or not storing succeeded.
  settings_secrets::cleanse(keys.account_key);
  settings_secrets::cleanse(keys.recovery_key);
  return stored;
}

std::expected<std::optional<e2e_keys::E2eKeys>, std::string> e2e_load_keys(State<e2e_keys::KeyStore> store) {
  return store->load();
}

std::expected<void, std::string> e2e_forget_keys(State<e2e_keys::KeyStore> store) { return store->forget(); }

// O_TRUNC empties an existing file at open, so a later failure does not bring its old contents
// back. Each error value is built before Closer runs, so closing cannot change the errno reported.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view contents) {
  auto failed = [](int error) { return std::unexpected(system_error_text(error)); };
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  // An existing file keeps its mode through O_CREAT: it is made private here as well.
  int rc;
  // Done before the first write, so the contents never sit in a file that still has a wider mode.
  do rc = ::fchmod(fd, 0600);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed(errno);
  std::size_t written = 0;
  // write may take less than asked: if 60 of 100 bytes go out, the next call starts at byte 60
  // with 40 left. Empty contents skip the loop.
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed(errno);
  // Disarms Closer, because a second close could hit a descriptor number already reused by another
  // thread. An interrupted close is not retried for the same reason.
  closer.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return failed(errno);
  return {};
}

std::expected<bool, std::string> save_recovery_code_file(CommandContext& ctx, std::string contents,
                                                         State<shell::SaveDialogs> dialogs) {
  const shell::SaveDialogs& service = *dialogs;
  // Capturing the service by reference works because run_blocking waits for the task's result.
  auto answer = run_blocking<shell::SaveDialogAnswer>(ctx.runtime, [&service] {
    return shell::SaveDialogBuilder(service)
        .file_name(std::string(kRecoveryCodeFileName))
        .filter("Text", {"txt"})
        .blocking_save_file();
  });
  if (!answer) return std::unexpected(fmt::format("Save dialog task failed: {}", answer.error()));
  // The outer result tells whether the task ran, the inner one whether the dialog worked. An empty
  // choice after both is no error and returns false.
  if (!*answer) return std::unexpected(fmt::format("Save dialog task failed: {}", answer->error()));
  const std::optional<shell::FileLocation>& chosen = **answer;
  if (!chosen) return false;
  auto path = chosen->into_path();
  if (!path) return std::unexpected(fmt::format("Invalid save path: {}", path.error()));
  if (auto written = write_private_file(*path, contents); !written)
    return std::unexpected(fmt::format("Failed to save file: {}", written.error()));
  return true;
}

void register_e2e_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::e2e_store_keys>(&e2e_store_keys);
  bodies.bind<CommandId::e2e_load_keys>(&e2e_load_keys);
  bodies.bind<CommandId::e2e_forget_keys>(&e2e_forget_keys);
  bodies.bind<CommandId::save_recovery_code_file>(&save_recovery_code_file);
}

}  // namespace orvalo::commands
