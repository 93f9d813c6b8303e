// What the router turn asks of subsystems that run beside it (the live
// control engine is its own, engine.hpp; the plug-in binds are binds.hpp):
// the mix worker, the recorder and the MIDI outputs (the mesh and the live video cell come with the shared I/O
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

#include "ovanti-mix/link.hpp"
#include "ovanti-mix/plan.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-rt/sync.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/midi/midi_out/output.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/live/router/engine/engine.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/seed.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::router {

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
  // Hands over the plans to put in force at a host time: an armed switch's,
  // or the mix as it will stand on the live engine's next firing line
  // (none: disarmed); false when the lock was busy.
  virtual bool try_arm(const std::optional<ovanti_mix::ArmedPlans>& armed) {
    (void)armed;
    return true;
  }
  // Hands over the plans of the sync settings in force; false when the
  // lock was busy (the plan is dropped and made again next turn).
  virtual bool try_mix(const ovanti_mix::MixPlan& plan) {
    (void)plan;
    return true;
  }
  virtual bool try_monitor(const ovanti_mix::MonitorPlan& plan) {
    (void)plan;
    return true;
  }
  // Hands over one gain or pan of the plan handed last, as a value; false
  // when the worker cannot take it so (the caller hands the whole plan).
  virtual bool try_value(const ovanti_mix::ValueEdit& edit) {
    (void)edit;
    return false;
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
