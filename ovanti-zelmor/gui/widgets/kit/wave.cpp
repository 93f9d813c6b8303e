/*
 * Turns blocks of eight summarised slices into one column per physical pixel and paints them.
 * `fold` maps time to pixel columns and merges slices that share a column. `waveform` scales those
 * columns around the lane's centre, envelopes first and bodies over them, and places the marker by
 * the same offset and column width.
 */
#include "ovanti-zelmor/gui/widgets/kit/wave.hpp"

#include <cmath>

#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::kit::wave {

namespace {
// The larger, NaN giving way to the other.
float most(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float least(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
}  // namespace

Columns fold(const Window& w, std::span<const Record> records, double block_us, float ppp) {
  Columns out;
  out.first = static_cast<int>(std::floor(w.left * ppp));
  const int end = static_cast<int>(std::ceil((w.left + w.width) * ppp));
  out.columns.resize(static_cast<std::size_t>(std::max(end - out.first, 0)));
  out.us_per_column = w.span_us / std::max(static_cast<double>(w.width) * ppp, 1.0);
  const double c = out.us_per_column;
  // The pixel column of time zero, rounded once for the whole lane: as the window's start moves,
  // slices shift together by whole columns and keep their grouping. With left 10, width 100, ppp
  // 2, a span of 1,000,000 and a start of 50,000, `c` is 5,000 and the offset 20 − 10 = 10.
  out.offset = std::lround(static_cast<double>(w.left) * ppp - w.start_us / c);
  const double slice = block_us / 8;
  for (const Record& record : records) {
    if (record.wave == nullptr) continue;
    for (int k = 0; k < 8; ++k) {
      const double t = record.t_us + k * slice;
      const long lo = out.offset + static_cast<long>(std::floor(t / c));
      const long from = std::max<long>(lo, out.first);
      // A slice claims at least one column, so one shorter than a pixel still shows. Limiting the
      // range to `out.first` and `end` keeps the index below inside the vector.
      const long to = std::min<long>(end, std::max<long>(out.offset + static_cast<long>(std::ceil((t + slice) / c)), lo + 1));
      const auto& s = (*record.wave)[static_cast<std::size_t>(k)];
      // The root of the pair's mean square: 0.3 and 0.4 give about 0.354. Slices sharing a column
      // then keep the larger value, not a mean.
      const float rms = std::sqrt((s.first.rms * s.first.rms + s.second.rms * s.second.rms) / 2);
      for (long x = from; x < to; ++x) {
        Column& col = out.columns[static_cast<std::size_t>(x - out.first)];
        const float low = least(s.first.min, s.second.min);
        const float high = most(s.first.max, s.second.max);
        if (!col.data) {
          col = {true, low, high, rms};
        } else {
          col.low = least(col.low, low);
          col.high = most(col.high, high);
          col.rms = most(col.rms, rms);
        }
      }
    }
  }
  return out;
}

void waveform(ImDrawList* d, Rect lane, const Window& w, std::span<const Record> records, const Style& style,
              const Colours& colours, double block_us) {
  const ImGuiIO& io = ImGui::GetIO();
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1;
  Rgba envelope = colours.envelope;
  Rgba body = colours.body;
  if (style.mode == 1) {
    envelope = faded(envelope, 0.8F);
    body = faded(body, 0.5F);
  } else if (style.mode == 2) {
    envelope = colours.muted_envelope;
    body = colours.muted_body;
  }
  const float yc = std::round(lane.centre().y * ppp) / ppp;
  d->AddLine(ImVec2(lane.min.x, yc + 0.5F / ppp), ImVec2(lane.max.x, yc + 0.5F / ppp), detail::colour(colours.centre),
             1 / ppp);
  const Columns cols = fold(w, records, block_us, ppp);
  // Full scale reaches 46 % of the height either way, leaving 4 % free at each edge.
  const float half = 0.46F * lane.height();
  const auto snapped = [ppp](float a, float b) {
    const float top = std::floor(std::min(a, b) * ppp);
    // At least one pixel high, so silence still draws a thin line: at ppp 2, a = b = 10 gives 10
    // to 10.5.
    const float bottom = std::max(top + 1, std::ceil(std::max(a, b) * ppp));
    return std::pair{top / ppp, bottom / ppp};
  };
  const auto quad = [&](std::size_t i, float a, float b, Rgba colour) {
    const float x = static_cast<float>(cols.first + static_cast<int>(i)) / ppp;
    const auto [top, bottom] = snapped(a, b);
    d->AddRectFilled(ImVec2(x, top), ImVec2(x + 1 / ppp, bottom), detail::colour(colour));
  };
  const float g = style.gain;
  for (std::size_t i = 0; i < cols.columns.size(); ++i) {
    const Column& col = cols.columns[i];
    if (!col.data) continue;
    quad(i, yc - std::clamp(col.high * g, -1.0F, 1.0F) * half, yc - std::clamp(col.low * g, -1.0F, 1.0F) * half,
         envelope);
  }
  for (std::size_t i = 0; i < cols.columns.size(); ++i) {
    const Column& col = cols.columns[i];
    if (!col.data) continue;
    const float e = std::min(std::fabs(col.rms * g), 1.0F) * half;
    quad(i, yc - e, yc + e, body);
  }
  // The range is tested on the marker's own time, but the line stands `block_us` later, at the end
  // of a block that begins then.
  if (style.marker_us && *style.marker_us >= w.start_us && *style.marker_us <= w.start_us + w.span_us) {
    const float x = static_cast<float>(cols.offset + static_cast<long>(std::floor((*style.marker_us + block_us) /
                                                                                  cols.us_per_column))) /
                        ppp +
                    0.5F / ppp;
    d->AddLine(ImVec2(x, lane.min.y), ImVec2(x, lane.max.y), detail::colour(colours.marker), 1);
  }
}

}  // namespace zelmor::gui::kit::wave
