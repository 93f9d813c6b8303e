#include "ovanti-zelmor/gui/mix_tab/mix/layout.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace zelmor::gui::mix {

namespace {

constexpr float kMiddleLeast = 240;
constexpr float kGapLeast = 24;
constexpr float kSideLeast = 160;

}  // namespace

Columns columns(kit::Rect tab, float right) {
  Columns c;
  const float x0 = tab.min.x + 20;
  const float width = (right - 20) - x0;
  c.gap = std::clamp(0.075F * width, 40.0F, 120.0F);
  c.side = std::clamp(0.3F * (width - 2 * c.gap), 200.0F, 400.0F);
  c.middle = width - 2 * c.gap - 2 * c.side;
  // A narrow page with the side panel open leaves the mixes too little for
  // Main's names and faders: the gaps give way first, then the side columns,
  // each down to a floor.
  float short_by = kMiddleLeast - c.middle;
  for (auto [part, floor] : {std::pair{&c.gap, kGapLeast}, std::pair{&c.side, kSideLeast}}) {
    if (short_by <= 0) break;
    const float given = std::clamp(*part - floor, 0.0F, short_by / 2);
    *part -= given;
    short_by -= 2 * given;
  }
  c.middle = width - 2 * c.gap - 2 * c.side;
  c.inputs[0] = x0;
  c.inputs[1] = x0 + c.side;
  c.mixes[0] = c.inputs[1] + c.gap;
  c.mixes[1] = c.mixes[0] + c.middle;
  c.outputs[0] = c.mixes[1] + c.gap;
  c.outputs[1] = c.outputs[0] + c.side;
  c.rows_top = tab.min.y + 44;
  c.rows_bottom = tab.max.y - 12;
  const float panel = tab.max.x - right;
  c.row_height = tab.width() > 1280 + panel && tab.height() >= 600 ? 54 : 52;
  return c;
}

Paging paging(std::size_t n, float available, float row_height) {
  Paging p;
  p.row_height = row_height;
  std::size_t fit = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0F, std::floor((available + 6) / (row_height + 6)))));
  if (fit < n) {
    p.compact = true;
    p.row_height = 28;
    p.spacing = 4;
    fit = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0F, std::floor((available + 4) / 32))));
  }
  p.shown = fit >= n ? n : std::max<std::size_t>(1, fit - 1);
  return p;
}

void Pager::limit(std::size_t n, std::size_t shown) { first = std::min(first, n > shown ? n - shown : 0); }

void Pager::wheel(float delta, std::size_t n, std::size_t shown) {
  if (n == 0) return;
  scroll += delta;
  while (std::abs(scroll) >= 40) {
    if (scroll > 0) {
      if (first > 0) --first;
      scroll -= 40;
    } else {
      ++first;
      scroll += 40;
    }
  }
  limit(n, shown);
}

std::string Pager::more(std::size_t n, std::size_t shown) const {
  if (first + shown < n) return fmt::format("+{} more below", n - (first + shown));
  if (first > 0) return fmt::format("{} more above", first);
  return {};
}

void Pager::more_clicked(std::size_t n, std::size_t shown) { first = first + shown < n ? first + shown : 0; }

namespace {

// The fixed places of a strip, as distances: the fader starts `lead` after
// the name column and is at least `least` wide; it ends `end` inside the
// card unless that is too short; the dB words end `db` inside it and the
// first button starts `button` inside it; the buttons are `buttons` wide.
// Once the card is narrow, a fader is never shorter than 40, which leaves
// its knob 20 to travel.
struct StripRule {
  float lead, least, end, db, button, buttons;
};

Strip fit(float x0, float x1, float db_width, const StripRule& rule) {
  constexpr float name_floor = 40, gap = 4, edge = 8;
  const float least = std::max(rule.least, 40.0F);
  Strip s;
  float n = std::max(60.0F, 0.26F * (x1 - x0));
  s.name_x = x0 + 18;
  s.db_right = x1 - rule.db;
  s.mute_x = x1 - rule.button;
  s.fader_x1 = std::max(x0 + rule.lead + n + rule.least, x1 - rule.end);
  const float db_left = s.db_right - db_width;
  if (s.fader_x1 > db_left) {
    n = std::max(name_floor, db_left - least - rule.lead - x0);
    s.fader_x1 = std::max(x0 + rule.lead + n + least, db_left);
  }
  s.name_room = n - 8;
  if (s.fader_x1 > db_left) {
    s.db_shown = false;
    s.fader_x1 = std::max(s.fader_x1, s.mute_x - gap);
    s.mute_x = std::min(s.fader_x1 + gap, x1 - edge - rule.buttons);
    if (s.fader_x1 > s.mute_x - gap) {
      // Everything else is at its least: the name gives up what is left,
      // its text ending 6 before the fader's track.
      s.fader_x1 = s.mute_x - gap;
      n = std::max(0.0F, s.fader_x1 - least - rule.lead - x0);
      s.name_room = std::max(0.0F, n + rule.lead - 20);
    }
  }
  s.name_width = n;
  s.fader_x0 = x0 + rule.lead + n;
  s.solo_x = s.mute_x + 26;
  return s;
}

}  // namespace

Strip strip(float x0, float x1, float db_width) { return fit(x0, x1, db_width, {18, 40, 120, 72, 62, 46}); }

Strip mix_strip(float x0, float x1, float db_width) { return fit(x0, x1, db_width, {22, 32, 98, 46, 36, 20}); }

float main_height(bool folded, std::size_t channels) {
  if (folded) return 64;
  if (channels == 0) return 112;
  return 40.0F * static_cast<float>(channels) + 38 + 8 + 52;
}

float limiter_width(float reduction_db, float meter_width) {
  if (!(reduction_db >= 0.1F)) return 0;
  return std::min(meter_width, reduction_db * meter_width / 60);
}

bool folded(std::uint8_t unfold_setting, float width) {
  if (unfold_setting == 2) return width < 1300;
  return unfold_setting == 0;
}

}  // namespace zelmor::gui::mix
