/*
 * Reads TOML text into the sample types and checks the value, the dotted paths of keys that were
 * not read, and the message and place of a refusal. from_toml goes from text to value in one call,
 * while read_toml and toml_place work on a table parsed beforehand and give the key and offset
 * apart from the message. TomlWords picks between JSON's words, the default, and TOML's own. Two
 * helpers turn the writer's JSON into TOML for the round trip.
 */
#include <string>

#include <gtest/gtest.h>

#include "ovanti-serial/tests/samples.hpp"
#include "ovanti-serial/toml.hpp"

// Designated initialisers name only the members a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace samples {
namespace {

using ovanti_serial::json;

// A JSON value as TOML: top-level keys as lines, everything below inline.
// TOML has no null: a null member is left out, which reads back as absent.
std::string inline_toml(const json& j) {
  if (j.is_object()) {
    std::string out = "{";
    // A flag and not the position decides on the comma, because the members before may all be null
    // and skipped: {"a": null, "b": 1} gives { "b" = 1 }.
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it->is_null()) continue;
      out += (first ? " " : ", ") + json(it.key()).dump() + " = " + inline_toml(*it);
      first = false;
    }
    return out + " }";
  }
  if (j.is_array()) {
    std::string out = "[";
    // Items must not be null: unlike a member, an item is not skipped here, and TOML has no word
    // for it.
    for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + inline_toml(j[i]);
    return out + "]";
  }
  // JSON and TOML share the spelling of these numbers, booleans and strings, and the escapes keep
  // a line break in a string from splitting the line.
  return ovanti_serial::dump(j);
}

// Takes an object. No table header is written, so a later key cannot fall into an earlier table
// and the order of keys is free.
std::string document(const json& j) {
  std::string out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!it->is_null()) out += json(it.key()).dump() + " = " + inline_toml(*it) + "\n";
  return out;
}

TEST(Toml, RoundTripsThroughTheSameDescription) {
  // take is left unset, so it is null in the JSON, dropped by inline_toml and read back as none.
  // future is no known kind and has to come back through the catch-all, with depth kept as the
  // JSON text [1,2].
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
               Row{.name = "odd", .kind = ovanti_serial::UnknownKind{"future", {{"depth", "[1,2]"}}}}},
      .source = Tempo{124.0},
      .specs = {Spec{7u}, Spec{Named{"n", 2}}},
      .at = SwitchAt::next_bar,
  };
  auto j = ovanti_serial::to_json(m);
  ASSERT_TRUE(j);
  // u64 beyond i64 has no TOML form: keep that one to JSON.
  (*j)["peers"][0]["size_bytes"] = 5;
  // m is compared as a whole further down, so it has to follow the change to the JSON.
  m.peers[0].size_bytes = 5;
  const std::string text = document(*j);
  auto read = ovanti_serial::from_toml<Mesh>(text);
  ASSERT_TRUE(read) << read.error().to_string() << "\n" << text;
  EXPECT_EQ(read->value, m) << text;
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
  auto read = ovanti_serial::from_toml<Mesh>(text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value.at, SwitchAt::next_beat);
  EXPECT_EQ(read->value.peers.at(0).labels.size(), 2u);
  // A path has no index, so colour in both peers is listed twice under one name. Only the
  // outermost unread key counts: peers.extra, not peers.extra.deep. Not in the list are the keys
  // of labels, a map that takes any key, and the note of teleport.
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
    auto read = ovanti_serial::from_toml<Mesh>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), c.message) << c.text;
  }
  // A syntax error is the TOML parser's own.
  auto bad = ovanti_serial::from_toml<Mesh>("source = \n");
  ASSERT_FALSE(bad);
  // Just the place is compared, as the words after it belong to the parser.
  EXPECT_TRUE(bad.error().to_string().starts_with("line 1, column")) << bad.error().to_string();
}

// Offsets count from 0: [peer] with its line break takes 7, name = "a" with its own 11, and port =
// with the space after it 7, so -1 stands at 25. peer = ["a"] is refused at length 2 since an
// array fills the fields by position: name has index 0, port at 1 has a default, take at 2 has
// none.
TEST(Toml, InTomlsOwnWordsWithTheKeyAndPlaceOfTheRefusal) {
  struct Case {
    const char* text;
    const char* message;
    const char* key;
    std::size_t offset;
  } cases[] = {
      {"trim = 70000\n", "invalid value: integer `70000`, expected -32768..=32767", "trim", 7},
      {"trim = \"x\"\n", "invalid type: a string, expected an integer", "trim", 7},
      {"trim = 1.5\n", "invalid type: a float, expected an integer", "trim", 7},
      {"[peer]\nname = \"a\"\nport = -1\n", "invalid value: integer `-1`, expected 0..=65535", "peer.port",
       25},
      {"[peer]\nname = \"a\"\nport = true\n", "invalid type: a boolean, expected an unsigned integer",
       "peer.port", 25},
      {"[peer]\nname = \"a\"\nclock = \"soon\"\n",
       "unknown variant `soon`, expected `link`, `mesh` or `free`", "peer.clock", 26},
      // An enumeration's table names one value and holds nothing; a record's
      // array holds every value that has no default.
      {"[peer]\nname = \"a\"\nclock = { link = 1 }\n", "invalid type: an integer, expected an empty table",
       "peer.clock.link", 35},
      {"[peer]\nname = \"a\"\nclock = { link = {}, free = {} }\n",
       "invalid value: a table of 2 keys, expected a table of one key", "peer.clock", 26},
      {"peer = [\"a\"]\n", "invalid length 2, expected struct Peer with 12 elements", "peer", 7},
      {"peer = 3\n", "invalid type: an integer, expected a table", "peer", 7},
      {"[peer]\nname = \"a\"\ntags = \"x\"\n", "invalid type: a string, expected an array", "peer.tags", 25},
      {"[peer]\nname = \"a\"\nlabels = 1\n", "invalid type: an integer, expected a table", "peer.labels", 27},
      {"[peer]\nport = 1\n", "missing field `name`", "peer", 0},
      {"devices = 3\n", "invalid type: an integer, expected a table", "devices", 10},
      {"trim = 1979-05-27\n", "invalid type: a date-time, expected an integer", "trim", 7},
      {"[peer]\nname = 1979-05-27T07:32:00Z\n", "invalid type: a date-time, expected a string", "peer.name",
       14},
  };
  for (const auto& c : cases) {
    auto table = ovanti_toml::data::read(c.text);
    ASSERT_TRUE(table) << c.text;
    // The parsed table is kept because toml_place needs it, together with the reader, to find the
    // place of the refusal.
    auto read = ovanti_serial::read_toml<Settings>(*table, ovanti_serial::TomlWords::toml);
    ASSERT_FALSE(read.value) << c.text;
    EXPECT_EQ(read.reader.message(), c.message) << c.text;
    auto place = ovanti_serial::toml_place(read.reader, *table);
    EXPECT_EQ(place.key, c.key) << c.text;
    EXPECT_EQ(place.offset, c.offset) << c.text;
  }
  // The JSON words stay the default.
  auto json_words = ovanti_serial::from_toml<Settings>("trim = 70000\n");
  ASSERT_FALSE(json_words);
  // Column 8 is the offset 7 of the first case above: one counts from 1, the other from 0.
  EXPECT_EQ(json_words.error().to_string(), "line 1, column 8: invalid value: integer `70000`, expected i16");
}

TEST(Toml, AnEnumerationAsATableOfItsWord) {
  auto read = ovanti_serial::from_toml<Device>("edge = { down = {} }\n");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value.edge, Edge::down);
  EXPECT_TRUE(read->unread.empty());
  // A header without keys makes an empty table, so this equals edge = { up = {} }.
  auto table = ovanti_serial::from_toml<Device>("[edge.up]\n");
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->value.edge, Edge::up);
  auto refused = ovanti_serial::from_toml<Device>("edge = { down = { x = 1 } }\n");
  ASSERT_FALSE(refused);
  // The place is that of the inner table, which must be empty, and not of the key x in it.
  EXPECT_EQ(refused.error().to_string(), "line 1, column 17: invalid type: map, expected unit");
  EXPECT_FALSE(ovanti_serial::from_toml<Device>("edge = 1\n"));
  // JSON has null for that: an empty object stays refused there.
  EXPECT_FALSE(ovanti_serial::from_json<Device>(json::parse(R"({"edge":{"down":{}}})")));
}

TEST(Toml, InTomlsOwnWordsARecordIsATableOrAnArrayAndAnEnumerationItsNameOrItsTable) {
  // Three ways to write a Device: an array in declared order, edge then level; an inline table;
  // and a header alone, which makes down an empty table in edge. b and c give no level and get 0.
  const char* text = R"(devices.a = ["down", 3]
devices.b = { edge = { down = {} } }
[devices.c.edge.down]
)";
  auto read = ovanti_serial::from_toml<Settings>(text, ovanti_serial::TomlWords::toml);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value.devices, (std::map<std::string, Device>{{"a", Device{Edge::down, 3}},
                                                                {"b", Device{Edge::down, 0}},
                                                                {"c", Device{Edge::down, 0}}}));
  EXPECT_TRUE(read->unread.empty());
  // Never by its position, which only JSON in disguise reads.
  auto position = ovanti_serial::from_toml<Device>("edge = 0\n", ovanti_serial::TomlWords::toml);
  ASSERT_FALSE(position);
  EXPECT_EQ(position.error().to_string(), "line 1, column 8: invalid type: an integer, expected a string");
}

TEST(Toml, EntriesThatStandAloneAreSkippedWhenRefused) {
  // bad fails on an unknown word and late on 300, which is more than a uint8_t holds. Both are
  // dropped without failing the read, and stray goes with its entry.
  const char* text = R"(folder = "/a/b"
[devices.bad]
edge = "sideways"
stray = 1
[devices.good]
edge = "down"
extra = 2
[other]
q = 1
[devices.late]
edge = "up"
level = 300
[devices.later]
edge = "up"
odd = 3
)";
  for (auto words : {ovanti_serial::TomlWords::json, ovanti_serial::TomlWords::toml}) {
    auto read = ovanti_serial::from_toml<Settings>(text, words);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->value.folder, std::filesystem::path("/a/b"));
    EXPECT_EQ(read->value.devices,
              (std::map<std::string, Device>{{"good", Device{Edge::down, 0}}, {"later", Device{Edge::up, 0}}}));
    // In document order, none of a skipped entry's keys among them.
    EXPECT_EQ(read->unread, (std::vector<std::string>{"devices.good.extra", "other", "devices.later.odd"}));
  }
  auto json = ovanti_serial::to_json(Settings{.folder = "/x", .devices = {{"d", Device{}}}});
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["folder"], "/x");
  auto back = ovanti_serial::from_json<Settings>(*json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->folder, std::filesystem::path("/x"));
}

TEST(Toml, AReadOnlyTypeReadsLikeAnyOther) {
  auto read = ovanti_serial::from_toml<Knob>("name = \"cutoff\"\ncc = 300\n", ovanti_serial::TomlWords::toml);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "line 2, column 6: invalid value: integer `300`, expected 0..=255");
  auto knob = ovanti_serial::from_toml<Knob>("name = \"cutoff\"\ncc = 74\nx = 1\n");
  ASSERT_TRUE(knob) << knob.error().to_string();
  EXPECT_EQ(knob->value, (Knob{"cutoff", 74}));
  EXPECT_EQ(knob->unread, std::vector<std::string>{"x"});
  // cc is missing here, which is no refusal because the field is defaulted.
  EXPECT_EQ(ovanti_serial::from_json<Knob>(ovanti_serial::json{{"name", "a"}})->name, "a");
}

}  // namespace
}  // namespace samples
