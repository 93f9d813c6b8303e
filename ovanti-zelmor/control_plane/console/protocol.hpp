// The JSON messages of the console's WebSocket "/ws": what a page or `ctl`
// may send (calls and commands), how a received text is read, and every
// message the hub sends back. Pure functions: when and to whom is the
// plane's business.
//
// Messages go out compact, object keys in ascending byte order, with their
// kind in "t"; time stamps "ts" are whole microseconds on the console clock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-api/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "zelmor-api/history/history.hpp"

namespace zelmor::reach {
struct DestStatus;
}
namespace zelmor_api::frames {
struct SeenAddr;
}
namespace zelmor_api::state {
struct PathValue;
struct Levels;
struct LinkStatus;
}  // namespace zelmor_api::state

namespace zelmor::console::protocol {

using Json = nlohmann::json;
using zelmor_api::history::Author;

// An API call a client sent.
struct Call {
  std::string method;
  Json id;      // null when the message had none
  Json params;  // null when the message had none
  Author author = Author::ws;
};

// The console's own commands, older than the API; the plane turns them into
// API requests.
namespace command {
struct Watch {
  std::vector<std::string> addresses;
  bool levels = false;
};
struct SetSync {
  std::optional<std::uint32_t> signal_delay_ms;
  std::optional<std::uint32_t> device_delay_ms;
};
struct SetFollow {
  std::string dest;
  std::string follows;  // "music" or "td"
};
struct SetTempo {
  double bpm = 0;
};
struct SetPlaying {
  bool playing = false;
};
struct LinkStart {};
struct Save {};
struct RecordStart {
  std::optional<std::string> name;
};
struct RecordStop {};
struct Resolve {};
}  // namespace command

using Command = std::variant<command::Watch, command::SetSync, command::SetFollow, command::SetTempo,
                             command::SetPlaying, command::LinkStart, command::Save, command::RecordStart,
                             command::RecordStop, command::Resolve>;

// One destination as pages list it.
struct DestOut {
  std::string name;
  std::string kind;  // "engine", "monitor", "device" or "td"
  std::optional<std::string> follow;
  bool operator==(const DestOut&) const = default;
};
OVANTI_DESCRIBED(DestOut)

// Where this hub listens for OSC, for pages to show.
struct OscEndpoint {
  std::uint16_t port = 0;
  std::vector<std::string> ips;
  std::optional<std::string> hostname;
  bool operator==(const OscEndpoint&) const = default;
};
OVANTI_DESCRIBED(OscEndpoint)

// ---- reading ----

struct NotACall {};
// A text that is no message at all: not JSON, or nested deeper than any
// message ("not JSON: " and the reader's message, or the reader's message).
struct Unreadable {
  std::string error;
  bool operator==(const Unreadable&) const = default;
};
// The text read as a call: not one at all, a call, a call with bad fields
// (the reason), or no message at all.
using CallRead = std::variant<NotACall, Call, std::string, Unreadable>;
CallRead parse_call(std::string_view text);

// A text that is not a call, read as a command; the error in the console's
// words.
std::variant<Command, std::string> parse_request(std::string_view text);

// An optional millisecond count under `key`: absent or null is none; a
// finite number is rounded (halves away from zero) and held to 0…4294967295.
std::variant<std::optional<std::uint32_t>, std::string> ms(const Json& message, std::string_view key);

// ---- writing ----

// The hello without its "record" (the plane adds it).
Json hello_value(const std::vector<DestOut>& dests, std::uint32_t signal_delay_ms,
                 std::uint32_t td_round_trip_ms, std::uint32_t sample_rate, const OscEndpoint& osc);
std::string text(const Json& message);

std::string state(const Json& hub_state);
std::string state_patch(std::uint64_t rev, const std::vector<zelmor_api::state::PathValue>& changes);
std::string dests(const std::vector<DestOut>& list);
std::string dest_status(const std::vector<reach::DestStatus>& list);
std::string osc(std::uint64_t ts, std::string_view addr, float v, std::string_view src,
                std::string_view channel);
std::string midi(std::uint64_t ts, std::string_view addr, float v, std::string_view channel);
// `replay`: a playing replay's status as its own JSON text, kept in its
// key order.
std::string link(const zelmor_api::state::LinkStatus& status, const std::optional<std::string>& replay);
// Blocks of [min, max, rms], one per audio block from `ts` on.
std::string audio(std::uint64_t ts, const std::vector<std::array<float, 3>>& blocks);
std::string levels(const zelmor_api::state::Levels& levels);
std::string addrs(bool full, const std::vector<zelmor_api::frames::SeenAddr>& list);
// A save that wrote `path`, or one that failed with `error`.
std::string saved_ok(std::string_view path);
std::string saved_error(std::string_view error);
std::string result(const Json& id, const std::expected<Json, ovanti_api::ApiError>& answer);

}  // namespace zelmor::console::protocol
