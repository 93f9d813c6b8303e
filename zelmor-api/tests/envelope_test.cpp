// Parameter records and the request envelope: read leniently, written whole,
// refused with the JSON reader's own words.
#include <gtest/gtest.h>

#include "zelmor-api/call_params.hpp"

#include <cmath>

#include "ovanti-serial/json.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"

namespace zelmor_api {
namespace {

using ovanti_serial::json;

// Gives "read" when T accepts the text and the reader's message otherwise, so taking and refusing
// are checked with the same comparison. The text must be valid JSON, as the parse result is used
// directly.
template <class T>
std::string refusal(const char* text) {
  auto out = ovanti_serial::from_json<T>(json::parse(text));
  return out ? "read" : out.error().message();
}

TEST(ParamRecords, ReadLenientlyAndRefuseInTheReadersWords) {
  EXPECT_EQ(refusal<ZelmorApiGetStateParams>(R"({})"), "read");
  // Unknown names are skipped, even by a record without fields.
  EXPECT_EQ(refusal<ZelmorApiGetStateParams>(R"({"verbose":true})"), "read");
  EXPECT_EQ(refusal<ZelmorApiSetInputOffsetParams>(R"({})"), "missing field `input`");
  EXPECT_EQ(refusal<ZelmorApiSetBufferFramesParams>(R"({"frames":64,"note":"x"})"), "read");
  // Names match by exact case: "Frames" is skipped as unknown, and the required field is then
  // found missing.
  EXPECT_EQ(refusal<ZelmorApiSetBufferFramesParams>(R"({"Frames":64})"), "missing field `frames`");
  EXPECT_EQ(refusal<ZelmorApiSetBufferFramesParams>(R"(5)"),
            "invalid type: integer `5`, expected struct ZelmorApiSetBufferFramesParams");
  // A record can also be read from an array, its fields by position. The length must then fit
  // exactly: none is too few for this one, two are too many, one is taken.
  EXPECT_EQ(refusal<ZelmorApiRemoveInputParams>(R"([])"),
            "invalid length 0, expected struct ZelmorApiRemoveInputParams with 1 element");
  EXPECT_EQ(refusal<ZelmorApiRemoveInputParams>(R"(["mic", 1])"),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(refusal<ZelmorApiRemoveInputParams>(R"(["mic"])"), "read");
  // Null does not stand for an absent value when the field is required.
  EXPECT_EQ(refusal<ZelmorApiRemoveInputParams>(R"({"input":null})"),
            "invalid type: unit value, expected a string");

  // Each record keeps its own widths.
  EXPECT_EQ(refusal<ZelmorApiAddInputParams>(R"({"name":"a","kind":"osc","port":65535})"), "read");
  // 65535 is the largest 16-bit value, so one more is refused, and so is a negative port.
  EXPECT_NE(refusal<ZelmorApiAddInputParams>(R"({"name":"a","kind":"osc","port":65536})"), "read");
  EXPECT_NE(refusal<ZelmorApiAddInputParams>(R"({"name":"a","kind":"osc","port":-1})"), "read");
  // This offset is signed, unlike the port above.
  EXPECT_EQ(refusal<ZelmorApiReplayStartParams>(R"({"take":"t","offset_ms":-250})"), "read");
  // Takes a fraction, while the whole-number field in the next line refuses the same 12.5.
  EXPECT_EQ(refusal<ZelmorApiUpdateDestinationParams>(R"({"name":"d","offset_ms":12.5})"), "read");
  EXPECT_NE(refusal<ZelmorApiSetInputOffsetParams>(R"({"input":"mic","ms":12.5})"), "read");
  EXPECT_EQ(refusal<ZelmorApiAddVideoOutputParams>(R"({"name":"o","size":[1920,1080]})"), "read");
  // A pair needs exactly two numbers: one is too few here, and three are too many for loop_bars
  // below.
  EXPECT_EQ(refusal<ZelmorApiAddVideoOutputParams>(R"({"name":"o","size":[1920]})"),
            "invalid length 1, expected an array of length 2");
  EXPECT_EQ(refusal<ZelmorApiReplayStartParams>(R"({"take":"t","loop_bars":[1,2,3]})"),
            "invalid length 3, expected fewer elements in array");
  // Checks the refusal alone and leaves the wording open.
  EXPECT_NE(refusal<ZelmorApiSetShaderParamLevelParams>(R"({"mix":"m","slot":"s","param":"p","range":[0]})"),
            "read");
  // An empty map is a valid binding; the number 1 is not a valid value in one.
  EXPECT_EQ(refusal<ZelmorApiSetShaderBindParams>(R"({"mix":"m","slot":"s","bind":{}})"), "read");
  EXPECT_NE(refusal<ZelmorApiSetShaderBindParams>(R"({"mix":"m","slot":"s","bind":{"a":1}})"), "read");
}

TEST(ParamRecords, WriteEveryFieldAnAbsentOneAsNull) {
  // An absent optional is written out as null, and the check after next reads that null back as
  // absent, so writing and reading agree.
  EXPECT_EQ(ovanti_serial::to_json(ZelmorApiChangesSinceParams{})->dump(), R"({"cursor":null})");
  EXPECT_EQ(ovanti_serial::to_json(ZelmorApiGetStateParams{})->dump(), "{}");
  EXPECT_EQ(*ovanti_serial::from_json<ZelmorApiChangesSinceParams>(json::parse(R"({"cursor":null})")),
            ZelmorApiChangesSinceParams{});

  // JSON has no NaN, so it becomes null here without an error. The keys come out sorted:
  // ceiling_db stands first although it is declared last.
  ZelmorApiSetMixLimiterParams limiter{.mix = "main", .on = true, .ceiling_db = NAN};
  EXPECT_EQ(ovanti_serial::to_json(limiter)->dump(), R"({"ceiling_db":null,"mix":"main","on":true})");

  ZelmorApiReplayStartParams replay{
      .take = "t", .loop_bars = std::array<std::uint32_t, 2>{4, 8}, .offset_ms = -250};
  // Goes through JSON and back, with a pair and a negative number that both have to survive.
  auto back = ovanti_serial::from_json<ZelmorApiReplayStartParams>(*ovanti_serial::to_json(replay));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, replay);
}

// Reads the text and writes it out again, so a test sees what was kept, filled in or dropped. The
// prefix keeps a refusal from looking like an envelope.
std::string read_envelope(const char* text) {
  auto out = ZelmorRequest::read(json::parse(text));
  return out ? out->envelope_text() : "refused: " + out.error().message();
}

TEST(RequestEnvelope, ReadsOneOperationWithItsParameterObject) {
  EXPECT_EQ(read_envelope(R"({"get_state":{}})"), R"({"get_state":{}})");
  // The unknown name is read over and does not come back when the envelope is written.
  EXPECT_EQ(read_envelope(R"({"get_state":{"verbose":true}})"), R"({"get_state":{}})");
  // Leaving the cursor out and giving it as null end in the same text.
  EXPECT_EQ(read_envelope(R"({"changes_since":{}})"), R"({"changes_since":{"cursor":null}})");
  EXPECT_EQ(read_envelope(R"({"changes_since":{"cursor":null}})"), R"({"changes_since":{"cursor":null}})");
  // The unknown member goes, and the fields are written in an order that does not depend on how
  // they came.
  EXPECT_EQ(read_envelope(R"({"set_input_offset":{"ms":45,"verbose":true,"input":"mic"}})"),
            R"({"set_input_offset":{"input":"mic","ms":45}})");
}

TEST(RequestEnvelope, RefusesWhatIsNoOneCall) {
  // Null is not taken for an empty object in an envelope; from_call does accept it for the same
  // operation.
  EXPECT_EQ(read_envelope(R"({"get_state":null})"),
            "refused: invalid type: unit value, expected struct ZelmorApiGetStateParams");
  EXPECT_EQ(read_envelope(R"({"get_state":[]})"),
            "refused: invalid type: sequence, expected struct ZelmorApiGetStateParams");
  // A bare string is looked up as an operation name first: a known name fails for lacking its
  // object, while "nothing" further down fails as unknown.
  EXPECT_EQ(read_envelope(R"("get_state")"), "refused: invalid type: unit variant, expected struct variant");
  // Exactly one key is required, so no key and two keys get the same message.
  EXPECT_EQ(read_envelope(R"({})"), "refused: invalid value: map, expected map with a single key");
  EXPECT_EQ(read_envelope(R"({"get_state":{},"levels":{}})"),
            "refused: invalid value: map, expected map with a single key");
  EXPECT_EQ(read_envelope(R"(7)"), "refused: invalid type: integer `7`, expected string or map");
  EXPECT_EQ(read_envelope(R"({"set_input_offset":{"input":"mic"}})"), "refused: missing field `ms`");

  // The case differs from get_state, so the name is unknown. Only the two ends of the list are
  // compared, which leaves room for operations in between; a new first or last one changes this
  // test.
  const std::string unknown = read_envelope(R"({"GetState":{}})");
  EXPECT_TRUE(unknown.starts_with("refused: unknown variant `GetState`, expected one of `get_state`, "))
      << unknown;
  EXPECT_TRUE(unknown.ends_with("`show_window`, `open_link`")) << unknown;
  EXPECT_TRUE(read_envelope(R"({"get-state":{}})").starts_with("refused: unknown variant `get-state`"));
  EXPECT_TRUE(read_envelope(R"("nothing")").starts_with("refused: unknown variant `nothing`"));
}

TEST(RequestEnvelope, CallsByNameSayWhichKindOfFailure) {
  // Null parameters count as none given, enough for an operation that requires nothing.
  auto state = ZelmorRequest::from_call("get_state", nullptr);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->operation(), Operation::GetState);

  auto bad = ZelmorRequest::from_call("set_input_offset", json::parse(R"({"input":"mic"})"));
  ASSERT_FALSE(bad);
  // from_call puts the method in front of the reader's message, which the envelope reader does not
  // do.
  EXPECT_EQ(bad.error(), ovanti_api::ApiError::invalid_params(
                             "invalid parameters for set_input_offset: missing field `ms`"));

  // A quote and a backslash in the name show that it is escaped when quoted in the message.
  auto unknown = ZelmorRequest::from_call("get\"state\\", json::object());
  ASSERT_FALSE(unknown);
  // An unknown method is a failed call, while wrong parameters for a known one are invalid_params;
  // a caller can tell the two apart by kind.
  EXPECT_EQ(unknown.error().kind, ovanti_api::ApiErrorKind::failed);
  EXPECT_TRUE(unknown.error().message.starts_with(
      R"(unknown method "get\"state\\"; methods: get_state, changes_since, )"))
      << unknown.error().message;
  EXPECT_TRUE(unknown.error().message.ends_with(", show_window, open_link"));
}

TEST(RequestEnvelope, CallsByNameAreRefusedInTheCallersWords) {
  // 249 letters and the 4 of ".com" make 253, the longest host name taken. The case that puts an x
  // in front has 254 and is refused.
  const std::string host_253 = std::string(249, 'h') + ".com";
  // Far above the 1024 allowed for a name. The expected message quotes just the first letters, so
  // a huge value does not make a huge error.
  const std::string huge(120000, 'x');
  // params and message own their text because some rows are put together at run time.
  struct Case {
    std::string_view method;
    std::string params;
    std::string message;  // empty: taken
  } cases[] = {
      // A name the operation does not take is skipped: a caller may send
      // what a later version reads. A misspelt one leaves its own missing.
      {"set_input_offset", R"({"input":"mic","ms":4,"mss":5})", ""},
      {"get_state", R"({"full":true})", ""},
      {"set_buffer_frames", R"({"frames":64,"note":"x"})", ""},
      {"layer_open", R"({"layer":"vibe","name":"default","force":true})", ""},
      {"set_buffer_frames", R"({"Frames":64})", "missing field `frames`"},
      {"set_signal_delay", R"({"mss":5})", "missing field `ms`"},
      {"layer_load", "null", "missing field `layer`"},
      {"set_signal_delay", R"([5])", "expected an object with ms"},
      // Neither an object nor an array: the reader's own words, naming the
      // record; nested records keep the API's words (below).
      {"layer_open", R"("vibe")", R"(invalid type: string "vibe", expected struct ZelmorApiLayerOpenParams)"},
      {"set_buffer_frames", "5", "invalid type: integer `5`, expected struct ZelmorApiSetBufferFramesParams"},
      {"get_state", "true", "invalid type: boolean `true`, expected struct ZelmorApiGetStateParams"},
      {"set_signal_delay", R"({"ms":"x"})",
       R"(ms: invalid type: string "x", expected a whole number from 0 to 4294967295)"},
      {"set_signal_delay", R"({"ms":99999999999999999999})",
       "ms: 100000000000000000000.0 is out of range: expected a whole number from 0 to 4294967295"},
      {"set_signal_delay", R"({"ms":4294967296})",
       "ms: 4294967296 is out of range: expected a whole number from 0 to 4294967295"},
      {"set_signal_delay", R"({"ms":-1})",
       "ms: -1 is out of range: expected a whole number from 0 to 4294967295"},
      {"set_signal_delay", R"({"ms":2.5})", "ms: 2.5 is not a whole number from 0 to 4294967295"},
      // The widest bounds are said exactly, not as the nearest double.
      {"undo", R"({"expect":"x"})",
       R"(expect: invalid type: string "x", expected a whole number from 0 to 18446744073709551615)"},
      {"undo", R"({"expect":-1})",
       "expect: -1 is out of range: expected a whole number from 0 to 18446744073709551615"},
      // Of several parameters, the wrong one is named with the kind it takes.
      {"set_input_offset", R"({"input":"mic","ms":true})",
       "ms: invalid type: boolean `true`, expected a whole number from 0 to 4294967295"},
      {"set_input_offset", R"({"input":7,"ms":4})", "input: invalid type: integer `7`, expected a string"},
      {"list_video_sources", R"({"kind":"webcam"})",
       "kind: unknown variant `webcam`, expected one of `camera`, `screen`, `window`, `app`, `ndi`, "
       "`syphon`, `clip`"},
      {"add_destination", R"({"name":"td","target":{"host":")" + host_253 + R"(","port":9000}})", ""},
      {"add_destination", R"({"name":"td","target":{"host":"x)" + host_253 + R"(","port":9000}})",
       R"("host" is 254 characters long (xhhhhhhhhhhhhhhhhhhh…); a host name is at most 253)"},
      {"add_destination", R"({"name":")" + huge + R"(","target":{"host":"h","port":9000}})",
       R"("name" is 120000 characters long (xxxxxxxxxxxxxxxxxxxx…); it is at most 1024)"},
      {"reload", R"({"config":")" + std::string(5000, 'c') + R"("})", ""},
  };
  // A row with an empty message must be taken; the others must be refused with exactly the words
  // given.
  for (const Case& c : cases) {
    auto request = ZelmorRequest::from_call(c.method, json::parse(c.params));
    if (c.message.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not asked of a
      // request that was read.
      EXPECT_TRUE(request) << c.method << " " << request.error().message;
      // Leaves before the checks below, which read an error that a taken request does not have.
      continue;
    }
    // Cut short because one row holds 120000 letters.
    ASSERT_FALSE(request) << c.params.substr(0, 80);
    EXPECT_EQ(request.error().kind, ovanti_api::ApiErrorKind::invalid_params);
    // The table leaves out this common prefix, so a row holds the part that differs.
    EXPECT_EQ(request.error().message, "invalid parameters for " + std::string(c.method) + ": " + c.message);
  }
}

// An error inside a nested value starts with the path to it: members are joined by dots and list
// elements numbered from 0, as in target.midi.clock or inputs[0].channel. A missing field is named
// after the path of the record that lacks it.
TEST(RequestEnvelope, CallsByNameAreCheckedAtEveryDepth) {
  struct Case {
    std::string_view method;
    std::string params;
    std::string message;  // empty: taken
  } cases[] = {
      // names a nested record does not take are skipped at every depth
      {"add_destination", R"({"name":"x","target":{"hots":"127.0.0.1","port":9001}})", "target: missing field `host`"},
      {"add_destination", R"({"name":"x","target":{"host":"h","midi":{"port":"p","clok":"off"}}})", ""},
      {"update_destination", R"({"name":"x","target":{"host":"h","port":9001,"zz":1,"aa":2}})", ""},
      {"add_mix", R"({"name":"v","kind":"video","inputs":["cam",{"name":"a","channel":"c","chanel":"d"}]})", ""},
      {"add_destination", R"({"name":"x","target":{"host":"h","midi":{"port":"p","clock":"off"}},"send":null})", ""},
      {"add_mix", R"({"name":"v","kind":"video","inputs":["cam",{"name":"a","channel":"c"}]})", ""},
      // a record's form in the API's words, with its path
      {"add_destination", R"({"name":"x","target":5})",
       "target: expected an object with host (it takes host, port, rtp_port, audio_out, midi)"},
      {"add_destination", R"({"name":"x","target":"127.0.0.1:9001"})",
       "target: expected an object with host (it takes host, port, rtp_port, audio_out, midi)"},
      {"add_destination", R"({"name":"x","target":{"host":"h","midi":"synth"}})",
       "target.midi: expected an object with port (it takes port, virtual, clock, protocol)"},
      {"add_destination", R"({"name":"x","target":{"port":9001}})", "target: missing field `host`"},
      {"add_destination", R"({"name":"x","target":{"host":"h","port":"x"}})",
       R"(target.port: invalid type: string "x", expected a whole number from 0 to 65535)"},
      {"add_destination", R"({"name":"x","target":{"host":"h","port":70000}})",
       "target.port: 70000 is out of range: expected a whole number from 0 to 65535"},
      {"add_destination", R"({"name":"x","target":{"host":"h","midi":{"port":"p","clock":"sometimes"}}})",
       "target.midi.clock: unknown variant `sometimes`, expected one of `link`, `thru`, `off`"},
      // a variant that carries fields, given without its object
      {"layer_edit", R"({"layer":"vibe","name":"v","edit":{"tempo":5}})",
       "edit: invalid type: integer `5`, expected struct variant"},
      {"add_mix", R"({"name":"v","kind":"video","inputs":[5]})",
       "inputs[0]: expected a string or an object with name and channel"},
      {"add_mix", R"({"name":"v","kind":"video","inputs":[{"name":"a"}]})", "inputs[0]: missing field `channel`"},
      {"add_mix", R"({"name":"v","kind":"video","inputs":[{"name":"a","channel":7}]})",
       "inputs[0].channel: invalid type: integer `7`, expected a string"},
  };
  // As in the table above, an empty message means the call is taken. The rows are short, so the
  // parameters are printed whole.
  for (const Case& c : cases) {
    auto request = ZelmorRequest::from_call(c.method, json::parse(c.params));
    if (c.message.empty()) {
      EXPECT_TRUE(request) << c.params << " " << request.error().message;
      continue;
    }
    ASSERT_FALSE(request) << c.params;
    EXPECT_EQ(request.error().kind, ovanti_api::ApiErrorKind::invalid_params);
    // Compares the full text, so the path, the wording and the list of accepted names are all
    // fixed here.
    EXPECT_EQ(request.error().message, "invalid parameters for " + std::string(c.method) + ": " + c.message)
        << c.params;
  }
}

TEST(RequestEnvelope, TheReadersTypeNamesBecomeTheCallersWords) {
  // The record's type name and its element count both disappear; the caller reads "an object"
  // instead.
  EXPECT_EQ(call_params::words("invalid type: sequence, expected struct ZelmorApiSetSignalDelayParams with 1 element"),
            "invalid type: sequence, expected an object");
  // Width names turn into plain kinds: f32 becomes "a number".
  EXPECT_EQ(call_params::words("invalid type: string \"x\", expected f32"), "invalid type: string \"x\", expected a number");
  // More than a change of names: the value moves to the front, and u16 is spelt out as its range,
  // 0 to 65535.
  EXPECT_EQ(call_params::words("invalid value: integer `70000`, expected u16"),
            "70000 is out of range: expected a whole number from 0 to 65535");
  EXPECT_EQ(call_params::words("invalid type: string \"cam\", expected a sequence"),
            "invalid type: string \"cam\", expected a list");
  // A message without a type name passes through unchanged.
  EXPECT_EQ(call_params::words("missing field `ms`"), "missing field `ms`");
}

TEST(RequestEnvelope, RoundTripsThroughTextAndValue) {
  // Mixes given, null and left-out fields with nested objects and lists, so that one request
  // covers these forms.
  const char* text =
      R"({"add_destination":{"name":"td","target":{"host":"127.0.0.1","port":9000},"preset":"visuals","send":null,)"
      R"("filter":["/zelmor/"],"timing":null,"channels":[1,2]}})";
  auto request = ZelmorRequest::read(json::parse(text));
  ASSERT_TRUE(request) << request.error().message();
  // The written text is not compared with the input, because absent fields are filled in when
  // writing. What must hold is that reading and writing it again changes nothing.
  const std::string written = request->envelope_text();
  auto again = ZelmorRequest::read(json::parse(written));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->envelope_text(), written);
  EXPECT_EQ(*again, *request);
  // The envelope as a value and as text must say the same.
  EXPECT_EQ(request->envelope(), json::parse(written));

  // The copy is equal but independent: giving it another operation below leaves the original as it
  // was.
  ZelmorRequest copy = *request;
  EXPECT_EQ(copy, *request);
  // Assigning replaces the alternative as well as its parameters, so method() now follows the new
  // one.
  copy = ZelmorRequest(ZelmorApiLevelsParams{});
  EXPECT_EQ(copy.method(), "levels");
  EXPECT_NE(copy, *request);
}

TEST(ResponseEnvelope, AnswersWithTheResultItselfOrNull) {
  // An operation without a result answers null, not an empty object.
  auto unit = ZelmorResponse(std::in_place_index<index_of(Operation::LayerDelete)>).into_json();
  ASSERT_TRUE(unit);
  EXPECT_TRUE(unit->is_null());

  state::LinkStatus link;
  link.bpm = 120;
  auto answer = ZelmorResponse(std::in_place_index<index_of(Operation::LinkStatus)>, link).into_json();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["bpm"], 120.0);
  // The result stands by itself, without the operation's name around it as a request has.
  EXPECT_FALSE(answer->contains("link_status"));

  // A response with NaN is refused, where a parameter record writes null in its place.
  link.bpm = NAN;
  // The same record under another operation: the error takes its name from the alternative, not
  // from the type it carries.
  auto refused = ZelmorResponse(std::in_place_index<index_of(Operation::LinkSetTempo)>, link).into_json();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ovanti_api::ApiErrorKind::failed);
  EXPECT_TRUE(refused.error().message.starts_with("link_set_tempo: response failed to serialize: "))
      << refused.error().message;
  // The cause is told, not only the record it stands in.
  EXPECT_NE(refused.error().message.find("bpm: "), std::string::npos) << refused.error().message;
}

TEST(ResponseEnvelope, DebugTextNamesTheAlternative) {
  // With nothing to show, the name stands alone; an alternative with a value adds its JSON in
  // brackets, as Levels does below.
  EXPECT_EQ(ZelmorResponse(std::in_place_index<index_of(Operation::LayerDelete)>).debug(), "LayerDelete");
  ZelmorResponse levels(std::in_place_index<index_of(Operation::Levels)>);
  EXPECT_TRUE(levels.debug().starts_with("Levels({\"ts\":0")) << levels.debug();
}

TEST(RequestEnvelope, TheJournalListingCopiesFromASequenceNumberOn) {
  using history::JournalEntry;
  // Sequence numbers 0 to 2, so the listings can be checked from the start, in the middle and past
  // the end.
  const std::vector<JournalEntry> journal{
      {0, history::Author::ctl, "a", ZelmorApiUndoParams{}},
      {1, history::Author::gui, "a", ZelmorApiSetDeviceDelayParams{.ms = 5}},
      {2, history::Author::mcp, "b", ZelmorApiRedoParams{.expect = 3}}};
  // No starting number gives the whole journal, the same as starting from 0.
  EXPECT_EQ(history::listing(journal, std::nullopt).entries, journal);
  EXPECT_EQ(history::listing(journal, 0).entries, journal);
  // The starting number is included: from 2 on, the entry numbered 2 is still listed.
  EXPECT_EQ(history::listing(journal, 2).entries, std::vector<JournalEntry>{journal[2]});
  // A number past the last entry gives an empty listing, not an error.
  EXPECT_TRUE(history::listing(journal, 3).entries.empty());

  // A journal line holds the request in its envelope, fields in declared order.
  auto line = ovanti_serial::to_ordered_json(journal[1]);
  ASSERT_TRUE(line);
  // The plain form sorts its keys and would begin with author; the ordered one keeps seq in front
  // and the request last.
  EXPECT_EQ(ovanti_serial::dump(*line),
            R"({"seq":1,"author":"gui","vibe":"a","request":{"set_device_delay":{"ms":5}}})");
  // Read back from the dumped text, so the line alone is enough to restore the entry with its
  // request.
  auto back = ovanti_serial::from_json<JournalEntry>(json::parse(ovanti_serial::dump(*line)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, journal[1]);
}

}  // namespace
}  // namespace zelmor_api
