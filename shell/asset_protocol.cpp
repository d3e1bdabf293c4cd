#include "shell/asset_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// How much of a file with more than one name is read to judge what it is.
constexpr std::size_t kSignatureBytes = 4096;

// Up to `limit` bytes from the start of `fd`, without moving its offset.
std::string first_bytes(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n = ::pread(fd, bytes.data() + done, limit - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole decimal number of digits only.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

AssetFile& AssetFile::operator=(AssetFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

AssetFile::~AssetFile() {
  if (fd_ >= 0) ::close(fd_);
}

AssetByteRange asset_byte_range(std::string_view range_header, std::uint64_t size) {
  using Kind = AssetByteRange::Kind;
  std::string_view asked = trim(range_header);
  constexpr std::string_view unit = "bytes=";
  if (asked.size() < unit.size() || !iequals(asked.substr(0, unit.size()), unit)) return {};
  asked = trim(asked.substr(unit.size()));
  if (asked.find(',') != std::string_view::npos) return {};  // several ranges: the whole file instead
  const auto dash = asked.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = trim(asked.substr(0, dash));
  const std::string_view last_text = trim(asked.substr(dash + 1));
  if (first_text.empty()) {
    // The last <n> bytes.
    const auto suffix = decimal(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable, 0, 0};
    const std::uint64_t length = std::min(*suffix, size);
    return {Kind::Part, size - length, length};
  }
  const auto first = decimal(first_text);
  if (!first) return {};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto asked_last = decimal(last_text);
    if (!asked_last || *asked_last < *first) return {};
    last = std::min(last, *asked_last);
  }
  if (*first >= size) return {Kind::Unsatisfiable, 0, 0};
  return {Kind::Part, *first, last - *first + 1};
}

std::string AssetFileResponse::content_range() const {
  if (status == 206)
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(file_size);
  if (status == 416) return "bytes */" + std::to_string(file_size);
  return {};
}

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

AssetFileResponse serve_asset_file(const CallScope& scope, std::string_view address, std::string_view range_header) {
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
  AssetFile file(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return errno == ELOOP ? refusal(403, "outside the asset scope") : refusal(404, "no such file");
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return refusal(404, "no such file");
  // The path was judged; the file must be too. A file with more than one name (a hard link) is the
  // same file as some other name, maybe a private one outside the scope or one its deny entries
  // name: what was opened is shown only when its bytes are the media its name promises.
  if (info.st_nlink > 1 && !starts_as_its_type(real.filename(), first_bytes(file.get(), kSignatureBytes)))
    return refusal(403, "outside the asset scope");

  // The size is the descriptor's, taken before anything is sent: the answer's length says it, the
  // range is judged against it, and the stream never reads past it, even when the file grows.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const AssetByteRange range = asset_byte_range(range_header, size);
  if (range.kind == AssetByteRange::Kind::Unsatisfiable) {
    AssetFileResponse out = refusal(416, "the range is outside the file");
    out.file_size = size;
    return out;
  }
  AssetFileResponse out;
  out.mime_type = std::string(mime_type_for(real.filename().string()));
  out.file_size = size;
  if (range.kind == AssetByteRange::Kind::Part) {
    out.status = 206;
    out.first = range.first;
    out.length = range.length;
  } else {
    out.status = 200;
    out.length = size;
  }
  // Reads block again: the stream's reads run on a worker thread and should wait for the disk.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  out.file = std::move(file);
  return out;
}

}  // namespace orvalo::shell
