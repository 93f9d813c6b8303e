/*
 * Works out what the timing alignment tab shows and sends: the beat it draws against, the time on
 * display, input offsets and the layout of the lanes. take_beat feeds link status into an anchor
 * that beat then reads, so a jump in the link's beat reaches the drawing at a bar line. An offset
 * drag runs through begin, move and end, which share tab.drag and append ops to the caller's list.
 * For the layout, lanes_of sorts channel indices by kind, and fit picks the rows that have room
 * and sizes them.
 */
#include "ovanti-zelmor/gui/timing/align/align.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/gui/model/view/output_names.hpp"

namespace zelmor::gui::align {

namespace {
// Two readings less than 1/32 beat apart count as the same beat; at 120 BPM that is about 15.6 ms.
constexpr double kAgree = 1.0 / 32;

// The tempo comes in separately so that a caller can put in a stand-by value when the link has
// none; it must not be 0.
Beat beat_of(const zelmor_api::state::LinkStatus& link, double bpm) {
  const double beat_us = 60'000'000.0 / bpm;
  return {bpm, static_cast<double>(link.ts) - link.beat * beat_us, link.playing};
}

// At least 1, as take_beat divides by it.
double beats_per_bar(const zelmor_api::state::LinkStatus& link) { return std::max(1.0, std::round(link.quantum)); }
}  // namespace

// A pause made by hand is lifted. With no pause, or an automatic one, the live readings are frozen
// afresh, so pressing during an automatic pause keeps the picture held. The pan is dropped either
// way.
void Tab::toggle_pause(const reading::Readings& live, double edge_us, double now) {
  std::optional<Frozen> was = std::exchange(frozen, std::nullopt);
  if (!was || was->automatic) frozen = Frozen{live, edge_us, now, now, false};
  pan_start.reset();
}

void Tab::take_beat(const zelmor_api::state::LinkStatus& link, double now) {
  // A status without a usable tempo changes nothing: the anchor and a pending switch both stay.
  if (!(link.bpm > 0) || !std::isfinite(link.bpm)) return;
  const Beat seen = beat_of(link, link.bpm);
  // Positions are compared at the present moment, so small drift is followed at once. A link that
  // comes back to the anchored beat also calls off the pending switch.
  if (!anchor || std::abs(seen.position(now) - anchor->position(now)) < kAgree) {
    anchor = seen;
    pending.reset();
    return;
  }
  double switch_us = 0;
  // The same new beat seen again keeps its switch time; working it out anew on each call could
  // push the switch from bar to bar.
  if (pending && std::abs(pending->beat.position(now) - seen.position(now)) < kAgree) {
    switch_us = pending->switch_us;
  } else {
    const double bar = beats_per_bar(link);
    // The next bar line on the new beat. At position 5.5 in bars of 4, ceil(1.375) * 4 is beat 8;
    // with 120 BPM and beat 0 at 1,000,000 µs that is 5,000,000 µs. Exactly on a bar line, the
    // switch is now.
    switch_us = seen.origin_us + seen.beat_us() * std::ceil(seen.position(now) / bar) * bar;
  }
  pending = Pending{seen, switch_us};
  if (now >= switch_us) {
    anchor = seen;
    pending.reset();
  }
}

// The anchor wins over the link, so a jump stays out of the drawing until its bar line. Before
// there is an anchor, 120 BPM stands in for a missing tempo.
Beat Tab::beat(const zelmor_api::state::LinkStatus& link) const {
  if (anchor) return *anchor;
  return beat_of(link, link.bpm > 0 && std::isfinite(link.bpm) ? link.bpm : 120);
}

// While frames are fresh the time runs with now and any hold is dropped. Once they are stale, the
// first call picks a time and later calls repeat it.
double Tab::display_time(double now, double shift_us, std::optional<double> last) {
  const double t = now - shift_us;
  if (last && now - *last <= kStaleUs - 1) {
    held.reset();
    return t;
  }
  // Capped at the moment the last frame went stale, so a first call that comes late doesn't jump
  // ahead of that point.
  if (!held) held = last ? std::min(t, *last + kStaleUs - shift_us) : t;
  return *held;
}

std::uint32_t offset_of(double ms) {
  // NaN fails the comparison and gives 0, as negative values do. The cap below is applied before
  // the cast, so infinity ends at kMaxOffsetMs.
  if (!(ms > 0)) return 0;
  const double r = std::round(ms);
  return r >= kMaxOffsetMs ? kMaxOffsetMs : static_cast<std::uint32_t>(r);
}

// Indexes 0 to 3 pick a fixed span, 4 and above a whole bar of at least one beat; a negative index
// is read as 0.
double span_beats(int index, double bar) {
  static constexpr double kSpans[] = {0.25, 0.5, 1, 2};
  if (index >= 4) return std::max(1.0, bar);
  return kSpans[std::clamp(index, 0, 3)];
}

double strip_edge(const Beat& beat, double t_us, double span) {
  // Spans shorter than a beat still snap to whole beats. With beat 0 at 1,000,000 µs and 120 BPM,
  // a span of 2 at 3,700,000 µs is 5.4 beats in and snaps back to beat 4, at 3,000,000 µs.
  const double s = std::max(span, 1.0);
  return beat.origin_us + std::floor((t_us - beat.origin_us) / beat.beat_us() / s) * s * beat.beat_us();
}

// From 1 the gain goes 2, 4, 8, 16 and back to 1.
float next_gain(float gain) { return gain >= 16 ? 1.0f : gain * 2; }

// The rest stays in the accumulator for the next call, so slow scrolling adds up: 30 and then 25
// make one step and leave 15. -90 gives -2 and leaves -10.
int wheel_steps(float& accumulator, float delta) {
  accumulator += delta;
  int steps = 0;
  while (std::abs(accumulator) >= 40) {
    const int sign = accumulator > 0 ? 1 : -1;
    steps += sign;
    accumulator -= 40.0f * static_cast<float>(sign);
  }
  return steps;
}

// Looks at the last frame of each channel, which takes frames to be stored in time order. None
// when no channel has frames or messages.
std::optional<double> last_frame(const reading::Readings& readings) {
  std::optional<double> last;
  const auto later = [&](double t) { last = last ? std::max(*last, t) : t; };
  for (const auto& [key, channel] : readings.channels) {
    if (!channel.frames.empty()) later(static_cast<double>(channel.frames.back().t_us));
    if (!channel.messages.empty()) later(static_cast<double>(channel.latest_message));
  }
  return last;
}

// The tempo is looked at first, so a Link session without one still reads "no clock yet".
std::string transport(const zelmor_api::state::LinkStatus& link) {
  if (!(link.bpm > 0)) return "no clock yet";
  // In a Link session, joined or started here.
  if (link.mode != zelmor_api::state::LinkMode::waiting) {
    const std::string peers = link.peers == 1 ? "1 peer" : fmt::format("{} peers", link.peers);
    return fmt::format("Link \u00b7 {} \u00b7 {} \u00b7 {:.1f} BPM", peers, link.playing ? "playing" : "stopped",
                       link.bpm);
  }
  return fmt::format("own beat \u00b7 {:.1f} BPM", link.bpm);
}

// The pointers go into view.mix_rows and must not outlive it or a change to it.
std::vector<const MixRow*> offered_mixes(const View& view) {
  std::vector<const MixRow*> out;
  for (const auto& mix : view.mix_rows)
    if (mix.name != "replays") out.push_back(&mix);
  return out;
}

// Falls back to "main" when the name is unknown or not offered, as with "replays". Null if there
// is no main row either, so callers have to expect that.
const MixRow* shown_mix(const View& view, std::string_view name) {
  const MixRow* main = nullptr;
  for (const MixRow* mix : offered_mixes(view)) {
    if (mix->name == name) return mix;
    if (mix->name == "main") main = mix;
  }
  return main;
}

std::string mix_title(std::string_view name) { return name == "main" ? "Main" : std::string(name); }

std::string_view short_name(const ChannelRow& row) {
  const std::string_view name = row.id;
  // Without a dot, find gives npos and the whole id is returned. The result is a view into row.id.
  return name.substr(0, name.find(" \u00b7 "));
}

float live_late_ms(const View& view, const MixRow* mix, const ChannelRow& row) {
  if (!row.mesh || !mix || mix->timing != view::monitor::MixTiming::live) return 0;
  // An unknown or negative lag counts as 0.
  const auto lag = [](const view::MeshRow& m) { return std::max(m.lag_ms.value_or(0), 0.0); };
  const double b = view.alignment_ms;
  double c = b;
  for (const auto& ch : view.channels) {
    if (!ch.mesh || std::ranges::find(ch.mixes, mix->name) == ch.mixes.end()) continue;
    // c ends as the largest lag among the mix's mesh channels, and at least the alignment.
    // Channels that are not edge count with their own delay taken off.
    const double l = ch.mesh->edge ? lag(*ch.mesh) : std::max(lag(*ch.mesh) - ch.mesh->delay_ms, 0.0);
    c = std::max(c, l);
  }
  const double e = std::max(b, row.mesh->program_delay_ms);
  const double h = lag(*row.mesh);
  const double d = row.mesh->delay_ms;
  // The wait in the mix beyond b, less the wait beyond e. For an edge row with b 20, c 50, e 20
  // and h 10 that is (50 - 20) - (20 - 20) = 30. Otherwise the row's delay d is added to both
  // levels; with d 5 the same row gives 35 - 5 = 30.
  const double late = row.mesh->edge ? (std::max(h, c) - b) - (std::max(h, e) - e)
                                     : (std::max(h, c + d) - b) - (std::max(h, e + d) - e);
  return static_cast<float>(late);
}

bool editable(const ChannelRow& row) { return !row.missing; }

std::string ms_words(double ms) {
  // Rounded before the sign is chosen, so -0.4 reads "0 ms" and not "-0 ms"; 12.3 reads "+12 ms".
  const auto whole = static_cast<long long>(std::round(ms));
  return whole == 0 ? "0 ms" : fmt::format("{:+} ms", whole);
}

std::optional<std::uint32_t> estimate(const ChannelRow& row, std::optional<float> residual) {
  if (!residual || !std::isfinite(*residual)) return std::nullopt;
  // The residual is taken off the present offset: 40 ms with a residual of 15 gives 25. A residual
  // larger than the offset ends at 0.
  return offset_of(static_cast<double>(row.offset_ms) - *residual);
}

// None when the limits swallow the step, such as -1 at 0. The sum is done in double, as unsigned
// arithmetic would wrap there.
std::optional<std::uint32_t> stepped(std::uint32_t offset_ms, int step) {
  const std::uint32_t next = offset_of(static_cast<double>(offset_ms) + step);
  if (next == offset_ms) return std::nullopt;
  return next;
}

// True once for each new list of device names while some output is not playing, so calling it on
// every frame doesn't repeat the question. When all outputs play the memory is cleared, and the
// next trouble asks again even for the same devices.
bool ask_devices(AlignUi& ui, const View& view) {
  const bool waiting = std::ranges::any_of(view.dests, [](const view::DestRow& d) {
    return d.output && d.output->status != view::monitor::OutputStatus::playing;
  });
  if (!waiting) {
    ui.asked_devices.reset();
    return false;
  }
  std::vector<std::string> names;
  for (const auto& d : view.dests)
    if (d.output && !d.output->device.empty()) names.push_back(d.output->device);
  if (ui.asked_devices == names) return false;
  ui.asked_devices = std::move(names);
  return true;
}

namespace drag {

// Opens a gesture that end has to close. The row's offset is kept as the starting point, as the
// row itself may change once values are sent.
void begin(Tab& tab, const ChannelRow& row, std::vector<op::Op>& pending) {
  tab.drag = OffsetDrag{false, 0, row.key, row.offset_ms, 0, row.offset_ms};
  pending.push_back(op::GestureBegin{"offset " + row.id});
}

void move(Tab& tab, const ChannelRow& row, std::optional<float> moved_points, double now,
          std::vector<op::Op>& pending) {
  if (!tab.drag) return;
  OffsetDrag& d = *tab.drag;
  // The distance counts from the start of the drag, not from the last move. Without a distance or
  // a scale the earlier delta stays.
  if (moved_points && tab.px_per_ms > 0) d.delta_ms = *moved_points / tab.px_per_ms;
  const std::uint32_t value = offset_of(static_cast<double>(d.start_ms) + d.delta_ms);
  // The first change goes out at once, later ones no closer together than kSendEveryUs. A value
  // held back here stays in delta_ms, and a later move or end sends it.
  if (value == d.last_ms || (d.sent && now - d.sent_at < kSendEveryUs)) return;
  pending.push_back(op::SetInputOffset{row.id, value});
  d.sent = true;
  d.sent_at = now;
  d.last_ms = value;
}

void end(Tab& tab, const ChannelRow& row, std::vector<op::Op>& pending) {
  if (!tab.drag) return;
  const std::uint32_t value = offset_of(static_cast<double>(tab.drag->start_ms) + tab.drag->delta_ms);
  // Sends the last value if move held it back, ahead of the GestureEnd so that it falls inside the
  // gesture.
  if (value != tab.drag->last_ms) pending.push_back(op::SetInputOffset{row.id, value});
  pending.push_back(op::GestureEnd{true});
  tab.drag.reset();
}

// During a drag the hand's value is shown rather than the row's. Unrounded it follows the pointer
// past the limits; rounded it is the value that would be sent.
float shown_ms(const Tab& tab, const ChannelRow& row, bool rounded) {
  if (!tab.drag || tab.drag->key != row.key) return static_cast<float>(row.offset_ms);
  const double raw = static_cast<double>(tab.drag->start_ms) + tab.drag->delta_ms;
  return rounded ? static_cast<float>(offset_of(raw)) : static_cast<float>(raw);
}

}  // namespace drag

// The lanes hold indices into view.channels, so they go with that one view. Without a mix all
// audio rows are shown; with one, audio rows outside it are counted in left_out. Rows of other
// kinds are neither listed nor counted.
Lanes lanes_of(const View& view, const MixRow* mix) {
  Lanes lanes;
  for (std::size_t i = 0; i < view.channels.size(); ++i) {
    const ChannelRow& row = view.channels[i];
    if (row.kind == view::RowKind::signals) {
      lanes.control.push_back(i);
    } else if (row.kind == view::RowKind::audio) {
      if (!mix || std::ranges::find(row.mixes, mix->name) != row.mixes.end())
        lanes.audio.push_back(i);
      else
        ++lanes.left_out;
    }
  }
  return lanes;
}

Metrics metrics(float height) {
  if (height < 560) return {30, 18, 15, 20, 28, 14, 16, 34};
  return {38, 22, 20, 34, 36, 18, 26, 58};
}

// First chooses the rows, then shares out the height. If the lanes do not all fit, a window of
// rows starting near first_row is shown, and its real start is returned in first.
Layout fit(const Lanes& lanes, const Metrics& m, float tab_height, float lanes_end, bool strip_only,
           std::size_t first_row, std::size_t channels) {
  Layout out;
  out.wave_total =
      strip_only ? 0 : std::clamp(std::floor(0.22f * tab_height), 30.0f, 4 * m.timeline_lane + 20);
  // The room between the strip band and the lanes' end, counting the
  // timeline at its least.
  const float band_top = strip_only ? m.head + 4 : m.head + m.gap + 14;
  const float left = lanes_end - band_top - m.strip_band;
  const auto from = [&](std::size_t start) {
    Lanes l;
    for (std::size_t i : lanes.audio)
      if (i >= start) l.audio.push_back(i);
    for (std::size_t i : lanes.control)
      if (i >= start) l.control.push_back(i);
    return l;
  };
  // Each row needs at least 22 in height, and an audio row 10 more for its timeline: 3 audio and 1
  // control need 88 + 30 = 118. The 0.5 leaves slack for float sums.
  const auto fits = [&](const Lanes& l) {
    const float n = static_cast<float>(l.audio.size() + l.control.size());
    const float audio = static_cast<float>(l.audio.size());
    if (strip_only) return 22 * n <= left + 0.5f;
    return 22 * n + 10 * audio <= left + 0.5f && 10 * audio <= out.wave_total + 0.5f;
  };
  if (fits(lanes)) {
    out.shown = lanes;
  } else {
    // Walks back while one more earlier row still fits, so scrolling to the end fills the space
    // instead of leaving one last row alone.
    std::size_t start = std::min(first_row, channels);
    while (start > 0 && fits(from(start - 1))) --start;
    out.shown = from(start);
    // Drops rows from the end, control lanes before audio. With nothing left to drop it stops,
    // even if the room is negative.
    while (!fits(out.shown)) {
      if (!out.shown.control.empty())
        out.shown.control.pop_back();
      else if (!out.shown.audio.empty())
        out.shown.audio.pop_back();
      else
        break;
    }
    out.first = start;
  }
  const float audio = static_cast<float>(out.shown.audio.size());
  const float control = static_cast<float>(out.shown.control.size());
  out.timeline_row =
      strip_only || audio == 0 ? 0 : std::clamp(std::floor(out.wave_total / audio), 10.0f, m.timeline_lane);
  out.control_row = m.control_row;
  // Worked out again on each call, because the loop below shrinks the timeline rows. Without audio
  // the timeline still takes up one lane.
  const auto room = [&] {
    const float timeline = strip_only ? 0 : (audio > 0 ? out.timeline_row * audio : m.timeline_lane);
    return lanes_end - band_top - timeline - m.strip_band;
  };
  // Gives up height one unit at a time: the timeline rows down to 10 first, then the control rows
  // down to 22.
  while (room() < 22 * audio + out.control_row * control) {
    if (!strip_only && out.timeline_row > 10)
      out.timeline_row -= 1;
    else if (out.control_row > 22)
      out.control_row -= 1;
    else
      break;
  }
  // The audio lanes share what is left, between 22 and 84 each. Without audio there is nothing to
  // share, and the division would be by 0.
  if (audio > 0) out.audio_lane = std::clamp(std::floor((room() - out.control_row * control) / audio), 22.0f, 84.0f);
  return out;
}

std::string no_latency_words(std::span<const view::DestRow> dests) {
  std::string names;
  for (const auto& dest : dests) {
    // Names the audio outputs that have no output reading yet, in row order and joined with
    // commas.
    if (!view::audio_output(dest) || dest.output) continue;
    names += (names.empty() ? "" : ", ") + dest.name;
  }
  // The Outputs column's "audio out" row is no output: it waits for a device
  // to be picked, as its words there say.
  if (names.empty()) return "no audio outputs: add one under Outputs";
  // Outputs the column lists that have no row here: network ones, which no
  // device reports on.
  return names + ": no latency reported yet";
}

float output_table_height(const Tab& tab, const Metrics& m, std::size_t groups, std::size_t rows) {
  // Closed, the table keeps its base height whatever the counts.
  if (!tab.ui.outs.outs_open) return m.table_base;
  return m.table_base + m.table_group * static_cast<float>(groups) + m.table_row * static_cast<float>(rows);
}

}  // namespace zelmor::gui::align
