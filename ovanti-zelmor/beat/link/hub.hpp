// The beat clock as the hub's start-up starts it: one generator for the life
// of the process, its signals queued for the router to take.
//
// `hub.cpp` joins Link on every interface, or, without real devices where the
// namespace reaches more than loopback, on loopback alone, its listener
// hearing the group there only).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/beat/link/signals.hpp"

namespace zelmor::link {

// Where the generator's signals go: the router's channel of generated
// signals; false when one was dropped.
using Push = std::function<bool(Stamped)>;

// The control plane's sender of the hub's link commands (tempo, playing,
// start, a vibe's tempo), the store's `link_tx`: the
// generator takes its commands at its next turn; once no generator can run,
// every send is refused as closed.
ovanti_rt::Sender<LinkCmd> plane_commands();

// Starts the generator with the configured tempo and quantum, its status
// reported to `tap`. Link is joined on every interface when real devices
// are allowed or the network namespace holds loopback alone; elsewhere, so
// that its datagrams cannot leak from a test, on loopback alone, and the
// hub says so. A join that fails is logged and start-up goes on, as with
// any generator that fails. Without a running generator, `plane_commands()`
// refuses every command. The take being recorded, when `recording` is
// given, gets the clock's timeline; with `band`, the hub's meshes, the
// clock follows or leads the band's timeline.
ovanti_base::Result<void> start_for_hub(double tempo, double quantum, Push push,
                                        std::shared_ptr<StatusTap> tap = nullptr,
                                        std::shared_ptr<TakeTimeline> recording = nullptr,
                                        std::shared_ptr<Band> band = nullptr);
// Ends the generator's thread, leaving the Link session with a goodbye.
void stop_for_hub();

}  // namespace zelmor::link
