// The output latency table's model: one row per audio output, grouped by
// the bus it plays in, the typed-milliseconds reader and the click ping of
// an output from its ask to its answer.
//
// The output latency table (`gui/timing/latency`, `zelmor::gui::latency`): `by_bus`
// and `of_dest` build one `OutLatency` row per destination that plays on an
// audio device, grouped `Room` then `Live`; `parse_ms` reads typed
// milliseconds ("−3.5 ms" is −4; past the integer's range it saturates, "nan"
// and "inf" read as nothing) and the caller clamps to ±1000;
// `output_latencies` draws the head line, the rows with their stepper, typed
// offset, bars and Ping button, pushing `UpdateDestination` with only
// `offset_ms` and `MeasureOutputLatency`. Its state is a `latency::Table`
// (fold, ping input, typing, `pings`); the app runs each ping on its own
// thread into a `Ping::Measuring` slot, and `poll_pings` takes the answers in;
// while a ping is out the next frame comes within 50 ms. The Align tab draws
// it under its lanes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "zelmor-api/monitor/devices.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::gui::latency {

namespace monitor = zelmor_api::monitor;

// The timing group of an output: in time with the room, or live.
enum class Bus : std::uint8_t { Room, Live };
// "Room" or "Live".
std::string_view label(Bus bus);

// One row of the table, built afresh each frame from a destination row.
struct OutLatency {
  // As configured; empty is the system's default output.
  std::string device;
  std::string name;
  // "destination · {device label} · {mix}".
  std::string line;
  std::optional<std::string> dest;
  // Why the output does not play; absent while it plays.
  std::optional<std::string> status;
  std::optional<float> reports;
  std::optional<float> waits;
  monitor::MonitorMix mix;
  float offset = 0;
  Bus bus = Bus::Room;
  bool playing = false;

  // "dest:{}": names the row's ping and controls.
  std::string key() const;
  // The edit that pings this output, heard on `input`.
  op::Op ping(std::string_view input) const;
  // max(reports + offset, 0) + waits; none without a reported figure.
  std::optional<float> heard() const;
  // Playing with a figure: it is lined up with its bus.
  bool lined_up() const { return playing && reports.has_value(); }
  bool operator==(const OutLatency&) const = default;
};

using Group = std::pair<Bus, std::vector<OutLatency>>;
using Groups = std::vector<Group>;

// The row of one destination; none when it plays on no audio device.
std::optional<OutLatency> of_dest(const view::DestRow& dest, std::span<const monitor::OutputDevice> devices);
// Every output row in the view's order, `Room` first then `Live`; a bus
// without rows is left out.
Groups by_bus(const view::View& view, std::span<const monitor::OutputDevice> devices);

// Typed milliseconds, "−3.5 ms" and "12msms" alike, rounded half away from
// zero; values past the integer's range saturate, and text that is not a
// finite number reads as none. No range is applied here.
std::optional<std::int32_t> parse_ms(std::string_view text);

// The answer a measuring thread hands over: the ping heard, or the error.
using Heard = fetch::Outcome<monitor::LatencyPing>;

// One output ping, from its ask to its answer.
struct Ping {
  struct Measuring {
    fetch::Slot<Heard> slot;
  };
  struct Failed {
    std::string error;
  };
  struct Done {
    monitor::LatencyPing ping;
  };
  std::variant<Measuring, Failed, Done> state;

  bool measuring() const { return std::holds_alternative<Measuring>(state); }
  bool done() const { return std::holds_alternative<Done>(state); }
  // "measuring…", the error, "round trip 41.3 ms" or "not heard on {}".
  std::string words() const;
  // "3 of 4 heard, 0.8 ms apart · reports 11.6 ms · on {}"; none unless done.
  std::optional<std::string> detail() const;
};
// The pings by row key.
using Pings = std::map<std::string, Ping>;

// Moves every answered ping into its entry; answers whether any still
// waits, so that the caller keeps frames coming.
bool poll_pings(Pings& pings);

// What the table keeps between frames.
struct Table {
  bool outs_open = true;
  std::optional<std::string> ping_input;
  std::vector<zelmor_api::state::InputDevice> input_devices;
  // The row key and the text typed so far.
  std::optional<std::pair<std::string, std::string>> typing;
  // The row key and what was said of its last typed offset (`typed_words`).
  std::optional<std::pair<std::string, std::string>> said;
  bool focus_typing = false;
  Pings pings;

  // The names of the listed devices with inputs, in listing order.
  std::vector<std::string> candidates() const;
  // The input pings are heard on: the chosen one while listed, else the
  // first candidate.
  std::optional<std::string> current_input() const;
  // Moves the choice to the next candidate.
  void next_input();
};

// The offset as the table shows it: "0 ms", "+3 ms", "−4 ms".
std::string offset_words(float offset);
// The folded head line's summary: "2 outputs · room heard at 41.3 ms".
std::string summary(const Groups& groups);
// The new offset a − or + step gives, when it changes anything.
std::optional<float> stepped(float offset, int step);
// The offset a typed text sets, clamped to ±1000, when it changes anything.
std::optional<float> typed(std::string_view text, float offset);
// What to say of a typed offset not taken as it stands: no number ("“abc”
// is no offset: …"), or one past ±1000 and set to the limit. None when it
// is taken as typed, or nothing was typed.
std::optional<std::string> typed_words(std::string_view text);
// The edit that sets a destination's offset by ear, leaving all else.
op::Op offset_edit(const std::string& dest, float offset_ms);

}  // namespace zelmor::gui::latency
