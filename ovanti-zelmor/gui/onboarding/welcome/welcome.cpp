/*
 * Draws the welcome card, reports which of its two controls was pressed, and remembers its
 * dismissal. ui places the card and runs body inside its area; the answer goes to the caller, and
 * the card stays until dismiss is called. setup_path finds the file that dismiss writes and
 * was_shown reads.
 */
#include "ovanti-zelmor/gui/onboarding/welcome/welcome.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ovanti-base/file.hpp"
#include "ovanti-toml/data.hpp"
#include "ovanti-zelmor/gui/desktop/login_item/login_item.hpp"
#include "ovanti-zelmor/gui/widgets/card/draw.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::welcome {

namespace {

constexpr std::string_view target = "zelmor_hub::gui::welcome";
using kit::Type;

// Gives the distance to the centred cells. The 0.01 keeps a length just under a whole cell, such
// as 503.995, at 14 cells. The cap keeps the cast to int in range, and a screen smaller than the
// card gives 0. For 576 and 14 cells: 16 fit, 2 are spare, so one cell, 36.
float offset(float length, int cells) {
  const float n = std::floor((length + 0.01F) / 36);
  const int have = n > 0 ? static_cast<int>(std::min(n, 1e6F)) : 0;
  return 36.0F * static_cast<float>((std::max(have, cells) - cells) / 2);
}

}  // namespace

Rect placement(Rect screen) {
  const float left = screen.min.x + offset(screen.width(), 14);
  const float top = screen.min.y + offset(screen.height(), 7);
  return {{left, top}, {left + 504, top + 252}};
}

Answer Welcome::ui(Rect screen, const settings::Theme& theme) {
  if (!shown) return Answer::none;
  card = placement(screen);
  Answer answer = Answer::none;
  // The callback sets `answer` by reference, so it is read only after area returns.
  settings::draw::area("welcome", card, [&] { answer = body(card, theme); });
  return answer;
}

Answer Welcome::body(Rect rect, const settings::Theme& theme) {
  namespace draw = settings::draw;
  const auto& c = theme.slots;
  const float cx = rect.centre().x, top = rect.min.y;
  draw::claim("welcome-card", rect);
  draw::card(rect, 10, theme);
  draw::text({1, 1}, Type::Display, "Your music, moving pictures", {cx, top + 39.6F}, c[4]);
  draw::text({1, 1}, Type::Body, "Play music on this computer, press Start, and zelmor draws pictures to it.",
             {cx, top + 72}, c[5]);
  // Linux shows no permission prompt: the tap and the camera are there to
  // use, so the card promises none; without a sound server nothing is
  // heard, and the card says what to start instead.
  if (no_sound_server)
    draw::text({1, 1}, Type::Small,
               "No sound server runs: start PipeWire, then reopen zelmor to hear your music.",
               {cx, top + 171}, c[4]);
  else if (!guide_busy)
    draw::text({1, 1}, Type::Small,
               camera ? "Nothing to allow first: zelmor hears your music and sees your camera at once."
                      : "Nothing to allow first: zelmor hears your music at once.",
               {cx, top + 171}, c[5]);
  // 126 is half the card's height of 252, so the button sits at its middle.
  start = draw::centred({cx, top + 126}, 180, 39.6F);
  const bool pressed = draw::sense("welcome-start", start);
  draw::fill(start, std::round(start.height() / 2), c[4]);
  draw::text({1, 1}, Type::Heading, "Start jamming", start.centre(), c[0]);
  const std::string_view link = "I’ll set it up myself →";
  const Rect words = draw::text({1, 1}, Type::Small, link, {cx, rect.max.y - 25.2F}, c[5]);
  // The pressable area reaches 4 past the words on each side; the underline below takes the 4 off
  // again to match them.
  myself = words.grown(4, 4);
  const bool chose = draw::sense("welcome-myself", myself);
  if (draw::hovered())
    draw::line({myself.min.x + 4, myself.max.y - 4}, {myself.max.x - 4, myself.max.y - 4}, c[5]);
  if (pressed) return Answer::start;
  if (chose) return Answer::myself;
  return Answer::none;
}

void Welcome::dismiss() {
  if (!shown) return;
  // Hidden before the write, so a missing path or a failed write still closes the card for this
  // run; a failure is only logged.
  shown = false;
  if (!path) return;
  if (auto kept = login_item::write_beside(*path, "shown = true\n"); !kept)
    logger::warn(target, "can't keep {}: {}", path->string(), kept.error().message());
}

std::optional<Path> setup_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over in favour of HOME, which must be absolute too.
  if (data != nullptr && *data != '\0' && Path(data).is_absolute()) return Path(data) / "ovanti-zelmor" / "setup.toml";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && Path(home).is_absolute())
    return Path(home) / ".local" / "share" / "ovanti-zelmor" / "setup.toml";
  return std::nullopt;
}

bool was_shown(const Path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) return false;
  auto table = ovanti_toml::data::read(*text);
  if (!table) return false;
  const auto* shown = table->get("shown");
  // as_bool gives null for another type, so `shown = "yes"` reads as false, like a missing key.
  return shown != nullptr && shown->as_bool() != nullptr && *shown->as_bool();
}

}  // namespace zelmor::gui::welcome
