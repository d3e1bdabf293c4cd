// The per-launch secret of the loopback channels (the agent bridge and the approval listener): 64
// lower-case hexadecimal characters made from 32 bytes of the system's random source, and the
// comparison a channel makes with what a request presents.
//
//   const std::string token = generate_loopback_token();   // at the channel's start, kept for the run
//   if (!tokens_match(request.token, token)) deny();
//
// A token is never logged. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::agent_bridge {

inline constexpr std::size_t kLoopbackTokenLength = 64;

// A fresh token. Without a working random source this panics rather than make a guessable
// secret, which would open the channels to every local program.
std::string generate_loopback_token();

// True only when both have the same length and every byte is equal; once the lengths are equal the
// comparison takes the same time whatever the content.
bool tokens_match(std::string_view presented, std::string_view expected);

}  // namespace orvalo::agent_bridge
