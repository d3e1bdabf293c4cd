// The "asset:" protocol: pages show local files (a recording's audio, an image in the data
// folder) through addresses of the form
//
//   asset://localhost/<the file's absolute path, percent-encoded>
//
// ("asset://localhost/%2Fhome%2Fme%2F.local%2Fshare%2Forvalo%2Fclip.wav" and the plain form
// "asset://localhost/home/me/.local/share/orvalo/clip.wav" name the same file). Only files the
// protocol's scope allows are served: the scope is a CallScope (shell/access.h), so the path must
// be absolute, have no ".." component (also when percent-encoded), and its real location, with
// symbolic links followed, must match an allow entry and no deny entry.
//
//   200  the file's bytes, with the MIME type of its extension and its length
//   206  the part of them a "Range: bytes=..." header asks for, with its Content-Range
//   400  not an asset address, a bad percent escape, or a NUL in the path
//   403  outside the scope (or a ".." component, or a symbolic link out of it)
//   404  inside the scope but no regular file there (missing, a folder, unreadable)
//   416  a range that starts at or after the file's end
//
// The file opened is the real location that was checked, its last component not followed, so a
// link swapped in after the check is not served. The opened file itself is judged too: a regular
// file with more than one name (a hard link, which judging the path cannot see through) is served
// only when its bytes begin as the media type of its extension (PNG, JPEG, GIF, WebP, AVIF, SVG,
// WAV, MP3, M4A, Ogg, Opus, FLAC, WebM signatures); otherwise 403, so that a hard link never shows
// a credential, database or settings file under a media name.
//
// Nothing but that first block is read here: a served answer hands over the opened descriptor,
// the file's size (taken from the descriptor before anything is read) and the byte span to send,
// and the caller streams the span (asset_stream.h), so a recording of any length costs no more
// memory than the stream's buffer. Pure apart from opening and peeking at the file; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/access.h"

namespace orvalo::shell {

// The URI scheme of the protocol, and the host its addresses carry.
inline constexpr const char* kAssetFileScheme = "asset";
inline constexpr std::string_view kAssetFileHost = "localhost";

// An open read-only descriptor, closed with its owner.
class AssetFile {
 public:
  AssetFile() = default;
  explicit AssetFile(int fd) : fd_(fd) {}
  AssetFile(AssetFile&& other) noexcept : fd_(other.release()) {}
  AssetFile& operator=(AssetFile&& other) noexcept;
  AssetFile(const AssetFile&) = delete;
  AssetFile& operator=(const AssetFile&) = delete;
  ~AssetFile();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over (the caller closes it); this owner is empty afterwards.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Which bytes of a file of `size` bytes a Range header asks for.
struct AssetByteRange {
  enum class Kind {
    Whole,          // no header, another unit, several ranges or one that does not read: the whole file
    Part,           // the bytes [first, first + length)
    Unsatisfiable,  // a range that starts at or after the end (or a suffix of 0 bytes)
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// "bytes=<first>-<last>", "bytes=<first>-" and "bytes=-<suffix length>", as a player sends them;
// a last byte past the end is the end. A header that does not read so is as none (the whole file).
AssetByteRange asset_byte_range(std::string_view range_header, std::uint64_t size);

struct AssetFileResponse {
  int status = 0;
  std::string mime_type;  // the file's type on 200 and 206; "text/plain" otherwise
  std::string body;       // a refusal's short reason; empty when the file is served
  AssetFile file;         // on 200 and 206: the opened file, to stream from
  std::uint64_t file_size = 0;  // on 200, 206 and 416: the file's size
  std::uint64_t first = 0;      // on 200 and 206: the first byte to send
  std::uint64_t length = 0;     // on 200 and 206: how many bytes to send

  // "bytes <first>-<last>/<size>" on 206, "bytes */<size>" on 416, empty otherwise.
  std::string content_range() const;
};

// The absolute path an asset address names, percent-decoded (query and fragment dropped); nullopt
// when `address` is not an asset address of the local host, has a bad escape or decodes to a NUL.
std::optional<std::string> asset_address_path(std::string_view address);

// The answer to a request for `address`; `range_header` is the request's Range header (empty when
// it had none).
AssetFileResponse serve_asset_file(const CallScope& scope, std::string_view address,
                                   std::string_view range_header = {});

}  // namespace orvalo::shell
