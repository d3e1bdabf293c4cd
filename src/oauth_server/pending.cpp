#include "oauth_server/pending.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <mutex>
#include <utility>
#include <stdexcept>

namespace orvalo::oauth_server {
namespace {

std::string base64url(const unsigned char* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

void random_bytes(unsigned char* out, int n) {
  if (RAND_bytes(out, n) != 1) throw std::runtime_error("the system random source failed");
}

std::mutex slack_mutex;
std::optional<std::string> slack_state;
std::mutex google_mutex;
std::optional<PendingGoogleFlow> google_flow;

}  // namespace

std::string random_state() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string new_slack_state() {
  auto state = random_state();
  set_pending_slack_state(state);
  return state;
}

void set_pending_slack_state(std::string state) {
  std::lock_guard lock(slack_mutex);
  slack_state = std::move(state);
}

std::optional<std::string> take_pending_slack_state() {
  std::lock_guard lock(slack_mutex);
  return std::exchange(slack_state, std::nullopt);
}

std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

GoogleFlowStart begin_google_flow() {
  unsigned char bytes[32];
  random_bytes(bytes, sizeof bytes);
  PendingGoogleFlow flow{random_state(), base64url(bytes, sizeof bytes)};  // a 43-character verifier
  GoogleFlowStart start{flow.state, pkce_challenge(flow.code_verifier)};
  std::lock_guard lock(google_mutex);
  google_flow = std::move(flow);
  return start;
}

std::optional<PendingGoogleFlow> take_pending_google_flow() {
  std::lock_guard lock(google_mutex);
  return std::exchange(google_flow, std::nullopt);
}

std::optional<PendingGoogleFlow> take_pending_google_flow_for(std::string_view state) {
  std::lock_guard lock(google_mutex);
  if (!google_flow || state.empty() || google_flow->state.size() != state.size() ||
      CRYPTO_memcmp(google_flow->state.data(), state.data(), state.size()) != 0)
    return std::nullopt;
  return std::exchange(google_flow, std::nullopt);
}

}  // namespace orvalo::oauth_server
