#include "commands/file_save/file_save_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "runtime/await_blocking.h"
#include "settings_secrets/crypto.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;

// The most characters (Unicode scalar values) a cleaned export name keeps.
constexpr std::size_t kMaxExportNameChars = 120;
// The marks that become spaces in an export name, beside the control characters.
constexpr std::string_view kReplacedMarks = "\"*:<>?|";

std::string system_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
  return {};
}

// Writes `bytes` beside `target` and moves the complete file over it (or into its free name).
std::expected<void, std::string> write_beside(const fs::path& target, std::string_view bytes,
                                              core::AtomicWriteOptions options) {
  options.hidden = true;
  if (auto written = core::write_file_atomically(target, bytes, options); !written) {
    const auto& failure = written.error();
    return std::unexpected(failure.code != 0 ? system_error_text(failure.code) : failure.message);
  }
  return {};
}

// "Save dialog task failed" and friends: the blocking job's own failure or the dialog's error.
template <typename Answer>
std::expected<std::optional<shell::FileLocation>, std::string> unwrap(const std::expected<Answer, std::string>& answer,
                                                                      std::string_view what) {
  if (!answer) return std::unexpected(fmt::format("{} task failed: {}", what, answer.error()));
  if (!*answer) return std::unexpected(fmt::format("{} task failed: {}", what, answer->error()));
  return **answer;
}

std::expected<bool, std::string> save_single(CommandContext& ctx, const std::string& file_name, std::string_view bytes,
                                             std::string_view fallback_extension, const shell::SaveDialogs& service) {
  const std::string extension = save_extension(file_name, fallback_extension);
  auto path = choose_save_path(ctx, service, file_name, shell::FileFilter{extension, {extension}});
  if (!path) return std::unexpected(path.error());
  if (!*path) return false;
  if (auto written = write_file_replacing(**path, bytes); !written)
    return std::unexpected(fmt::format("Failed to save file: {}", written.error()));
  return true;
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> choose_save_path(CommandContext& ctx, const shell::SaveDialogs& dialogs,
                                                                    const std::string& file_name,
                                                                    const shell::FileFilter& filter) {
  auto answer = runtime::await_blocking(ctx.runtime, [&dialogs, &file_name, &filter] {
    return shell::SaveDialogBuilder(dialogs).file_name(file_name).filter(filter.name, filter.extensions).blocking_save_file();
  });
  auto chosen = unwrap(answer, "Save dialog");
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<fs::path>();
  auto path = (*chosen)->into_path();
  if (!path) return std::unexpected(fmt::format("Invalid save path: {}", path.error()));
  return std::optional<fs::path>(std::move(*path));
}

std::string sanitize_export_name(std::string_view name) {
  if (const auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) name = name.substr(sep + 1);
  // Control characters (U+0000 to U+001F, U+007F, and U+0080 to U+009F as C2 80 to C2 9F) and
  // the marks file systems or shells treat specially become spaces.
  std::string cleaned;
  cleaned.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      cleaned += ' ';
      ++i;
    } else if (c <= 0x1F || c == 0x7F || kReplacedMarks.find(static_cast<char>(c)) != std::string_view::npos) {
      cleaned += ' ';
    } else {
      cleaned += static_cast<char>(c);
    }
  }
  std::string_view kept = core::unicode_trim(cleaned);
  while (kept.starts_with('.')) kept.remove_prefix(1);
  kept = core::unicode_trim(kept);
  std::string out = audio_toolkit::text::first_chars(kept, kMaxExportNameChars);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "meeting";
  return out;
}

std::string save_extension(std::string_view file_name, std::string_view fallback) {
  while (file_name.size() > 1 && file_name.back() == '/') file_name.remove_suffix(1);
  if (const auto slash = file_name.rfind('/'); slash != std::string_view::npos) file_name = file_name.substr(slash + 1);
  if (file_name.empty() || file_name == "." || file_name == "..") return std::string(fallback);
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(fallback);
  return std::string(file_name.substr(dot + 1));
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(system_error_text(errno));
    // A dangling link names a file that is not there: refused, as its target's folder may not be.
    if (::lstat(path.c_str(), &st) == 0) return std::unexpected(system_error_text(ENOENT));
    // A new file (0666 before the creation mask) appears only whole, and never over a file made
    // meanwhile under the same name.
    auto made = write_beside(path, bytes, {.mode = 0666, .replace = false});
    if (made || made.error() != system_error_text(EEXIST)) return made;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error_text(EISDIR));
  // The file is there: write its replacement beside its real location.
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return std::unexpected(system_error_text(ec.value()));
  if (!S_ISREG(st.st_mode)) {
    // Not a regular file (a device, a pipe): written in place, as the user chose it.
    int fd;
    do fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    auto written = write_all(fd, bytes);
    ::close(fd);
    return written;
  }
  // A file the user may not write is refused (a rename over it would need only the folder's
  // permission); the replacement keeps its permission bits, and its owner where it can.
  return write_beside(target, bytes, {.keep_target = true});
}

std::expected<std::string, std::string> write_export_bundle(const fs::path& parent, std::string_view bundle_name,
                                                            const std::vector<ExportFile>& files,
                                                            const FileWriter& write) {
  const std::string name = sanitize_export_name(bundle_name);
  // Only the last component is created: EEXIST means the name is taken (also by an export
  // running at the same moment), and the next number is tried.
  fs::path folder;
  for (std::uint64_t n = 1;; ++n) {
    const fs::path candidate = parent / (n == 1 ? name : fmt::format("{} {}", name, n));
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      folder = candidate;
      break;
    }
    if (errno == EINTR) {
      --n;
      continue;
    }
    if (errno != EEXIST || n >= 1000000)
      return std::unexpected(fmt::format("Couldn't create the folder: {}", system_error_text(errno)));
  }

  std::set<std::string> used;
  for (const auto& file : files) {
    std::string file_name = sanitize_export_name(file.name);
    if (used.contains(file_name)) {
      const auto dot = file_name.rfind('.');
      const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
      const std::string extension = dot == std::string::npos ? std::string() : file_name.substr(dot);
      for (int k = 2; k <= 9999; ++k) {
        std::string candidate = fmt::format("{} ({}){}", stem, k, extension);
        if (!used.contains(candidate)) {
          file_name = std::move(candidate);
          break;
        }
      }
    }
    used.insert(file_name);
    if (auto written = write(folder / file_name, file.contents); !written)
      return std::unexpected(fmt::format("Couldn't write {}: {}", file_name, written.error()));
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  return core::lossy_utf8((ec ? folder : absolute).string());
}

std::expected<bool, std::string> save_binary_file(CommandContext& ctx, std::string file_name, std::string data_base64,
                                                  State<shell::SaveDialogs> dialogs) {
  // Decoded before any dialog: a page that sent bad data gets its error without asking the user.
  auto bytes = settings_secrets::base64_decode(data_base64);
  if (!bytes) return std::unexpected(std::string("Invalid file data: the text is not canonical standard base64"));
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return save_single(ctx, file_name, view, "bin", *dialogs);
}

std::expected<bool, std::string> save_text_file(CommandContext& ctx, std::string file_name, std::string contents,
                                                State<shell::SaveDialogs> dialogs) {
  return save_single(ctx, file_name, contents, "txt", *dialogs);
}

std::expected<std::optional<std::string>, std::string> save_export_bundle(CommandContext& ctx, std::string bundle_name,
                                                                          std::vector<ExportFile> files,
                                                                          State<shell::FolderDialogs> dialogs) {
  const shell::FolderDialogs& service = *dialogs;
  auto answer = runtime::await_blocking(ctx.runtime, [&service]() -> shell::SaveDialogAnswer {
    if (!service.blocking_pick_folder) return std::unexpected(std::string("no folder dialog is available"));
    return service.blocking_pick_folder();
  });
  auto chosen = unwrap(answer, "Folder dialog");
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<std::string>();
  auto parent = (*chosen)->into_path();
  if (!parent) return std::unexpected(fmt::format("Invalid folder: {}", parent.error()));
  auto folder = write_export_bundle(*parent, bundle_name, files);
  if (!folder) return std::unexpected(folder.error());
  return std::optional<std::string>(std::move(*folder));
}

void register_file_save_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::save_binary_file>(&save_binary_file);
  bodies.bind<CommandId::save_text_file>(&save_text_file);
  bodies.bind<CommandId::save_export_bundle>(&save_export_bundle);
}

}  // namespace orvalo::commands
