#include "video-live/live.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor_video::engine {

std::string action(std::string_view mix, std::string_view look, std::string_view param) {
  std::string out = look_action(mix, look);
  out += '/';
  out += param;
  return out;
}

std::string look_action(std::string_view mix, std::string_view look) {
  std::string out = "video/";
  out += mix;
  out += '/';
  out += look;
  return out;
}

}  // namespace zelmor_video::engine

namespace zelmor_video::live {

std::string route_cell(std::string_view mix, std::string_view slot) {
  std::string out(mix);
  out += '/';
  out += slot;
  return out;
}

namespace {

std::size_t at(Family f) {
  return static_cast<std::size_t>(f);
}

void store_value(Cell& cell, float value) {
  if (std::isfinite(value)) cell.value.store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
}

template <typename T>
std::shared_ptr<T> find_in(const NameMap<T>& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

std::optional<Reading> RouteCell::with(std::span<const std::string> sources, std::string_view own) {
  return with(
      [sources](std::string_view name) -> std::optional<std::size_t> {
        auto it = std::ranges::find(sources, name);
        if (it == sources.end()) return std::nullopt;
        return static_cast<std::size_t>(it - sources.begin());
      },
      own);
}

std::optional<Reading> RouteCell::with(
    const std::function<std::optional<std::size_t>(std::string_view)>& find, std::string_view own) {
  Reading out;
  out.generation = generation.load(std::memory_order_acquire);
  auto guard = route.try_lock();
  if (!guard || guard->failed()) return std::nullopt;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, live::route::Reset>) {
          out.index = find(own);
        } else {
          out.index = find(r.source);
          out.beats = r.beats;
          out.fading = std::is_same_v<R, live::route::Fade> && r.beats > 0;
        }
      },
      **guard);
  return out;
}

std::optional<bool> Live::try_write(Family family, std::string_view name, float value) {
  auto cells = cells_.try_read();
  if (!cells) return std::nullopt;
  std::shared_ptr<Cell> cell = find_in((**cells)[at(family)], name);
  if (!cell) return false;
  store_value(*cell, value);
  return true;
}

bool Live::release(std::string_view name) {
  auto cells = cells_.try_read();
  if (!cells) return false;
  auto& map = (**cells)[at(Family::controller)];
  auto it = map.find(name);
  if (it == map.end()) return false;
  it->second->value.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
  return true;
}

std::expected<bool, Write> Live::try_apply(Write w) {
  if (auto* p = std::get_if<write::ParamWrite>(&w)) {
    {
      auto cells = cells_.try_read();
      if (!cells) return std::unexpected(std::move(w));
      auto& map = (**cells)[at(p->family)];
      auto it = map.find(p->name);
      if (it == map.end()) return false;
      if (p->value)
        store_value(*it->second, *p->value);
      else
        it->second->value.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    }
    ring();
    return true;
  }
  auto& r = std::get<write::RouteWrite>(w);
  std::shared_ptr<RouteCell> cell;
  {
    auto routes = routes_.try_read();
    if (!routes) return std::unexpected(std::move(w));
    cell = find_in(**routes, r.cell);
  }
  if (!cell) return false;
  Route old;
  {
    auto guard = cell->route.try_lock();
    if (!guard) return std::unexpected(std::move(w));
    // A failed cell is written all the same: the new route repairs it.
    old = std::exchange(**guard, std::move(r.route));
    cell->generation.fetch_add(1, std::memory_order_acq_rel);
  }
  // The old route's text is freed here, outside the cell's lock.
  old = route::Reset{};
  ring();
  return true;
}

void Live::set_aligned(Duration delay) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kBillion = 1'000'000'000;
  std::uint64_t nanos = kMax;
  if (delay.seconds <= (kMax - delay.nanos) / kBillion) nanos = delay.seconds * kBillion + delay.nanos;
  aligned_.store(nanos, std::memory_order_relaxed);
}

Duration Live::aligned() const {
  const std::uint64_t n = aligned_.load(std::memory_order_relaxed);
  return Duration{n / 1'000'000'000, static_cast<std::uint32_t>(n % 1'000'000'000)};
}

std::optional<float> Live::home(std::string_view name) const {
  auto cells = cells_.try_read();
  if (!cells) return std::nullopt;
  std::shared_ptr<Cell> cell = find_in((**cells)[at(Family::controller)], name);
  if (!cell) return std::nullopt;
  const float h = cell->home.load(std::memory_order_relaxed);
  if (std::isnan(h)) return std::nullopt;
  return h;
}

std::shared_ptr<Cell> Live::cell(Family family, std::string_view name) const {
  auto cells = cells_.try_read();
  if (!cells) return nullptr;
  return find_in((**cells)[at(family)], name);
}

bool Live::drives(Family family) const {
  auto cells = cells_.try_read();
  return cells && !(**cells)[at(family)].empty();
}

std::optional<std::vector<std::string>> Live::try_names(Family family) const {
  std::vector<std::string> names;
  {
    auto cells = cells_.try_read();
    if (!cells) return std::nullopt;
    const auto& map = (**cells)[at(family)];
    names.reserve(map.size());
    for (const auto& [name, cell] : map) names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

std::vector<std::shared_ptr<Cell>> Live::register_cells(
    std::span<const std::pair<Family, std::string>> entries) {
  std::vector<std::shared_ptr<Cell>> out;
  out.reserve(entries.size());
  std::vector<std::shared_ptr<Cell>> dropped;
  auto cells = cells_.write();
  for (std::size_t f = 0; f < kFamilies; ++f) {
    auto& map = (*cells)[f];
    for (auto it = map.begin(); it != map.end();) {
      const bool kept = std::ranges::any_of(
          entries, [&](const auto& e) { return at(e.first) == f && e.second == it->first; });
      if (kept) {
        ++it;
      } else {
        dropped.push_back(std::move(it->second));
        it = map.erase(it);
      }
    }
  }
  for (const auto& [family, name] : entries) {
    auto& slot = (*cells)[at(family)][name];
    if (!slot) slot = std::make_shared<Cell>();
    out.push_back(slot);
  }
  registrations_.fetch_add(1, std::memory_order_acq_rel);
  return out;
}

std::vector<std::shared_ptr<RouteCell>> Live::register_routes(std::span<const std::string> names) {
  std::vector<std::shared_ptr<RouteCell>> out;
  out.reserve(names.size());
  auto routes = routes_.write();
  std::erase_if(*routes, [&](const auto& e) { return std::ranges::find(names, e.first) == names.end(); });
  for (const std::string& name : names) {
    auto& slot = (*routes)[name];
    if (!slot) slot = std::make_shared<RouteCell>();
    out.push_back(slot);
  }
  return out;
}

bool Live::rename(Family family, std::string_view old_name, std::string_view new_name) {
  std::shared_ptr<Cell> replaced;
  auto cells = cells_.write();
  auto& map = (*cells)[at(family)];
  auto it = map.find(old_name);
  if (it == map.end()) return false;
  std::shared_ptr<Cell> cell = std::move(it->second);
  map.erase(it);
  auto& slot = map[std::string(new_name)];
  replaced = std::exchange(slot, std::move(cell));
  registrations_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void Live::ring() {
  auto bell = bell_.try_lock();
  if (!bell || bell->failed() || !**bell) return;
  (**bell)();
}

void Live::ring_with(std::function<void()> bell) {
  auto guard = bell_.lock();
  std::swap(*guard, bell);
}

}  // namespace zelmor_video::live
