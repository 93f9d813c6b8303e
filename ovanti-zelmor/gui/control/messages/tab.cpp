/*
 * Paints the Messages tab afresh each frame from the store. `tab` brings the texts up to date,
 * filters both collections into lists of pointers, draws the filter box and the counts, and hands
 * each panel to `list`, which calls back with an index and a rectangle for each row the clipper
 * asks for. The pointers and the input names are borrowed, so the store must not gain or lose
 * entries until both lists are drawn.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/control/messages/messages.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::messages {

namespace {

using kit::Anchor;
using namespace kit::anchor;
using kit::Rect;
using kit::Rgba;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

// The clipper and each row's `Dummy` both use this height; if they differed, the scroll range and
// the rows picked as visible would drift from what is painted.
constexpr float kRow = 22;

// The row painters in `tab` reach the columns by number, so a change of order here or in
// `seen_cols` has to be made there too.
constexpr std::array<Cols::Spec, 4> recent_cols{
    {{"Time", 76, false}, {"Address", 0, false}, {"Value", 68, true}, {"Input", 116, false}}};
constexpr std::array<Cols::Spec, 5> seen_cols{{{"Address", 0, false},
                                               {"Last", 68, true},
                                               {"Rate", 60, true},
                                               {"Count", 60, true},
                                               {"Last seen", 72, true}}};

void panel_frame(ImDrawList* d, Rect r, const kit::Palette& p) {
  d->AddRectFilled(vec(r.min), vec(r.max), colour(p.faint), 10);
  d->AddRect(ImVec2(r.min.x + 0.5F, r.min.y + 0.5F), ImVec2(r.max.x - 0.5F, r.max.y - 0.5F), colour(p.hairline), 10,
             0, 1);
}

// One list panel: its frame, title and column heads, then a scroll area in
// which only the visible rows are painted.
void list(Rect r, const char* id, std::string_view title, std::span<const Cols::Spec> specs, const Cols& cols,
          std::size_t rows, const std::optional<std::string>& empty, const kit::Palette& p,
          const std::function<void(std::size_t, Rect)>& row) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  panel_frame(d, r, p);
  kit::marks::mark(id, r);
  kit::typeface::text(d, {}, Type::Caption, title, {r.min.x + 12, r.min.y + 12}, p.ink_muted);
  const float left = r.min.x + 12;
  const float words_y = r.min.y + 42;
  // A left-aligned head that follows a right-aligned column moves 20 to the right, because that
  // column's text ends exactly where this one starts. The Input cells are shifted by the same 20.
  for (std::size_t i = 0; i < cols.cols.size(); ++i) {
    const auto& c = cols.cols[i];
    if (c.right)
      kit::typeface::text(d, {2, 0}, Type::Small, specs[i].title, {left + c.x + c.width, words_y}, p.ink_muted);
    else
      kit::typeface::text(d, {}, Type::Small, specs[i].title,
                          {left + c.x + (i > 0 && cols.cols[i - 1].right ? 20.0F : 0.0F), words_y}, p.ink_muted);
  }
  const float line_y = words_y + kit::typeface::height(Type::Small) + 14;
  d->AddLine(ImVec2(r.min.x + 1, line_y + 0.5F), ImVec2(r.max.x - 1, line_y + 0.5F), colour(p.hairline), 1);
  // `empty` has no value when no filter is set, and the panel then stays blank below its heads.
  if (rows == 0) {
    if (empty)
      kit::typeface::text(d, {1, 0}, Type::Body, *empty, {(r.min.x + r.max.x) / 2, line_y + 1 + 28}, p.ink_muted);
    return;
  }
  const Rect area{{r.min.x, line_y + 1}, {r.max.x, r.max.y - 6}};
  // `BeginChild` reads a size of zero as "use what is left" and a negative one as a margin, so a
  // panel too low for rows has to stop before it.
  if (area.empty()) return;
  // The cursor is put back at the end, so the list leaves the layout of whatever follows it
  // unchanged.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(vec(area.min));
  // With the usual spacing each row would advance by more than `kRow` and the clipper's arithmetic
  // would no longer hold.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::BeginChild(id, ImVec2(area.width(), area.height()), false);
  // This is the child's own draw list, which clips to the scroll area. The row painters fetch
  // theirs inside the callback for the same reason.
  ImDrawList* inner = ImGui::GetWindowDrawList();
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows), kRow);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const Rect rr{{at.x, at.y}, {at.x + ImGui::GetContentRegionAvail().x, at.y + kRow}};
      // The stripe follows the index in the list, not the place on screen, so it travels with its
      // row while scrolling.
      if (i % 2 == 1) inner->AddRectFilled(vec(rr.min), vec(rr.max), colour(p.ground_raised));
      row(static_cast<std::size_t>(i), rr);
      // The painting above takes no room in the layout; this item moves the cursor on to the next
      // row.
      ImGui::Dummy(ImVec2(rr.width(), kRow));
    }
  clipper.End();
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(cursor);
}

}  // namespace

void tail(kit::Tips& tips, ImDrawList* painter, std::string_view text, float x, float cy, float width, Type type,
          Rgba c) {
  const std::string shown = tail_text(text, width, type);
  const Rect r = kit::typeface::text(painter, left_mid, type, shown, {x, cy}, c);
  // Length alone can't tell a cut text, as the ellipsis takes three bytes: "/ab/cd" cut to "…/cd"
  // is six bytes both times.
  if (shown.size() != text.size() || shown != text) tips.entries.emplace_back(r, std::string(text));
}

void tab(Messages& m, const frame::Frame& frame, Rect body) {
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float left = body.min.x + 16;
  const float right = body.max.x - 16;
  const float w = right - left;
  const float top = body.min.y + 16;

  // This has to come before the rows are painted, as ingesting leaves the value and count texts of
  // `seen` untouched.
  m.write_texts();
  const std::string n = needle(m.filter);
  std::map<std::uint32_t, std::string> inputs;
  // Should two channels share a key, `try_emplace` keeps the id of the first.
  for (const auto& row : frame.view.channels) inputs.try_emplace(row.key.value, row.id);
  // The view points into `inputs`, which lives until `tab` returns. A source without a channel
  // gives an empty name, so under a filter such a row can pass only by its address.
  const auto input_of = [&](std::uint32_t source) -> std::string_view {
    const auto found = inputs.find(source);
    return found == inputs.end() ? std::string_view{} : std::string_view(found->second);
  };
  // Filled from the back of the deque, so the newest message is the first row.
  std::vector<const Message*> recent;
  for (auto it = m.recent.rbegin(); it != m.recent.rend(); ++it)
    if (matches(n, it->address, input_of(it->source))) recent.push_back(&*it);
  std::vector<const Seen*> seen;
  for (const auto& s : m.seen)
    if (matches(n, s.address, input_of(s.source))) seen.push_back(&s);

  // The filter box with its magnifier.
  const Rect box{{left, top}, {left + std::clamp(0.5F * w, 240.0F, 420.0F), top + 32}};
  d->AddRectFilled(vec(box.min), vec(box.max), colour(p.ground), 8);
  d->AddRect(ImVec2(box.min.x + 0.5F, box.min.y + 0.5F), ImVec2(box.max.x - 0.5F, box.max.y - 0.5F),
             colour(p.hairline), 8, 0, 1);
  const ImVec2 lens(box.min.x + 16, (box.min.y + box.max.y) / 2 - 1);
  d->AddCircle(lens, 4.5F, colour(p.ink), 0, 1.4F);
  d->AddLine(ImVec2(lens.x + 3.3F, lens.y + 3.3F), ImVec2(lens.x + 7, lens.y + 7), colour(p.ink), 1.4F);
  const Rect field{{box.min.x + 30, box.min.y + 4}, {box.max.x - 10, box.max.y - 4}};
  kit::marks::mark("messages-filter", field);
  // `n` was taken from the filter before this box is drawn, so an edit made here narrows the rows
  // from the next frame on.
  kit::line_edit("##messages-filter", field, m.filter,
                 {.type = Type::Body,
                  .ink = p.ink_bright,
                  .hint = "Filter by address or input",
                  .hint_ink = p.ink,
                  .escape_keeps = true});

  // This asks the store, not the filtered lists: a filter that matches nothing goes on to the
  // panels, which each say so.
  if (m.seen.empty()) {
    const float mid = ((box.max.y + 12) + (body.max.y - 16)) / 2;
    const float cx = left + w / 2;
    kit::typeface::text(d, {1, 2}, Type::Display, "No messages yet", {cx, mid - 14}, p.ink);
    kit::typeface::text(d, {1, 0}, Type::Body, "OSC, MIDI and controllers show here as they come in.", {cx, mid},
                        p.ink_muted);
    return;
  }
  const std::string counts =
      n.empty() ? fmt::format("The last {} messages · {} addresses", m.recent.size(), m.seen.size())
                : fmt::format("{} of the last {} messages · {} of {} addresses", recent.size(), m.recent.size(),
                              seen.size(), m.seen.size());
  const Rect said = kit::typeface::text(d, right_mid, Type::Small, counts, {right, (box.min.y + box.max.y) / 2},
                                        p.ink_muted);
  kit::marks::record("messages-counts", said);

  // Trimmed but not lowered, so the "No … matches" line quotes the filter in the case it was
  // typed.
  const std::string typed(ovanti_base::text::trim_white_space(m.filter));
  const float panels_top = box.max.y + 12;
  const float panels_bottom = body.max.y - 16;
  // A `w` of 1016 leaves 1000 beside the gap: 550 for the recent messages and 450 for the
  // addresses.
  const float left_w = std::floor((w - 16) * 0.55F);
  const Rect fly{{left, panels_top}, {left + left_w, panels_bottom}};
  const Rect all{{fly.max.x + 16, panels_top}, {right, panels_bottom}};
  // The 24 is the inset of 12 on both sides; `list` and the row painters add the left one back.
  const Cols fly_cols = Cols::make(recent_cols, fly.width() - 24);
  const Cols all_cols = Cols::make(seen_cols, all.width() - 24);
  const auto no_match = [&](const char* what) -> std::optional<std::string> {
    if (n.empty()) return std::nullopt;
    return fmt::format("No {} matches “{}”", what, typed);
  };
  kit::Tips& tips = frame.tips;
  list(fly, "messages-recent", "Flying by", recent_cols, fly_cols, recent.size(), no_match("message"), p,
       [&](std::size_t i, Rect r) {
         // `i` counts the rows that passed the filter, so it indexes the local list and not
         // `m.recent`.
         const Message& msg = *recent[i];
         ImDrawList* in = ImGui::GetWindowDrawList();
         const float x = r.min.x + 12;
         const float cy = (r.min.y + r.max.y) / 2;
         const auto& c = fly_cols.cols;
         tips.fit(in, left_mid, msg.time, Type::Mono, {x + c[0].x, cy}, c[0].width, p.ink_muted);
         tail(tips, in, msg.address, x + c[1].x, cy, c[1].width - 8, Type::Mono, p.ink_bright);
         kit::typeface::text(in, right_mid, Type::Mono, msg.value_text, {x + c[2].x + c[2].width, cy}, p.accent);
         tips.fit(in, left_mid, input_of(msg.source), Type::Small, {x + c[3].x + 20, cy},
                  std::max(c[3].width - 20, 1.0F), p.ink);
       });
  list(all, "messages-seen", "Seen", seen_cols, all_cols, seen.size(), no_match("address"), p,
       [&](std::size_t i, Rect r) {
         const Seen& s = *seen[i];
         ImDrawList* in = ImGui::GetWindowDrawList();
         const float x = r.min.x + 12;
         const float cy = (r.min.y + r.max.y) / 2;
         const auto& c = all_cols.cols;
         // An entry without a last time is taken as heard now.
         const std::uint64_t last = s.activity.last.value_or(frame.now);
         // A time ahead of `frame.now` gives age 0; the unsigned difference would otherwise wrap
         // to a huge age.
         const std::uint64_t age = frame.now > last ? frame.now - last : 0;
         const bool fresh = age < 1'000'000;
         tail(tips, in, s.address, x + c[0].x, cy, c[0].width - 8, Type::Mono, fresh ? p.ink_bright : p.ink);
         const auto at_right = [&](std::size_t col, std::string_view text, Type type, Rgba colour) {
           tips.fit(in, right_mid, text, type, {x + c[col].x + c[col].width, cy}, c[col].width, colour);
         };
         const float rate = s.activity.rate_at(frame.now);
         at_right(1, s.value_text, Type::Mono, p.accent);
         // Below 0.05 the rate would round to "0.0/s", so a dash stands in for it.
         at_right(2, rate < 0.05F ? "–" : fmt::format("{:.1f}/s", rate), Type::Mono, p.ink);
         at_right(3, s.count_text, Type::Mono, p.ink);
         at_right(4, ago(age), Type::Small, fresh ? p.gold : p.ink_muted);
       });
}

}  // namespace zelmor::gui::messages
