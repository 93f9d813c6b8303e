// Reading JSON text that came from outside (a page, an agent, a peer, a
// file): the one reader every such text goes through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-base/json.hpp"

namespace ovanti_base {

// How deep a text read with `read_json` may nest. Copying, comparing,
// writing and walking a value recurse once per level, so a text that nests
// deeper than this is refused before a value is built: a hostile text must
// not exhaust a thread's stack.
inline constexpr std::size_t json_depth_limit = 256;

// What becomes of a key that one object names twice.
enum class KeysTwice : unsigned char {
  // The last one stands, as in the library's own reading.
  last_stands,
  // Its value is made a discarded one, for a reader that refuses it
  // ("duplicate field") where it reads that key.
  marked,
  // The whole text is refused ("key \"a\" given twice").
  refused,
};

// The value, or the reader's message in words ("syntax error while parsing
// value - invalid literal; last read: 'h'", "nested deeper than 256
// levels"). Never throws; builds the value one level at a time, never
// recursing.
Result<nlohmann::json> read_json(std::string_view text, KeysTwice twice = KeysTwice::last_stands);

// The message `read_json` gives for a text nested deeper than the limit.
std::string json_too_deep();

}  // namespace ovanti_base
