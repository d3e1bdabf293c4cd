// A count of pointer width for command parameters: the JSON form of an unsigned 64-bit integer,
// described as `usize` in the command catalogue (a record field says the same with
// kPointerWidth). Plain data.
#pragma once

#include <cstdint>

#include "core/json/codec.h"

namespace orvalo::core::json {

struct Usize {
  std::uint64_t value = 0;
  bool operator==(const Usize&) const = default;
};

template <>
struct Codec<Usize> {
  static void encode(Writer& w, Usize v) { Codec<std::uint64_t>::encode(w, v.value); }
  static Status decode(const nlohmann::json& v, Usize& out) { return Codec<std::uint64_t>::decode(v, out.value); }
  static TypeShape describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::Usize); }
};

}  // namespace orvalo::core::json
