// The router loop's commands from the plane and the settings they put in
// force: sync settings, gains, destinations and their resolved hosts.
#include "ovanti-zelmor/live/router/loop/hub.hpp"

#include <algorithm>

#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/live/router/loop/loop_common.hpp"

namespace zelmor::router {

using namespace loop_detail;

void Loop::registration_changed() {
  action_states_.clear();
  states_dirty_ = true;
  sync_rtp();
  if (setup_.console) {
    setup_.console->tap->control(event::Devices{router_.device_infos()});
  }
}

void Loop::sync_rtp() {
  if (!setup_.audio) {
    rtp_pending_ = false;
    return;
  }
  // The static streams first: the program's targets then leave out the
  // addresses that have one of their own.
  const bool statics = setup_.audio->try_statics(
      static_targets(dests_, sync_->crossings, [&](const config::DestConfig& d) {
        std::optional<ovanti_platform::host::IpAddr> ip;
        for (const auto& s : router_.statics()) {
          if (s.name == d.name && s.resolved && s.addr) ip = s.addr->ip;
        }
        return ip;
      }));
  std::vector<RtpTarget> targets = program_targets(router_.statics(), dests_);
  for (const auto& [name, d] : router_.devices()) {
    if (d.rtp_port) targets.push_back(SockAddr{d.addr.ip, d.rtp_port});
  }
  const bool program = setup_.audio->try_targets(targets);
  const bool delays = setup_.audio->try_outputs(sync_->follow, sync_->device_delay_ms);
  rtp_pending_ = !statics || !program || !delays;
}

void Loop::command(RouterCmd cmd, Instant now) {
  states_dirty_ = true;
  const bool due_switch = armed_ && armed_->due <= now;
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Sync>) {
          if (due_switch) {
            armed_->sync = c.sync;
            if (c.dests) armed_->dests = c.dests;
          } else {
            take_setup(c.sync, c.dests, now);
          }
        } else if constexpr (std::is_same_v<C, command::Dests>) {
          if (due_switch) {
            armed_->dests = c.dests;
          } else if (c.dests) {
            set_dests(*c.dests);
          }
        } else if constexpr (std::is_same_v<C, command::Arm>) {
          switch_by(now);
          engine_->set_armed(c.armed && c.armed->sync ? c.armed->sync->armed_name : std::nullopt, now);
          armed_ = c.armed;
          if (setup_.audio) {
            auto plans = armed_plans();
            arming_ = plans.has_value();
            if (!setup_.audio->try_arm(plans)) mix_follow_pending_ = true;
          }
        } else if constexpr (std::is_same_v<C, command::Watch>) {
          if (setup_.console) setup_.console->watch = std::move(c.watched);
        } else if constexpr (std::is_same_v<C, command::Resolve>) {
          logger::info(hub_target, "console: re-resolving destinations");
          if (setup_.kick) setup_.kick->kick();
          router_.ask_again();
          for (auto& [addr, conn] : reach_) conn->forget_errors();
          if (setup_.audio) (void)setup_.audio->try_forget_static_errors();
          status_dirty_ = true;
        } else if constexpr (std::is_same_v<C, command::Inlet>) {
          binds_.set_inlet(c.slot, std::move(c.inlet));
        } else if constexpr (std::is_same_v<C, command::Param>) {
          // Set by the plane: sent, not reported back as heard.
          (void)binds_.send(c.slot, c.index, c.value);
          engine_->store_param(c.slot, c.index, c.value);
        } else if constexpr (std::is_same_v<C, command::Solo>) {
          if (engine_->set_solo(c.name, c.on)) monitor_follows();
        } else if constexpr (std::is_same_v<C, command::ReleaseDest>) {
          if (engine_->release_output(c.name)) {
            engine_->refresh_surfaces();
            out_follows();
          }
        } else if constexpr (std::is_same_v<C, command::ReleaseInput>) {
          if (engine_->let_go_input(c.name)) {
            engine_->refresh_surfaces();
            mix_follows();
          }
        } else if constexpr (std::is_same_v<C, command::RenameShader>) {
          engine_->rename_shader(c.mix, c.from, c.to);
        } else if constexpr (std::is_same_v<C, command::Gains>) {
          set_gains(c.gains, due_switch, now);
        }
      },
      cmd);
}

void Loop::set_gains(const std::vector<command::Gain>& gains, bool due_switch, Instant now) {
  // A switch whose moment has come takes the gains into its own settings.
  if (due_switch) {
    if (!armed_->sync) return;
    auto next = std::make_shared<SyncState>(*armed_->sync);
    for (const command::Gain& g : gains) put_gain(*next, g);
    armed_->sync = std::move(next);
    return;
  }
  if (gains_as_values(gains)) return;
  // The settings in force are edited in place once they are the router's
  // own copy (made here, not const); the first edit after new settings
  // makes that copy, and the input view that points into them anew.
  if (!sync_owned_ || sync_.use_count() != 1) {
    sync_ = std::make_shared<SyncState>(*sync_);
    sync_owned_ = true;
    inputs_ = Applying::make(sync_->applying_from());
  }
  auto& sync = const_cast<SyncState&>(*sync_);
  for (const command::Gain& g : gains) put_gain(sync, g);
  engine_->set_gains(sync, gains);
  states_dirty_ = true;
  (void)now;
  mix_follows();
  // The monitor sums are made of the user mixes' and `replays`' gains, the
  // channels' slots and the live sends, none of which a gain in `main`
  // moves: such an edit leaves the monitor plan as it stands.
  const bool monitored = std::ranges::any_of(gains, [](const command::Gain& g) { return g.mix != "main"; });
  if (monitored || monitor_follow_pending_) monitor_follows();
}

// A gain of `main` moves one input of the plan and nothing the monitor sums
// read: with no switch armed and the worker holding the plan this thread
// handed last, the engine's plan takes it in place and the worker the value,
// resolved to its place here, with no plan or settings copied. The settings
// in force keep `main`'s gains as the plane sent them last: only a new plan
// is made from them, and new settings bring the edited gains.
//
// A gain of `replays` or a user mix moves one send of the monitor plan in
// the same way: the engine's sums take it (the monitor plans are made from
// them from then on) and the worker the value, for the mix's slot and the
// channel's.
bool Loop::value_to_worker(const ovanti_mix::ValueEdit& edit) {
  if (!setup_.audio || armed_ || arming_) return false;
  const bool send = edit.param == ovanti_mix::ValueEdit::Param::send;
  if (send ? monitor_follow_pending_ : mix_follow_pending_) return false;
  return setup_.audio->try_value(edit);
}

bool Loop::gains_as_values(const std::vector<command::Gain>& gains) {
  if (!setup_.audio || armed_ || arming_ || mix_follow_pending_) return false;
  if (!std::ranges::all_of(gains, [&](const command::Gain& g) {
        return g.mix == "main" || (!monitor_follow_pending_ && engine_->carries_send(g));
      }))
    return false;
  bool mix_handed = true, monitor_handed = true;
  for (const command::Gain& g : gains) {
    if (g.mix == "main") {
      if (auto edit = engine_->set_main_gain(*sync_, g)) mix_handed = value_to_worker(*edit) && mix_handed;
    } else {
      // A send that resolves to nothing the worker sums goes, as before,
      // with a whole monitor plan (the same one).
      auto edit = engine_->set_send_gain(*sync_, g);
      monitor_handed = edit && value_to_worker(*edit) && monitor_handed;
    }
  }
  engine_->refresh_surfaces();
  states_dirty_ = true;
  // A value the worker could not take goes with the whole plan, which holds it.
  if (!mix_handed) mix_follows();
  if (!monitor_handed || monitor_follow_pending_) monitor_follows();
  return true;
}

void Loop::set_sync(std::shared_ptr<const SyncState> sync, Instant now) {
  sync_ = std::move(sync);
  sync_owned_ = false;
  engine_->set_sync(*sync_);
  for (const RouteWrite& w : engine_->take_video_writes()) write_route(w);
  states_dirty_ = true;
  std::vector<zelmor_video::live::hub::VideoWrite> held = std::exchange(video_held_, {});
  for (const zelmor_video::live::hub::VideoWrite& w : held) write_video(w);
  video_live_->set_aligned(sync_->aligned_ms());
  inputs_changed(now);
  if (recorder_) recorder_->delays(now, sync_->signal_delay_ms, sync_->device_delay_ms);
  sync_rtp();
}

void Loop::write_video(const zelmor_video::live::hub::VideoWrite& write) {
  // Behind held writes a newer one waits its turn: landing first, it would
  // be overwritten by an older value when those are offered again.
  if (!video_held_.empty() || !video_live_->try_write(write)) video_held_.push_back(write);
}

void Loop::write_osc(std::string_view address, float value) {
  if (osc_held_.empty() && video_live_->osc(address, value)) return;
  // While the cells are busy (a new setup registering them) only the latest
  // value of each address waits: it is where the sender left it.
  auto held = osc_held_.find(address);
  if (held == osc_held_.end()) osc_held_.emplace(std::string(address), value);
  else held->second = value;
}

void Loop::inputs_changed(Instant now) {
  inputs_ = Applying::make(sync_->applying_from());
  std::map<std::uint16_t, std::uint32_t> wanted;
  for (const zelmor::inputs::Applied& a : inputs_.applied) {
    if (a.port) wanted[*a.port] = a.key;
  }
  if (ports_ && !ports_->follow(wanted, now)) ports_wanted_ = std::move(wanted);
  else ports_wanted_.reset();
  replaced_.clear();
  for (const Playing& replay : sync_->replays)
    for (const std::string& channel : replay.swaps) replaced_.emplace_back(channel, replay.hub);
  // Signals already waiting are timed anew: by the new delays, and by their
  // channel's offset as it stands now.
  auto specs = readers();
  for (Tape& t : tapes_) {
    t.tape.set_specs(specs);
    const auto entry = std::ranges::find_if(inputs_.applied,
                                            [&](const zelmor::inputs::Applied& a) { return a.key == t.key; });
    if (entry != inputs_.applied.end())
      t.tape.upstream().set(ovanti_base::Duration::from_millis(entry->offset_ms));
  }
  // The tapes of channels that are gone go once every reader has taken what
  // they held; their losses stay counted in `tape_drops_`.
  std::erase_if(tapes_, [&](const Tape& t) {
    const bool gone = std::ranges::none_of(inputs_.applied,
                                           [&](const zelmor::inputs::Applied& a) { return a.key == t.key; });
    if (!gone || !t.tape.drained()) return false;
    tape_drops_ += t.tape.dropped();
    return true;
  });
  mix_follows();
  monitor_follows();
}

void Loop::take_setup(std::shared_ptr<const SyncState> sync,
                      const std::shared_ptr<const std::vector<config::DestConfig>>& dests, Instant now) {
  // The static streams are worked out once, from both: destinations looked
  // up in settings that do not know their mix yet would start a fade.
  if (dests) set_dests(*dests, !sync);
  if (sync) set_sync(std::move(sync), now);
}

void Loop::set_dests(const std::vector<config::DestConfig>& dests, bool rtp) {
  action_states_.clear();
  states_dirty_ = true;
  auto left = router_.set_statics(routing::dest_rows(dests));
  if (!left) {
    logger::warn(hub_target, "destinations not applied: {}", left.error().to_string());
    return;
  }
  dests_ = dests;
  prepare_dest_rules();
  midi_outputs_->sync(dests_);
  set_audio_outs();
  for (const SockAddr& gone : *left) {
    reach_.erase(gone);
    dest_state_.erase(gone);
  }
  sync_hosts();
  if (rtp) sync_rtp();
  out_follows();
  status_dirty_ = true;
}

void Loop::prepare_dest_rules() {
  dest_rules_.clear();
  for (const auto& s : router_.statics()) {
    std::vector<zelmor::inputs::Rewrite> rewrites;
    for (const dest_table::Rewrite& r : s.rewrites.rules) {
      rewrites.push_back(zelmor::inputs::to_rewrite(r));
    }
    dest_rules_.push_back(zelmor::inputs::rules_of(rewrites));
  }
}

void Loop::sync_hosts() {
  if (!setup_.hosts) return;
  std::vector<dest_table::HostQuery> list = router_.static_hostnames();
  auto guard = setup_.hosts->try_lock();
  if (!guard) {
    hosts_pending_ = true;
    return;
  }
  const bool changed = **guard != list;
  **guard = std::move(list);
  guard.reset();
  hosts_pending_ = false;
  // New names are looked up at once rather than at the next pass.
  if (changed && setup_.kick) setup_.kick->kick();
}

void Loop::apply_resolved(resolve::Batch batch) {
  bool changed = false;
  for (resolve::Resolved& r : batch) {
    const dest_table::StaticDest* before = nullptr;
    for (const auto& s : router_.statics()) {
      if (s.name == r.name) {
        before = &s;
        break;
      }
    }
    // An answer for a host the destination no longer has finds nothing.
    if (before && (before->midi || before->host != r.host)) before = nullptr;
    const std::optional<reach::Lookup> was = before ? std::optional(before->lookup) : std::nullopt;
    const std::string host = before ? before->host : std::string();
    if (!before) {
      status_dirty_ = true;
      continue;
    }
    if (auto moved = router_.set_lookup(r.name, r.host, r.addr)) {
      logger::info(hub_target, "destination {} now at {}", r.name, moved->to_string());
      changed = true;
    } else if (r.addr) {
      if (was == reach::Lookup::failed) logger::info(hub_target, "destination {} resolves again", r.name);
    } else if (was != reach::Lookup::failed) {
      // Once per failure run: a destination already not resolving is warned
      // about again only after it resolves or is asked again.
      logger::warn(hub_target, "destination {}: {} doesn't resolve; retrying every {} s", r.name, host, 5);
    }
    status_dirty_ = true;
  }
  if (changed) sync_rtp();
}

void Loop::retry_held() {
  if (setup_.console) {
    shared_io::Present& ports = opened_->present[1];
    if (present_generation_ != ports.generation()) {
      if (auto got = ports.try_get()) {
        present_generation_ = got->first;
        present_ports_ = std::move(got->second);
      }
    }
  }
  if (!video_held_.empty()) {
    std::vector<zelmor_video::live::hub::VideoWrite> held = std::exchange(video_held_, {});
    for (const zelmor_video::live::hub::VideoWrite& w : held) write_video(w);
  }
  if (!osc_held_.empty()) {
    auto held = std::exchange(osc_held_, {});
    for (const auto& [address, value] : held) write_osc(address, value);
  }
  if (rtp_pending_) sync_rtp();
  if (hosts_pending_) sync_hosts();
  if (out_follow_pending_) out_follows();
}

}  // namespace zelmor::router
