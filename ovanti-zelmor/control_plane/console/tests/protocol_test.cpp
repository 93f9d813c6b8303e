/*
 * Pins the console's wire format from both sides: what the readers accept or refuse, with exact
 * error texts, and what the writers produce, byte for byte. The parse tests feed raw JSON and look
 * at which variant alternative comes back. The message tests compare whole strings, so a changed
 * key order, number form or escape shows up as a failure. No server or socket is involved.
 */
#include "ovanti-zelmor/control_plane/console/protocol.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-serial/json.hpp"

#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/state/link.hpp"

#include "zelmor-api/state/patch.hpp"

namespace zelmor::console::protocol {
namespace {

// Goes through three of the four outcomes of parse_call(): a call, a call with a bad field, and no
// call. The fourth, Unreadable, has its own test below.
TEST(ParseCall, TakesCallsAndSaysWhatIsWrongWithThem) {
  auto read = parse_call(R"({"t":"call","method":"get_state","params":{}})");
  auto* call = std::get_if<Call>(&read);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->method, "get_state");
  EXPECT_TRUE(call->id.is_null());
  EXPECT_EQ(call->params, Json::object());
  EXPECT_EQ(call->author, Author::ws);

  // A missing "params" must stay null and not become an empty object, unlike the "params":{} of
  // the first case.
  auto ctl = std::get<Call>(parse_call(R"({"t":"call","id":1,"method":"m","author":"ctl"})"));
  EXPECT_EQ(ctl.author, Author::ctl);
  EXPECT_EQ(ctl.id, 1);
  EXPECT_TRUE(ctl.params.is_null());
  EXPECT_EQ(std::get<Call>(parse_call(R"({"t":"call","method":"m","author":"CTL"})")).author, Author::ws);

  // The id is valid here, yet the result is an error string alone, so it does not carry the id
  // back.
  EXPECT_EQ(std::get<std::string>(parse_call(R"({"t":"call","id":"a","method":5})")),
            "a call needs a method");
  // Covers another kind, a value that is no object, and a "t" differing only in case.
  for (const char* not_a_call : {R"({"t":"watch"})", "[1]", R"({"t":"Call","method":"m"})"})
    EXPECT_TRUE(std::holds_alternative<NotACall>(parse_call(not_a_call))) << not_a_call;
}

// A text that is no message at all is said so, whatever it meant to be: a
// call nested far deeper than any is refused before its value is built.
TEST(ParseCall, ATextThatIsNoMessageIsUnreadable) {
  // The brackets are balanced, so depth is the only thing wrong with this text. At 100000 levels,
  // a reader that recursed into each level could overflow the stack.
  std::string deep = R"({"t":"call","method":"get_state","id":1,"params":)";
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  deep += "1";
  deep.append(100000, '}');
  deep += "}";
  // The two depth cases expect the bare message, the other three the "not JSON: " prefix. The
  // second case is 1048576 opening brackets that never close, so depth has to be reported before
  // the missing ends are noticed.
  const std::pair<std::string, std::string> cases[] = {
      {deep, "nested deeper than 256 levels"},
      {std::string(1 << 20, '['), "nested deeper than 256 levels"},
      {"nonsense", "not JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
                   "last read: 'no'"},
      {"1e999999", "not JSON: number overflow parsing '1e999999'"},
      // The reader stops after the first byte of "é": what it quotes is valid text.
      {"\xc3\xa9", "not JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
                   "last read: '\xef\xbf\xbd'"},
  };
  for (const auto& [text, error] : cases) {
    auto read = parse_call(text);
    // Only the first 20 characters are printed, since the deep texts would flood the output.
    ASSERT_TRUE(std::holds_alternative<Unreadable>(read)) << text.substr(0, 20);
    EXPECT_EQ(std::get<Unreadable>(read).error, error);
  }
  // As deep as a message may be, a call is read.
  std::string deepest = R"({"t":"call","method":"m","params":)";
  // A counterpart to the refusals above: a limit set too low would fail here. The arrays sit
  // inside the message's own object, which adds to the depth.
  for (int i = 0; i < 254; ++i) deepest += "[";
  deepest.append(254, ']');
  deepest += "}";
  EXPECT_TRUE(std::holds_alternative<Call>(parse_call(deepest)));
}

// ADD_FAILURE records the error but does not stop the test; the std::get after it then throws,
// because the variant holds a string. It throws as well when the text was read as a different
// command than T.
template <class T>
T command_of(std::string_view text) {
  auto read = parse_request(text);
  if (auto* e = std::get_if<std::string>(&read)) ADD_FAILURE() << text << ": " << *e;
  return std::get<T>(std::get<Command>(read));
}

TEST(ParseRequest, ReadsEachCommandAsThePageSendsIt) {
  // 12.5 shows that halves round away from zero, giving 13, and -3 shows the clamp at the lower
  // end.
  auto sync =
      command_of<command::SetSync>(R"({"t":"set_sync","signal_delay_ms":12.5,"td_round_trip_ms":-3})");
  EXPECT_EQ(sync.signal_delay_ms, 13u);
  EXPECT_EQ(sync.device_delay_ms, 0u);
  // 1e12 is held to the largest 32-bit value, and an explicit null counts as not given, which
  // differs from 0.
  auto big =
      command_of<command::SetSync>(R"({"t":"set_sync","signal_delay_ms":1e12,"td_round_trip_ms":null})");
  EXPECT_EQ(big.signal_delay_ms, 4294967295u);
  EXPECT_EQ(big.device_delay_ms, std::nullopt);

  // The number in the list is dropped without failing the command, and `levels` keeps its default
  // of false when the key is missing.
  auto watch = command_of<command::Watch>(R"({"t":"watch","addrs":["/a",3,"/b"]})");
  EXPECT_EQ(watch.addresses, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_FALSE(watch.levels);
  EXPECT_TRUE(command_of<command::Watch>(R"({"t":"watch","addrs":[],"levels":true})").levels);

  // The wire key is "follow" while the field is `follows`.
  auto follow = command_of<command::SetFollow>(R"({"t":"set_follow","dest":"x","follow":"music"})");
  EXPECT_EQ(follow.follows, "music");
  EXPECT_EQ(command_of<command::SetTempo>(R"({"t":"set_tempo","bpm":120})").bpm, 120.0);
  EXPECT_TRUE(command_of<command::SetPlaying>(R"({"t":"set_playing","playing":true})").playing);
  // Three cases of a name: blanks only count as none, a name with surrounding blanks is kept
  // untrimmed, and a number is ignored instead of refused.
  EXPECT_EQ(command_of<command::RecordStart>(R"({"t":"record_start","name":"   "})").name, std::nullopt);
  EXPECT_EQ(command_of<command::RecordStart>(R"({"t":"record_start","name":" a "})").name, " a ");
  EXPECT_EQ(command_of<command::RecordStart>(R"({"t":"record_start","name":5})").name, std::nullopt);
  // An unknown key must not make a command fail. These last four commands carry no data, so
  // reading them as the right type is the whole check.
  command_of<command::Save>(R"({"t":"save","extra":1})");
  command_of<command::Resolve>(R"({"t":"resolve"})");
  command_of<command::LinkStart>(R"({"t":"link_start"})");
  command_of<command::RecordStop>(R"({"t":"record_stop"})");
}

TEST(ParseRequest, RefusesInTheConsolesOwnWords) {
  // Each text breaks one rule of one command. The second set_sync case has a good first field,
  // proving that the other is checked too. The last three have no usable "t": two are not objects
  // at all, and one holds a number there.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"t":"set_sync","signal_delay_ms":"12"})", "signal_delay_ms must be a number"},
      {R"({"t":"set_sync","signal_delay_ms":1,"td_round_trip_ms":true})",
       "td_round_trip_ms must be a number"},
      {R"({"t":"watch"})", "watch without addrs"},
      {R"({"t":"watch","addrs":[],"levels":1})", "watch levels must be true or false, got 1"},
      {R"({"t":"set_follow","dest":"x","follow":"TD"})", "set_follow needs follow \"td\" or \"music\""},
      {R"({"t":"set_follow","follow":"td"})", "dest missing"},
      {R"({"t":"set_tempo","bpm":"fast"})", "set_tempo needs a number bpm"},
      {R"({"t":"set_playing","playing":1})", "set_playing needs a boolean playing"},
      {R"({"t":"Save"})", "unknown message \"Save\""},
      {R"([1,2])", "no \"t\""},
      {R"("save")", "no \"t\""},
      {R"({"t":5})", "no \"t\""},
  };
  for (const auto& [text, error] : cases) {
    auto read = parse_request(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
    EXPECT_EQ(std::get<std::string>(read), error);
  }
  auto not_json = parse_request("{nope");
  ASSERT_TRUE(std::holds_alternative<std::string>(not_json));
  // Only the prefix is checked, as the rest is the JSON reader's own wording.
  EXPECT_TRUE(std::get<std::string>(not_json).starts_with("not JSON: ")) << std::get<std::string>(not_json);
}

// Expected texts are written out in full, with keys in ascending order even where the writer sets
// them in another, such as hello_value(), which names "t" first.
TEST(Messages, AreCompactWithSortedKeys) {
  EXPECT_EQ(result(nullptr, Json::object()), R"({"id":null,"ok":{},"t":"result"})");
  EXPECT_EQ(result(1, std::unexpected(ovanti_api::ApiError::failed("this connection is read-only"))),
            R"({"error":{"kind":"failed","message":"this connection is read-only"},"id":1,"t":"result"})");
  // NaN has no JSON form, so the event keeps its address and carries a null value.
  EXPECT_EQ(osc(5, "/a", std::numeric_limits<float>::quiet_NaN(), "127.0.0.1:9", "local·x"),
            R"({"addr":"/a","channel":"local·x","src":"127.0.0.1:9","t":"osc","ts":5,"v":null})");
  // 0.5 is exact in binary, so widening the float to double does not change its digits; 0.1F would
  // print a longer number.
  EXPECT_EQ(midi(7, "/zelmor/local/midi/apc/cc/1", 0.5F, "local·apc"),
            R"({"addr":"/zelmor/local/midi/apc/cc/1","channel":"local·apc","t":"midi","ts":7,"v":0.5})");
  EXPECT_EQ(state_patch(3, {{"signal_delay_ms", 30}}),
            R"({"changes":[{"path":"signal_delay_ms","value":30}],"rev":3,"t":"state_patch"})");
  EXPECT_EQ(saved_error("no"), R"({"error":"no","ok":false,"t":"saved"})");
  // The two destinations show both forms of "follow", written and left out. The endpoint without a
  // hostname likewise loses that key.
  EXPECT_EQ(text(hello_value({{"td", "td", "music"}, {"mon", "monitor", std::nullopt}}, 1, 2, 48000,
                             OscEndpoint{9000, {"10.0.0.2"}, std::nullopt})),
            R"({"dests":[{"follow":"music","kind":"td","name":"td"},{"kind":"monitor","name":"mon"}],)"
            R"("osc":{"ips":["10.0.0.2"],"port":9000},"remaps":[],"sample_rate":48000,)"
            R"("sync":{"signal_delay_ms":1,"td_round_trip_ms":2},"t":"hello"})");
  EXPECT_EQ(audio(9, {{-0.5F, 0.5F, 0.25F}}), R"({"blocks":[[-0.5,0.5,0.25]],"t":"audio","ts":9})");
  // The seen table's rows: as their values dump, a float with no JSON form
  // (a sender's NaN) as null in a row that keeps its address.
  const std::vector<zelmor_api::frames::SeenAddr> seen{
      {"/a \"b\"\\\n", 18446744073709551615ULL, 0.1F, 0.25F, -0.3F, 1e30F, 7, zelmor_api::frames::Direction::both},
      {"/nan", 1, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, zelmor_api::frames::Direction::in},
      {"/é", 0, 0, 0, 0, 0, 1, zelmor_api::frames::Direction::out}};
  Json rows = Json::array();
  for (const auto& row : seen) rows.push_back(ovanti_serial::to_json(row).value_or(Json()));
  // The expected NaN row is spelled out as text, because converting the struct directly is not how
  // addrs() makes it. The zeros are the row's real values; only v becomes null.
  rows[1] = Json::parse(R"({"addr":"/nan","count":1,"dir":"in","last_ts":1,"max":0.0,"min":0.0,"rate":0.0,"v":null})");
  // The expected side is dumped from an ordinary Json value, so the hand-written text in addrs()
  // must agree with the normal writer to the byte.
  EXPECT_EQ(addrs(true, seen), ovanti_serial::dump(Json{{"full", true}, {"list", rows}, {"t", "addrs"}}));
  EXPECT_TRUE(addrs(true, seen).starts_with(R"({"full":true,"list":[{"addr":"/a \"b\"\\\n","count":7,"dir":"both",)"
                                            R"("last_ts":18446744073709551615,)"))
      << addrs(true, seen);
  // Searches across the borders of the second row, so a comma missing before or after a row from
  // the slower path would be caught.
  EXPECT_NE(addrs(true, seen).find(R"(,{"addr":"/nan","count":1,"dir":"in","last_ts":1,"max":0.0,"min":0.0,)"
                                   R"("rate":0.0,"v":null},{"addr":"/é")"),
            std::string::npos)
      << addrs(true, seen);
  // An empty list must still give "[]" with no stray comma.
  EXPECT_EQ(addrs(false, {}), R"({"full":false,"list":[],"t":"addrs"})");
  // A replay's status keeps its own key order.
  zelmor_api::state::LinkStatus status;
  status.ts = 4;
  status.bpm = 120;
  status.quantum = 4;
  // The keys are deliberately not ascending: "take" comes before "bar". Parsing and dumping this
  // text would reorder them and fail the check on the ending.
  const std::string replayed = link(status, R"({"take":"jam","bar":2.5,"bars":9,"loop":[2,4]})");
  EXPECT_TRUE(replayed.starts_with(R"({"beat":0.0,"bpm":120.0,)")) << replayed;
  EXPECT_TRUE(replayed.ends_with(R"("t":"link","ts":4,"replay":{"take":"jam","bar":2.5,"bars":9,"loop":[2,4]}})"))
      << replayed;
  // Cutting the text at ,"replay" and adding the closing brace gives what link() must return
  // without a replay, so the insertion changes nothing before it.
  EXPECT_EQ(link(status, std::nullopt), replayed.substr(0, replayed.find(R"(,"replay")")) + "}");
}

}  // namespace
}  // namespace zelmor::console::protocol
