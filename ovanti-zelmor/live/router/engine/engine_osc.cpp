// Action messages, OSC mappings and swaps on the beat.
#include <algorithm>
#include <cmath>

#include "ovanti-osc/pattern.hpp"
#include "ovanti-zelmor/live/router/engine/engine.hpp"

namespace zelmor::router {

namespace act = control::action;
namespace ly = zelmor_api::layers;

namespace {
// Cap shared by held_actions_ and heard_swaps_. Both drop their front entry, the oldest, when
// full. A held action dropped this way counts as released, so its next value above 0.5 rises
// again.
constexpr std::size_t kHeld = 256;
}  // namespace

// Finds the upward edge per action text, with held_actions_ remembering which ones are down.
// Values 1, 1, 0, 1 return true, false, false, true: the repeat finds its key held, and the 0 only
// removes it.
bool Engine::osc_rising(const act::Action& action, float value) {
  const std::string key = action.text();
  if (auto at = std::ranges::find(held_actions_, key); at != held_actions_.end()) {
    if (value <= 0.5f) held_actions_.erase(at);
    return false;
  }
  if (!(value > 0.5f)) return false;
  if (held_actions_.size() >= kHeld) held_actions_.erase(held_actions_.begin());
  held_actions_.push_back(key);
  return true;
}

// Runs one action message at once, without the pickup or latch handling of mapped controls. A
// value that is not finite returns an empty result. Branches that return false skip the video step
// and the surface refresh; the others reach both even when nothing changed.
Applied Engine::osc(const act::Action& action, float value) {
  Applied applied;
  if (!std::isfinite(value)) return applied;
  const float v = std::clamp(value, 0.0f, 1.0f);
  bool done = std::visit(
      [&](const auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Mix>) {
          auto id = pick(a.input);
          if (!id) return false;
          const auto param = static_cast<LiveMix::Param>(a.param);
          // Mute and solo are switches, on strictly above 0.5: 0.6 mutes and 0.5 unmutes. Gain and
          // pan take the clamped position.
          const float x =
              a.param == MixParam::mute || a.param == MixParam::solo ? (value > 0.5f ? 1.0f : 0.0f) : v;
          const std::string_view mix = a.mix.is_main() ? in_main : std::string_view(*a.mix.named);
          const auto now_at = live_mix_.value(plan_, mix, *id, param);
          // No current value means the channel does not cross into this mix, so nothing is set.
          // The tolerance keeps a repeated value from marking the mix changed.
          if (now_at && std::fabs(*now_at - x) > 1e-6f) {
            // Solo reports a monitor change even on the main mix, as does anything set on a user
            // mix. Only the main mix's other parameters report mix_changed.
            live_mix_.set(mix, *id, param, x);
            (a.param == MixParam::solo || !a.mix.is_main() ? applied.monitor_changed : applied.mix_changed) =
                true;
          }
        } else if constexpr (std::is_same_v<A, act::Osc>) {
          if (auto out = pick_output(osc_outputs_, a.output)) applied.sends.push_back({*out, a.address, v});
        } else if constexpr (std::is_same_v<A, act::Out>) {
          applied.outs_changed = set_out_mute(a.output, value > 0.5f);
        } else if constexpr (std::is_same_v<A, act::Plugin>) {
          for (const PluginTarget& p : plugins_) {
            if (p.slot != a.slot) continue;
            auto q = std::ranges::find_if(p.params, [&](const auto& q) { return q.id == a.param; });
            // The first plugin in the slot decides: if it lacks the parameter, the search ends
            // here.
            if (q == p.params.end()) return false;
            // The 0 to 1 position is what is kept; the write carries it along with the plain value
            // worked out from it.
            plugin_values_[{p.key, a.param}] = v;
            applied.plugin_writes.push_back({p.key, v, q->plain(v), a.param});
            return true;
          }
          return false;
        } else if constexpr (std::is_same_v<A, act::Video>) {
          applied.video_values.emplace_back(act::Action(a).text(), v);
        } else if constexpr (std::is_same_v<A, act::LayerSwitch>) {
          // A repeat or release switches nothing but still counts as handled, hence true.
          if (!osc_rising(action, value)) return true;
          const std::string_view word = a.target.word();
          if (a.layer == ly::Layer::routing) {
            if (auto name = offered_.routing_to(word)) applied.routing_switches.push_back(std::move(*name));
          } else if (a.layer == ly::Layer::vibe) {
            if (auto name = offered_.vibe_to(word)) applied.vibe_switches.push_back(std::move(*name));
          } else if (auto name = offered_.switch_to(a.layer, word)) {
            applied.layer_switches.emplace_back(a.layer, std::move(*name));
          }
        } else if constexpr (std::is_same_v<A, act::Knob>) {
          if (std::ranges::find(offered_.knobs, a.name) == offered_.knobs.end()) return true;
          auto it = knob_values_.find(a.name);
          // Compare before the store below, or no change would ever be reported. A knob's first
          // value counts as a change.
          if (it == knob_values_.end() || it->second != v) applied.knob_values.emplace_back(a.name, v);
          knob_values_[a.name] = v;
        } else if constexpr (std::is_same_v<A, Swap>) {
          // Any finite value, even a release, puts the swap on the heard list once. Only a rising
          // value asks for it below, and this branch lists the swap without firing it.
          if (std::ranges::find(heard_swaps_, a) == heard_swaps_.end()) {
            if (heard_swaps_.size() >= kHeld) heard_swaps_.erase(heard_swaps_.begin());
            heard_swaps_.push_back(a);
          }
          if (osc_rising(action, value)) applied.swaps.push_back(a);
        }
        return true;
      },
      static_cast<const act::Action::variant&>(action));
  if (!done) return applied;
  video_into_live(applied);
  refresh_surfaces();
  return applied;
}

// Handles a message in two steps per matched control: rows with an OSC target forward the message
// itself, then a changed number moves the control. An unknown source or unmatched address returns
// an empty result.
Applied Engine::apply_osc(std::string_view source, const ovanti_osc::types::Message& message, Instant now) {
  compile();
  Applied applied;
  std::size_t ti = 0;
  for (; ti < tables_.size(); ++ti)
    if (tables_[ti].kind == Table::Kind::osc && tables_[ti].name == source) break;
  if (ti == tables_.size()) return applied;
  std::vector<std::size_t>& matched = matched_;
  tables_[ti].matching(message.address, matched);
  if (matched.empty()) return applied;
  const std::optional<float> value = first_number(message);
  const bool usable = value && std::isfinite(*value);
  // The 0 is a filler for messages without a usable number; the usable test further down keeps it
  // from moving anything.
  const float v = usable ? std::clamp(*value, 0.0f, 1.0f) : 0.0f;
  std::vector<std::pair<std::string, Target>> snapshot;
  std::vector<std::optional<float>> before;
  for (const Bound& b : tables_[ti].bounds)
    if (std::ranges::find(matched, b.control) != matched.end()) {
      // Taken before any row runs, so that fired can compare each target with what it held
      // earlier.
      snapshot.emplace_back(b.action, b.target);
      before.push_back(held(b.target));
    }
  for (std::size_t c : matched) {
    for (Bound& b : tables_[ti].bounds) {
      if (b.control != c || is_latched(b.target)) continue;
      const auto* send = std::get_if<targets::Osc>(&b.target);
      if (!send) continue;
      // The whole argument list is forwarded, and only its first number is scaled. With a straight
      // curve and range 1 to 0, "hello", 0.25 leaves as "hello", 0.75, since 1 + 0.25 * (0 - 1) =
      // 0.75.
      ovanti_osc::types::Message copy(send->address, message.args);
      for (auto& arg : copy.args) {
        auto x = numeric(arg);
        if (!x) continue;
        if (b.scaled) {
          const float bent = zelmor_api::control::bend(b.curve, *x);
          arg = ovanti_osc::types::Value(b.low + bent * (b.high - b.low));
        }
        b.sent = numeric(arg);
        break;
      }
      applied.row_sends.emplace_back(send->output, std::move(copy));
    }
    const std::optional<float> last = tables_[ti].last[c];
    // The same value again was forwarded above but moves nothing.
    if (usable && (!last || *last != v)) move_control(ti, c, v, now, applied);
  }
  video_into_live(applied);
  applied.fired = fired(snapshot, before, applied);
  return applied;
}

// ---- swaps ----

std::vector<std::optional<std::string>> Engine::resolve_list(const Swap& swap) const {
  // One entry per list element, empty where it names no channel, so positions still match the
  // swap's list.
  std::vector<std::optional<std::string>> ids;
  for (const std::string& element : swap.list) {
    auto p = act::Pick::parse(element);
    ids.push_back(p ? pick(*p) : std::nullopt);
  }
  return ids;
}

// Takes the mix as a parameter so that mix_on_line can run the same step on a copy. Swaps on
// anything but the main mix do nothing here.
void Engine::fire_into(const Swap& swap, Applied& applied, LiveMix& mix) const {
  if (std::holds_alternative<zelmor_api::swap::MainMix>(swap.on) && mix.swap(plan_, resolve_list(swap), swap))
    applied.mix_changed = true;
}

void Engine::fire_one(const Swap& swap, Applied& applied) {
  if (std::holds_alternative<zelmor_api::swap::MainMix>(swap.on)) {
    fire_into(swap, applied, live_mix_);
    return;
  }
  for (RouteWrite& w : live_video_.fire(video_setup_, swap)) applied.video_writes.push_back(std::move(w));
}

std::optional<Engine::Instant> Engine::swap_due() const {
  std::optional<Instant> best;
  for (const auto& [at, swap] : due_)
    if (!best || at < *best) best = at;
  return best;
}

void Engine::add_due(Instant at, Swap swap) {
  due_.emplace_back(at, std::move(swap));
  refresh_surfaces();
}

Applied Engine::fire(const Swap& swap) {
  Applied applied;
  fire_one(swap, applied);
  let_go_swapped(applied.video_writes);
  refresh_surfaces();
  return applied;
}

Applied Engine::fire_due(Instant now) {
  Applied applied;
  // Leaves before the surface refresh when nothing is due, so frequent polling stays cheap.
  if (std::ranges::none_of(due_, [&](const auto& d) { return d.first <= now; })) return applied;
  std::vector<std::pair<Instant, Swap>> due, rest;
  // Splits without reordering: swaps sharing an instant fire in the order they were added, each
  // acting on what the one before left.
  for (auto& d : due_) (d.first <= now ? due : rest).push_back(std::move(d));
  due_ = std::move(rest);
  for (const auto& [at, swap] : due) fire_one(swap, applied);
  let_go_swapped(applied.video_writes);
  refresh_surfaces();
  return applied;
}

// After a swap writes a controller-driven video value, the latch and history for that path are
// dropped and every row bound to it takes the new value as its last sent one.
void Engine::let_go_swapped(const std::vector<RouteWrite>& writes) {
  for (const RouteWrite& w : writes) {
    const auto* value = std::get_if<zelmor_video::live::hub::Value>(&w);
    if (!value || value->driver != zelmor_video::live::hub::Driver::controller) continue;
    const Target t = targets::Video{value->path};
    unlatch(t);
    drop_history(t);
    for (Table& table : tables_)
      for (Bound& b : table.bounds)
        if (b.target == t) b.sent = value->value;
  }
}

// Previews the main mix at its earliest due instant by firing that instant's swaps on a copy;
// live_mix_ and due_ stay untouched. Empty when no main mix swap waits.
std::optional<std::pair<Engine::Instant, LiveMix>> Engine::mix_on_line() const {
  std::optional<Instant> line;
  for (const auto& [at, swap] : due_)
    if (std::holds_alternative<zelmor_api::swap::MainMix>(swap.on) && (!line || at < *line)) line = at;
  if (!line) return std::nullopt;
  std::vector<const std::pair<Instant, Swap>*> order;
  for (const auto& d : due_)
    if (std::holds_alternative<zelmor_api::swap::MainMix>(d.second.on) && d.first <= *line)
      order.push_back(&d);
  // Stable, so swaps on the same instant keep the order in which they were added.
  std::ranges::stable_sort(order, {}, [](const auto* d) { return d->first; });
  LiveMix copy = live_mix_;
  Applied ignored;
  for (const auto* d : order) fire_into(d->second, ignored, copy);
  return std::pair{*line, std::move(copy)};
}

// Position counted from zero: with drums and keys muted in the list drums, mic, keys, the answer
// is 1.
std::optional<std::uint64_t> Engine::swap_current(const Swap& swap) const {
  if (std::holds_alternative<zelmor_api::swap::MainMix>(swap.on))
    return live_mix_.current(plan_, resolve_list(swap));
  return live_video_.current(video_setup_, swap);
}

void Engine::set_armed(std::optional<std::string> name, Instant now) {
  const std::optional<std::string> stored = armed_ ? std::optional(armed_->first) : std::nullopt;
  // Arming the same name again keeps its first instant and the blink phase.
  if (stored == name) return;
  if (name)
    armed_ = std::pair{std::move(*name), now};
  else
    armed_.reset();
  blink_ = true;
  refresh_surfaces();
}

}  // namespace zelmor::router
