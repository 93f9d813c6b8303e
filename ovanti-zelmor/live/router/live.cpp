/*
 * Lays live gains, pans, mutes and solos over a saved mix plan without writing to the saved one.
 * Setting a value fills an optional field in a map keyed by channel id, and composing copies the
 * filled gain, pan and mute fields into a plan. When a new sync state arrives, the engine compares
 * its previous plan with the new one, so that live values whose saved counterpart changed are
 * dropped, and then keeps the new plan for the next comparison.
 */
#include "ovanti-zelmor/live/router/live.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ovanti-zelmor/live/router/neighbours.hpp"
#include "ovanti-zelmor/live/router/plans.hpp"

namespace zelmor::router {

namespace {

const ovanti_mix::MixInput* find(const ovanti_mix::MixPlan& plan, std::string_view id) {
  auto it = std::ranges::find_if(plan.inputs, [&](const ovanti_mix::MixInput& in) { return in.label == id; });
  return it == plan.inputs.end() ? nullptr : &*it;
}

// A NaN differs even from another NaN, so a saved NaN drops the live value at each follow.
bool differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

void LiveMix::set(std::string_view id, Param param, float value) {
  auto it = main_.find(id);
  // The entry starts empty and the switch below fills one field at once, so no empty entry stays
  // behind.
  if (it == main_.end()) it = main_.emplace(std::string(id), Over{}).first;
  Over& over = it->second;
  switch (param) {
    case Param::gain: over.gain = value; break;
    case Param::pan: over.pan = std::clamp(value, -1.0f, 1.0f); break;
    case Param::mute: over.mute = value >= 0.5f; break;
    case Param::solo: over.solo = value >= 0.5f; break;
  }
}

bool LiveMix::let_go(std::string_view id, Param param) {
  auto it = main_.find(id);
  if (it == main_.end()) return false;
  Over& over = it->second;
  bool held = false;
  auto clear = [&](auto& field) {
    held = field.has_value();
    field.reset();
  };
  switch (param) {
    case Param::gain: clear(over.gain); break;
    case Param::pan: clear(over.pan); break;
    case Param::mute: clear(over.mute); break;
    case Param::solo: clear(over.solo); break;
  }
  // Erasing the last field's entry keeps the map free of empty entries, so `main_.empty()` means
  // that nothing is held.
  if (over.empty()) main_.erase(it);
  return held;
}

void LiveMix::follow(const ovanti_mix::MixPlan& from, const ovanti_mix::MixPlan& to) {
  for (auto it = main_.begin(); it != main_.end();) {
    Over& over = it->second;
    const ovanti_mix::MixInput* now = find(to, it->first);
    if (now == nullptr) {
      it = main_.erase(it);
      continue;
    }
    // A channel that only the new plan has offers no earlier value to compare, so its live values
    // stay.
    if (const ovanti_mix::MixInput* before = find(from, it->first)) {
      if (differs(before->gain, now->gain)) over.gain.reset();
      if (differs(before->pan, now->pan)) over.pan.reset();
      if (before->muted != now->muted) over.mute.reset();
    }
    it = over.empty() ? main_.erase(it) : std::next(it);
  }
}

ovanti_mix::MixPlan LiveMix::compose(ovanti_mix::MixPlan plan) const {
  if (main_.empty()) return plan;
  for (ovanti_mix::MixInput& in : plan.inputs) {
    auto it = main_.find(in.label);
    if (it == main_.end()) continue;
    const Over& over = it->second;
    // Presence decides, not the value: a held gain of 0 or a held mute of false still replaces the
    // saved one.
    if (over.gain) in.gain = *over.gain;
    if (over.pan) in.pan = *over.pan;
    if (over.mute) in.muted = *over.mute;
  }
  return plan;
}

ovanti_mix::MixPlan LiveMix::compose_entering(const ovanti_mix::MixPlan& current,
                                              ovanti_mix::MixPlan entering) const {
  if (main_.empty()) return entering;
  // The follow runs on a copy, because it erases whatever the entering plan overrules.
  LiveMix surviving = *this;
  surviving.follow(current, entering);
  return surviving.compose(std::move(entering));
}

bool LiveMix::set_solo(const ovanti_mix::MixPlan& plan, std::string_view id, bool on) {
  if (find(plan, id) == nullptr) return false;
  auto it = main_.find(id);
  const bool soloed = it != main_.end() && it->second.solo.value_or(false);
  if (soloed == on) return false;
  set(id, Param::solo, on ? 1.0f : 0.0f);
  return true;
}

std::vector<std::string> LiveMix::soloed(const ovanti_mix::MixPlan& plan) const {
  std::vector<std::string> ids;
  if (main_.empty()) return ids;
  for (const ovanti_mix::MixInput& in : plan.inputs) {
    auto it = main_.find(in.label);
    if (it != main_.end() && it->second.solo.value_or(false)) ids.push_back(in.label);
  }
  return ids;
}

std::vector<std::pair<std::string, bool>> LiveMix::held_mutes() const {
  std::vector<std::pair<std::string, bool>> held;
  for (const auto& [id, over] : main_)
    if (over.mute) held.emplace_back(id, *over.mute);
  return held;
}

void LiveEngine::set_sync(const SyncState& sync) {
  ovanti_mix::MixPlan plan = mix_plan(sync);
  // This must come before `plan_` is replaced, since the old plan is what shows which saved values
  // changed.
  live_mix_.follow(plan_, plan);
  plan_ = std::move(plan);
}

bool LiveEngine::set_solo(std::string_view id, bool on) { return live_mix_.set_solo(plan_, id, on); }

std::vector<std::string> LiveEngine::soloed() const { return live_mix_.soloed(plan_); }

}  // namespace zelmor::router
