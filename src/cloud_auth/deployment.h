// The deployment file: where the downloadable models come from and the size and SHA-256 each file
// must have, set by a packager or a user without a rebuild. Two files, both optional:
//
//   <resource folder>/resources/deployment.json     the package's (beside the bundled resources)
//   $XDG_CONFIG_HOME/orvalo/deployment.json          the user's (~/.config when XDG_CONFIG_HOME is
//                                                    unset or not absolute)
//
// The user's file wins key by key, and in the "…_files" tables entry by entry:
//
//   {
//     "speech_model_download_base": "https://downloads.example.org",
//     "speech_model_files": {"ggml-small.bin": {"size": 487601967, "sha256": "<64 hex digits>"}},
//     "voice_download_base": "https://models.example.org",
//     "voice_files": {"model_uint8_ts.onnx": {"size": 92361116, "sha256": "…"}},
//     "language_model_download_base": "https://models.example.org/gemma",
//     "language_model_files": {"gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf": {"size": 4215695776, "sha256": "…"}},
//     "cloud_auth_base": "https://auth.example.org/auth/v1",
//     "cloud_api_base": "https://api.example.org",
//     "cloud_sign_in_redirect": "https://example.org/auth/callback",
//     "cloud_auth_publishable_key": "<the auth server's public client key>"
//   }
//
// A base address is https, or plain http to 127.0.0.1 (a mirror on this computer). A file larger
// than 1 MiB, text that is not a JSON object, or a key whose value does not read is an error
// naming the file and the key; every other key of the file is still taken.
//
//   auto issues = cloud_auth::load_deployment();   // start-up: reads both, logs, applies
//
// Safe from any thread; load_deployment() replaces the process-wide CloudConfig's download keys.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_auth/endpoints.h"

namespace orvalo::cloud_auth {

inline constexpr std::size_t kMaxDeploymentFileBytes = 1024 * 1024;
inline constexpr std::string_view kDeploymentFileName = "deployment.json";

// What one deployment file (or the merge of both) sets; absent = not set there.
struct Deployment {
  std::optional<std::string> speech_model_download_base;
  std::map<std::string, ModelFileDigest> speech_model_files;
  std::optional<std::string> voice_download_base;
  std::map<std::string, ModelFileDigest> voice_files;
  std::optional<std::string> language_model_download_base;
  std::map<std::string, ModelFileDigest> language_model_files;
  // The cloud: its sign-in server, its API (the speech worker and the other worker paths) and the
  // address the sign-in page sends the browser back to.
  std::optional<std::string> cloud_auth_base;
  std::optional<std::string> cloud_api_base;
  std::optional<std::string> cloud_sign_in_redirect;
  // The public key the auth server wants from its browser client (its "apikey" header); not a
  // secret, but still only printable text without spaces.
  std::optional<std::string> cloud_auth_publishable_key;
  bool operator==(const Deployment&) const = default;
};

// One key of one file that was not taken. `key` is "" for the file as a whole, the top-level key,
// or "<table>.<file name>" for one entry of a files table.
struct DeploymentIssue {
  std::filesystem::path file;
  std::string key;
  std::string problem;
  bool operator==(const DeploymentIssue&) const = default;
};

// The text of one file; what reads is returned, each key that does not is added to `issues`.
Deployment parse_deployment(std::string_view text, const std::filesystem::path& file,
                            std::vector<DeploymentIssue>& issues);
// Reads one file (at most kMaxDeploymentFileBytes). A missing file sets nothing and is no issue.
Deployment read_deployment_file(const std::filesystem::path& file, std::vector<DeploymentIssue>& issues);
// `over` on top of `base`: a base address of `over` replaces `base`'s, its file entries replace
// the entries of the same name.
Deployment merge_deployments(Deployment base, const Deployment& over);
// `config` with the deployment's values in its download keys (what is not set stays). A plain
// http base on 127.0.0.1 turns on `allow_loopback_http_downloads`.
CloudConfig apply_deployment(CloudConfig config, const Deployment& deployment);

// The user's file and the package's file; none when the folder they sit in is unknown.
std::optional<std::filesystem::path> user_deployment_file();
std::optional<std::filesystem::path> package_deployment_file();

// The merge of both files as they read now, without logging or applying anything (the window's
// content policy needs the cloud's addresses before the start-up loads the deployment).
Deployment read_deployment();

// The origin ("scheme://host[:port]") of an address the deployment file accepted, for the
// window's content policy; none when it has no host.
std::optional<std::string> address_origin(std::string_view url);

// Start-up: reads the package's file, then the user's, logs "deployment: read {file}" for each
// file found and an error "deployment: {file}: {key}: {problem}" for each issue, and applies the
// merge to the process-wide CloudConfig. Returns the issues.
std::vector<DeploymentIssue> load_deployment();

}  // namespace orvalo::cloud_auth
