/*
 * Lists a view's names in order, channels by row id and the video outputs and both kinds of mixes
 * by name, so that two snapshots can be compared position by position.
 */
#include "ovanti-zelmor/gui/model/rename/names.hpp"

#include "ovanti-zelmor/gui/model/view/output_names.hpp"

namespace zelmor::gui::rename {

Names Names::of(const view::View& view) {
  Names n;
  for (const auto& row : view.channels) n.channels.push_back(row.id);
  n.outputs = view::output_names(view);
  for (const auto& output : view.video_outputs) n.video_outputs.push_back(output.name);
  for (const auto& mix : view.video_mixes) n.video_mixes.push_back(mix.name);
  for (const auto& mix : view.mix_rows) n.mixes.push_back(mix.name);
  return n;
}

}  // namespace zelmor::gui::rename
