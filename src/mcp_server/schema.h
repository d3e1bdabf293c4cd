// JSON Schema (draft 2020-12) of a tool's parameter record, generated from its reflection block:
// `$schema`, `title` (the record's name), `type` "object", `properties` (one per field, with the
// field's documentation as `description`) and `required` (left out when no field is required).
//
//   const nlohmann::json& schema = input_schema<SearchParams>();   // built once per process
//
// Field types: text "string"; unsigned integers "integer" with `format` ("uint32") and `minimum`
// 0; signed integers "integer" with `format` ("int32"); floats "number" with `format` ("float",
// "double"); booleans "boolean". An optional field's `type` also admits "null".
// The schemas are kept in a process-wide cache keyed by the record type under a reader-writer
// lock; safe from any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::mcp_server {

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

struct SchemaField {
  std::string_view key;
  std::string_view doc;
  bool required = false;
  const core::json::TypeShape* shape = nullptr;  // the field's described type
};

// The schema of a record named `title` with these fields.
nlohmann::json schema_of(std::string_view title, const std::vector<SchemaField>& fields);

// The cached schema for `key`, built by `build` on first use.
const nlohmann::json& cached_schema(const core::json::TypeKey& key, const std::function<nlohmann::json()>& build);

// How many schemas the cache has built (for tests).
std::size_t schema_builds();

template <core::json::ReflectedRecord T>
const nlohmann::json& input_schema() {
  return cached_schema(core::json::type_key<T>(), [] {
    core::json::TypeRegistry registry;
    std::vector<core::json::TypeShape> shapes;
    const auto fields = core::json::record_fields<T>();
    shapes.reserve(fields.size());
    for (const auto& f : fields) shapes.push_back(f.describe(registry));
    std::vector<SchemaField> described;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      if (f.flags.has(core::json::kSkip)) continue;
      const bool optional = f.member_is_optional || f.flags.has(core::json::kOptional);
      described.push_back({f.key, f.doc, !optional, &shapes[i]});
    }
    return schema_of(core::json::detail::Reflection<T>::info.name, described);
  });
}

}  // namespace orvalo::mcp_server
