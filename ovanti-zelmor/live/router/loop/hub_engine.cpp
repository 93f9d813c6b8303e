// The router's side of the live engine: which signals reach it, and what the
// router does with what the engine asks (plans, sends, plug-in writes,
// video writes, switches, knob signals, swaps on their line).
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/live/router/loop/hub.hpp"

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/control/controllers.hpp"

namespace zelmor::router {

using ovanti_osc::types::Kind;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
namespace act = control::action;
namespace sw = layers::switching;
namespace ly = zelmor_api::layers;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view hub_engine_target = "zelmor_hub::hub";
// A signal of the hub's own under this prefix goes straight to the engine in engine_route, without
// passing through any channel's rows.
constexpr std::string_view surface_prefix = "/zelmor/local/surface/";
// A swap asked up to this long after a line counts as on that line.
constexpr std::uint64_t late_us = 40'000;

// Everything but sixteenth, eighth and beat becomes a whole bar. That would include Quantum::now,
// so time_swap handles it before calling here.
sw::Step step_of(zelmor_api::swap::Quantum when) {
  using Q = zelmor_api::swap::Quantum;
  switch (when) {
    case Q::sixteenth:
      return sw::Step::beats(0.25);
    case Q::eighth:
      return sw::Step::beats(0.5);
    case Q::beat:
      return sw::Step::beat();
    default:
      return sw::Step::bar();
  }
}

}  // namespace

// The names come out in the order of the router's statics. engine_ready compares in that same
// order, so a mere reordering also counts as a change.
std::vector<std::string> Loop::osc_outputs() const {
  std::vector<std::string> names;
  for (const auto& s : router_.statics())
    if (s.sends_osc) names.push_back(s.name);
  return names;
}

// Brings the engine's view of outputs, recording and video up to date, so it runs before a signal
// is applied. Direct video is on only while video_held_ is empty: a direct write must not overtake
// the ones still waiting there.
void Loop::engine_ready() {
  // The list is made anew only when the outputs changed.
  const std::vector<std::string>& known = engine_->outputs();
  std::size_t k = 0;
  bool same = true;
  for (const auto& s : router_.statics()) {
    if (!s.sends_osc) continue;
    if (k >= known.size() || known[k] != s.name) {
      same = false;
      break;
    }
    ++k;
  }
  // The count catches names left over at the end: with a, b, c known and only a, b among the
  // statics, the loop finds no difference but k is 2 against 3.
  if (!same || k != known.size()) engine_->set_outputs(osc_outputs());
  engine_->set_recording(recorder_ != nullptr);
  engine_->set_direct_video(video_held_.empty());
}

void Loop::osc_action(std::string_view name, const Message& message, Instant at) {
  // These endings are dropped before the parse, so they don't count in stats_.no_action.
  if (name.ends_with("/armed") || name.ends_with("/active") || name.ends_with("/fire-beat")) return;
  if (message.args.empty()) return;
  // Only the first argument counts, and it must be a Float32 or an Int32: an integer 1 is applied
  // as 1.0, while a string or any other kind ends the call without a count or a log line.
  float value = 0;
  if (message.args[0].kind() == Kind::Float32) {
    value = std::get<float>(message.args[0]);
  } else if (message.args[0].kind() == Kind::Int32) {
    value = static_cast<float>(std::get<std::int32_t>(message.args[0]));
  } else {
    return;
  }
  auto action = act::Action::parse(name);
  if (!action) {
    ++stats_.no_action;
    if (logger::enabled(logger::Level::Debug, hub_engine_target))
      logger::debug(hub_engine_target, "OSC action address {}: not an action", name);
    return;
  }
  engine_ready();
  take_applied(engine_->osc(*action, value), at);
  states_dirty_ = true;
}

// Returns the sends that belong on the signal's tape. Surface addresses from the hub are carried
// out in full here and return nothing; a network signal uses the rows of its channel, and a hub
// signal on input 0 those of "local". Whatever fits none of these returns empty.
MappedSends Loop::engine_route(const Message& message, const Origin& origin, std::size_t input,
                               std::string_view channel, Instant at) {
  if (std::holds_alternative<FromHub>(origin) && message.address.starts_with(surface_prefix)) {
    if (message.args.empty()) return {};
    auto value = numeric(message.args[0]);
    if (!value) return {};
    engine_ready();
    Applied applied = engine_->apply(message.address, at, *value);
    // Recording comes first because the next call moves the result away.
    record_fired(applied.fired, origin, at);
    take_applied(std::move(applied), at);
    states_dirty_ = true;
    return {};
  }
  if (std::holds_alternative<FromNet>(origin)) {
    if (engine_->osc_table(channel)) return osc_rows(channel, message, origin, at);
    return {};
  }
  // A device with an entry of its own plays its own file's rows, not the
  // local ones: a control bound in both fires once.
  if (std::holds_alternative<FromHub>(origin) && input == 0 && engine_->osc_table("local")) {
    // An address that chain_ refuses plays no rows. One that was let in must be left again after
    // its rows are applied, so a new return between the two calls would have to leave as well.
    if (!chain_.enter(message.address)) return {};
    MappedSends sends = osc_rows("local", message, origin, at);
    chain_.leave();
    return sends;
  }
  return {};
}

MappedSends Loop::osc_rows(std::string_view source, const Message& message, const Origin& origin, Instant at) {
  engine_ready();
  Applied applied = engine_->apply_osc(source, message, at);
  if (applied.empty()) return {};
  // Local rows are recorded under a fresh FromHub, whatever the incoming origin holds.
  record_fired(applied.fired, source == "local" ? Origin{FromHub{}} : origin, at);
  // The rows' sends go on the signal's tape; the rest is carried out now.
  MappedSends sends = std::move(applied.row_sends);
  // A moved-from container may hold anything, so it is emptied explicitly before the rest is
  // handed on.
  applied.row_sends.clear();
  take_applied(std::move(applied), at);
  states_dirty_ = true;
  return sends;
}

void Loop::record_fired(const std::vector<std::pair<std::string, float>>& fired, const Origin& from,
                        Instant at) {
  if (!recorder_ || fired.empty()) return;
  for (const auto& [action, value] : fired)
    record_live(Message("/zelmor/action/" + action, {Value(value)}), {}, from, at);
}

void Loop::send_to_output(std::string_view name, Message message) {
  Unit unit{std::move(message), std::string(name), false};
  for (std::size_t reader = 0; reader < 3; ++reader) deliver_where(unit, reader);
}

void Loop::write_route(const RouteWrite& write) {
  // While older writes wait, a newer one is not even tried: it joins the end of the queue, so
  // writes land in the order they were asked. engine_turn offers the queue again.
  if (routes_held_.empty() && video_live_->try_apply(write)) return;
  routes_held_.push_back(write);
}

// Fires a swap at once or leaves it with the engine until its line. It fires at once for
// Quantum::now, when line_on yields no Landing, and when the landing is not after the present
// moment. The line is measured from the clock now, not from `at`.
void Loop::time_swap(const Swap& swap, Instant at) {
  const Instant now = Clock::now();
  if (swap.when != zelmor_api::swap::Quantum::now) {
    const std::optional<sw::LinkReport> report = setup_.beat ? setup_.beat(now) : std::nullopt;
    const std::uint64_t now_us = us_of(now);
    auto line = sw::line_on(report, step_of(swap.when), now_us, late_us);
    if (const auto* landing = std::get_if<sw::Landing>(&line)) {
      // The times are unsigned, so a landing already past must give 0: 1,000,000 less 1,020,000
      // would wrap to a huge wait. A landing at 1,500,000 with now at 1,000,000 is due in 500 ms.
      const Instant due =
          now + std::chrono::microseconds(landing->at_us > now_us ? landing->at_us - now_us : 0);
      if (due > now) {
        engine_->add_due(due, swap);
        if (std::holds_alternative<zelmor_api::swap::MainMix>(swap.on)) mix_follows();
        states_dirty_ = true;
        return;
      }
    }
  }
  // Firing gives a new Applied, which goes back through take_applied, the caller of this method
  // when a swap came with other changes.
  take_applied(engine_->fire(swap), at);
}

// Carries out everything the engine asked for in one result. It takes the result by value because
// the names of the switches are moved out of it.
void Loop::take_applied(Applied a, Instant at) {
  for (const RouteWrite& w : a.video_writes) write_route(w);
  if (a.video_rang) video_live_->live()->ring();
  for (const Swap& s : a.swaps) time_swap(s, at);
  // When the whole mix changed, the single value is not tried, as the full plan follows anyway.
  // Otherwise a value the worker can't take now, for instance while a switch is armed, falls back
  // to the full plan.
  if (a.mix_changed || (a.mix_value && !value_to_worker(*a.mix_value))) mix_follows();
  if (a.monitor_changed) monitor_follows();
  if (a.outs_changed) out_follows();
  // A parameter the live control engine moved is reported to the plane,
  // which shows the value the plug-in plays (and saves nothing of it).
  for (const Applied::PluginWrite& w : a.plugin_writes)
    if (binds_.send(w.key, w.param, w.plain)) binds_.heard(w.key, w.param, w.plain);
  // `video/<mix>/<look>` is a look's amount, held in the routes; a shader's
  // parameter is a controller value of the video side.
  auto split = [](std::string_view path) -> std::optional<std::pair<std::string_view, std::string_view>> {
    if (!path.starts_with("video/")) return std::nullopt;
    const std::string_view rest = path.substr(6);
    // Only the first slash after the prefix cuts: "video/a/b" gives "a" and "b", "video/a/b/c"
    // gives "a" and "b/c", and "video/a" gives nothing and is skipped.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{rest.substr(0, slash), rest.substr(slash + 1)};
  };
  for (const auto& [path, value] : a.video_values) {
    auto parts = split(path);
    if (!parts) continue;
    // A second part without a slash is a look's amount and keeps its full path; one with a slash
    // is a shader's parameter and is written as mix and remainder.
    if (parts->second.find('/') == std::string_view::npos) {
      write_route(zelmor_video::live::hub::Value{path, value, zelmor_video::live::hub::Driver::controller});
    } else {
      write_video(
          zelmor_video::live::hub::VideoWrite{std::string(parts->first), std::string(parts->second), value});
    }
  }
  for (const std::string& path : a.video_releases) {
    // A look's amount and a shader parameter alike go back to their setting.
    if (split(path))
      write_route(
          zelmor_video::live::hub::Value{path, std::nullopt, zelmor_video::live::hub::Driver::controller});
  }
  // Without a console these switches go nowhere. Routing and vibe switches carry the time of the
  // signal, layer switches don't.
  if (setup_.console) {
    const std::uint64_t at_us = us_of(at);
    for (std::string& name : a.routing_switches)
      setup_.console->tap->control(event::SwitchRouting{std::move(name), at_us});
    for (std::string& name : a.vibe_switches)
      setup_.console->tap->control(event::SwitchVibe{std::move(name), at_us});
    for (auto& [layer, name] : a.layer_switches)
      setup_.console->tap->control(event::SwitchLayer{std::string(ly::word(layer)), std::move(name)});
  }
  for (const auto& [name, value] : a.knob_values)
    generated(Message(zelmor_api::control::knob_address(name), {Value(value)}), at);
  for (const Applied::Send& s : a.sends) {
    Message m(s.address, {Value(s.value)});
    // The bytes are not used: encoding here only tests the message, so that one that can't be
    // encoded is skipped with a warning while the remaining sends still go out.
    if (auto bytes = m.encode(); !bytes) {
      auto said = stats_.hush.say("controller send " + s.output, at);
      if (said.let_through)
        logger::warn(hub_engine_target, "controller send to {}: {}{}", s.output,
                     ovanti_osc::types::text(bytes.error()), said.suffix());
      continue;
    }
    send_to_output(s.output, std::move(m));
  }
}

// Gives the plans to have ready for a coming change and the host time it is due. A switch armed
// with settings comes first; failing that, a main mix waiting on its line; with neither there is
// nothing to arm.
std::optional<ovanti_mix::ArmedPlans> Loop::armed_plans() const {
  if (armed_ && armed_->sync)
    return ovanti_mix::ArmedPlans{engine_->compose_entering(mix_plan(*armed_->sync)),
                                  engine_->monitor_entering(*armed_->sync),
                                  ovanti_time::HostTime::from_instant(armed_->due).nanos};
  auto line = engine_->mix_on_line();
  if (!line) return std::nullopt;
  return ovanti_mix::ArmedPlans{
      line->second.compose(engine_->plan()),
      line->second.compose_monitor(engine_->plan(), monitor_plan_with(engine_->plan(), *sync_, *sync_, engine_->sums())),
      ovanti_time::HostTime::from_instant(line->first).nanos};
}

// Reads dests_, so it must run after set_dests has stored the new list. A muted output stays in
// the list with its mute flag.
void Loop::set_audio_outs() {
  LiveOuts::Outputs outs;
  for (const config::DestConfig& d : dests_)
    if (d.enabled && d.audio_out) outs.emplace_back(d.name, d.mute);
  engine_->set_audio_outs(outs);
}

// The engine's part of a router turn: compile and tick come before the check for a due swap, and
// held route writes are offered last, after those the swap itself may have added.
void Loop::engine_turn(Instant now) {
  engine_->compile();
  engine_->tick(now);
  if (auto due = engine_->swap_due(); due && *due <= now) {
    take_applied(engine_->fire_due(now), now);
    // A swap landing on its beat changes what is armed and active: its
    // states go out now, not when the next message happens to arrive.
    states_dirty_ = true;
    states_at_.reset();
    follow_action_states(now);
    deliver();
  }
  if (!routes_held_.empty()) {
    // The queue is emptied before the retry, since write_route tries nothing while it holds
    // entries. If the third of five writes is refused, it and the two after it are held again in
    // the same order.
    std::vector<RouteWrite> held = std::exchange(routes_held_, {});
    for (const RouteWrite& w : held) write_route(w);
  }
}

}  // namespace zelmor::router
