/*
 * Keeps what several threads share about surfaces: the claimed ones with their looks, the names
 * that went away, those that could not be opened, and the settings. Each list has its own lock,
 * and no method here holds two at once. `try_with` copies the engine's state in and raises
 * `looks_rev`; `looks_moved` then wakes the waiting side, and `looks_since` hands out the new
 * lights. `try_list`, `try_with` and `looks_moved` give up at once rather than wait for a lock.
 */
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"

#include <algorithm>

namespace zelmor::surfaces {

// Gives no options when the name has no setting or its `encoders` is unset.
SurfaceOptions options_of(const std::vector<ControllerSetting>& settings, std::string_view name) {
  auto it = std::find_if(settings.begin(), settings.end(),
                         [&](const ControllerSetting& s) { return s.name == name; });
  if (it == settings.end() || !it->encoders) return {};
  return {{"encoders", std::string(zelmor_api::control::text(*it->encoders))}};
}

void Surfaces::add(std::string name, std::string model, std::vector<std::string> ports,
                   ovanti_surface::Layout layout) {
  Claimed entry;
  entry.name = std::move(name);
  entry.model = std::move(model);
  entry.ports = std::move(ports);
  entry.slots.resize(layout.controls.size());
  entry.looks.assign(layout.controls.size(), ovanti_surface::Solid{});
  entry.layout = std::move(layout);
  {
    auto gone = gone_.lock();
    std::erase_if(*gone, [&](const Gone& g) { return g.name == entry.name; });
  }
  {
    auto claimed = claimed_.lock();
    // A name stands in the list at most once; one added again goes to the end.
    std::erase_if(*claimed, [&](const Claimed& c) { return c.name == entry.name; });
    claimed->push_back(std::move(entry));
  }
  // Raised after the lists have changed, so whoever sees the new number finds the new contents.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void Surfaces::remove(std::string_view name) {
  std::optional<std::string> model;
  {
    auto claimed = claimed_.lock();
    const auto at =
        std::find_if(claimed->begin(), claimed->end(), [&](const Claimed& c) { return c.name == name; });
    if (at != claimed->end()) {
      model = at->model;
      claimed->erase(at);
    }
  }
  if (model) {
    auto gone = gone_.lock();
    std::erase_if(*gone, [&](const Gone& g) { return g.name == name; });
    gone->push_back({std::string(name), std::move(*model)});
  }
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<Gone> Surfaces::gone() {
  return *gone_.lock();
}

void Surfaces::keep_gone(std::string name, std::string model) {
  {
    auto claimed = claimed_.lock();
    if (std::any_of(claimed->begin(), claimed->end(), [&](const Claimed& c) { return c.name == name; }))
      return;
  }
  auto gone = gone_.lock();
  if (std::any_of(gone->begin(), gone->end(), [&](const Gone& g) { return g.name == name; })) return;
  gone->push_back({std::move(name), std::move(model)});
}

void Surfaces::set_problem(std::string_view name, std::optional<std::string> problem) {
  auto claimed = claimed_.lock();
  for (Claimed& c : *claimed)
    if (c.name == name) c.problem = problem;
}

// Replaces the whole set and returns what the old one lacked: after {A, B}, passing {B, C} returns
// {C}. A is forgotten and counts as new if it comes back.
std::vector<Unopened> Surfaces::set_unopened(std::vector<Unopened> records) {
  std::vector<Unopened> fresh;
  auto unopened = unopened_.lock();
  for (const Unopened& r : records)
    if (std::find(unopened->begin(), unopened->end(), r) == unopened->end()) fresh.push_back(r);
  *unopened = std::move(records);
  return fresh;
}

std::vector<Unopened> Surfaces::unopened() {
  return *unopened_.lock();
}

std::vector<ControllerSetting> Surfaces::settings() {
  return *settings_.lock();
}

void Surfaces::set_settings(std::vector<ControllerSetting> settings) {
  {
    auto stored = settings_.lock();
    if (*stored == settings) return;
    *stored = std::move(settings);
  }
  // Told with the lock released, so a woken reader can take the settings straight away.
  settings_news_.tell();
}

std::vector<Claimed> Surfaces::list() {
  return *claimed_.lock();
}

std::optional<std::vector<Claimed>> Surfaces::try_list() {
  auto claimed = claimed_.try_lock();
  // Empty means the lock was busy, not that nothing is claimed.
  if (!claimed) return std::nullopt;
  return **claimed;
}

std::optional<std::pair<std::uint64_t, std::vector<ovanti_surface::Light>>> Surfaces::looks_since(
    std::string_view name, std::uint64_t revision) {
  auto claimed = claimed_.lock();
  auto it = std::find_if(claimed->begin(), claimed->end(), [&](const Claimed& c) { return c.name == name; });
  // Any difference counts, not just a higher number; a caller that is up to date is spared the
  // copy.
  if (it == claimed->end() || it->looks_rev == revision) return std::nullopt;
  return std::pair{it->looks_rev, it->looks};
}

void Surfaces::on_looks(std::optional<Waker> waker) {
  auto stored = waker_.lock();
  *stored = std::move(waker);
}

void Surfaces::looks_moved() {
  auto waker = waker_.try_lock();
  if (!waker || !**waker) return;
  (void)(**waker)->try_send();
}

// Returns false, with nothing copied, when the lock is busy. `changed` is set when a light differs
// and is otherwise left alone, so the caller clears it first.
bool Surfaces::try_with(const SurfaceTables& engine, bool& changed) {
  auto claimed = claimed_.try_lock();
  if (!claimed) return false;
  for (std::size_t t = 0; t < engine.tables(); ++t) {
    const std::string_view name = engine.table_name(t);
    auto it = std::find_if((*claimed)->begin(), (*claimed)->end(),
                           [&](const Claimed& c) { return c.name == name; });
    if (it == (*claimed)->end()) continue;
    for (std::size_t i = 0; i < it->slots.size(); ++i) {
      Slot& slot = it->slots[i];
      if (const SurfaceTables::State* s = engine.state(t, i)) {
        slot.value = s->value;
        slot.moved = s->moved;
        slot.waiting = s->waiting;
      }
      if (const std::vector<std::string>* actions = engine.actions(t, i); actions && *actions != slot.actions)
        slot.actions = *actions;
    }
    bool lit = false;
    for (std::size_t j = 0; j < it->looks.size(); ++j) {
      ovanti_surface::Light light = engine.look(t, j);
      if (light == it->looks[j]) continue;
      it->looks[j] = std::move(light);
      lit = true;
    }
    if (lit) {
      // Once for each surface in a call, however many lights changed; new slot values alone don't
      // raise it.
      ++it->looks_rev;
      changed = true;
    }
  }
  return true;
}

}  // namespace zelmor::surfaces
