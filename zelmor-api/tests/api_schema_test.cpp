// The schema documents of the parameter records, the results and the request
// set, compared with the documents the API publishes.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ovanti-api/meta.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/request.hpp"

namespace zelmor_api {
namespace {

using ovanti_serial::json;

const ovanti_api::MethodMeta& op(std::string_view name) {
  // The result is dereferenced at once, so `name` must be an operation in `ZELMOR_API_META`.
  return *ZELMOR_API_META.method(name);
}

TEST(ApiSchemas, ParameterDocumentOfARecordWithoutFields) {
  const json doc = op("get_state").params_schema();
  // `dump()` is compared as text, so key order and spacing count here. Without parameters the
  // document has neither `properties` nor `required`.
  EXPECT_EQ(doc.dump(), R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
                        R"("description":"Arguments of [`ZelmorApi::get_state`].",)"
                        R"("title":"ZelmorApiGetStateParams","type":"object"})");
}

TEST(ApiSchemas, ResultDocumentOfAnOperationWithoutResult) {
  // An operation that returns nothing still has a result document, of type `null` and without a
  // description.
  for (std::string_view name :
       {"layer_delete", "resolve_destinations", "rename_take", "delete_take", "show_window", "open_link"})
    EXPECT_EQ(op(name).result_schema().dump(),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"null","type":"null"})");
}

TEST(ApiSchemas, ParameterDocumentsDescribeWhatTheReaderTakes) {
  // `maximum` is 4294967295, the top of an unsigned 32-bit number, and not 1024: the schema states
  // what the type holds, and 32..1024 stands only in the description. 0 has to fit, as it selects
  // the hub's size. The two optional names accept null and are missing from `required`.
  EXPECT_EQ(op("set_buffer_frames").params_schema(), json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "description": "Arguments of [`ZelmorApi::set_buffer_frames`].",
    "properties": {
      "channel": {"description": "A device input's own, by channel name (`hub·channel` or its name).", "type": ["string", "null"]},
      "dest": {"description": "An `audio_out` destination's own, by name.", "type": ["string", "null"]},
      "frames": {"description": "Frames per buffer, 32..1024; 0 with a `dest` or `channel`: the hub's.",
                 "maximum": 4294967295, "minimum": 0, "type": "integer"}
    },
    "required": ["frames"],
    "title": "ZelmorApiSetBufferFramesParams",
    "type": "object"})"));

  const json encoders = op("set_controller_encoders").params_schema();
  ASSERT_EQ(encoders["$defs"].size(), 1u);
  EXPECT_TRUE(encoders["$defs"].contains("Encoders"));
  // The reference to a named type keeps the parameter's own description beside it.
  EXPECT_EQ(encoders["properties"]["encoders"],
            json::parse(R"({"$ref": "#/$defs/Encoders", "description": "`relative` or `absolute`."})"));
  EXPECT_EQ(
      encoders["properties"]["controller"],
      json::parse(R"({"description": "The controller's name (`list_controllers`).", "type": "string"})"));
  // Arrays compare in order, so the sequence of the required names is fixed as well.
  EXPECT_EQ(encoders["required"], json::parse(R"(["controller", "encoders"])"));

  const json add_input = op("add_input").params_schema();
  EXPECT_EQ(add_input["required"], json::parse(R"(["name", "kind"])"));
  // An optional number puts null in its type list; an optional named type needs `anyOf`, because
  // its own type sits behind the `$ref`.
  EXPECT_EQ(add_input["properties"]["port"]["type"], json::parse(R"(["integer", "null"])"));
  EXPECT_EQ(add_input["properties"]["tap_mute"]["anyOf"],
            json::parse(R"([{"$ref": "#/$defs/TapMute"}, {"type": "null"}])"));

  // Both operations take parameters but need none: `required` is then left out entirely, not
  // written as an empty list.
  for (std::string_view name : {"reload", "plugin_load"}) {
    const json doc = op(name).params_schema();
    EXPECT_TRUE(doc.contains("properties")) << name;
    EXPECT_FALSE(doc.contains("required")) << name;
  }
}

// A result's document describes what its reader accepts, as a parameter's
// does: a key with a default or an optional value is not required, though
// the hub always writes it; a key the reader cannot do without is.
TEST(ApiSchemas, ResultDocumentsRequireWhatTheReaderRequires) {
  // `value` falls back to an empty array when a definition has no `required` key, which lets
  // `BeatFollow` come out as an empty set below.
  const auto required = [](const json& doc, const char* def) {
    std::set<std::string> keys;
    for (const auto& k : doc["$defs"][def].value("required", json::array()))
      keys.insert(k.get<std::string>());
    return keys;
  };
  using Keys = std::set<std::string>;
  const json link = op("link_status").result_schema();
  EXPECT_FALSE(required(link, "LinkPeer").contains("founder"));
  EXPECT_TRUE(required(link, "LinkPeer").contains("node"));
  const json state = op("get_state").result_schema();
  // The root's list is compared as an array, order included; the definitions below go through a
  // set, where order does not count.
  EXPECT_EQ(state["required"],
            json::parse(R"(["rev","inputs","mixes","destinations","device_delay_ms","alignment_ms"])"));
  // The extra parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(required(state, "Channel"), (Keys{"name", "id", "key", "source", "offset_ms"}));  // not `absent`
  EXPECT_EQ(required(state, "MixLimiter"), (Keys{"on", "ceiling_db"}));  // not the latencies
  EXPECT_EQ(required(state, "BeatFollow"), Keys{});                      // not `proposes`
  EXPECT_EQ(required(state, "MonitorOutput"), (Keys{"device", "status"}));
  // Follows from `describe(type<Recording>)`: `take`, `started_us` and `off` are optional members,
  // so only `on` is left.
  EXPECT_EQ(required(state, "Recording"), Keys{"on"});
}

// Agents' clients read the tool schemas as standard JSON Schema: an integer
// says its range with `minimum` and `maximum`, and no `format` they do not know
// appears anywhere.
void expect_standard(const json& j, const std::string& where) {
  // The walk covers the whole document, since a schema can sit at any depth, under `properties`,
  // `$defs`, `items` or `anyOf`. `where` only names the operation in a failure message.
  if (j.is_object()) {
    // A property may be named "format"; a format is a text.
    EXPECT_FALSE(j.contains("format") && j["format"].is_string()) << where << ": " << j.dump();
    // Two spellings count as an integer: the plain type, and a list with `integer` first, as an
    // optional number has it.
    const bool integer =
        j.contains("type") && (j["type"] == "integer" || (j["type"].is_array() && j["type"][0] == "integer"));
    if (integer) {
      EXPECT_TRUE(j.contains("minimum") && j.contains("maximum")) << where << ": " << j.dump();
    }
    for (const auto& [key, value] : j.items()) expect_standard(value, where);
  } else if (j.is_array()) {
    for (const auto& value : j) expect_standard(value, where);
  }
}

TEST(ApiSchemas, EveryDocumentIsStandardJsonSchemaWithIntegerRanges) {
  // Runs over the table of operations, so a new one is covered without a change here.
  for (const auto& method : ZELMOR_API_META.methods) {
    expect_standard(method.params_schema(), std::string(method.name));
    expect_standard(method.result_schema(), std::string(method.name) + " result");
  }
  const json port = op("add_input").params_schema()["properties"]["port"];
  EXPECT_EQ(port["minimum"], 0);
  // The top of an unsigned 16-bit number; being optional adds null to the type and leaves the
  // range as it was.
  EXPECT_EQ(port["maximum"], 65535);
  EXPECT_EQ(port["type"], json::parse(R"(["integer","null"])"));
}

TEST(ApiSchemas, ANamedTypeIsDefinedOnceAndReferredToEverywhere) {
  const json doc = op("update_destination").params_schema();
  // A list refers to the named type in `items`, an optional value in the first branch of `anyOf`;
  // neither repeats the definition in place.
  EXPECT_EQ(doc["properties"]["rewrites"]["items"], json::parse(R"({"$ref": "#/$defs/Rewrite"})"));
  EXPECT_EQ(doc["properties"]["target"]["anyOf"][0], json::parse(R"({"$ref": "#/$defs/Target"})"));
  EXPECT_TRUE(doc["$defs"].contains("Target"));
  EXPECT_TRUE(doc["$defs"].contains("MidiPort"));  // through Target
}

TEST(ApiSchemas, BuildersGiveEqualDocumentsOnEveryCallAndThread) {
  // A builder that kept state per thread, or changed its answer after the first call, would show
  // up in one of the two comparisons.
  const json first = op("add_destination").params_schema();
  json other;
  // `join` returns only once the thread has finished writing `other`, so reading it afterwards
  // needs no lock.
  std::thread([&] { other = op("add_destination").params_schema(); }).join();
  EXPECT_EQ(first, other);
  EXPECT_EQ(op("get_state").result_schema(), op("get_state").result_schema());
}

// The request set is never a document's root in the hub; built as one here
// to look at it whole.
TEST(ApiSchemas, RequestSetHasOneVariantPerOperation) {
  const json doc = ovanti_api::meta::schema_of<ZelmorRequest>();
  const json& variants = doc["oneOf"];
  // The lines below index `variants` and step through `methods` beside it, so a wrong count has to
  // stop the test. A new operation changes this number and the same one in the journal's test, and
  // its parameters change the totals below.
  ASSERT_EQ(variants.size(), 160u);
  const std::string description = doc["description"];
  // `size()` counts bytes, not characters: the long dash in the text takes three in UTF-8.
  EXPECT_EQ(description.size(), 287u);
  EXPECT_TRUE(description.starts_with("Every [`ZelmorApi`] request as one **typed value** — a variant"));

  // A request is an object with one key, the operation's name, which holds its parameters;
  // `additionalProperties` false rules out a second key.
  EXPECT_EQ(variants[0], json::parse(R"({"additionalProperties": false,
    "description": "The whole hub state: inputs (hubs of channels, with offsets), mixes (a gain per audio channel per mix) and destinations (target, filter, timing, mix). Configuration only; levels, Link and reach are separate snapshots.",
    "properties": {"get_state": {"type": "object"}}, "required": ["get_state"], "type": "object"})"));
  EXPECT_EQ(variants[2]["properties"]["set_input_offset"]["required"], json::parse(R"(["input", "ms"])"));
  // The operation's text stands on the variant, and the parameters inside have no description,
  // unlike the separate `Arguments of …` documents.
  EXPECT_FALSE(variants[2]["properties"]["set_input_offset"].contains("description"));

  std::size_t properties = 0, required = 0, with_required = 0;
  for (std::size_t k = 0; k < variants.size(); ++k) {
    // Variant k must be operation k of the table; the parameters are then looked up under that
    // same name.
    EXPECT_EQ(variants[k]["required"][0], ZELMOR_API_META.methods[k].name);
    const json& params = variants[k]["properties"][std::string(ZELMOR_API_META.methods[k].name)];
    if (params.contains("properties")) properties += params["properties"].size();
    if (params.contains("required")) {
      required += params["required"].size();
      ++with_required;
    }
  }
  // Of 306 parameters 179 are required, spread over 107 operations, so 53 of the 160 require none.
  // One more optional parameter moves only the first total; a required one moves the second too,
  // and the third if it is its operation's first.
  EXPECT_EQ(properties, 306u);
  EXPECT_EQ(required, 179u);
  EXPECT_EQ(with_required, 107u);

  std::set<std::string> defs;
  // The names go into a set, so their order in `$defs` does not matter. The list holds the types
  // that request parameters reach: `ReplayLink` is among them, while `ReplayState`, part of an
  // answer, is not.
  for (const auto& [name, schema] : doc["$defs"].items()) defs.insert(name);
  EXPECT_EQ(defs, (std::set<std::string>{
                      "AudioRoute",     "DestPreset",      "Encoders",  "InputKind",     "Layer",
                      "LayerEdit",      "MappingRow",      "MixKind",   "MixTiming",     "OutputMix",
                      "ParamSource",    "PermissionKind",  "ProbeKind", "ReplayLink",    "RetryKind",
                      "Rewrite",        "RowKind",         "Sends",     "StackControls", "SwitchAt",
                      "TapMute",        "Target",          "Timing",    "VideoCap",      "VideoClip",
                      "VideoInputSpec", "VideoSourceKind", "VideoWant", "MidiPort",      "MidiClock",
                      "MidiProtocol",   "TimingMode",      "VibeOffer", "OfferKind",     "Curve",
                      "Relative",       "Response"}));
}

TEST(ApiSchemas, ResultDocumentOfAMeshTicket) {
  const json doc = op("mesh_invite").result_schema();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  // A vector keeps the order, so both the keys and their sequence are fixed. There is no `$defs`,
  // as the ticket refers to no named type.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"$schema", "description", "properties", "required", "title", "type"}));
  EXPECT_EQ(doc["title"], "MeshTicket");
  EXPECT_EQ(doc["required"], json::parse(R"(["ticket", "session"])"));  // `link` has its default
  EXPECT_EQ(doc["properties"]["link"]["default"], "");
}

TEST(ApiSchemas, ToolsHaveAnOutputSchemaForEachResultTypeButImagesAndNothing) {
  std::set<std::string_view> types;
  for (const auto& m : ZELMOR_API_META.tools()) {
    auto schema = ovanti_api::meta::tool_output_schema(m);
    EXPECT_EQ(schema.has_value(), !m.unit && !m.media) << m.name;
    if (!schema) continue;
    // Tools that share a result type add one name between them, so the 49 below counts distinct
    // types, not tools.
    types.insert(m.result);
    // The tool form has no title or description at its root, though `result_schema()` gives both
    // for a type such as `MeshTicket`; `$schema` stays.
    EXPECT_FALSE(schema->contains("title"));
    EXPECT_FALSE(schema->contains("description"));
    EXPECT_EQ((*schema)["$schema"], "https://json-schema.org/draft/2020-12/schema");
  }
  EXPECT_EQ(types.size(), 49u);
  auto journal = ovanti_api::meta::tool_output_schema(op("journal"));
  // Stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(journal);
  EXPECT_TRUE((*journal)["$defs"].contains("ZelmorRequest"));
}

TEST(ApiSchemas, TheJournalsResultReachesTheRequestSet) {
  const json doc = op("journal").result_schema();
  EXPECT_EQ(doc["title"], "JournalList");
  ASSERT_TRUE(doc["$defs"].contains("JournalEntry"));
  ASSERT_TRUE(doc["$defs"].contains("ZelmorRequest"));
  // Under `$defs` the key already names the type, and the entry has no title of its own.
  EXPECT_FALSE(doc["$defs"]["ZelmorRequest"].contains("title"));
  EXPECT_EQ(doc["$defs"]["ZelmorRequest"]["oneOf"].size(), 160u);
  // Only the `$ref` is compared, because a description stands beside it in the same object.
  EXPECT_EQ(doc["$defs"]["JournalEntry"]["properties"]["request"]["$ref"], "#/$defs/ZelmorRequest");
  EXPECT_TRUE(doc["$defs"]["JournalEntry"]["properties"]["request"].contains("description"));
  EXPECT_EQ(doc["properties"]["entries"]["items"], json::parse(R"({"$ref": "#/$defs/JournalEntry"})"));
}

}  // namespace
}  // namespace zelmor_api
