#include "ovanti-zelmor/setup/control/offers.hpp"

#include <algorithm>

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

Offered Offered::of(std::string_view vibe, const std::vector<std::string>& library, const std::vector<std::string>& set,
                    const std::vector<vibes::VibeOffer>& offers) {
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

Offered Offered::with_routings(Offered offered, std::string_view current, const std::vector<std::string>& names) {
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

std::optional<std::string> Offered::switch_to(zelmor_api::layers::Layer layer, std::string_view target) const {
  for (const AtOnce& entry : at_once)
    if (entry.layer == layer) return lookup(entry.steps, target);
  return std::nullopt;
}

}  // namespace zelmor::control::offers
