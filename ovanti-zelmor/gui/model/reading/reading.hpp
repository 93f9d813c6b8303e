// The window's live readings: per channel, what the meters, waveforms,
// message lanes and timing words draw, taken in from the drained live-frame
// rings; and how far a channel's onsets fall from the beat.
//
// The live readings (`reading`): `Readings::ingest` takes a drained batch of
// the live-frame rings into per-channel levels, clip latches, message
// activity, 6 s of frames and values and the latest 64 onsets, feeds the MIDI
// `Histories` (`gui/model/midi`, `zelmor::gui::midi`: per channel key the notes as
// spans, controller, bend and pressure lanes, the program, the channels seen
// and the last second's activity, parsed from the
// `/zelmor/local/midi/<device>/<1..16>/…` frames, kept 24 s after the newest
// and at most 4096 each), and answers `sounding`, `signalling` and the onsets'
// `residual` from the beat (`words`); `live` gives the pages' `ChannelLive`
// per row.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/model/midi/history.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "zelmor-api-rings/frames.hpp"
#include "zelmor-api/frames/meters.hpp"

namespace zelmor::gui::reading {

using zelmor_api::frames::AudioFrame;
using zelmor_api::frames::ChannelKey;
using zelmor_api::frames::OscFrame;

// What each MIDI input played, by channel key.
using Histories = midi::Histories;

// One audio frame as a channel keeps it.
struct Kept {
  std::array<zelmor_api::frames::WaveSlice, 8> wave{};
  std::uint64_t t_us = 0;
  float peak = 0;
  float rms = 0;
};

// One OSC value as a channel keeps it.
struct Message {
  std::uint64_t t_us = 0;
  float value = 0;
  bool note = false;
  bool operator==(const Message&) const = default;
};

struct ChannelReading {
  static constexpr std::size_t kOnsets = 64;
  static constexpr std::uint64_t kKeptUs = 6'000'000;

  zelmor_api::frames::Clipping clip;
  std::optional<std::uint64_t> last_message;
  zelmor_api::frames::Activity activity;
  // Audio onsets and MIDI note-ons, oldest first, µs.
  std::deque<double> onsets;
  std::deque<Kept> frames;
  std::deque<Message> messages;
  // The latest time among `messages`, which need not come in order.
  std::uint64_t latest_message = 0;
  // (RMS, peak) of the latest audio frame.
  std::pair<float, float> level{0.0f, 0.0f};
};

// The beat grid onsets are measured against: a tempo and the time of beat 0.
struct Grid {
  double bpm = 120;
  double zero_us = 0;
  // The grid of a link reading: none without a tempo.
  static std::optional<Grid> of(const zelmor_api::state::LinkStatus& link);
};

struct Readings {
  std::optional<std::uint64_t> last_sound;
  std::optional<std::uint64_t> last_signal;
  std::map<ChannelKey, ChannelReading> channels;
  Histories histories;

  // Takes in one drained batch, both lists in ring order, at drain time `now`.
  void ingest(const std::vector<AudioFrame>& audio, const std::vector<OscFrame>& osc, std::uint64_t now);
  // Something was heard in the last 100 ms, or clipped in the last 3 s.
  bool sounding(std::uint64_t now) const;
  // An event in the last 100 ms, or a channel's message flash still lit.
  bool signalling(std::uint64_t now) const;
  // The median distance of the channel's onsets in the last 16 beats from
  // the beat, in ms, late negative; none with fewer than four.
  std::optional<float> residual(ChannelKey key, const Grid& grid, std::uint64_t now, float offset_ms) const;
};

// "in time", "12 ms late", "3 ms early".
std::string words(float ms);

// What a page shows live for one channel row.
struct ChannelLive {
  bool has_residual = false;
  float residual_ms = 0;
  bool message = false;
  float rate = 0;
  ChannelKey key;
  // (RMS, peak) for sound and pictures; (level, flash) for messages.
  std::pair<float, float> meter{0.0f, 0.0f};
  bool clipped = false;
  bool operator==(const ChannelLive&) const = default;
};

// One summary per channel row of the view, in row order.
std::vector<ChannelLive> live(const Readings& readings, const view::View& view, const std::optional<Grid>& grid,
                              std::uint64_t now);

}  // namespace zelmor::gui::reading
