/*
 * Builds JSON Schema objects from field descriptions and keeps each finished schema in a
 * process-wide cache. input_schema passes the cache a builder that ends in schema_of, and the
 * builder runs only when the record type is not found. Cached entries are not replaced or erased,
 * which is what lets callers hold plain references to them.
 */
#include "mcp_server/schema.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>

namespace orvalo::mcp_server {

namespace cj = ::orvalo::core::json;

namespace {

// The property schema of one field: its type (and format) for a primitive; `nullable` adds "null".
nlohmann::json property_of(const cj::TypeShape& shape, bool nullable) {
  const cj::TypeShape* inner = &shape;
  // One nullable layer is unwrapped so that the type below describes the inner value; the null is
  // added back at the end.
  if (const auto* n = std::get_if<cj::NullableShape>(&shape.kind)) {
    nullable = true;
    inner = n->inner.get();
  }
  nlohmann::json p = nlohmann::json::object();
  std::string type = "string";
  if (const auto* k = std::get_if<cj::PrimitiveKind>(&inner->kind)) {
    using P = cj::PrimitiveKind;
    switch (*k) {
      case P::U8: case P::U16: case P::U32: case P::U64: case P::U128: case P::Usize:
        type = "integer";
        p["format"] = "uint" + std::string(cj::primitive_name(*k)).substr(1);  // u32 -> uint32
        p["minimum"] = 0;
        break;
      case P::I8: case P::I16: case P::I32: case P::I64: case P::I128: case P::Isize: {
        type = "integer";
        std::string f(cj::primitive_name(*k));
        // Replaces the one-letter prefix of the name: i64 becomes int64.
        p["format"] = "int" + f.substr(1);
        break;
      }
      case P::F32: type = "number"; p["format"] = "float"; break;
      case P::F64: type = "number"; p["format"] = "double"; break;
      case P::Bool: type = "boolean"; break;
      case P::Char: case P::String: type = "string"; break;
    }
  }
  // An optional text field gets ["string", "null"], so an explicit null is valid as well as a
  // missing key.
  if (nullable) p["type"] = nlohmann::json::array({type, "null"});
  else p["type"] = type;
  return p;
}

std::atomic<std::size_t> g_builds{0};

}  // namespace

nlohmann::json schema_of(std::string_view title, const std::vector<SchemaField>& fields) {
  nlohmann::json s = {{"$schema", std::string(kSchemaDialect)}, {"title", std::string(title)}, {"type", "object"}};
  if (fields.empty()) return s;
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  for (const auto& f : fields) {
    nlohmann::json p = property_of(*f.shape, !f.required);
    p["description"] = std::string(f.doc);
    properties[std::string(f.key)] = std::move(p);
    if (f.required) required.push_back(std::string(f.key));
  }
  s["properties"] = std::move(properties);
  if (!required.empty()) s["required"] = std::move(required);
  return s;
}

const nlohmann::json& cached_schema(const cj::TypeKey& key, const std::function<nlohmann::json()>& build) {
  static std::shared_mutex lock;
  static std::map<cj::TypeKey, std::unique_ptr<const nlohmann::json>> cache;
  {
    // The shared lock ends with this block. A shared_mutex cannot be upgraded, so asking for the
    // exclusive lock while still holding it would deadlock.
    std::shared_lock reading(lock);
    if (auto it = cache.find(key); it != cache.end()) return *it->second;
  }
  // Built with no lock held, so readers are not blocked meanwhile. Two threads may both build the
  // same schema; try_emplace keeps the first, and only that one is counted.
  auto built = std::make_unique<const nlohmann::json>(build());
  std::unique_lock writing(lock);
  auto [it, inserted] = cache.try_emplace(key, std::move(built));
  if (inserted) g_builds.fetch_add(1, std::memory_order_relaxed);
  return *it->second;
}

std::size_t schema_builds() { return g_builds.load(std::memory_order_relaxed); }

}  // namespace orvalo::mcp_server
