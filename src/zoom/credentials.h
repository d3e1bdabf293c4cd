// The saved Zoom connection: the broker's lease, the token set, and the sealed credentials file
// zoom-credentials.json beside which every other Zoom file lies.
//
//   ORVALO_TRY_VOID(zoom::save_zoom_session(path, {access, refresh, expires_in}, lease));
//   auto creds = ORVALO_TRY(zoom::load_zoom_credentials(path));   // tokens wiped when it goes
//
// The file holds one sealed value (label "credentials", main key, created on first store) of the
// compact JSON {"access_token","refresh_token","expires_at","lease"}; the reader also takes the
// array of the four values, refuses a repeated key, a missing key other than `lease` and anything
// but white space after the value. Writes go through a temporary file beside the target
// (zoom-credentials.<43 random characters>.tmp, created exclusively with mode 0600, flushed) and a
// rename, so a failed store leaves the previous file byte for byte.
//
// Threading: safe from any thread; callers hold the Zoom operation lock around reads and writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/json/positional_record.h"

namespace orvalo::zoom {

namespace json = ::orvalo::core::json;

// The broker's proof that this installation holds an authorization.
struct Lease {
  std::string install_id;
  std::string generation;

  bool operator==(const Lease&) const = default;
};
ORVALO_RECORD(Lease, "",
              ORVALO_FIELD_AS(install_id, "installId"),
              ORVALO_FIELD(generation));

// Both strings 16 to 128 bytes of ASCII letters, digits, "-" and "_".
bool lease_well_formed(const Lease& lease);
// 16 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_token_text(std::string_view text);

// The saved connection; the tokens are wiped when a value goes.
struct Credentials {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds (UTC)
  std::optional<Lease> lease;   // none: a connection saved before leases (legacy)

  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials(Credentials&&) = default;
  Credentials& operator=(const Credentials&) = default;
  Credentials& operator=(Credentials&&) = default;
  ~Credentials();
  bool operator==(const Credentials&) const = default;
};
ORVALO_RECORD(Credentials, "",
              ORVALO_FIELD(access_token),
              ORVALO_FIELD(refresh_token),
              ORVALO_FIELD(expires_at),
              ORVALO_FIELD(lease));

// A token set as Zoom (through the broker) answers it.
struct ZoomTokenSet {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;  // seconds
};

// 32 bytes of the system's entropy as 43 characters of unpadded base64url; kNoRandom on failure.
std::expected<std::string, std::string> random_token();

// The plain JSON forms (object or array) of Credentials, strictly; nullopt on any fault.
std::optional<Credentials> parse_credentials(std::string_view text);
// The compact object form, null for a missing lease.
std::string serialise_credentials(const Credentials& credentials);

// Seals and writes the credentials file (creating the main key when missing). Failures: the
// path, sealing or kStoreFailed / kNoRandom sentences; the previous file is then unchanged.
std::expected<void, std::string> store_zoom_credentials(const std::filesystem::path& credentials_path,
                                                        const Credentials& credentials);
// The saved connection. kNotConnected when the file cannot be read, the opening's sentence when it
// does not open (kUpgradeNeeded for a plain legacy file), kReconnect when it is not Credentials.
std::expected<Credentials, std::string> load_zoom_credentials(const std::filesystem::path& credentials_path);
// Whether save_zoom_session would take this token set and lease (the bounds below).
bool zoom_session_acceptable(const ZoomTokenSet& tokens, const std::optional<Lease>& lease);
// Stores a new token set with expires_at = now + expires_in, after checking its bounds: tokens of
// 1 to 16,384 bytes, expires_in of 1 to 86,400 s, no lease or a well-formed one; otherwise
// kInvalidSession and nothing is written.
std::expected<void, std::string> save_zoom_session(const std::filesystem::path& credentials_path,
                                                   const ZoomTokenSet& tokens, const std::optional<Lease>& lease);

}  // namespace orvalo::zoom

template <>
struct orvalo::core::json::Codec<orvalo::zoom::Credentials>
    : orvalo::core::json::PositionalRecordCodec<orvalo::zoom::Credentials> {};
