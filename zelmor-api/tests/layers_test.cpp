// The layers' running documents, the answers of the layer operations, layer
// edits and vibe offers, and a try's measures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "ovanti-serial/toml.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/edits.hpp"
#include "zelmor-api/layers/tries.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::layers {
namespace {

using testing::Case;
using testing::round_trip;

// What a layer state absent from the input is written as. The text is compared as it stands, so
// its keys must stay sorted; the schema test parses it again as the default of `outputs`.
constexpr const char* kEmptyState =
    R"({"autosave":false,"current":"","dirty":false,"locked":false,"missing":[],"origin":"shipped","pending":null})";

// Besides whole records, this covers the array form, where values fill the fields in declared
// order, and the equality of two states.
TEST(LayersJson, RunningDocuments) {
  // The keys are deliberately not sorted here and `pending` is absent, so the read depends on
  // neither.
  const std::string state =
      R"({"current":"club","origin":"file","autosave":true,"locked":false,"dirty":false,"missing":[]})";
  // The same state once written: keys sorted and `pending` present as null. `failed`, `open` and
  // `set` stay out while they have nothing to say.
  const std::string written =
      R"({"autosave":true,"current":"club","dirty":false,"locked":false,"missing":[],"origin":"file","pending":null})";
  // Just two of the five layers are given, so `inputs`, `mappings` and `outputs` must come back as
  // the empty state.
  const std::string layers = R"({"routing":)" + state + R"(,"vibe":)" + state + "}";
  const std::string layers_written = std::string(R"({"inputs":)") + kEmptyState + R"(,"mappings":)" +
                                     kEmptyState + R"(,"outputs":)" + kEmptyState + R"(,"routing":)" +
                                     written + R"(,"vibe":)" + written + "}";
  // `vibe` has no default, so leaving it out is a refusal and not an empty state.
  const std::string without_vibe = R"({"routing":)" + state + "}";
  // Unknown keys such as `comment` are skipped, and a null `failed` counts as absent. Arrays are
  // stricter than objects about length: an object may leave out `preparing`, but `["n",5]` is
  // refused for having 2 elements of 4. In `["d",true,false,true]` the single false lands on
  // `autosave`, which is how the row shows the declared order of `OpenDoc`.
  const Case cases[] = {
      {round_trip<Layers>, layers, layers_written},
      {round_trip<Layers>, without_vibe, "error: missing field `vibe`"},
      {round_trip<LayerState>, state, written},
      {round_trip<LayerState>,
       R"({"current":"c","origin":"file","autosave":true,"locked":false,"dirty":true,"missing":[{"kind":"dest","name":"td"}],"pending":{"name":"n","at_us":5,"at_beat":null},"failed":null,"comment":1})",
       R"({"autosave":true,"current":"c","dirty":true,"locked":false,"missing":[{"kind":"dest","name":"td"}],"origin":"file","pending":{"at_beat":null,"at_us":5,"name":"n","preparing":false}})"},
      {round_trip<LayerState>,
       R"({"current":"c","origin":"file","autosave":true,"locked":false,"dirty":false})",
       "error: missing field `missing`"},
      {round_trip<LayerState>, R"(["c","files",true,false,false,[],null])",
       "error: unknown variant `files`, expected `file` or `shipped`"},
      {round_trip<LayerState>,
       R"(["c","shipped",true,false,false,[],null,"why",[["d",true,false,true]],["a","b"]])",
       R"({"autosave":true,"current":"c","dirty":false,"failed":"why","locked":false,"missing":[],"open":[{"autosave":false,"dirty":true,"locked":true,"name":"d"}],"origin":"shipped","pending":null,"set":["a","b"]})"},
      {round_trip<OpenDoc>, R"(["d",true,false])",
       "error: invalid length 3, expected struct OpenDoc with 4 elements"},
      {round_trip<PendingSwitch>, R"(["n",5])",
       "error: invalid length 2, expected struct PendingSwitch with 4 elements"},
      {round_trip<MissingName>, R"(["anything","x"])", R"({"kind":"anything","name":"x"})"},
  };
  RUN(cases);
  // Layer names match exactly: a capital, an unlisted word and a leading space are each refused.
  // The expected message quotes the word without its JSON quotes, so `"Vibe"`, 6 characters long,
  // gives the 4 characters from index 1.
  for (const char* word : {R"("Vibe")", R"("layer")", R"(" vibe")"})
    EXPECT_EQ(round_trip<Layer>(word),
              "error: unknown variant `" + std::string(word).substr(1, std::string(word).size() - 2) +
                  "`, expected one of `inputs`, `outputs`, `routing`, `vibe`, `mappings`");
  LayerState waiting;
  waiting.pending = PendingSwitch{"n", 1, 4.0, false};
  // The two states differ in one flag inside the optional `pending`, so they compare unequal only
  // if equality looks into its value.
  LayerState preparing = waiting;
  preparing.pending->preparing = true;
  EXPECT_NE(waiting, preparing);
}

// The short words `beat` and `bar` are read but come back as `next_beat` and `next_bar`, so a
// written switch has one spelling. The refusal still lists all five accepted words.
TEST(LayersJson, LibrariesLoadsAndSwitches) {
  // Flags that are absent are written as false, while `reason` and `error` are written when they
  // hold something. The array `["vibe","c",[]]` fails because its third place belongs to `dir`, a
  // string: an object may leave `dir` out, but an array can't skip over it. `[[]]` is a
  // `LayerLists` whose one field is an empty list.
  const Case cases[] = {
      {round_trip<SwitchAt>, R"("beat")", R"("next_beat")"},
      {round_trip<SwitchAt>, R"("bar")", R"("next_bar")"},
      {round_trip<SwitchAt>, R"("next-bar")",
       "error: unknown variant `next-bar`, expected one of `now`, `beat`, `next_beat`, `bar`, `next_bar`"},
      {round_trip<SwitchAt>, R"("Bar")",
       "error: unknown variant `Bar`, expected one of `now`, `beat`, `next_beat`, `bar`, `next_bar`"},
      {round_trip<LayerSwitch>, R"({"name":"club","at_us":7,"at_beat":null,"now":true})",
       R"({"at_beat":null,"at_us":7,"name":"club","now":true,"preparing":false})"},
      {round_trip<LayerSwitch>,
       R"({"name":"club","at_us":7,"now":true,"reason":"Link is not playing: switched at once"})",
       R"({"at_beat":null,"at_us":7,"name":"club","now":true,"preparing":false,"reason":"Link is not playing: switched at once"})"},
      {round_trip<LayerSwitch>, R"({"name":"club","at_us":7})", "error: missing field `now`"},
      {round_trip<LayerInfo>, R"({"name":"a","format":2,"locked":false,"modified_unix_ms":9})",
       R"({"dirty":false,"format":2,"locked":false,"modified_unix_ms":9,"name":"a","open":false,"program":false})"},
      {round_trip<LayerInfo>, R"(["a",0,false,false,false,false,9,"bad toml"])",
       R"({"dirty":false,"error":"bad toml","format":0,"locked":false,"modified_unix_ms":9,"name":"a","open":false,"program":false})"},
      {round_trip<LayerList>, R"({"layer":"vibe","current":"c","files":[]})",
       R"({"current":"c","dir":null,"files":[],"layer":"vibe"})"},
      {round_trip<LayerList>, R"(["vibe","c",[]])", "error: invalid type: sequence, expected a string"},
      {round_trip<LayerLists>, R"([[]])", R"({"layers":[]})"},
      {round_trip<LayerSaved>, R"({"name":"a"})", "error: missing field `path`"},
      {round_trip<LayerReport>, R"({"name":"a","format":1,"missing":[],"warnings":[],"read_only":false})",
       R"({"format":1,"missing":[],"name":"a","read_only":false,"warnings":[]})"},
      {round_trip<LayerChange>,
       R"({"kind":"audio output","name":"td","change":"opened","what":"td: new, x"})",
       R"({"change":"opened","kind":"audio output","name":"td","what":"td: new, x"})"},
      {round_trip<LayerChange>, R"({"kind":"c","name":"n","change":"moved","what":""})",
       "error: unknown variant `moved`, expected one of `unchanged`, `changed`, `reopened`, `opened`, "
       "`closed`"},
  };
  RUN(cases);
}

// An edit is an object with a single key that names its kind, holding that kind's parameters. Two
// keys, a bare word, a number or a kind in the wrong case are refused, each with its own message.
TEST(LayersJson, EditsAndOffers) {
  // Null isn't treated alike everywhere: a null `tempo` or `to` reads as absent and is dropped,
  // but a null `bind` is refused although `bind` may be left out. Whole numbers given for a float
  // come back with a decimal, so quantum 3 is written as 3.0. An index of -1 is refused and not
  // wrapped to a large u32.
  const Case cases[] = {
      {round_trip<LayerEdit>, R"({"tempo":{}})", R"({"tempo":{}})"},
      {round_trip<LayerEdit>, R"({"tempo":{"tempo":null,"quantum":3}})", R"({"tempo":{"quantum":3.0}})"},
      {round_trip<LayerEdit>, R"({"add_shader":{"mix":"m","file":"f","copy":true}})",
       R"({"add_shader":{"file":"f","mix":"m"}})"},
      {round_trip<LayerEdit>, R"({"shader_bind":{"mix":"m","slot":"s"}})",
       R"({"shader_bind":{"mix":"m","slot":"s"}})"},
      {round_trip<LayerEdit>, R"({"shader_bind":{"mix":"m","slot":"s","bind":null}})",
       "error: invalid type: unit value, expected a map"},
      {round_trip<LayerEdit>, R"({"offers":{}})", "error: missing field `offers`"},
      {round_trip<LayerEdit>, R"({"offers":{"offers":[]}})", R"({"offers":{"offers":[]}})"},
      {round_trip<LayerEdit>, R"({"shader_param_level":{"mix":"m","slot":"s","param":"p","range":[0.2]}})",
       "error: invalid length 1, expected an array of length 2"},
      {round_trip<LayerEdit>, R"({"move_shader":{"mix":"m","slot":"s","index":-1}})",
       "error: invalid value: integer `-1`, expected u32"},
      {round_trip<LayerEdit>, R"({"tempo":{"tempo":120},"offers":{"offers":[]}})",
       "error: invalid value: map, expected map with a single key"},
      {round_trip<LayerEdit>, R"("tempo")", "error: invalid type: unit variant, expected struct variant"},
      {round_trip<LayerEdit>, R"({"tempo":5})",
       "error: invalid type: integer `5`, expected struct variant LayerEdit::Tempo"},
      {round_trip<LayerEdit>, R"(7)", "error: invalid type: integer `7`, expected string or map"},
      {round_trip<LayerEdit>, R"({"Tempo":{}})",
       "error: unknown variant `Tempo`, expected one of `tempo`, `offers`, `add_shader`, `remove_shader`, "
       "`move_shader`, `shader_param`, `shader_param_source`, `shader_param_level`, `shader_amount`, "
       "`shader_bind`"},
      {round_trip<LayerEdit>,
       R"({"shader_param_source":{"mix":"m","slot":"s","param":"p","source":{"level":"main"}}})",
       R"({"shader_param_source":{"mix":"m","param":"p","slot":"s","source":{"level":"main"}}})"},
      {round_trip<VibeOffer>, R"({"name":"drop","kind":"knob","to":null})",
       R"({"kind":"knob","name":"drop"})"},
      {round_trip<VibeOffer>, R"({"name":"drop"})", "error: missing field `kind`"},
      {round_trip<VibeOffer>, R"({"name":"drop","kind":"Knob"})",
       "error: unknown variant `Knob`, expected `knob` or `vibe`"},
      {round_trip<VibeOffer>, R"(["next","vibe","intro"])", R"({"kind":"vibe","name":"next","to":"intro"})"},
  };
  RUN(cases);
  // Written straight to text, keys stay in declared order, absent ones left out.
  EXPECT_EQ(testing::written_in_order(LayerEdit{edit::AddShader{"m", "f", std::nullopt, 0u}}),
            R"({"add_shader":{"mix":"m","file":"f","index":0}})");
}

// The schemas have to agree with what the readers in the tests above accept.
TEST(LayersJson, SchemasOfTheEditsAndTheEmptyState) {
  using ovanti_serial::json;
  const json edit = ovanti_serial::schema_of<LayerEdit>();
  // An assertion that stops the test, because the lines below index into this list.
  ASSERT_EQ(edit["oneOf"].size(), 10u);
  // The choices follow the declared order of the edits, counted from zero: tempo, offers,
  // add_shader, remove_shader, move_shader. Adding an edit before `move_shader` shifts this index.
  EXPECT_EQ(edit["oneOf"][4]["properties"]["move_shader"]["required"],
            json::parse(R"(["mix","slot","index"])"));
  // This closes the outer object that holds the edit's name, in line with the reader's refusal of
  // an edit with two keys.
  EXPECT_EQ(edit["oneOf"][4]["additionalProperties"], false);
  EXPECT_EQ(edit["$defs"]["ParamSource"]["oneOf"].size(), 8u);
  const json layers = ovanti_serial::schema_of<Layers>();
  // The same two layers that the reader insists on; the others have a default.
  EXPECT_EQ(layers["required"], json::parse(R"(["routing","vibe"])"));
  // Compared as parsed values, so the order of keys doesn't matter here.
  EXPECT_EQ(layers["properties"]["outputs"]["default"], json::parse(kEmptyState));
  // Three choices for five accepted words, since `beat` and `bar` are other spellings of
  // `next_beat` and `next_bar`.
  EXPECT_EQ(ovanti_serial::schema_of<SwitchAt>()["oneOf"].size(), 3u);
}

// `from_toml` gives back the value together with the keys it didn't use, so a stray key can be
// reported without failing the read.
TEST(LayersToml, AnOfferTable) {
  auto knob = ovanti_serial::from_toml<VibeOffer>("name = \"drop\"\nkind = \"knob\"\n");
  ASSERT_TRUE(knob) << knob.error().to_string();
  EXPECT_EQ(knob->value, (VibeOffer{"drop", OfferKind::knob, std::nullopt}));
  // The kind as a table of its word; a key the offer lacks is left unread.
  auto next = ovanti_serial::from_toml<VibeOffer>(
      "name = \"next\"\nkind = { vibe = {} }\nto = \"intro\"\nnote = \"x\"\n");
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(next->value, (VibeOffer{"next", OfferKind::vibe, "intro"}));
  // `note` is named here, yet the offer itself was read in full.
  EXPECT_EQ(next->unread, std::vector<std::string>{"note"});
  auto nameless = ovanti_serial::from_toml<VibeOffer>("kind = \"knob\"\n");
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().to_string(), "line 1, column 1: missing field `name`");
}

TEST(VibeTries, MeasuresEveryOutputSample) {
  // No samples at all: the levels must be 0 and not the result of dividing by a zero count, and
  // the hash is the FNV-1a basis because no byte was mixed in.
  const auto silent = TryOutput::measure("main", {});
  EXPECT_EQ(silent, (TryOutput{"main", 0, 0, "cbf29ce484222325"}));
  // The largest sample by size is negative, so a peak of 1 below shows that the sign is dropped.
  const std::vector<float> wave{0.5f, -1.0f, 0.25f, 0.0f};
  const auto once = TryOutput::measure("main", wave);
  EXPECT_EQ(once, TryOutput::measure("main", wave));
  // The squares add up to 1.3125, which over 4 samples is 0.328125, with a root near 0.5728.
  EXPECT_FLOAT_EQ(once.rms, std::sqrt((0.25f + 1.0f + 0.0625f) / 4));
  EXPECT_EQ(once.peak, 1.0f);
  // A 64-bit hash as hex digits, 4 bits to each.
  EXPECT_EQ(once.hash.size(), 16u);
  auto nudged = wave;
  // Flips the lowest bit of 0.25, a change of about 3e-8 that leaves the peak alone. The hash must
  // still differ, since it is taken over the samples' bits and not over the rounded levels.
  nudged[2] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(nudged[2]) ^ 1u);
  EXPECT_NE(TryOutput::measure("main", nudged).hash, once.hash);
  // One zero sample: the four zero bytes through FNV-1a from its basis.
  EXPECT_EQ(TryOutput::measure("main", std::vector<float>{0.0f}).hash, "4d25767f9dce13f5");

  // An absent `routing` is written as an empty string. 70000 channels is over the u16 limit of
  // 65535 and must be refused; wrapped round, it would pass as 4464.
  const Case cases[] = {
      {round_trip<VibeTry>,
       R"({"vibe":"v","take":"t","seconds":1.5,"sample_rate":48000,"channels":2,"frames":72000,"outputs":[],"events":{"played":3,"routed":1}})",
       R"({"channels":2,"events":{"played":3,"routed":1},"frames":72000,"outputs":[],"routing":"","sample_rate":48000,"seconds":1.5,"take":"t","vibe":"v"})"},
      {round_trip<VibeTry>, R"({"vibe":"v","take":"t","seconds":1,"sample_rate":1,"channels":70000})",
       "error: invalid value: integer `70000`, expected u16"},
  };
  RUN(cases);
}

}  // namespace
}  // namespace zelmor_api::layers
