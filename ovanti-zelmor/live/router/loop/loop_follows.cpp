// What the router loop follows each turn: the recorder, the steady signals,
// the mix, monitor and output plans, switches and action states.
#include "ovanti-zelmor/live/router/loop/hub.hpp"

#include <algorithm>

#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/live/router/loop/steady.hpp"
#include "ovanti-zelmor/takes/record/grid.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/live/router/loop/loop_common.hpp"

namespace zelmor::router {

using namespace loop_detail;

void Loop::follow_recorder() {
  if (!setup_.recording) return;
  auto slot = setup_.recording->try_lock();
  if (!slot) return;  // busy: next turn
  std::shared_ptr<Recorder> current = **slot;
  slot.reset();
  if (current == recorder_) return;
  recorder_ = std::move(current);
  ports_noted_.clear();
  if (!recorder_) return;
  const Instant start = recorder_->started();
  recorder_->delays(start, sync_->signal_delay_ms, sync_->device_delay_ms);
  for (const auto& [address, held] : recorded_a_) recorder_->osc(start, held.first, held.second);
  // Then the controllers' state, so that the take starts where the hands were.
  for (const auto& [origin, message] : seeds_.seed()) {
    if (auto unit = takes::midi_unit(message.address)) note_port(start, unit->device, origin);
    recorder_->osc(start, origin, message);
  }
}

void Loop::note_port(Instant at, std::string_view device, const takes::Origin& origin) {
  if (!recorder_ || ports_noted_.contains(device)) return;
  // The MIDI inputs open now, as (device, port) rows.
  for (const auto& [name, port] : opened_->present[0].get()) {
    if (name != device) continue;
    recorder_->port(at, origin, port);
    ports_noted_.emplace(device);
    return;
  }
}

void Loop::record_live(const Message& message, std::string_view channel, const Origin& from, Instant at) {
  takes::Origin origin;
  origin.name = local_id(channel);
  if (const auto* net = std::get_if<FromNet>(&from)) {
    origin.addr = net->sender;
    // A message from the network is recorded when it came in, not when a
    // held-up router got to it: what came apart stays apart in the take.
    if (net->arrived && *net->arrived < at) at = *net->arrived;
  }
  if (auto unit = takes::midi_unit(message.address)) {
    // Every MIDI unit moves the seeds, recording or not; they say whether
    // the take keeps it.
    note_port(at, unit->device, origin);
    if (seeds_.unit(unit->device, unit->ump, message, origin) && recorder_) recorder_->osc(at, origin, message);
  } else if (recorder_) {
    recorder_->osc(at, origin, message);
  }
  // Clock signals are made again at replay and actions fire once: neither is held.
  const std::string& address = message.address;
  if (takes::is_skipped(address) || takes::is_event(address) || address.starts_with("/zelmor/action/")) return;
  auto [it, added] = recorded_a_.try_emplace(address, origin, message);
  if (!added) it->second = {std::move(origin), message};
}


void Loop::follow_steady(Instant now) {
  if (steady_at_ && now - *steady_at_ < 100ms) return;
  // A busy video side leaves the flags as they are until the next turn.
  std::optional<std::vector<std::string>> names = video_live_->try_names();
  if (!names) return;
  SteadyTakers takers;
  takers.names = std::move(*names);
  takers.router = &router_;
  // The mapping that follows the hub's own signals takes what its rows name.
  for (const control::mapping::Saved& m : sync_->mappings)
    if (m.name == "local" && m.model == "local") {
      takers.local_rows = &m.rows;
      break;
    }
  if (setup_.console) {
    const auto& watch = setup_.console->watch;
    takers.all = watch && !watch->empty();
    if (const auto* rings = setup_.console->tap->rings()) takers.rings = &rings->osc;
  }
  steady::publish(*wanted_, steady::decide(takers));
  steady_at_ = now;
}

// The follows hand the mix worker fresh plans of the sync settings in force
// with the live values laid over them, only trying its locks: a busy one
// leaves the follow pending for the next turn, which builds the plan afresh.
// The plane hears of a changed list of live values whether or not there is
// an audio engine.
void Loop::mix_follows() {
  std::vector<std::pair<std::string, bool>> held = engine_->held_mutes();
  if (held != mix_held_) {
    mix_held_ = held;
    if (setup_.console) setup_.console->tap->control(event::InLive{std::move(held)});
  }
  mix_follow_pending_ = false;
  if (!setup_.audio) return;
  // A switch whose moment has come but that this thread has not put in
  // force yet: the worker plays the switch's own plan.
  if (armed_ && armed_->sync && armed_->due <= Clock::now()) {
    mix_follow_pending_ = !setup_.audio->try_mix(engine_->compose_entering(mix_plan(*armed_->sync)));
    return;
  }
  // With no switch armed, the mix as it will stand on the engine's next
  // firing line is armed for that line, so a swap is heard exactly on it.
  engine_->compose_into(composed_);
  const bool handed = setup_.audio->try_mix(composed_);
  auto plans = armed_plans();
  bool armed = true;
  if (plans || arming_) {
    arming_ = plans.has_value();
    armed = setup_.audio->try_arm(plans);
  }
  mix_follow_pending_ = !handed || !armed;
}

void Loop::monitor_follows() {
  monitor_follow_pending_ = false;
  // The sends as the engine holds them, those carried as values included.
  if (setup_.audio && !setup_.audio->try_monitor(engine_->compose_monitor(
                          monitor_plan_with(engine_->plan(), *sync_, *sync_, engine_->sums()))))
    monitor_follow_pending_ = true;
  std::vector<std::string> soloed = engine_->soloed();
  if (soloed != monitor_names_) {
    monitor_names_ = soloed;
    if (setup_.console) setup_.console->tap->control(event::Soloed{std::move(soloed)});
  }
}

void Loop::out_follows() {
  std::vector<std::pair<std::string, bool>> held = engine_->held_outputs();
  if (setup_.audio) out_follow_pending_ = !setup_.audio->try_outputs(held);
  if (held != out_held_) {
    out_held_ = held;
    if (setup_.console) setup_.console->tap->control(event::OutLive{std::move(held)});
  }
}

void Loop::switch_by(Instant now) {
  if (!armed_ || armed_->due > now) return;
  Switch s = std::move(*armed_);
  armed_.reset();
  if (logger::enabled(logger::Level::Debug, hub_target))
    logger::debug(hub_target, "router: vibe switched on its line");
  Left left{inputs_, router_.statics(), dest_rules_, sync_, s.due};
  take_setup(std::move(s.sync), s.dests, now);
  left_ = std::move(left);
}

void Loop::swap_left() {
  if (!left_) return;
  std::swap(inputs_, left_->inputs);
  router_.swap_statics(left_->statics);
  std::swap(dest_rules_, left_->dest_rules);
  std::swap(sync_, left_->sync);
  const auto specs = readers();
  for (Tape& t : tapes_) t.tape.set_specs(specs);
}

void Loop::follow_action_states(Instant now) {
  if (!states_dirty_) return;
  if (states_at_ && now - *states_at_ < states_coalesce) return;
  states_dirty_ = false;
  states_at_ = now;
  auto states = engine_->states();
  std::vector<Message> made;
  for (const auto& s : states) {
    auto old = std::find_if(action_states_.begin(), action_states_.end(), [&](const auto& o) { return o.name == s.name; });
    if (old == action_states_.end() || old->active != s.active) {
      made.push_back(Message("/zelmor/action/" + s.name + "/active", {Value(static_cast<std::int32_t>(s.active))}));
    }
    if (old == action_states_.end() || old->armed != s.armed) {
      made.push_back(Message("/zelmor/action/" + s.name + "/armed", {Value(static_cast<std::int32_t>(s.armed))}));
    }
  }
  action_states_ = std::move(states);
  for (Message& m : made) {
    Unit unit{std::move(m), std::nullopt, false};
    for (std::size_t reader = 0; reader < 3; ++reader) deliver_where(unit, reader);
  }
  if (setup_.console) {
    control::swap::VideoLive snapshot = engine_->video_live();
    if (snapshot != video_sent_) {
      video_sent_ = snapshot;
      setup_.console->tap->control(event::VideoLive{std::move(snapshot)});
    }
  }
}

}  // namespace zelmor::router
