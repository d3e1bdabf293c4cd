/*
 * Turns a Zoom token set into an encrypted credentials file and back. Saving checks the bounds,
 * converts the relative lifetime to an absolute time, encodes JSON, encrypts it and replaces the
 * file; loading reads, decrypts and parses in the reverse order. Nothing here takes a lock or
 * keeps state between calls. The random token made here also names the temporary files used by
 * replace_private_file.
 */
#include "zoom/credentials.h"

#include <fstream>
#include <sstream>

#include "core/expected.h"
#include "core/clock.h"
#include "settings_secrets/crypto.h"
#include "zoom/messages.h"
#include "zoom/operation.h"
#include "zoom/private_files.h"
#include "zoom/sealing.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;
namespace crypto = settings_secrets;

// Storing and loading must pass the same label.
constexpr std::string_view kCredentialsLabel = "credentials";
constexpr std::size_t kMaxTokenBytes = 16384;
constexpr std::int64_t kMaxExpiresIn = 86400;

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

}  // namespace

// Runs for each copy separately, so every Credentials object wipes its own two strings; the expiry
// and the lease are left alone.
Credentials::~Credentials() {
  crypto::cleanse(access_token);
  crypto::cleanse(refresh_token);
}

bool is_token_text(std::string_view text) {
  if (text.size() < 16 || text.size() > 128) return false;
  for (char c : text) {
    // Explicit ranges keep the answer independent of the locale and turn down every byte outside
    // ASCII.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool lease_well_formed(const Lease& lease) { return is_token_text(lease.install_id) && is_token_text(lease.generation); }

std::expected<std::string, std::string> random_token() {
  // 32 bytes encode to 44 base64 characters, the last one "=". Dropping it leaves 43, and the two
  // replacements below bring the text within the alphabet and length that is_token_text accepts.
  crypto::SecureBytes bytes(32);
  if (!crypto::random_bytes(std::span<std::uint8_t>(bytes.data(), bytes.size()))) return fail(message::kNoRandom);
  std::string text = crypto::base64_encode(bytes.span());
  while (text.ends_with('=')) text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::optional<Credentials> parse_credentials(std::string_view text) {
  auto parsed = json::decode_text<Credentials>(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string serialise_credentials(const Credentials& credentials) { return json::encode(credentials); }

std::expected<void, std::string> store_zoom_credentials(const fs::path& credentials_path,
                                                        const Credentials& credentials) {
  // Taken first, so a path without a parent fails before any folder is created.
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(message::kStoreFailed);
  std::string plain = serialise_credentials(credentials);
  auto sealed = encrypt_zoom_data(folder, kCredentialsLabel, plain, true);
  // Wiped before the result is checked, so a failed encryption leaves no plain text in this buffer
  // either.
  crypto::cleanse(plain);
  if (!sealed) return std::unexpected(std::move(sealed).error());
  return replace_private_file(credentials_path, *sealed, message::kStoreFailed);
}

std::expected<Credentials, std::string> load_zoom_credentials(const fs::path& credentials_path) {
  std::ifstream in(credentials_path, std::ios::binary);
  if (!in) return fail(message::kNotConnected);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file passes this test, because inserting no characters marks `buffer` as failed, not
  // `in`; decryption then decides.
  if (in.bad()) return fail(message::kNotConnected);
  const std::string content = std::move(buffer).str();
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  auto opened = decrypt_zoom_data(folder, kCredentialsLabel, content);
  if (!opened) return std::unexpected(std::move(opened).error());
  auto credentials = parse_credentials(opened->view());
  if (!credentials) return fail(message::kReconnect);
  return std::move(*credentials);
}

bool zoom_session_acceptable(const ZoomTokenSet& tokens, const std::optional<Lease>& lease) {
  auto within = [](const std::string& token) { return !token.empty() && token.size() <= kMaxTokenBytes; };
  return within(tokens.access_token) && within(tokens.refresh_token) && tokens.expires_in >= 1 &&
         tokens.expires_in <= kMaxExpiresIn && (!lease || lease_well_formed(*lease));
}

std::expected<void, std::string> save_zoom_session(const fs::path& credentials_path, const ZoomTokenSet& tokens,
                                                   const std::optional<Lease>& lease) {
  if (!zoom_session_acceptable(tokens, lease)) return fail(message::kInvalidSession);
  Credentials credentials;
  credentials.access_token = tokens.access_token;
  credentials.refresh_token = tokens.refresh_token;
  // The division rounds down to whole seconds: 1,700,000,000,900 ms with 3600 s gives
  // 1,700,003,600, so the stored expiry is up to a second early and never late. The bound checked
  // above keeps the sum far from overflow.
  credentials.expires_at = core::Clock::system().now_unix_ms() / 1000 + tokens.expires_in;
  credentials.lease = lease;
  return store_zoom_credentials(credentials_path, credentials);
}

}  // namespace orvalo::zoom
