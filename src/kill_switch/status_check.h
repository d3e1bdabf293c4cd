// The remote status check: asks the maker's status service whether the application is still
// active, trusts the answer only with a valid Ed25519 signature of the maker's key, and otherwise
// falls back to a local validity date (`valid_until` in kill_switch_store.json) that every trusted
// "active" answer pushes 90 days ahead. After that grace period without a trusted answer only
// installations that dictate through the cloud are told the application is retired.
//
//   StatusCheck check(deps);
//   AppStatus status = check.run();   // never fails; every doubt ends in the local check
//
// The signed message is only "active=true" or "active=false", so a recorded signed answer can be
// replayed; the service speaks exactly this, so the check verifies what it can.
//
// run() blocks for the request (10 s at most); call it on the blocking pool. A StatusCheck keeps no
// state between runs; the store file is the only state.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json/codec.h"

namespace orvalo::core::http {
class Client;
}
namespace orvalo::network {
class Reachability;
}

namespace orvalo::kill_switch {

enum class AppStatusKind { Active, Sunset };
ORVALO_ENUM(AppStatusKind, "", ORVALO_VARIANT(Active, "active"), ORVALO_VARIANT(Sunset, "sunset"));

inline constexpr std::string_view kSunsetMessage = "Orvalo has been discontinued. Thank you for using the app.";

// {"status":"active"} or {"status":"sunset","message":kSunsetMessage}.
struct AppStatus {
  AppStatusKind status = AppStatusKind::Active;
  std::optional<std::string> message;

  static AppStatus active() { return {}; }
  static AppStatus sunset() { return {AppStatusKind::Sunset, std::string(kSunsetMessage)}; }
  bool operator==(const AppStatus&) const = default;
};
ORVALO_RECORD(AppStatus, "", ORVALO_FIELD(status), ORVALO_FIELD(message, core::json::kOmitIfAbsent));

}  // namespace orvalo::kill_switch

// AppStatus is read and written as the record above; its description is the enum it stands for,
// tagged inside the object by "status": `active` with no fields, `sunset` with `message`.
template <>
struct orvalo::core::json::Codec<orvalo::kill_switch::AppStatus>
    : orvalo::core::json::RecordCodec<orvalo::kill_switch::AppStatus> {
  static TypeShape describe(TypeRegistry& registry);
};

namespace orvalo::kill_switch {

inline constexpr std::int64_t kGraceSeconds = 7'776'000;  // 90 days
inline constexpr std::chrono::seconds kRequestTimeout{10};
inline constexpr std::chrono::seconds kConnectTimeout{3};
inline constexpr std::string_view kStoreFileName = "kill_switch_store.json";

// True when `signature_hex` (either letter case) is a valid Ed25519 signature of "active=true" or
// "active=false" under the public key `public_key_hex`; problems are logged.
bool verify_status_signature(bool active, std::string_view signature_hex, std::string_view public_key_hex);

// Where dictation runs when nothing else decides: the effective dictation mode of the settings.
enum class DictationMode { Local, Cloud };

struct StatusCheckDeps {
  std::string service_url;     // GET on this address itself
  std::string public_key_hex;  // the maker's key, 64 hexadecimal characters
  // kill_switch_store.json; nullopt when the store cannot be opened.
  std::optional<std::filesystem::path> store_path;
  // Reads the settings (only called after the grace period has passed).
  std::function<DictationMode()> effective_dictation_mode;
  network::Reachability* reachability = nullptr;  // default: the process-wide one
  core::http::Client* client = nullptr;           // default: the shared client
  const core::Clock* clock = nullptr;             // default: the system clock
};

class StatusCheck {
 public:
  explicit StatusCheck(StatusCheckDeps deps);

  // The status; never an error.
  AppStatus run();
  // Active or Sunset from the store file and the settings.
  AppStatus check_local_validity();
  // Sets valid_until to now + 90 days.
  void refresh_valid_until();

 private:
  std::int64_t now() const;

  StatusCheckDeps deps_;
};

}  // namespace orvalo::kill_switch
