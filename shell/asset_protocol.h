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
//   200  the file's bytes, with the MIME type of its extension
//   400  not an asset address, a bad percent escape, or a NUL in the path
//   403  outside the scope (or a ".." component, or a symbolic link out of it)
//   404  inside the scope but no regular file there (missing, a folder, unreadable)
//
// The file opened is the real location that was checked, its last component not followed, so a
// link swapped in after the check is not served. The opened file itself is judged too: a regular
// file with more than one name (a hard link, which judging the path cannot see through) is served
// only when its bytes begin as the media type of its extension (PNG, JPEG, GIF, WebP, AVIF, SVG,
// WAV, MP3, M4A, Ogg, Opus, FLAC, WebM signatures); otherwise 403, so that a hard link never shows
// a credential, database or settings file under a media name. Pure apart from reading the file;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/access.h"

namespace orvalo::shell {

// The URI scheme of the protocol, and the host its addresses carry.
inline constexpr const char* kAssetFileScheme = "asset";
inline constexpr std::string_view kAssetFileHost = "localhost";

struct AssetFileResponse {
  int status = 0;
  std::string mime_type;  // the file's type on 200; "text/plain" with a short reason otherwise
  std::string body;
};

// The absolute path an asset address names, percent-decoded (query and fragment dropped); nullopt
// when `address` is not an asset address of the local host, has a bad escape or decodes to a NUL.
std::optional<std::string> asset_address_path(std::string_view address);

AssetFileResponse serve_asset_file(const CallScope& scope, std::string_view address);

}  // namespace orvalo::shell
