#include "shell/asset_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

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

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool has_at(std::string_view bytes, std::size_t at, std::string_view signature) {
  return bytes.size() >= at + signature.size() && bytes.substr(at, signature.size()) == signature;
}

// Whether `bytes` begin as a file of the media type its extension names does. No credential,
// database, settings or log file begins so, which is what makes a file with more than one name
// safe to show under this one. A type without a known signature never is.
bool starts_as_its_type(const std::filesystem::path& name, std::string_view bytes) {
  const std::string ext = lower_extension(name);
  if (ext == ".png") return has_at(bytes, 0, "\x89PNG\r\n\x1a\n");
  if (ext == ".jpg" || ext == ".jpeg") return has_at(bytes, 0, "\xFF\xD8\xFF");
  if (ext == ".gif") return has_at(bytes, 0, "GIF87a") || has_at(bytes, 0, "GIF89a");
  if (ext == ".webp") return has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP");
  if (ext == ".wav") return has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WAVE");
  if (ext == ".avif" || ext == ".m4a") return has_at(bytes, 4, "ftyp");
  if (ext == ".ogg" || ext == ".opus") return has_at(bytes, 0, "OggS");
  if (ext == ".flac") return has_at(bytes, 0, "fLaC");
  if (ext == ".webm") return has_at(bytes, 0, "\x1A\x45\xDF\xA3");
  if (ext == ".mp3")
    return has_at(bytes, 0, "ID3") ||
           (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0);
  if (ext == ".svg") {
    std::string_view head = bytes.substr(0, 4096);
    if (has_at(head, 0, "\xEF\xBB\xBF")) head.remove_prefix(3);
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && head[first] == '<' && head.find("<svg") != std::string_view::npos;
  }
  return false;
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
  // The path was judged; the file must be too. A file with more than one name (a hard link) is the
  // same file as some other name, maybe a private one outside the scope or one its deny entries
  // name: what was opened is shown only when its bytes are the media its name promises.
  if (info.st_nlink > 1 && !starts_as_its_type(real.filename(), body)) return refusal(403, "outside the asset scope");
  return AssetFileResponse{200, std::string(mime_type_for(real.filename().string())), std::move(body)};
}

}  // namespace orvalo::shell
