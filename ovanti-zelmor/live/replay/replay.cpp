/*
 * Builds the hub description of a take from its events, then answers from that description which
 * key an event replays under, which audio replaces live and which rows the console sees. The
 * channel list made by playing_of is what the key lookups, the routing and ReplayHub all search by
 * name. RunningStatus stands apart: it scans the events once up front, then compares that record
 * with what was really sent as playback goes on.
 */
#include "ovanti-zelmor/live/replay/replay.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ovanti-base/json.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/takes/record/grid.hpp"
#include "ovanti-zelmor/takes/record/recorder.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::replay {
namespace {

constexpr std::string_view replay_target = "zelmor::replay";

using zelmor_api::state::InputKind;
using ovanti_osc::types::Bytes;
using ovanti_osc::types::Kind;

// The blob check also guards the callers, which read the first argument with std::get<Bytes> and
// would throw on another kind.
bool is_raw_midi(const Event& e) {
  auto unit = takes::midi_unit(e.message.address);
  return unit && !unit->ump && !e.message.args.empty() && e.message.args.front().kind() == Kind::Blob;
}

// The status byte receivers are left with after `bytes`, starting from `status`.
std::uint8_t walk(std::uint8_t status, const Bytes& bytes) {
  for (std::uint8_t b : bytes) {
    // Real-time bytes may fall inside another message and leave its status standing: 90 3C F8 64
    // still ends with 0x90.
    if (b >= 0xF8) continue;
    // Bytes F0 to F7 cancel running status; 0 stands for none.
    if (b >= 0xF0) {
      status = 0;
    } else if (b >= 0x80) {
      status = b;
    }
  }
  return status;
}

}  // namespace

std::string take_name(const takes::Path& dir) {
  takes::Path p = dir;
  // A path ending in a separator has no filename: "takes/one/" steps up to "takes/one" and yields
  // "one".
  if (!p.has_filename()) p = p.parent_path();
  return ovanti_base::utf8::lossy(p.filename().native());
}

Playing opening(std::string take, std::uint32_t number, std::optional<std::string> beside) {
  Playing p;
  p.hub = zelmor_api::state::replay_hub(number);
  p.take = std::move(take);
  p.beside = std::move(beside);
  p.number = number;
  return p;
}

Playing playing_of(const Take& take, std::uint32_t number, std::optional<std::string> beside) {
  // `beside` is held back here because it is still tested below, before being moved in.
  Playing p = opening(take_name(take.dir), number, std::nullopt);
  if (take.audio_frames > 0) {
    auto audio = inputs::InputChannel::make("audio", InputKind::audio);
    audio.offset_ms = std::min<std::uint32_t>(take.signal_delay_ms(), inputs::MAX_OFFSET_MS);
    p.channels.push_back(std::move(audio));
  }
  // A vector with a linear search keeps the channels in order of first appearance, one entry per
  // name.
  std::vector<std::pair<std::string, InputKind>> collected;
  for (const Event& e : take.events) {
    if (takes::is_skipped(e.message.address)) continue;
    auto channel = takes::recorded_channel(take, e);
    if (std::ranges::none_of(collected, [&](const auto& c) { return c.first == channel.first; }))
      collected.push_back(std::move(channel));
  }
  // "osc" is left out here and added once below, so it exists even when no event was recorded from
  // it, and comes last.
  for (const auto& [name, kind] : collected)
    if (name != "osc") p.channels.push_back(inputs::InputChannel::make(name, kind));
  p.channels.push_back(inputs::InputChannel::make("osc", InputKind::osc));
  for (auto& row : p.channels) row.key = kUnkeyed;
  // Without `beside`, every channel the events came from takes the place of its live one, "osc"
  // included if it was recorded. Audio is not added here.
  if (!beside)
    for (const auto& [name, kind] : collected) p.swaps.push_back(name);
  p.beside = std::move(beside);
  return p;
}

// A row holding kUnkeyed counts as having a key, so the placeholder is returned for it; only a
// missing row or an empty key falls back to "osc".
std::uint32_t key_for(const Playing& playing, const Take& take, const Event& event) {
  const std::string name = takes::recorded_channel(take, event).first;
  for (const auto& row : playing.channels)
    if (row.name == name && row.key) return *row.key;
  return osc_key(playing);
}

std::uint32_t osc_key(const Playing& playing) {
  for (const auto& row : playing.channels)
    if (row.name == "osc") return row.key.value_or(kUnkeyed);
  return kUnkeyed;
}

ovanti_base::Result<void> set_route(Playing& playing, std::string_view name, bool swap) {
  auto row = std::ranges::find_if(playing.channels, [&](const auto& c) { return c.name == name; });
  // An unknown name and a channel of another kind fail alike, before swaps is touched.
  if (row == playing.channels.end() || row->kind != InputKind::audio) {
    std::string audio;
    for (const auto& c : playing.channels) {
      if (c.kind != InputKind::audio) continue;
      if (!audio.empty()) audio += ", ";
      audio += c.name;
    }
    return ovanti_base::fail(fmt::format("{} has no audio channel {}; its audio: {}", playing.hub,
                                         ovanti_base::text::quoted(name), audio.empty() ? "none" : audio));
  }
  // Erasing first keeps the name in the list at most once when the same swap is asked for again.
  std::erase(playing.swaps, std::string(name));
  if (swap) playing.swaps.emplace_back(name);
  return {};
}

// Stops at the first name that fails; the names before it stay swapped.
ovanti_base::Result<void> swap_audio(Playing& playing, const std::vector<std::string>& names) {
  if (std::ranges::any_of(playing.channels, [](const auto& c) { return c.kind == InputKind::audio; })) {
    for (const std::string& name : names)
      if (auto done = set_route(playing, name, true); !done) return done;
    return {};
  }
  if (!names.empty())
    logger::info(replay_target, "replay: take {} holds no audio, so it plays with nothing to swap",
                 playing.take);
  return {};
}

std::string Status::json() const {
  // The ordered type keeps insertion order, where plain nlohmann::json would sort the keys. A loop
  // of bars 1 to 3 is written as [1,3].
  nlohmann::ordered_json j;
  j["take"] = take;
  j["bar"] = bar;
  j["bars"] = bars;
  if (loop) j["loop"] = {loop->first, loop->second};
  return j.dump();
}

// `take` may be null, which leaves rate and channel count at 0. It is read only here and not kept.
ReplayHub::ReplayHub(Playing playing, const Take* take,
                     std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars, bool leads_link,
                     zelmor_api::state::ReplayState state, std::optional<std::string> error)
    : playing_(std::move(playing)),
      error_(std::move(error)),
      rate_(take ? take->meta.sample_rate : 0),
      channel_count_(take ? take->meta.channels : 0),
      loop_bars_(loop_bars),
      leads_link_(leads_link),
      state_(state) {}

zelmor_api::state::InputSource ReplayHub::source() const {
  zelmor_api::state::input_source::Replay r;
  r.take = playing_.take;
  if (loop_bars_) r.loop_bars = std::array<std::uint32_t, 2>{loop_bars_->first, loop_bars_->second};
  r.leads_link = leads_link_;
  r.state = state_;
  r.error = error_;
  return zelmor_api::state::InputSource(std::move(r));
}

std::vector<channels::Spec> ReplayHub::channels() const {
  std::vector<channels::Spec> rows;
  for (const auto& c : playing_.channels) {
    if (c.kind == InputKind::video) continue;
    if (c.kind == InputKind::audio) {
      rows.push_back(channels::Spec::make(c.name, fmt::format("take {}", playing_.take),
                                          channels::AudioFormat{rate_, channel_count_}));
    } else {
      rows.push_back(channels::Spec::make(c.name, fmt::format("take {} ({})", playing_.take, c.name),
                                          channels::OscFormat{}));
    }
  }
  return rows;
}

// Stores one entry per event, 0 for those that are not raw MIDI, so that play() can use the
// event's own index. Status is followed separately for each address.
RunningStatus::RunningStatus(const std::vector<Event>& events) {
  std::map<std::string, std::uint8_t, std::less<>> status;
  before_.reserve(events.size());
  for (const Event& e : events) {
    if (!is_raw_midi(e)) {
      before_.push_back(0);
      continue;
    }
    std::uint8_t& s = status[e.message.address];
    // The status is stored before the event's bytes are walked, as it is the one those bytes rely
    // on.
    before_.push_back(s);
    s = walk(s, std::get<Bytes>(e.message.args.front()));
  }
}

// Call this for each event sent, in sending order: it also records the status receivers are left
// with. An empty result means the event goes out unchanged.
std::optional<Message> RunningStatus::play(std::size_t index, const Event& event) {
  if (!is_raw_midi(event)) return std::nullopt;
  const Bytes& bytes = std::get<Bytes>(event.message.args.front());
  std::uint8_t& last = sent_[event.message.address];
  const std::uint8_t recorded = index < before_.size() ? before_[index] : 0;
  // Only bytes that start without a status can need the repair. If 3E 64 was recorded under 0x90
  // but 0xB0 was sent last, 90 3E 64 goes out instead; with no recorded status there is nothing to
  // put in front.
  if (!bytes.empty() && bytes.front() < 0x80 && recorded != 0 && recorded != last) {
    Bytes fixed;
    fixed.reserve(bytes.size() + 1);
    fixed.push_back(recorded);
    fixed.insert(fixed.end(), bytes.begin(), bytes.end());
    last = walk(recorded, fixed);
    return Message(event.message.address, {ovanti_osc::types::Value(std::move(fixed))});
  }
  last = walk(last, bytes);
  return std::nullopt;
}

}  // namespace zelmor::replay
