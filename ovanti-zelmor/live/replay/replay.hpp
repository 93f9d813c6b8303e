// A recorded take playing as a hub of its own beside the local hub: its
// channels made from what the take recorded, which live channels it
// replaces, how its audio is routed, how it is to be played, what it tells
// the console, and the repair of MIDI running status when replayed bytes
// jump (loops, seeks).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-link/net.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/setup/channels/channels.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"

namespace zelmor::replay {

using router::Playing;
using ovanti_osc::types::Message;
using takes::Event;
using takes::Take;

// The placeholder key of a channel the control plane has not keyed yet.
inline constexpr std::uint32_t kUnkeyed = 0xFFFFFFFFu;
// The first key the command-line replay hands out.
inline constexpr std::uint32_t kFirstStandaloneKey = 0x70000001u;

// How the command line treats Ableton Link while replaying.
enum class LinkMode : std::uint8_t { lead, off };

// How one replay is played.
struct Options {
  config::MidiConfig midi;
  std::optional<std::uint32_t> from_bar;
  std::optional<std::int32_t> offset_ms;
  std::chrono::milliseconds link_wait{1200};
  // How the take's audio is decoded (Take::decode_audio unless set).
  std::function<ovanti_base::Result<std::vector<std::int16_t>>(const Take&)> decode;
  ovanti_link::net::NetConfig link;
  double quantum = 4.0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars;
  bool no_link = false;
  bool clock = true;
  bool layers = false;
};

// The take folder's last path component (lossy UTF-8); empty when none.
std::string take_name(const takes::Path& dir);

// The row shown while a take opens: named from `number`, no channels.
Playing opening(std::string take, std::uint32_t number, std::optional<std::string> beside);
// The replay hub of an open take: "audio" first when it holds audio, then
// every channel its kept events were recorded from, then "osc"; every key
// the placeholder.
Playing playing_of(const Take& take, std::uint32_t number, std::optional<std::string> beside);
// The key a recorded event replays under: its channel's, else "osc"'s, else
// the placeholder.
std::uint32_t key_for(const Playing& playing, const Take& take, const Event& event);
// The key of the first channel named "osc"; the placeholder without one.
std::uint32_t osc_key(const Playing& playing);
// Routes one of the replay's audio channels beside live or in its place.
ovanti_base::Result<void> set_route(Playing& playing, std::string_view name, bool swap);
// A start request's `swap_audio` list; a take without audio just says so.
ovanti_base::Result<void> swap_audio(Playing& playing, const std::vector<std::string>& names);

// What a playing replay tells the console with each clock frame, as JSON in
// the order take, bar, bars, loop (left out without a loop).
struct Status {
  std::string take;
  double bar = 1.0;
  std::uint64_t bars = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
  std::string json() const;
  bool operator==(const Status&) const = default;
};

// A replay seen as a hub of the hubs-and-channels namespace.
class ReplayHub final : public channels::Hub {
 public:
  ReplayHub(Playing playing, const Take* take, std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars,
            bool leads_link, zelmor_api::state::ReplayState state, std::optional<std::string> error);
  std::string name() const override { return playing_.hub; }
  zelmor_api::state::InputSource source() const override;
  std::vector<channels::Spec> channels() const override;
  ovanti_base::Result<void> attach(std::string_view, const channels::KeyedRows&, channels::Context&) override {
    return {};
  }
  const Playing& playing() const { return playing_; }
  std::uint32_t rate() const { return rate_; }
  std::uint16_t channel_count() const { return channel_count_; }

 private:
  Playing playing_;
  std::optional<std::string> error_;
  std::uint32_t rate_ = 0;
  std::uint16_t channel_count_ = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars_;
  bool leads_link_ = false;
  zelmor_api::state::ReplayState state_;
};

// Puts the recorded running status back in front of replayed raw MIDI bytes
// where the receivers were left with another one (after a loop or a seek).
class RunningStatus {
 public:
  explicit RunningStatus(const std::vector<Event>& events);
  // The message to send in place of event `index`, when one is needed.
  std::optional<Message> play(std::size_t index, const Event& event);

 private:
  std::vector<std::uint8_t> before_;
  std::map<std::string, std::uint8_t, std::less<>> sent_;
};

}  // namespace zelmor::replay
