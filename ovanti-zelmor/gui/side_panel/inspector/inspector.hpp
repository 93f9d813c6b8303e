// The side panel's inspector: what it keeps between frames, what one frame
// asks of the page, the dispatch to the inspector that fits the selected
// item, the common frame (a scrolling body over a fixed footer) and the
// words every input inspector shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/rename/renaming.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/effects.hpp"
#include "ovanti-zelmor/gui/side_panel/shaders/shaders.hpp"
#include "ovanti-zelmor/gui/timing/latency/model.hpp"
#include "ovanti-zelmor/gui/video/video_window/present.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/midi.hpp"

namespace zelmor::gui::thumbs {
class Thumbs;
}

namespace zelmor::gui::inspector {

// What the Mix tab has selected.
struct Selection {
  enum class Kind : std::uint8_t { channel, output, video_mix, audio_mix };
  Kind kind = Kind::channel;
  std::string name;
  bool operator==(const Selection&) const = default;
};

// What the inspector keeps from frame to frame, inside the page.
struct Inspector {
  // The selection the folds below belong to.
  std::optional<Selection> shown;
  // Ring key → when that reading was last not silent, or first seen (µs).
  std::unordered_map<std::uint32_t, std::uint64_t> heard;
  bool more_open = false;
  bool list_open = false;
  bool list_other = false;
  std::optional<std::string> notice;
  // The output inspector: the lists asked for this selection, the filter
  // last previewed, the destination the address fields were loaded from
  // with their texts, the device list unfolded, and the offset field.
  std::optional<std::string> midi_asked, devices_asked;
  std::optional<std::vector<std::string>> previewed_filter;
  std::optional<view::DestRow> dest_edit;
  std::string host_text, port_text, rtp_text;
  bool device_picker_open = false;
  // An address field, or the offset field, had the keyboard last frame.
  bool address_typing = false;
  bool offset_typing = false;
  std::string offset_text;
  std::optional<std::pair<std::string, float>> offset_memo;
  // What became of the offset last typed when it was not taken as it stood
  // (not a number, or past the limit), until the next one is typed.
  std::optional<std::string> offset_said;
  // A video clip's two fields: their texts and the channel and value each
  // was made from, so that a change made elsewhere replaces them.
  std::string bpm_text, start_text;
  std::optional<std::pair<std::string, double>> bpm_key;
  std::optional<std::pair<std::string, std::optional<double>>> start_key;
  // The video mix slot whose name is being edited, while `slot_text` is set.
  std::size_t slot_index = 0;
  std::optional<std::string> slot_text;
  // The MIDI rolls' colour rule: by kind, by channel or by note.
  std::uint8_t roll_colour = 0;
  // When a controller's picture last asked for the controllers and the
  // actions: its live positions come with the list.
  std::optional<std::uint64_t> controllers_asked, actions_asked;
  // The video mix's block of looks.
  gui::shaders::Shaders shaders;
  // Where the inspector's "close" and "remove" controls were last drawn.
  kit::Rect close;
  kit::Rect remove;
  bool operator==(const Inspector&) const = default;
};

// What one frame of the inspector asks of the page.
struct Outcome {
  std::optional<std::string> align_input;
  std::optional<std::string> mapping_controller;
  std::optional<std::string> page_note;
  std::optional<std::string> change_input;
  std::optional<std::string> focus_mix;
  bool close = false;
  bool open_mappings = false;
};

// What the page lends the inspector for a frame besides the frame itself:
// its one inline rename, the error line of the inputs' edits and the
// plug-in chain block's state and lists.
struct Lent {
  std::optional<rename::Renaming>& renaming;
  const std::optional<std::string>& error;
  const plugins::Host* effects = nullptr;
  // The lists the output inspector asks for, its filter preview (cleared
  // as a new one is asked for), the Align tab's output pings, the mixes'
  // levels now and whether the takes show.
  const zelmor_api::state::MidiOutputs* midi_outputs = nullptr;
  const std::vector<zelmor_api::monitor::OutputDevice>* output_devices = nullptr;
  std::optional<zelmor_api::state::FilterPreview>* preview = nullptr;
  const latency::Pings* pings = nullptr;
  const std::vector<zelmor_api::state::MixLevel>* mix_levels = nullptr;
  bool show_takes = false;
  // The window's pictures, the open video output windows with what each
  // reports, and the last list of video sources (none in a still).
  thumbs::Thumbs* thumbs = nullptr;
  const std::vector<std::pair<std::string, video_window::Presenting>>* screens = nullptr;
  const zelmor_api::video::VideoSources* sources = nullptr;
  // The controllers and the actions they may drive, as last listed.
  std::span<const zelmor_api::control::ControllerInfo> controllers = {};
  std::span<const zelmor_api::control::ActionInfo> actions = {};
  // The files dropped on the window this frame, in drop order.
  std::span<const std::filesystem::path> drops = {};
};

// Draws the inspector of `selection` into `frame.rect`, its edits onto
// `frame.pending`.
Outcome show(const frame::Frame& frame, const Selection& selection, Inspector& inspector, Lent lent);

// The common frame: `body` in a vertical scroll area over all but the
// bottom 34 points, handed the body's rect; `foot` under it in the bottom 26.
std::optional<op::Op> panel(kit::Rect area, const std::function<void(kit::Rect)>& body,
                            const std::function<std::optional<op::Op>(kit::Rect)>& foot);

// The footer of the input inspectors: "Reset input settings" for an input
// with built-in settings, else "Remove input" when it may go, else nothing.
std::optional<op::Op> input_foot(const view::ChannelRow& row, const kit::Palette& palette, kit::Rect* remove);

// The channel's icon.
kind::Kind kind_of(const view::ChannelRow& row);
// "mic" for local·mic; "band" for band·mic heard from that hub.
std::string channel_name(const view::ChannelRow& row);
// The line under the channel's name.
std::string channel_detail(const view::ChannelRow& row);
// Whether the channel is this machine's own, present and switchable: not a
// replay's, not another hub's, not one app of a split tap.
bool switchable(const view::ChannelRow& row);
// Whether a channel the routing names and this machine lacks is another
// hub's (a bandmate's while its link is down).
bool missing_elsewhere(const view::ChannelRow& row);

}  // namespace zelmor::gui::inspector
