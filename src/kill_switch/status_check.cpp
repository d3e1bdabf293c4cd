/*
 * Decides whether the app is active or sunset from a signed answer of a status service, with a
 * deadline kept in a JSON store file as fallback. StatusCheck::run tests reachability, sends the
 * request and verifies the signature; a failure at one of these steps leads to
 * check_local_validity. A verified active answer moves the deadline forward through
 * refresh_valid_until. The Codec at the end describes AppStatus to the type registry.
 */
#include "kill_switch/status_check.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "core/http.h"
#include "logging/log.h"
#include "network/reachability.h"

namespace orvalo::kill_switch {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::kill_switch";

struct StatusResponse {
  bool active = false;
  // Optional so that run can tell a missing signature from a wrong one and log each differently.
  std::optional<std::string> signature;
};
ORVALO_RECORD(StatusResponse, "", ORVALO_FIELD(active), ORVALO_FIELD(signature));

// Hexadecimal text to bytes; an error text for odd lengths and non-hexadecimal characters.
std::expected<std::vector<unsigned char>, std::string> from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Characters are checked before the length, so a bad character is the error reported even in
  // text of odd length. It also means digit cannot return -1 in the conversion below, where "4f"
  // becomes 4 * 16 + 15 = 79.
  for (size_t i = 0; i < hex.size(); ++i) {
    if (digit(hex[i]) < 0) return std::unexpected(fmt::format("Invalid character {:?} at position {}", hex[i], i));
  }
  if (hex.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
  return out;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The store file as a JSON object; nullopt when it cannot be opened (unreadable or not an object).
std::optional<nlohmann::json> read_store(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing or empty file counts as an empty object, so the first deadline can be written.
  // Unreadable or malformed content gives nullopt instead, which stops refresh_valid_until from
  // replacing it.
  if (!std::filesystem::exists(path, ec)) return nlohmann::json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (buffer.str().empty()) return nlohmann::json::object();
  // With exceptions turned off, a syntax error comes back as a discarded value.
  auto value = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Replaces the store file whole: temporary file beside it, fsync, rename, fsync the folder.
bool write_store(const std::filesystem::path& path, const nlohmann::json& value) {
  std::error_code ec;
  // A failure here is not examined, because opening the temporary file then fails and reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary file shares the store's folder, so the rename stays within one file system and
  // readers see either the old content or the new.
  const auto tmp = path.string() + ".tmp";
  const std::string bytes = value.dump(2);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure. The fsync comes before the rename so that a crash cannot
  // leave the store's name on data that never reached the disk.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even when the write
  // failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) return false;
  // Syncing the folder makes the rename itself durable. It is best effort: the new content is
  // already in place, so the result stays true.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

// The key is checked before the signature. Key faults are logged as errors because the key comes
// from the app's own configuration, signature faults as warnings because they come from the
// response.
bool verify_status_signature(bool active, std::string_view signature_hex, std::string_view public_key_hex) {
  auto key_bytes = from_hex(public_key_hex);
  if (!key_bytes) {
    logging::error(kTarget, "Kill switch: invalid embedded public key hex: {}", key_bytes.error());
    return false;
  }
  if (key_bytes->size() != 32) {
    logging::error(kTarget, "Kill switch: embedded public key is not 32 bytes");
    return false;
  }
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()));
  if (!key) {
    logging::error(kTarget, "Kill switch: invalid embedded public key: {}", "not a valid Ed25519 point");
    return false;
  }
  auto signature = from_hex(signature_hex);
  if (!signature) {
    logging::warn(kTarget, "Kill switch: invalid signature hex: {}", signature.error());
    return false;
  }
  if (signature->size() != 64) {
    logging::warn(kTarget, "Kill switch: signature is not 64 bytes");
    return false;
  }
  // The signed text is rebuilt from the decoded flag and must match the signer's bytes exactly. A
  // body whose flag was changed without a new signature therefore fails.
  const std::string_view message = active ? "active=true" : "active=false";
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so no digest may be named here, and OpenSSL verifies it only in
  // the one-shot call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL returns 0 for a mismatch and may return a negative number for
  // other errors; both must count as false.
  return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Null pointers are replaced by the process-wide instances, so the other methods use all three
// without testing them. The store path and the dictation-mode hook may stay unset and are tested
// where they are used.
StatusCheck::StatusCheck(StatusCheckDeps deps) : deps_(std::move(deps)) {
  if (!deps_.reachability) deps_.reachability = &network::Reachability::global();
  if (!deps_.client) deps_.client = &core::http::Client::shared();
  if (!deps_.clock) deps_.clock = &core::Clock::system();
}

std::int64_t StatusCheck::now() const {
  // Whole seconds, the unit of the stored valid_until and of kGraceSeconds.
  return std::chrono::duration_cast<std::chrono::seconds>(deps_.clock->now().time_since_epoch()).count();
}

AppStatus StatusCheck::run() {
  // Without a connection no request is sent, which avoids waiting for the timeouts.
  if (auto reason = deps_.reachability->offline_reason()) {
    logging::info(kTarget, "Kill switch: not checked ({}), checking local validity", network::offline_reason_text(*reason));
    return check_local_validity();
  }
  core::http::Request request;
  request.url = deps_.service_url;
  request.timeout = kRequestTimeout;
  request.max_body_bytes = core::http::kJsonBodyLimit;
  request.connect_timeout = kConnectTimeout;
  auto response = deps_.client->send(request);
  if (!response) {
    logging::info(kTarget, "Kill switch: server unreachable ({}), checking local validity", response.error().text());
    return check_local_validity();
  }
  // The status code is not examined: a signed body is trusted whatever it came with.
  auto parsed = core::json::decode_text<StatusResponse>(response->body);
  if (!parsed) {
    logging::warn(kTarget, "Kill switch: couldn't parse status response, falling back to local check");
    return check_local_validity();
  }
  if (!parsed->signature) {
    logging::warn(kTarget, "Kill switch: response missing signature, ignoring");
    return check_local_validity();
  }
  if (!verify_status_signature(parsed->active, *parsed->signature, deps_.public_key_hex)) {
    logging::warn(kTarget, "Kill switch: invalid signature, ignoring response");
    return check_local_validity();
  }
  if (parsed->active) {
    // Each verified active answer restarts the full grace period, counted from now.
    refresh_valid_until();
    return AppStatus::active();
  }
  // A verified sunset applies in either dictation mode and leaves the stored deadline untouched.
  return AppStatus::sunset();
}

// Whenever no usable deadline can be read, the answer is active. Sunset needs both an expired
// deadline and Cloud mode.
AppStatus StatusCheck::check_local_validity() {
  if (!deps_.store_path) return AppStatus::active();
  auto store = read_store(*deps_.store_path);
  if (!store) return AppStatus::active();
  auto it = store->find("valid_until");
  if (it == store->end()) {
    // With no deadline stored yet, the grace period starts at this first fallback.
    refresh_valid_until();
    return AppStatus::active();
  }
  if (!it->is_number_integer()) return AppStatus::active();  // fractions, texts: left as they are
  // A larger unsigned number would turn negative when converted to a signed one and look long
  // expired.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return AppStatus::active();
  }
  const std::int64_t remaining = it->get<std::int64_t>() - now();
  // A deadline equal to the current second has expired. With 86,399 seconds left the log shows 0
  // days, yet the app is still active.
  if (remaining > 0) {
    logging::debug(kTarget, "Kill switch: within grace period ({} days remaining)", remaining / 86'400);
    return AppStatus::active();
  }
  logging::info(kTarget, "Kill switch: grace period expired");
  // Without the hook the mode counts as Local, so an expired deadline alone does not sunset the
  // app.
  const auto mode = deps_.effective_dictation_mode ? deps_.effective_dictation_mode() : DictationMode::Local;
  return mode == DictationMode::Cloud ? AppStatus::sunset() : AppStatus::active();
}

void StatusCheck::refresh_valid_until() {
  if (!deps_.store_path) return;
  // The whole object is read and written back, so the store's other keys survive. If reading or
  // writing fails, the old deadline stays in force.
  auto store = read_store(*deps_.store_path);
  if (!store) return;
  const std::int64_t value = now() + kGraceSeconds;
  (*store)["valid_until"] = value;
  if (write_store(*deps_.store_path, *store)) {
    logging::debug(kTarget, "Kill switch: refreshed valid_until to {}", value);
  }
}

}  // namespace orvalo::kill_switch

namespace orvalo::core::json {

TypeShape Codec<kill_switch::AppStatus>::describe(TypeRegistry& registry) {
  using D = detail::Declaration<kill_switch::AppStatus>;
  const TypeKey key = D::key();
  if (!registry.contains(key)) {
    registry.reserve(key);
    // Internal tagging puts the variant name under "status" beside the variant's own fields, so a
    // sunset value carries "status" and "message" in one object, while active carries only
    // "status".
    EnumShape shape{"AppStatus", key, {EnumTagging::Kind::Internal, "status", {}}, {}, {}};
    VariantDescription active{false, " App is active and functioning normally", {}, {}};
    VariantDescription sunset{false, " App has been sunset — show message and disable functionality", {}, {}};
    sunset.fields.kind = FieldSet::Kind::Named;
    FieldDescription message;
    message.shape = std::make_unique<TypeShape>(primitive_shape(PrimitiveKind::String));
    // The field owns its shape through a unique_ptr and has to be moved. It must be added before
    // sunset itself is moved into the shape below.
    sunset.fields.named.emplace_back("message", std::move(message));
    shape.variants.emplace_back("active", std::move(active));
    shape.variants.emplace_back("sunset", std::move(sunset));
    registry.insert(key, TypeDescription{"AppStatus", "", {}, key, D::location(), TypeShape(std::move(shape))});
  }
  return reference_shape("AppStatus", key);
}

}  // namespace orvalo::core::json
