// The web interface compiled into the executable: every file of the interface's build output,
// Brotli-compressed, in one read-only table with a perfect-hash index over the keys, plus the
// Content-Security-Policy hashes of the scripts. A build step (cmake/embed_assets.cpp) generates
// the table; nothing is unpacked at start, and each request decompresses its one file.
//
//   const AssetTable& table = app::embedded_ui_assets();
//   ServedAsset page = serve_asset(table, "/settings", context.content_security_policy);
//   // page.key == "/index.html", page.mime_type == "text/html", page.csp carries the hashes
//
// Keys are the file's path inside the build output with a leading "/" ("/fonts/fonts.css");
// they are case-sensitive. All functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalo::shell {

struct AssetEntry {
  std::string_view key;
  std::uint32_t offset = 0;           // into AssetTable::blob
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;             // after decompression
};

struct PageHashes {
  std::string_view page;                      // a page's key
  std::span<const std::string_view> hashes;   // "'sha256-...'" of its inline scripts
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  const unsigned char* blob = nullptr;
  // Perfect-hash index: bucket = asset_hash(key, 0) % displacements.size(); slot =
  // asset_hash(key, displacements[bucket]) % slots.size(); slots[slot] is an index into entries
  // (kNoEntry for an empty slot). The key at that index must still be compared.
  std::span<const std::uint32_t> displacements;
  std::span<const std::uint32_t> slots;
  std::span<const std::string_view> script_hashes;  // one per script file, "'sha256-<base64>'"
  std::span<const PageHashes> page_hashes;

  static constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

  // The entry of exactly `key`, or nullptr.
  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of `entry`, or nullopt when they do not decompress (a build fault).
  std::optional<std::string> read(const AssetEntry& entry) const;
  // The inline-script hashes of page `key` (empty when it has none).
  std::span<const std::string_view> hashes_of_page(std::string_view key) const;
};

// The hash of the perfect-hash index (FNV-1a, 32 bit, seeded); shared with the build step.
constexpr std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ (seed * 16777619u);
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  h ^= h >> 15;
  h *= 0x2c1b3c6dU;
  h ^= h >> 12;
  return h;
}

// The MIME type for a key's file extension ("text/css" for ".css"; "application/octet-stream"
// when unknown). Text types carry no charset parameter.
std::string_view mime_type_for(std::string_view key);

struct ServedAsset {
  std::string key;        // the entry served
  std::string mime_type;
  std::string body;
  bool fallback = false;  // nothing matched; index.html was served
  std::optional<std::string> csp;  // the Content-Security-Policy header, for HTML pages
};

// Looks `path` up: the path itself, then path + ".html", then path + "/index.html", else
// "/index.html" (logged at debug level with each miss). A query or fragment is cut off first.
// For HTML pages `csp` is `policy` with the global script hashes and the page's own hashes added
// to script-src, and the page's nonce placeholders ("__ORVALO_SCRIPT_NONCE__",
// "__ORVALO_STYLE_NONCE__") replaced by fresh nonces added to script-src / style-src.
// nullopt only when the table has no "/index.html" either, or it does not decompress.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, std::string_view policy);

// `policy` with `sources` appended to the directive `directive` (added at the end when absent).
std::string extend_csp_directive(std::string_view policy, std::string_view directive,
                                 std::span<const std::string> sources);

}  // namespace orvalo::shell
