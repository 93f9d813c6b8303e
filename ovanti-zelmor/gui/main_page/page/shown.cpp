/*
 * Turns each frame's view and live readings into flags and sets of rows that grow and are not
 * cleared here. see() works in a fixed order: it notes the OSC inputs present at its first call,
 * adds to the revealed ones, then derives the flags, some of which read those sets. row() and
 * offers() answer from that state without changing it. hold_row() stands apart and works on lists
 * its caller owns.
 */
#include "ovanti-zelmor/gui/main_page/page/shown.hpp"

#include <algorithm>
#include <string_view>

#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"
#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"

namespace zelmor::gui::page {

namespace {

// A row without a reading under its key counts as inactive, the same as one whose rate is 0.
bool active(const view::ChannelRow& row, std::span<const reading::ChannelLive> readings) {
  return std::any_of(readings.begin(), readings.end(),
                     [&](const reading::ChannelLive& r) { return r.key == row.key && r.rate > 0; });
}

bool control(const view::ChannelRow& row) { return row.kind == view::RowKind::signals && !row.replay; }

}  // namespace

// A missing input or one from the mesh fails this test, so row() lists it without waiting for
// activity.
bool osc_input_row(const view::ChannelRow& row) {
  return control(row) && !row.mesh && !row.missing && mix::input_icon(row) == kind::Kind::Osc;
}

// Before the first see() an OSC input is held back. After it, an id outside `initial` shows even
// before see() has put it in `revealed`.
bool Shown::row(const view::ChannelRow& row) const {
  if (!osc_input_row(row) || revealed.contains(row.id)) return true;
  if (!initial) return false;
  return initial->empty() || !initial->contains(row.id);
}

void Shown::see(const view::View& view, std::span<const reading::ChannelLive> readings, Tab tab) {
  if (!initial) {
    initial.emplace();
    for (const auto& row : view.channels)
      if (osc_input_row(row)) initial->insert(row.id);
  }
  // This runs on the first call too, so an input already active or failing then is revealed in
  // that same frame.
  for (const auto& row : view.channels)
    if (osc_input_row(row) && (initial->empty() || !initial->contains(row.id) || active(row, readings) || inputs::failing(row)))
      revealed.insert(row.id);

  // MIDI and gamepad inputs count by being there. An OSC input has to be revealed first, which is
  // why this loop follows the one filling `revealed`.
  for (const auto& row : view.channels) {
    if (!control(row)) continue;
    const auto icon = mix::input_icon(row);
    if (icon == kind::Kind::Midi || icon == kind::Kind::Gamepad || active(row, readings) ||
        (osc_input_row(row) && revealed.contains(row.id)))
      controls = true;
  }
  if (std::any_of(view.dests.begin(), view.dests.end(),
                  [](const view::DestRow& d) { return d.send != zelmor_api::state::Sends::audio; }))
    controls = true;

  if (view.vibe_names.size() >= 2) vibes = true;
  for (const auto layer : {zelmor_api::layers::Layer::inputs, zelmor_api::layers::Layer::outputs,
                           zelmor_api::layers::Layer::routing, zelmor_api::layers::Layer::mappings}) {
    const auto& lists = view.layer_lists.layers;
    const auto it = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.layer == layer; });
    if (it != lists.end() && it->files.size() >= 2) layers.insert(layer);
  }
  if (!view.video_outputs.empty() || !view.video_mixes.empty() ||
      std::any_of(view.channels.begin(), view.channels.end(), [](const auto& r) { return r.video.has_value(); }))
    video = true;
  if (std::any_of(view.video_mixes.begin(), view.video_mixes.end(), [](const auto& m) { return !m.shaders.empty(); }))
    shaders = true;
  // row() reads `initial` and `revealed`, so a hidden OSC input does not switch this on.
  for (const auto& r : view.channels)
    if (!r.app && !r.muted && row(r)) align = true;
  for (const auto& d : view.dests)
    if (d.send != zelmor_api::state::Sends::osc && !d.target.midi &&
        d.mode == zelmor_api::state::TimingMode::aligned && !d.missing)
      align = true;
  if (!view.take_list.empty() || view.recording.on ||
      std::any_of(view.dests.begin(), view.dests.end(), [](const view::DestRow& d) {
        return std::any_of(d.mixes.begin(), d.mixes.end(), [](const auto& m) { return m.mix == "replays"; });
      }))
    takes = true;
  if (view.link.mode != zelmor_api::state::LinkMode::waiting || view.link.peers > 0) link = true;
  // Being on a tab switches its flag on, so it stays offered after the player leaves it.
  switch (tab) {
    case Tab::align: align = true; break;
    case Tab::vibes: vibes = true; break;
    case Tab::video: video = true; break;
    case Tab::shaders: shaders = true; break;
    default: break;
  }
}

// Messages has no flag: it follows the setting passed in and can be withdrawn again.
bool Shown::offers(Tab tab, bool messages) const {
  switch (tab) {
    case Tab::align: return align;
    case Tab::vibes: return vibes;
    case Tab::video: return video;
    case Tab::messages: return messages;
    case Tab::shaders: return shaders;
    default: return true;
  }
}

void hold_row(std::vector<Movable>& movable, std::optional<RowDrag>& drag, const Held& held, std::uint8_t column,
              std::string_view key, kit::Rect rect) {
  const auto it = std::find_if(movable.begin(), movable.end(),
                               [&](const Movable& m) { return m.column == column && m.key == key; });
  if (it == movable.end()) return;
  it->rect = rect;
  if (!held.drag_started || drag) return;
  // Without a pointer the grab is taken at the centre: a rect from (10, 20) to (110, 60) gives a
  // grab of (50, 20).
  const kit::Point at = held.pointer ? *held.pointer : rect.centre();
  drag = RowDrag{std::string(key), std::nullopt, {at.x - rect.min.x, at.y - rect.min.y}, rect, column, 0, {}};
}

}  // namespace zelmor::gui::page
