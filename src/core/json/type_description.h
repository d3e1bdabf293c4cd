// The description model of the types that cross the command boundary, and the registry that holds
// each description once. The generated bindings of the web interface are written from it.
//
// A description is a tree of owned shapes (`TypeShape`); named types are shared only through
// references (`TypeReference`) whose key is looked up in the `TypeRegistry`. Every text in the
// model (names, docs, locations, keys) is a static string of the program held as a string_view, so
// copying a shape copies only its own nodes and lists.
//
//   TypeRegistry registry;
//   TypeShape shape = json::describe<AppSettings>(registry);  // registers AppSettings and nested types
//   const TypeDescription* d = registry.find(shape_reference(shape)->key);
//
// Records and enums get their description from their reflection block (see codec.h); describers
// follow one procedure: look the key up, reserve it, build the shape (asking nested describers),
// insert the finished description, return a reference. The registry is filled once at start-up on
// one thread and has no lock.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvalo::core::json {

// 64-bit FNV-1a, usable at compile time. `seed` continues an earlier hash.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t seed = kFnvOffsetBasis) {
  std::uint64_t h = seed;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

enum class PrimitiveKind : std::uint8_t {
  I8, I16, I32, I64, I128, Isize, U8, U16, U32, U64, U128, Usize, F32, F64, Bool, Char, String,
};

// The notation name of a primitive kind ("u32", "string").
std::string_view primitive_name(PrimitiveKind kind);

// Identifies one described type. Ordered by name bytes (unsigned; a proper prefix first), then hash.
struct TypeKey {
  std::string_view name;
  std::uint64_t hash = 0;

  friend bool operator==(const TypeKey&, const TypeKey&) = default;
  friend std::strong_ordering operator<=>(const TypeKey& a, const TypeKey& b) {
    if (auto c = a.name.compare(b.name); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.hash <=> b.hash;
  }
};

struct Deprecation {
  enum class Kind : std::uint8_t { None, Deprecated, WithNote };
  Kind kind = Kind::None;
  std::string_view note;
  std::optional<std::string_view> since;
};

struct TypeShape;
using ShapeBox = std::unique_ptr<TypeShape>;

struct AnyShape {};
struct UnknownShape {};
struct GenericShape {
  std::string_view name;
};
struct Literal {
  std::variant<std::int8_t, std::int16_t, std::int32_t, std::uint8_t, std::uint16_t, std::uint32_t, float, double,
               bool, std::string_view, char32_t, std::nullptr_t>
      value = nullptr;
};
struct ListShape {
  ShapeBox element;
  std::optional<std::uint64_t> length;
  bool unique = false;
};
struct MapShape {
  ShapeBox key_shape;
  ShapeBox value_shape;
};
struct NullableShape {
  ShapeBox inner;
};

struct FieldDescription {
  bool optional = false;  // the key may be missing from an object of this type
  bool flatten = false;
  Deprecation deprecation;
  std::string_view doc;
  ShapeBox shape;  // null: the field is skipped (not part of the JSON form)
};

struct FieldSet {
  enum class Kind : std::uint8_t { Unit, Unnamed, Named };
  Kind kind = Kind::Unit;
  std::vector<FieldDescription> unnamed;
  std::vector<std::pair<std::string_view, FieldDescription>> named;  // JSON order
  std::optional<std::string_view> tag;
};

struct RecordShape {
  std::string_view name;
  std::optional<TypeKey> key;
  std::vector<std::string_view> generics;
  FieldSet fields;
};

struct EnumTagging {
  enum class Kind : std::uint8_t { External, Internal, Adjacent, Untagged };
  Kind kind = Kind::External;
  std::string_view tag;      // Internal, Adjacent
  std::string_view content;  // Adjacent
};

struct VariantDescription {
  bool skip = false;
  std::string_view doc;
  Deprecation deprecation;
  FieldSet fields;
};

struct EnumShape {
  std::string_view name;
  std::optional<TypeKey> key;
  EnumTagging tagging;
  std::vector<std::string_view> generics;
  std::vector<std::pair<std::string_view, VariantDescription>> variants;  // wire name, declaration order
};

struct TupleShape {
  std::vector<TypeShape> elements;  // empty: the unit type
};

struct TypeReference {
  std::string_view name;
  TypeKey key;
  std::vector<std::pair<std::string_view, ShapeBox>> generics;
};

// One node of a type expression; owns every shape inside it.
struct TypeShape {
  using Kind = std::variant<AnyShape, UnknownShape, PrimitiveKind, Literal, ListShape, MapShape, NullableShape,
                            RecordShape, EnumShape, TupleShape, TypeReference, GenericShape>;
  Kind kind = UnknownShape{};

  TypeShape() = default;
  template <typename K>
    requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, TypeShape>)
  TypeShape(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: implicit from any kind
  TypeShape(TypeShape&&) noexcept = default;
  TypeShape& operator=(TypeShape&&) noexcept = default;
};

// Small builders for the common shapes.
TypeShape primitive_shape(PrimitiveKind kind);
TypeShape nullable_shape(const TypeShape& inner);  // copies `inner`
TypeShape list_shape(const TypeShape& element);    // copies `element`
TypeShape unit_shape();                            // the tuple with no elements
TypeShape reference_shape(std::string_view name, TypeKey key);

// A deep, independent copy of `shape`.
TypeShape copy_type_shape(const TypeShape& shape);
FieldDescription copy_field_description(const FieldDescription& field);
FieldSet copy_field_set(const FieldSet& fields);

// The map shape whose key and value shapes are copies of the pair's first and second shape.
TypeShape make_map_shape(const std::pair<TypeShape, TypeShape>& pair);

// The reference inside `shape`, or nullptr when it is of another kind.
const TypeReference* shape_reference(const TypeShape& shape);

// Structural equality (used by tests and by the bindings generator to compare references).
bool shapes_equal(const TypeShape& a, const TypeShape& b);

struct TypeDescription {
  std::string_view name;
  std::string_view doc;
  Deprecation deprecation;
  TypeKey key;
  std::string_view location;  // "src/settings/settings.h:42:1"
  TypeShape shape;            // a RecordShape or an EnumShape
};

// Ordered map from TypeKey to a reservation (nullopt) or a finished description.
class TypeRegistry {
 public:
  using Entry = std::optional<TypeDescription>;

  // Whether `key` has an entry, reservation or description.
  bool contains(const TypeKey& key) const { return entries_.contains(key); }
  // Adds a reservation for `key` when it has no entry; otherwise changes nothing.
  void reserve(const TypeKey& key) { entries_.try_emplace(key); }
  // Stores `description` under `key`; returns the previous entry (a reservation or an earlier
  // description) or nothing when the key was new.
  std::optional<Entry> insert(const TypeKey& key, TypeDescription description);
  // The finished description under `key`, or nullptr (absent or only reserved).
  const TypeDescription* find(const TypeKey& key) const;
  // The first finished description named `name`, or nullptr.
  const TypeDescription* find_by_name(std::string_view name) const;

  std::size_t size() const { return entries_.size(); }
  const std::map<TypeKey, Entry>& entries() const { return entries_; }

 private:
  std::map<TypeKey, Entry> entries_;
};

}  // namespace orvalo::core::json
