// The welcome card a new user meets over the main page: one press of
// "Start jamming" sets the hub up; the link below leaves it to them. Once
// dismissed it is kept dismissed in setup.toml and never comes back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::welcome {

using kit::Rect;
using Path = std::filesystem::path;

enum class Answer : std::uint8_t { none, start, myself };

struct Welcome {
  // setup.toml in the window's folder; none without a home: nothing is kept.
  std::optional<Path> path;
  Rect start = settings::nowhere;
  Rect myself = settings::nowhere;
  Rect card = settings::nowhere;
  bool shown = false;
  // A camera was listed when the window opened: the system asks twice.
  bool camera = false;
  // The permissions guide shows a card: the asking line is left out.
  bool guide_busy = false;
  // Why no music can be heard: no sound server runs (the hub's words).
  std::optional<std::string> no_sound_server;

  // The card over `screen` while shown; what was pressed.
  Answer ui(Rect screen, const settings::Theme& theme);
  Answer body(Rect card, const settings::Theme& theme);
  // Hides the card and keeps `shown = true` in setup.toml.
  void dismiss();
};

// Where the 504 × 252 card sits on the 36-point grid of `screen`.
Rect placement(Rect screen);
// setup.toml in $XDG_DATA_HOME/ovanti-zelmor, else ~/.local/share/ovanti-zelmor.
std::optional<Path> setup_path();
// Whether the file says the welcome was shown; unreadable reads as not.
bool was_shown(const Path& path);

}  // namespace zelmor::gui::welcome
