/*
 * Draws the webhooks page and puts the settings and delivery state into words. Each frame reads
 * the settings and the linked member from the service, draws the controls from them and remembers
 * a change if one was made. The change goes to the service after the controls are drawn, and the
 * status line at the end is built from settings read again, so it shows the result in the same
 * frame. The page itself keeps the typed drafts, the fold and the last error.
 */
#include "ovanti-zelmor/gui/settings_card/webhooks/webhooks.hpp"

#include <imgui.h>

#include "ovanti-base/text.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/card/draw.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::webhooks {

namespace {

namespace draw = card::draw;
using kit::Type;

std::string trimmed(std::string_view text) { return std::string(ovanti_base::text::trim_white_space(text)); }

bool picked(const Settings& s, std::string_view name) {
  return std::find(s.events.begin(), s.events.end(), name) != s.events.end();
}

}  // namespace

std::string secret_hint(std::string_view secret) {
  if (secret.empty()) return "not set";
  // Characters, not bytes: a lead byte starts each.
  std::vector<std::size_t> starts;
  // In UTF-8 the bytes after the first have 10 as their top bits. "é" is 0xC3 0xA9: the first byte
  // counts as a start, the second is passed over.
  for (std::size_t i = 0; i < secret.size(); ++i)
    if ((static_cast<unsigned char>(secret[i]) & 0xC0) != 0x80) starts.push_back(i);
  // From twelve characters on, the four shown are at most a third of the secret. With twelve, the
  // hint starts at the ninth.
  if (starts.size() <= 11) return "set";
  return fmt::format("set · ends …{}", secret.substr(starts[starts.size() - 4]));
}

card::Words destination_words(const Settings& s, const std::optional<std::string>& member) {
  const std::string url = trimmed(s.url);
  // Tested first, because an own receiver without a secret gets no events. It warns only while the
  // webhooks are on, as nothing is expected to go when they are off.
  if (!url.empty() && s.secret.empty())
    return {fmt::format("your own receiver, {} · it has no secret, so no event goes there", url), s.enabled};
  if (!url.empty()) return {fmt::format("your own receiver, {} · signed with your secret", url), false};
  if (member)
    return {fmt::format("{} · signed as this zelmor, linked to Discord as {}", card::service_name, *member), false};
  return {fmt::format("{} · this zelmor isn’t linked to Discord, so no event goes yet", card::service_name),
          s.enabled};
}

card::Words status_words(const Settings& s, const Status& status) {
  if (!s.enabled) return {"off · nothing is sent", false};
  // Takes a pointer to a member, so one loop adds up either counter over the targets.
  const auto sum = [&](auto field) {
    return std::accumulate(status.targets.begin(), status.targets.end(), std::uint64_t{0},
                           [&](std::uint64_t n, const Target& t) { return n + t.*field; });
  };
  std::vector<std::string> parts{fmt::format("on · {} sent since zelmor started", sum(&Target::sent))};
  // Looks through the events the page offers, not the stored list: a stored name the page doesn't
  // know would not count as picked.
  if (std::none_of(std::begin(events), std::end(events), [&](const Event& e) { return picked(s, e.name); }))
    parts.emplace_back("no event picked, so nothing goes");
  if (status.waiting > 0) parts.push_back(fmt::format("{} waiting", status.waiting));
  if (const auto given_up = sum(&Target::given_up); given_up > 0) parts.push_back(fmt::format("{} given up", given_up));
  bool warning = false;
  // The first target with an error speaks for all of them; later errors are not shown.
  auto failing = std::find_if(status.targets.begin(), status.targets.end(), [](const Target& t) { return t.last_error; });
  if (failing != status.targets.end()) {
    parts.push_back(fmt::format("\nlast try: {}", *failing->last_error));
    warning = true;
  }
  return {fmt::format("{}", fmt::join(parts, " · ")), warning};
}

bool Page::ui(Rect area, const card::Theme& theme) {
  const float x0 = area.min.x, y0 = area.min.y, x1 = area.max.x, w = area.width();
  const auto& c = theme.slots;
  // Emptied each frame, so a control that isn't drawn, such as a folded field, leaves no old
  // rectangle behind.
  rects = {};
  // Asks for a frame each second, so the counts move on without any input.
  repaint_s = 1.0;
  draw::text({0, 1}, Type::Body, "Webhooks", {x0 + 18, y0 + 63}, c[4]);
  draw::fitted(fmt::format("zelmor tells {} when it starts and when a jam starts or ends · nothing else leaves "
                           "this computer",
                           card::service_name),
               Type::Small, {x0 + 18, y0 + 84.6F}, w - 108, c[5]);
  if (!service) {
    draw::fitted("not running in this zelmor: a hub started by a test or an agent sends none", Type::Small,
                 {x0 + 18, y0 + 117}, w - 36, c[5]);
    return false;
  }
  // Comes before the reads below, so a link that has just changed shows in this frame.
  service->refresh_link();
  const Settings s = service->settings();
  const std::optional<std::string> member = service->member();
  // Holds one change: if two controls fired in a frame, the later one would win.
  std::optional<Change> change;
  bool link = false;

  rects.on = draw::centred({x1 - 45, y0 + 63}, 45, 22);
  card::paint_switch(rects.on, s.enabled, theme);
  if (draw::sense("settings-hooks-on", rects.on)) change = SetEnabled{!s.enabled};

  const float value_x = x0 + 108;
  draw::text({0, 1}, Type::Body, "Sends to", {x0 + 18, y0 + 118.8F}, c[4]);
  const card::Words to = destination_words(s, member);
  const bool offer_link = trimmed(s.url).empty() && !member;
  // Leaves room for the button. The words end at x1 - 100 at the latest, then come a gap of 10 and
  // the button's 72, which ends at the margin of 18.
  const float to_width = w - 136 - (offer_link ? 72 : 0);
  const auto to_fit =
      kit::paint::fit(ImGui::GetWindowDrawList(), {0, 1}, to.text, Type::Small, {value_x, y0 + 118.8F}, to_width,
                      theme.ink(to.warning));
  if (offer_link) {
    rects.link = {{to_fit.rect.max.x + 10, y0 + 118.8F - 10}, {to_fit.rect.max.x + 10 + 72, y0 + 118.8F + 10}};
    link = card::outline_button(rects.link, "Link…", "settings-hooks-link", Type::Small, theme);
  }

  draw::text({0, 1}, Type::Body, "Events", {x0 + 18, y0 + 151.2F}, c[4]);
  float y = y0 + 151.2F;
  for (const auto& event : events) {
    const bool on = picked(s, event.name);
    const Rect toggle = draw::centred({value_x + 14.4F, y}, 28.8F, 16);
    card::paint_switch(toggle, on, theme);
    const Rect name = draw::text({0, 1}, Type::Small, event.name, {toggle.max.x + 10, y}, c[4]);
    // The name can be clicked as well as the switch; the description beside it can't.
    const Rect hit{toggle.min, {name.max.x, toggle.max.y}};
    rects.events.emplace_back(std::string(event.name), hit);
    if (draw::sense(fmt::format("settings-hooks-event:{}", event.name), hit))
      change = SetEvent{std::string(event.name), !on};
    draw::fitted(event.description, Type::Small, {name.max.x + 8, y}, x1 - 18 - name.max.x - 8, c[5]);
    // The rows sit at 151.2, 171 and 190.8, and the fold below is fixed at 223.2, so a further
    // event would need the lower part moved down.
    y += 19.8F;
  }

  const float fold_y = y0 + 223.2F;
  kit::paint::fold_chevron(ImGui::GetWindowDrawList(), unfolded, {1.3F, c[4]}, {x0 + 22, fold_y});
  const Rect own = draw::text({0, 1}, Type::Body, "Your own receiver", {x0 + 34, fold_y}, c[4]);
  draw::fitted(fmt::format("a URL and secret of yours, instead of {}", card::service_name), Type::Small,
               {own.max.x + 12, fold_y}, x1 - 18 - own.max.x - 12, c[5]);
  rects.fold = {{x0 + 22 - 6 - 4, own.min.y - 4}, {own.max.x + 4, own.max.y + 4}};
  // Handled before the fields are drawn, so they appear in the frame of the click.
  if (draw::sense("settings-hooks-own", rects.fold)) unfolded = !unfolded;

  // Refilled from the settings while the field is idle and they moved on.
  if (!draw::editing("settings-hooks-url") && url_seen != s.url) {
    url_draft = s.url;
    url_seen = s.url;
  }
  float status_y = y0 + 255.6F;
  if (unfolded) {
    draw::text({0, 1}, Type::Body, "URL", {x0 + 18, y0 + 253.8F}, c[4]);
    rects.url = {{value_x, y0 + 253.8F - 12}, {x1 - 18, y0 + 253.8F + 12}};
    const std::string url_hint =
        fmt::format("empty: {} · your own looks like {}, then Enter", card::service_name, card::example_receiver);
    if (card::field(rects.url, "settings-hooks-url", url_draft, url_hint, false, theme) && card::entered())
      change = SetUrl{trimmed(url_draft)};
    draw::text({0, 1}, Type::Body, "Secret", {x0 + 18, y0 + 280.8F}, c[4]);
    rects.secret = {{value_x, y0 + 280.8F - 12}, {x1 - 18, y0 + 280.8F + 12}};
    const std::string secret_words = fmt::format(
        "{} · signs every request to your URL · type a new one, then Enter", secret_hint(s.secret));
    // Masked while typed: the secret is never drawn.
    if (card::field(rects.secret, "settings-hooks-secret", secret_draft, secret_words, true, theme) &&
        card::entered() && !secret_draft.empty()) {
      change = SetSecret{secret_draft};
      secret_draft.clear();
    }
    status_y = y0 + 313.2F;
  }

  if (change) {
    // The error stays until a later change is kept; drawing alone doesn't clear it.
    if (auto failed = service->change(*change)) {
      error = fmt::format("\nnot kept: {}", *failed);
    } else {
      error.reset();
    }
  }
  const card::Words status = status_words(service->settings(), service->status());
  const bool warn = error || status.warning;
  draw::fitted(error ? *error : status.text, Type::Small, {x0 + 18, status_y}, w - 126, theme.ink(warn));
  return link;
}

}  // namespace zelmor::gui::webhooks
