// The JSON library's parser, lexer, serializer and value type compiled once for the whole core.
//
// Nearly every source of the core reads or writes nlohmann::json, and each used to compile its own
// optimised copy of these templates: about a third of the core's object code and of the time spent
// generating it. The declarations below tell every source that sees them to call the one copy that
// cmake/json_instantiations.cpp makes (in the core library, which every user of this header links).
// The core's modules and the test programs see this header through their precompiled header
// (cmake/TestPrograms.cmake); a source compiled without it keeps a copy of its own, as before, and
// the linker folds the copies: nothing changes but the time the build takes.
//
// Only the forms the sources use are listed: the value types json and ordered_json, and the
// parser of a std::string or of a character range (what json::parse is given in the tree).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// `prefix` is `extern` for the declarations and empty for the one definition.
#define ORVALO_JSON_INSTANTIATIONS(prefix)                                                           \
  prefix template class nlohmann::basic_json<>;                                                      \
  prefix template class nlohmann::basic_json<nlohmann::ordered_map>;                                 \
  prefix template class nlohmann::detail::serializer<nlohmann::json>;                                \
  prefix template class nlohmann::detail::serializer<nlohmann::ordered_json>;                        \
  prefix template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                       \
  prefix template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;               \
  prefix template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;              \
  prefix template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;      \
  prefix template class nlohmann::detail::lexer<nlohmann::json, orvalo::json_forms::chars>;                  \
  prefix template class nlohmann::detail::lexer<nlohmann::json, orvalo::json_forms::string>;                 \
  prefix template class nlohmann::detail::lexer<nlohmann::ordered_json, orvalo::json_forms::string>;         \
  prefix template class nlohmann::detail::parser<nlohmann::json, orvalo::json_forms::chars>;                 \
  prefix template class nlohmann::detail::parser<nlohmann::json, orvalo::json_forms::string>;                \
  prefix template class nlohmann::detail::parser<nlohmann::ordered_json, orvalo::json_forms::string>;

// The two input forms json::parse builds: a range of characters (const char*, std::string_view)
// and a std::string's iterators.
namespace orvalo::json_forms {
using chars = nlohmann::detail::iterator_input_adapter<const char*>;
using string = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
}  // namespace orvalo::json_forms

ORVALO_JSON_INSTANTIATIONS(extern)
