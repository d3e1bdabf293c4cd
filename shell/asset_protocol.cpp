#include "shell/asset_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "shell/assets.h"

namespace orvalo::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

AssetFileResponse refusal(int status, std::string_view reason) {
  return AssetFileResponse{status, "text/plain", std::string(reason)};
}

}  // namespace

std::optional<std::string> asset_address_path(std::string_view address) {
  const std::string_view scheme = kAssetFileScheme;
  if (address.size() < scheme.size() + 3 || !iequals(address.substr(0, scheme.size()), scheme) ||
      address.substr(scheme.size(), 3) != "://")
    return std::nullopt;
  std::string_view rest = address.substr(scheme.size() + 3);
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !iequals(host, kAssetFileHost)) return std::nullopt;
  if (slash == std::string_view::npos) return std::nullopt;
  rest = rest.substr(slash + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));

  std::string path;
  path.reserve(rest.size() + 1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_value(rest[i + 1]);
    const int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // The encoded form carries the path's own leading "/"; the plain form's is the address's.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

AssetFileResponse serve_asset_file(const CallScope& scope, std::string_view address) {
  const auto path = asset_address_path(address);
  if (!path) return refusal(400, "not an asset address");
  // allows_path refuses ".." components and checks the real location, links followed.
  if (!scope.allows_path(*path)) return refusal(403, "outside the asset scope");

  std::error_code ec;
  const auto real = std::filesystem::canonical(*path, ec);
  if (ec) return refusal(404, "no such file");
  // The real location is what was checked; re-check it in case a link changed in between, and
  // open it without following a last component that has become a link since.
  if (!scope.allows_path(real)) return refusal(403, "outside the asset scope");
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? refusal(403, "outside the asset scope") : refusal(404, "no such file");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return refusal(404, "no such file");
  }
  std::string body;
  body.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::read(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  body.resize(done);
  return AssetFileResponse{200, std::string(mime_type_for(real.filename().string())), std::move(body)};
}

}  // namespace orvalo::shell
