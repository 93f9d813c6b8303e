// The audio channel inspector: its body (header, On/Off, meter and its
// message, network or mesh figures, gain, where it goes, its offset and the
// "More" fold) and the blocks it is built from. What the blocks show is cut
// from the row first (`mesh_items`, `goes_to_chips`, …), so it can be read
// without a toolkit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"

namespace zelmor::gui::inspector::audio {

// "13 ms" (halves away from zero), "—" for none.
std::string ms(std::optional<double> value);

// One step of the mesh block, top to bottom.
struct MeshItem {
  enum class Kind : std::uint8_t { label, line, hint, advance, chip, quiet };
  Kind kind = Kind::line;
  std::string text;
  std::string value;
  // A quiet button's mark; an advance's points are in `points`.
  std::string mark;
  float points = 0;
  bool danger = false;
  std::optional<op::Op> op;
  bool operator==(const MeshItem&) const = default;
};
std::vector<MeshItem> mesh_items(const view::MeshRow& mesh, const std::optional<zelmor_api::mesh::NetStats>& net);
// "Jitter · buffer" and the losses, as lines.
std::vector<MeshItem> net_items(const zelmor_api::mesh::NetStats& net, bool concealed);
// What the mix skipped and played again of a channel when its read moved,
// as a line; none when it did not move lately.
std::vector<MeshItem> read_items(const view::ChannelRow& row);

// One chip of "Goes to": its words, dashed when the channel is not in that
// mix, and the edit its click makes (none for the replays' chip).
struct Chip {
  std::string label;
  bool dashed = false;
  std::optional<op::Op> op;
  bool operator==(const Chip&) const = default;
};
std::vector<Chip> goes_to_chips(const view::ChannelRow& row, const view::View& view);
// Whether anything plays the channel: Main or a mix of the view's own.
bool played(const view::ChannelRow& row, const view::View& view);
// The gain's two sentences.
std::string gain_hint(const view::ChannelRow& row, bool clipped);
// Whether the channel takes a time offset.
bool offset_applies(const view::ChannelRow& row);
// The nudge's edit: the offset moved by `step`, kept within 0..5000.
op::SetInputOffset nudged(const view::ChannelRow& row, int step);
// The message under the meter, and whether it is trouble.
struct Message {
  std::string text;
  bool alert = false;
};
std::optional<Message> meter_message(const RowState& state, bool clipped);

// The head of an input inspector: its header with `dot`, the switch of a
// channel of this machine, and for a missing channel its card, after which
// the body ends (false).
bool head(const frame::Frame& frame, const view::ChannelRow& row, std::uint8_t dot, Inspector& inspector, Lent lent,
          Outcome& outcome);
// The inspector of one audio channel, its footer's edit appended.
void show(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent, Outcome& outcome);

// The blocks, at the current cursor.
void gain_block(const view::ChannelRow& row, bool clipped, const kit::Palette& p, std::vector<op::Op>& ops);
void meter_block(const view::ChannelRow& row, bool clipped, const RowState& state, const kit::Palette& p, float level,
                 float peak);
void offset_card(const view::ChannelRow& row, const kit::Palette& p, Outcome& outcome);
void nudges(const view::ChannelRow& row, const kit::Palette& p, std::vector<op::Op>& ops);
void goes_to(const view::ChannelRow& row, const view::View& view, const kit::Palette& p, std::vector<op::Op>& ops);
void more(const view::ChannelRow& row, const kit::Palette& p, std::vector<op::Op>& ops, Outcome& outcome);
void mesh_block(const view::MeshRow& mesh, const std::optional<zelmor_api::mesh::NetStats>& net, const kit::Palette& p,
                std::vector<op::Op>& ops);
// A quiet text button; whether it was clicked.
bool quiet_marked(std::string_view label, std::string_view mark, bool danger, const kit::Palette& p);

}  // namespace zelmor::gui::inspector::audio
