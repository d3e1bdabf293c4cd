/*
 * Turns the log folder into something a user can send: an archive uploaded, exported or saved, a
 * prefilled e-mail, or log files scrubbed in place. The three archive commands share one path:
 * locate the logs, fix a time-stamped base name, fill ArchiveOptions and call
 * build_support_archive. Upload and save build in a private folder and read the result back into
 * memory, while export builds straight at its destination and retries under new names. Scrubbing
 * goes file by file through scrub_into, which leaves a finished copy beside the log for
 * scrub_log_folder or the file sink to move into place. Failures come back as finished texts for
 * the caller.
 */
#include "commands/support/support_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud_auth/endpoints.h"
#include "commands/app_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "commands/file_save/file_save_commands.h"
#include "commands/support/archive.h"
#include "core/files.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/paths.h"
#include "core/private_temp_folder.h"
#include "core/strings.h"
#include "log_privacy/filter.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "logging/sinks.h"
#include "platform/opener.h"

namespace orvalo::commands::support {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands::support";
// Serves both as the read buffer handed to read_lines and as the fill level at which scrub_into
// writes out its pending output.
constexpr std::size_t kBuffer = 8192;
constexpr int kMaxNameTries = 1000;

std::string home_text() {
  const auto home = core::home_dir();
  return home ? home->string() : std::string();
}

// ---- scrub_logs ----

enum class Outcome { Unchanged, Changed, CannotRead, CannotWrite, WriteFailed };

// `lines` is above zero only together with Changed: the failures and Unchanged all carry 0. A line
// counts once, however much of it was masked.
struct FileResult {
  Outcome outcome = Outcome::Unchanged;
  std::uint32_t lines = 0;
};

// Writes the scrubbed lines of `source` into `temp` (created 0600, then given the log file's own
// permission bits). Logs nothing (it may run under the file sink's lock). Every outcome but
// Changed leaves no temporary file behind. A line that is not UTF-8 is copied as it is and not
// counted; a read error mid-file leaves the file alone.
FileResult scrub_into(const std::filesystem::path& source, const std::filesystem::path& temp, std::string_view home,
                      mode_t mode) {
  // On Changed the temporary file stays on disk, and whoever called must rename it over the log or
  // remove it.
  FileResult result;
  auto opened = core::open_regular_file(source);
  if (!opened) return {Outcome::CannotRead, 0};
  const int in = *opened;
  // O_TRUNC empties a leftover from an interrupted run, and O_NOFOLLOW makes the open fail if the
  // last path component is a symbolic link, so the log text is not written to the link's target.
  // 0600 applies only when the file is created; the fchmod below then sets the log's own bits,
  // with 0777 masking out the file type and the set-id bits that st_mode also holds.
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return {Outcome::CannotWrite, 0};
  }
  ::fchmod(out, mode & 0777);
  // Takes the half-written copy away again and answers zero lines, dropping whatever had been
  // counted up to the failure.
  auto fail = [&](Outcome why) {
    ::close(in);
    ::close(out);
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return FileResult{why, 0};
  };

  std::string outbuf;
  // Twice the flush level leaves room for the line that crosses it, so lines up to about 8 KB do
  // not make the buffer grow.
  outbuf.reserve(2 * kBuffer);
  bool write_failed = false;
  auto read = read_lines(in, kBuffer, [&](std::string& line) {
    // The UTF-8 test must come first: && then keeps scrub_line away from lines that are not valid
    // text, and they pass through uncounted.
    if (core::is_valid_utf8(line) && log_privacy::scrub_line(line, home)) ++result.lines;
    outbuf += line;
    // read_lines has taken off the line feed and one carriage return before it, so a rewritten
    // file ends every line, the last one included, with a plain line feed.
    outbuf += '\n';
    // For example, 8,100 pending bytes plus a line of 200 with its line feed give 8,300, which is
    // at least 8,192, so all of it is written and the buffer starts again empty.
    if (outbuf.size() >= kBuffer) {
      if (!core::write_all(out, outbuf)) {
        // Stopping early is not an error to read_lines, which then answers Stopped. This flag is
        // what lets the code after the loop tell a failed write from a failed read.
        write_failed = true;
        return false;
      }
      outbuf.clear();
    }
    return true;
  });
  if (!read) return fail(Outcome::CannotRead);
  if (write_failed) return fail(Outcome::WriteFailed);
  // Writes the tail that never reached the flush level. Without it, a log shorter than 8 KB would
  // come out empty.
  if (!core::write_all(out, outbuf)) return fail(Outcome::WriteFailed);
  ::close(in);
  if (::close(out) != 0) return fail(Outcome::WriteFailed);
  // Nothing was masked, so the copy is dropped and the original keeps its exact bytes, including
  // any carriage returns the copy would have lost.
  if (result.lines == 0) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return {Outcome::Unchanged, 0};
  }
  result.outcome = Outcome::Changed;
  return result;
}

// Compares the files themselves rather than the path texts, so another spelling of the same path
// still matches. Without a file sink, or when the comparison fails, the file is treated as an
// ordinary log.
bool is_live_log(const std::shared_ptr<logging::FileSink>& sink, const std::filesystem::path& path) {
  if (!sink) return false;
  std::error_code ec;
  return std::filesystem::equivalent(sink->path(), path, ec) && !ec;
}

// ---- the archive ----

std::string build_error(const ArchiveError& e) { return fmt::format("Failed to build support archive: {}", e.message); }

// Runs the build, answering an exception from it as the failed task it is.
std::expected<void, std::string> run_build(const ArchiveOptions& options) {
  // Callers get one kind of error text whether the build reports a failure or throws; the prefix
  // tells the two apart.
  try {
    auto built = build_support_archive(options);
    if (!built) return std::unexpected(build_error(built.error()));
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Support archive task failed: {}", e.what()));
  }
}

// A 0700 folder of its own under the runtime folder, removed with everything in it on scope exit.
std::expected<core::PrivateTempFolder, std::string> make_private_folder() {
  auto base = core::runtime_dir();
  if (!base) return std::unexpected(base.error());
  return core::PrivateTempFolder::create_in(*base, "orvalo-support-");
}

// Holds the complete file in memory, so the cost grows with the size of the archive.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string("read error"));
  return bytes;
}

}  // namespace

std::string support_email_subject() { return fmt::format("Orvalo bug report (v{} {})", ORVALO_VERSION, support_os()); }

// The note asks the user to attach the bundle by hand, because the link carries only text and the
// path is merely quoted in it.
std::string support_email_body(const std::optional<std::string>& bundle_path) {
  std::string body =
      "Hi Orvalo team,\n\n[Describe what you were doing and what went wrong]\n\nSteps to reproduce:\n1.\n2.\n3.\n";
  if (bundle_path)
    body += fmt::format("\n\nSupport bundle saved at:\n{}\n(Please drag this file into the email before sending.)",
                        *bundle_path);
  return body;
}

// Subject and body are encoded because they hold spaces and line feeds, and a path may hold "&" or
// "#", which would otherwise end the field early.
std::string support_email_link(const std::optional<std::string>& bundle_path) {
  return fmt::format("mailto:{}?subject={}&body={}", cloud_auth::cloud_config().support_email,
                     core::http::percent_encode(support_email_subject()),
                     core::http::percent_encode(support_email_body(bundle_path)));
}

// Only the last extension is replaced: "a.log" gives "a.scrubbing" and "a.log.1" gives
// "a.log.scrubbing". The result lies in the same folder as the log, which the rename in
// scrub_log_folder depends on. That function also skips files by this extension, so the two must
// change together.
std::filesystem::path scrubbing_path(const std::filesystem::path& log_file) {
  auto temp = log_file;
  temp.replace_extension("scrubbing");
  return temp;
}

std::expected<ScrubReport, std::string> scrub_log_folder(const std::filesystem::path& folder, std::string_view home) {
  struct stat folder_st {};
  // Any failure of stat ends here with zero counts and no error. A path that exists but cannot be
  // opened as a folder reaches the error below instead.
  if (::stat(folder.c_str(), &folder_st) != 0) return ScrubReport{};
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read logs: {}", ec.message()));

  // Fetched once for the whole walk; the shared pointer keeps the sink alive until the walk ends.
  const auto sink = logging::installed_file_sink();
  ScrubReport report;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    // A leftover of an interrupted scrub is its own temporary file: rewriting it would truncate
    // the file being read.
    if (path.extension() == ".scrubbing") continue;
    struct stat st {};
    // Folders, other special files and entries that vanished since the listing are passed over
    // without a warning. The mode read here is also what the scrubbed copy is given.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto temp = scrubbing_path(path);

    FileResult result;
    // Set when a finished copy could not take the log's place. It is consulted only in the Changed
    // case below.
    std::optional<std::string> replace_error;
    if (is_live_log(sink, path)) {
      // The logger's own file: rewritten and swapped under its lock, so the logger reopens onto
      // the new file instead of writing on into the unlinked one.
      auto swapped = sink->rewrite_live(temp, [&](const std::filesystem::path& live) {
        // Stored through the capture because the sink is told only yes or no, while the switch
        // below needs the full outcome. The yes is given for Changed alone, the one case in which
        // a temporary file exists to swap in.
        result = scrub_into(live, temp, home, st.st_mode);
        return result.outcome == Outcome::Changed;
      });
      if (!swapped) replace_error = swapped.error();
    } else {
      result = scrub_into(path, temp, home, st.st_mode);
      if (result.outcome == Outcome::Changed) {
        std::error_code rename_ec;
        // Both names are in one folder, so the rename replaces the log in a single step, and
        // anyone opening it finds either the old text or the complete new one.
        std::filesystem::rename(temp, path, rename_ec);
        if (rename_ec) {
          replace_error = rename_ec.message();
          std::error_code ignored;
          // scrub_into leaves its file in place on Changed, so a failed rename has to clear it
          // away here.
          std::filesystem::remove(temp, ignored);
        }
      }
    }

    // Reporting waits until this point because the live log is scrubbed under the sink's lock,
    // where logging must not happen.
    switch (result.outcome) {
      case Outcome::CannotRead: logging::warn(kTarget, "scrub_logs: cannot read {}, skipping", path.string()); break;
      case Outcome::CannotWrite:
        logging::warn(kTarget, "scrub_logs: cannot write beside {}, skipping", path.string());
        break;
      case Outcome::WriteFailed:
        logging::warn(kTarget, "scrub_logs: write failed for {}, leaving it alone", path.string());
        break;
      case Outcome::Unchanged: break;
      case Outcome::Changed:
        // Only files really replaced are counted. If three files change 4, 1 and 7 lines and the
        // last cannot be replaced, the report says 2 files and 5 lines.
        if (replace_error) {
          logging::warn(kTarget, "scrub_logs: could not replace {}: {}", path.string(), *replace_error);
        } else {
          report.files_changed += 1;
          report.lines_scrubbed += result.lines;
        }
        break;
    }
  }
  logging::info(kTarget, "scrub_logs: {} file(s), {} line(s) scrubbed", report.files_changed, report.lines_scrubbed);
  return report;
}

std::expected<ScrubReport, std::string> scrub_logs() {
  const auto folder = core::log_dir();
  if (!folder) return std::unexpected(std::string("Failed to locate log directory: no home folder"));
  return scrub_log_folder(*folder, home_text());
}

// Runs with the default bounds: ten minutes for the transfer and 1,048,576 bytes for the answer.
std::expected<std::string, std::string> upload_support_bundle(std::optional<std::string> email,
                                                              std::optional<std::string> message, bool scrub) {
  return upload_support_bundle_within(std::move(email), std::move(message), scrub, SupportUploadLimits{});
}

std::expected<std::string, std::string> upload_support_bundle_within(std::optional<std::string> email,
                                                                     std::optional<std::string> message, bool scrub,
                                                                     const SupportUploadLimits& limits) {
  const auto log_folder = core::log_dir();
  if (!log_folder) return std::unexpected(std::string("Failed to locate log directory: no home folder"));
  // One name serves for the archive file, the folder inside it and the file name in the form, so
  // all three carry the same time.
  const std::string base = support_base_name(std::chrono::system_clock::now());
  // This object must live until the archive has been read back; its destructor removes the folder
  // on each return below.
  auto folder = make_private_folder();
  if (!folder) return std::unexpected(fmt::format("Failed to build support archive: {}", folder.error()));
  const auto archive = folder->path() / (base + ".tar.gz");

  ArchiveOptions options{.log_folder = *log_folder,
                         .archive_path = archive,
                         .base_name = base,
                         .info = collect_system_info(),
                         .scrub = scrub,
                         .home_text = home_text(),
                         .mode = 0600};
  logging::info(kTarget, "upload_support_bundle: bundling {} \u2192 {} (scrub={})", log_folder->string(),
                archive.string(), scrub);
  if (auto built = run_build(options); !built) return std::unexpected(built.error());

  auto bytes = read_whole(archive);
  if (!bytes) return std::unexpected(fmt::format("Failed to read support archive: {}", bytes.error()));
  std::error_code ec;
  // The bytes are in memory now, so the file need not stay on disk during a long transfer. A
  // failed removal is ignored, since the folder's own cleanup follows.
  std::filesystem::remove(archive, ec);

  namespace http = core::http;
  http::Request req;
  req.method = "POST";
  req.url = cloud_auth::support_upload_url();
  req.read_timeout = std::chrono::seconds(120);  // a stalled service must not hold the command forever
  req.timeout = limits.transfer;                  // nor one that trickles its answer
  // The answer (any status) is read up to its bound; a larger one stops the transfer.
  req.max_body_bytes = limits.max_answer_bytes;
  // A connection left open by an earlier request may have been closed by the service meanwhile;
  // the bundle is not sent again then, so it goes out on a connection of its own.
  req.own_connection = true;
  // The bytes are moved into the request, so `bytes` must not be used after this.
  req.multipart.push_back(http::MultipartPart{.name = "file",
                                              .data = std::move(*bytes),
                                              .file = std::nullopt,
                                              .filename = base + ".tar.gz",
                                              .content_type = "application/gzip"});
  req.multipart.push_back(http::MultipartPart{.name = "appVersion", .data = ORVALO_VERSION});
  req.multipart.push_back(http::MultipartPart{.name = "os", .data = support_os()});
  req.multipart.push_back(http::MultipartPart{.name = "arch", .data = support_arch()});
  // The address and the message are optional: without a value from non_blank, the form has no such
  // field at all, rather than an empty one.
  if (auto e = core::non_blank(email)) req.multipart.push_back(http::MultipartPart{.name = "email", .data = *e});
  if (auto m = core::non_blank(message)) req.multipart.push_back(http::MultipartPart{.name = "message", .data = *m});

  auto res = http::Client::shared().send(req);
  if (!res) return std::unexpected(fmt::format("Upload failed: {}", res.error().text()));
  // Having an answer is not yet success: a failed exchange was returned above, and here the
  // service answered with a status that is not a success.
  if (!res->ok()) {
    // The excerpt goes to the log only, and is left empty when the body is not valid UTF-8. The
    // caller learns just the status.
    const std::string body = core::is_valid_utf8(res->body) ? core::error_body_excerpt(res->body) : std::string();
    const std::string status = http::status_text(res->status);
    logging::error(kTarget, "upload_support_bundle: server returned {}: {}", status, body);
    return std::unexpected(fmt::format("Upload failed (server returned {})", status));
  }
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(res->body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Failed to read upload response: {}", e.what()));
  }
  // A JSON answer without a usable reference still counts as success: {"ref":"A1"} gives "A1",
  // while {"ref":7} or [] gives an empty string. Only a body that is not JSON at all is an error.
  std::string ref;
  if (answer.is_object()) {
    if (auto it = answer.find("ref"); it != answer.end() && it->is_string()) ref = it->get<std::string>();
  }
  logging::info(kTarget, "upload_support_bundle: success (ref {})", ref);
  return ref;
}

std::expected<std::string, std::string> export_logs(CommandContext& ctx, bool scrub) {
  const auto log_folder = core::log_dir();
  if (!log_folder) return std::unexpected(std::string("Failed to locate log directory: no home folder"));
  const auto desktop = core::desktop_dir();
  if (!desktop) return std::unexpected(std::string("Failed to locate Desktop directory: no home folder"));
  std::error_code ec;
  // A Desktop folder that already exists is no error here; a missing one is created with its
  // parents.
  std::filesystem::create_directories(*desktop, ec);
  if (ec) return std::unexpected(fmt::format("Failed to locate Desktop directory: {}", ec.message()));

  const std::string stamp = support_base_name(std::chrono::system_clock::now());
  ArchiveOptions options{.log_folder = *log_folder,
                         .archive_path = {},
                         .base_name = stamp,
                         .info = collect_system_info(),
                         .scrub = scrub,
                         .home_text = home_text(),
                         .mode = 0666};
  // The builder itself refuses a taken name, so there is no separate check that another process
  // could overtake. With the stamp "S" the tries are "S", "S-2", "S-3" and so on.
  for (int n = 1;; ++n) {
    // The folder inside the archive is renamed along with the file, so two exports from the same
    // second also unpack into different folders.
    options.base_name = n == 1 ? stamp : fmt::format("{}-{}", stamp, n);
    options.archive_path = *desktop / (options.base_name + ".tar.gz");
    logging::info(kTarget, "export_logs: bundling {} \u2192 {} (scrub={})", log_folder->string(),
                    options.archive_path.string(), scrub);
    try {
      auto built = build_support_archive(options);
      if (built) break;
      // Only a taken name is worth another try; other failures return at once. At n = 1000 even a
      // taken name is returned as the error, which bounds the loop.
      if (!built.error().exists || n >= kMaxNameTries) return std::unexpected(build_error(built.error()));
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("Support archive task failed: {}", e.what()));
    }
  }
  // The archive is complete by now, so failing to show the folder is logged and the command still
  // succeeds.
  if (auto opened = opener_for(ctx)->open_path(*desktop); !opened)
    logging::error(kTarget, "export_logs: failed to reveal in file manager: {}", opened.error());
  return core::lossy_utf8(options.archive_path.string());
}

std::expected<std::optional<std::string>, std::string> save_support_bundle(CommandContext& ctx, bool scrub,
                                                                           State<shell::SaveDialogs> dialogs) {
  const auto log_folder = core::log_dir();
  if (!log_folder) return std::unexpected(std::string("Failed to locate log directory: no home folder"));
  const std::string base = support_base_name(std::chrono::system_clock::now());
  // The dialog comes before any building, so cancelling costs nothing. The name is only a
  // proposal: the folder inside the archive keeps `base` even if the user types another file name.
  auto chosen = choose_save_path(ctx, *dialogs, base + ".tar.gz", shell::FileFilter{"tar.gz", {"gz"}});
  if (!chosen) return std::unexpected(chosen.error());
  // Two layers: an error means the dialog failed, and an empty optional inside a success means
  // that no file was chosen.
  if (!*chosen) return std::optional<std::string>();

  // Built apart and then written over the chosen file as a whole: the dialog may have chosen a
  // file that exists (the user agreed to replace it), which the archive builder never writes over.
  auto folder = make_private_folder();
  if (!folder) return std::unexpected(fmt::format("Failed to build support archive: {}", folder.error()));
  ArchiveOptions options{.log_folder = *log_folder,
                         .archive_path = folder->path() / (base + ".tar.gz"),
                         .base_name = base,
                         .info = collect_system_info(),
                         .scrub = scrub,
                         .home_text = home_text(),
                         .mode = 0600};
  logging::info(kTarget, "save_support_bundle: bundling {} \u2192 {} (scrub={})", log_folder->string(),
                (*chosen)->string(), scrub);
  if (auto built = run_build(options); !built) return std::unexpected(built.error());
  auto bytes = read_whole(options.archive_path);
  if (!bytes) return std::unexpected(fmt::format("Failed to read support archive: {}", bytes.error()));
  // The chosen path is not touched before this point, so a failed build or read leaves an existing
  // file there as it was.
  if (auto written = write_file_replacing(**chosen, *bytes); !written)
    return std::unexpected(fmt::format("Failed to save file: {}", written.error()));
  return std::optional<std::string>(core::lossy_utf8((*chosen)->string()));
}

// The path is only quoted in the text; whether a file exists there is not checked here.
std::expected<void, std::string> open_support_email(CommandContext& ctx, std::optional<std::string> bundle_path) {
  if (auto opened = opener_for(ctx)->open_address(support_email_link(bundle_path)); !opened)
    return std::unexpected(fmt::format("Failed to open email client: {}", opened.error()));
  return {};
}

// The upload is bound in its form without limits, so the bounds are not among the command's
// arguments.
void register_support_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::upload_support_bundle>(&upload_support_bundle);
  bodies.bind<CommandId::export_logs>(&export_logs);
  bodies.bind<CommandId::save_support_bundle>(&save_support_bundle);
  bodies.bind<CommandId::open_support_email>(&open_support_email);
  bodies.bind<CommandId::scrub_logs>(&scrub_logs);
}

}  // namespace orvalo::commands::support
