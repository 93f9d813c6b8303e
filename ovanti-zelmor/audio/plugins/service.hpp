// The hub's plug-in service as the control plane sees it: the `PluginHost`
// interface and the records that cross it and the plug-in threads (a load
// and its answer, a slot's parameter inlet, the transport the plug-ins
// follow, what a plug-in was heard to do), how a plug-in's own edits are
// grouped into gestures, and a live instance's parameters as the hub's
// records show them.
//
// The hub's plug-in service (`plugins`): the `PluginHost` interface and its
// records (`LoadRequest`, `Loaded`, `Inlet`, `TransportState`, `Heard`,
// `Hosting`, `Edits`, `params`), the scan behind `plugin_scan` (the built-in
// plug-ins, `ZELMOR_PLUGIN_PATH`'s bundles, then the catalogue, unless
// `ZELMOR_PLUGIN_PATH_ONLY=1`; sorted by the Unicode lower-cased name).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halvo-host/host.hpp"
#include "ovanti-base/error.hpp"
#include "ovanti-mix/chain.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace ovanti_mix {
class AudioLink;
}

namespace zelmor::plugins {

using zelmor_api::plugins::PluginInfo;
using zelmor_api::plugins::PluginList;
using zelmor_api::plugins::PluginParam;

// The Link session's position as the plug-ins follow it: `beat` held at hub
// time `ts` (µs since the process epoch), moving at `bpm` while `playing`.
struct TransportState {
  std::uint64_t ts = 0;
  double beat = 0;
  double bpm = 120;
  double quantum = 4;  // beats per bar
  bool playing = false;
  bool operator==(const TransportState&) const = default;
};

// Whether `now` must be told to the plug-ins after `told`: nothing told yet,
// play or stop, a new tempo or bar, or a beat more than 1/32 off where the
// last one told would have it by now.
bool transport_moved(const std::optional<TransportState>& told, const TransportState& now);

// What a plug-in was heard to do, in the order of the variant's tags.
namespace heard {
struct Begin {
  bool operator==(const Begin&) const = default;
};
struct Touch {
  std::uint32_t id = 0;
  bool operator==(const Touch&) const = default;
};
struct Value {
  std::uint32_t id = 0;
  double value = 0;  // plain
  bool operator==(const Value&) const = default;
};
struct Params {
  std::vector<PluginParam> params;
  bool operator==(const Params&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
struct Release {
  std::uint32_t id = 0;
  bool operator==(const Release&) const = default;
};
struct Latency {
  std::uint32_t samples = 0;
  bool operator==(const Latency&) const = default;
};
struct Restart {
  bool operator==(const Restart&) const = default;
};
struct EditorClosed {
  bool operator==(const EditorClosed&) const = default;
};
struct Lost {
  std::string error;
  std::optional<std::vector<std::uint8_t>> state;
  bool operator==(const Lost&) const = default;
};
// Its processor failed to start on the mix worker, which passes the audio
// dry: why, and the state it had then.
struct NotStarted {
  std::string error;
  std::optional<std::vector<std::uint8_t>> state;
  bool operator==(const NotStarted&) const = default;
};
// A value the plug-in moved that is nobody's edit, to be shown and never
// undone: a read-only parameter (a meter), or a move made while nothing was
// touched and its editor was closed. Never part of a gesture.
struct Shown {
  std::uint32_t id = 0;
  double value = 0;  // plain
  std::optional<std::string> text;
  bool operator==(const Shown&) const = default;
};
}  // namespace heard

using Heard = std::variant<heard::Begin, heard::Touch, heard::Value, heard::Params, heard::End,
                           heard::Release, heard::Latency, heard::Restart, heard::EditorClosed, heard::Lost,
                           heard::NotStarted, heard::Shown>;

// What is nobody's edit in a batch of an instance's news: values of
// `outputs` (its read-only parameters), and, unless `editing` (its editor is
// open), whatever moves while nothing is touched.
struct Apart {
  std::span<const std::uint32_t> outputs;
  bool editing = true;
};

// One instance's gestures: the parameters its user is editing, and the start
// of an edit with nothing touched (a gesture that ends by time).
struct Edits {
  using Clock = std::chrono::steady_clock;
  // An edit with nothing touched ends once this much has passed without another.
  static constexpr std::chrono::nanoseconds kQuiet{250'000'000};

  std::vector<std::uint32_t> touched;
  std::optional<Clock::time_point> since;

  // One batch of what the instance was heard to do, with `Begin` and `End`
  // put around its gestures; `Release` is consumed here. What `apart` names
  // comes out as `Shown` (the last value of each parameter; no text yet) or,
  // for a parameter read, outside any gesture.
  std::vector<Heard> take(std::vector<Heard> batch, Clock::time_point now, Apart apart = {});
  // `End` of an edit with nothing touched once it has been quiet long enough.
  std::optional<Heard> expire(Clock::time_point now);
};

// The parameters of a live instance as sliders, hidden ones left out.
std::vector<PluginParam> params(halvo_host::host::PluginInstance& instance);
// The ids of its read-only parameters (meters and other outputs).
std::vector<std::uint32_t> outputs(halvo_host::host::PluginInstance& instance);

// Queues one parameter change (id, plain value) for a slot's audio thread;
// false when its queue is full or the slot is held for a move.
using Inlet = std::move_only_function<bool(std::uint32_t id, double value)>;

struct LoadRequest {
  std::string slot;
  PluginInfo plugin;
  std::optional<std::vector<std::uint8_t>> state;
  // Parameter values (id, plain) set before the plug-in is activated: the
  // settings of one that gives no state.
  std::vector<std::pair<std::uint32_t, double>> params;
  unsigned channels = 2;
  unsigned max_frames = 0;
  std::uint32_t rate = 48000;
};

struct Loaded {
  PluginInfo info;
  std::vector<PluginParam> params;
  ovanti_mix::InsertBox insert;
  Inlet inlet;
  std::uint32_t latency = 0;
  std::vector<std::uint32_t> outputs;  // read-only parameters: shown, never set
  // Why the plug-in gives no state; none: it does.
  std::optional<std::string> stateless;
};

using Listener = std::function<void(std::string_view slot, std::vector<Heard> heard)>;

// The hub's plug-ins, for the control plane; usable from any thread.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual ovanti_base::Result<PluginList> scan(bool fresh) = 0;
  virtual ovanti_base::Result<Loaded> load(LoadRequest request) = 0;
  virtual ovanti_base::Result<std::vector<PluginParam>> params(std::string_view slot) = 0;
  virtual std::optional<std::string> text(std::string_view slot, std::uint32_t id, double value) = 0;
  virtual ovanti_base::Result<std::vector<std::uint8_t>> save_state(std::string_view slot) = 0;
  virtual ovanti_base::Result<void> load_state(std::string_view slot, std::vector<std::uint8_t> state) = 0;
  virtual void unload(std::string_view slot) = 0;
  // The instance held under `from` is held under `to` from now on, and the
  // one `to` held before is unloaded: an instance loaded under a name of its
  // own while the slot's running one plays takes the slot's name.
  virtual void rename(std::string_view from, std::string_view to) = 0;
  virtual void transport(TransportState state) = 0;
  virtual ovanti_base::Result<void> editor(std::string_view slot, bool open) = 0;
  virtual void listen(Listener listener) = 0;
};

// What start-up hands the control plane; the last three go into every load.
struct Hosting {
  std::shared_ptr<PluginHost> host;
  std::shared_ptr<ovanti_mix::AudioLink> link;
  unsigned channels = 2;  // at least 1
  unsigned max_frames = 0;
  std::uint32_t rate = 48000;
};

}  // namespace zelmor::plugins
