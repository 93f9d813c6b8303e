/*
 * Turns received console text into calls or commands and hub values into outgoing JSON text, with
 * no state kept between calls. Reading goes through parsed() first, and member() then picks out
 * fields without throwing on a wrong shape. A caller tries parse_call() before parse_request(),
 * since the command reader has no branch for "call". Most writers build a Json value and hand it
 * to with_kind(), which stamps the kind and dumps it; addrs() writes its text directly, and link()
 * splices ready-made text into the dumped message.
 */
#include "ovanti-zelmor/control_plane/console/protocol.hpp"

#include <cmath>

#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::console::protocol {

using namespace ovanti_serial::declare;

// The descriptor drives the JSON form used by as_json(). A destination without a follow choice
// loses the key altogether instead of carrying null: a monitor named "mon" becomes
// {"kind":"monitor","name":"mon"}.
constexpr auto describe(type<DestOut>) {
  return record<DestOut>(
      "DestOut", "One destination as the console lists it.",
      field("name", &DestOut::name, "The destination's name."),
      field("kind", &DestOut::kind, "engine, monitor, device or td."),
      field("follow", &DestOut::follow, "td or music; absent without a choice.").omit_if_absent());
}
OVANTI_DEFINE(DestOut)

constexpr auto describe(type<OscEndpoint>) {
  // A missing hostname leaves its key out, while an empty address list is still written, so a
  // reader may rely on "ips" but not on "hostname".
  return record<OscEndpoint>(
      "OscEndpoint", "Where this hub listens for OSC.", field("port", &OscEndpoint::port, "The OSC port."),
      field("ips", &OscEndpoint::ips, "This machine's addresses."),
      field("hostname", &OscEndpoint::hostname, "This machine's name.").omit_if_absent());
}
OVANTI_DEFINE(OscEndpoint)

namespace {

// The text as a value, or why it is no message: not JSON, or nested too
// deep for one. A call's keys given twice are marked, for the reader of its
// parameters to refuse ("duplicate field `mix`").
std::variant<Json, std::string> parsed(std::string_view text,
                                       ovanti_base::KeysTwice twice = ovanti_base::KeysTwice::last_stands) {
  auto value = ovanti_base::read_json(text, twice);
  if (value) return std::move(*value);
  // The depth message goes out bare because such a text may be perfectly good JSON; other reader
  // errors get the "not JSON: " prefix.
  if (value.error().message() == ovanti_base::json_too_deep()) return value.error().message();
  return "not JSON: " + value.error().message();
}

// Null stands both for a missing key and for a value that is no object, so callers can probe a
// text such as [1] without checking its type first. The pointer leads into `object` and is valid
// only while that value lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A value that cannot be written becomes null instead of an error, so a single bad entry leaves a
// null in a list and the rest of the message still goes out.
template <class T>
Json as_json(const T& value) {
  auto written = ovanti_serial::to_json(value);
  return written ? std::move(*written) : Json();
}

// `message` must be an object or null: indexing null by a key turns it into an object, but
// indexing an array or a number throws. A failed as_json() therefore still yields a message, one
// holding only its "t".
std::string with_kind(Json message, std::string_view kind) {
  message["t"] = kind;
  return ovanti_serial::dump(message);
}

}  // namespace

// The checks run from the outside in, and their order decides the answer: unreadable text, then a
// text of another kind, then a call with bad fields. A text counts as a call once "t" is exactly
// "call", so {"t":"call","method":5} gives an error string and not NotACall.
CallRead parse_call(std::string_view text) {
  auto read = parsed(text, ovanti_base::KeysTwice::marked);
  if (auto* error = std::get_if<std::string>(&read)) return Unreadable{std::move(*error)};
  const Json* value = &std::get<Json>(read);
  const Json* t = member(*value, "t");
  if (!t || *t != "call") return NotACall{};
  const Json* method = member(*value, "method");
  if (!method || !method->is_string()) return std::string("a call needs a method");
  Call call;
  call.method = method->get<std::string>();
  // The id is kept as whatever JSON it was, number or string, so that result() can echo it for the
  // client to match.
  if (const Json* id = member(*value, "id")) call.id = *id;
  if (const Json* params = member(*value, "params")) {
    // Reading with KeysTwice::marked leaves a discarded value where a key came twice. It has to be
    // caught here, before the parameters are copied into the call.
    if (params->is_discarded()) return std::string("duplicate field `params`");
    call.params = *params;
  }
  const Json* author = member(*value, "author");
  // The comparison is exact, so "CTL", a number or no author at all counts as a page.
  call.author = author && *author == "ctl" ? Author::ctl : Author::ws;
  return call;
}

// The outer variant separates a bad value from a good one, the inner optional an absent value from
// a given one. For instance 12.5 gives 13, -3 gives 0, 1e12 gives 4294967295, and "12" gives the
// error text.
std::variant<std::optional<std::uint32_t>, std::string> ms(const Json& message, std::string_view key) {
  const Json* value = member(message, key);
  if (!value || value->is_null()) return std::optional<std::uint32_t>();
  if (value->is_number()) {
    const double v = value->get<double>();
    if (std::isfinite(v)) {
      // Clamping comes before the cast because converting a double outside the target's range is
      // undefined behaviour. The upper bound is exact in a double.
      const double rounded = std::clamp(std::round(v), 0.0, 4294967295.0);
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>(rounded));
    }
  }
  return std::string(key) + " must be a number";
}

// Dispatches on "t", compared exactly, so "Save" is an unknown message. Keys a command does not
// use are ignored, and the first bad field found ends the reading with its error. Here a key given
// twice is not marked: the last one stands.
std::variant<Command, std::string> parse_request(std::string_view text) {
  auto read = parsed(text);
  if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
  const Json* value = &std::get<Json>(read);
  const Json* t = member(*value, "t");
  if (!t || !t->is_string()) return std::string("no \"t\"");
  const std::string kind = t->get<std::string>();
  const Json& m = *value;
  if (kind == "watch") {
    const Json* addrs = member(m, "addrs");
    if (!addrs || !addrs->is_array()) return std::string("watch without addrs");
    command::Watch watch;
    // Entries that are not strings are skipped without an error: ["/a",3,"/b"] watches two
    // addresses. An empty list is accepted too.
    for (const Json& a : *addrs)
      if (a.is_string()) watch.addresses.push_back(a.get<std::string>());
    if (const Json* levels = member(m, "levels"); levels && !levels->is_null()) {
      if (!levels->is_boolean())
        return "watch levels must be true or false, got " + ovanti_serial::dump(*levels);
      watch.levels = levels->get<bool>();
    }
    return watch;
  }
  if (kind == "set_sync") {
    command::SetSync sync;
    // Both fields are read before anything is returned, so a bad second field refuses the whole
    // command even when the first was good. The wire name td_round_trip_ms lands in
    // device_delay_ms.
    auto signal = ms(m, "signal_delay_ms");
    if (auto* e = std::get_if<std::string>(&signal)) return *e;
    auto device = ms(m, "td_round_trip_ms");
    if (auto* e = std::get_if<std::string>(&device)) return *e;
    sync.signal_delay_ms = std::get<0>(signal);
    sync.device_delay_ms = std::get<0>(device);
    return sync;
  }
  if (kind == "set_tempo") {
    const Json* bpm = member(m, "bpm");
    if (!bpm || !bpm->is_number() || !std::isfinite(bpm->get<double>()))
      return std::string("set_tempo needs a number bpm");
    return command::SetTempo{bpm->get<double>()};
  }
  if (kind == "set_follow") {
    const Json* dest = member(m, "dest");
    if (!dest || !dest->is_string()) return std::string("dest missing");
    const Json* follow = member(m, "follow");
    // Comparing a Json with a string is false for any other type, so a number or null is refused
    // here and the get below cannot throw.
    if (!follow || !(*follow == "music" || *follow == "td"))
      return std::string("set_follow needs follow \"td\" or \"music\"");
    return command::SetFollow{dest->get<std::string>(), follow->get<std::string>()};
  }
  if (kind == "link_start") return command::LinkStart{};
  if (kind == "set_playing") {
    const Json* playing = member(m, "playing");
    if (!playing || !playing->is_boolean()) return std::string("set_playing needs a boolean playing");
    return command::SetPlaying{playing->get<bool>()};
  }
  if (kind == "record_start") {
    command::RecordStart start;
    // A name that is no string is treated as no name, not as an error.
    if (const Json* name = member(m, "name"); name && name->is_string()) {
      std::string n = name->get<std::string>();
      // Trimming only decides whether the name is blank. The name itself is kept as sent: " a "
      // stays " a ", while "   " starts a recording without a name.
      if (!ovanti_base::text::trim_white_space(n).empty()) start.name = std::move(n);
    }
    return start;
  }
  if (kind == "record_stop") return command::RecordStop{};
  if (kind == "save") return command::Save{};
  if (kind == "resolve") return command::Resolve{};
  return "unknown message " + ovanti_base::text::quoted(kind);
}

// Returns a value and not text, so that the caller can add keys before passing it to text().
// "remaps" is a fixed empty array.
Json hello_value(const std::vector<DestOut>& dests, std::uint32_t signal_delay_ms,
                 std::uint32_t td_round_trip_ms, std::uint32_t sample_rate, const OscEndpoint& osc) {
  Json list = Json::array();
  for (const DestOut& d : dests) list.push_back(as_json(d));
  // Nested braces whose items are all pairs starting with a string become objects; the key order
  // written here does not matter, as the object sorts its keys.
  return Json{{"t", "hello"},
              {"sync", {{"signal_delay_ms", signal_delay_ms}, {"td_round_trip_ms", td_round_trip_ms}}},
              {"dests", std::move(list)},
              {"remaps", Json::array()},
              {"sample_rate", sample_rate},
              {"osc", as_json(osc)}};
}

std::string text(const Json& message) {
  return ovanti_serial::dump(message);
}

std::string state(const Json& hub_state) {
  return with_kind(Json{{"state", hub_state}}, "state");
}

std::string state_patch(std::uint64_t rev, const std::vector<zelmor_api::state::PathValue>& changes) {
  Json list = Json::array();
  for (const auto& c : changes) list.push_back(as_json(c));
  return with_kind(Json{{"rev", rev}, {"changes", std::move(list)}}, "state_patch");
}

std::string dests(const std::vector<DestOut>& list) {
  Json out = Json::array();
  for (const DestOut& d : list) out.push_back(as_json(d));
  return with_kind(Json{{"dests", std::move(out)}}, "dests");
}

std::string dest_status(const std::vector<reach::DestStatus>& list) {
  Json out = Json::array();
  // Re-read as a plain value so that its keys come out sorted like the rest.
  for (const auto& d : list) out.push_back(Json::parse(reach::to_json(d).dump()));
  return with_kind(Json{{"list", std::move(out)}}, "dest_status");
}

namespace {
// JSON has no NaN or infinity, so those become null. Finite values are widened to double, which
// loses nothing.
Json value_of(float v) {
  return std::isfinite(v) ? Json(static_cast<double>(v)) : Json();
}
}  // namespace

std::string osc(std::uint64_t ts, std::string_view addr, float v, std::string_view src,
                std::string_view channel) {
  return with_kind(Json{{"ts", ts}, {"addr", addr}, {"v", value_of(v)}, {"src", src}, {"channel", channel}},
                   "osc");
}

std::string midi(std::uint64_t ts, std::string_view addr, float v, std::string_view channel) {
  return with_kind(Json{{"ts", ts}, {"addr", addr}, {"v", value_of(v)}, {"channel", channel}}, "midi");
}

// The replay text is inserted as it stands, since parsing it would sort its keys. It therefore
// follows "ts" at the end, outside the ascending order, and must itself be valid JSON because
// nothing here checks it.
std::string link(const zelmor_api::state::LinkStatus& status, const std::optional<std::string>& replay) {
  std::string out = with_kind(as_json(status), "link");
  // The dumped object ends in "}", so inserting one character before the end adds a last member.
  // The leading comma is right because "t" is there already.
  if (replay) out.insert(out.size() - 1, ",\"replay\":" + *replay);
  return out;
}

std::string audio(std::uint64_t ts, const std::vector<std::array<float, 3>>& blocks) {
  Json list = Json::array();
  for (const auto& b : blocks) list.push_back(Json::array({value_of(b[0]), value_of(b[1]), value_of(b[2])}));
  return with_kind(Json{{"ts", ts}, {"blocks", std::move(list)}}, "audio");
}

std::string levels(const zelmor_api::state::Levels& levels) {
  return with_kind(as_json(levels), "levels");
}

// The keys must be written by hand in ascending order, "full", "list", "t", because no sorted
// object stands behind this text. Finite rows take the direct path; the others go through a Json
// value.
std::string addrs(bool full, const std::vector<zelmor_api::frames::SeenAddr>& list) {
  // Written straight as text, byte for byte what the value would dump to: a
  // sender that minted addresses makes this list megabytes long, and every
  // page that opens is greeted with it whole.
  ovanti_serial::JsonText out;
  ovanti_serial::Writer w;
  out.begin_object();
  out.plain_key("full");
  out.boolean(full);
  out.plain_key("list");
  out.begin_array();
  for (const auto& a : list) {
    // A float with no JSON form (a sender's NaN, a value beyond a float's
    // range) stands as null, as an OSC event's value does, and the row keeps
    // its address; checked first, since a refused write leaves the text half
    // made.
    if (std::isfinite(a.rate) && std::isfinite(a.v) && std::isfinite(a.min) && std::isfinite(a.max)) {
      ovanti_serial_write(a, w, out);
      continue;
    }
    // The copy gets zeros in place of its non-finite floats so that it can be converted at all.
    zelmor_api::frames::SeenAddr written = a;
    for (float* f : {&written.rate, &written.v, &written.min, &written.max})
      if (!std::isfinite(*f)) *f = 0;
    Json row = ovanti_serial::to_json(written).value_or(Json());
    // The test reads the original `a`, because the copy no longer shows which floats were
    // replaced. A row with only v as NaN ends up with "v":null and its other numbers intact.
    for (auto [key, f] : {std::pair{"rate", a.rate}, {"v", a.v}, {"min", a.min}, {"max", a.max}})
      if (!std::isfinite(f)) row[key] = nullptr;
    out.value(row);
  }
  out.end_array();
  out.plain_key("t");
  out.string("addrs");
  out.end_object();
  return out.take();
}

std::string saved_ok(std::string_view path) {
  return with_kind(Json{{"ok", true}, {"path", path}}, "saved");
}
std::string saved_error(std::string_view error) {
  return with_kind(Json{{"ok", false}, {"error", error}}, "saved");
}

// An answer carries either "ok" or "error", never both. A success with a null value still has its
// "ok" key.
std::string result(const Json& id, const std::expected<Json, ovanti_api::ApiError>& answer) {
  Json out{{"id", id}};
  if (answer) {
    out["ok"] = *answer;
  } else {
    out["error"] = as_json(answer.error());
  }
  return with_kind(std::move(out), "result");
}

}  // namespace zelmor::console::protocol
