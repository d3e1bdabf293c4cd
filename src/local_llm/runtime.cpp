/*
 * Finds the llama-server program to run: the one in the resource folder, or else the first on PATH
 * that answers --version as llama.cpp does. server_program tries them in that order and runs only
 * PATH candidates to check them. Their verdicts are remembered in a map shared by all threads, and
 * each holds as long as the file's identity is unchanged. An error about the resource folder is
 * held back until the PATH search has failed too.
 */
#include "local_llm/runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>

#include "core/paths.h"
#include "core/program.h"
#include "logging/log.h"

namespace orvalo::local_llm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::local_llm";

// The identity of a file as far as a remembered answer goes.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

// stat follows links, so the identity is that of the target, and pointing a link at another file
// counts as a change. Nothing is returned for a missing file or one that is not regular.
std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

struct Remembered {
  FileIdentity identity;
  bool accepted = false;
};
// Guards g_answers. It is not held while a candidate runs, so a slow program does not block other
// lookups.
std::mutex g_answers_mutex;
// Refusals are kept as well as acceptances, so a refused program is not run again until its file
// changes.
std::map<fs::path, Remembered> g_answers;

// Runs `program --version` under the check's bounds; nothing when it answered as llama.cpp, else
// why not.
std::optional<std::string> refuse_reason(const fs::path& program, const VersionCheck& check) {
  auto ran = core::run_program_bounded({program.string(), "--version"}, check.limit, check.max_output);
  if (!ran) return "could not be started: " + ran.error();
  // The limits are tested before the exit status, so a run that broke one is reported by that
  // limit.
  if (ran->timed_out) return "did not answer --version within " + std::to_string(check.limit.count()) + " ms";
  if (ran->output_exceeded) return "printed more than " + std::to_string(check.max_output) + " bytes for --version";
  if (ran->exit_code != 0) return "--version ended with status " + std::to_string(ran->exit_code);
  // The version line may come on either stream; one match is enough.
  if (!looks_like_llama_version(ran->err) && !looks_like_llama_version(ran->out))
    return std::string("--version did not answer llama.cpp's version line");
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, Error> resource_dir() {
  auto dir = core::resource_dir();
  if (!dir) return std::unexpected(Error{"no resource dir", dir.error()});
  return *dir;
}

std::expected<fs::path, Error> runtime_dir_in(const fs::path& resource_dir) {
  const fs::path dir = resource_dir / "resources" / "llama";
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  return std::unexpected(Error{"on-device intelligence runtime missing at " + dir.string() +
                                   ". Stage it by putting a llama-server build (the program named llama-server) "
                                   "in that folder, point ORVALO_RESOURCE_DIR at a resource folder that has one, "
                                   "or install llama.cpp's llama-server on PATH.",
                               {}});
}

std::expected<fs::path, Error> runtime_dir() {
  auto base = resource_dir();
  if (!base) return std::unexpected(base.error());
  return runtime_dir_in(*base);
}

// Looks for one matching line anywhere in the text, so other output around it does no harm.
// "version: 4567 (abc1234)" matches; "version: 1.2 (abc)" does not, because " (" has to follow the
// digits directly.
bool looks_like_llama_version(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    constexpr std::string_view kPrefix = "version: ";
    if (!line.starts_with(kPrefix)) continue;
    line.remove_prefix(kPrefix.size());
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 10) continue;
    line.remove_prefix(digits);
    if (!line.starts_with(" (") || !line.ends_with(')')) continue;
    // Drops the leading " (" and the closing ")": " (abc)" has 6 characters, which leaves 3 from
    // position 2. The two tests above guarantee at least 3 characters, so the subtraction cannot
    // wrap.
    const std::string_view commit = line.substr(2, line.size() - 3);
    if (commit.empty() || commit.size() > 64) continue;
    bool plain = true;
    for (char c : commit)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.' ||
            c == '+'))
        plain = false;
    if (plain) return true;
  }
  return false;
}

std::optional<fs::path> server_on_path(std::string_view path_value, const VersionCheck& check) {
  for (;;) {
    const auto colon = path_value.find(':');
    const std::string_view entry = path_value.substr(0, colon);
    const bool last = colon == std::string_view::npos;
    path_value = last ? std::string_view() : path_value.substr(colon + 1);
    // Empty and relative entries are skipped, since what they name depends on the working
    // directory.
    if (!entry.empty() && entry.front() == '/') {
      const fs::path candidate = fs::path(entry) / kServerName;
      if (auto identity = identity_of(candidate); identity && ::access(candidate.c_str(), X_OK) == 0) {
        // Empty means that no verdict fits this identity yet, which differs from a remembered
        // refusal.
        std::optional<bool> known;
        {
          std::lock_guard lock(g_answers_mutex);
          if (auto it = g_answers.find(candidate); it != g_answers.end() && it->second.identity == *identity)
            known = it->second.accepted;
        }
        if (!known) {
          const auto reason = refuse_reason(candidate, check);
          if (reason) logging::warn(kTarget, "local llm: {} on PATH is not used: {}", candidate.string(), *reason);
          else logging::info(kTarget, "local llm: using {} from PATH", candidate.string());
          known = !reason;
          std::lock_guard lock(g_answers_mutex);
          // Stores the identity read before the run. If the file was replaced meanwhile, the next
          // lookup finds a mismatch and checks again. Two threads may check the same program at
          // once; the later one overwrites the entry.
          g_answers[candidate] = Remembered{*identity, *known};
        }
        // A refused candidate does not end the search; the following entries are still tried.
        if (*known) return candidate;
      }
    }
    if (last) break;
  }
  return std::nullopt;
}

std::expected<ServerProgram, Error> server_program(const VersionCheck& check) {
  auto runtime = runtime_dir();
  if (runtime) {
    const fs::path bundled = *runtime / kServerName;
    std::error_code ec;
    // The bundled program is returned without a version check; the false marks it as not coming
    // from PATH.
    if (fs::is_regular_file(bundled, ec)) return ServerProgram{bundled, false};
  }
  const char* path = std::getenv("PATH");
  if (path && *path) {
    if (auto found = server_on_path(path, check)) return ServerProgram{*found, true};
  }
  // Two different failures: here the runtime folder itself was not found, below it exists but
  // holds no server program.
  if (!runtime) return std::unexpected(runtime.error());
  return std::unexpected(Error{"llama-server missing at " + (*runtime / kServerName).string(),
                               "no llama-server on PATH answered as llama.cpp"});
}

}  // namespace orvalo::local_llm
