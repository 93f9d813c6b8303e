/*
 * Picks the permission card that matters now, draws it in an ImGui window and turns its clicks
 * into edits. ui() runs follow() first, which stamps times on the cards, drops finished ones and
 * asks for fresh permission records. Then current() and shown() choose the card and its words, and
 * a click goes to press() or close(). The stage is worked out anew at each use from the card's
 * times, its record, the hearing and `now`, so calls within one frame must get the same inputs to
 * agree.
 */
#include "ovanti-zelmor/gui/onboarding/guide_card/guide_card.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <system_error>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::guide_card {

namespace {

bool app_tap(const view::ChannelRow& row) { return row.tap_mute.has_value() || row.app.has_value(); }
// A refusal is known by its words: the status must hold this exact phrase, case included, so a
// reworded status would no longer count.
bool tap_refused(const view::ChannelRow& row) {
  return app_tap(row) && row.status && row.status->find("System Audio Recording") != std::string::npos;
}
// Held at 0 when `at` lies ahead of `now`, so a clock that steps back gives no negative age.
double ago(double now, double at) { return now > at ? now - at : 0; }

}  // namespace

// The order of the tests is the rule: one refused tap outweighs a running app in another row. A
// row whose app is gone still counts as a tap.
Hearing hearing(const view::View& view) {
  const auto& rows = view.channels;
  if (std::any_of(rows.begin(), rows.end(), tap_refused)) return Hearing::refused;
  if (std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.app && !r.app->gone; }))
    return Hearing::hears;
  if (std::any_of(rows.begin(), rows.end(), app_tap)) return Hearing::taps;
  return Hearing::none;
}

// Each kind appears at most once, however many rows show it. The numbers are the ones
// problem_ask() takes.
std::vector<std::pair<int, std::string>> problems(const view::View& view) {
  std::vector<std::pair<int, std::string>> out;
  const auto& rows = view.channels;
  if (std::any_of(rows.begin(), rows.end(), tap_refused))
    out.emplace_back(0, std::string(*guide::question(Ask::system_audio_recording).problem));
  if (std::any_of(rows.begin(), rows.end(), [](const view::ChannelRow& r) {
        return r.video && r.video->source_kind == view::video::VideoSourceKind::camera && r.video->state &&
               *r.video->state == view::video::VideoState::needs_permission;
      }))
    out.emplace_back(1, std::string(*guide::question(Ask::camera).problem));
  return out;
}

guide::Ask problem_ask(int kind) { return kind == 0 ? Ask::system_audio_recording : Ask::camera; }

// A missing or unreadable folder sets `ec`, which ends the loop at once, and the empty list then
// gives nullopt.
std::optional<std::filesystem::path> pictures_for(const std::filesystem::path& dir, std::optional<int> version) {
  constexpr std::string_view prefix = "macos-";
  std::error_code ec;
  std::vector<std::pair<int, std::filesystem::path>> found;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !it->is_directory(ec)) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // Keeps std::stoi inside the range of int; a long run of digits would make it throw.
    if (digits.size() > 6) continue;
    found.emplace_back(std::stoi(digits), it->path());
  }
  if (found.empty()) return std::nullopt;
  // Sorts by number, so 9 comes before 10, which an order by name would reverse.
  std::sort(found.begin(), found.end());
  if (!version) return found.back().second;
  // The walk goes upwards, so the last folder that fits stays. With 14 and 15 on disk, version 16
  // gives 15; version 13 fits none and falls back to 14.
  std::optional<std::filesystem::path> best;
  for (const auto& [n, path] : found)
    if (n <= *version) best = path;
  return best ? best : std::optional(found.front().second);
}

std::optional<std::filesystem::path> pictures_dir() {
  std::error_code ec;
  // The folder is found from the program's own place: /opt/z/bin/app leads to
  // /opt/z/Resources/permissions.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto dir = exe.parent_path().parent_path() / "Resources" / "permissions";
  // This system keeps no product version the pictures could be matched to.
  return pictures_for(dir, std::nullopt);
}

// Replaces whatever cards were there. The flag lets shown() join several questions on one card
// until close() or the last card's leaving clears it.
void Guide::before(std::span<const Ask> asks) {
  cards.clear();
  for (Ask a : asks) cards.push_back(Card{a});
  before_flag = true;
}

// One card per question: if it is already up, the call does nothing and the card keeps its earlier
// `asked` time.
void Guide::show(Ask ask, std::optional<double> asked) {
  if (std::any_of(cards.begin(), cards.end(), [&](const Card& c) { return c.ask == ask; })) return;
  Card c{ask};
  c.asked = asked;
  cards.push_back(c);
}

void Guide::asked_now(double now) {
  for (Card& c : cards)
    if (!c.asked) c.asked = now;
}

// Clearing `polled` makes the next card poll on its first frame. The rectangles and current_stage
// keep their last values, so test `cards` to learn whether the guide is open.
void Guide::close() {
  cards.clear();
  before_flag = false;
  current_ask.reset();
  message.reset();
  polled.reset();
  anchor.reset();
}

void Guide::follow(const view::View& view, Records records, double now, std::vector<op::Op>& ops) {
  // These marks are set before the stages are worked out below, so this frame's hearing already
  // counts. `heard` keeps the first time, and a refusal once seen stays marked even if the row's
  // status later clears.
  const Hearing h = hearing(view);
  for (Card& c : cards) {
    if (c.ask != Ask::system_audio_recording) continue;
    if (h == Hearing::hears && !c.heard) c.heard = now;
    if (h == Hearing::refused) c.refusal_seen = true;
  }
  for (Card& c : cards) {
    const auto& q = guide::question(c.ask);
    if (guide::stage(q, c, guide::record(q, records), h, now).stage == guide::kDone) {
      if (!c.done) c.done = now;
    } else {
      // Leaving the done stage restarts the wait, so a card goes after two unbroken seconds of
      // being done.
      c.done.reset();
    }
  }
  auto gone = [&](const Card& c) { return c.done && ago(now, *c.done) >= 2; };
  if (std::any_of(cards.begin(), cards.end(), gone)) {
    std::erase_if(cards, gone);
    // With the last card gone the first run is over, and returning here keeps the empty guide from
    // polling.
    if (cards.empty()) {
      before_flag = false;
      polled.reset();
      current_ask.reset();
      return;
    }
  }
  if (cards.empty()) return;
  // Polls at once when nothing was polled yet, then no sooner than a second after the last poll.
  if (!polled || ago(now, *polled) >= 1) {
    polled = now;
    ops.push_back(op::Permissions{});
  }
}

// The lowest priority number wins. The strict comparison leaves a tie with the earlier card, so
// the order of `cards` matters.
std::optional<std::size_t> Guide::current(Records records, Hearing h, double now) const {
  std::optional<std::size_t> best;
  int best_rank = 0;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const auto& q = guide::question(cards[i].ask);
    const int rank = guide::priority(guide::stage(q, cards[i], guide::record(q, records), h, now).stage);
    if (!best || rank < best_rank) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

// The edit is pushed even when no card for `ask` is up; only the time stamps need one. A question
// without a kind, such as the local network one, pushes no request.
void Guide::press(Ask ask, Button button, double now, std::vector<op::Op>& ops) {
  message.reset();
  auto found = std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.ask == ask; });
  const auto& q = guide::question(ask);
  switch (button) {
    case Button::next:
      if (found != cards.end()) found->asked = now;
      if (q.kind) ops.push_back(op::RequestPermission{*q.kind});
      break;
    case Button::open_settings:
      if (found != cards.end()) {
        // Unlike Button::next, this keeps an earlier `asked` time and fills it in only when it is
        // missing.
        found->settings_opened = now;
        if (!found->asked) found->asked = now;
      }
      if (q.kind) ops.push_back(op::RequestPermission{*q.kind});
      break;
    case Button::restart: ops.push_back(op::RestartZelmor{}); break;
  }
}

std::optional<guide::Shown> Guide::shown(Records records, Hearing h, double now) const {
  const auto at = current(records, h, now);
  if (!at) return std::nullopt;
  const Card& c = cards[*at];
  const auto& q = guide::question(c.ask);
  const auto s = guide::stage(q, c, guide::record(q, records), h, now).stage;
  // Questions are joined only if the chosen card is itself about to ask. A card at another stage
  // that ranks first is shown alone, even at the first run.
  if (s == 2 && before_flag) {
    std::vector<Ask> due;
    for (const Card& other : cards) {
      const auto& oq = guide::question(other.ask);
      if (guide::stage(oq, other, guide::record(oq, records), h, now).stage == 2) due.push_back(other.ask);
    }
    if (due.size() > 1) return guide::before_all(due);
  }
  return guide::card(q, s, guide::record(q, records), before_flag);
}

void Guide::ui(const view::View& view, Records records, std::vector<op::Op>& ops, double now, kit::Rect content) {
  follow(view, records, now, ops);
  if (cards.empty()) {
    anchor.reset();
    return;
  }
  const Hearing h = hearing(view);
  const auto at = current(records, h, now);
  const auto shown_now = shown(records, h, now);
  if (!at || !shown_now) return;
  // A reference into `cards`, so nothing may add or remove cards until the drawing below is
  // finished.
  const Card& card = cards[*at];
  const auto& q = guide::question(card.ask);
  current_ask = card.ask;
  current_stage = guide::stage(q, card, guide::record(q, records), h, now).stage;
  const guide::Shown& s = *shown_now;

  // 440 wide, or as wide as a wider anchor, but leaving 16 on each side of the content: content
  // 300 wide gives a card of 268 and text rows of 232. The floor of 1 keeps sizes positive in a
  // tiny window.
  float width = 440;
  if (anchor && anchor->width() > width) width = anchor->width();
  width = std::max(1.0F, std::min(width, content.width() - 32));
  const float inner = std::max(1.0F, width - 36);
  // Whole words to a row, as many rows as each text may take.
  const auto first = kit::typeface::wrap_words(kit::Type::Strong, s.first, inner, 5);
  const auto second = s.second ? kit::typeface::wrap_words(kit::Type::Small, *s.second, inner, 4) : std::vector<std::string>{};
  const auto said = message ? kit::typeface::wrap_words(kit::Type::Small, *message, inner, 2) : std::vector<std::string>{};
  auto block = [](kit::Type type, std::size_t rows) { return kit::typeface::height(type) * static_cast<float>(rows); };
  // This system ships no pictures of the system's boxes, so cards draw none.
  const float height = 18 + kit::typeface::height(kit::Type::Caption) + 8 + block(kit::Type::Strong, first.size()) +
                       (second.empty() ? 0 : 6 + block(kit::Type::Small, second.size())) +
                       (said.empty() ? 0 : 6 + block(kit::Type::Small, said.size())) + (s.button ? 44 : 0) + 18;
  // Bottom right by default. With an anchor the card is centred over it and pushed back inside the
  // margins; std::max keeps the upper bound from falling below the lower, which std::clamp
  // requires.
  kit::Point corner{content.max.x - 16 - width, content.max.y - 16 - height};
  if (anchor) {
    const kit::Point c = anchor->centre();
    corner = {c.x - width / 2, c.y - height / 2};
    corner.x = std::clamp(corner.x, content.min.x + 16, std::max(content.min.x + 16, content.max.x - 16 - width));
    corner.y = std::clamp(corner.y, content.min.y + 16, std::max(content.min.y + 16, content.max.y - 16 - height));
  }
  card_rect = {corner, {corner.x + width, corner.y + height}};

  ImGui::SetNextWindowPos(kit::detail::vec(corner));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  // Both pushes are undone by PopStyleVar(2) at the end; the counts must match.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("guide", nullptr, flags)) {
    kit::layers::front();
    ImDrawList* p = ImGui::GetWindowDrawList();
    const kit::Palette pal = kit::Palette::installed();
    using kit::detail::colour;
    using kit::detail::vec;
    p->AddRectFilled(vec(card_rect.min), vec(card_rect.max), colour(pal.surface), 12);
    p->AddRect(vec(card_rect.min), vec(card_rect.max), colour(pal.hairline), 12, 0, 1);
    const float left = corner.x + 18;
    float y = corner.y + 18;
    // The 24 taken off keeps a long heading clear of the cross, which starts 28 from the card's
    // right edge.
    const auto heading = kit::typeface::fit(kit::Type::Caption, s.heading, inner - 24).text;
    kit::typeface::text(p, {0, 0}, kit::Type::Caption, heading, {left, y}, pal.ink_muted);
    const float line_mid = y + kit::typeface::height(kit::Type::Caption) / 2;

    close_rect = {{corner.x + width - 28, line_mid - 10}, {corner.x + width - 8, line_mid + 10}};
    ImGui::SetCursorScreenPos(vec(close_rect.min));
    ImGui::InvisibleButton("guide-close", ImVec2(20, 20));
    const bool close_hover = ImGui::IsItemHovered();
    // Acts on release, and only with the mouse still over the cross, so sliding off cancels. These
    // queries refer to the last item submitted and must directly follow its InvisibleButton.
    const bool close_clicked = ImGui::IsItemDeactivated() && close_hover;
    kit::typeface::text(p, {1, 1}, kit::Type::Body, "×", close_rect.centre(), close_hover ? pal.ink_bright : pal.ink_muted);
    kit::marks::mark("guide-close", close_rect);

    // These steps down repeat the sums in `height`; change a gap here and it must change there
    // too, or the text no longer fits the card.
    y += kit::typeface::height(kit::Type::Caption) + 8;
    for (const auto& row : first) {
      kit::typeface::text(p, {0, 0}, kit::Type::Strong, row, {left, y}, pal.ink_bright);
      y += kit::typeface::height(kit::Type::Strong);
    }
    if (!second.empty()) y += 6;
    for (const auto& row : second) {
      kit::typeface::text(p, {0, 0}, kit::Type::Small, row, {left, y}, pal.ink);
      y += kit::typeface::height(kit::Type::Small);
    }
    if (!said.empty()) y += 6;
    for (const auto& row : said) {
      kit::typeface::text(p, {0, 0}, kit::Type::Small, row, {left, y}, pal.danger);
      y += kit::typeface::height(kit::Type::Small);
    }
    bool pressed = false;
    if (s.button) {
      const std::string_view label = guide::label(*s.button);
      const float w = kit::typeface::width(kit::Type::Body, label) + 20;
      // The 44 kept for the button in `height` is this 14 gap, 26 of button and 4 below.
      button_rect = {{left + inner - w, y + 14}, {left + inner, y + 40}};
      ImGui::SetCursorScreenPos(vec(button_rect.min));
      ImGui::InvisibleButton("guide-button", ImVec2(w, 26));
      const bool hover = ImGui::IsItemHovered();
      pressed = ImGui::IsItemDeactivated() && hover;
      kit::button::paint(p, button_rect, kit::ButtonKind::Filled, label, false, hover, ImGui::IsItemActive(), pal);
      kit::marks::mark("guide-button", button_rect);
    } else {
      // Emptied so that no rectangle from an earlier stage's button lingers.
      button_rect = {};
    }
    kit::marks::mark("guide", card_rect);
    // Clicks wait until all is drawn because close() empties `cards` and leaves `card` dangling.
    // The cross wins over the button.
    if (close_clicked) {
      close();
    } else if (pressed && s.button) {
      press(card.ask, *s.button, now, ops);
    }
  }
  // ImGui wants End() after every Begin(), even one that returned false.
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace zelmor::gui::guide_card
