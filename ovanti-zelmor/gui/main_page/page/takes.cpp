/*
 * Builds the rows of the takes list and draws them in immediate mode, so one call both paints the
 * list and reads the clicks on it. list() lets the two pills settle `route`, then asks rows() for
 * a take in progress followed by the recorded ones. A click on a row's button starts nothing by
 * itself: it appends a start or stop op to `pending`. The rows are rebuilt on each call, while
 * `route` carries over to the next frame.
 */
#include "ovanti-zelmor/gui/main_page/page/takes.hpp"

#include <imgui.h>

#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/main_page/page/ink.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::page {

using kit::Type;

std::vector<takes::Row> rows(const view::View& view, std::uint64_t now) {
  std::vector<takes::Row> out;
  const auto& rec = view.recording;
  // Views the name held in `view`, and tells recorded_rows which take is already listed as being
  // recorded.
  std::optional<std::string_view> recording;
  if (rec.on && rec.take) {
    // A start time later than `now` would wrap the unsigned subtraction, so it counts as 0. The
    // difference is in µs and is divided by 1000 for length_text.
    const std::uint64_t since = rec.started_us && *rec.started_us <= now ? now - *rec.started_us : 0;
    out.push_back({view::short_take(*rec.take), takes::length_text(since / 1000), *rec.take, true, false});
    recording = *rec.take;
  }
  takes::recorded_rows(view.take_list, recording, out);
  return out;
}

void TakesList::list(const view::View& view, std::uint64_t now, float x0, float x1, float y, float y_max,
                     kit::Tips& tips, std::vector<op::Op>& pending) {
  const kit::Palette palette = kit::Palette::installed();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const kit::Anchor left = kit::anchor::left_mid, right = kit::anchor::right_mid;
  kit::typeface::text(painter, left, Type::Caption, "Takes · newest first", {x0, y},
                      palette.ink_muted);
  const auto audio = kit::typeface::text(painter, left, Type::Caption, "Audio", {x0, y + 27},
                                         palette.ink_muted);
  // The clicks are gathered first and applied after the loop, so both pills are drawn from the
  // same `route`.
  bool mix = false, swap = false;
  const auto colours = routing::Colours::of(palette);
  for (int i = 0; i < 2; ++i) {
    const float left_x = audio.max.x + 10 + 54 * static_cast<float>(i);
    const kit::Rect pill{{left_x, y + 27 - 11}, {left_x + 48, y + 27 + 11}};
    const bool on = (route != 0) == (i == 1);
    (i == 0 ? mix : swap) =
        routing::pill(painter, pill, i == 0 ? "mix" : "swap", on, fmt::format("takes-route:{}", i), colours);
  }
  if (swap) route = 1;
  else if (mix) route = 0;

  const auto all = rows(view, now);
  const float first = y + 54;
  if (all.empty()) {
    kit::typeface::text(painter, left, Type::Caption, "none yet · Rec records one", {x0, first}, palette.ink_muted);
    return;
  }
  const std::size_t fit = static_cast<std::size_t>(std::max(0.0f, std::floor((y_max - first) / 18)));
  // The "older" line takes as much height as a row, so a single row too many is drawn in its
  // place. With room for 11, 12 takes are all drawn, while 13 give 11 rows and "+2 older".
  const std::size_t shown = all.size() <= fit + 1 ? all.size() : fit;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& row = all[i];
    const float at = first + 18 * static_cast<float>(i);
    float label_end = x1;
    if (row.recording) {
      painter->AddCircleFilled({x0 + 4, at}, 3.5f, u32(palette.ink));
      const auto time = kit::typeface::text(painter, right, Type::Mono, row.length, {x1, at}, palette.ink_muted);
      label_end = time.min.x - 8;
      tips.fit(painter, left, row.label, Type::Body, {x0 + 14, at}, label_end - x0 - 14, palette.ink);
      // The take being recorded gets no button, so it cannot be replayed from here.
      continue;
    }
    // Each replay pairs its own id with a take's name: the name finds it, and the id is what
    // ReplayStop needs.
    const auto replay = std::find_if(view.replays.begin(), view.replays.end(),
                                     [&](const auto& r) { return r.second == row.take; });
    const std::string_view word = replay != view.replays.end() ? "Stop" : "Replay";
    const float w = kit::typeface::width(Type::Caption, word);
    const float h = kit::typeface::height(Type::Caption);
    const kit::Rect box{{x1 - 6 - w - 6, at - h / 2 - 2}, {x1 - 6 + 6, at + h / 2 + 2}};
    painter->AddRect({box.min.x, box.min.y}, {box.max.x, box.max.y}, u32(palette.hairline), box.height() / 2);
    kit::typeface::text(painter, right, Type::Caption, word, {x1 - 6, at}, palette.ink);
    const kit::Rect row_rect{{x0, at - 9}, {x1, at + 9}};
    if (sensed(fmt::format("takes-replay:{}", i), box)) {
      if (replay != view.replays.end())
        pending.push_back(op::ReplayStop{replay->first});
      else
        pending.push_back(op::ReplayStart{row.take, row.signals_only || route == 0 ? zelmor_api::state::AudioRoute::mix
                                                                                   : zelmor_api::state::AudioRoute::swap});
    }
    kit::marks::record(fmt::format("take:{}", row.take), row_rect);
    const auto time = kit::typeface::text(painter, right, Type::Mono, row.length, {box.min.x - 6, at}, palette.ink_muted);
    tips.fit(painter, left, row.label, Type::Body, {x0, at}, std::max(0.0f, time.min.x - 8 - x0), palette.ink);
  }
  if (shown < all.size())
    kit::typeface::text(painter, left, Type::Caption, fmt::format("+{} older", all.size() - fit),
                        {x0, first + 18 * static_cast<float>(shown)}, palette.ink_muted);
}

}  // namespace zelmor::gui::page
