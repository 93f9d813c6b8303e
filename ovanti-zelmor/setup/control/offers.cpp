#include "ovanti-zelmor/setup/control/offers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/setup/control/action.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"

namespace zelmor::control::offers {
namespace {

std::optional<std::string> lookup(const std::vector<Step>& steps, std::string_view word) {
  for (const auto& [w, target] : steps)
    if (w == word) return target;
  return std::nullopt;
}

// The neighbours of `current` in a non-empty order.
std::pair<std::string, std::string> around(std::string_view current, const std::vector<std::string>& order) {
  const auto found = std::ranges::find(order, current);
  if (found == order.end()) return {order.front(), order.back()};
  const std::size_t p = static_cast<std::size_t>(found - order.begin());
  const std::size_t n = order.size();
  return {order[(p + 1) % n], order[(p + n - 1) % n]};
}

}  // namespace

std::vector<Step> Offered::steps(std::string_view current, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  auto [next, prev] = around(current, names);
  std::vector<Step> out{{"next", std::move(next)}, {"prev", std::move(prev)}};
  for (const std::string& name : names) out.emplace_back(name, name);
  return out;
}

Offered Offered::of(std::string_view vibe, const std::vector<std::string>& library,
                    const std::vector<std::string>& set, const std::vector<vibes::VibeOffer>& offers) {
  Offered o;
  o.vibe = std::string(vibe);
  std::vector<std::string> order;
  for (const std::string& name : set)
    if (std::ranges::find(library, name) != library.end()) order.push_back(name);
  o.in_set = !order.empty();
  if (order.empty()) order = library;
  if (!order.empty()) {
    auto [next, prev] = around(vibe, order);
    o.vibe_steps.emplace_back("next", std::move(next));
    o.vibe_steps.emplace_back("prev", std::move(prev));
  }
  for (const std::string& name : library) o.vibe_steps.emplace_back(name, name);
  for (const vibes::VibeOffer& offer : offers) {
    if (offer.name.empty() || offer.name.find('/') != std::string::npos) continue;
    if (offer.kind == vibes::OfferKind::vibe) {
      const std::string target = offer.to.value_or(offer.name);
      auto step = std::ranges::find_if(o.vibe_steps, [&](const Step& s) { return s.first == offer.name; });
      if (step != o.vibe_steps.end())
        step->second = target;
      else
        o.vibe_steps.emplace_back(offer.name, target);
    } else if (std::ranges::find(o.knobs, offer.name) == o.knobs.end()) {
      o.knobs.push_back(offer.name);
    }
  }
  return o;
}

Offered Offered::with_routings(Offered offered, std::string_view current,
                               const std::vector<std::string>& names) {
  offered.routing_steps = steps(current, names);
  offered.routing = std::string(current);
  return offered;
}

Offered Offered::with_at_once(Offered offered, zelmor_api::layers::Layer layer, std::string_view current,
                              const std::vector<std::string>& names) {
  std::erase_if(offered.at_once, [&](const AtOnce& a) { return a.layer == layer; });
  offered.at_once.push_back(AtOnce{std::string(current), steps(current, names), layer});
  return offered;
}

std::optional<std::string> Offered::vibe_to(std::string_view target) const {
  return lookup(vibe_steps, target);
}

std::optional<std::string> Offered::routing_to(std::string_view target) const {
  return lookup(routing_steps, target);
}

std::optional<std::string> Offered::switch_to(zelmor_api::layers::Layer layer,
                                              std::string_view target) const {
  for (const AtOnce& entry : at_once)
    if (entry.layer == layer) return lookup(entry.steps, target);
  return std::nullopt;
}

bool Offered::deaf(std::string_view text) const {
  const auto parsed = action::Action::parse(text);
  if (!parsed) return false;
  if (const auto* knob = std::get_if<action::Knob>(&*parsed))
    return std::ranges::find(knobs, knob->name) == knobs.end();
  const auto* to = std::get_if<action::LayerSwitch>(&*parsed);
  if (!to) return false;
  const std::string_view word = to->target.word();
  switch (to->layer) {
    case zelmor_api::layers::Layer::vibe:
      return !vibe_to(word);
    case zelmor_api::layers::Layer::routing:
      return !routing_to(word);
    default:
      return !switch_to(to->layer, word);
  }
}

std::vector<zelmor_api::control::ActionInfo> Offered::actions() const {
  using zelmor_api::control::ActionInfo;
  using zelmor_api::control::ActionKind;
  std::vector<ActionInfo> out;
  const auto layer = [&](std::string action, std::string what) {
    out.push_back(ActionInfo{std::move(action), ActionKind::layer, std::move(what)});
  };
  for (const auto& [word, target] : vibe_steps) {
    std::string what;
    if (word == "next")
      what = fmt::format(
          fmt::runtime(in_set ? "Next vibe in the set ({}), on the bar" : "Next vibe ({}), on the bar"),
          target);
    else if (word == "prev")
      what = fmt::format(fmt::runtime(in_set ? "Previous vibe in the set ({}), on the bar"
                                             : "Previous vibe ({}), on the bar"),
                         target);
    else if (word == target)
      what = fmt::format("Vibe {}, on the bar", target);
    else
      what = fmt::format("{}: vibe {}, on the bar", word, target);
    layer(fmt::format("vibe/{}", word), std::move(what));
  }
  for (const std::string& knob : knobs)
    out.push_back(ActionInfo{fmt::format("knob/{}", knob), ActionKind::continuous,
                             fmt::format("Knob {} of vibe {}", knob, vibe)});
  for (const auto& [word, target] : routing_steps) {
    const std::string what = word == "next"   ? fmt::format("Next routing ({}), on the bar", target)
                             : word == "prev" ? fmt::format("Previous routing ({}), on the bar", target)
                                              : fmt::format("Routing {}, on the bar", target);
    layer(fmt::format("routing/{}", word), what);
  }
  for (const AtOnce& entry : at_once) {
    using zelmor_api::layers::Layer;
    const std::string noun = entry.layer == Layer::inputs    ? "inputs file"
                             : entry.layer == Layer::outputs ? "outputs file"
                                                             : "mapping set";
    for (const auto& [word, target] : entry.steps) {
      std::string what;
      if (word == "next")
        what = fmt::format("Next {} ({}), at once", noun, target);
      else if (word == "prev")
        what = fmt::format("Previous {} ({}), at once", noun, target);
      else
        what =
            fmt::format("{}{} {}, at once", static_cast<char>(noun[0] - 'a' + 'A'), noun.substr(1), target);
      layer(fmt::format("{}/{}", zelmor_api::layers::word(entry.layer), word), std::move(what));
    }
  }
  return out;
}

}  // namespace zelmor::control::offers
