/*
 * Decodes the service's messages and brings their loosely typed fields to one form. The text from
 * decode_error_code feeds is_terminal_stream_error, which tells the stream whether to give up or
 * try another session. The functions keep no state, and a speaker that cannot be read becomes
 * none, so the token's text is still usable.
 */
#include "managers/meeting_stream/tokens.h"

#include <array>
#include <charconv>
#include <limits>

namespace orvalo::managers::meeting_stream {

std::expected<TokenMsg, std::string> decode_token_msg(std::string_view frame) {
  auto decoded = core::json::decode_text<TokenMsg>(frame);
  if (!decoded) return std::unexpected(std::move(decoded).error().message);
  return std::move(*decoded);
}

std::optional<std::string> decode_error_code(const std::optional<nlohmann::json>& code) {
  if (!code || code->is_null()) return std::nullopt;
  const nlohmann::json& v = *code;
  // The number 401 and the string "401" both come out as "401", which the comparison in
  // is_terminal_stream_error relies on.
  if (v.is_string()) return v.get<std::string>();
  // Asked before is_number_integer, which is also true for unsigned values; a signed read would
  // spoil those above the int64 range.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return core::json::format_f64(v.get<double>());
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_terminal_stream_error(const std::optional<std::string>& error_type,
                              const std::optional<std::string>& error_code) {
  static constexpr std::array<std::string_view, 7> kTerminalTypes = {
      "unauthenticated",
      "invalid_request",
      "model_not_available",
      "organization_balance_exhausted",
      "organization_monthly_budget_exhausted",
      "project_monthly_budget_exhausted",
      "permission_denied",
  };
  if (error_type) {
    for (auto t : kTerminalTypes)
      if (*error_type == t) return true;
  }
  // Judged apart from the type: an unlisted type with code "401" is still terminal, while one with
  // "503" is not.
  return error_code && (*error_code == "400" || *error_code == "401" || *error_code == "402");
}

std::optional<std::int64_t> stream_speaker_number(const SonioxToken& token) {
  if (!token.speaker) return std::nullopt;
  const nlohmann::json& v = *token.speaker;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  // After one optional sign only digits may follow: "7" and "+7" give 7, "-1" gives -1, "S1" gives
  // none.
  const std::size_t digits_from = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (digits_from == s.size()) return std::nullopt;  // empty, or a sign alone
  for (std::size_t i = digits_from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  // from_chars takes a leading "-" but not a "+".
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last) return std::nullopt;  // out of range
  return n;
}

}  // namespace orvalo::managers::meeting_stream
