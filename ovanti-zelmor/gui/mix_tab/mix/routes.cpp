/*
 * Sorts the view's channels and outputs into the lists of wires the Mix tab can draw, keeping the
 * view's order within each list. An input or output that carries control signals goes to its
 * control list and takes no part in the audio lists. Video wires are listed only when both of
 * their ends are in the view.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/routes.hpp"

#include <algorithm>

#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/model/view/output_names.hpp"

namespace zelmor::gui::mix {

bool user_mix(const view::View& view, std::string_view name) {
  // The two reserved names are refused even though the view may have rows for them.
  if (name == "main" || name == "replays") return false;
  return std::any_of(view.mix_rows.begin(), view.mix_rows.end(), [&](const auto& m) { return m.name == name; });
}

Routes routes(const view::View& view) {
  Routes r;
  for (const auto& row : view.channels) {
    if (row.missing) continue;
    // Tested before the mixes, so a control input that also lists main does not turn up among
    // Main's inputs.
    if (inputs::control(row)) {
      r.control_inputs.push_back(row.id);
      continue;
    }
    if (row.video || row.kind == view::RowKind::video) continue;
    // An audio channel that is not in main adds nothing; one that is goes to a single list, chosen
    // by whether its apps are kept apart.
    if (std::find(row.mixes.begin(), row.mixes.end(), "main") == row.mixes.end()) continue;
    (row.apart ? r.main_split_taps : r.main_inputs).push_back(row.id);
  }
  for (const auto& dest : view.dests) {
    if (!view::audio_output(dest)) {
      r.control_outputs.push_back(dest.name);
      continue;
    }
    if (std::any_of(dest.mixes.begin(), dest.mixes.end(), [](const auto& m) { return m.mix == "main"; }))
      r.main_outputs.push_back(dest.name);
    // One pair per user mix, so an output playing main and two user mixes appears once in
    // main_outputs and twice here.
    for (const auto& m : dest.mixes)
      if (user_mix(view, m.mix)) r.mix_outputs.emplace_back(m.mix, dest.name);
  }
  // A slot whose channel is unknown or missing gets no wire, as there is no row to start it from.
  for (const auto& mix : view.video_mixes)
    for (const auto& slot : mix.inputs)
      if (std::any_of(view.channels.begin(), view.channels.end(),
                      [&](const auto& c) { return c.id == slot.channel && !c.missing; }))
        r.video_slots.emplace_back(slot.channel, mix.name, slot.name);
  for (const auto& out : view.video_outputs) {
    if (!out.mix) continue;
    // An output may name a video mix the view does not have; it is then left out.
    if (std::any_of(view.video_mixes.begin(), view.video_mixes.end(), [&](const auto& m) { return m.name == *out.mix; }))
      r.video_outputs.emplace_back(*out.mix, out.name);
  }
  return r;
}

}  // namespace zelmor::gui::mix
