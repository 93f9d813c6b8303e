// What the router turn asks of subsystems that run beside it: the live
// control engine, the mix worker, the recorder and the MIDI outputs (the
// plug-in binds are binds.hpp) (the mesh and the live video cell come with the shared I/O
// state, shared_io/shared_io.hpp). Each is a small interface with the least
// behaviour (nothing bound, nothing armed, nothing recorded, no plug-in)
// until its subsystem is built and plugs its own in.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-mix/plan.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-rt/sync.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/midi/midi_out/output.hpp"
#include "ovanti-zelmor/live/router/cmd.hpp"
#include "ovanti-zelmor/live/router/live.hpp"
#include "ovanti-zelmor/live/router/rtp_targets.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "ovanti-zelmor/takes/takes/control.hpp"
#include "ovanti-zelmor/takes/takes/seed.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::router {

// The live control engine: actions by OSC, timed actions, action states,
// and the live values held over the saved mix. Without controllers bound,
// a solo sent by the control plane is the only live value it gets.
class LiveEngine {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  struct ActionState {
    std::string name;
    std::uint8_t active = 0;
    std::uint8_t armed = 0;
    bool operator==(const ActionState&) const = default;
  };
  virtual ~LiveEngine() = default;
  // Runs a named action with a value; false when the name is no action.
  virtual bool osc(std::string_view action, float value, Instant at) {
    (void)action, (void)value, (void)at;
    return false;
  }
  // The earliest pending timed action.
  virtual std::optional<Instant> next_due() const { return std::nullopt; }
  virtual void tick(Instant now) { (void)now; }
  virtual void set_armed(std::optional<std::string> name, Instant now) { (void)name, (void)now; }
  // Takes the sync settings in force: its mix plan becomes the base plan,
  // and the live values it no longer holds over are let go.
  virtual void set_sync(const SyncState& sync);
  // Soloes a channel of the base plan by its id, or lets its solo go;
  // whether that changed anything.
  virtual bool set_solo(std::string_view id, bool on);
  // The base plan's channels soloed now, in plan order.
  virtual std::vector<std::string> soloed() const;
  // The channels whose mute is held live, (id, held mute), in id order.
  virtual std::vector<std::pair<std::string, bool>> held_mutes() const { return live_mix_.held_mutes(); }
  // The outputs whose mute is held live over a different saved one,
  // (output name, held mute), in name order.
  virtual std::vector<std::pair<std::string, bool>> held_outputs() const {
    return {live_outs_.begin(), live_outs_.end()};
  }
  // The base plan with the live values laid over it.
  virtual ovanti_mix::MixPlan composed() const { return live_mix_.compose(plan_); }
  // A plan that enters on a switch, with the live values that survive it.
  virtual ovanti_mix::MixPlan compose_entering(ovanti_mix::MixPlan entering) const {
    return live_mix_.compose_entering(plan_, std::move(entering));
  }
  // A monitor plan with the live sends into the user mixes laid over it;
  // this engine holds none.
  virtual ovanti_mix::MonitorPlan compose_monitor(ovanti_mix::MonitorPlan plan) const { return plan; }
  virtual void rename_shader(std::string_view mix, std::string_view from, std::string_view to) {
    (void)mix, (void)from, (void)to;
  }
  // Keeps a plug-in parameter's value when the engine knows that slot and
  // parameter; a plain value as the plug-in takes it.
  virtual void store_param(std::uint64_t slot, std::uint32_t index, double plain) {
    (void)slot, (void)index, (void)plain;
  }
  // Lets go of an output the engine holds; whether it held it.
  virtual bool release_output(std::string_view dest) {
    auto held = live_outs_.find(dest);
    if (held == live_outs_.end()) return false;
    live_outs_.erase(held);
    return true;
  }
  // Lets go of the live mute of a channel of `main`; whether one was held.
  virtual bool let_go_input(std::string_view id) { return live_mix_.let_go(id, LiveMix::Param::mute); }
  // Tells the control surfaces that their looks may have moved (only tries
  // the surface registry; a busy one is retried by the engine).
  virtual void refresh_surfaces() {}
  // The bound actions' states, ordered by name.
  virtual std::vector<ActionState> states() const { return {}; }

 protected:
  ovanti_mix::MixPlan plan_;
  LiveMix live_mix_;
  std::map<std::string, bool, std::less<>> live_outs_;
};

// What a send path has to say (`reach::Log`), written to the hub's log
// under `log_target`, which must outlive it (a literal).
reach::Log reach_log(std::string_view log_target);

// The mix worker's link: RTP targets, armed plans and the counts the report
// reads. Absent while the hub runs no audio engine. Every call only tries
// the worker's lock.
class MixWorkerLink {
 public:
  virtual ~MixWorkerLink() = default;
  // Hands over the targets of the delayed program stream; false when its
  // lock was busy. An address that has a static stream is not sent the program.
  virtual bool try_targets(const std::vector<RtpTarget>& targets) = 0;
  // Hands over the static streams' targets; false when their lock was busy.
  virtual bool try_statics(const std::vector<StaticTarget>& targets) {
    (void)targets;
    return true;
  }
  virtual std::uint64_t packets() const = 0;
  virtual std::uint64_t overflows() const = 0;
  // Hands over the plans of the armed switch (none: disarmed); false when
  // the lock was busy.
  virtual bool try_arm(const std::optional<Switch>& armed) {
    (void)armed;
    return true;
  }
  // Hands over the plans of the sync settings in force; false when the
  // lock was busy (the plan is dropped and made again next turn).
  virtual bool try_mix(ovanti_mix::MixPlan plan) {
    (void)plan;
    return true;
  }
  virtual bool try_monitor(ovanti_mix::MonitorPlan plan) {
    (void)plan;
    return true;
  }
  // Hands over the live output mutes, (output name, held mute); false when
  // the outputs' lock was busy.
  virtual bool try_outputs(const std::vector<std::pair<std::string, bool>>& held) {
    (void)held;
    return true;
  }
  // Hands over the device delay (ms) that the outputs keeping to it are
  // read late by; `follow` names the devices that follow the music instead.
  // False when the outputs' lock was busy.
  virtual bool try_outputs(const std::map<std::string, config::DeviceFollow, std::less<>>& follow,
                           std::uint32_t delay_ms) {
    (void)follow, (void)delay_ms;
    return true;
  }
  // The static streams' senders at `now`, by address, for the destinations'
  // status; none when their lock was busy.
  virtual std::optional<std::map<ovanti_platform::host::SockAddr, reach::Reach>> reach_with(
      reach::Instant now) {
    (void)now;
    return std::map<ovanti_platform::host::SockAddr, reach::Reach>{};
  }
  // Forgets the errors of the static destinations' RTP paths; false when
  // their lock was busy.
  virtual bool try_forget_static_errors() { return true; }
};

// The take being written and the recording control's slot that holds it;
// the router only tries the slot's lock, and every write into the take is
// offered without waiting (a full queue counts a drop in the recorder).
using Recorder = takes::Recorder;
using RecorderSlot = takes::Cell;

// The MIDI destinations: the output ports the destination rows name.
using MidiOutputs = midi_out::Outputs;

}  // namespace zelmor::router
