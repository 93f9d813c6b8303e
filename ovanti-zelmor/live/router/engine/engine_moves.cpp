// Control moves: soft takeover, the switch and value rules, resets, relative
// steps and latches.
#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/live/router/engine/engine.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"

namespace zelmor::router {

namespace {

using Kind = ovanti_surface::ControlKind::Case;
using namespace std::chrono_literals;
// How far back latch_now looks for the highest value of a target. record_sample trims its
// histories by the same span, so the two must keep sharing this constant.
constexpr auto latch_window = 150ms;

// Pads and buttons are judged by their edges around zero. Every other kind of control is judged by
// its position.
bool is_press(const ovanti_surface::ControlKind& kind) {
  return kind.kind == Kind::Pad || kind.kind == Kind::Button;
}

// The sign of a difference, zero counting as positive.
bool non_negative(float d) {
  return !(d < 0.0f);
}

// These are the target kinds for which apply_latched has a branch. A kind added here without a
// branch there would be marked as latched while its value was silently dropped.
bool latchable(const Target& t) {
  return std::holds_alternative<targets::Mix>(t) || std::holds_alternative<targets::Osc>(t) ||
         std::holds_alternative<targets::Plugin>(t) || std::holds_alternative<targets::Video>(t) ||
         std::holds_alternative<targets::Out>(t) || std::holds_alternative<targets::Knob>(t);
}

// A mute or solo watched by the monitor plan, else the main mix's.
bool in_monitor(const targets::Mix& m) {
  // Gain and pan also pass through here from apply_latched and the resets. Without a named mix
  // they count as the main mix's, while solo counts as the monitor's even there.
  return m.mix || m.param == MixParam::solo;
}

// The switch rule: the state a switch-like binding asks for, or none when
// this move leaves it alone.
struct Move {
  // One Move serves all bindings of the moved control. The edges and the previous position stay
  // fixed for the whole move, while cv and mapped are rewritten for each binding before the rule
  // is asked.
  bool press = false;
  bool rising = false;
  bool falling = false;
  std::optional<float> previous;  // the raw previous position
  float cv = 0.0f;                // bent position
  float mapped = 0.0f;
};

// The result is a wanted state, not a change. Callers in move_control compare it with the current
// state, so asking for what already holds writes nothing and flags nothing.
std::optional<bool> switch_rule(const Bound& b, const Move& m, bool current) {
  switch (b.response) {
    case Response::momentary:
      if (m.press) {
        // A press that only changes strength, say 0.4 to 0.7, is no edge and leaves the switch
        // alone, as does a repeated zero.
        if (!m.rising && !m.falling) return std::nullopt;
        return m.cv > 0.0f;
      }
      // A continuous control holds the switch on while its mapped value is in the upper half. With
      // low 1 and high 0 the sense is inverted: a bent position of 0.2 maps to 0.8, which is on.
      return m.mapped >= 0.5f;
    case Response::trigger:
      return b.high >= 0.5f;
    default:
      // The remaining responses toggle. A press flips the state on the way down and its release
      // does nothing.
      if (m.press) return m.rising ? std::optional(!current) : std::nullopt;
      // A continuous control flips the switch only when its mapped value crosses 0.5 upwards. With
      // range 0 to 1 and bent positions, 0.4 to 0.6 flips and 0.6 to 0.8 does not. A first move
      // has no previous position and cannot flip.
      if (m.mapped >= 0.5f && m.previous) {
        // The previous position is stored raw because each binding has its own curve, so it has to
        // be bent here before it can be compared.
        const float cp = bend(b.curve, *m.previous);
        if (b.low + (b.high - b.low) * cp < 0.5f) return !current;
      }
      return std::nullopt;
  }
}

}  // namespace

// Decides whether a move may write its target, and with what value. Here c is the target's current
// value, e the bent new position and f the bent previous one, which means something only when
// known is true. The first part of the result is the permission to write. Takeover state is kept
// in seen, driven and engaged, and the caller must store the written value in seen for the next
// call.
std::pair<bool, float> Bound::drive(bool known, bool press, float c, float e, float f) {
  if (response == Response::trigger) return {true, high};
  // A press has no position to line up with the target, so it skips takeover: high while down, low
  // on release.
  if (press) return {true, e > 0.0f ? high : low};
  const float g = low + (high - low) * e;
  if (response == Response::pickup) {
    // A target that is no longer where this binding last left it was moved by something else, so
    // the control has to take it over again.
    if (seen && std::fabs(*seen - c) > 0.001f) engaged = false;
    std::pair<bool, float> out{false, g};
    if (driven) {
      if (engaged) {
        // The control takes over when it comes within 0.02 of the target or passes it between two
        // moves. With the target at 0.5, a jump from 0.4 to 0.7 never comes near but changes the
        // sign of the difference, so it engages.
        out = {true, g};
      } else if (std::fabs(g - c) <= 0.02f || non_negative(*driven - c) != non_negative(g - c)) {
        engaged = true;
        out = {true, g};
      }
    } else {
      // With no earlier value there is no crossing to detect, so a first move engages only by
      // being near.
      engaged = engaged || std::fabs(g - c) <= 0.02f;
      out = {engaged, g};
    }
    // Stored even when nothing is written, since the next move needs it to see a crossing.
    driven = g;
    return out;
  }
  // Scale moves the target at once, but in proportion to the travel left on the control's side, so
  // both reach the end of the range together and no jump is heard on the way.
  if (response == Response::scale) {
    if (seen && std::fabs(*seen - c) > 0.001f) engaged = false;
    if (engaged) return {true, g};
    const float d = high - low;
    // A range of no width would divide by zero below. It has only one value to give, so the
    // binding engages on it.
    if (std::fabs(d) < 0.000001f) {
      engaged = true;
      return {true, low};
    }
    // Without a previous position there is no direction or distance to scale by, so the first move
    // only sets the starting point.
    if (!known) return {false, low};
    // q is the target's place in the range. With range 0 to 1, the target at 0.8 and the control
    // going from 0.2 to 0.6, q becomes 0.8 + 0.2 * 0.4 / 0.8 = 0.9. Going from 0.2 down to 0.1
    // instead gives 0.8 - 0.1 * 0.8 / 0.2 = 0.4. With e and f within 0 to 1, moving up means f is
    // below 1 and moving down means f is above 0, so neither divisor is zero.
    float q = std::clamp((c - low) / d, 0.0f, 1.0f);
    if (e > f)
      q = q + (1.0f - q) * (e - f) / (1.0f - f);
    else if (e < f)
      q = q - (f - e) * q / f;
    // Once the two are within 0.02 of each other the control's own position is written, and later
    // moves follow it directly.
    engaged = std::fabs(q - e) <= 0.02f;
    return {true, engaged ? low + d * e : low + d * q};
  }
  return {true, g};
}

// Latched targets are kept for the whole engine, not per table, so a target latched through one
// table also ignores moves arriving through another.
bool Engine::is_latched(const Target& t) const {
  return std::ranges::find(latched_, t) != latched_.end();
}

// Only the mark goes. The target keeps its latched value until something drives or resets it.
void Engine::unlatch(const Target& t) {
  std::erase(latched_, t);
}

void Engine::drop_history(const Target& t) {
  std::erase_if(samples_, [&](const auto& s) { return s.first == t; });
}

// Keeps a short history of what was written to a target while a control bound to it is held, for
// latch_now to pick the highest from. Samples are appended in time order, and both the trimming
// here and the search there rely on that.
void Engine::record_sample(const Target& t, float value, bool press, Instant now) {
  auto it = std::ranges::find_if(samples_, [&](const auto& s) { return s.first == t; });
  if (it == samples_.end()) {
    samples_.emplace_back(t, std::vector<Sample>{});
    it = std::prev(samples_.end());
  }
  std::vector<Sample>& history = it->second;
  if (!press) {
    // A write that is not a rising press discards the ones that were, so the press's own value
    // does not compete. If a pad writes 1.0 and a fader then writes 0.3 and 0.6, only the last two
    // remain.
    std::erase_if(history, [](const Sample& s) { return s.press; });
    // A repeated value is not added, so the sample keeps the time at which the value was first
    // reached.
    if (!history.empty() && history.back().value == value) return;
  }
  history.push_back(Sample{now, value, press});
  const Instant cut = now - latch_window;
  // Keep the newest sample older than the window, and everything after it.
  std::size_t older = 0;
  // The sample just before the window is kept because it is the value still standing when the
  // window opens. With samples at 0, 50, 100 and 300 ms and now at 300, the cut is 150, older
  // becomes 3, and the first two are erased.
  for (std::size_t i = 0; i < history.size(); ++i)
    if (history[i].at < cut) older = i + 1;
  if (older > 1) history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(older - 1));
}

// Runs before the bindings are driven, so a target it lets go can already be driven by the same
// press.
void Engine::press_steps(Table& table, std::size_t control) {
  bool let_go = false;
  for (const Bound& b : table.bounds) {
    if (b.control != control) continue;
    if (is_latched(b.target)) {
      unlatch(b.target);
      let_go = true;
    }
    drop_history(b.target);
  }
  // A press that let a target go is not remembered as held for latching. Its release then drives
  // the target as usual instead of latching it again.
  if (!let_go && table.latch_on && std::ranges::find(table.pressed, control) == table.pressed.end())
    table.pressed.push_back(control);
}

// Also runs before the bindings are driven. The targets latched here are skipped by the loop in
// move_control, so the release cannot pull them back to their low value.
void Engine::release_steps(Table& table, std::size_t control, Instant now,
                           std::vector<std::pair<Target, float>>& latched) {
  if (auto at = std::ranges::find(table.pressed, control); at != table.pressed.end()) {
    table.pressed.erase(at);
    // The histories are read here, so they may be dropped only afterwards.
    latch_now(table, control, now, latched);
  }
  for (const Bound& b : table.bounds)
    if (b.control == control) drop_history(b.target);
  for (const Target& t : latched_) drop_history(t);
}

// Marks the control's latchable targets as latched and lists the values they should jump back to.
// The values are only collected here; apply_latched writes them later in the same move.
void Engine::latch_now(Table& table, std::size_t control, Instant now,
                       std::vector<std::pair<Target, float>>& latched) {
  for (const Bound& b : table.bounds) {
    if (b.control != control || b.relative || b.response == Response::trigger || !latchable(b.target))
      continue;
    if (is_latched(b.target)) continue;
    latched_.push_back(b.target);
    auto it = std::ranges::find_if(samples_, [&](const auto& s) { return s.first == b.target; });
    // With no samples the target is still latched, at the value it already has.
    if (it == samples_.end() || it->second.empty()) continue;
    const std::vector<Sample>& h = it->second;
    const float last = h.back().value;
    Instant reference = now;
    // If the target already rests at its low value, the window ends when it got there, not now.
    // With 0.8 at 0 ms, 0 at 100 ms and release at 400 ms, the window starts at -50 ms and finds
    // 0.8. Counted back from the release it would find only 0.
    if (std::fabs(last - b.low) < 0.000001f) {
      std::size_t run = h.size() - 1;
      while (run > 0 && h[run - 1].value == last) --run;
      reference = h[run].at;
    }
    const Instant begin = reference - latch_window;
    // Start from the last sample before the window, whose value was still standing when the window
    // opened.
    std::size_t first = 0;
    for (std::size_t i = 0; i < h.size(); ++i)
      if (h[i].at < begin) first = i;
    float highest = -INFINITY;
    for (std::size_t i = first; i < h.size(); ++i)
      if (!std::isnan(h[i].value)) highest = std::max(highest, h[i].value);
    // Nothing needs writing when the target already has its highest value, or when every sample
    // was not a number and highest is still minus infinity.
    if (highest == last || std::isinf(highest)) continue;
    latched.emplace_back(b.target, highest);
  }
}

// Reports a main mix gain or pan change as one small value edit where it can. The edit holds only
// one value, so a second change in the same Applied, or a channel absent from the plan, falls back
// to mix_changed.
void Engine::note_value(std::string_view id, LiveMix::Param param, Applied& applied) const {
  if (!applied.mix_changed && !applied.mix_value) {
    const auto over = live_mix_.main().find(id);
    const auto in =
        std::ranges::find_if(plan_.inputs, [&](const ovanti_mix::MixInput& i) { return i.label == id; });
    if (over != live_mix_.main().end() && in != plan_.inputs.end()) {
      // A live value replaces the saved one: the channel sounds at it.
      const std::optional<float> value = param == LiveMix::Param::gain ? over->second.gain : over->second.pan;
      if (value) {
        applied.mix_value =
            ovanti_mix::ValueEdit{static_cast<std::size_t>(in - plan_.inputs.begin()), in->slot,
                                  param == LiveMix::Param::gain ? ovanti_mix::ValueEdit::Param::gain
                                                                : ovanti_mix::ValueEdit::Param::pan,
                                  *value};
        return;
      }
    }
  }
  applied.mix_changed = true;
}

// The values go straight to the targets without Bound::drive, so no takeover applies to them.
void Engine::apply_latched(Table& table, const std::vector<std::pair<Target, float>>& latched,
                           Applied& applied) {
  for (const auto& [t, h] : latched) {
    if (const auto* m = std::get_if<targets::Mix>(&t)) {
      // The parameter is cast by number, here and in the other mix branches, so MixParam and
      // LiveMix::Param must list their values in the same order.
      live_mix_.set(m->mix ? std::string_view(*m->mix) : in_main, m->channel,
                    static_cast<LiveMix::Param>(m->param), h);
      (in_monitor(*m) ? applied.monitor_changed : applied.mix_changed) = true;
    } else if (const auto* p = std::get_if<targets::Plugin>(&t)) {
      if (const auto* q = param_of(p->key, p->param)) {
        plugin_values_[{p->key, p->param}] = h;
        applied.plugin_writes.push_back({p->key, h, q->plain(h), p->param});
      }
    } else if (const auto* k = std::get_if<targets::Knob>(&t)) {
      auto it = knob_values_.find(k->name);
      if (it == knob_values_.end() || it->second != h) applied.knob_values.emplace_back(k->name, h);
      knob_values_[k->name] = h;
    } else if (const auto* v = std::get_if<targets::Video>(&t)) {
      // A later relative step starts from the value last sent, so each binding in this table with
      // this target has to learn the new one.
      for (Bound& b : table.bounds)
        if (b.target == t) b.sent = h;
      applied.video_values.emplace_back(v->text, h);
    } else if (const auto* o = std::get_if<targets::Osc>(&t)) {
      for (Bound& b : table.bounds)
        if (b.target == t) b.sent = h;
      applied.sends.push_back({o->output, o->address, h});
    } else if (const auto* out = std::get_if<targets::Out>(&t)) {
      live_outs_.set(audio_outputs_, out->output, h >= 0.5f);
      applied.outs_changed = true;
    }
  }
}

// True while a pickup control has been moved but has not yet met its target.
bool Engine::waiting(const Bound& b) const {
  return b.response == Response::pickup && b.driven && !b.engaged &&
         !std::holds_alternative<targets::Deaf>(b.target);
}

// Both indices must be valid, as they are used unchecked. The order matters: edges, then press and
// release steps, then driving, sampling, latching and finally resets. The caller's applied is
// filled in and returned.
Applied& Engine::move_control(std::size_t ti, std::size_t c, float v, Instant now, Applied& applied) {
  Table& table = tables_[ti];
  Move m;
  m.previous = table.last[c];
  const std::optional<float> p = m.previous;
  // A first value above zero counts as a press, but a first zero is not a release.
  m.rising = v > 0.0f && (!p || *p <= 0.0f);
  m.falling = v <= 0.0f && p && *p > 0.0f;
  table.last[c] = v;
  m.press = is_press(table.kinds[c]);
  // One-shot actions fire when a press goes down or a continuous control's raw position crosses
  // 0.5 upwards. A first position that is already high fires only for an osc table.
  const bool fire =
      m.press ? m.rising : v >= 0.5f && ((p && *p < 0.5f) || (!p && table.kind == Table::Kind::osc));
  const bool rising_press = m.press && m.rising;
  // Taken before the bindings run, because one of them may switch the latch.
  const bool latch_before = table.latch_on;
  std::vector<std::pair<Target, float>> latched;
  if (rising_press) press_steps(table, c);
  if (m.press && m.falling) release_steps(table, c, now, latched);

  // The targets of held controls, by pointer into the table: a move with
  // nothing held down copies no target.
  std::vector<const Target*> held;
  // The new position is already stored and the press steps are done, so a control pressed by this
  // move counts as held and one released by it does not.
  for (const Bound& b : table.bounds) {
    const bool down = std::ranges::find(table.pressed, b.control) != table.pressed.end() ||
                      (is_press(table.kinds[b.control]) && table.last[b.control].value_or(0.0f) > 0.0f);
    if (down && std::ranges::none_of(held, [&](const Target* h) { return *h == b.target; }))
      held.push_back(&b.target);
  }

  // This list is a member reused from move to move, so its storage is kept. It points into the
  // table's bounds, which must not be resized before the samples are recorded below.
  std::vector<std::pair<const Target*, float>>& driven = driven_;
  driven.clear();
  // Resets are collected and run after everything else, so a reset wins over another binding of
  // the same control that writes the same target.
  std::vector<Target> resets;
  for (Bound& b : table.bounds) {
    if (b.control != c || b.relative) continue;
    m.cv = bend(b.curve, v);
    const float cp = p ? bend(b.curve, *p) : 0.0f;
    m.mapped = b.low + (b.high - b.low) * m.cv;
    // A latched target ignores moves. If this is a press on a control bound to it, press_steps has
    // already let it go.
    if (is_latched(b.target)) continue;
    if (std::holds_alternative<targets::Deaf>(b.target)) continue;
    // A move that came in through an osc table is not passed straight out again as OSC.
    if (std::holds_alternative<targets::Osc>(b.target) && table.kind == Table::Kind::osc) continue;
    if (std::holds_alternative<targets::Latch>(b.target)) {
      if (b.response == Response::trigger)
        table.latch_on = b.high >= 0.5f;
      else if (auto next = switch_rule(b, m, table.latch_on))
        table.latch_on = *next;
      continue;
    }
    if (b.response == Response::reset) {
      if (fire && std::ranges::find(resets, b.target) == resets.end()) resets.push_back(b.target);
      continue;
    }
    if (b.response == Response::trigger && !fire) continue;
    std::visit(
        [&](auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, targets::Mix>) {
            const std::string_view mix = t.mix ? std::string_view(*t.mix) : in_main;
            const auto param = static_cast<LiveMix::Param>(t.param);
            if (t.param == MixParam::gain || t.param == MixParam::pan) {
              const auto now_at = live_mix_.value(plan_, mix, t.channel, param);
              // A channel with no value to read in this mix is left alone.
              if (!now_at) return;
              auto [write, x] = b.drive(p.has_value(), m.press, *now_at, m.cv, cp);
              if (!write) return;
              // What set returns is kept rather than x, because the next move compares it with the
              // value read back from the mix.
              b.seen = live_mix_.set(mix, t.channel, param, x);
              if (t.mix)
                applied.monitor_changed = true;
              else
                note_value(t.channel, param, applied);
              driven.emplace_back(&b.target, x);
            } else {
              const auto now_at = live_mix_.value(plan_, mix, t.channel, param);
              if (!now_at) return;
              const bool on = *now_at >= 0.5f;
              auto next = switch_rule(b, m, on);
              if (!next || *next == on) return;
              live_mix_.set(mix, t.channel, param, *next ? 1.0f : 0.0f);
              (in_monitor(t) ? applied.monitor_changed : applied.mix_changed) = true;
            }
          } else if constexpr (std::is_same_v<T, targets::Out>) {
            const bool on = live_outs_.heard(audio_outputs_, t.output).value_or(false);
            auto next = switch_rule(b, m, on);
            if (!next || *next == on) return;
            live_outs_.set(audio_outputs_, t.output, *next);
            applied.outs_changed = true;
          } else if constexpr (std::is_same_v<T, targets::Plugin>) {
            const auto* q = param_of(t.key, t.param);
            if (!q) return;
            auto live = plugin_values_.find({t.key, t.param});
            // Until something has moved the parameter, its value in the plugin data stands in for
            // a live one.
            const float now_at = live != plugin_values_.end() ? live->second : static_cast<float>(q->value);
            auto [write, x] = b.drive(p.has_value(), m.press, now_at, m.cv, cp);
            if (!write) return;
            plugin_values_[{t.key, t.param}] = x;
            b.seen = x;
            applied.plugin_writes.push_back({t.key, x, q->plain(x), t.param});
            driven.emplace_back(&b.target, x);
          } else if constexpr (std::is_same_v<T, targets::Knob>) {
            auto [write, x] = b.drive(p.has_value(), m.press, knob(t.name), m.cv, cp);
            if (!write) return;
            knob_values_[t.name] = x;
            b.seen = x;
            applied.knob_values.emplace_back(t.name, x);
            driven.emplace_back(&b.target, x);
          } else if constexpr (std::is_same_v<T, targets::Video>) {
            // No takeover is applied here, so pickup and scale bindings write their mapped value
            // directly. A press gives high or low whatever its strength.
            const float x = b.response == Response::trigger ? b.high
                            : m.press                       ? (m.cv > 0.0f ? b.high : b.low)
                                                            : m.mapped;
            b.sent = x;
            video_value(t, x, applied);
            driven.emplace_back(&b.target, x);
          } else if constexpr (std::is_same_v<T, targets::Osc>) {
            // Unlike video, a press sends its mapped strength: with range 0 to 1 and a bent
            // position of 0.6, it sends 0.6.
            const float x = b.response == Response::trigger ? b.high : m.mapped;
            b.sent = x;
            applied.sends.push_back({t.output, t.address, x});
            driven.emplace_back(&b.target, x);
          } else if constexpr (std::is_same_v<T, targets::Vibe>) {
            if (fire) applied.vibe_switches.push_back(t.name);
          } else if constexpr (std::is_same_v<T, targets::Layer>) {
            if (fire) applied.layer_switches.emplace_back(t.layer, t.name);
          } else if constexpr (std::is_same_v<T, targets::Routing>) {
            if (fire) applied.routing_switches.push_back(t.name);
          } else if constexpr (std::is_same_v<T, Swap>) {
            if (fire) applied.swaps.push_back(t);
          }
        },
        b.target);
  }

  // Only targets of held controls are sampled, since only those can be latched later.
  if (!held.empty())
    for (const auto& [t, x] : driven)
      if (std::ranges::any_of(held, [&](const Target* h) { return *h == *t; })) record_sample(*t, x, rising_press, now);
  // When this press has switched the latch on, presses already held are latched at once rather
  // than on release. They leave the pressed list so that their release does not latch them a
  // second time.
  if (rising_press && !latch_before && table.latch_on) {
    for (std::size_t i = 0; i < table.controls.size(); ++i) {
      if (i == c || !is_press(table.kinds[i]) || !(table.last[i].value_or(0.0f) > 0.0f)) continue;
      std::erase(table.pressed, i);
      latch_now(table, i, now, latched);
    }
    for (const Target& t : latched_) drop_history(t);
  }
  apply_latched(table, latched, applied);

  bool wait = false;
  for (const Bound& b : table.bounds)
    if (b.control == c && waiting(b)) wait = true;

  for (const Target& r : resets) {
    // A reset also ends a latch, including one made earlier in this same move.
    unlatch(r);
    if (const auto* mx = std::get_if<targets::Mix>(&r)) {
      if (live_mix_.let_go(mx->mix ? std::string_view(*mx->mix) : in_main, mx->channel,
                           static_cast<LiveMix::Param>(mx->param)))
        (in_monitor(*mx) ? applied.monitor_changed : applied.mix_changed) = true;
    } else if (const auto* pl = std::get_if<targets::Plugin>(&r)) {
      if (const auto* q = param_of(pl->key, pl->param)) {
        const float x = static_cast<float>(q->value);
        // The live entry is set to the plugin data's value rather than erased, and the write is
        // reported so that the plugin follows.
        plugin_values_[{pl->key, pl->param}] = x;
        applied.plugin_writes.push_back({pl->key, x, q->plain(x), pl->param});
      }
    } else if (const auto* vd = std::get_if<targets::Video>(&r)) {
      live_video_.values.erase(vd->text);
      applied.video_releases.push_back(vd->text);
      // The bindings in all tables take the home value as last sent, so a later step starts from
      // there. With no home value, sent becomes empty and a step starts from low.
      const std::optional<float> home = video_ ? video_->home(vd->text) : std::nullopt;
      for (Table& t : tables_)
        for (Bound& b : t.bounds)
          if (b.target == r) b.sent = home;
    } else if (const auto* o = std::get_if<targets::Out>(&r)) {
      if (live_outs_.let_go(o->output)) applied.outs_changed = true;
    }
  }
  if (c < table.states.size()) table.states[c] = ControlState{v, now, wait};
  refresh_surfaces();
  return applied;
}

// Moves one binding by a signed fraction of its range and returns the new position from 0 to 1, or
// none if the target cannot be stepped or has no value to step from.
std::optional<float> Engine::step(Table& table, Bound& b, float by, Applied& applied) {
  const float span = b.high - b.low;
  auto moved = [&](float current) {
    // With range 0.2 to 0.8, a current value of 0.5 and a step of 0.1, p is 0.5, q is 0.6 and the
    // new value is 0.56. A range of no width counts as position 0, which avoids dividing by zero.
    const float p = std::fabs(span) < 1e-6f ? 0.0f : std::clamp((current - b.low) / span, 0.0f, 1.0f);
    const float q = std::clamp(p + by, 0.0f, 1.0f);
    return std::pair{q, b.low + span * q};
  };
  // Switches have no distance to travel: a step up turns them on and any other step turns them
  // off.
  const float on_off = by > 0.0f ? 1.0f : 0.0f;
  return std::visit(
      [&](auto& t) -> std::optional<float> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, targets::Mix>) {
          const std::string_view mix = t.mix ? std::string_view(*t.mix) : in_main;
          const auto param = static_cast<LiveMix::Param>(t.param);
          const auto now_at = live_mix_.value(plan_, mix, t.channel, param);
          if (t.param == MixParam::gain || t.param == MixParam::pan) {
            if (!now_at) return std::nullopt;
            float current = *now_at;
            // If the target is still where the last write left it, go on from the exact value
            // asked for. Otherwise small steps would lose whatever set had changed in the stored
            // value.
            if (b.driven && b.seen && std::fabs(*b.seen - *now_at) < 1e-6f) current = *b.driven;
            auto [q, x] = moved(current);
            b.seen = live_mix_.set(mix, t.channel, param, x);
            b.driven = x;
            b.engaged = true;
            (t.mix ? applied.monitor_changed : applied.mix_changed) = true;
            return q;
          }
          if (!now_at) return std::nullopt;
          if ((by > 0.0f) != (*now_at >= 0.5f)) {
            live_mix_.set(mix, t.channel, param, on_off);
            (in_monitor(t) ? applied.monitor_changed : applied.mix_changed) = true;
          }
          return on_off;
        } else if constexpr (std::is_same_v<T, targets::Plugin>) {
          const auto* q = param_of(t.key, t.param);
          if (!q) return std::nullopt;
          auto live = plugin_values_.find({t.key, t.param});
          const float current = live != plugin_values_.end() ? live->second : static_cast<float>(q->value);
          auto [pos, x] = moved(current);
          // At the end of the range the value stays put, so turning further sends the plugin
          // nothing.
          if (x != current) {
            plugin_values_[{t.key, t.param}] = x;
            applied.plugin_writes.push_back({t.key, x, q->plain(x), t.param});
          }
          b.seen = b.driven = x;
          b.engaged = true;
          return pos;
        } else if constexpr (std::is_same_v<T, targets::Video>) {
          // The starting point is the live value, else the last one sent, else the home value,
          // else the low end.
          float current = b.low;
          if (auto it = live_video_.values.find(t.text); it != live_video_.values.end())
            current = it->second;
          else if (b.sent)
            current = *b.sent;
          else if (auto home = video_ ? video_->home(t.text) : std::nullopt)
            current = *home;
          auto [pos, x] = moved(current);
          if (b.sent != x) {
            b.sent = x;
            video_value(t, x, applied);
          }
          return pos;
        } else if constexpr (std::is_same_v<T, targets::Osc>) {
          // A receiver's value is not read back, so steps count from the last value sent, or from
          // low before the first.
          auto [pos, x] = moved(b.sent.value_or(b.low));
          if (b.sent != x) {
            b.sent = x;
            applied.sends.push_back({t.output, t.address, x});
          }
          return pos;
        } else if constexpr (std::is_same_v<T, targets::Knob>) {
          const float current = knob(t.name);
          auto [pos, x] = moved(current);
          if (x != current) {
            knob_values_[t.name] = x;
            applied.knob_values.emplace_back(t.name, x);
          }
          b.seen = x;
          return pos;
        } else if constexpr (std::is_same_v<T, targets::Out>) {
          const auto heard = live_outs_.heard(audio_outputs_, t.output);
          // An output whose state is unknown is written only when turned on. The change is flagged
          // only if the held outputs really differ afterwards.
          if (heard ? (by > 0.0f) != *heard : by > 0.0f) {
            const auto before = live_outs_.held();
            live_outs_.set(audio_outputs_, t.output, by > 0.0f);
            if (before != live_outs_.held()) applied.outs_changed = true;
          }
          return on_off;
        } else if constexpr (std::is_same_v<T, targets::Latch>) {
          table.latch_on = by > 0.0f;
          return on_off;
        } else {
          return std::nullopt;
        }
      },
      b.target);
}

// Keeps reported video values as live ones, but only for paths that some mix of the video setup
// lists. Values written directly to a cell by video_value are not in this list.
void Engine::video_into_live(const Applied& applied) {
  for (const auto& [path, value] : applied.video_values)
    for (const control::swap::SetupMix& mix : video_setup_.mixes)
      if (std::ranges::find(mix.actions, path) != mix.actions.end()) {
        live_video_.values[path] = value;
        break;
      }
}

// Finds the control an address names, steps its relative bindings, then moves its absolute ones.
// The tables are compiled first, because the indices and references below point into them. An
// address that matches nothing returns an empty result.
Applied Engine::apply(std::string_view address, Instant now, float value) {
  compile();
  Applied applied;
  std::size_t ti = 0, ci = 0;
  bool found = false, stepping = false;
  for (; ti < tables_.size(); ++ti) {
    const Table& t = tables_[ti];
    if (t.kind != Table::Kind::surface || !address.starts_with(t.prefix)) continue;
    const std::string_view rest = address.substr(t.prefix.size());
    // The suffix is five characters long. If no control has the shortened name, the full name is
    // tried below, so a control whose own name ends this way is still found.
    if (rest.ends_with("/step")) {
      auto at = std::ranges::find(t.controls, rest.substr(0, rest.size() - 5));
      if (at != t.controls.end()) {
        ci = static_cast<std::size_t>(at - t.controls.begin());
        found = stepping = true;
      }
    }
    if (!found) {
      auto at = std::ranges::find(t.controls, rest);
      if (at != t.controls.end()) {
        ci = static_cast<std::size_t>(at - t.controls.begin());
        found = true;
      }
    }
    // Only the first surface table whose prefix matches is searched, even if it lacks the control.
    break;
  }
  if (!found) return applied;
  // What fired is listed for a take to record, against the targets' values
  // before the move.
  std::vector<std::pair<std::string, Target>> snapshot;
  // Runs in step with snapshot: fired pairs the two by index.
  std::vector<std::optional<float>> before;
  for (const Bound& b : tables_[ti].bounds)
    if (recording_ && b.control == ci) {
      snapshot.emplace_back(b.action, b.target);
      before.push_back(held(b.target));
    }
  Table& table = tables_[ti];
  bool eligible = false;
  std::optional<float> position;
  // The callback returns none for a binding that is not concerned and zero for one that is but
  // does not move. Zero still counts as eligible, so the control is shown as touched. The first
  // position obtained is the one shown.
  auto step_all = [&](auto&& by_of) {
    for (Bound& b : table.bounds) {
      const std::optional<float> by = by_of(b);
      if (!by || is_latched(b.target)) continue;
      eligible = true;
      if (*by == 0.0f) continue;
      auto q = step(table, b, *by, applied);
      if (!position) position = q;
    }
  };
  if (stepping) {
    if (std::isfinite(value) && value != 0.0f)
      step_all([&](const Bound& b) -> std::optional<float> {
        if (b.control != ci || b.relative) return std::nullopt;
        // The value is a signed count of steps, each 1/127 of the range.
        return value / 127.0f;
      });
  } else if (std::isfinite(value)) {
    value = std::clamp(value, 0.0f, 1.0f);
    // Relative bindings need the seven-bit code behind the position, which each then reads in its
    // own encoding.
    const std::uint8_t code = ovanti_surface::byte7(value) & 0x7F;
    step_all([&](const Bound& b) -> std::optional<float> {
      if (b.control != ci || !b.relative) return std::nullopt;
      return static_cast<float>(zelmor_api::control::steps(*b.relative, code)) / 127.0f;
    });
  }
  if (eligible) {
    if (ci < table.states.size()) {
      ControlState& s = table.states[ci];
      // A step that gave no position keeps the one shown before.
      s.value = position ? position : s.value;
      s.moved = now;
      s.waiting = false;
    }
    refresh_surfaces();
  }
  // A control may have both kinds of binding. Its relative ones were stepped above, and the state
  // written there is then replaced by move_control.
  if (!stepping && std::isfinite(value) &&
      std::ranges::any_of(table.bounds, [&](const Bound& b) { return b.control == ci && !b.relative; })) {
    move_control(ti, ci, value, now, applied);
  } else if (!stepping && std::isfinite(value) && !eligible && ci < table.states.size()) {
    // A control that drives nothing is read all the same: learning a mapping
    // watches the control the user moves, and the pictures show it moving.
    table.states[ci] = ControlState{value, now, false};
    refresh_surfaces();
  }
  video_into_live(applied);
  // Compares the targets with their values from before the move, so it has to come after all
  // writes.
  if (recording_) applied.fired = fired(snapshot, before, applied);
  return applied;
}

void Engine::video_value(targets::Video& t, float x, Applied& applied) {
  // Straight into the cell found when the tables were compiled, unless a
  // take reads the move back from the path list or the value is not a
  // number (which changes nothing where it lands).
  if (!recording_ && direct_video_ && video_ && std::isfinite(x)) {
    const auto& live = *video_->live();
    // The cell is cached in the target and looked up again when the registration count changes, so
    // a cell from an earlier registration is not written to.
    if (const std::uint64_t now = live.registrations(); t.registered != now || !t.cell) {
      t.cell = live.cell(zelmor_video::live::Family::controller, t.text);
      // A busy or missing cell is looked for again on the next move.
      if (t.cell) t.registered = now;
    }
    if (t.cell) {
      // The cell carries a single number and no other data depends on it, so relaxed ordering is
      // enough. The clamp matters because the mapped range may reach outside 0 to 1.
      t.cell->value.store(std::clamp(x, 0.0f, 1.0f), std::memory_order_relaxed);
      applied.video_rang = true;
      return;
    }
  }
  applied.video_values.emplace_back(t.text, x);
}

std::optional<float> numeric(const ovanti_osc::types::Value& v) { return dest_table::number(v); }

// Arguments that are not numbers are skipped, and a message without any gives none.
std::optional<float> first_number(const ovanti_osc::types::Message& message) {
  for (const auto& arg : message.args)
    if (auto x = numeric(arg)) return x;
  return std::nullopt;
}

// Turns one move into the action and value pairs a take records. Sent values are read from
// applied, while targets that hold a value are compared with before.
std::vector<std::pair<std::string, float>> Engine::fired(
    const std::vector<std::pair<std::string, Target>>& targets,
    const std::vector<std::optional<float>>& before, const Applied& applied) const {
  std::vector<std::pair<std::string, float>> out;
  const std::size_t n = std::min(targets.size(), before.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [action, t] = targets[i];
    // An action with several bindings is listed from the first one that yields a value.
    if (std::ranges::any_of(out, [&](const auto& f) { return f.first == action; })) continue;
    if (const auto* o = std::get_if<targets::Osc>(&t)) {
      // Searched from the end, so the last value sent in this move is the one recorded.
      auto sent = std::ranges::find_if(applied.sends.rbegin(), applied.sends.rend(), [&](const auto& s) {
        return s.output == o->output && s.address == o->address;
      });
      if (sent != applied.sends.rend()) {
        out.emplace_back(action, sent->value);
        continue;
      }
      // Failing a plain send, a whole message to the same address counts, by its first number.
      auto row = std::ranges::find_if(
          applied.row_sends.rbegin(), applied.row_sends.rend(),
          [&](const auto& s) { return s.first == o->output && s.second.address == o->address; });
      if (row != applied.row_sends.rend())
        if (auto x = first_number(row->second)) out.emplace_back(action, *x);
      continue;
    }
    if (const auto* v = std::get_if<targets::Video>(&t)) {
      auto set = std::ranges::find_if(applied.video_values.rbegin(), applied.video_values.rend(),
                                      [&](const auto& s) { return s.first == v->text; });
      if (set != applied.video_values.rend()) {
        // A set value is recorded as it is. A video target that was released instead is recorded
        // at its home value, if it has one.
        out.emplace_back(action, set->second);
      } else if (std::ranges::find(applied.video_releases, v->text) != applied.video_releases.end() &&
                 video_) {
        if (auto home = video_->home(v->text)) out.emplace_back(action, *home);
      }
      continue;
    }
    bool switched = false;
    if (const auto* vb = std::get_if<targets::Vibe>(&t))
      switched = std::ranges::find(applied.vibe_switches, vb->name) != applied.vibe_switches.end();
    else if (const auto* ly = std::get_if<targets::Layer>(&t))
      switched = std::ranges::find(applied.layer_switches, std::pair{ly->layer, ly->name}) !=
                 applied.layer_switches.end();
    else if (const auto* r = std::get_if<targets::Routing>(&t))
      switched = std::ranges::find(applied.routing_switches, r->name) != applied.routing_switches.end();
    else if (const auto* s = std::get_if<Swap>(&t))
      switched = std::ranges::find(applied.swaps, *s) != applied.swaps.end();
    // A one-shot switch has no value to hold, so it is recorded as a press and its release, 1 and
    // then 0.
    if (switched) {
      out.emplace_back(action, 1.0f);
      out.emplace_back(action, 0.0f);
      continue;
    }
    // Everything else is listed only if its held value moved by more than 0.000001, or if it had
    // none before the move.
    if (auto now_at = held(t); now_at && (!before[i] || std::fabs(*before[i] - *now_at) > 1e-6f))
      out.emplace_back(action, *now_at);
  }
  return out;
}

}  // namespace zelmor::router
