// nlohmann::json for the whole tree: include this in place of
// <nlohmann/json.hpp>. The library's reader, lexer and writer, and both
// value types' own members, are compiled once, in json.cpp, instead of in
// every unit that reads or writes JSON text (a tenth of the code the
// compiler emits, and a few seconds a unit, went to them).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// What json.cpp compiles: KIND is `template` there and `extern template`
// everywhere else. Other input types and value types still compile where
// they are used.
#define OVANTI_BASE_JSON_INSTANCES(KIND)                                                              \
  KIND class nlohmann::basic_json<>;                                                                  \
  KIND class nlohmann::basic_json<nlohmann::ordered_map>;                                             \
  KIND class nlohmann::detail::serializer<nlohmann::json>;                                            \
  KIND class nlohmann::detail::serializer<nlohmann::ordered_json>;                                    \
  KIND class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                   \
  KIND class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;                           \
  KIND class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                          \
  KIND class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;                  \
  KIND class nlohmann::detail::lexer<nlohmann::json, ovanti_base::json_text_input>;                   \
  KIND class nlohmann::detail::lexer<nlohmann::json, ovanti_base::json_chars_input>;                  \
  KIND class nlohmann::detail::lexer<nlohmann::ordered_json, ovanti_base::json_text_input>;           \
  KIND class nlohmann::detail::parser<nlohmann::json, ovanti_base::json_text_input>;                  \
  KIND class nlohmann::detail::parser<nlohmann::json, ovanti_base::json_chars_input>;                 \
  KIND class nlohmann::detail::parser<nlohmann::ordered_json, ovanti_base::json_text_input>;

namespace ovanti_base {

// The inputs the tree parses from: a std::string, and characters in memory
// (a literal, a string_view's data).
using json_text_input = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using json_chars_input = nlohmann::detail::iterator_input_adapter<const char*>;

}  // namespace ovanti_base

#ifndef OVANTI_BASE_JSON_HERE
OVANTI_BASE_JSON_INSTANCES(extern template)
#endif
