// The window's side of video: its pictures, the video outputs' own windows
// and the displays they open on.
#include <algorithm>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::app {

namespace {
constexpr std::string_view video_target = "zelmor_hub::gui::app";
}

// Takes over the hooks first, because the thumbnails on the next line are built from the stored
// gpu, not from the moved argument.
void ZelmorUi::set_video(shell::VideoHooks video) {
  video_ = std::move(video);
  page_.thumbs = thumbs::Thumbs::with_wall(rings_->wall(), video_.gpu);
}

void ZelmorUi::show_video_windows() {
  output_windows::Hooks hooks{hooks_.open, video_.report, video_.retain};
  // An operation that can't be sent costs one warning; the loop still sends the rest.
  for (auto& op : video_windows_.show(view_, rings_->wall(), video_.gpu, hooks))
    if (auto sent = send(std::move(op)); !sent) logger::warn(video_target, "gui: {}", sent.error().message);
  // Cleared first, so that nothing stays marked as presenting once the last window has closed.
  page_.presenting.clear();
  if (!video_windows_.empty()) page_.presenting = video_windows_.presenting();
}

void ZelmorUi::read_displays() {
  const auto& outputs = view_.video_outputs;
  const auto named = [&](const std::optional<std::string>& name) {
    return name && std::any_of(outputs.begin(), outputs.end(), [&](const auto& o) { return o.name == *name; });
  };
  // On the video tab one output is enough. Elsewhere the selected output must still exist, or some
  // output must have a window.
  const bool needed = page_.tab == Tab::video
                          ? !outputs.empty()
                          : named(page_.selected_output) ||
                                std::any_of(outputs.begin(), outputs.end(), [](const auto& o) { return o.window; });
  Displays& d = displays_;
  const std::uint64_t generation = hooks_.changes ? hooks_.changes() : 0;
  // With an unchanged generation and a read at mark 5,000,000, the next falls due at 6,000,000.
  const bool due = generation != d.generation || !d.read || clock_mark_ >= d.at + 1'000'000;
  if (needed && due) {
    d.names = hooks_.names ? hooks_.names() : std::vector<std::string>{};
    d.frames.clear();
    if (hooks_.frames)
      for (const auto& f : hooks_.frames())
        d.frames.push_back({static_cast<float>(f.x), static_cast<float>(f.y), static_cast<float>(f.width),
                            static_cast<float>(f.height)});
    d.read = true;
    d.at = clock_mark_;
    d.generation = generation;
  }
  // Runs even when nothing was read, so the view gets the last read back if it has lost it.
  if (view_.display_names != d.names) view_.display_names = d.names;
  if (view_.display_frames != d.frames) view_.display_frames = d.frames;
}

}  // namespace zelmor::gui::app
