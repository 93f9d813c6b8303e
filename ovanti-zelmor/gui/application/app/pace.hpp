// When the window draws: whether what it shows moves, and how long until the
// next frame it needs (fast while meters move, on the beat while the beat
// shows, on the second while a take records, none when idle).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::app {

using frame::Tab;

// What the frame's end reads of the page and the readings.
struct Moving {
  Tab tab = Tab::mix;
  bool drag = false;
  bool paused = false;
  bool strip_only = false;
  bool add_open = false;
  std::optional<std::uint64_t> last_message;
  std::optional<std::uint64_t> last_sound;
  bool sounding = false;
  bool signalling = false;
};

// Whether something moves at `now`; `calm` is set on the Messages tab
// without a drag.
bool is_live(const Moving& m, std::uint64_t now, bool& calm);

// The time to the next beat when the beat or a pending layer switch shows.
std::optional<std::chrono::microseconds> beat_tick(const view::View& view, std::uint64_t now);

// The delay of the next frame after one at `now`; none asks for no frame.
std::optional<std::chrono::microseconds> next_repaint(const Moving& m, bool live, bool calm, const view::View& view,
                                                      std::uint64_t now);

// The add sheet's probe meters: a frame when their next tick falls due.
std::optional<std::chrono::microseconds> prober_repaint(bool active, bool probing, bool live,
                                                        std::optional<std::uint64_t> last_tick, std::uint64_t now);

}  // namespace zelmor::gui::app
