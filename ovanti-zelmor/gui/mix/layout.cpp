/*
 * Works out the numbers the mix tab is drawn from: column edges, how many rows fit a column, and
 * positions inside a channel strip. Nothing here draws. Apart from Pager, which keeps its first
 * row and wheel remainder between calls, each function's result follows from its arguments alone.
 */
#include "ovanti-zelmor/gui/mix/layout.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zelmor::gui::mix {

Columns columns(kit::Rect tab, float right) {
  Columns c;
  const float x0 = tab.min.x + 20;
  const float width = (right - 20) - x0;
  c.gap = std::clamp(0.075F * width, 40.0F, 120.0F);
  c.side = std::clamp(0.3F * (width - 2 * c.gap), 200.0F, 400.0F);
  // The middle takes what the clamped gaps and sides leave: at width 1240, gaps of 93 and sides of
  // 316.2 leave 421.6.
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
  // The last row needs no gap after it, so one gap is added to the space first: 110 points hold
  // two rows of 52.
  std::size_t fit = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0F, std::floor((available + 6) / (row_height + 6)))));
  if (fit < n) {
    p.compact = true;
    p.row_height = 28;
    p.spacing = 4;
    fit = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0F, std::floor((available + 4) / 32))));
  }
  // When not all rows fit, one row's place goes to the line that counts the hidden ones.
  p.shown = fit >= n ? n : std::max<std::size_t>(1, fit - 1);
  return p;
}

void Pager::limit(std::size_t n, std::size_t shown) { first = std::min(first, n > shown ? n - shown : 0); }

void Pager::wheel(float delta, std::size_t n, std::size_t shown) {
  if (n == 0) return;
  scroll += delta;
  // What stays under 40 is kept for the next call, so small wheel movements add up to a step.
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

Strip strip(float x0, float x1) {
  Strip s;
  s.name_width = std::max(60.0F, 0.26F * (x1 - x0));
  s.name_x = x0 + 18;
  s.fader_x0 = x0 + 18 + s.name_width;
  s.fader_x1 = std::max(x0 + 58 + s.name_width, x1 - 120);
  s.db_right = x1 - 72;
  s.mute_x = x1 - 62;
  s.solo_x = x1 - 36;
  return s;
}

float main_height(bool folded, std::size_t channels) {
  if (folded) return 64;
  if (channels == 0) return 112;
  return 40.0F * static_cast<float>(channels) + 38 + 8 + 52;
}

float limiter_width(float reduction_db, float meter_width) {
  // Written as a negation so that NaN gives zero too.
  if (!(reduction_db >= 0.1F)) return 0;
  return std::min(meter_width, reduction_db * meter_width / 60);
}

bool folded(std::uint8_t unfold_setting, float width) {
  if (unfold_setting == 2) return width < 1300;
  return unfold_setting == 0;
}

}  // namespace zelmor::gui::mix
