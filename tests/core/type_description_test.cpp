#include <gtest/gtest.h>

#include "core/json/codec.h"

namespace orvalo::core::json {
namespace desc {

enum class Mode { Local, Cloud };
ORVALO_ENUM(Mode, " Where speech is turned into text.", ORVALO_VARIANT(Local, "local", " On this computer."),
            ORVALO_VARIANT(Cloud, "cloud"));

struct Child {
  Mode mode = Mode::Local;
  std::optional<Mode> override_mode;
};
ORVALO_RECORD(Child, "", ORVALO_FIELD(mode), ORVALO_FIELD(override_mode, kOmitIfAbsent));

struct Tree {
  std::string name;
  std::vector<Tree> children;
  std::map<std::string, Child> by_key;
  int cache = 0;
};
ORVALO_RECORD(Tree, " A tree.\n\n Second paragraph.", ORVALO_FIELD(name, " The label."),
              ORVALO_FIELD(children, kOptional), ORVALO_FIELD(by_key), ORVALO_FIELD(cache, kSkip));

struct Counts {
  std::uint64_t limit = 5;
  std::uint64_t bytes = 0;
};
ORVALO_RECORD(Counts, "", ORVALO_FIELD(limit, kOptional | kPointerWidth), ORVALO_FIELD(bytes));

}  // namespace desc

namespace {

using namespace desc;

TEST(TypeDescription, DescribingTwiceRegistersOnceAndGivesEqualReferences) {
  TypeRegistry registry;
  TypeShape first = describe<Tree>(registry);
  ASSERT_EQ(registry.size(), 3u);  // Tree, Child, Mode
  TypeShape second = describe<Tree>(registry);
  EXPECT_EQ(registry.size(), 3u);
  EXPECT_TRUE(shapes_equal(first, second));
  const TypeReference* ref = shape_reference(first);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->name, "Tree");
  EXPECT_EQ(ref->key, type_key<Tree>());
}

TEST(TypeDescription, RecordFieldsKeepJsonOrderFlagsAndDocs) {
  TypeRegistry registry;
  describe<Tree>(registry);
  const TypeDescription* tree = registry.find(type_key<Tree>());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->doc, " A tree.\n\n Second paragraph.");
  EXPECT_TRUE(tree->location.starts_with("tests/core/type_description_test.cpp:")) << tree->location;
  const auto& rec = std::get<RecordShape>(tree->shape.kind);
  ASSERT_EQ(rec.fields.named.size(), 4u);
  EXPECT_EQ(rec.fields.named[0].first, "name");
  EXPECT_EQ(rec.fields.named[0].second.doc, " The label.");
  EXPECT_FALSE(rec.fields.named[0].second.optional);
  EXPECT_TRUE(rec.fields.named[1].second.optional);
  // The recursive field refers to Tree's own (then reserved) key.
  const auto& list = std::get<ListShape>(rec.fields.named[1].second.shape->kind);
  EXPECT_EQ(shape_reference(*list.element)->key, type_key<Tree>());
  const auto& map = std::get<MapShape>(rec.fields.named[2].second.shape->kind);
  EXPECT_EQ(std::get<PrimitiveKind>(map.key_shape->kind), PrimitiveKind::String);
  EXPECT_EQ(shape_reference(*map.value_shape)->name, "Child");
  EXPECT_EQ(rec.fields.named[3].second.shape, nullptr);  // skipped

  const TypeDescription* child = registry.find(type_key<Child>());
  const auto& crec = std::get<RecordShape>(child->shape.kind);
  EXPECT_TRUE(crec.fields.named[1].second.optional);
  const auto& nullable = std::get<NullableShape>(crec.fields.named[1].second.shape->kind);
  EXPECT_EQ(shape_reference(*nullable.inner)->name, "Mode");

  const auto& mode = std::get<EnumShape>(registry.find(type_key<Mode>())->shape.kind);
  ASSERT_EQ(mode.variants.size(), 2u);
  EXPECT_EQ(mode.variants[0].first, "local");
  EXPECT_EQ(mode.variants[0].second.doc, " On this computer.");
  EXPECT_EQ(mode.tagging.kind, EnumTagging::Kind::External);
}

TEST(TypeDescription, PointerWidthFlagNamesTheCountUsizeAndKeepsItsJson) {
  TypeRegistry registry;
  describe<Counts>(registry);
  const auto& rec = std::get<RecordShape>(registry.find(type_key<Counts>())->shape.kind);
  EXPECT_EQ(std::get<PrimitiveKind>(rec.fields.named[0].second.shape->kind), PrimitiveKind::Usize);
  EXPECT_TRUE(rec.fields.named[0].second.optional);
  EXPECT_EQ(std::get<PrimitiveKind>(rec.fields.named[1].second.shape->kind), PrimitiveKind::U64);
  EXPECT_EQ(encode(Counts{7, 9}), R"({"limit":7,"bytes":9})");
}

TEST(TypeDescription, RegistryOrderAndInsertSemantics) {
  TypeRegistry registry;
  const TypeKey a{"Alpha", 9}, a2{"Alpha", 3}, ab{"AlphaBeta", 1}, lower{"alpha", 0};
  registry.reserve(lower);
  registry.reserve(ab);
  EXPECT_FALSE(registry.insert(a, TypeDescription{"Alpha", "", {}, a, "x", unit_shape()}));
  registry.reserve(a2);
  std::vector<TypeKey> order;
  for (const auto& [k, v] : registry.entries()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<TypeKey>{a2, a, ab, lower}));  // hash within a name; prefix first; capitals first

  auto previous = registry.insert(a2, TypeDescription{"Alpha", "one", {}, a2, "x", unit_shape()});
  ASSERT_TRUE(previous);
  EXPECT_FALSE(previous->has_value());  // it was a reservation
  registry.reserve(a2);                 // a described key stays described
  ASSERT_NE(registry.find(a2), nullptr);
  previous = registry.insert(a2, TypeDescription{"Alpha", "two", {}, a2, "x", unit_shape()});
  ASSERT_TRUE(previous && previous->has_value());
  EXPECT_EQ((*previous)->doc, "one");
  EXPECT_EQ(registry.find(a2)->doc, "two");
}

TEST(TypeDescription, CopiesAreIndependent) {
  TypeShape source = list_shape(nullable_shape(primitive_shape(PrimitiveKind::U32)));
  TypeShape copy = copy_type_shape(source);
  EXPECT_TRUE(shapes_equal(source, copy));
  source = unit_shape();
  const auto& list = std::get<ListShape>(copy.kind);
  EXPECT_EQ(std::get<PrimitiveKind>(std::get<NullableShape>(list.element->kind).inner->kind), PrimitiveKind::U32);

  std::pair<TypeShape, TypeShape> pair{primitive_shape(PrimitiveKind::String), primitive_shape(PrimitiveKind::Bool)};
  TypeShape map = make_map_shape(pair);
  pair = {};
  EXPECT_EQ(std::get<PrimitiveKind>(std::get<MapShape>(map.kind).value_shape->kind), PrimitiveKind::Bool);
}

TEST(TypeDescription, HashFollowsNameAndDeclarationPlace) {
  EXPECT_NE(type_key<Tree>().hash, type_key<Child>().hash);
  // FNV-1a-64 of the empty text is the offset basis; of "a" the published value.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(type_key<Tree>().hash,
            fnv1a64(detail::Declaration<Tree>::location(), fnv1a64("::", fnv1a64("Tree"))));
}

}  // namespace
}  // namespace orvalo::core::json
