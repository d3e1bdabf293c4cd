#include "core/json/type_description.h"

#include <array>

namespace orvalo::core::json {

std::string_view primitive_name(PrimitiveKind kind) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32",
      "u64", "u128", "usize", "f32", "f64", "bool", "char", "string"};
  return kNames[static_cast<std::size_t>(kind)];
}

namespace {

ShapeBox box(TypeShape shape) { return std::make_unique<TypeShape>(std::move(shape)); }
ShapeBox copy_box(const ShapeBox& b) { return b ? box(copy_type_shape(*b)) : nullptr; }

}  // namespace

TypeShape primitive_shape(PrimitiveKind kind) { return TypeShape(kind); }
TypeShape nullable_shape(const TypeShape& inner) { return TypeShape(NullableShape{box(copy_type_shape(inner))}); }
TypeShape list_shape(const TypeShape& element) {
  return TypeShape(ListShape{box(copy_type_shape(element)), std::nullopt, false});
}
TypeShape unit_shape() { return TypeShape(TupleShape{}); }
TypeShape reference_shape(std::string_view name, TypeKey key) { return TypeShape(TypeReference{name, key, {}}); }

FieldDescription copy_field_description(const FieldDescription& f) {
  return FieldDescription{f.optional, f.flatten, f.deprecation, f.doc, copy_box(f.shape)};
}

FieldSet copy_field_set(const FieldSet& fields) {
  FieldSet out;
  out.kind = fields.kind;
  out.tag = fields.tag;
  out.unnamed.reserve(fields.unnamed.size());
  for (const auto& f : fields.unnamed) out.unnamed.push_back(copy_field_description(f));
  out.named.reserve(fields.named.size());
  for (const auto& [k, f] : fields.named) out.named.emplace_back(k, copy_field_description(f));
  return out;
}

TypeShape copy_type_shape(const TypeShape& shape) {
  return std::visit(
      [](const auto& k) -> TypeShape {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ListShape>) {
          return TypeShape(ListShape{copy_box(k.element), k.length, k.unique});
        } else if constexpr (std::is_same_v<K, MapShape>) {
          return TypeShape(MapShape{copy_box(k.key_shape), copy_box(k.value_shape)});
        } else if constexpr (std::is_same_v<K, NullableShape>) {
          return TypeShape(NullableShape{copy_box(k.inner)});
        } else if constexpr (std::is_same_v<K, RecordShape>) {
          return TypeShape(RecordShape{k.name, k.key, k.generics, copy_field_set(k.fields)});
        } else if constexpr (std::is_same_v<K, EnumShape>) {
          EnumShape e{k.name, k.key, k.tagging, k.generics, {}};
          e.variants.reserve(k.variants.size());
          for (const auto& [wire, v] : k.variants)
            e.variants.emplace_back(wire, VariantDescription{v.skip, v.doc, v.deprecation, copy_field_set(v.fields)});
          return TypeShape(std::move(e));
        } else if constexpr (std::is_same_v<K, TupleShape>) {
          TupleShape t;
          t.elements.reserve(k.elements.size());
          for (const auto& el : k.elements) t.elements.push_back(copy_type_shape(el));
          return TypeShape(std::move(t));
        } else if constexpr (std::is_same_v<K, TypeReference>) {
          TypeReference r{k.name, k.key, {}};
          r.generics.reserve(k.generics.size());
          for (const auto& [n, s] : k.generics) r.generics.emplace_back(n, copy_box(s));
          return TypeShape(std::move(r));
        } else {
          return TypeShape(k);
        }
      },
      shape.kind);
}

TypeShape make_map_shape(const std::pair<TypeShape, TypeShape>& pair) {
  return TypeShape(MapShape{box(copy_type_shape(pair.first)), box(copy_type_shape(pair.second))});
}

const TypeReference* shape_reference(const TypeShape& shape) { return std::get_if<TypeReference>(&shape.kind); }

namespace {

bool boxes_equal(const ShapeBox& a, const ShapeBox& b) {
  if (!a || !b) return !a && !b;
  return shapes_equal(*a, *b);
}

bool fields_equal(const FieldDescription& a, const FieldDescription& b) {
  return a.optional == b.optional && a.flatten == b.flatten && a.doc == b.doc &&
         a.deprecation.kind == b.deprecation.kind && boxes_equal(a.shape, b.shape);
}

bool field_sets_equal(const FieldSet& a, const FieldSet& b) {
  if (a.kind != b.kind || a.tag != b.tag || a.unnamed.size() != b.unnamed.size() || a.named.size() != b.named.size())
    return false;
  for (std::size_t i = 0; i < a.unnamed.size(); ++i)
    if (!fields_equal(a.unnamed[i], b.unnamed[i])) return false;
  for (std::size_t i = 0; i < a.named.size(); ++i)
    if (a.named[i].first != b.named[i].first || !fields_equal(a.named[i].second, b.named[i].second)) return false;
  return true;
}

}  // namespace

bool shapes_equal(const TypeShape& a, const TypeShape& b) {
  if (a.kind.index() != b.kind.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using K = std::decay_t<decltype(x)>;
        const K& y = std::get<K>(b.kind);
        if constexpr (std::is_same_v<K, AnyShape> || std::is_same_v<K, UnknownShape>) {
          return true;
        } else if constexpr (std::is_same_v<K, PrimitiveKind>) {
          return x == y;
        } else if constexpr (std::is_same_v<K, Literal>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<K, GenericShape>) {
          return x.name == y.name;
        } else if constexpr (std::is_same_v<K, ListShape>) {
          return x.length == y.length && x.unique == y.unique && boxes_equal(x.element, y.element);
        } else if constexpr (std::is_same_v<K, MapShape>) {
          return boxes_equal(x.key_shape, y.key_shape) && boxes_equal(x.value_shape, y.value_shape);
        } else if constexpr (std::is_same_v<K, NullableShape>) {
          return boxes_equal(x.inner, y.inner);
        } else if constexpr (std::is_same_v<K, RecordShape>) {
          return x.name == y.name && x.key == y.key && x.generics == y.generics && field_sets_equal(x.fields, y.fields);
        } else if constexpr (std::is_same_v<K, EnumShape>) {
          if (x.name != y.name || x.key != y.key || x.tagging.kind != y.tagging.kind || x.tagging.tag != y.tagging.tag ||
              x.variants.size() != y.variants.size())
            return false;
          for (std::size_t i = 0; i < x.variants.size(); ++i) {
            const auto& [wa, va] = x.variants[i];
            const auto& [wb, vb] = y.variants[i];
            if (wa != wb || va.skip != vb.skip || va.doc != vb.doc || !field_sets_equal(va.fields, vb.fields)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<K, TupleShape>) {
          if (x.elements.size() != y.elements.size()) return false;
          for (std::size_t i = 0; i < x.elements.size(); ++i)
            if (!shapes_equal(x.elements[i], y.elements[i])) return false;
          return true;
        } else {
          static_assert(std::is_same_v<K, TypeReference>);
          if (x.name != y.name || x.key != y.key || x.generics.size() != y.generics.size()) return false;
          for (std::size_t i = 0; i < x.generics.size(); ++i)
            if (x.generics[i].first != y.generics[i].first || !boxes_equal(x.generics[i].second, y.generics[i].second))
              return false;
          return true;
        }
      },
      a.kind);
}

std::optional<TypeRegistry::Entry> TypeRegistry::insert(const TypeKey& key, TypeDescription description) {
  auto [it, inserted] = entries_.try_emplace(key);
  if (inserted) {
    it->second = std::move(description);
    return std::nullopt;
  }
  Entry previous = std::move(it->second);
  it->second = std::move(description);
  return previous;
}

const TypeDescription* TypeRegistry::find(const TypeKey& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() || !it->second ? nullptr : &*it->second;
}

const TypeDescription* TypeRegistry::find_by_name(std::string_view name) const {
  for (auto it = entries_.lower_bound(TypeKey{name, 0}); it != entries_.end() && it->first.name == name; ++it)
    if (it->second) return &*it->second;
  return nullptr;
}

}  // namespace orvalo::core::json
