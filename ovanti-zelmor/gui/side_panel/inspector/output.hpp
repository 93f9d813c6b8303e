// The output inspector: the panel of one output (its header, On/Off, status
// card, destination editor, limiter and latency blocks, and its "More"
// fold), the master panel of Main, and the limiter and latency blocks the
// audio mix inspector shares. What the blocks say is cut from the rows
// first (`kind_of`, `channel_choices`, `latency_words`, …), so it can be
// read without a toolkit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/sheets/add/add.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"
#include "ovanti-zelmor/gui/timing/latency/model.hpp"

namespace zelmor::gui::inspector::output {

namespace state = zelmor_api::state;

// What sort of output a row is; its header's title and icon follow.
enum class Kind : std::uint8_t { Osc, NetworkAudio, OscAndAudio, LocalOut, Device, Midi, Peer, Video, Master };
Kind kind_of(const view::DestRow& dest);
kind::Kind icon(Kind kind, std::string_view name);
std::string_view title(Kind kind);
// "Mix · 1 channel", "Mix · 3 channels".
std::string master_subtitle(std::size_t channels);

// The address typed in the editor against the destination's target: an
// empty host is this machine's, the device and MIDI port are kept.
std::expected<state::Target, std::string> address(std::string_view host, std::string_view port,
                                                  std::string_view rtp, const state::Target& current);
// "takes nothing", "1 rule", "3 rules".
std::string rule_count(const std::vector<std::string>& filter);
// The "Seen" line's words, and whether they read strong.
std::pair<std::string, bool> seen_words(const std::optional<state::FilterPreview>& preview);
// The modes after a click on `word`, in the order run, replay, mesh.
std::vector<std::string> modes_flipped(const std::vector<std::string>& modes, std::string_view word);
// "3–4", "1 + 3", "2".
std::string channel_words(const std::vector<std::uint16_t>& channels);

// The device channels a device output may play on, and the one it plays.
struct ChannelChoices {
  std::vector<add::Channels> choices;
  std::optional<add::Channels> current;
  bool operator==(const ChannelChoices&) const = default;
};
ChannelChoices channel_choices(const std::optional<std::vector<std::uint16_t>>& set, std::optional<std::uint16_t> count);
// The edit's channel list of a choice: [c, c + 1] or [c].
std::vector<std::uint16_t> channels_of(const add::Channels& choice);

// A mix level as the level rows show it: "+0.0 dB", "−3.0 dB".
std::string level_words(float db);
// The whole dB a slider position stands for, −60 at 0 and +12 at 1.
float level_of(float position);

// "Now" of a MIDI output.
std::string midi_now(const state::MidiPort& port, const state::MidiOutput* entry);
// The port's entry: the one this destination uses, else a free one of its name.
const state::MidiOutput* midi_entry(const std::vector<state::MidiOutput>& ports, std::string_view dest,
                                    std::string_view port);

// The latency block's words.
struct LatencyWords {
  // "heard at 3.5 ms", when the device reports and plays.
  std::optional<std::string> heard;
  // "Device reports".
  std::string reports;
  // "Waits for the room" and "+3.5 ms" or "none: the slowest", while playing.
  std::optional<std::pair<std::string, std::string>> waits;
  bool operator==(const LatencyWords&) const = default;
};
LatencyWords latency_words(const latency::OutLatency& out);
// The limiter's title ("Limiter", "Band’s limiter") and detail.
std::pair<std::string, std::string> limiter_words(std::string_view mix, const state::MixLimiter& limiter,
                                                  float reduction);
// The limiter of `mix` in the view: on for main when it has no entry.
state::MixLimiter limiter_of(const view::View& view, std::string_view mix);
// The ceiling pill a ceiling selects, in tenths of a dB; none when off the list.
std::optional<std::uint32_t> ceiling_pill(float ceiling_db);

// What the blocks read beside the frame.
struct Context {
  const frame::Frame& frame;
  Lent lent;
  float reduction(std::string_view mix) const;
};

// The status card's title ("Playing", "Sending", "Showing", "Waiting",
// "Idle", or the trouble itself) and the detail at its right, if any.
struct StatusWords {
  std::string title;
  std::optional<std::string> detail;
  bool operator==(const StatusWords&) const = default;
};
StatusWords status_words(const outputs::OutputRow& row, const RowState& state);
// The status card of `row` in `state`, at the cursor, marked "status".
void status(const outputs::OutputRow& row, const RowState& state, const kit::Palette& p);
// What the closed "More" fold says it holds: "where it goes", "effects",
// "timing, filter, modes", "timing, filter, modes, RTP port, effects".
std::string_view more_summary(const outputs::OutputRow& row);
// The "More" fold of `row`; whether it is open. A row with a chain opens it
// while the chain block is busy or asks to be seen.
bool more_fold(const outputs::OutputRow& row, Inspector& inspector, const plugins::Host* effects,
               const kit::Palette& p);
// The fold of a row without destination, "Plays on" and where in it.
void where_it_goes(const outputs::OutputRow& row, Inspector& inspector, const kit::Palette& p);

// The inspector of the output named `name` (a destination, "main" or
// "audio out"); false when the view has no such output.
bool show(const frame::Frame& frame, std::string_view name, Inspector& inspector, Lent lent, Outcome& outcome);
// The limiter block of `mix`, at the cursor.
void limiter(std::string_view mix, const Context& context, const kit::Palette& p, std::vector<op::Op>& ops);
// The latency block of one output, at the cursor.
void latency(const latency::OutLatency& out, const Context& context, Inspector& inspector, const kit::Palette& p,
             std::vector<op::Op>& ops);
// "Goes to" and the outputs' chips, or `none` when there are none.
void goes_to(const std::vector<std::string>& outputs, std::string_view none, const kit::Palette& p);
// A row of toggle pills: the index clicked.
std::optional<std::size_t> toggles(const std::vector<std::pair<std::string, bool>>& items, std::string_view prefix,
                                   const kit::Palette& p);
// A text field `width` wide under `id`, marked with it; whether it let the
// keyboard go this frame. `typing` is set while it has the keyboard.
bool field(std::string_view id, std::string& text, std::string_view hint, float width, const kit::Palette& p,
           bool* typing = nullptr);

}  // namespace zelmor::gui::inspector::output
