/*
 * Checks reading `Mesh` from TOML: a full round trip, the list of keys nothing read, and the exact
 * text of refusals. The round trip goes from value to JSON through `to_json`, from JSON to text
 * through `document` and `inline_toml`, and back through `from_toml`. The other two tests read
 * handwritten text, whose order and spacing decide the expected results.
 */
#include <string>

#include <gtest/gtest.h>

#include "ovanti-record/tests/samples.hpp"
#include "ovanti-record/toml.hpp"

// Designated initialisers name only the members a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace samples {
namespace {

using ovanti_record::json;

// A JSON value as TOML: top-level keys as lines, everything below inline.
// TOML has no null: a null member is left out, which reads back as absent.
std::string inline_toml(const json& j) {
  if (j.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      // `first` changes only when a member is written, so a skipped null in front leaves no stray
      // comma.
      if (it->is_null()) continue;
      // Dumping the key as a JSON string quotes it, so a key with a dot or a space stays one TOML
      // key.
      out += (first ? " " : ", ") + json(it.key()).dump() + " = " + inline_toml(*it);
      first = false;
    }
    return out + " }";
  }
  if (j.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + inline_toml(j[i]);
    return out + "]";
  }
  return ovanti_record::dump(j);
}

// Gives one line a key, such as `"fps" = 25`; lists of tables also stay on their key's line, as
// inline arrays.
std::string document(const json& j) {
  std::string out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!it->is_null()) out += json(it.key()).dump() + " = " + inline_toml(*it) + "\n";
  return out;
}

TEST(Toml, RoundTripsThroughTheSameDescription) {
  Mesh m{
      .peers = {Peer{.name = "a",
                     .delay_ms = 2.5,
                     .tags = {"x"},
                     .solo = true,
                     .size_bytes = 18446744073709551615ull,
                     .clock = ClockSource::free,
                     .gain = 0.1f,
                     .labels = {{"k", "v\n\"q\""}},
                     .count = 4}},
      .fps = Fps{25},
      .rows = {Row{.name = "mic", .offset_ms = -1.5, .kind = Hardware{3}},
               Row{.name = "odd", .kind = ovanti_record::UnknownKind{"future", {{"depth", "[1,2]"}}}}},
      .source = Tempo{124.0},
      .specs = {Spec{7u}, Spec{Named{"n", 2}}},
      .at = SwitchAt::next_bar,
  };
  auto j = ovanti_record::to_json(m);
  ASSERT_TRUE(j);
  // u64 beyond i64 has no TOML form: keep that one to JSON.
  (*j)["peers"][0]["size_bytes"] = 5;
  // The expected value changes along with the JSON, or the comparison below would fail on this
  // field.
  m.peers[0].size_bytes = 5;
  const std::string text = document(*j);
  auto read = ovanti_record::from_toml<Mesh>(text);
  ASSERT_TRUE(read) << read.error().to_string() << "\n" << text;
  EXPECT_EQ(read->value, m) << text;
  // Each key that was written must also be claimed by the description on the way back.
  EXPECT_TRUE(read->unread.empty());
}

TEST(Toml, ListsTheKeysNotReadByDottedPath) {
  const char* text = R"(source = "off"
stray = 1
at = "beat"

[fps_table]
x = 1

[[peers]]
name = "a"
gain = 1
colour = "red"
labels = { any = "kept", other = "too" }

[[peers]]
name = "b"
gain = 2
colour = "blue"
extra = { deep = 1 }

[[rows]]
name = "mic"
offset_ms = 0
kind = "hardware"
channel = 1
note = "x"

[[rows]]
name = "future"
offset_ms = 0
kind = "teleport"
note = "kept by the catch-all"
)";
  auto read = ovanti_record::from_toml<Mesh>(text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value.at, SwitchAt::next_beat);
  EXPECT_EQ(read->value.peers.at(0).labels.size(), 2u);
  // Paths carry no list index, so `peers.colour` appears once for each of the two peers. An unread
  // table is named once, without its contents: `fps_table`, not `fps_table.x`. The `labels`
  // entries and the `note` of the unknown row kind are absent because a map and a catch-all took
  // them. The comparison also fixes the order.
  EXPECT_EQ(read->unread, (std::vector<std::string>{"stray", "fps_table", "peers.colour", "peers.colour",
                                                    "peers.extra", "rows.note"}));
}

TEST(Toml, RefusalsCarryTheLineAndColumnOfTheValue) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"source = \"off\"\n[[peers]]\nname = \"a\"\ngain = 1\n\n[[peers]]\nname = \"b\"\ngain = 1\nport =   "
       "70000\n",
       "line 9, column 10: invalid value: integer `70000`, expected u16"},
      {"source = \"off\"\nfps = 1.5\n", "line 2, column 7: invalid type: floating point `1.5`, expected u32"},
      {"source = \"off\"\n\n[[peers]]\ngain = 1\n", "line 3, column 1: missing field `name`"},
      {"source = { osc = 5 }\n", "line 1, column 18: invalid type: integer `5`, expected a string"},
      {"source = \"off\"\nat = \"soon\"\n",
       "line 2, column 6: unknown variant `soon`, expected one of `now`, `beat`, `next_beat`, `bar`, "
       "`next_bar`"},
      {"at = \"now\"\n", "line 1, column 1: missing field `source`"},
  };
  for (const auto& c : cases) {
    auto read = ovanti_record::from_toml<Mesh>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), c.message) << c.text;
  }
  // A syntax error is the TOML parser's own.
  auto bad = ovanti_record::from_toml<Mesh>("source = \n");
  ASSERT_FALSE(bad);
  // Only the start is compared, as the rest of the wording belongs to the parser.
  EXPECT_TRUE(bad.error().to_string().starts_with("line 1, column")) << bad.error().to_string();
}

}  // namespace
}  // namespace samples
