// Records that also read from the positional form: the JSON array of their field values in
// declaration order (as well as the object form of codec.h), and the strict parse that keeps
// repeated keys visible to the record decoders.
//
//   template <> struct json::Codec<E2eKeys> : json::PositionalRecordCodec<E2eKeys> {};  // beside the record
//   nlohmann::json v;
//   if (auto st = json::detail::parse_strict(text, v); !st) ...;   // then json::decode<T>(v)
//
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/codec.h"

namespace orvalo::core::json {

namespace detail {
bool is_array(const nlohmann::json& v);
std::size_t array_size(const nlohmann::json& v);  // 0 when not an array
const nlohmann::json& array_element(const nlohmann::json& v, std::size_t i);
// The strict parse of `text` into `out` (repeated keys kept visible, see kDuplicateMarker).
Status parse_strict(std::string_view text, nlohmann::json& out);
}  // namespace detail

// A record that also reads from the array of its field values in declaration order (the
// positional form). A longer array is "invalid length {n}, expected fewer elements in array"; in
// a shorter one the missing kOptional fields keep their defaults and any other missing field is
// "invalid length {n}, expected struct {Name} with {N} elements". Writing is the object form.
template <ReflectedRecord T>
struct PositionalRecordCodec : RecordCodec<T> {
  static Status decode(const nlohmann::json& v, T& out) {
    if (!detail::is_array(v)) return RecordCodec<T>::decode(v, out);
    constexpr auto fields = record_fields<T>();
    constexpr std::string_view name = detail::Reflection<T>::info.name;
    std::size_t positional = 0;
    for (const auto& f : fields)
      if (!f.flags.has(kSkip)) ++positional;
    const std::size_t n = detail::array_size(v);
    if (n > positional) return std::unexpected(detail::invalid_length(n, "fewer elements in array"));
    T result = out;
    std::size_t at = 0;
    for (const auto& f : fields) {
      if (f.flags.has(kSkip)) continue;
      if (at < n) {
        if (auto st = f.decode(detail::array_element(v, at), result); !st) return st;
      } else if (!f.flags.has(kOptional)) {
        std::string expected = "struct ";
        expected += name;
        expected += " with " + std::to_string(positional) + (positional == 1 ? " element" : " elements");
        return std::unexpected(detail::invalid_length(n, expected));
      }
      ++at;
    }
    out = std::move(result);
    return {};
  }
};

}  // namespace orvalo::core::json
