// What a browser connection flow leaves behind for its loopback callback: the Slack `state` and the
// Google `state` with its PKCE verifier. Each is a random single-use value: the connect command
// creates it and puts it into the provider's page address, and the callback takes it out again, so
// a redirect that did not come from our own request (any web page can send one to the loopback
// port) is refused.
//
//   auto state = oauth_server::new_slack_state();        // connect_slack puts it into the URL
//   auto flow = oauth_server::begin_google_flow();       // open_google_consent adds
//   //   state=<flow.state>&code_challenge=<flow.code_challenge>&code_challenge_method=S256
//
// All functions are safe from any thread; each slot's mutex is held only for the store or the take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalo::oauth_server {

// 128 random bits as 32 lower-case hexadecimal characters.
std::string random_state();

// Creates a Slack state, stores it (replacing any earlier one) and returns it.
std::string new_slack_state();
// Stores a given Slack state (replacing any earlier one).
void set_pending_slack_state(std::string state);
// Takes the pending Slack state out, leaving the slot empty.
std::optional<std::string> take_pending_slack_state();

struct GoogleFlowStart {
  std::string state;
  std::string code_challenge;  // base64url(SHA-256(verifier)), method "S256"
};
struct PendingGoogleFlow {
  std::string state;
  std::string code_verifier;
};

// Creates a Google flow (state and PKCE verifier), stores it (replacing any earlier one) and
// returns what the consent page address needs.
GoogleFlowStart begin_google_flow();
// Takes the pending Google flow out, leaving the slot empty.
std::optional<PendingGoogleFlow> take_pending_google_flow();
// Takes the pending Google flow out only when its state equals `state` (not empty); a callback
// with another state leaves the flow pending for the real redirect.
std::optional<PendingGoogleFlow> take_pending_google_flow_for(std::string_view state);

// base64url(SHA-256(verifier)) without padding.
std::string pkce_challenge(const std::string& verifier);

}  // namespace orvalo::oauth_server
