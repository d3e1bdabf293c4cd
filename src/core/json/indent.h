// The indented layout of JSON text the writer produced: two spaces per level, one member or
// element per line, ": " after each key, "{}" and "[]" for empty containers. Only the layout
// changes; strings and number forms stay byte for byte ("1700000000000.0", "0.8").
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::core::json {

// `compact` (valid JSON without white space outside strings, as json::encode writes it) laid out
// with two-space indentation.
std::string indent_json(std::string_view compact);

}  // namespace orvalo::core::json
