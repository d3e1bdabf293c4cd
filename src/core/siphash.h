// SipHash-1-3 with both keys zero: the short stable hash behind cache keys and file stems (the
// speech cache's entries, the calendar-list cache, contact photo names). The same bytes give the
// same value on every machine and in every release, so stored names stay valid. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalo::core {

// SipHash-1-3 (one compression round, three finalisation rounds), keys k0 = k1 = 0, over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// The hash of a text as a hash key: SipHash-1-3 over its bytes followed by the byte 0xFF, as 16
// lower-case hexadecimal digits, zero-padded.
std::string siphash13_text_key(std::string_view text);

}  // namespace orvalo::core
