/*
 * Keeps live control values over the saved mix and works out what is heard from both. Values for
 * `main` are held per channel id, those for user mixes per pair of mix and channel, next to a copy
 * of the saved sends that later changes are compared with. Controls write through `set` and read
 * through `value`, while the follow methods drop what a saved edit overrules and the compose
 * methods lay the rest over mix and monitor plans. Output mutes are held apart, by the same idea
 * but only while they differ from the saved mute.
 */
#include "ovanti-zelmor/live/router/live_values/live.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "zelmor-api/taper/taper.hpp"

namespace zelmor::router {

namespace {

const ovanti_mix::MixInput* find(const ovanti_mix::MixPlan& plan, std::string_view id) {
  auto it = std::ranges::find_if(plan.inputs, [&](const ovanti_mix::MixInput& in) { return in.label == id; });
  return it == plan.inputs.end() ? nullptr : &*it;
}

// What `main` hears of a channel's mutes: its own or main's.
bool muted_in_main(const ovanti_mix::MixInput& in) {
  return in.muted || in.main_muted;
}

bool differs(float a, float b) {
  return std::isnan(a) || std::isnan(b) || a != b;
}

// Half a step of 1/128 and a little more: a knob's middle detent reads as
// the centre whichever of its two middle codes it sends.
constexpr float pan_dead_zone = 0.0078135f;

}  // namespace

// Finds the entry for a channel in `main` (empty `mix`) or in a user mix. Without `make` a missing
// entry gives null; with it an empty entry is inserted, which the caller must fill at once to keep
// the maps free of empty ones. The pointer holds until that entry is erased.
Over* LiveMix::over(std::string_view mix, std::string_view id, bool make) {
  if (mix.empty()) {
    auto it = main_.find(id);
    if (it == main_.end()) {
      if (!make) return nullptr;
      it = main_.emplace(std::string(id), Over{}).first;
    }
    return &it->second;
  }
  Key key{std::string(mix), std::string(id)};
  auto it = sends_.find(key);
  if (it == sends_.end()) {
    if (!make) return nullptr;
    it = sends_.emplace(std::move(key), Over{}).first;
  }
  return &it->second;
}

float LiveMix::set(std::string_view mix, std::string_view id, Param param, float value) {
  Over& o = *over(mix, id, true);
  switch (param) {
    case Param::gain:
      o.gain = zelmor_api::taper::gain_at(value);
      // Read back from the stored gain, not echoed from `value`, so the answer carries the same
      // taper rounding as a later `value` call.
      return zelmor_api::taper::gain_frac(*o.gain);
    case Param::pan: {
      float p = std::clamp(2.0f * value - 1.0f, -1.0f, 1.0f);
      // A NaN passes through `std::clamp`, as both of its comparisons fail, so it is turned into
      // the centre here. An input of 0.5039 gives a pan of about 0.0078, which lies inside the
      // dead zone, so 0 is stored and 0.5 returned.
      if (std::isnan(p) || std::fabs(p) <= pan_dead_zone) p = 0.0f;
      o.pan = p;
      return (p + 1.0f) / 2.0f;
    }
    case Param::mute:
      o.mute = value >= 0.5f;
      return *o.mute ? 1.0f : 0.0f;
    case Param::solo:
      o.solo = value >= 0.5f;
      return *o.solo ? 1.0f : 0.0f;
  }
  return 0.0f;
}

// Starts from the saved values, lets held fields replace them, then converts the one asked for to
// 0..1. A pan of 0.5, for example, reads as 0.75.
std::optional<float> LiveMix::value(const ovanti_mix::MixPlan& plan, std::string_view mix,
                                    std::string_view id, Param param) const {
  const ovanti_mix::MixInput* in = find(plan, id);
  if (!in) return std::nullopt;
  float gain = in->gain, pan = in->pan;
  bool mute = muted_in_main(*in);
  const Over* live = nullptr;
  if (mix.empty()) {
    if (auto it = main_.find(id); it != main_.end()) live = &it->second;
  } else {
    Key key{std::string(mix), std::string(id)};
    auto saved = saved_.find(key);
    // Without a saved send the channel does not cross into this mix, so even a held live value is
    // not reported.
    if (saved == saved_.end()) return std::nullopt;
    gain = saved->second.gain;
    // A saved send has no pan of its own, so it stands at the centre unless a live pan is held.
    pan = 0.0f;
    mute = saved->second.muted;
    if (auto it = sends_.find(key); it != sends_.end()) live = &it->second;
  }
  if (live) {
    gain = live->gain.value_or(gain);
    pan = live->pan.value_or(pan);
    mute = live->mute.value_or(mute);
  }
  switch (param) {
    case Param::gain:
      return zelmor_api::taper::gain_frac(gain);
    case Param::pan:
      return (pan + 1.0f) / 2.0f;
    case Param::mute:
      return mute ? 1.0f : 0.0f;
    case Param::solo:
      return live && live->solo.value_or(false) ? 1.0f : 0.0f;
  }
  return std::nullopt;
}

bool LiveMix::let_go(std::string_view mix, std::string_view id, Param param) {
  Over* o = over(mix, id, false);
  if (!o) return false;
  bool held = false;
  auto clear = [&](auto& field) {
    held = field.has_value();
    field.reset();
  };
  switch (param) {
    case Param::gain:
      clear(o->gain);
      break;
    case Param::pan:
      clear(o->pan);
      break;
    case Param::mute:
      clear(o->mute);
      break;
    case Param::solo:
      clear(o->solo);
      break;
  }
  // `o` dangles once its entry is erased, so `held` was taken before, and nothing below touches
  // `o`.
  if (o->empty()) {
    if (mix.empty())
      main_.erase(main_.find(id));
    else
      sends_.erase(Key{std::string(mix), std::string(id)});
  }
  return held;
}

void LiveMix::follow(const ovanti_mix::MixPlan& from, const ovanti_mix::MixPlan& to) {
  for (auto it = main_.begin(); it != main_.end();) {
    Over& o = it->second;
    const ovanti_mix::MixInput* now = find(to, it->first);
    if (now == nullptr) {
      it = main_.erase(it);
      continue;
    }
    if (const ovanti_mix::MixInput* before = find(from, it->first)) {
      if (differs(before->gain, now->gain)) o.gain.reset();
      if (differs(before->pan, now->pan)) o.pan.reset();
      // Compares the combined mute, so a channel going from its own mute to main's counts as
      // unchanged and keeps its live mute.
      if (muted_in_main(*before) != muted_in_main(*now)) o.mute.reset();
    }
    it = o.empty() ? main_.erase(it) : std::next(it);
  }
}

// Builds the new table of saved sends first, then checks each live send against both the old and
// the new table. Live pans have no saved value to lose to, so they last as long as the crossing.
void LiveMix::follow_mixes(const mixes::Crossings& crossings) {
  std::map<Key, Saved> next;
  for (const mixes::UserMix& mix : crossings.user_mixes)
    for (const auto& [id, gain] : mix.gains)
      next[{mix.name, id}] = Saved{gain, crossings.muted(mix.name, id)};
  for (auto it = sends_.begin(); it != sends_.end();) {
    auto now = next.find(it->first);
    if (now == next.end()) {
      it = sends_.erase(it);
      continue;
    }
    // A send that the old table lacks has nothing to compare with and keeps its live values.
    if (auto before = saved_.find(it->first); before != saved_.end()) {
      if (differs(before->second.gain, now->second.gain)) it->second.gain.reset();
      if (before->second.muted != now->second.muted) it->second.mute.reset();
    }
    it = it->second.empty() ? sends_.erase(it) : std::next(it);
  }
  // Replaced last, because the loop above still needs the old values.
  saved_ = std::move(next);
}

void LiveMix::saved_send(std::string_view mix, std::string_view id, float gain) {
  const Key key{std::string(mix), std::string(id)};
  // Moving the saved copy along means that the next `follow_mixes` bringing this same gain sees no
  // change, so a live gain set in the meantime survives it. A send not yet in the table is not
  // added.
  if (auto it = saved_.find(key); it != saved_.end()) it->second.gain = gain;
  if (auto it = sends_.find(key); it != sends_.end()) {
    it->second.gain.reset();
    if (it->second.empty()) sends_.erase(it);
  }
}

ovanti_mix::MixPlan LiveMix::compose(ovanti_mix::MixPlan plan) const {
  compose_over(plan);
  return plan;
}

void LiveMix::compose_over(ovanti_mix::MixPlan& plan) const {
  if (main_.empty()) return;
  for (ovanti_mix::MixInput& in : plan.inputs) {
    auto it = main_.find(in.label);
    if (it == main_.end()) continue;
    const Over& o = it->second;
    if (o.gain) in.gain = *o.gain;
    if (o.pan) in.pan = *o.pan;
    if (o.mute) {
      // Main's own mute: the channel's other mixes play on, and its own
      // mute (silent everywhere) stays.
      const bool crosses = in.main || in.main_muted;
      in.main = crosses && !*o.mute;
      in.main_muted = crosses && *o.mute;
    }
  }
}

ovanti_mix::MonitorPlan LiveMix::compose_monitor(const ovanti_mix::MixPlan& plan,
                                                 ovanti_mix::MonitorPlan monitor) const {
  if (sends_.empty()) return monitor;
  for (ovanti_mix::MonitorEntry& entry : monitor.entries) {
    if (!entry.sum || entry.mix == "main") continue;
    ovanti_mix::MonitorSum& sum = *entry.sum;
    // Keys sort by mix and then by id, and an empty id sorts first, so this starts at the mix's
    // first live send and stops where the next mix begins.
    for (auto it = sends_.lower_bound(Key{entry.mix, {}}); it != sends_.end() && it->first.first == entry.mix;
         ++it) {
      const ovanti_mix::MixInput* in = find(plan, it->first.second);
      auto saved = saved_.find(it->first);
      if (!in || saved == saved_.end()) continue;
      const Over& o = it->second;
      // A monitor sum gets a mute as a gain of 0. A held mute of false lifts a saved mute, and the
      // live gain, or else the saved one, plays.
      const float gain = o.mute.value_or(saved->second.muted) ? 0.0f : o.gain.value_or(saved->second.gain);
      auto at = std::ranges::find_if(sum.gains, [&](const auto& g) { return g.first == in->slot; });
      if (at != sum.gains.end())
        at->second = gain;
      else
        sum.gains.emplace_back(in->slot, gain);
      if (o.pan) sum.pans.emplace_back(in->slot, *o.pan);
    }
  }
  return monitor;
}

ovanti_mix::MixPlan LiveMix::compose_entering(const ovanti_mix::MixPlan& current,
                                              ovanti_mix::MixPlan entering) const {
  if (main_.empty()) return entering;
  // Works on a copy, since `follow` erases the values that the entering plan overrules.
  LiveMix surviving = *this;
  surviving.follow(current, entering);
  return surviving.compose(std::move(entering));
}

std::optional<std::uint64_t> LiveMix::current(const ovanti_mix::MixPlan& plan,
                                              const std::vector<std::optional<std::string>>& ids) const {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i]) continue;
    const auto mute = value(plan, in_main, *ids[i], Param::mute);
    // `value` gives exactly 0 or 1 for a mute, and none for a channel outside the plan, which is
    // passed over.
    if (mute && *mute < 0.5f) return i;
  }
  return std::nullopt;
}

bool LiveMix::swap(const ovanti_mix::MixPlan& plan, const std::vector<std::optional<std::string>>& ids,
                   const zelmor_api::swap::Swap& swap) {
  const std::uint64_t target = swap.pick(current(plan, ids));
  // Checked before any mute is touched, so a step to a missing or unresolved element leaves the
  // mix as it was.
  if (target >= ids.size() || !ids[target]) return false;
  bool changed = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i]) continue;
    const auto mute = value(plan, in_main, *ids[i], Param::mute);
    if (!mute) continue;
    // The goal is the wanted mute: false for the target, true for the others. With a, b and c
    // listed, only a heard and a target of 1, a is muted, b is unmuted and c, already muted, is
    // left alone.
    const bool goal = i != target;
    // Skipping channels already at their goal avoids holding live mutes that would change nothing.
    if ((*mute >= 0.5f) == goal) continue;
    set(in_main, *ids[i], Param::mute, goal ? 1.0f : 0.0f);
    changed = true;
  }
  return changed;
}

bool LiveMix::set_solo(const ovanti_mix::MixPlan& plan, std::string_view id, bool on) {
  if (find(plan, id) == nullptr) return false;
  auto it = main_.find(id);
  // As an unheld solo reads as off, switching it off returns false and creates no entry. Switching
  // off a held one stores false, so the field stays held.
  const bool soloed = it != main_.end() && it->second.solo.value_or(false);
  if (soloed == on) return false;
  set(in_main, id, Param::solo, on ? 1.0f : 0.0f);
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
  for (const auto& [id, o] : main_)
    if (o.mute) held.emplace_back(id, *o.mute);
  return held;
}

namespace {
// The pointer leads into `outputs` and lasts only while that list is left unchanged.
const bool* saved_mute(const LiveOuts::Outputs& outputs, std::string_view name) {
  auto it = std::ranges::find_if(outputs, [&](const auto& o) { return o.first == name; });
  return it == outputs.end() ? nullptr : &it->second;
}
}  // namespace

void LiveOuts::set(const Outputs& outputs, std::string_view name, bool mute) {
  const bool* saved = saved_mute(outputs, name);
  // Only a mute that differs from the saved one is held. With a saved mute of false, setting true
  // holds it and setting false again falls through to the erase below, as does any output not
  // listed.
  if (saved && *saved != mute) {
    auto it = held_.find(name);
    if (it == held_.end())
      held_.emplace(std::string(name), mute);
    else
      it->second = mute;
    return;
  }
  if (auto it = held_.find(name); it != held_.end()) held_.erase(it);
}

std::optional<bool> LiveOuts::heard(const Outputs& outputs, std::string_view name) const {
  const bool* saved = saved_mute(outputs, name);
  if (!saved) return std::nullopt;
  auto it = held_.find(name);
  return it == held_.end() ? *saved : it->second;
}

bool LiveOuts::let_go(std::string_view name) {
  auto it = held_.find(name);
  if (it == held_.end()) return false;
  held_.erase(it);
  return true;
}

void LiveOuts::follow(const Outputs& from, const Outputs& to) {
  std::erase_if(held_, [&](const auto& h) {
    const bool* now = saved_mute(to, h.first);
    if (!now) return true;
    const bool* before = saved_mute(from, h.first);
    // A held mute is the opposite of the saved one, so once the saved mute flips the two agree,
    // and dropping the entry leaves what is heard unchanged. An output missing from `from` keeps
    // its entry.
    return before && *before != *now;
  });
}

}  // namespace zelmor::router
