/*
 * Turns a video output into what its window controls show and send. window_choices lists the
 * displays with the current one, window_op makes the op for a picked choice, and the two share one
 * numbering: an index into the view's display names, or a negative value for off. window_says
 * follows the picture from the routing through the channel, its source and the GPU to the window,
 * and returns the first reason found for a black or still picture.
 */
#include "ovanti-zelmor/gui/video/output/window.hpp"

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/video/video_window/resolve.hpp"
#include "video/frame.hpp"
#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::output {

// While the window is off, the current choice keeps its default, whatever display the output
// names.
WindowChoices window_choices(const zelmor_api::shaders::VideoOutput& output, const view::View& view) {
  WindowChoices out;
  out.choices.push_back({kOff, "Off"});
  for (std::size_t i = 0; i < view.display_names.size(); ++i)
    out.choices.push_back({static_cast<int>(i), view.display_names[i]});
  // Index 0 is offered even without a display list, so there is still a way to turn the window on.
  if (view.display_names.empty()) out.choices.push_back({0, "the main display"});
  if (!output.window) return out;
  const auto found = video_window::resolve(output.display, view.display_names);
  // A display that can't be found gives kAway, which has no entry among the choices.
  out.current = found ? static_cast<int>(found->first) : kAway;
  return out;
}

// The name and the ndi value are passed on unchanged, since the op carries them along with the
// window's state. The sign is tested first because the choice is then cast to an unsigned index.
op::Op window_op(const zelmor_api::shaders::VideoOutput& output, const view::View& view, int choice) {
  if (choice < 0) return op::SetVideoOutput{output.name, output.ndi, false, std::nullopt};
  return op::SetVideoOutput{output.name, output.ndi, true,
                            video_window::display_value(static_cast<std::size_t>(choice), view.display_names)};
}

// The order of the checks is the order of importance: later ones rely on what earlier ones have
// established, such as a row with video. Reasons for a black window carry true, notes on a picture
// that does show carry false, and nothing means there is nothing to say.
std::optional<Says> window_says(const view::View& view, std::string_view name, const thumbs::Thumbs* thumbs,
                                const std::vector<std::pair<std::string, video_window::Presenting>>& screens) {
  namespace video = zelmor_api::video;
  const auto warn = [](std::string text) { return Says{std::move(text), true}; };
  const zelmor_api::shaders::VideoOutput* output = nullptr;
  for (const auto& o : view.video_outputs)
    if (o.name == name) output = &o;
  const auto* mix = output != nullptr ? zelmor_api::shaders::mix_of(*output, view.video_mixes) : nullptr;
  if (mix == nullptr || mix->inputs.empty())
    return warn("The window stays black: the output shows no video mix with an input yet.");
  // Only the mix's first input is looked at.
  const std::string& channel = mix->inputs.front().channel;
  const view::ChannelRow* row = nullptr;
  for (const auto& r : view.channels)
    if (r.id == channel) row = &r;
  if (row == nullptr || row->missing)
    return warn(fmt::format("The window stays black: this machine has no channel {} (the routing names it).",
                            zelmor_api::state::local_name(channel)));
  if (!row->video) return warn("The window stays black: its first input is not a video channel.");
  // A source made of white space alone counts as none.
  if (ovanti_base::text::trim_white_space(row->source).empty())
    return warn("The window stays black: the channel has no source. Pick one in its inspector.");
  const auto& v = *row->video;
  const std::string n = v.label.value_or(row->source);
  // A format with zero width does not count as a frame received.
  const bool frames = v.format && v.format->width > 0;
  // A channel that gives no state is treated as live, so the later checks still run.
  const auto state = v.state.value_or(video::VideoState::live);
  bool idle = false;
  // Opening and waiting stop here only before the first frame; after it a picture exists and the
  // checks go on.
  switch (state) {
    case video::VideoState::opening:
    case video::VideoState::waiting:
      if (!frames) return warn(fmt::format("The window stays black until {} sends its first frame.", n));
      break;
    case video::VideoState::idle:
      if (!frames) return warn(fmt::format("The window stays black: {} is idle and has sent no frame.", n));
      // Only remembered for now: the window may yet turn out black for a reason further on, and
      // that goes before the note on a still picture.
      idle = true;
      break;
    case video::VideoState::needs_permission:
      return warn(fmt::format(
          "The window stays black: this computer hasn't let zelmor read {}. The channel's inspector says what to "
          "allow.",
          n));
    case video::VideoState::gone:
      return warn(fmt::format("The window stays black: {} went away. It opens again when it is back.", n));
    case video::VideoState::failed:
      return warn(fmt::format("The window stays black: {} failed{}.", n,
                              row->status ? fmt::format(" ({})", *row->status) : std::string()));
    case video::VideoState::live: break;
  }
  // Without thumbs the GPU checks are skipped, and the window's own state decides.
  if (thumbs != nullptr) {
    if (!thumbs->gpu())
      return warn(
          "The window stays black: the app's window has no GPU device to share with the video engine (it runs on "
          "one of its own), so there is no picture to draw.");
    const auto wall = thumbs->wall();
    // No wall and a wall without this output end in the same warning.
    const auto ring = wall ? wall->output(name) : std::nullopt;
    if (!ring)
      return warn(
          "The window stays black: the video engine isn't running (no GPU it can use), so there is no picture of "
          "the output.");
    // Warns only if there is a latest picture, it is a GPU image, and it comes from the engine on
    // a device whose id differs from the app's. If any of these fails, the checks carry on.
    if (const auto latest = ring->latest())
      if (const auto* image = std::get_if<zelmor_video_in::ring::Gpu>(&(*latest)->image))
        if (const auto* engine = zelmor_video::frame::engine_picture(image->image);
            engine != nullptr && engine->gpu->id != (*thumbs->gpu())->id)
          return warn(
              "The window stays black: its pictures are on another GPU device than the one its window presents "
              "with.");
  }
  const video_window::Presenting* screen = nullptr;
  // An output without an entry here leaves screen null, and both checks on it are passed over.
  for (const auto& [output_name, presenting] : screens)
    if (output_name == name) screen = &presenting;
  if (screen != nullptr)
    if (auto black = screen->black()) return warn(std::move(*black));
  if (idle)
    return Says{fmt::format("{} sends no new frames (a screen that doesn't change sends none): the window holds the "
                            "last one.",
                            n),
                false};
  // Comes last, as the picture does show; an idle channel's note goes before it.
  if (screen != nullptr && std::holds_alternative<video_window::Presenting::WithApp>(screen->state))
    return Says{"Drawn with the app's window, not on a thread of its own (its layer couldn't be made): a slower "
                "projector holds the app's window to its rate.",
                false};
  return std::nullopt;
}

}  // namespace zelmor::gui::output
