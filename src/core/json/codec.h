// The JSON codec for everything that crosses the command boundary and for the stored records.
//
// Records and enums are plain C++ types with a reflection block beside the declaration. From that
// block come the encoder (fields in declaration order), the strict decoder, the type description
// for the generated bindings (type_description.h) and per-field decoders (for salvage).
//
// Declaring a record (at namespace scope, in the type's own namespace, right after the struct):
//
//   struct McpServerConfig {
//     std::string name;
//     std::string command;
//     std::vector<std::string> args;                 // kOptional: absent key keeps the default ({})
//     std::map<std::string, std::string> env;
//     bool enabled = true;                           // defaults live in the member initialisers
//     std::optional<std::string> models_endpoint;    // std::optional: null or missing = absent
//     std::optional<std::string> note;               // kOmitIfAbsent: not written when absent
//     int cache_generation = 0;                      // kSkip: never written or read
//   };
//   ORVALO_RECORD(McpServerConfig, " Doc text of the type (one leading blank per line).",
//       ORVALO_FIELD(name, " The display name."),
//       ORVALO_FIELD(command),
//       ORVALO_FIELD(args, json::kOptional),
//       ORVALO_FIELD(env, json::kOptional),
//       ORVALO_FIELD(enabled, json::kOptional),
//       ORVALO_FIELD(models_endpoint),
//       ORVALO_FIELD(note, json::kOmitIfAbsent),
//       ORVALO_FIELD_AS(cache_generation, "cacheGeneration", json::kSkip));
//
// Field flags: none = required (a missing key is "missing field `k`"); kOptional = the key may be
// missing and the member keeps its initialiser; a std::optional member reads a missing key or null
// as absent and writes absent as null unless kOmitIfAbsent; kSkip = not part of the JSON form;
// kPointerWidth = a std::uint64_t count that the description names `usize` (same JSON form).
// ORVALO_FIELD_AS gives a JSON key that differs from the member name (camelCase keys, keywords).
//
// Declaring an enum (wire names in declaration order, read aliases listed after their variant):
//
//   enum class SoundTheme { Transcribe, Marimba, Pop, Default, Custom, None };
//   ORVALO_ENUM(SoundTheme, "",
//       ORVALO_VARIANT(Transcribe, "transcribe"),
//       ORVALO_VARIANT(Marimba, "marimba"),
//       ORVALO_VARIANT(Pop, "pop"),
//       ORVALO_VARIANT(Default, "default", json::aliases("dictation"), " The sound of new installs."),
//       ORVALO_VARIANT(Custom, "custom"),
//       ORVALO_VARIANT(None, "none"));
//
// An enum reads from its wire name or an alias (byte for byte), or from a one-member object
// {"name": null}; it writes its wire name. A type with special reading rules specialises Codec and
// reuses the rest:  template <> struct json::Codec<LogLevel> : json::EnumCodec<LogLevel> {
//                     static json::Status decode(const nlohmann::json& v, LogLevel& out); };
//
// Encoding and decoding:
//
//   std::string text = json::encode(config);                    // compact, declaration order
//   auto cfg = json::decode<McpServerConfig>(value);            // from a parsed nlohmann::json
//   auto cfg = json::decode_text<McpServerConfig>(text);        // from text; duplicate keys rejected
//   if (!cfg) log(cfg.error().message);                         // e.g. "missing field `command`"
//
// Per-field decoders (salvage: read what can be read, report each key that cannot):
//
//   AppSettings s;                                              // all defaults
//   for (const auto& f : json::record_fields<AppSettings>()) {  // JSON order
//     const nlohmann::json* v = json::find_member(object, f.key);
//     if (!v) continue;
//     if (auto st = f.decode(*v, s); !st) failures.push_back({f.key, st.error().message});
//   }
//   // or all at once: json::decode_fields(object, s) -> vector<FieldFailure>
//
// Number forms: f32 is written in its shortest form ("0.7", "1.0"), f64 likewise; NaN and the
// infinities are written as null; 64-bit integers are exact. Integers read only from JSON integers
// in range ("invalid value: integer `-1`, expected u32"); a fraction is an invalid type.
// Error texts follow the usual wording ("invalid type: string \"x\", expected a boolean",
// "unknown variant `x`, expected one of `a`, `b`", "duplicate field `k`").
//
// Everything here is stateless and safe from any thread. Only nlohmann/json_fwd.hpp is included;
// callers that build or inspect nlohmann::json values include nlohmann/json.hpp themselves.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/type_description.h"

namespace orvalo::core::json {

// A decoding failure, as one line of text.
struct DecodeError {
  std::string message;
};
using Status = std::expected<void, DecodeError>;
template <typename T>
using Decoded = std::expected<T, DecodeError>;

// The result type of commands and records that carry nothing: written as null.
using Unit = std::monostate;

// Compact JSON text, built by appending. Callers pair begin/end calls; commas are inserted.
class Writer {
 public:
  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view v);
  void raw(std::string_view json_text);  // an already encoded value
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

// Shortest-form number text as the writer produces it ("0.7", "1.0", "1e20", "null").
std::string format_f32(float v);
std::string format_f64(double v);

namespace detail {

// A non-owning reference to a callable; valid for the duration of the call it is passed to.
template <typename Sig>
class FunctionRef;
template <typename R, typename... A>
class FunctionRef<R(A...)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// Primitive access to nlohmann values, kept out of line so this header needs only json_fwd.
DecodeError invalid_type(const nlohmann::json& v, std::string_view expected);
DecodeError invalid_value(const nlohmann::json& v, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);
// "invalid length {n}, expected {expected}".
DecodeError invalid_length(std::size_t n, std::string_view expected);
DecodeError unknown_variant(std::string_view got, std::span<const std::string_view> accepted);

bool is_null(const nlohmann::json& v);
const nlohmann::json& null_value();  // a JSON null
bool is_object(const nlohmann::json& v);
Status read_bool(const nlohmann::json& v, bool& out);
Status read_signed(const nlohmann::json& v, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view type);
Status read_unsigned(const nlohmann::json& v, std::uint64_t& out, std::uint64_t max, std::string_view type);
Status read_double(const nlohmann::json& v, double& out, std::string_view type);
Status read_string(const nlohmann::json& v, std::string& out);
const std::string* string_value(const nlohmann::json& v);  // nullptr when not a string
void copy_json(const nlohmann::json& v, nlohmann::json& out);
void write_json(Writer& w, const nlohmann::json& v);

// Arrays and objects. for_each_* stop at, and return, the first failure.
Status for_each_element(const nlohmann::json& v, std::string_view expected,
                        FunctionRef<Status(std::size_t index, const nlohmann::json& element)> fn,
                        std::size_t* size_out = nullptr);
Status for_each_member(const nlohmann::json& v, std::string_view expected,
                       FunctionRef<Status(std::string_view key, const nlohmann::json& value)> fn);
std::size_t object_size(const nlohmann::json& v);

// Strict text parsing keeps a repeated key visible to record decoders: the earlier value moves to
// a member named kDuplicateMarker + key (the later value stays under the key). Only decoders in
// this file see such members; maps ignore them (the later value wins).
inline constexpr std::string_view kDuplicateMarker{"\0dup\0", 5};
inline std::string_view strip_duplicate_marker(std::string_view key, bool& duplicate) {
  duplicate = key.starts_with(kDuplicateMarker);
  return duplicate ? key.substr(kDuplicateMarker.size()) : key;
}
Status with_parsed(std::string_view text, bool strict, FunctionRef<Status(const nlohmann::json&)> fn);

}  // namespace detail

// The member named `key` of an object, or nullptr (also when `object` is not an object).
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);

// ---------------------------------------------------------------------------------------------
// Codec<T>: encode(Writer&, const T&), decode(const nlohmann::json&, T&) -> Status,
// describe(TypeRegistry&) -> TypeShape. Specialise it for a type with its own JSON form.

template <typename T>
struct Codec;

template <>
struct Codec<bool> {
  static void encode(Writer& w, bool v) { w.boolean(v); }
  static Status decode(const nlohmann::json& v, bool& out) { return detail::read_bool(v, out); }
  static TypeShape describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::Bool); }
};

template <typename T>
  requires std::integral<T> && (!std::same_as<T, bool>) && (!std::same_as<T, char>) && (sizeof(T) <= 8)
struct Codec<T> {
  static constexpr std::string_view type_name() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
    } else {
      return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    }
  }
  static void encode(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.integer(v); else w.unsigned_integer(v);
  }
  static Status decode(const nlohmann::json& v, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = 0;
      auto st = detail::read_signed(v, x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), type_name());
      if (st) out = static_cast<T>(x);
      return st;
    } else {
      std::uint64_t x = 0;
      auto st = detail::read_unsigned(v, x, std::numeric_limits<T>::max(), type_name());
      if (st) out = static_cast<T>(x);
      return st;
    }
  }
  static TypeShape describe(TypeRegistry&) {
    constexpr int i = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    return primitive_shape(static_cast<PrimitiveKind>(i + (std::is_signed_v<T> ? 0 : 6)));
  }
};

template <>
struct Codec<float> {
  static void encode(Writer& w, float v) { w.f32(v); }
  static Status decode(const nlohmann::json& v, float& out) {
    double d = 0;
    auto st = detail::read_double(v, d, "f32");
    if (!st) return st;
    // A number past the f32 range would become an infinity, which no JSON can hold again (it
    // is written as null): refused here, at the boundary.
    if (!(d >= -static_cast<double>(std::numeric_limits<float>::max()) &&
          d <= static_cast<double>(std::numeric_limits<float>::max())))
      return std::unexpected(detail::invalid_value(v, "a finite f32"));
    out = static_cast<float>(d);
    return st;
  }
  static TypeShape describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::F32); }
};

template <>
struct Codec<double> {
  static void encode(Writer& w, double v) { w.f64(v); }
  static Status decode(const nlohmann::json& v, double& out) { return detail::read_double(v, out, "f64"); }
  static TypeShape describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::F64); }
};

template <>
struct Codec<std::string> {
  static void encode(Writer& w, const std::string& v) { w.string(v); }
  static Status decode(const nlohmann::json& v, std::string& out) { return detail::read_string(v, out); }
  static TypeShape describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::String); }
};

// Encode-only views of text.
template <>
struct Codec<std::string_view> {
  static void encode(Writer& w, std::string_view v) { w.string(v); }
  static TypeShape describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::String); }
};
template <>
struct Codec<const char*> {
  static void encode(Writer& w, const char* v) { w.string(v); }
  static TypeShape describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::String); }
};

template <>
struct Codec<Unit> {
  static void encode(Writer& w, const Unit&) { w.null(); }
  static Status decode(const nlohmann::json& v, Unit&) {
    if (detail::is_null(v)) return {};
    return std::unexpected(detail::invalid_type(v, "unit"));
  }
  static TypeShape describe(TypeRegistry&) { return unit_shape(); }
};

// Any JSON value, passed through unchanged (written as nlohmann writes it).
template <>
struct Codec<nlohmann::json> {
  static void encode(Writer& w, const nlohmann::json& v) { detail::write_json(w, v); }
  static Status decode(const nlohmann::json& v, nlohmann::json& out) {
    detail::copy_json(v, out);
    return {};
  }
  static TypeShape describe(TypeRegistry&) { return TypeShape(AnyShape{}); }
};

// A value of type T already written as compact JSON text, built straight from its source (rows of
// a database, say) without making the T first. Described as T, so the bindings do not change;
// written as its text, unchanged; read by decoding a T and writing it out again.
template <typename T>
struct Encoded {
  std::string text;
  bool operator==(const Encoded&) const = default;
};

template <typename T>
struct Codec<Encoded<T>>;

template <typename T>
struct Codec<std::optional<T>> {
  static void encode(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::encode(w, *v); else w.null();
  }
  static Status decode(const nlohmann::json& v, std::optional<T>& out) {
    if (detail::is_null(v)) {
      out.reset();
      return {};
    }
    T inner{};
    auto st = Codec<T>::decode(v, inner);
    if (st) out = std::move(inner);
    return st;
  }
  static TypeShape describe(TypeRegistry& r) { return nullable_shape(Codec<T>::describe(r)); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static void encode(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    // A long list (a meeting's 20,000 segments) gets its room once, guessed from its first
    // elements, instead of the text being copied into a new buffer each time it doubles.
    constexpr std::size_t kSample = 32;
    const std::size_t start = w.text().size();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i == kSample && v.size() >= 4 * kSample) {
        const std::size_t per = (w.text().size() - start) / kSample + 1;
        w.reserve(w.text().size() + per * (v.size() - kSample) / 4 * 5);
      }
      Codec<T>::encode(w, v[i]);
    }
    w.end_array();
  }
  static Status decode(const nlohmann::json& v, std::vector<T>& out) {
    std::vector<T> items;
    std::size_t n = 0;
    auto st = detail::for_each_element(
        v, "a sequence",
        [&](std::size_t, const nlohmann::json& e) -> Status {
          if (items.empty() && n) items.reserve(n);
          T item{};
          auto s = Codec<T>::decode(e, item);
          if (s) items.push_back(std::move(item));
          return s;
        },
        &n);
    if (st) out = std::move(items);
    return st;
  }
  static TypeShape describe(TypeRegistry& r) { return list_shape(Codec<T>::describe(r)); }
};

// A fixed-length array: exactly N elements ("invalid length 2, expected an array of length 3";
// extra elements: "invalid length 4, expected fewer elements in array").
template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void encode(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::encode(w, e);
    w.end_array();
  }
  static Status decode(const nlohmann::json& v, std::array<T, N>& out) {
    std::array<T, N> items{};
    std::size_t n = 0;
    auto st = detail::for_each_element(
        v, "an array of length " + std::to_string(N),
        [&](std::size_t i, const nlohmann::json& e) -> Status {
          if (i >= N) return {};  // counted below
          return Codec<T>::decode(e, items[i]);
        },
        &n);
    if (!st) return st;
    if (n < N) return std::unexpected(detail::invalid_length(n, "an array of length " + std::to_string(N)));
    if (n > N) return std::unexpected(detail::invalid_length(n, "fewer elements in array"));
    out = std::move(items);
    return {};
  }
  static TypeShape describe(TypeRegistry& r) {
    TypeShape shape = list_shape(Codec<T>::describe(r));
    std::get<ListShape>(shape.kind).length = N;
    return shape;
  }
};

template <typename V>
struct Codec<std::map<std::string, V>> {
  static void encode(Writer& w, const std::map<std::string, V>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<V>::encode(w, v);
    }
    w.end_object();
  }
  static Status decode(const nlohmann::json& v, std::map<std::string, V>& out) {
    std::map<std::string, V> items;
    auto st = detail::for_each_member(v, "a map", [&](std::string_view key, const nlohmann::json& e) -> Status {
      bool dup = false;
      detail::strip_duplicate_marker(key, dup);
      if (dup) return {};  // the later value, under the plain key, wins
      V item{};
      auto s = Codec<V>::decode(e, item);
      if (s) items.insert_or_assign(std::string(key), std::move(item));
      return s;
    });
    if (st) out = std::move(items);
    return st;
  }
  static TypeShape describe(TypeRegistry& r) {
    return make_map_shape({primitive_shape(PrimitiveKind::String), Codec<V>::describe(r)});
  }
};

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static void encode(Writer& w, const std::pair<A, B>& p) {
    w.begin_array();
    Codec<A>::encode(w, p.first);
    Codec<B>::encode(w, p.second);
    w.end_array();
  }
  static Status decode(const nlohmann::json& v, std::pair<A, B>& out) {
    std::pair<A, B> p{};
    std::size_t n = 0;
    auto st = detail::for_each_element(
        v, "a tuple of size 2",
        [&](std::size_t i, const nlohmann::json& e) -> Status {
          if (i == 0) return Codec<A>::decode(e, p.first);
          if (i == 1) return Codec<B>::decode(e, p.second);
          return std::unexpected(DecodeError{"invalid length 3, expected a tuple of size 2"});
        },
        &n);
    if (!st) return st;
    if (n != 2) return std::unexpected(DecodeError{"invalid length " + std::to_string(n) + ", expected a tuple of size 2"});
    out = std::move(p);
    return {};
  }
  static TypeShape describe(TypeRegistry& r) {
    TupleShape t;
    t.elements.push_back(Codec<A>::describe(r));
    t.elements.push_back(Codec<B>::describe(r));
    return TypeShape(std::move(t));
  }
};

// ---------------------------------------------------------------------------------------------
// Reflection blocks.

struct FieldFlags {
  unsigned bits = 0;
  friend constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) { return {a.bits | b.bits}; }
  constexpr bool has(FieldFlags f) const { return (bits & f.bits) != 0; }
};
inline constexpr FieldFlags kOptional{1};      // the key may be missing; the member keeps its default
inline constexpr FieldFlags kOmitIfAbsent{2};  // an absent std::optional is not written
inline constexpr FieldFlags kSkip{4};          // not part of the JSON form
inline constexpr FieldFlags kPointerWidth{8};  // an unsigned 64-bit count described as `usize`

struct Aliases {
  std::array<std::string_view, 4> names{};
  std::size_t count = 0;
};
template <typename... S>
constexpr Aliases aliases(S... names) {
  static_assert(sizeof...(S) <= 4, "at most four read aliases per variant");
  return Aliases{{std::string_view(names)...}, sizeof...(S)};
}

namespace detail {

void orvalo_reflect() = delete;  // reflection blocks are found by argument-dependent lookup

template <typename T, typename M>
struct FieldInfo {
  using record_type = T;
  using member_type = M;
  std::string_view key;
  M T::*member;
  FieldFlags flags;
  std::string_view doc;
};
template <typename T, typename M>
constexpr FieldInfo<T, M> field(std::string_view key, M T::*m) { return {key, m, {}, {}}; }
template <typename T, typename M>
constexpr FieldInfo<T, M> field(std::string_view key, M T::*m, FieldFlags f) { return {key, m, f, {}}; }
template <typename T, typename M>
constexpr FieldInfo<T, M> field(std::string_view key, M T::*m, const char* doc) { return {key, m, {}, doc}; }
template <typename T, typename M>
constexpr FieldInfo<T, M> field(std::string_view key, M T::*m, FieldFlags f, const char* doc) { return {key, m, f, doc}; }

template <typename T, typename... F>
struct RecordInfo {
  std::string_view name;
  std::string_view doc;
  std::string_view file;
  unsigned line;
  unsigned column;
  std::tuple<F...> fields;
};
template <typename T, typename... F>
constexpr RecordInfo<T, F...> record(std::string_view name, std::string_view doc, std::string_view file, unsigned line,
                                     unsigned column, F... fields) {
  return {name, doc, file, line, column, std::tuple<F...>{fields...}};
}

template <typename E>
struct VariantInfo {
  E value;
  std::string_view name;
  Aliases aliases;
  std::string_view doc;
};
template <typename E>
constexpr VariantInfo<E> variant(E v, std::string_view name) { return {v, name, {}, {}}; }
template <typename E>
constexpr VariantInfo<E> variant(E v, std::string_view name, Aliases a) { return {v, name, a, {}}; }
template <typename E>
constexpr VariantInfo<E> variant(E v, std::string_view name, const char* doc) { return {v, name, {}, doc}; }
template <typename E>
constexpr VariantInfo<E> variant(E v, std::string_view name, Aliases a, const char* doc) { return {v, name, a, doc}; }

template <typename E, std::size_t N>
struct EnumInfo {
  std::string_view name;
  std::string_view doc;
  std::string_view file;
  unsigned line;
  unsigned column;
  std::array<VariantInfo<E>, N> variants;
};
template <typename E, typename... V>
constexpr EnumInfo<E, sizeof...(V)> enumeration(std::string_view name, std::string_view doc, std::string_view file,
                                                unsigned line, unsigned column, V... variants) {
  return {name, doc, file, line, column, {variants...}};
}

template <typename I>
struct IsRecordInfo : std::false_type {};
template <typename T, typename... F>
struct IsRecordInfo<RecordInfo<T, F...>> : std::true_type {};
template <typename I>
struct IsEnumInfo : std::false_type {};
template <typename E, std::size_t N>
struct IsEnumInfo<EnumInfo<E, N>> : std::true_type {};

template <typename T>
concept HasReflection = requires { orvalo_reflect(static_cast<const T*>(nullptr)); };

template <typename T>
struct Reflection {
  static constexpr auto info = orvalo_reflect(static_cast<const T*>(nullptr));
};

// "src/settings/settings.h" from whatever path the compiler gave.
constexpr std::string_view relative_source(std::string_view file) {
  for (std::string_view root : {std::string_view("/src/"), std::string_view("/tests/"), std::string_view("/shell/"),
                                std::string_view("/platform/"), std::string_view("/bench/")}) {
    if (auto p = file.rfind(root); p != std::string_view::npos) return file.substr(p + 1);
  }
  if (file.starts_with("src/") || file.starts_with("tests/")) return file;
  if (auto p = file.rfind('/'); p != std::string_view::npos) return file.substr(p + 1);
  return file;
}
constexpr std::size_t decimal_digits(unsigned v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}
template <std::size_t N>
struct FixedText {
  char data[N + 1]{};
  constexpr std::string_view view() const { return {data, N}; }
};

// The declaration place "path:line:column" and the type's key, fixed at compile time.
template <typename T>
struct Declaration {
  static constexpr auto& info = Reflection<T>::info;
  static constexpr std::string_view path = relative_source(info.file);
  static constexpr std::size_t length = path.size() + 2 + decimal_digits(info.line) + decimal_digits(info.column);
  static constexpr FixedText<length> build() {
    FixedText<length> t{};
    std::size_t i = 0;
    for (char c : path) t.data[i++] = c;
    auto put_number = [&](unsigned v) {
      std::size_t d = decimal_digits(v);
      for (std::size_t k = 0; k < d; ++k) {
        t.data[i + d - 1 - k] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      i += d;
    };
    t.data[i++] = ':';
    put_number(info.line);
    t.data[i++] = ':';
    put_number(info.column);
    return t;
  }
  static constexpr FixedText<length> location_text = build();
  static constexpr std::string_view location() { return location_text.view(); }
  // FNV-1a-64 over the name followed by "::" and the declaration place.
  static constexpr std::uint64_t hash = fnv1a64(location_text.view(), fnv1a64("::", fnv1a64(info.name)));
  static constexpr TypeKey key() { return TypeKey{info.name, hash}; }
};

}  // namespace detail

template <typename T>
concept ReflectedRecord =
    detail::HasReflection<T> && detail::IsRecordInfo<std::remove_cvref_t<decltype(detail::Reflection<T>::info)>>::value;
template <typename T>
concept ReflectedEnum =
    detail::HasReflection<T> && detail::IsEnumInfo<std::remove_cvref_t<decltype(detail::Reflection<T>::info)>>::value;

// One field of a reflected record, with its own decoder and encoder.
template <typename T>
struct FieldEntry {
  std::string_view key;  // the JSON key
  FieldFlags flags;
  std::string_view doc;
  bool member_is_optional;  // a std::optional member: a missing key reads as absent
  // Decodes `value` into this field of `record`; on failure the field is left unchanged.
  Status (*decode)(const nlohmann::json& value, T& record);
  // Writes this field's value (without the key).
  void (*encode)(Writer& w, const T& record);
  // True when the field is a std::optional holding nothing.
  bool (*absent)(const T& record);
  TypeShape (*describe)(TypeRegistry& registry);
};

namespace detail {

template <typename M>
struct IsOptional : std::false_type {};
template <typename M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <typename T>
struct RecordFields {
  static constexpr auto& info = Reflection<T>::info;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(info.fields)>>;

  template <std::size_t I>
  static constexpr FieldEntry<T> entry() {
    constexpr auto f = std::get<I>(info.fields);
    using M = typename decltype(f)::member_type;
    return FieldEntry<T>{
        f.key,
        f.flags,
        f.doc,
        IsOptional<M>::value,
        [](const nlohmann::json& v, T& out) -> Status {
          constexpr auto g = std::get<I>(info.fields);
          M value{};
          auto st = Codec<M>::decode(v, value);
          if (st) out.*(g.member) = std::move(value);
          return st;
        },
        [](Writer& w, const T& in) {
          constexpr auto g = std::get<I>(info.fields);
          Codec<M>::encode(w, in.*(g.member));
        },
        [](const T& in) -> bool {
          if constexpr (IsOptional<M>::value) {
            constexpr auto g = std::get<I>(info.fields);
            return !(in.*(g.member)).has_value();
          } else {
            return false;
          }
        },
        [](TypeRegistry& r) -> TypeShape { return Codec<M>::describe(r); },
    };
  }
  template <std::size_t... I>
  static constexpr std::array<FieldEntry<T>, count> make(std::index_sequence<I...>) {
    return {entry<I>()...};
  }
  static constexpr std::array<FieldEntry<T>, count> entries = make(std::make_index_sequence<count>{});
};

}  // namespace detail

// The fields of a reflected record in JSON order.
template <ReflectedRecord T>
constexpr std::span<const FieldEntry<T>> record_fields() {
  return detail::RecordFields<T>::entries;
}

// The type's key in the registry: its name and its FNV-1a-64 hash.
template <typename T>
  requires ReflectedRecord<T> || ReflectedEnum<T>
constexpr TypeKey type_key() {
  return detail::Declaration<T>::key();
}

template <ReflectedRecord T>
struct RecordCodec {
  static void encode(Writer& w, const T& v) {
    w.begin_object();
    for (const auto& f : record_fields<T>()) {
      if (f.flags.has(kSkip) || (f.flags.has(kOmitIfAbsent) && f.absent(v))) continue;
      w.key(f.key);
      f.encode(w, v);
    }
    w.end_object();
  }

  static Status decode(const nlohmann::json& v, T& out) {
    constexpr auto fields = record_fields<T>();
    constexpr std::string_view name = detail::Reflection<T>::info.name;
    if (!detail::is_object(v)) {
      std::string expected = "struct ";
      expected += name;
      return std::unexpected(detail::invalid_type(v, expected));
    }
    std::array<bool, fields.size()> seen{};
    T result = out;
    auto st = detail::for_each_member(v, "", [&](std::string_view raw_key, const nlohmann::json& value) -> Status {
      bool dup = false;
      std::string_view key = detail::strip_duplicate_marker(raw_key, dup);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (f.key != key || f.flags.has(kSkip)) continue;
        if (dup || seen[i]) return std::unexpected(detail::duplicate_field(key));
        seen[i] = true;
        return f.decode(value, result);
      }
      return {};  // unknown members are ignored
    });
    if (!st) return st;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      if (seen[i] || f.flags.has(kSkip) || f.flags.has(kOptional)) continue;
      if (f.member_is_optional) {
        (void)f.decode(detail::null_value(), result);  // a missing std::optional reads as absent
        continue;
      }
      return std::unexpected(detail::missing_field(f.key));
    }
    out = std::move(result);
    return {};
  }

  static TypeShape describe(TypeRegistry& registry) {
    using D = detail::Declaration<T>;
    constexpr auto& info = detail::Reflection<T>::info;
    const TypeKey key = D::key();
    if (!registry.contains(key)) {
      registry.reserve(key);
      RecordShape shape{info.name, key, {}, {}};
      shape.fields.kind = FieldSet::Kind::Named;
      for (const auto& f : record_fields<T>()) {
        FieldDescription d;
        d.optional = f.flags.has(kOptional) || f.flags.has(kOmitIfAbsent);
        d.doc = f.doc;
        if (!f.flags.has(kSkip)) d.shape = std::make_unique<TypeShape>(f.describe(registry));
        if (f.flags.has(kPointerWidth) && d.shape) {
          if (auto* p = std::get_if<PrimitiveKind>(&d.shape->kind); p && *p == PrimitiveKind::U64) *p = PrimitiveKind::Usize;
        }
        shape.fields.named.emplace_back(f.key, std::move(d));
      }
      registry.insert(key, TypeDescription{info.name, info.doc, {}, key, D::location(), TypeShape(std::move(shape))});
    }
    return reference_shape(info.name, key);
  }
};

template <ReflectedEnum E>
struct EnumCodec {
  static constexpr auto& info = detail::Reflection<E>::info;

  // Every accepted name in table order, aliases right after their variant.
  static constexpr std::size_t accepted_count() {
    std::size_t n = 0;
    for (const auto& v : info.variants) n += 1 + v.aliases.count;
    return n;
  }
  static constexpr std::array<std::string_view, accepted_count()> accepted_names() {
    std::array<std::string_view, accepted_count()> out{};
    std::size_t i = 0;
    for (const auto& v : info.variants) {
      out[i++] = v.name;
      for (std::size_t a = 0; a < v.aliases.count; ++a) out[i++] = v.aliases.names[a];
    }
    return out;
  }
  static constexpr auto accepted = accepted_names();

  // The wire name of `v` (empty for a value outside the table).
  static constexpr std::string_view name_of(E v) {
    for (const auto& x : info.variants)
      if (x.value == v) return x.name;
    return {};
  }
  // The value named `name` or one of its aliases, byte for byte.
  static constexpr std::optional<E> from_name(std::string_view name) {
    for (const auto& x : info.variants) {
      if (x.name == name) return x.value;
      for (std::size_t a = 0; a < x.aliases.count; ++a)
        if (x.aliases.names[a] == name) return x.value;
    }
    return std::nullopt;
  }

  static void encode(Writer& w, E v) { w.string(name_of(v)); }

  static Status decode(const nlohmann::json& v, E& out) {
    if (const std::string* s = detail::string_value(v)) return decode_name(*s, out);
    if (detail::is_object(v)) {
      if (detail::object_size(v) != 1)
        return std::unexpected(detail::invalid_value(v, "map with a single key"));
      return detail::for_each_member(v, "", [&](std::string_view key, const nlohmann::json& value) -> Status {
        E parsed{};
        if (auto st = decode_name(key, parsed); !st) return st;
        if (!detail::is_null(value)) return std::unexpected(detail::invalid_type(value, "unit variant"));
        out = parsed;
        return {};
      });
    }
    return std::unexpected(detail::invalid_type(v, "string or map"));
  }

  static Status decode_name(std::string_view name, E& out) {
    if (auto e = from_name(name)) {
      out = *e;
      return {};
    }
    return std::unexpected(detail::unknown_variant(name, accepted));
  }

  static TypeShape describe(TypeRegistry& registry) {
    using D = detail::Declaration<E>;
    const TypeKey key = D::key();
    if (!registry.contains(key)) {
      registry.reserve(key);
      EnumShape shape{info.name, key, {}, {}, {}};
      for (const auto& v : info.variants) shape.variants.emplace_back(v.name, VariantDescription{false, v.doc, {}, {}});
      registry.insert(key, TypeDescription{info.name, info.doc, {}, key, D::location(), TypeShape(std::move(shape))});
    }
    return reference_shape(info.name, key);
  }
};

template <ReflectedRecord T>
struct Codec<T> : RecordCodec<T> {};
template <ReflectedEnum E>
struct Codec<E> : EnumCodec<E> {};

// ---------------------------------------------------------------------------------------------
// Entry points.

template <typename T>
void encode_to(Writer& w, const T& value) {
  Codec<std::remove_cvref_t<T>>::encode(w, value);
}

// Compact JSON text of `value`.
template <typename T>
std::string encode(const T& value) {
  Writer w;
  encode_to(w, value);
  return w.take();
}

template <typename T>
struct Codec<Encoded<T>> {
  static void encode(Writer& w, const Encoded<T>& v) { w.raw(v.text); }
  static Status decode(const nlohmann::json& v, Encoded<T>& out) {
    T value{};
    if (auto st = Codec<T>::decode(v, value); !st) return st;
    out.text = json::encode(value);
    return {};
  }
  static TypeShape describe(TypeRegistry& r) { return Codec<T>::describe(r); }
};

// Decodes `v` into `out`; on failure `out` is left unchanged.
template <typename T>
Status decode_into(const nlohmann::json& v, T& out) {
  return Codec<T>::decode(v, out);
}

template <typename T>
Decoded<T> decode(const nlohmann::json& v) {
  T out{};
  if (auto st = Codec<T>::decode(v, out); !st) return std::unexpected(std::move(st).error());
  return out;
}

// Parses and decodes JSON text. Strict: a key repeated inside a record is "duplicate field `k`".
template <typename T>
Decoded<T> decode_text(std::string_view text) {
  T out{};
  auto st = detail::with_parsed(text, true, [&](const nlohmann::json& v) { return Codec<T>::decode(v, out); });
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

// The description of T, registering T (and the types it uses) on first use.
template <typename T>
TypeShape describe(TypeRegistry& registry) {
  return Codec<T>::describe(registry);
}

// One key that decode_fields could not read.
struct FieldFailure {
  std::string_view key;
  std::string message;
};

// Salvage: reads every field of `object` that it can into `out`, field by field, and reports the
// keys whose value could not be read (those keep what `out` held). A required key that is missing
// is reported as "missing field `k`". A value that is not an object reports one failure with an
// empty key.
template <ReflectedRecord T>
std::vector<FieldFailure> decode_fields(const nlohmann::json& object, T& out) {
  std::vector<FieldFailure> failures;
  if (!detail::is_object(object)) {
    std::string expected = "struct ";
    expected += detail::Reflection<T>::info.name;
    failures.push_back({{}, detail::invalid_type(object, expected).message});
    return failures;
  }
  for (const auto& f : record_fields<T>()) {
    if (f.flags.has(kSkip)) continue;
    const nlohmann::json* v = find_member(object, f.key);
    if (!v) {
      if (!f.flags.has(kOptional) && !f.member_is_optional) failures.push_back({f.key, detail::missing_field(f.key).message});
      continue;
    }
    if (auto st = f.decode(*v, out); !st) failures.push_back({f.key, std::move(st).error().message});
  }
  return failures;
}

}  // namespace orvalo::core::json

// Reflection block of a record; see the usage at the top of this file.
#define ORVALO_RECORD(Type, doc, ...)                                                                \
  [[maybe_unused]] constexpr auto orvalo_reflect(const Type*) {                                      \
    using OrvaloSelf = Type;                                                                         \
    return ::orvalo::core::json::detail::record<OrvaloSelf>(#Type, doc, __FILE__, __LINE__,          \
                                                            ::std::source_location::current().column() __VA_OPT__(, ) __VA_ARGS__); \
  }
#define ORVALO_FIELD(member, ...) \
  ::orvalo::core::json::detail::field(#member, &OrvaloSelf::member __VA_OPT__(, ) __VA_ARGS__)
#define ORVALO_FIELD_AS(member, key, ...) \
  ::orvalo::core::json::detail::field(key, &OrvaloSelf::member __VA_OPT__(, ) __VA_ARGS__)

// Reflection block of an enum; see the usage at the top of this file.
#define ORVALO_ENUM(Type, doc, ...)                                                                  \
  [[maybe_unused]] constexpr auto orvalo_reflect(const Type*) {                                      \
    using OrvaloSelf = Type;                                                                         \
    return ::orvalo::core::json::detail::enumeration<OrvaloSelf>(#Type, doc, __FILE__, __LINE__,     \
                                                                 ::std::source_location::current().column(), __VA_ARGS__);   \
  }
#define ORVALO_VARIANT(enumerator, wire, ...) \
  ::orvalo::core::json::detail::variant(OrvaloSelf::enumerator, wire __VA_OPT__(, ) __VA_ARGS__)
