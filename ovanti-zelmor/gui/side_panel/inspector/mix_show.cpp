/*
 * Draws the inspector of one audio mix and turns clicks into ops appended to `frame.pending`; what
 * it draws is read from the view, which it does not change. `show` hands `panel` two closures: the
 * body runs from the header through timing, channels and limiter to the outputs, and the footer
 * returns the removal op. The channel toggles, the limiter and the list of outputs come from the
 * output inspector's helpers, which get the frame through a `Context`.
 */
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/mix.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/output.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"

namespace zelmor::gui::inspector::mix {

// Counts the gains, so a live mix with one reads "1 channel · live" and a room-timed mix with none
// "0 channels"; room timing adds no word.
std::string detail(const view::MixRow& row) {
  const std::size_t n = row.gains.size();
  std::string count = n == 1 ? std::string("1 channel") : fmt::format("{} channels", n);
  if (row.timing == zelmor_api::monitor::MixTiming::live) return count + " · live";
  return count;
}

// A row must pass every test here. `show` draws no toggle for a row that fails one, whether or not
// the mix holds it.
bool offered(const view::ChannelRow& row) {
  return !row.video && row.kind != view::RowKind::video && row.kind != view::RowKind::signals && !row.apart &&
         !row.replay && !row.missing;
}

std::vector<std::string> played_by(const view::View& view, std::string_view mix) {
  std::vector<std::string> out;
  for (const auto& d : view.dests)
    if (std::any_of(d.mixes.begin(), d.mixes.end(), [&](const auto& m) { return m.mix == mix; }))
      out.push_back(d.name);
  return out;
}

void show(const frame::Frame& frame, const view::MixRow& row, Inspector& inspector, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  const ink::Ink c(p);
  auto& ops = frame.pending;
  const output::Context cx{frame, lent};
  const bool empty = row.gains.empty();
  const auto body = [&](kit::Rect) {
    ImGui::PushID(row.name.c_str());
    parts::Rename rename{lent.renaming, ops, rename::target::Mix{row.name}, row.name};
    if (parts::named_header(kind::Kind::Mix, empty ? 1 : 0, row.name, "Mix · " + detail(row), rename, p,
                            &inspector.close))
      outcome.close = true;
    parts::advance(18);
    using zelmor_api::monitor::MixTiming;
    parts::caption("Plays", std::nullopt, p);
    parts::advance(6);
    // The item numbers double as `MixTiming` values: the current timing is cast to a number and
    // the picked number is cast back, so they must follow the enum.
    if (auto v = parts::segmented({{0, "In time with the room"}, {1, "Live"}}, "mix-timing",
                                  static_cast<std::uint32_t>(row.timing), p))
      ops.emplace_back(op::SetMixTiming{row.name, static_cast<MixTiming>(*v)});
    parts::advance(4);
    parts::hint(row.timing == MixTiming::room ? "On the room’s beat, as the program plays it."
                                              : "What arrives now, at once: a player’s headphones.",
                c.text_muted);
    parts::advance(18);
    // `items` below is built from this list in the same order, so the index that `toggles` returns
    // picks the right row here.
    std::vector<const view::ChannelRow*> channels;
    for (const auto& ch : frame.view.channels)
      if (offered(ch)) channels.push_back(&ch);
    parts::label("Holds", "click to put in or take out", p);
    parts::advance(8);
    const auto holds = [&](const view::ChannelRow& ch) {
      return std::find(ch.mixes.begin(), ch.mixes.end(), row.name) != ch.mixes.end();
    };
    if (channels.empty()) {
      parts::hint("No audio channels yet.", c.text_muted);
    } else {
      std::vector<std::pair<std::string, bool>> items;
      for (const auto* ch : channels) items.emplace_back(channel_name(*ch), holds(*ch));
      if (auto i = output::toggles(items, "holds", p)) {
        const auto& ch = *channels[*i];
        // The toggle reports which channel was clicked, not a new state, so the present membership
        // decides between taking out and putting in.
        if (holds(ch)) {
          ops.emplace_back(op::RemoveFromMix{row.name, ch.id});
        } else {
          ops.emplace_back(op::AddToMix{row.name, ch.id});
        }
      }
      if (empty) {
        parts::advance(4);
        parts::hint("Empty, it is silent.", c.text_muted);
      }
    }
    parts::advance(18);
    output::limiter(row.name, cx, p, ops);
    if (inspector.notice) {
      parts::advance(6);
      parts::hint(*inspector.notice, c.alert);
    }
    parts::advance(18);
    output::goes_to(played_by(frame.view, row.name), "No output plays it yet: pick it in an output’s Plays.", p);
    ImGui::PopID();
  };
  // The footer returns its op instead of queuing it; `panel` passes it out and it joins the body's
  // ops afterwards.
  const auto foot = [&](kit::Rect) -> std::optional<op::Op> {
    if (parts::remove("Remove mix", std::nullopt, p, &inspector.remove)) return op::RemoveMix{row.name};
    return std::nullopt;
  };
  if (auto op = panel(frame.rect, body, foot)) ops.push_back(std::move(*op));
}

}  // namespace zelmor::gui::inspector::mix
