/*
 * Builds one description per command row, choosing between two sources. A bound body describes
 * itself through its slot; otherwise the row's text notation is parsed recursively into type
 * shapes. Both paths share one registry, which collects the named types and the channel record
 * they refer to.
 */
#include "commands/dispatch/catalogue.h"

#include <array>

#include "commands/dispatch/named_types.h"

namespace orvalo::commands {

namespace json = core::json;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits "A, B<C, D>" at top-level commas.
std::vector<std::string_view> split_top(std::string_view s) {
  // The parts are views into the input, so the text must outlive them. For "string, map<u32,
  // bool>" the second comma is at depth 1 and is kept, giving two parts.
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    else if (s[i] == '>') --depth;
    else if (s[i] == ',' && depth == 0) {
      parts.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // An empty tail is dropped, so empty input gives no parts.
  if (!trim(s.substr(start)).empty()) parts.push_back(trim(s.substr(start)));
  return parts;
}

}  // namespace

json::TypeShape describe_channel(const json::TypeShape& message, json::TypeRegistry& registry) {
  // Declared by the shell beside its invoke bridge; the key is fixed by name and place.
  constexpr std::string_view kLocation = "shell/invoke.h";
  // Built from constants only, so each call gets the same key and the record is registered once,
  // whatever the message type.
  const json::TypeKey key{kChannelTypeName, json::fnv1a64(kLocation, json::fnv1a64("::", json::fnv1a64(kChannelTypeName)))};
  if (!registry.contains(key)) {
    registry.reserve(key);
    json::RecordShape shape{kChannelTypeName, key, {"TSend"}, {}};
    shape.fields.kind = json::FieldSet::Kind::Unnamed;
    json::FieldDescription only;
    // The only field is a null literal, so TSend appears in the parameter list but not in the
    // body; the message type travels in the reference returned below.
    only.shape = std::make_unique<json::TypeShape>(json::Literal{nullptr});
    shape.fields.unnamed.push_back(std::move(only));
    registry.insert(key, json::TypeDescription{kChannelTypeName, "", {}, key, kLocation, json::TypeShape(std::move(shape))});
  }
  json::TypeShape ref = json::reference_shape(kChannelTypeName, key);
  // The message is copied because the reference owns its generic arguments.
  std::get<json::TypeReference>(ref.kind).generics.emplace_back("TSend",
                                                                std::make_unique<json::TypeShape>(json::copy_type_shape(message)));
  return ref;
}

json::TypeShape shape_of_notation(std::string_view n, json::TypeRegistry* registry) {
  n = trim(n);
  // Handled first so that the mark applies to the whole text before it: "list<u32>?" is a nullable
  // list, while "list<u32?>" ends in '>' and becomes a list of nullable numbers.
  if (n.ends_with('?')) return json::nullable_shape(shape_of_notation(n.substr(0, n.size() - 1), registry));
  if (n == "unit") return json::unit_shape();
  auto generic = [&](std::string_view head) -> std::optional<std::string_view> {
    // The size test comes before the index, keeping it in range. For "list<u32>" the inner length
    // is 9 - 4 - 2 = 3, giving "u32".
    if (n.starts_with(head) && n.size() > head.size() + 1 && n[head.size()] == '<' && n.ends_with('>'))
      return n.substr(head.size() + 1, n.size() - head.size() - 2);
    return std::nullopt;
  };
  if (auto inner = generic("list")) return json::list_shape(shape_of_notation(*inner, registry));
  if (auto inner = generic("map")) {
    auto parts = split_top(*inner);
    // Any other number of parts falls through to the later checks.
    if (parts.size() == 2)
      return json::make_map_shape({shape_of_notation(parts[0], registry), shape_of_notation(parts[1], registry)});
  }
  if (auto inner = generic("tuple")) {
    json::TupleShape t;
    for (auto p : split_top(*inner)) t.elements.push_back(shape_of_notation(p, registry));
    return json::TypeShape(std::move(t));
  }
  // Relies on String being the last primitive kind; one added after it would not be tried.
  for (int k = 0; k <= static_cast<int>(json::PrimitiveKind::String); ++k) {
    auto kind = static_cast<json::PrimitiveKind>(k);
    if (json::primitive_name(kind) == n) return json::primitive_shape(kind);
  }
  if (registry) {
    if (auto inner = generic("channel")) return describe_channel(shape_of_notation(*inner, registry), *registry);
    if (auto named = describe_named_type(n, *registry)) return std::move(*named);
  }
  return json::TypeShape(json::UnknownShape{});
}

std::vector<CommandDescription> build_command_catalogue(json::TypeRegistry& registry, const CommandBodies& bodies) {
  std::vector<CommandDescription> out;
  out.reserve(kCommandCount);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto id = static_cast<CommandId>(i);
    const CommandInfo& info = command_info(id);
    CommandDescription d;
    d.name = info.name;
    d.doc = info.doc;
    d.is_async = info.kind == CommandKind::Task;
    // The signature wins over the table's notation whenever a body is bound.
    if (const auto& slot = bodies.slot(id); slot.describe) {
      slot.describe(registry, d.arguments, d.result);
    } else {
      for (const auto& p : info.params) d.arguments.push_back(ArgumentDescription{p.name, shape_of_notation(p.type, &registry)});
      std::string_view r = info.result;
      // "none" leaves the result absent, whereas "unit" is a value with the unit shape.
      if (r == "none") {
        d.result.reset();
      } else if (r.ends_with(" | string")) {
        // The suffix is 9 characters, so "list<u32> | string" (18) leaves "list<u32>" as the
        // success type. This must be tested before the plain case, which would parse the whole
        // text as one type.
        d.result = CommandResult{CommandResult::OkOrError{shape_of_notation(r.substr(0, r.size() - 9), &registry),
                                                          json::primitive_shape(json::PrimitiveKind::String)}};
      } else {
        d.result = CommandResult{CommandResult::Value{shape_of_notation(r, &registry)}};
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace orvalo::commands
