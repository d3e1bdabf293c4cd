/*
 * Turns the package's and the user's JSON files into one set of addresses, file digests and a
 * client key, and lays it over the process-wide cloud configuration. Each file is opened, read and
 * parsed into a Deployment of optionals and maps, where an unset optional means "leave what lies
 * below". The two results are merged package first, user second, so that order decides who wins.
 * Problems do not stop the work: they collect in a caller's issue list while the remaining keys
 * are still taken. load_deployment logs that list and applies the merge, whereas read_deployment
 * drops it and changes nothing.
 */
#include "cloud_auth/deployment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/paths.h"
#include "logging/log.h"

namespace orvalo::cloud_auth {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::cloud_auth";
// Limits are compared with size(), so they count bytes and not characters; a value of exactly the
// limit still passes.
constexpr std::size_t kMaxAddressBytes = 2048;
constexpr std::size_t kMaxFileNameBytes = 255;

// Keys are matched exactly, case included. A new key also needs its branch in parse_deployment and
// its line in both merge_deployments and apply_deployment, or its value is lost on the way.
constexpr std::string_view kSpeechBase = "speech_model_download_base";
constexpr std::string_view kSpeechFiles = "speech_model_files";
constexpr std::string_view kVoiceBase = "voice_download_base";
constexpr std::string_view kVoiceFiles = "voice_files";
constexpr std::string_view kLanguageBase = "language_model_download_base";
constexpr std::string_view kLanguageFiles = "language_model_files";
constexpr std::string_view kCloudAuthBase = "cloud_auth_base";
constexpr std::string_view kCloudApiBase = "cloud_api_base";
constexpr std::string_view kCloudRedirect = "cloud_sign_in_redirect";
constexpr std::string_view kCloudAuthKey = "cloud_auth_publishable_key";
constexpr std::size_t kMaxClientKeyBytes = 4096;

bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1";
  if (!url.starts_with(kPrefix)) return false;
  const auto rest = url.substr(kPrefix.size());
  return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

// A base address as written, without trailing "/"; or why it is refused.
std::expected<std::string, std::string> read_base(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(std::string("must be a string"));
  std::string url = value.get<std::string>();
  if (url.size() > kMaxAddressBytes) return std::unexpected(fmt::format("is longer than {} bytes", kMaxAddressBytes));
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and count
  // as a control character. Here such bytes pass.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::unexpected(std::string("must not hold spaces or control characters"));
  while (url.ends_with('/')) url.pop_back();
  constexpr std::string_view kHttps = "https://";
  const bool https = url.starts_with(kHttps) && url.size() > kHttps.size() && url[kHttps.size()] != '/';
  if (!https && !is_loopback_http(url))
    return std::unexpected(std::string("must be an https address (plain http only to 127.0.0.1)"));
  return url;
}

// A client key as written: printable ASCII without spaces (it goes into a request header).
std::expected<std::string, std::string> read_client_key(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(std::string("must be a string"));
  std::string key = value.get<std::string>();
  if (key.size() > kMaxClientKeyBytes) return std::unexpected(fmt::format("is longer than {} bytes", kMaxClientKeyBytes));
  // Stricter than read_base: bytes from 0x80 up are refused here too.
  for (unsigned char c : key)
    if (c <= 0x20 || c >= 0x7f) return std::unexpected(std::string("must be printable ASCII without spaces"));
  return key;
}

// The name must be a single path component, because it serves as a key in the digest tables:
// separators of both styles, "." and "..", control characters and an empty name are refused.
bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// {"size": N, "sha256": "<64 hex digits>"} (the digest in either case, kept in lower case).
std::expected<ModelFileDigest, std::string> read_digest(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("must be an object with `size` and `sha256`"));
  // An unknown member refuses the whole entry, so a misspelt name is reported by that name and not
  // just as a missing `size` or `sha256`.
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it.key() != "size" && it.key() != "sha256") return std::unexpected(fmt::format("unknown member `{}`", it.key()));
  const auto size = value.find("size");
  // The JSON parser stores a whole number without a sign as unsigned, so 0 and 487601967 pass,
  // while -1, 1.0 and "12" are refused.
  if (size == value.end() || !size->is_number_unsigned())
    return std::unexpected(std::string("`size` must be a whole number of bytes"));
  const auto sha = value.find("sha256");
  if (sha == value.end() || !sha->is_string()) return std::unexpected(std::string("`sha256` must be a string"));
  std::string hex = sha->get<std::string>();
  if (hex.size() != 64) return std::unexpected(std::string("`sha256` must be 64 hexadecimal digits"));
  for (auto& c : hex) {
    // Lowering comes before the check, so "AB" is stored as "ab" and equal digests compare equal
    // as text; "G" is left as it is and fails the next test.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return std::unexpected(std::string("`sha256` must be 64 hexadecimal digits"));
  }
  return ModelFileDigest{size->get<std::uint64_t>(), std::move(hex)};
}

// Entries stand alone: a bad one adds an issue and is skipped, and the others still reach `out`. A
// value that is not an object leaves `out` untouched.
void read_files(const nlohmann::json& value, std::string_view key, const fs::path& file,
                std::map<std::string, ModelFileDigest>& out, std::vector<DeploymentIssue>& issues) {
  if (!value.is_object()) {
    issues.push_back({file, std::string(key), "must be an object of file names"});
    return;
  }
  for (const auto& [name, entry] : value.items()) {
    // The issue key joins table and file name, as in "voice_files.model_uint8_ts.onnx".
    const std::string entry_key = fmt::format("{}.{}", key, name);
    if (!is_safe_file_name(name)) {
      issues.push_back({file, entry_key, "is not a plain file name"});
      continue;
    }
    auto digest = read_digest(entry);
    if (!digest) {
      issues.push_back({file, entry_key, digest.error()});
      continue;
    }
    out[name] = std::move(*digest);
  }
}

// Entries found only in `base` stay, so an overlay can replace or add a digest but cannot remove
// one. With base {a, b} and over {b, c} the result holds a, over's b, and c.
void merge_files(std::map<std::string, ModelFileDigest>& base, const std::map<std::string, ModelFileDigest>& over) {
  for (const auto& [name, digest] : over) base[name] = digest;
}

}  // namespace

Deployment parse_deployment(std::string_view text, const fs::path& file, std::vector<DeploymentIssue>& issues) {
  Deployment d;
  nlohmann::json root;
  try {
    // parse throws on malformed text; the catch turns that into one issue for the whole file and
    // returns an empty Deployment, which changes nothing when merged.
    root = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 2, column 3: ..." without the tag.
    if (const auto tag = what.find("] "); what.starts_with("[json.exception.") && tag != std::string::npos)
      what.erase(0, tag + 2);
    issues.push_back({file, "", "is not valid JSON (" + what + "); nothing in it is used"});
    return d;
  }
  if (!root.is_object()) {
    issues.push_back({file, "", "is not a JSON object; nothing in it is used"});
    return d;
  }
  // The JSON object keeps its members sorted by key, so issues come out in key order and not in
  // the order of the file's text.
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& value = it.value();
    // The keys that hold a base address share one reader, so the chain only picks which field of
    // `d` to fill; null means the key is of another sort and the branches below decide.
    std::optional<std::string>* base = key == kSpeechBase  ? &d.speech_model_download_base
                                       : key == kVoiceBase ? &d.voice_download_base
                                       : key == kLanguageBase ? &d.language_model_download_base
                                       : key == kCloudAuthBase ? &d.cloud_auth_base
                                       : key == kCloudApiBase  ? &d.cloud_api_base
                                       : key == kCloudRedirect ? &d.cloud_sign_in_redirect
                                                               : nullptr;
    if (base) {
      // The field is assigned only on success. A refused address stays unset, and so a bad value
      // in the user's file leaves the package's value in force.
      if (auto url = read_base(value)) *base = std::move(*url);
      else issues.push_back({file, key, url.error()});
    } else if (key == kCloudAuthKey) {
      if (auto client_key = read_client_key(value)) d.cloud_auth_publishable_key = std::move(*client_key);
      else issues.push_back({file, key, client_key.error()});
    } else if (key == kSpeechFiles) {
      read_files(value, key, file, d.speech_model_files, issues);
    } else if (key == kVoiceFiles) {
      read_files(value, key, file, d.voice_files, issues);
    } else if (key == kLanguageFiles) {
      read_files(value, key, file, d.language_model_files, issues);
    } else {
      issues.push_back({file, key, "is not a key of this file; ignored"});
    }
  }
  return d;
}

Deployment read_deployment_file(const fs::path& file, std::vector<DeploymentIssue>& issues) {
  int os_error = 0;
  auto fd = core::open_regular_file(file, &os_error);
  if (!fd) {
    // A missing file is normal, since both are optional; other failures to open, such as denied
    // permission, are reported.
    if (os_error != ENOENT) issues.push_back({file, "", "could not be opened: " + fd.error()});
    return {};
  }
  // The descriptor is closed straight after the read, before the result is looked at, so the error
  // returns below cannot leak it.
  auto text = core::read_descriptor(*fd, kMaxDeploymentFileBytes);
  ::close(*fd);
  if (!text) {
    issues.push_back({file, "", "could not be read: " + text.error()});
    return {};
  }
  // An oversized file is refused whole, as a cut-off text could not be parsed reliably.
  if (text->size() > kMaxDeploymentFileBytes) {
    issues.push_back({file, "", fmt::format("is larger than {} bytes; nothing in it is used", kMaxDeploymentFileBytes)});
    return {};
  }
  return parse_deployment(*text, file, issues);
}

Deployment merge_deployments(Deployment base, const Deployment& over) {
  // Only a set optional overwrites, so an empty `over` returns `base` unchanged.
  if (over.speech_model_download_base) base.speech_model_download_base = over.speech_model_download_base;
  if (over.voice_download_base) base.voice_download_base = over.voice_download_base;
  if (over.language_model_download_base) base.language_model_download_base = over.language_model_download_base;
  if (over.cloud_auth_base) base.cloud_auth_base = over.cloud_auth_base;
  if (over.cloud_api_base) base.cloud_api_base = over.cloud_api_base;
  if (over.cloud_sign_in_redirect) base.cloud_sign_in_redirect = over.cloud_sign_in_redirect;
  if (over.cloud_auth_publishable_key) base.cloud_auth_publishable_key = over.cloud_auth_publishable_key;
  merge_files(base.speech_model_files, over.speech_model_files);
  merge_files(base.voice_files, over.voice_files);
  merge_files(base.language_model_files, over.language_model_files);
  return base;
}

CloudConfig apply_deployment(CloudConfig config, const Deployment& d) {
  // Some names differ between the two types: voice_download_base fills model_download_base,
  // voice_files fills model_file_digests, and cloud_api_base fills speech_worker_base.
  if (d.speech_model_download_base) config.speech_model_download_base = *d.speech_model_download_base;
  if (d.voice_download_base) config.model_download_base = *d.voice_download_base;
  if (d.language_model_download_base) config.language_model_download_base = *d.language_model_download_base;
  if (d.cloud_auth_base) config.cloud_auth_base = *d.cloud_auth_base;
  if (d.cloud_api_base) config.speech_worker_base = *d.cloud_api_base;
  if (d.cloud_sign_in_redirect) config.cloud_sign_in_redirect = *d.cloud_sign_in_redirect;
  if (d.cloud_auth_publishable_key) config.cloud_auth_publishable_key = *d.cloud_auth_publishable_key;
  merge_files(config.speech_model_file_digests, d.speech_model_files);
  merge_files(config.model_file_digests, d.voice_files);
  merge_files(config.language_model_file_digests, d.language_model_files);
  for (const auto* base : {&d.speech_model_download_base, &d.voice_download_base, &d.language_model_download_base})
    if (*base && is_loopback_http(**base)) config.allow_loopback_http_downloads = true;
  return config;
}

std::optional<fs::path> user_deployment_file() {
  auto config = core::app_config_dir();
  if (!config) return std::nullopt;
  return *config / kDeploymentFileName;
}

std::optional<fs::path> package_deployment_file() {
  auto path = core::resolve_resource(fs::path("resources") / kDeploymentFileName);
  if (!path) return std::nullopt;
  return *path;
}

Deployment read_deployment() {
  std::vector<DeploymentIssue> ignored;
  Deployment merged;
  // The list order is the precedence: the file merged last wins. A file whose folder is unknown is
  // skipped.
  for (const auto& file : {package_deployment_file(), user_deployment_file()})
    if (file) merged = merge_deployments(std::move(merged), read_deployment_file(*file, ignored));
  return merged;
}

std::optional<std::string> address_origin(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  const auto end = url.find_first_of("/?#", scheme + 3);
  const auto origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return std::nullopt;
  // read_base lets these characters through, but in a content policy they separate directives and
  // policies, quote keywords or act as wildcards, so an origin holding one would change the
  // policy's meaning.
  for (char c : origin)
    if (c == ';' || c == ',' || c == '\'' || c == '*') return std::nullopt;
  return std::string(origin);
}

std::vector<DeploymentIssue> load_deployment() {
  std::vector<DeploymentIssue> issues;
  Deployment merged;
  for (const auto& file : {package_deployment_file(), user_deployment_file()}) {
    if (!file) continue;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link with a missing target still counts as
    // present. The error code overload keeps a failed lookup from throwing during start-up.
    const bool present = fs::exists(fs::symlink_status(*file, ec));
    // Marks where this file's issues begin, so the package's are not logged again with the user's:
    // if the first file added 2, the second pass starts at index 2.
    const std::size_t before = issues.size();
    merged = merge_deployments(std::move(merged), read_deployment_file(*file, issues));
    for (std::size_t i = before; i < issues.size(); ++i) {
      const auto& issue = issues[i];
      if (issue.key.empty()) logging::error(kTarget, "deployment: {}: {}", issue.file.string(), issue.problem);
      else logging::error(kTarget, "deployment: {}: {}: {}", issue.file.string(), issue.key, issue.problem);
    }
    if (present) logging::info(kTarget, "deployment: read {}", file->string());
  }
  // Starts from the configuration in force, so keys that neither file sets keep their present
  // values. For the same reason, a key deleted from a file is not reset by calling this again.
  set_cloud_config(apply_deployment(cloud_config(), merged));
  return issues;
}

}  // namespace orvalo::cloud_auth
