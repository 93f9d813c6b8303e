// What the engine shows: surface lights, action states, the blink of armed
// switches and due swaps, the action lists, and its upkeep on renames.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/live/router/engine/engine.hpp"

namespace zelmor::router {

namespace act = control::action;
using ovanti_surface::Level;
using ovanti_surface::Light;
using ovanti_surface::Rgb;
using ovanti_surface::Solid;
using zelmor_api::control::ActionInfo;
using zelmor_api::control::ActionKind;

namespace {

ActionInfo info(std::string action, std::string what, ActionKind kind) {
  return ActionInfo{std::move(action), kind, std::move(what)};
}

// Maps 0..1 onto 64..255, so a value of zero still shows dimly: 0.5 gives 159.5, cut to 159.
// std::clamp passes NaN through, and casting NaN to an integer is undefined, so NaN is turned into
// 64 first.
std::uint8_t lift(float x) {
  const float v = std::clamp(x, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::clamp(std::isnan(v) ? 64.0f : v * 191.0f + 64.0f, 0.0f, 255.0f));
}

}  // namespace

// An armed vibe is tested before the running one, so a vibe that is both blinks between 255 and 0
// instead of staying lit. The phase comes from `blink_`, which `tick` flips; any other vibe stays
// at a dim 64.
Rgb Engine::vibe_colour(std::string_view name) const {
  std::uint8_t green = 64;
  if (armed_ && armed_->first == name)
    green = blink_ ? 255 : 0;
  else if (offered_.vibe == name)
    green = 255;
  return {0, green, 0};
}

// The first entry for the layer decides, bright if its current item is `name`, else dim. A layer
// with no entry also shows dim.
Rgb Engine::at_once_colour(zelmor_api::layers::Layer layer, std::string_view name) const {
  for (const auto& entry : offered_.at_once)
    if (entry.layer == layer) return entry.current == name ? Rgb{255, 128, 0} : Rgb{64, 32, 0};
  return {64, 32, 0};
}

// A swap waiting in `due_` blinks, whatever its step. Otherwise it is bright when its step names
// the item its list stands at now; a step that holds no name never gets bright and falls through
// to the dim blue.
Rgb Engine::swap_colour(const Swap& swap) const {
  if (std::ranges::any_of(due_, [&](const auto& d) { return d.second == swap; }))
    return blink_ ? Rgb{0, 96, 255} : Rgb{0, 0, 0};
  if (const auto* name = std::get_if<std::string>(&swap.step)) {
    // The position may be absent or lie past the end of this swap's own list, so both are checked
    // before the list is indexed.
    auto at = swap_current(swap);
    if (at && *at < swap.list.size() && swap.list[*at] == *name) return {0, 96, 255};
  }
  return {0, 16, 64};
}

// Looks in order of authority: the live value held for this path, then what this binding last
// sent, then the video engine's home value. Without a video engine and with nothing sent there is
// no value, and callers choose their own fallback.
std::optional<float> Engine::video_at(const Bound& bound, std::string_view text) const {
  if (auto it = live_video_.values.find(text); it != live_video_.values.end()) return it->second;
  if (bound.sent) return bound.sent;
  if (video_) return video_->home(text);
  return std::nullopt;
}

// Builds the light for one control: a `Level` for a ring, a `Solid` for anything else. It reads
// engine state and changes none, so whatever changes that state must be followed by a surface
// refresh for the light to show it.
Light Engine::look(std::size_t ti, std::size_t control) const {
  const Table& table = tables_[ti];
  const bool ring = control < table.rings.size() && table.rings[control];
  const Bound* shown = nullptr;
  // A control may have several rows, and the first in row order decides its light; the others
  // still drive their targets but are not shown.
  for (const Bound& b : table.bounds)
    if (b.control == control) {
      shown = &b;
      break;
    }
  if (!shown) return ring ? Light(Level{1, 0.0f, Rgb{0, 0, 0}}) : Light(Solid{});
  const Bound& b = *shown;
  const float lo = b.low, hi = b.high;
  // A row whose low and high are equal would divide by zero in `norm`, so it reads as 0.
  const bool flat = std::fabs(hi - lo) < 1e-6f;
  // Also works for a reversed range: with low 1 and high 0, x = 0.25 gives (0.25 - 1) / (0 - 1) =
  // 0.75.
  auto norm = [&](float x) { return flat ? 0.0f : std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f); };
  const bool latched = is_latched(b.target);
  // The soft takeover state is shown for gain, pan and plug-in targets alone; the other kinds
  // below ignore it.
  const bool wait = waiting(b);
  const Target& t = b.target;

  float v = 0.0f;
  bool muted = false;
  const targets::Mix* mix = std::get_if<targets::Mix>(&t);
  // Besides its own parameter, the mute of the same channel in the same mix is read, since a muted
  // channel's gain and pan rings are dimmed. A mute with no value counts as not muted.
  if (mix) {
    v = mix_value(*mix).value_or(0.0f);
    targets::Mix mute = *mix;
    mute.param = MixParam::mute;
    const auto m = mix_value(mute);
    muted = m && *m >= 0.5f;
  }
  // True means the output is muted, hence red below. An output with no known state counts as not
  // muted.
  auto out_on = [&](const targets::Out& o) {
    return live_outs_.heard(audio_outputs_, o.output).value_or(false);
  };
  // None until a value is recorded for this plug-in and parameter, so pads fall back to 0 and
  // rings to the row's low end.
  auto plugin_value = [&](const targets::Plugin& p) -> std::optional<float> {
    auto it = plugin_values_.find({p.key, p.param});
    if (it == plugin_values_.end()) return std::nullopt;
    return it->second;
  };

  if (!ring) {
    // On a pad, latched white replaces the target's colour altogether. A ring keeps its level and
    // has just its colour replaced, at the end.
    if (latched) return Solid{Rgb{255, 255, 255}};
    Rgb c{};
    if (mix) {
      switch (mix->param) {
        case MixParam::mute:
          c = v >= 0.5f ? Rgb{255, 0, 0} : Rgb{0, 64, 0};
          break;
        case MixParam::solo:
          c = v >= 0.5f ? Rgb{255, 255, 0} : Rgb{64, 64, 0};
          break;
        // Gain and pan. The pad's brightness follows the raw value, not its place between the
        // row's low and high as a ring does: 0 or less gives 64, 1 or more gives 255.
        default:
          c = wait ? Rgb{64, 0, 0} : Rgb{0, lift(v), 0};
          break;
      }
    } else if (std::holds_alternative<targets::Osc>(t)) {
      const std::uint8_t x = lift(b.sent.value_or(0.0f));
      c = {x, x, 0};
    } else if (const auto* p = std::get_if<targets::Plugin>(&t)) {
      c = wait ? Rgb{64, 0, 0} : Rgb{0, lift(plugin_value(*p).value_or(0.0f)), 0};
    } else if (const auto* vd = std::get_if<targets::Video>(&t)) {
      const std::uint8_t x = lift(video_at(b, vd->text).value_or(0.0f));
      c = {0, x, x};
    } else if (const auto* o = std::get_if<targets::Out>(&t)) {
      c = out_on(*o) ? Rgb{255, 0, 0} : Rgb{0, 64, 0};
    } else if (const auto* vb = std::get_if<targets::Vibe>(&t)) {
      c = vibe_colour(vb->name);
    } else if (const auto* l = std::get_if<targets::Layer>(&t)) {
      c = at_once_colour(l->layer, l->name);
    } else if (const auto* r = std::get_if<targets::Routing>(&t)) {
      c = offered_.routing == r->name ? Rgb{255, 128, 0} : Rgb{64, 32, 0};
    } else if (const auto* k = std::get_if<targets::Knob>(&t)) {
      const std::uint8_t x = lift(knob(k->name));
      c = {x, 0, x};
    } else if (const auto* s = std::get_if<Swap>(&t)) {
      c = swap_colour(*s);
    } else if (std::holds_alternative<targets::Latch>(t)) {
      // This is the table's latch mode, switched as a whole; whether a particular target is held
      // is what `is_latched` told above.
      c = table.latch_on ? Rgb{255, 255, 255} : Rgb{40, 40, 40};
    } else {
      // `Deaf` is the one kind left here, a row that drives nothing, so the pad gets the default
      // `Solid`.
      return Solid{};
    }
    return Solid{c};
  }

  // Starts as an empty black ring. Vibe, layer, routing and swap targets have no position, so they
  // set the colour and leave the level at 0; a `Deaf` row leaves it all as it is.
  Level level{1, 0.0f, Rgb{0, 0, 0}};
  if (mix) {
    switch (mix->param) {
      case MixParam::mute:
        level.level = v;
        level.colour = v >= 0.5f ? Rgb{255, 0, 0} : Rgb{63, 0, 0};
        break;
      case MixParam::solo:
        level.level = v;
        level.colour = v >= 0.5f ? Rgb{255, 255, 0} : Rgb{63, 63, 0};
        break;
      default:
        level.level = norm(v);
        if (wait)
          level.colour = Rgb{64, 0, 0};
        else if (mix->param == MixParam::gain)
          level.colour = muted ? Rgb{0, 63, 0} : Rgb{0, 255, 0};
        else {
          // Shape 2 tells pan from gain, which keeps shape 1. Muting keeps the hue at about a
          // quarter of its brightness: 160 becomes 40, 255 becomes 63.
          level.shape = 2;
          level.colour = muted ? Rgb{0, 40, 63} : Rgb{0, 160, 255};
        }
        break;
    }
  } else if (std::holds_alternative<targets::Osc>(t)) {
    // With nothing sent yet the row's low end stands in, which `norm` turns into an empty ring.
    level.level = norm(b.sent.value_or(lo));
    level.colour = Rgb{255, 191, 0};
  } else if (const auto* p = std::get_if<targets::Plugin>(&t)) {
    level.level = norm(plugin_value(*p).value_or(lo));
    level.colour = wait ? Rgb{64, 0, 0} : Rgb{0, 255, 0};
  } else if (const auto* vd = std::get_if<targets::Video>(&t)) {
    level.level = norm(video_at(b, vd->text).value_or(lo));
    level.colour = Rgb{0, 255, 255};
  } else if (const auto* o = std::get_if<targets::Out>(&t)) {
    const bool on = out_on(*o);
    level.level = on ? 1.0f : 0.0f;
    level.colour = on ? Rgb{255, 0, 0} : Rgb{63, 0, 0};
  } else if (const auto* vb = std::get_if<targets::Vibe>(&t)) {
    level.colour = vibe_colour(vb->name);
  } else if (const auto* l = std::get_if<targets::Layer>(&t)) {
    level.colour = at_once_colour(l->layer, l->name);
  } else if (const auto* r = std::get_if<targets::Routing>(&t)) {
    level.colour = offered_.routing == r->name ? Rgb{255, 128, 0} : Rgb{64, 32, 0};
  } else if (const auto* k = std::get_if<targets::Knob>(&t)) {
    // A knob never set counts as 0, not as the row's low end: in a row from -1 to 1 its ring
    // stands at half.
    auto it = knob_values_.find(k->name);
    level.level = norm(it == knob_values_.end() ? 0.0f : it->second);
    level.colour = Rgb{255, 0, 255};
  } else if (const auto* s = std::get_if<Swap>(&t)) {
    level.colour = swap_colour(*s);
  } else if (std::holds_alternative<targets::Latch>(t)) {
    level.level = table.latch_on ? 1.0f : 0.0f;
    level.colour = table.latch_on ? Rgb{255, 255, 255} : Rgb{40, 40, 40};
  }
  if (latched) level.colour = Rgb{255, 255, 255};
  return level;
}

// To be called regularly. It first retries a refresh left pending, then works out the blink phase
// and refreshes again just when the phase flips, so most calls cost little.
void Engine::tick(Instant now) {
  if (looks_pending_) refresh_surfaces();
  std::optional<Instant> reference;
  // An armed vibe sets the rhythm; without one, the earliest due swap does, as `due_` is searched
  // rather than taken to be sorted. All blinking lights share this one phase.
  if (armed_)
    reference = armed_->second;
  else
    for (const auto& [at, swap] : due_)
      if (!reference || at < *reference) reference = at;
  // With nothing armed or due no light uses `blink_`, so it may keep its last value.
  if (!reference) return;
  // The distance to the reference is taken as a positive number, since the moment may lie ahead or
  // just behind.
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(now > *reference ? now - *reference
                                                                                        : *reference - now);
  // Phases last 250 ms, counted from the reference: 600 ms away is 2, lit; 400 ms is 1, dark; 100
  // ms is 0, lit. The last quarter second before the moment is therefore lit.
  const bool lit = (d.count() / 250) % 2 == 0;
  if (lit == blink_) return;
  blink_ = lit;
  refresh_surfaces();
}

// Gathers the states by action text in a map, so the result is sorted and holds each action once,
// whatever number of sources name it.
std::vector<Engine::ActionState> Engine::states() const {
  std::map<std::string, ActionState> map;
  auto put = [&](std::string key, bool active, bool armed) {
    auto [it, added] = map.try_emplace(key, ActionState{key, 0, 0});
    // The first state put for a key stands; later ones are dropped.
    if (!added) return;
    it->second.active = active;
    it->second.armed = armed;
  };
  for (const ovanti_mix::MixInput& in : plan_.inputs) {
    const std::string n(action_name(in.label));
    const auto mute = live_mix_.value(plan_, in_main, in.label, LiveMix::Param::mute);
    const auto solo = live_mix_.value(plan_, in_main, in.label, LiveMix::Param::solo);
    put("mix/main/channel/" + n + "/mute", mute && *mute >= 0.5f, false);
    put("mix/main/channel/" + n + "/solo", solo && *solo >= 0.5f, false);
  }
  for (const auto& [name, saved] : audio_outputs_)
    put("out/" + name + "/mute", live_outs_.heard(audio_outputs_, name).value_or(false), false);
  // `next` and `prev` are never active, even if they lead to the running vibe, but they do show as
  // armed when the vibe they lead to is.
  for (const auto& [word, vibe] : offered_.vibe_steps)
    put("vibe/" + word, word != "next" && word != "prev" && vibe == offered_.vibe,
        armed_ && armed_->first == vibe);
  std::vector<std::string> ids;
  for (const auto& in : plan_.inputs) ids.push_back(in.label);
  // Swaps come from four places: those the video setup offers, those bound to controls, those due
  // and those heard. Repeats are fine, as `put` keeps one per action text.
  std::vector<Swap> swaps;
  for (const ActionInfo& info : control::swap::offered(video_setup_, ids))
    if (auto s = Swap::of(info.action)) swaps.push_back(std::move(*s));
  for (const Table& t : tables_)
    for (const Bound& b : t.bounds)
      if (const auto* s = std::get_if<Swap>(&b.target)) swaps.push_back(*s);
  for (const auto& [at, s] : due_) swaps.push_back(s);
  for (const Swap& s : heard_swaps_) swaps.push_back(s);
  for (const Swap& s : swaps) {
    bool active = false;
    if (const auto* name = std::get_if<std::string>(&s.step)) {
      auto at = swap_current(s);
      active = at && *at < s.list.size() && s.list[*at] == *name;
    }
    // Armed needs an equal swap in `due_`, the same test `swap_colour` blinks by, so states and
    // lights agree.
    const bool armed = std::ranges::any_of(due_, [&](const auto& d) { return d.second == s; });
    put(s.action(), active, armed);
  }
  std::vector<ActionState> out;
  out.reserve(map.size());
  for (auto& [key, state] : map) out.push_back(std::move(state));
  return out;
}

// Carries a shader's new name through everything here that refers to it by text: live values, the
// setup's looks and action texts, and the due and heard swaps.
void Engine::rename_shader(std::string_view mix, std::string_view from, std::string_view to) {
  live_video_.rename(mix, from, to);
  const std::string old_prefix = fmt::format("video/{}/{}", mix, from);
  const std::string new_prefix = fmt::format("video/{}/{}", mix, to);
  for (control::swap::SetupMix& m : video_setup_.mixes) {
    if (m.name != mix) continue;
    for (auto& [look, amount] : m.looks)
      if (look == from) look = std::string(to);
    // Matches the whole path or the path plus a slash, so renaming `glow` to `haze` turns
    // `video/a/glow/size` into `video/a/haze/size` but leaves `video/a/glow2/size` alone.
    for (std::string& a : m.actions)
      if (a == old_prefix || a.starts_with(old_prefix + "/")) a = new_prefix + a.substr(old_prefix.size());
  }
  // The list and the named step must change together: a swap counts as active when the list item
  // at its position equals the step's name. Swaps on another mix or on something other than a
  // shader are left alone.
  auto follow = [&](Swap& s) {
    const auto* shader = std::get_if<zelmor_api::swap::Shader>(&s.on);
    if (!shader || shader->mix != mix) return;
    for (std::string& e : s.list)
      if (e == from) e = std::string(to);
    if (auto* name = std::get_if<std::string>(&s.step); name && *name == from) *name = std::string(to);
  };
  for (auto& [at, s] : due_) follow(s);
  for (Swap& s : heard_swaps_) follow(s);
}

// The live video values are laid out with the swaps known here: bound, then due, then heard.
// Repeats are not removed.
control::swap::VideoLive Engine::video_live() const {
  std::vector<Swap> swaps;
  for (const Table& t : tables_)
    for (const Bound& b : t.bounds)
      if (const auto* s = std::get_if<Swap>(&b.target)) swaps.push_back(*s);
  for (const auto& [at, s] : due_) swaps.push_back(s);
  for (const Swap& s : heard_swaps_) swaps.push_back(s);
  return live_video_.live(video_setup_, swaps);
}

std::vector<ActionInfo> Engine::actions(const ovanti_mix::MixPlan& plan,
                                        const std::vector<std::string>& strips,
                                        const std::vector<std::string>& sends,
                                        const std::vector<std::string>& mutes,
                                        const std::vector<PluginTarget>& plugins) {
  std::vector<ActionInfo> list;
  for (const ovanti_mix::MixInput& in : plan.inputs) {
    const std::string n(action_name(in.label));
    std::string suffix;
    // The channel's place among the strips, counted from 1, is the `#n` a pick may use in place of
    // the name. A channel that is not among the strips gets no number.
    if (auto at = std::ranges::find(strips, in.label); at != strips.end())
      suffix = fmt::format(" (#{})", at - strips.begin() + 1);
    for (const auto& [param, label, kind] :
         {std::tuple{"gain", "Gain", ActionKind::continuous},
          std::tuple{"pan", "Pan", ActionKind::continuous}, std::tuple{"mute", "Mute", ActionKind::switch_},
          std::tuple{"solo", "Solo", ActionKind::switch_}})
      list.push_back(info(fmt::format("mix/main/channel/{}/{}", n, param),
                          fmt::format("{} of {} in main{}", label, n, suffix), kind));
  }
  list.push_back(info(
      "latch",
      "Latch: while on, a press holds what its control drives where the press put it, until pressed again",
      ActionKind::switch_));
  // An entry is just the start of an action: the user still has to add the OSC address after the
  // output's name.
  for (std::size_t k = 0; k < sends.size(); ++k)
    list.push_back(info(fmt::format("osc/{}", sends[k]),
                        fmt::format("Send to {} (#{}): append the address", sends[k], k + 1),
                        ActionKind::send));
  for (std::size_t k = 0; k < mutes.size(); ++k)
    list.push_back(info(fmt::format("out/{}/mute", mutes[k]),
                        fmt::format("Mute of output {} (#{}), live", mutes[k], k + 1), ActionKind::switch_));
  // The action text carries the slot and the parameter's id, while the label shows the readable
  // names.
  for (const PluginTarget& p : plugins)
    for (const auto& q : p.params)
      list.push_back(info(fmt::format("plugin/{}/{}", p.slot, q.id),
                          fmt::format("{} of {} ({})", q.label, p.plugin, p.slot), ActionKind::continuous));
  return list;
}

// Lists gain, pan and mute for the channels that cross into each mix; solo is offered in `main`
// alone. Channels follow the plan's order, and a crossing id the plan does not hold lists nothing.
std::vector<ActionInfo> Engine::other_mix_actions(
    const ovanti_mix::MixPlan& plan,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& mixes) {
  std::vector<ActionInfo> list;
  for (const auto& [mix, crossing] : mixes)
    for (const ovanti_mix::MixInput& in : plan.inputs) {
      if (std::ranges::find(crossing, in.label) == crossing.end()) continue;
      const std::string n(action_name(in.label));
      for (const auto& [param, label, kind] : {std::tuple{"gain", "Gain", ActionKind::continuous},
                                               std::tuple{"pan", "Pan", ActionKind::continuous},
                                               std::tuple{"mute", "Mute", ActionKind::switch_}})
        list.push_back(info(fmt::format("mix/{}/channel/{}/{}", mix, n, param),
                            fmt::format("{} of {} in {}", label, n, mix), kind));
    }
  return list;
}

}  // namespace zelmor::router
