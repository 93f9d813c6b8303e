// Keys that moved to another file or place over time: found in a text with
// their lines, taken out before the typed reader sees the text (so that a
// key at an old place never makes a file unreadable), and worded with where
// they live now. The file on disk is never changed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/config/doc.hpp"

namespace zelmor::config::keys {

enum class RuleKind : std::uint8_t { Top, TopRows, InDest, InInput, InChannel, InTable, InVideo, InPlugin };

enum class LivesIn : std::uint8_t { Machine, Inputs, Outputs, Routing, Vibe, Mappings };

struct Rule {
  RuleKind kind;
  std::string_view name;
  std::optional<std::string_view> second;  // InTable: the key inside `name`
  std::optional<std::string_view> hint;
  LivesIn lives;
};

using Rules = std::span<const Rule>;

// The rule lists of each document's reader.
Rules machine_moved();
Rules machine_layer_keys();
Rules inputs_moved();
Rules outputs_moved();
Rules vibe_moved();
Rules routing_moved();

// The names of the layers in force; none shows as "default".
struct LayerNames {
  std::optional<std::string> vibe;
  std::optional<std::string> inputs;
  std::optional<std::string> outputs;
  std::optional<std::string> mappings;
  bool operator==(const LayerNames&) const = default;
};

struct FoundAt {
  enum class Kind { Top, InRow, InChannel, InTable };
  Kind kind = Kind::Top;
  std::string table;       // Top: the key; InRow: dest/input/video/plugin; InTable: the table
  std::size_t row = 0;     // InRow: the row; InChannel: the input row
  std::size_t channel = 0; // InChannel: the channel row within that input
  std::string key;         // the key removed (InRow, InChannel, InTable)
  bool operator==(const FoundAt&) const = default;
};

struct Found {
  FoundAt at;
  std::string display;
  std::size_t line = 0;
  std::optional<std::string> hint;
  LivesIn lives = LivesIn::Machine;
  bool operator==(const Found&) const = default;
};

// The moved keys of one list in a text, sorted by line (stable). A text that
// is not TOML has none.
std::vector<Found> find(std::string_view text, Rules rules);

struct Stripped {
  std::string text;
  std::vector<Found> found;
  // `text` read, when it reads: a reader takes it instead of reading the
  // text again.
  std::optional<doc::Document> document;
};

// The text without the moved keys of every list, and what was found (sorted
// by line; a find repeating the line and display of the one before dropped).
// With `keep_positions` the removed text is blanked instead (for reading,
// so that messages name the lines and columns of the file as written).
Stripped strip(std::string_view text, std::span<const Rules> lists, bool keep_positions = false);
Stripped strip(std::string_view text, std::initializer_list<Rules> lists, bool keep_positions = false);
// The same of a text already read: `read` is the reading of its text.
Stripped strip(doc::Document read, std::span<const Rules> lists, bool keep_positions = false);

// Where a key lives now, as a path the user recognises.
std::string path(LivesIn lives, const LayerNames& names);

// "{} (lives in {}, {})", or without a hint "{} (lives in {})".
std::string note(const Found& found, const LayerNames& names);

// One line per find: "  line {}: {} → {}", the hint in parentheses.
std::string listing(const std::vector<Found>& found, const LayerNames& names);

}  // namespace zelmor::config::keys
