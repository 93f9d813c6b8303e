// The Align tab: every input against the beat. A timeline scrolls each audio
// input on the beat grid; the beat strip below holds every input still on
// the beat, says how early or late it sounds and sets its offset by a drag,
// a stepper or, for MIDI and OSC inputs, from the estimate of its notes.
//
// The tab never calls the hub: every change is an `op::Op` pushed onto the
// frame's pending list. The logic below the drawing is plain functions over
// `Tab`, so that it is checked without a toolkit.
//
// The Align tab (`gui/timing/align`, Ctrl+2): `align::Tab` is all it keeps between
// frames (the mix shown, the beat anchor and the one pending at the next bar,
// the held display time, the player's or the automatic freeze with its copy of
// the readings, zoom, span, gain, the lane drag, the by-hand set); `align_tab`
// draws the head row, the timeline of the shown mix's audio inputs, the beat
// strip (`strip`: every input held still on the beat, its lateness in
// `reading::words`, steppers, "auto" pills for MIDI and OSC inputs) and the
// head of the output latency table (`output_latencies`, until the table's own
// part comes). Its edits are `SetInputOffset`, `SetAlignMix` (the application
// object keeps the mix) and `ListOutputDevices`; a lane drag is one
// `GestureBegin`/`GestureEnd` around values rounded, clamped to 0–5000 ms and
// sent at most every 16 ms, so the hub keeps it as one history entry. The
// logic (`align.cpp`) is plain functions over the state, tested without a
// toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/timing/latency/model.hpp"
#include "zelmor-api/monitor/devices.hpp"

namespace zelmor::gui::align {

using reading::ChannelKey;
using view::ChannelRow;
using view::MixRow;
using view::View;

inline constexpr std::uint32_t kMaxOffsetMs = 5000;
// One column of the audio frames' summary, µs.
inline constexpr double kColumnUs = 5333.333333333333;
// A drag sends at most this often, µs.
inline constexpr double kSendEveryUs = 16'000;
// Readings older than this hold the display time, µs.
inline constexpr double kStaleUs = 2'000'000;

// The beat the strip and its grid stand on.
struct Beat {
  double bpm = 120;
  double origin_us = 0;  // clock time of beat 0
  bool playing = false;
  double beat_us() const { return 60'000'000.0 / bpm; }
  double position(double t_us) const { return (t_us - origin_us) / beat_us(); }
};
// A beat that replaces the anchor at `switch_us`.
struct Pending {
  Beat beat;
  double switch_us = 0;
};

// The readings held still while the tab is paused.
struct Frozen {
  reading::Readings readings;
  double edge_us = 0;
  double paused_at = 0;
  // The timeline's end while a paused view is panned.
  double end_us = 0;
  // Frozen by the tab itself for want of a clock, not by the player.
  bool automatic = false;
};

// The lane being dragged.
struct OffsetDrag {
  bool sent = false;
  double sent_at = 0;
  ChannelKey key;
  std::uint32_t start_ms = 0;
  float delta_ms = 0;
  std::uint32_t last_ms = 0;
};

struct AlignUi {
  // The mix whose inputs are shown; the window file keeps it.
  std::string mix = "main";
  // The output latency table under the lanes: its fold, its ping input,
  // what is typed and the pings out.
  latency::Table outs;
  // The output device names the device list was last asked for.
  std::optional<std::vector<std::string>> asked_devices;
  // (key, ms) for each audio input the shown mix hears later than the room.
  std::vector<std::pair<ChannelKey, float>> live_late;
  // The control inputs whose offset the player sets rather than the estimate.
  std::set<std::string> by_hand;
  // The output latency table is unfolded.
};

// Everything the page keeps for the Align tab from one frame to the next.
struct Tab {
  AlignUi ui;
  std::optional<Frozen> frozen;
  std::optional<double> zoom;  // µs per point, once the player zoomed
  std::optional<double> held;  // display time held while readings are stale
  std::optional<double> cursor;
  std::optional<double> pan_start;
  std::optional<double> edge;  // the strip edge last computed
  std::optional<Beat> anchor;
  std::optional<Pending> pending;
  int span = 1;
  double length_us = 2'000'000;
  double end_us = 0;
  bool strip_only = false;
  bool auto_gain = false;
  float gain = 2;
  float wheel = 0;
  std::size_t first_row = 0;
  std::size_t first_lane = 0;
  std::optional<OffsetDrag> drag;
  float px_per_ms = 0;

  bool paused_by_player() const { return frozen && !frozen->automatic; }
  // Pauses with a copy of `live`, or resumes when the player had paused; an
  // automatic freeze becomes the player's pause.
  void toggle_pause(const reading::Readings& live, double edge_us, double now);
  // Follows the view's beat: at once when it agrees within 1/32 beat, else
  // at the next bar of the new beat.
  void take_beat(const zelmor_api::state::LinkStatus& link, double now);
  // The beat the frame stands on: the anchor, else the view's (120 BPM
  // without a tempo).
  Beat beat(const zelmor_api::state::LinkStatus& link) const;
  // The display time: `now` less the shift, held while the readings have
  // had no frame for 2 s.
  double display_time(double now, double shift_us, std::optional<double> last_frame);
};

// A computed offset as it is sent: rounded half away from zero, 0–5000.
std::uint32_t offset_of(double ms);
// The span of span index 0–4 in beats (index 4 is a bar).
double span_beats(int index, double beats_per_bar);
// The strip's edge: the last span boundary at or before `t`, moving in
// whole beats.
double strip_edge(const Beat& beat, double t_us, double span);
// The gain button's next value: doubled, from 16 back to 1.
float next_gain(float gain);
// Adds a wheel delta in points; the whole steps of 40 points taken, with
// their sign.
int wheel_steps(float& accumulator, float delta);
// The time the newest reading came, µs; none before any.
std::optional<double> last_frame(const reading::Readings& readings);

// "no clock yet", "Link · 2 peers · playing · 120.0 BPM", "own beat · 90.0 BPM".
std::string transport(const zelmor_api::state::LinkStatus& link);
// The view's mix of that name (never "replays"), else "main", else none.
const MixRow* shown_mix(const View& view, std::string_view name);
// "Main" for "main", else the name.
std::string mix_title(std::string_view name);
// The name before its first " · ".
std::string_view short_name(const ChannelRow& row);
// How much later than the room the shown mix hears a mesh input, ms.
float live_late_ms(const View& view, const MixRow* mix, const ChannelRow& row);
// Whether the offset may be changed here.
bool editable(const ChannelRow& row);
// "+12 ms", "0 ms".
std::string ms_words(double ms);
// The estimate of a control input's offset from its residual.
std::optional<std::uint32_t> estimate(const ChannelRow& row, std::optional<float> residual);
// The value a stepper click sends (`step` −1 or +1), when it changes.
std::optional<std::uint32_t> stepped(std::uint32_t offset_ms, int step);
// The mixes offered, without "replays".
std::vector<const MixRow*> offered_mixes(const View& view);

// Asks for the output device list when some destination's device does not
// play and the names differ from the last ask.
bool ask_devices(AlignUi& ui, const View& view);

// The drag of one lane, as the strip drives it.
namespace drag {
// A drag began on `row`, or moved on to it: a new gesture.
void begin(Tab& tab, const ChannelRow& row, std::vector<op::Op>& pending);
// The hand is `moved_points` left of where the press began (none without a
// pointer): sends the rounded value at most every 16 ms.
void move(Tab& tab, const ChannelRow& row, std::optional<float> moved_points, double now,
          std::vector<op::Op>& pending);
// The release: the final value when it differs, then the gesture's end.
void end(Tab& tab, const ChannelRow& row, std::vector<op::Op>& pending);
// The value a lane shows: the dragged value, else its offset.
float shown_ms(const Tab& tab, const ChannelRow& row, bool rounded);
}  // namespace drag

// The lanes of the strip and the rows of the timeline, fitted to a height.
struct Lanes {
  std::vector<std::size_t> audio;    // channel indices, in view order
  std::vector<std::size_t> control;  // channel indices, in view order
  std::size_t left_out = 0;          // audio inputs not in the shown mix
};
Lanes lanes_of(const View& view, const MixRow* mix);

struct Metrics {
  float control_row, table_base, table_group, table_row, head, gap, timeline_lane, strip_band;
};
Metrics metrics(float height);

struct Layout {
  float timeline_row = 0;  // height of one timeline row
  float wave_total = 0;    // the timeline's whole height
  float audio_lane = 0;
  float control_row = 0;
  std::size_t first = 0;  // the first lane shown, by channel index
  Lanes shown;
};
// Fits the lanes between the strip band's end (`top`, counted from the tab's
// top with the timeline in it) and `bottom`.
Layout fit(const Lanes& lanes, const Metrics& m, float tab_height, float lanes_room, bool strip_only,
           std::size_t first_row, std::size_t channels);

// The output latency table until its own part comes: the folded height and
// the head line.
// What the output latencies say with no row to show: the audio outputs
// listed that report no latency yet, else that there is none.
std::string no_latency_words(std::span<const view::DestRow> dests);

float output_table_height(const Tab& tab, const Metrics& m, std::size_t groups, std::size_t rows);

// What the tab reads from the page besides its own state.
struct PageValues {
  std::optional<ChannelKey>& selected;
  std::optional<ChannelKey> most_off;
  std::span<const zelmor_api::monitor::OutputDevice> output_devices;
};

// The whole tab into `frame.rect`.
void align_tab(Tab& tab, const frame::Frame& frame, PageValues page);

}  // namespace zelmor::gui::align
