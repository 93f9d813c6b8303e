/*
 * Checks the JSON Schema that schema_of builds from the sample descriptions, mostly against
 * hand-written documents. Both sides are parsed JSON there, so spacing in the literals does not
 * matter; where the written text itself counts, dump is compared instead. One test walks a whole
 * document to match definitions with references, and the last feeds small schemas straight to
 * admit_null, which makes a schema accept null as well.
 */
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-serial/json.hpp"
#include "ovanti-serial/tests/samples.hpp"

namespace samples {
namespace {

using ovanti_serial::json;
using ovanti_serial::schema_of;

// port is defaulted and written each time, so it shows its default of 0; tags is defaulted but
// left out when empty, so it shows none. take is neither required nor defaulted, because an
// optional may be missing.
TEST(Schema, StateLikeRecordAsWrittenByHand) {
  // Defaults only where the reader defaults and the writer always writes;
  // "required" in declared order, everything else sorted.
  const json expected = json::parse(R"({
    "$defs": {"ClockSource": {"description": "Where the beat comes from.", "oneOf": [
      {"const": "link", "description": "The Link session.", "type": "string"},
      {"const": "mesh", "description": "Another hub.", "type": "string"},
      {"const": "free", "description": "Our own clock.", "type": "string"}]}},
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "description": "One peer.",
    "properties": {
      "clock": {"$ref": "#/$defs/ClockSource", "description": "Its clock."},
      "count": {"default": 0, "description": "How many.", "maximum": 18446744073709551615, "minimum": 0, "type": "integer"},
      "delay_ms": {"description": "Its delay.", "type": ["number", "null"]},
      "gain": {"description": "Linear gain.", "maximum": 3.4028234663852886e+38, "minimum": -3.4028234663852886e+38, "type": "number"},
      "labels": {"additionalProperties": {"type": "string"}, "description": "Labels by key.", "type": "object"},
      "name": {"description": "Its name.", "type": "string"},
      "port": {"default": 0, "description": "Its port.", "maximum": 65535, "minimum": 0,
               "type": "integer"},
      "range": {"default": [0.0, 1.0], "description": "Low and high.", "items": {"maximum": 3.4028234663852886e+38, "minimum": -3.4028234663852886e+38, "type": "number"},
                "maxItems": 2, "minItems": 2, "type": "array"},
      "size_bytes": {"description": "Bytes so far.", "maximum": 18446744073709551615, "minimum": 0, "type": "integer"},
      "solo": {"type": "boolean"},
      "tags": {"description": "Its tags.", "items": {"type": "string"}, "type": "array"},
      "take": {"description": "The take, null when none.", "type": ["string", "null"]}
    },
    "required": ["name", "gain"],
    "title": "Peer",
    "type": "object"
  })");
  const json schema = schema_of<Peer>();
  EXPECT_EQ(schema, expected) << schema.dump(1);
  // Equality of parsed values says nothing about the written text, so its first 28 characters are
  // compared as well: $defs comes first, with no spaces.
  EXPECT_EQ(ovanti_serial::dump(schema).substr(0, 28), R"({"$defs":{"ClockSource":{"de)");
}

// The two optional fields admit null in different ways: port adds null to its type list, while
// edge is a reference and gets an anyOf around it. Edge's words have no texts of their own, so it
// is a plain enum where ClockSource is a oneOf of constants.
TEST(Schema, ParameterLikeRecords) {
  EXPECT_EQ(schema_of<AddParams>(), json::parse(R"({
    "$defs": {"Edge": {"description": "A direction.", "enum": ["up", "down"], "type": "string"}},
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "description": "Arguments of [`ZelmorApi::add_input`].",
    "properties": {
      "edge": {"anyOf": [{"$ref": "#/$defs/Edge"}, {"type": "null"}], "description": "Its edge."},
      "input": {"description": "The input's name.", "type": "string"},
      "port": {"description": "Its port.", "maximum": 65535, "minimum": 0,
               "type": ["integer", "null"]}
    },
    "required": ["input"],
    "title": "AddParams",
    "type": "object"
  })"));
  // A record without fields has neither properties nor required.
  EXPECT_EQ(ovanti_serial::dump(schema_of<Empty>()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
            R"("description":"Arguments of [`ZelmorApi::get_state`].","title":"Empty","type":"object"})");
  EXPECT_EQ(ovanti_serial::dump(schema_of<std::monostate>()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"null","type":"null"})");
}

// Gathers the target of each $ref at any depth; the set merges repeats. A key $ref is taken as a
// reference wherever it stands, so its value must be a string.
void collect_refs(const json& j, std::set<std::string>& refs) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "$ref")
        refs.insert(it->get<std::string>());
      else
        collect_refs(*it, refs);
    }
  } else if (j.is_array()) {
    for (const auto& item : j) collect_refs(item, refs);
  }
}

TEST(Schema, NamedTypesAreDefinedOnceAndReferenced) {
  const json schema = schema_of<Mesh>();
  std::set<std::string> defs;
  for (auto it = schema["$defs"].begin(); it != schema["$defs"].end(); ++it) defs.insert(it.key());
  // Kind is flattened into Row and Tempo is a struct alternative: both in place.
  EXPECT_EQ(defs, (std::set<std::string>{"ClockSource", "Fps", "Named", "Peer", "Row", "Source", "Spec",
                                         "SwitchAt"}));
  std::set<std::string> refs;
  collect_refs(schema, refs);
  // Checked both ways: no definition stays unused and no reference points nowhere. substr(8) cuts
  // the eight characters of #/$defs/ so that only the name is left.
  for (const auto& d : defs) EXPECT_TRUE(refs.contains("#/$defs/" + d)) << d;
  for (const auto& r : refs) EXPECT_TRUE(defs.contains(r.substr(8))) << r;
  for (const auto& d : defs) EXPECT_FALSE(schema["$defs"][d].contains("title")) << d;

  const json& row = schema["$defs"]["Row"];
  // kind is not listed here because the alternatives below require it themselves.
  EXPECT_EQ(row["required"], json::parse(R"(["name","offset_ms"])"));
  // Stops before the indexing below if the count is off: three named kinds and the catch-all.
  ASSERT_EQ(row["anyOf"].size(), 4u);
  EXPECT_EQ(row["anyOf"][0]["required"], json::parse(R"(["kind","channel"])"));
  // The catch-all takes any string as kind, so a hardware row fits it as well as its own branch.
  // oneOf would refuse such a row, anyOf does not.
  EXPECT_EQ(row["anyOf"][3],
            json::parse(R"({"properties":{"kind":{"type":"string"}},"required":["kind"],"type":"object"})"));

  const json& source = schema["$defs"]["Source"]["oneOf"];
  EXPECT_EQ(source[0], json::parse(R"({"const":"off","description":"Nothing.","type":"string"})"));
  // The outer tempo is the tag and the inner one the field, as in {"tempo": {"tempo": 124.0}}.
  EXPECT_EQ(source[2]["properties"]["tempo"]["required"], json::parse(R"(["tempo"])"));
  EXPECT_EQ(source[2]["additionalProperties"], false);
  EXPECT_EQ(schema["$defs"]["Spec"]["anyOf"][1], json::parse(R"({"$ref":"#/$defs/Named"})"));
  EXPECT_EQ(schema["properties"]["rows"]["default"], json::array());
  EXPECT_FALSE(schema["properties"]["peers"].contains("default"));
}

TEST(Schema, AnInlineNewtypeStandsInPlace) {
  const json schema = schema_of<Tagged>();
  EXPECT_EQ(schema["properties"]["label"],
            json::parse(R"({"description":"A label.","type":["string","null"]})"));
  EXPECT_EQ(schema["$defs"]["Shared"], json::parse(R"({"description":"A shared text.","type":"string"})"));
  EXPECT_FALSE(schema["$defs"].contains("Label"));
  EXPECT_EQ(schema_of<Label>(), json::parse(R"({"$schema":"https://json-schema.org/draft/2020-12/schema",
                                                "title":"Label","type":"string"})"));
}

TEST(Schema, SameDocumentOnEveryCallAndThread) {
  json a, b;
  std::jthread t1([&] { a = schema_of<Mesh>(); });
  std::jthread t2([&] { b = schema_of<Mesh>(); });
  // Both threads must end before a and b are read; left to the destructors, the joins would come
  // after the comparisons.
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, schema_of<Mesh>());
}

// A schema that admits null already comes back unchanged, whether null stands in an anyOf branch
// or in a type list, and so do {} and true, which accept everything. A plain type gains null in
// its list. With enum or const the values need null too, since type and enum must both hold, so
// const "x" turns into enum ["x", null]. A reference, a oneOf, or an anyOf without null but with a
// description is wrapped whole in a new anyOf. false accepts nothing, so null alone is left.
TEST(Schema, AdmitNull) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"anyOf":[{"type":"string"},{"type":"null"}]})",
       R"({"anyOf":[{"type":"string"},{"type":"null"}]})"},
      {R"({"anyOf":[{"type":"string"},{"type":["integer","null"]}]})",
       R"({"anyOf":[{"type":"string"},{"type":["integer","null"]}]})"},
      {R"({"$ref":"#/$defs/X"})", R"({"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]})"},
      {R"({"oneOf":[{"const":"a"}],"description":"d"})",
       R"({"anyOf":[{"oneOf":[{"const":"a"}],"description":"d"},{"type":"null"}]})"},
      {R"({"anyOf":[{"type":"string"}],"description":"d"})",
       R"({"anyOf":[{"anyOf":[{"type":"string"}],"description":"d"},{"type":"null"}]})"},
      {R"({"type":"integer","format":"uint16"})", R"({"type":["integer","null"],"format":"uint16"})"},
      {R"({"type":["string","integer"]})", R"({"type":["string","integer","null"]})"},
      {R"({"type":["string","null"]})", R"({"type":["string","null"]})"},
      {R"({"type":"string","const":"x"})", R"({"type":["string","null"],"enum":["x",null]})"},
      {R"({"type":"string","enum":["a","b"]})", R"({"type":["string","null"],"enum":["a","b",null]})"},
      {R"({})", R"({})"},
      {R"(true)", R"(true)"},
      {R"(false)", R"({"type":"null"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ovanti_serial::admit_null(json::parse(c.in)), json::parse(c.out)) << c.in;
}

}  // namespace
}  // namespace samples
