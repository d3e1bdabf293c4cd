#include "shell/assets.h"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "logging/log.h"

namespace orvalo::shell {
namespace {

constexpr std::string_view kTarget = "orvalo_shell::assets";
constexpr std::string_view kScriptNonce = "__ORVALO_SCRIPT_NONCE__";
constexpr std::string_view kStyleNonce = "__ORVALO_STYLE_NONCE__";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// 16 random bytes in hex; nullopt when the system random source fails (a guessable nonce would
// let injected inline scripts run, so the page then gets none and its inline parts stay blocked).
std::optional<std::string> fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    logging::error(kTarget, "The system random source failed; the page is served without a nonce");
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Replaces every `placeholder` in `body` by `nonce`; true when there was one.
bool replace_all(std::string& body, std::string_view placeholder, const std::string& nonce) {
  bool found = false;
  for (auto at = body.find(placeholder); at != std::string::npos; at = body.find(placeholder, at + nonce.size())) {
    body.replace(at, placeholder.size(), nonce);
    found = true;
  }
  return found;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (displacements.empty() || slots.empty()) return nullptr;
  std::uint32_t bucket = asset_hash(key, 0) % displacements.size();
  std::uint32_t slot = asset_hash(key, displacements[bucket]) % slots.size();
  std::uint32_t index = slots[slot];
  if (index == kNoEntry || index >= entries.size()) return nullptr;
  return entries[index].key == key ? &entries[index] : nullptr;
}

std::optional<std::string> AssetTable::read(const AssetEntry& entry) const {
  std::string out(entry.size, '\0');
  std::size_t decoded = entry.size;
  auto result = BrotliDecoderDecompress(entry.compressed_size, blob + entry.offset, &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  return out;
}

std::span<const std::string_view> AssetTable::hashes_of_page(std::string_view key) const {
  for (const auto& page : page_hashes)
    if (page.page == key) return page.hashes;
  return {};
}

std::string_view mime_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},           {".json", "application/json"},
      {".map", "application/json"},  {".svg", "image/svg+xml"},      {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},       {".avif", "image/avif"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},       {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".wav", "audio/wav"},          {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},         {".m4a", "audio/mp4"},          {".mp4", "video/mp4"},
      {".webm", "video/webm"},       {".txt", "text/plain"},         {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},   {".xml", "application/xml"},    {".webmanifest", "application/manifest+json"},
  };
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = name.substr(dot);
  for (const auto& t : kTypes) {
    if (ext.size() != t.ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(ext[i])) != t.ext[i]) same = false;
    if (same) return t.mime;
  }
  return "application/octet-stream";
}

std::string extend_csp_directive(std::string_view policy, std::string_view directive,
                                 std::span<const std::string> sources) {
  if (sources.empty()) return std::string(policy);
  std::vector<std::string> parts;
  bool found = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto part = trim(policy.substr(start, end - start));
    if (!part.empty()) {
      std::string text(part);
      auto name = part.substr(0, part.find(' '));
      if (!found && name == directive) {
        for (const auto& s : sources) text += " " + s;
        found = true;
      }
      parts.push_back(std::move(text));
    }
    start = end + 1;
  }
  if (!found) {
    std::string text(directive);
    for (const auto& s : sources) text += " " + s;
    parts.push_back(std::move(text));
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, std::string_view policy) {
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string request(path);
  if (request.empty() || request.front() != '/') request.insert(request.begin(), '/');

  const AssetEntry* entry = nullptr;
  bool fallback = false;
  for (const std::string& candidate :
       {request, request + ".html", (request.ends_with('/') ? request : request + "/") + "index.html"}) {
    entry = table.find(candidate);
    if (entry) break;
    logging::debug(kTarget, "Asset `{}` not found", candidate);
  }
  if (!entry) {
    logging::debug(kTarget, "Asset `{}` not found; fallback to index.html", request);
    entry = table.find("/index.html");
    fallback = true;
    if (!entry) return std::nullopt;
  }
  auto body = table.read(*entry);
  if (!body) {
    logging::error(kTarget, "Asset `{}` does not decompress", entry->key);
    return std::nullopt;
  }

  ServedAsset served;
  served.key = std::string(entry->key);
  served.mime_type = std::string(mime_type_for(entry->key));
  served.fallback = fallback;
  if (served.mime_type == "text/html") {
    std::vector<std::string> script_sources(table.script_hashes.begin(), table.script_hashes.end());
    for (auto h : table.hashes_of_page(entry->key)) script_sources.emplace_back(h);
    std::vector<std::string> style_sources;
    if (body->find(kScriptNonce) != std::string::npos) {
      if (auto nonce = fresh_nonce()) {
        replace_all(*body, kScriptNonce, *nonce);
        script_sources.push_back("'nonce-" + *nonce + "'");
      }
    }
    if (body->find(kStyleNonce) != std::string::npos) {
      if (auto nonce = fresh_nonce()) {
        replace_all(*body, kStyleNonce, *nonce);
        style_sources.push_back("'nonce-" + *nonce + "'");
      }
    }
    auto csp = extend_csp_directive(policy, "script-src", script_sources);
    served.csp = extend_csp_directive(csp, "style-src", style_sources);
  }
  served.body = std::move(*body);
  return served;
}

}  // namespace orvalo::shell
