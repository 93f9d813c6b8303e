/*
 * Tests how record types are written to JSON and read back, pinning the exact output and error
 * texts. Both directions have two routes, one through a parsed json value and one straight between
 * text and record, and the writing helper and the agreement tests hold the two routes to the same
 * result, errors included. The small helpers at the top turn a read or a write into a plain string
 * or value, so that most cases become one comparison. The record types come from the samples
 * header; the fields, defaults and orders expected here have to change together with them. Random
 * edits of written texts extend the hand-made reading cases, from a fixed seed so that a failure
 * repeats.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

// Designated initialisers name only the members a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ovanti-serial/json.hpp"
#include "ovanti-serial/tests/samples.hpp"

namespace samples {
namespace {

using ovanti_serial::dump;
using ovanti_serial::json;

template <class T>
std::string read_error(const char* text) {
  // This takes the value route: the text is parsed first and the record reader then works on the
  // parsed value. An accepted input comes back as "<read>", so a case that expected a refusal
  // fails with a readable difference.
  auto r = ovanti_serial::from_json<T>(json::parse(text));
  return r ? std::string("<read>") : r.error().to_string();
}

// Through the value, and checked against the text written straight from
// the record: every written case below holds for both writers.
template <class T>
std::string write_text(const T& value) {
  auto j = ovanti_serial::to_json(value);
  std::string via_value = j ? dump(*j) : "<error> " + j.error().to_string();
  // Refusals are compared too, since each side turns its error into "<error> ..." text before the
  // comparison. The check is an EXPECT, so the caller still gets the value route's text after a
  // mismatch.
  auto direct = ovanti_serial::to_json_text(value);
  EXPECT_EQ(direct ? *direct : "<error> " + direct.error().to_string(), via_value);
  return via_value;
}

// Reads text that must be accepted. On a refusal the test is marked failed with the input and the
// error, and a default T is returned so that the caller's own comparisons still run; T therefore
// has to be default constructible.
template <class T>
T read_ok(const char* text) {
  auto r = ovanti_serial::from_json<T>(json::parse(text));
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : T{};
}

// One input and the exact text its read must give. The call-words table also uses it for inputs
// that are accepted, with "<read>" as the message.
struct ErrorCase {
  const char* input;
  const char* message;
};

TEST(Read, RefusesWithTheExactTexts) {
  // Most rows supply name, take and gain so that the field under test is the one that fails.
  // Leaving out `take` is no error in an object: {"name":"a"} lacks both take and gain, yet gain
  // is named. In an array it does count: ["a"] stops at index 2, which is take, and ["a",1,null]
  // at index 8, which is gain, the fields between them having defaults. The integer
  // 18446744073709551616 is one past the u64 range, so it arrives as a floating point number and
  // is refused by type, not by value.
  const ErrorCase peer_cases[] = {
      // missing: the first in declared order, after every value was read
      {R"({})", "missing field `name`"},
      {R"({"port":1})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `gain`"},
      {R"({"name":"a","take":null,"port":"x"})", "invalid type: string \"x\", expected u16"},
      // keys are visited in byte order: `gain` is refused before `port`
      {R"({"port":-1,"gain":"loud","name":"a","take":null})", "invalid type: string \"loud\", expected f32"},
      // integer width, sign, fraction and exponent
      {R"({"name":"a","take":null,"gain":1,"port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"name":"a","take":null,"gain":1,"port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"a","take":null,"gain":1,"port":1.0})", "invalid type: floating point `1.0`, expected u16"},
      {R"({"name":"a","take":null,"gain":1,"port":1e3})",
       "invalid type: floating point `1000.0`, expected u16"},
      {R"({"name":"a","take":null,"gain":1,"size_bytes":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"name":"a","take":null,"gain":1,"count":-3})", "invalid value: integer `-3`, expected usize"},
      // null is refused for a defaulted plain value, admitted for an optional one
      {R"({"name":"a","take":null,"gain":1,"solo":null})", "invalid type: unit value, expected a boolean"},
      {R"({"name":null})", "invalid type: unit value, expected a string"},
      {R"({"name":"a","take":null,"gain":null})", "invalid type: unit value, expected f32"},
      {R"({"name":"a","take":null,"gain":1,"tags":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"a","take":null,"gain":1,"labels":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"a","take":null,"gain":1,"range":[1]})", "invalid length 1, expected an array of length 2"},
      {R"({"name":"a","take":null,"gain":1,"range":[1,2,3]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"name":"a","take":null,"gain":1,"range":{}})", "invalid type: map, expected an array of length 2"},
      {R"({"name":"a","take":null,"gain":1,"solo":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      // the record itself
      {R"(5)", "invalid type: integer `5`, expected struct Peer"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Peer"},
      {R"(true)", "invalid type: boolean `true`, expected struct Peer"},
      {R"("p\"q")", "invalid type: string \"p\\\"q\", expected struct Peer"},
      {R"(null)", "invalid type: unit value, expected struct Peer"},
      // the array form: defaulted fields may be left off the end, others not
      {R"([])", "invalid length 0, expected struct Peer with 12 elements"},
      // the index of the first missing field without a default, past `port`
      {R"(["a"])", "invalid length 2, expected struct Peer with 12 elements"},
      {R"(["a", 1, null])", "invalid length 8, expected struct Peer with 12 elements"},
      {R"(["a",1,null,null,[],false,0,"link",1,[0,1],{},0,"extra"])",
       "invalid length 13, expected fewer elements in array"},
      // enumerations
      {R"({"name":"a","take":null,"gain":1,"clock":"Link"})",
       "unknown variant `Link`, expected one of `link`, `mesh`, `free`"},
      {R"({"name":"a","take":null,"gain":1,"clock":{"link":null,"mesh":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"a","take":null,"gain":1,"clock":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"a","take":null,"gain":1,"clock":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"name":"a","take":null,"gain":1,"clock":{"link":1}})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : peer_cases) EXPECT_EQ(read_error<Peer>(c.input), c.message) << c.input;

  // The rows are split by position: the first three are read as AddParams and the rest as Mesh. A
  // new AddParams row has to go in front, with its own check below and a higher start index for
  // the loop.
  const ErrorCase other_cases[] = {
      {R"([])", "invalid length 0, expected struct AddParams with 3 elements"},
      {R"(["mic",null,null,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"input":"mic","edge":"sideways"})", "unknown variant `sideways`, expected `up` or `down`"},
      {R"({"source":"off","at":"later"})",
       "unknown variant `later`, expected one of `now`, `beat`, `next_beat`, `bar`, `next_bar`"},
      {R"({"source":"dial"})", "unknown variant `dial`, expected one of `off`, `osc`, `tempo`"},
      {R"({"source":"osc"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"source":"tempo"})", "invalid type: unit variant, expected struct variant"},
      {R"({"source":{"off":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"source":{"osc":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"source":{"tempo":{}}})", "missing field `tempo`"},
      {R"({"source":[]})", "invalid type: sequence, expected string or map"},
      {R"({"source":"off","specs":[true]})", "data did not match any variant of untagged enum Spec"},
      {R"({"source":"off","rows":[{"name":"a","offset_ms":0}]})",
       "data did not match any variant of untagged enum Kind"},
      {R"({"source":"off","rows":[{"name":"a","offset_ms":0,"kind":3}]})",
       "data did not match any variant of untagged enum Kind"},
      {R"({"source":"off","rows":[{"name":"a","kind":"silence"}]})", "missing field `offset_ms`"},
      {R"({"source":"off","rows":[["a",0,"silence"]]})", "invalid type: sequence, expected struct Row"},
      {R"({"source":"off","fps":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"source":"off","peers":[{"name":"a","take":null,"gain":"x"}]})",
       "invalid type: string \"x\", expected f32"},
  };
  EXPECT_EQ(read_error<AddParams>(other_cases[0].input), other_cases[0].message);
  EXPECT_EQ(read_error<AddParams>(other_cases[1].input), other_cases[1].message);
  EXPECT_EQ(read_error<AddParams>(other_cases[2].input), other_cases[2].message);
  // Starts after the three AddParams rows; a row on the wrong side of this index would be read as
  // the wrong record and give another message.
  for (std::size_t i = 3; i < std::size(other_cases); ++i)
    EXPECT_EQ(read_error<Mesh>(other_cases[i].input), other_cases[i].message) << other_cases[i].input;
}

TEST(Read, DefaultsOptionalsAndUnknownKeys) {
  // Three rules in one input: the unknown key `extra` is skipped with all it holds, a null
  // `delay_ms` reads as absent, and the fields left out keep their defaults. The value 0.5 is
  // exact in binary, so comparing the float for equality is sound.
  Peer p = read_ok<Peer>(R"({"name":"a","take":null,"gain":0.5,"extra":{"deep":[1,2]},"delay_ms":null})");
  EXPECT_EQ(p, (Peer{.name = "a", .gain = 0.5f}));

  // An array reads like the object; trailing defaulted fields may be left off.
  EXPECT_EQ(read_ok<Peer>(R"(["a",7,"t",null,[],false,0,"mesh",2])"),
            (Peer{.name = "a", .port = 7, .take = "t", .clock = ClockSource::mesh, .gain = 2.0f}));
  EXPECT_EQ(read_ok<AddParams>(R"(["mic",null,null])"), AddParams{.input = "mic"});
  EXPECT_EQ(read_ok<Empty>("[]"), Empty{});
  // The same array that was read as AddParams above is refused once the form is limited to
  // objects. The message then drops the "with 3 elements" ending, which belongs to the array form.
  auto object_only = ovanti_serial::from_json<AddParams>(json::parse(R"(["mic",null,null])"),
                                                         ovanti_serial::Form::object_only);
  // Fatal, because the next line takes error(), which is there to be read only when the result is
  // a refusal.
  ASSERT_FALSE(object_only);
  EXPECT_EQ(object_only.error().to_string(), "invalid type: sequence, expected struct AddParams");
  EXPECT_EQ(read_ok<Empty>(R"({"anything":1})"), Empty{});

  // The full unsigned 64-bit range, aliases and the one-key enum form.
  Peer big = read_ok<Peer>(
      R"({"name":"a","take":null,"gain":1,"size_bytes":18446744073709551615,"clock":{"free":null},"count":12})");
  // The input is 2^64 - 1, which a double cannot hold exactly, so this equality fails if the
  // number passes through floating point anywhere on its way.
  EXPECT_EQ(big.size_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(big.clock, ClockSource::free);
  // `beat` is a second name for next_beat. It is accepted on reading, while the round-trip test
  // shows the main names being written.
  EXPECT_EQ(read_ok<Mesh>(R"({"source":"off","at":"beat"})").at, SwitchAt::next_beat);
}

TEST(Write, FollowsEachWriteRule) {
  // With defaults, delay_ms, tags, solo, size_bytes, clock and labels are left out, but count,
  // gain, name, port, range and take are written whatever they hold, take as null. Leaving a key
  // out is thus a rule of the single field, not of having a default. Keys come in byte order.
  EXPECT_EQ(write_text(Peer{.name = "a"}),
            R"({"count":0,"gain":1.0,"name":"a","port":0,"range":[0.0,1.0],"take":null})");
  // Gives each field that the default record leaves out a value that makes it appear. The gain
  // 0.1f is not exactly 0.1: widened to double it prints as 0.10000000149011612, so the digits
  // expected below are those of the float.
  Peer full{.name = "b",
            .port = 9,
            .take = "t1",
            .delay_ms = 2.5,
            .tags = {"x"},
            .solo = true,
            .size_bytes = 10,
            .clock = ClockSource::mesh,
            .gain = 0.1f,
            .labels = {{"k", "v"}},
            .count = 3};
  EXPECT_EQ(
      write_text(full),
      R"({"clock":"mesh","count":3,"delay_ms":2.5,"gain":0.10000000149011612,"labels":{"k":"v"},"name":"b",)"
      R"("port":9,"range":[0.0,1.0],"size_bytes":10,"solo":true,"tags":["x"],"take":"t1"})");
  // Declared order where text is written straight from the record.
  auto ordered = ovanti_serial::to_ordered_json(full);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(dump(*ordered),
            R"({"name":"b","port":9,"take":"t1","delay_ms":2.5,"tags":["x"],"solo":true,"size_bytes":10,)"
            R"("clock":"mesh","gain":0.10000000149011612,"range":[0.0,1.0],"labels":{"k":"v"},"count":3})");
  // A flattened kind follows the record's own keys, its tag first.
  auto row = ovanti_serial::to_ordered_json(Row{.name = "mic", .offset_ms = 1, .kind = Hardware{3}});
  ASSERT_TRUE(row);
  EXPECT_EQ(dump(*row), R"({"name":"mic","offset_ms":1.0,"kind":"hardware","channel":3})");
  // Here the absent port and edge are written as null, unlike Peer's delay_ms, whose key
  // disappears when it holds nothing.
  EXPECT_EQ(write_text(AddParams{.input = "mic"}), R"({"edge":null,"input":"mic","port":null})");
  EXPECT_EQ(write_text(Empty{}), "{}");
}

TEST(Write, RefusesANonFiniteFloatThatItsReaderWouldRefuse) {
  const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float f : bad) {
    // The bad gain sits in the second peer, so the error path has to carry the index [1]; in the
    // first peer a wrong index that stays at zero would go unnoticed.
    const Mesh m{.peers = {Peer{.name = "a"}, Peer{.name = "b", .gain = f}}};
    auto j = ovanti_serial::to_json(m);
    ASSERT_FALSE(j);
    // The chain runs from the outermost record inwards: record name, field, index, then the field
    // at fault. to_string joins the steps with a colon and a space, as the "Peer: gain: ..." text
    // below shows.
    EXPECT_EQ(j.error().chain().front(), "Mesh");
    EXPECT_EQ(j.error().chain()[1], "peers");
    EXPECT_EQ(j.error().chain()[2], "[1]");
    EXPECT_EQ(j.error().chain()[3], "gain");
    auto direct = ovanti_serial::to_json_text(m);
    ASSERT_FALSE(direct);
    // The direct writer has to report the same path and wording, so a caller cannot tell from the
    // error which of the two writers ran.
    EXPECT_EQ(direct.error().to_string(), j.error().to_string());
  }
  // Two that cannot be written: both writers name the first one declared.
  Peer twice{.name = "a", .gain = std::nanf(""), .range = {std::nanf(""), 0.0f}};
  EXPECT_EQ(write_text(twice), "<error> Peer: gain: NaN is not a finite number and has no JSON form here");
  // An optional float reads null back as absent: that one is written as null.
  Peer p{.name = "a", .delay_ms = std::nan("")};
  // A NaN delay_ms keeps its key with null, whereas an absent delay_ms leaves the key out, so the
  // two texts differ.
  EXPECT_EQ(write_text(p),
            R"({"count":0,"delay_ms":null,"gain":1.0,"name":"a","port":0,"range":[0.0,1.0],"take":null})");
  // The trip is not exact for this one value: NaN goes out as null and comes back as no value at
  // all.
  EXPECT_EQ(read_ok<Peer>(write_text(p).c_str()).delay_ms, std::nullopt);
}

TEST(RoundTrip, NestedRecordsUnionsAndFlattenedKinds) {
  // Covers each way a choice is written: a flattened kind with its tag among the row's keys, an
  // external union as a one-key object, and an untagged one as its bare content. The unknown
  // kind's `depth` is stored as JSON text that is already compact; with extra spaces it would not
  // come back equal, because the text is rebuilt on the way.
  Mesh m{
      .peers = {Peer{.name = "a", .take = "t", .tags = {"x", "y"}, .gain = 0.25f, .range = {0.5f, 2.0f}}},
      .fps = Fps{60},
      .rows = {Row{.name = "mic", .offset_ms = 1.5, .kind = Hardware{3}},
               Row{.name = "net", .kind = Network{.host = "h", .port = 9}},
               Row{.name = "quiet", .kind = Silence{}},
               Row{.name = "odd",
                   .kind = ovanti_serial::UnknownKind{"future", {{"depth", "[1,{\"a\":true}]"}}}}},
      .source = Tempo{124.0},
      .specs = {Spec{7u}, Spec{Named{"n", 2}}},
      .at = SwitchAt::next_bar,
  };
  std::string text = write_text(m);
  EXPECT_EQ(
      text,
      R"({"at":"next_bar","fps":60,"peers":[{"count":0,"gain":0.25,"name":"a","port":0,"range":[0.5,2.0],)"
      R"("tags":["x","y"],"take":"t"}],"rows":[{"channel":3,"kind":"hardware","name":"mic","offset_ms":1.5},)"
      R"({"host":"h","kind":"network","name":"net","offset_ms":0.0,"port":9},)"
      R"({"kind":"silence","name":"quiet","offset_ms":0.0},)"
      R"({"depth":[1,{"a":true}],"kind":"future","name":"odd","offset_ms":0.0}],)"
      R"("source":{"tempo":{"tempo":124.0}},"specs":[7,{"channel":2,"name":"n"}]})");
  // Reads the expected text back and compares whole records, so a field that is written but not
  // read, or the reverse, shows up here. The row of kind `future` must return as the catch-all
  // with its key intact.
  EXPECT_EQ(read_ok<Mesh>(text.c_str()), m);
  // Units of an external union are plain strings.
  EXPECT_EQ(write_text(Mesh{.source = Off{}}), R"({"rows":[],"source":"off"})");
  // A union alternative with content becomes an object with the alternative's name as its one key,
  // while Off above is a bare string. `rows` is written even when empty; peers, fps, specs and at
  // are not.
  EXPECT_EQ(write_text(Mesh{.source = std::string("/a/b")}), R"({"rows":[],"source":{"osc":"/a/b"}})");
}

// Texts that need escaping, keys out of order in a flattened part and in a
// catch-all's keys, maps, paths, text newtypes and every union form: the
// text written straight from each record type is the value path's, byte for
// byte.
TEST(WriteText, MatchesTheValuePathForEveryRecordType) {
  // The spaces after \x7f and \xac are part of the test string but also matter to C++: a hex
  // escape takes in all hex digits that follow, so "\xac" directly before "end" would swallow the
  // e. The bytes \xe2\x82\xac are one three-byte UTF-8 character.
  const std::string awkward = "q\"b\\s/\n\t\x01\x1f\x7f é \xe2\x82\xac end of a long run";
  // Values sit at the ends of their ranges, such as port 65535 and size_bytes 2^64 - 1, or at
  // forms that are easy to print differently, such as -0.0, 1e-7f and 1e-300. Labels and map keys
  // include the awkward text and an empty string, so keys are escaped as well as values.
  Mesh m{.peers = {Peer{.name = awkward,
                        .port = 65535,
                        .take = std::nullopt,
                        .delay_ms = -0.0,
                        .tags = {"", awkward},
                        .solo = true,
                        .size_bytes = 18446744073709551615ull,
                        .clock = ClockSource::free,
                        .gain = 1e-7f,
                        .range = {-3.5f, 1e30f},
                        .labels = {{"z", "1"}, {"a", awkward}, {awkward, ""}},
                        .count = 12}},
         .fps = Fps{0},
         .rows = {Row{.name = "a", .offset_ms = 1e-300, .kind = Network{.host = awkward, .port = 1}},
                  Row{.name = "b",
                      .kind = ovanti_serial::UnknownKind{"zz", {{"aa", "null"}, {"name2", "{\"y\":1,\"x\":[]}"},
                                                               {"zzz", "\"t\""}}}},
                  // Numbers and literals kept as text: a bad one is written as null.
                  Row{.name = "c",
                      .kind = ovanti_serial::UnknownKind{"n",
                                                         {{"a", "0"},
                                                          {"b", "01"},
                                                          {"c", "2"},
                                                          {"d", "123456789012345678"},
                                                          {"e", "12345678901234567890"},
                                                          {"f", "123456789012345678901234"},
                                                          {"g", "-4"},
                                                          {"h", "2.50"},
                                                          {"i", "true"},
                                                          {"j", "fals"},
                                                          {"k", ""}}}}},
         .source = std::string(awkward),
         .specs = {Spec{0u}, Spec{Named{awkward, 4294967295u}}},
         .at = SwitchAt::now};
  // The returned text is dropped on purpose: write_text itself compares the two writers, and that
  // comparison is the whole check in this test.
  write_text(m);
  write_text(Mesh{});
  write_text(Settings{.folder = std::filesystem::path("/a b/c\"d"),
                      .trim = -32768,
                      .devices = {{"pad", Device{Edge::down, 255}}, {"", Device{}}},
                      .peer = Peer{.name = "p"}});
  write_text(Settings{});
  write_text(Tagged{.label = Label{"  x  "}, .shared = Shared::make(awkward), .pace = Pace::fast});
  write_text(Tagged{});
  // From here the unions and small records are written as the whole document, without a
  // surrounding record to supply braces or keys.
  write_text(Gear{Hardware{5}});
  write_text(Gear{Silence{}});
  write_text(Source{Off{}});
  write_text(Source{Tempo{-1.25}});
  // A catch-all with a tag and no other keys, which leaves no separator to write after the tag.
  write_text(Kind{ovanti_serial::UnknownKind{"a", {}}});
  write_text(Empty{});
  write_text(AddParams{.input = awkward, .port = 0, .edge = Edge::up});
}

// The value path alone: strict parse, then the record reader.
template <class T>
ovanti_base::Result<T> through_the_value(std::string_view text) {
  auto value = ovanti_serial::parse_strict(text);
  // The error is wrapped anew because the parse result and the record result have different value
  // types. Its text is kept, so syntax errors can be compared with those of the direct route.
  if (!value) return std::unexpected(value.error());
  return ovanti_serial::from_json<T>(*value);
}

// Tells whether the direct text reader takes the text by itself. It goes around from_json_text, so
// a true result cannot come from any other route. The record that was read is dropped;
// expect_same_read compares the values.
template <class T>
bool read_directly(std::string_view text) {
  T out{};
  return ovanti_serial::TextIn::read_whole(
      text, [&](std::string_view v, ovanti_serial::TextIn& in) { return ovanti_serial_read_text(out, v, in); });
}

// Demands the same verdict first, then the same value or the same error text. It has to return
// void, as gtest's ASSERT macros need, and a failed ASSERT leaves this function but not the test
// that called it.
template <class T>
void expect_same_read(const std::string& text) {
  auto direct = ovanti_serial::from_json_text<T>(text);
  auto value = through_the_value<T>(text);
  // Comes before the branches because they look into both results according to the value route's
  // verdict alone; without agreement one of them would be opened the wrong way.
  ASSERT_EQ(direct.has_value(), value.has_value()) << text;
  if (value) {
    ASSERT_EQ(*direct, *value) << text;
  } else {
    ASSERT_EQ(direct.error().to_string(), value.error().to_string()) << text;
  }
}

// Written records, and those texts with bytes changed, cut, doubled, spaced
// out or escaped: reading straight from text takes what the value path takes,
// as the same value, and refuses what it refuses with the same error.
TEST(ReadText, AgreesWithTheValuePath) {
  Mesh m{.peers = {Peer{.name = "a é", .port = 9, .take = "t", .delay_ms = 2.5, .tags = {"x", "y"},
                        .solo = true, .size_bytes = 7, .clock = ClockSource::mesh, .gain = 0.25f,
                        .range = {0.5f, 2.0f}, .labels = {{"k", "v"}}, .count = 3},
                   Peer{.name = "b"}},
         .fps = Fps{60},
         .rows = {Row{.name = "mic", .offset_ms = 1.5, .kind = Hardware{3}},
                  Row{.name = "net", .kind = Network{.host = "h", .port = 9}},
                  Row{.name = "quiet", .kind = Silence{}},
                  Row{.name = "odd", .kind = ovanti_serial::UnknownKind{"future", {{"depth", "2"}, {"s", "\"x\""}}}}},
         .source = Tempo{124.0},
         .specs = {Spec{7u}, Spec{Named{"n", 2}}},
         .at = SwitchAt::next_bar};
  // The result is dereferenced unchecked, so the three records must hold nothing that the writer
  // refuses, such as a NaN gain.
  const std::string mesh = *ovanti_serial::to_json_text(m);
  const std::string settings = *ovanti_serial::to_json_text(
      Settings{.folder = "/a", .trim = -3, .devices = {{"pad", Device{Edge::down, 7}}}, .peer = Peer{.name = "p"}});
  const std::string tagged = *ovanti_serial::to_json_text(Tagged{.label = Label{" l "}, .shared = Shared::make("s")});
  // The written forms are read straight from their text.
  EXPECT_TRUE(read_directly<Mesh>(mesh));
  EXPECT_TRUE(read_directly<Settings>(settings));
  EXPECT_TRUE(read_directly<Tagged>(tagged));
  // Outer spaces, keys in another order and an unknown key holding nested content must not push
  // the text off the direct route.
  EXPECT_TRUE(read_directly<Mesh>(R"( {"source":"off", "rows":[], "unknown":[1,{"a":null}]} )"));
  expect_same_read<Mesh>(mesh);
  expect_same_read<Settings>(settings);
  expect_same_read<Tagged>(tagged);
  // Hand-made edge cases on the way between the two paths.
  const char* cases[] = {
      R"({"source":"off","rows":[],"fps":60,"fps":61})",     // a field twice
      R"({"source":"off","rows":[],"x":1,"x":2})",           // an unknown key twice
      R"({"source":"off","rows":[{"name":"a","kind":"hardware","channel":1,"channel":2}]})",
      R"({"source":"off","rows":[{"name":"a","kind":"future","d":1,"d":2}]})",
      R"({"source":"off","rows":[{"name":"a","kind":"future","d":[1, 2]}]})",
      R"({"source":"off","rows":[{"name":"a","channel":1}]})",  // no tag
      R"({"source":"off","rows":[{"name":"a","kind":7}]})",
      R"({"source":"off","rows":[["a",1.0,"silence"]]})",
      R"({"source":{"off":null},"rows":[]})",
      R"({"source":{"off":1},"rows":[]})",
      R"({"source":"tempo","rows":[]})",
      R"({"source":{"tempo":{"tempo":1},"osc":"/a"},"rows":[]})",
      R"({"source":{"osc":"/a\/b\n\u0041"},"rows":[]})",
      R"({"source":"off","rows":[],"specs":[4294967296,-1,1.0,"1",null,{"channel":1}]})",
      R"({"source":"off","rows":[],"peers":[{"name":"a","port":-0,"count":1e2,"delay_ms":-0,"gain":1e400}]})",
      R"({"source":"off","rows":[],"peers":[{"name":"\ud83c\udfb5","tags":["\x"]}]})",
      R"({"source":"off","rows":[],"at":"now","fps":{"value":1}})",
      R"({"source":"off","rows":[],"at":{"now":null},"fps":"1"})",
      R"({"source":"off","rows":[],"at":2})",
      R"({"source":"off","rows":[]} x)",
      R"({"source":"off","rows":[],})",
      "{\"source\":\"off\",\"rows\":[],\"peers\":[{\"name\":\"\xff\"}]}",
      "{\"source\":\"off\",\"rows\":[],\"peers\":[{\"name\":\"\t\"}]}",
      "[]",
      "",
      "null",
  };
  // Runs on after a failed case, so one run reports all the hand-made texts that disagree. Each is
  // read as a Mesh, including those that are not objects.
  for (const char* c : cases) expect_same_read<Mesh>(c);

  // The seed is fixed and the engine's output is defined by the standard. Taking remainders
  // instead of library distributions keeps the sequence the same on each platform, so a failing
  // text can be produced again. Adding or removing a draw changes all the texts after it.
  std::mt19937_64 rng(20261231);
  const std::string texts[] = {mesh, settings, tagged};
  // Characters that carry meaning in JSON: brackets, separators, quote, backslash, parts of
  // numbers and letters of the literals. Putting one of them in is more likely to bend the
  // structure than a random byte would be.
  static constexpr char layout[] = "{}[],:\"\\ 0-1.eE9tfnul";
  for (int i = 0; i < 6000; ++i) {
    const int which = static_cast<int>(rng() % 3);
    std::string text = texts[which];
    // One or two edits per round, so the text stays close to a valid one and gets past the first
    // few bytes more often.
    for (auto n = 1 + rng() % 2; n > 0; --n) {
      // Always a valid position, since the text is not empty at this point; the check at the end
      // of the loop body keeps that true for a second edit.
      const std::size_t at = rng() % text.size();
      switch (rng() % 6) {
        case 0:
          // The array's size counts the closing zero byte; subtracting one keeps it out of the
          // draw.
          text[at] = layout[rng() % (sizeof layout - 1)];
          break;
        case 1:
          // Cuts one to three bytes; erase stops at the end of the text when fewer remain.
          text.erase(at, 1 + rng() % 3);
          break;
        case 2:
          // Repeats up to 23 bytes in place, which can double a whole key and its value and so
          // reach the duplicate checks. A length of zero leaves the text as it was.
          text.insert(at, text.substr(at, rng() % 24));
          break;
        case 3:
          text.insert(at, " ");
          break;
        case 4:
          // Any byte value can come up, zero and broken UTF-8 included, which is why the texts
          // travel as std::string and not as C strings.
          text[at] = static_cast<char>(rng());
          break;
        default:
          // Inserts two characters, a backslash and an n: a valid escape inside a string, a syntax
          // error elsewhere.
          text.insert(at, "\\n");
          break;
      }
      // Keeps the size above zero, because the next edit takes a remainder by it.
      if (text.empty()) text = "{";
    }
    // The edited text is read as the record type it was written from, so an edit that leaves it
    // valid still reaches that record's fields.
    if (which == 0) expect_same_read<Mesh>(text);
    if (which == 1) expect_same_read<Settings>(text);
    if (which == 2) expect_same_read<Tagged>(text);
    // A fatal failure inside expect_same_read ends just that call, so the loop has to stop itself.
    // A fatal failure from the hand-made cases counts too and ends the loop after its first round.
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(Read, TaggedKindFallsBackToTheCatchAll) {
  // Puts one row into a minimal mesh and returns a copy of its kind. If the read fails, read_ok
  // returns a mesh without rows, and at(0) then throws instead of reaching past the end.
  auto kind_of = [](const char* row) {
    return read_ok<Mesh>((std::string(R"({"source":"off","rows":[)") + row + "]}").c_str()).rows.at(0).kind;
  };
  // A typed tag whose fields do not fit is kept whole under the same tag.
  Kind k = kind_of(R"({"name":"a","offset_ms":0,"kind":"hardware","channel":"x"})");
  // Fatal, since std::get on the next line throws when another alternative is held.
  ASSERT_TRUE(std::holds_alternative<ovanti_serial::UnknownKind>(k));
  // The value is kept as JSON text, so the string x is stored with its quotes. The row's own name
  // and offset_ms, and the tag itself, are not among the kept keys.
  EXPECT_EQ(std::get<ovanti_serial::UnknownKind>(k),
            (ovanti_serial::UnknownKind{"hardware", {{"channel", "\"x\""}}}));
  // A typed variant may also be named by its position.
  EXPECT_EQ(kind_of(R"({"name":"a","offset_ms":0,"kind":1,"host":"h"})"), Kind{Network{.host = "h"}});
  EXPECT_EQ(kind_of(R"({"name":"a","offset_ms":0,"kind":"network","host":"h"})"), Kind{Network{.host = "h"}});
}

TEST(Read, TaggedUnionFromAnArrayTagFirst) {
  // The tag by name or position, then the alternative's own array form.
  EXPECT_EQ(read_ok<Kind>(R"(["hardware",3])"), Kind{Hardware{3}});
  EXPECT_EQ(read_ok<Kind>(R"([1,"h",9])"), Kind(Network{.host = "h", .port = 9}));
  // A null port reads the same as one left off, so both give a Network with just a host.
  EXPECT_EQ(read_ok<Kind>(R"(["network","h",null])"), Kind{Network{.host = "h"}});
  EXPECT_EQ(read_ok<Kind>(R"(["silence"])"), Kind{Silence{}});
  EXPECT_EQ(read_ok<Kind>(R"(["future"])"), Kind(ovanti_serial::UnknownKind{.tag = "future"}));
  // After the tag, silence skips whatever values follow, whereas hardware refuses a surplus, as
  // the cases below show.
  EXPECT_EQ(read_ok<Gear>(R"(["silence",1,2])"), Gear{Silence{}});
  EXPECT_EQ(read_ok<Gear>(R"({"type":0,"channel":2})"), Gear{Hardware{2}});
  // Lengths in these messages count the values after the tag: ["hardware",1,2] is reported as
  // length 2 and ["hardware"] as length 0.
  const ErrorCase cases[] = {
      {R"([])", "missing field `kind`"},
      {R"(["hardware"])", "invalid length 0, expected struct Hardware with 1 element"},
      {R"(["hardware",1,2])", "invalid length 2, expected fewer elements in array"},
      // A kind this side does not know keeps no positional values.
      {R"(["future",1])", "data did not match any variant of untagged enum Kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Kind>(c.input), c.message) << c.input;
  // Gear has no catch-all, so a tag it does not know is an error that lists the accepted names,
  // where Kind would keep it. With two alternatives the positions are 0 and 1, and 2 is the first
  // one refused.
  const ErrorCase gear_cases[] = {
      {R"([])", "missing field `type`"},
      {R"(["wind"])", "unknown variant `wind`, expected `hardware` or `silence`"},
      {R"([2])", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":5})", "invalid value: integer `5`, expected variant index 0 <= i < 2"},
      {R"([true])", "invalid type: boolean `true`, expected variant identifier"},
      {R"("hardware")", "invalid type: string \"hardware\", expected internally tagged enum Gear"},
  };
  for (const auto& c : gear_cases) EXPECT_EQ(read_error<Gear>(c.input), c.message) << c.input;
  // Parameters inside an envelope take objects only, a tagged one too.
  auto object_only =
      ovanti_serial::from_json<Gear>(json::parse(R"(["silence"])"), ovanti_serial::Form::object_only);
  ASSERT_FALSE(object_only);
  EXPECT_EQ(object_only.error().to_string(), "invalid type: sequence, expected internally tagged enum Gear");
}

// Read in a call's words: what is refused, and where.
std::string call_error(const char* text) {
  // The reader is used directly because the path and the message are needed apart, and the call
  // wording must be switched on before the read starts.
  ovanti_serial::Reader r;
  r.call_words();
  Gear out;
  if (ovanti_serial_read(out, json::parse(text), r)) return "<read>";
  std::string at;
  // Keys become "/key" and indexes "[n]", so a wrong channel gives "/channel" before the message.
  // A refusal of the whole input has an empty path, which is why one expected text begins with a
  // space.
  for (const auto& step : r.error_path()) at += step.is_index ? "[" + std::to_string(step.index) + "]" : "/" + step.key;
  return at + " " + r.message();
}

TEST(Read, InACallsWordsATaggedUnionSkipsOtherNamesAndSaysItsForm) {
  const ErrorCase cases[] = {
      {R"({"type":"hardware","channel":2})", "<read>"},
      // Names no alternative takes are skipped, as outside a call.
      {R"({"type":"hardware","channel":2,"chanel":3})", "<read>"},
      {R"({"type":"silence","x":1})", "<read>"},
      {R"("hardware")", " expected an object with type"},
      {R"({"type":"hardware","channel":"2"})", "/channel invalid type: string \"2\", expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error(c.input), c.message) << c.input;
}

TEST(Read, TextNewtypesAndEnumerationPositions) {
  const Tagged t = read_ok<Tagged>(R"({"label":" \u3000 stage\n","shared":"x","pace":1})");
  // Trimming covers more than ASCII: the input has the ideographic space U+3000 in front as well
  // as ordinary spaces and a line break behind.
  EXPECT_EQ(t.label, Label{"stage"});
  // The "!" is not in the input: the text is changed on its way into Shared, and the changed text
  // is what gets written out below.
  EXPECT_EQ(t.shared.str(), "x!");
  EXPECT_EQ(t.pace, Pace::fast);
  EXPECT_EQ(read_ok<Tagged>(R"({"label":null,"pace":"slow"})").label, std::nullopt);
  EXPECT_EQ(write_text(t), R"({"label":"stage","pace":"fast","shared":"x!"})");
  // Pace is read by position here: 2 is one past the end and is refused by value, while -1 cannot
  // be a position at all and is refused by type.
  const ErrorCase cases[] = {
      {R"({"label":3})", "invalid type: integer `3`, expected a string"},
      {R"({"label":"a","shared":[]})", "invalid type: sequence, expected a string"},
      {R"({"label":"a","pace":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"label":"a","pace":-1})", "invalid type: integer `-1`, expected string or map"},
      // An enumeration without positions keeps refusing numbers.
      {R"({"label":"a","pace":{"fast":{}}})", "invalid type: map, expected unit"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Tagged>(c.input), c.message) << c.input;
  EXPECT_EQ(read_error<Device>(R"({"edge":1})"), "invalid type: integer `1`, expected string or map");
}

TEST(ReadText, RefusesAFieldGivenTwice) {
  using ovanti_serial::from_json_text;
  // The repeated key has another field between its two uses, so comparing neighbouring keys would
  // not find it.
  auto twice = from_json_text<AddParams>(R"({"input":"a","port":1,"input":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "duplicate field `input`");
  // An unknown key given twice is still skipped, nested objects too.
  auto r = from_json_text<AddParams>(R"({"x":1,"x":2,"input":"a","y":{"z":1,"z":2}})");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful read.
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->input, "a");
  EXPECT_EQ(from_json_text<Mesh>(R"({"source":"off","peers":[{"name":"a","name":"b"}]})").error().to_string(),
            "duplicate field `name`");
  // For an unknown kind the extra keys are kept, so a repeat among them is refused, unlike a
  // repeat among keys that are skipped.
  EXPECT_EQ(
      from_json_text<Mesh>(R"({"source":"off","rows":[{"name":"a","offset_ms":0,"kind":"x","k":1,"k":2}]})")
          .error()
          .to_string(),
      "duplicate field `k`");
  // The input stops where a value should begin. Only the refusal is checked, not its wording.
  EXPECT_FALSE(from_json_text<AddParams>(R"({"input":)"));
  // Deep nesting is refused before anything recurses over it.
  std::string deep = R"({"input":"a","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets are balanced and sit under an unknown key, so depth is the one thing wrong with
  // this text, and the limit holds even for content that would be skipped.
  EXPECT_EQ(from_json_text<AddParams>(deep).error().to_string(), "nested deeper than 256 levels");
}

TEST(Dump, WritesFloatsInTheirShortestForm) {
  json j = {{"a", 2.0}, {"b", 1e16}, {"c", 0.1}, {"d", -0.0}, {"e", "q\"\n\x01"}, {"f", nullptr}, {"g", 5}};
  EXPECT_EQ(dump(j), R"({"a":2.0,"b":1e16,"c":0.1,"d":-0.0,"e":"q\"\n\u0001","f":null,"g":5})");
  // Negative zero compares equal to zero, so its sign is checked by the text above and not by this
  // round trip.
  EXPECT_EQ(json::parse(dump(j)), j);
}

}  // namespace
}  // namespace samples
