// A take's events derived again before it replays, so that the replay
// publishes what live input would publish now: MIDI signals rebuilt from the
// recorded bytes, short device addresses in their canonical form, the list
// in time order. And the take's routing and vibe switches, sent again as
// presses of their actions while it replays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"

namespace zelmor::takes::derive {

using ovanti_osc::types::Message;

// What derivation needs of the MIDI layer: per-port byte streams and the
// device table that it polls on take time.
class Midi {
 public:
  virtual ~Midi() = default;
  // The slot of a device the take recorded, and the port it came in on.
  virtual std::uint32_t recorded(std::string_view device, const std::optional<std::string>& port) = 0;
  // The signals one recorded chunk of raw bytes or of packet words makes.
  virtual void feed(std::uint32_t slot, std::span<const std::uint8_t> bytes, std::vector<Message>& out) = 0;
  virtual void ump(std::uint32_t slot, std::span<const std::uint8_t> words, std::vector<Message>& out) = 0;
  // The device table's next due time in take microseconds, and its poll there.
  virtual std::uint64_t due() const = 0;
  virtual void poll(std::uint64_t t_us, std::vector<Message>& out) = 0;
};

// The MIDI layer's own re-derivation, with the per-device options of the
// `[midi]` table and its refresh on take time.
std::unique_ptr<Midi> midi_layer(const config::MidiConfig& midi);

// Devices met so far: name → (slot, origin id).
using Met = std::map<std::string, std::pair<std::uint32_t, std::uint16_t>, std::less<>>;

// The replay's events. Without a MIDI layer the recorded bytes derive to
// nothing.
std::vector<Event> events(const Take& take, Midi* midi);
// A polled message, kept only when it is a device met's.
void push(std::vector<Event>& list, const Met& met, std::uint64_t t_us, Message message);

}  // namespace zelmor::takes::derive

namespace zelmor::takes {

// The routing and vibe switches a take recorded, sent again as it replays.
struct Layered {
  Meta meta;
  // (layer, document in force as far as the replay has sent): routing, vibe.
  std::vector<std::pair<zelmor_api::layers::Layer, std::string>> current;

  // None when the take switched neither its routing nor its vibe.
  static std::optional<Layered> of(const Meta& meta);
  // A press and a release of /zelmor/action/<layer>/<name> for each layer
  // whose document in force at `t_us` differs from what was sent.
  std::vector<derive::Message> due(std::uint64_t t_us);
};

// The routing a replaying hub starts with: the take's, when this machine's
// routing folder has it; then set as the configuration's `[layers] routing`.
std::optional<std::string> start_in(const Meta& meta, config::LayersConfig& layers,
                                    const std::optional<std::filesystem::path>& routing_folder);

// The vibe a replaying hub starts in: the one in force when the take began,
// when this machine's vibes folder has it; then set as the configuration's
// `[layers] vibe`.
std::optional<std::string> vibe_in(const Meta& meta, config::LayersConfig& layers,
                                   const std::optional<std::filesystem::path>& vibes_folder);

}  // namespace zelmor::takes
