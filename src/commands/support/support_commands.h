// The support commands of the web interface: the support archive uploaded to the support service
// or saved on the Desktop, the prefilled support e-mail, and the in-place scrub of the log folder.
//
//   upload_support_bundle  builds the archive in a private 0700 folder under the runtime folder,
//                          posts it as one multipart form (no sign-in, no device header), deletes
//                          it on every path and answers the service's "ref". The POST is sent
//                          once (on a connection of its own), its answer is read up to
//                          SupportUploadLimits::max_answer_bytes and the whole transfer has a limit.
//   export_logs            builds it on the Desktop (a taken name gets "-2", "-3" ...), shows the
//                          Desktop through the opener and answers the archive's path.
//   save_support_bundle    builds it where the user chooses in the save dialog (built apart, then
//                          written over the chosen file as a whole) and answers that path, or
//                          null when the dialog is cancelled.
//   open_support_email     hands a mailto: link to the opener.
//   scrub_logs             rewrites the log files that hold user text; the live orvalo.log is
//                          replaced through the file sink, so the logger goes on writing into the
//                          new file.
//
// The archive commands run on the blocking pool (Task rows); the other two on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch/dispatcher.h"
#include "commands/support/types.h"
#include "shell/dialogs.h"

namespace orvalo::commands {
class CommandBodies;
struct CommandContext;
}  // namespace orvalo::commands

namespace orvalo::commands::support {

// The support e-mail's subject and body (the bundle note only with a path), not yet encoded.
std::string support_email_subject();
std::string support_email_body(const std::optional<std::string>& bundle_path);
// "mailto:<support address>?subject=<encoded>&body=<encoded>".
std::string support_email_link(const std::optional<std::string>& bundle_path);

// The temporary file a log file is rewritten into: its extension replaced by "scrubbing".
std::filesystem::path scrubbing_path(const std::filesystem::path& log_file);

// Scrubs every regular file directly in `folder` (see scrub_logs); a folder that does not exist
// gives {0, 0}; the error is "Failed to read logs: {}" when it cannot be listed.
std::expected<ScrubReport, std::string> scrub_log_folder(const std::filesystem::path& folder, std::string_view home);

// The bounds of the upload's exchange with the support service: the whole transfer (archive out,
// answer in) and the answer's size. Past either the upload fails ("Upload failed: {}").
struct SupportUploadLimits {
  std::chrono::milliseconds transfer = std::chrono::minutes(10);
  std::size_t max_answer_bytes = std::size_t{1} << 20;
};

std::expected<std::string, std::string> upload_support_bundle(std::optional<std::string> email,
                                                              std::optional<std::string> message, bool scrub);
// upload_support_bundle with other bounds (tests).
std::expected<std::string, std::string> upload_support_bundle_within(std::optional<std::string> email,
                                                                     std::optional<std::string> message, bool scrub,
                                                                     const SupportUploadLimits& limits);
std::expected<std::string, std::string> export_logs(CommandContext& ctx, bool scrub);
std::expected<std::optional<std::string>, std::string> save_support_bundle(CommandContext& ctx, bool scrub,
                                                                           State<shell::SaveDialogs> dialogs);
std::expected<void, std::string> open_support_email(CommandContext& ctx, std::optional<std::string> bundle_path);
std::expected<ScrubReport, std::string> scrub_logs();

void register_support_commands(CommandBodies& bodies);

}  // namespace orvalo::commands::support
