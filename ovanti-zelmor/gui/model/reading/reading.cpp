/*
 * Turns drained audio and OSC frames into per-channel state and answers questions about it at a
 * given time. Ingest updates the channels, passes the OSC frames on to the MIDI histories and
 * trims last; the queries are const and change nothing. Two clocks meet here: the sound, signal
 * and clip latches hold the drain time, while onsets, kept frames and messages hold the frames'
 * own times. The live summary joins those queries with the view's rows.
 */
#include "ovanti-zelmor/gui/model/reading/reading.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor::gui::reading {

namespace {

// An onset is heard in the middle of the block that holds it: half a block
// of 256 frames at 48 kHz after the block's start.
constexpr double kHalfBlockUs = 8000.0 / 3.0;
constexpr std::int64_t kSoundUs = 100'000;
constexpr std::int64_t kClipUs = 3'000'000;

// Whether `then` lies less than `span` before `now` (a time after `now` does).
bool within(const std::optional<std::uint64_t>& then, std::uint64_t now, std::int64_t span) {
  // The unsigned difference wraps when `then` is later, and the cast turns it into a negative
  // number: now 100 and then 150 give -50, which is below any span used here. At exactly `span`
  // the answer is false.
  return then && static_cast<std::int64_t>(now - *then) < span;
}

bool clipped_lately(const ChannelReading& r, std::uint64_t now) { return within(r.clip.last, now, kClipUs); }

// Whether the address's second-to-last segment is exactly "note".
bool is_note(std::string_view address) {
  // "/note/60" leaves the head "/note" and matches; "note/60" leaves "note" with no slash before
  // it and does not.
  const auto last = address.rfind('/');
  if (last == std::string_view::npos) return false;
  const std::string_view head = address.substr(0, last);
  const auto before = head.rfind('/');
  if (before == std::string_view::npos) return false;
  return head.substr(before + 1) == "note";
}

void trim(ChannelReading& r) {
  while (r.onsets.size() > ChannelReading::kOnsets) r.onsets.pop_front();
  // The newest frame is zero away from itself, so the loop stops before the deque runs empty.
  // Testing for greater first keeps the unsigned subtraction from wrapping when the front is later
  // than the back.
  if (!r.frames.empty()) {
    const std::uint64_t newest = r.frames.back().t_us;
    while (newest > r.frames.front().t_us && newest - r.frames.front().t_us > ChannelReading::kKeptUs)
      r.frames.pop_front();
  }
  if (!r.messages.empty()) {
    // Messages may come out of order, so age is measured from the latest time, not from the back.
    // Only the front is dropped: an old message behind a newer one stays until that one goes.
    const std::uint64_t latest = r.latest_message;
    while (latest > r.messages.front().t_us && latest - r.messages.front().t_us > ChannelReading::kKeptUs)
      r.messages.pop_front();
  }
}

}  // namespace

std::optional<Grid> Grid::of(const zelmor_api::state::LinkStatus& link) {
  // Written as a negated comparison so that NaN is refused along with zero and negative tempos;
  // the second test refuses infinity.
  if (!(link.bpm > 0) || !std::isfinite(link.bpm)) return std::nullopt;
  // Counts back from the reading's time: 2,000,000 µs at beat 2 and 120 BPM puts beat 0 at
  // 1,000,000.
  const double zero = static_cast<double>(link.ts) - link.beat * 60'000'000.0 / link.bpm;
  if (!std::isfinite(zero)) return std::nullopt;
  return Grid{link.bpm, zero};
}

void Readings::ingest(const std::vector<AudioFrame>& audio, const std::vector<OscFrame>& osc, std::uint64_t now) {
  if (std::ranges::any_of(audio, [](const AudioFrame& f) { return f.peak >= 0.001f; })) last_sound = now;
  if (std::ranges::any_of(osc, [](const OscFrame& f) { return !f.steady(); })) last_signal = now;
  for (const auto& frame : audio) {
    auto& r = channels[frame.key];
    r.level = {frame.rms, frame.peak};
    r.clip.feed(frame.clipped, now);
    r.frames.push_back({frame.wave, frame.t_us, frame.peak, frame.rms});
    if (frame.onset) r.onsets.push_back(static_cast<double>(frame.t_us) + kHalfBlockUs);
  }
  histories.ingest(osc);
  for (const auto& frame : osc) {
    auto& r = channels[frame.key];
    r.last_message = frame.t_us;
    // Has to run before the push below, while an empty list still shows that there is no earlier
    // time to compare with.
    r.latest_message = r.messages.empty() ? frame.t_us : std::max(r.latest_message, frame.t_us);
    r.activity.note(frame.t_us);
    const float v = frame.value;
    // Zero and NaN both fail this test, so a note-off is kept as a value but makes no onset.
    if (v > 0 && is_note(frame.address)) {
      r.messages.push_back({frame.t_us, v, true});
      r.onsets.push_back(static_cast<double>(frame.t_us));
    } else {
      r.messages.push_back({frame.t_us, v, false});
    }
  }
  // Runs once per batch, over the channels without new frames too; within a batch the deques may
  // exceed their limits.
  for (auto& [key, r] : channels) trim(r);
}

bool Readings::sounding(std::uint64_t now) const {
  if (within(last_sound, now, kSoundUs)) return true;
  return std::ranges::any_of(channels, [&](const auto& c) { return clipped_lately(c.second, now); });
}

bool Readings::signalling(std::uint64_t now) const {
  if (within(last_signal, now, kSoundUs)) return true;
  return std::ranges::any_of(channels, [&](const auto& c) { return c.second.activity.level(now).first >= 0.001f; });
}

std::optional<float> Readings::residual(ChannelKey key, const Grid& grid, std::uint64_t now, float offset_ms) const {
  const auto it = channels.find(key);
  if (it == channels.end()) return std::nullopt;
  const double beat_us = 60'000'000.0 / grid.bpm;
  // Doubles let the window start below zero when `now` is less than 16 beats in.
  const double to = static_cast<double>(now), from = to - 16 * beat_us;
  std::vector<double> distances;
  for (const double t : it->second.onsets) {
    // The window is applied to the onset as recorded, before the offset shifts it.
    if (t < from || t > to) continue;
    const double shifted = t - static_cast<double>(offset_ms) * 1000.0;
    // Distance to the nearest beat, positive when late: at 120 BPM with beat 0 at 0, an onset at
    // 1,010,000 gives 10,000. The result is negated at the end, so late comes out negative.
    distances.push_back(shifted - (std::round((shifted - grid.zero_us) / beat_us) * beat_us + grid.zero_us));
  }
  if (distances.size() < 4) return std::nullopt;
  // A total order over doubles, so even a NaN could not break what the sort requires.
  std::ranges::sort(distances, [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = distances.size();
  const double median = n % 2 == 1 ? distances[n / 2] : (distances[n / 2 - 1] + distances[n / 2]) / 2;
  return static_cast<float>(-median / 1000.0);
}

std::string words(float ms) {
  if (std::abs(ms) < 2.5f) return "in time";
  const float r = std::round(ms);
  if (r < 0) return ovanti_base::text::number(-r) + " ms late";
  return ovanti_base::text::number(r) + " ms early";
}

std::vector<ChannelLive> live(const Readings& readings, const view::View& view, const std::optional<Grid>& grid,
                              std::uint64_t now) {
  std::vector<ChannelLive> out;
  out.reserve(view.channels.size());
  for (const auto& row : view.channels) {
    ChannelLive one;
    one.key = row.key;
    if (grid && !row.muted) {
      if (const auto r = readings.residual(row.key, *grid, now, static_cast<float>(row.offset_ms))) {
        one.has_residual = true;
        one.residual_ms = *r;
      }
    }
    const auto it = readings.channels.find(row.key);
    const ChannelReading* reading = it == readings.channels.end() ? nullptr : &it->second;
    if (row.kind == view::RowKind::signals) {
      one.message = true;
      if (reading) {
        // Activity gives the flash first, while the meter wants the level first, hence the swap.
        const auto [flash, level] = reading->activity.level(now);
        one.meter = {level, flash};
        one.rate = reading->activity.rate_at(now);
      }
    } else if (reading) {
      one.clipped = clipped_lately(*reading, now);
      one.meter = reading->level;
    }
    out.push_back(one);
  }
  return out;
}

}  // namespace zelmor::gui::reading
