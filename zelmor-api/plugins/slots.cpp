// The descriptions of slots, chains and delay compensation.
#include "ovanti-serial/define.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor_api::plugins {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ChainPoint>) {
  using C = ChainPoint;
  return record<C>(
      "ChainPoint", "Where a chain sits: exactly one of the three.",
      field("channel", &C::channel, "An audio channel, `hub·channel`: before its gain.")
          .defaulted()
          .omit_if_absent(),
      field("mix", &C::mix, "A mix, after its sum: `main` (what destinations get) or\n`replays`.")
          .defaulted()
          .omit_if_absent(),
      field("output", &C::output, "An output, after the mix: a destination that is sent audio, by its\nname.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ChainPoint)

constexpr auto describe(type<PluginSlot>) {
  using S = PluginSlot;
  return record<S>(
      "PluginSlot", "One plugin slot: where it sits, what it holds, its parameters.",
      field("name", &S::name, "The slot's name (what the plugin methods take)."),
      field("channel", &S::channel, "The audio channel it sits on, `hub·channel` (else `mix` or\n`output`).")
          .defaulted()
          .omit_if_absent(),
      field("mix", &S::mix, "The mix it sits on (`main`, `replays`), after the sum.")
          .defaulted()
          .omit_if_absent(),
      field("output", &S::output,
            "The output it sits on (a destination's name, or\n[`monitor_output`] of a monitor device), after "
            "the mix.")
          .defaulted()
          .omit_if_absent(),
      field("bypass", &S::bypass, "Bypassed: the audio passes it untouched and it does not run.")
          .defaulted()
          .omit_if_false(),
      field("plugin", &S::plugin, ""), field("status", &S::status, ""),
      field("error", &S::error, "").defaulted().omit_if_absent(),
      field("params_waiting", &S::params_waiting,
            "Its parameter queue was full (the audio thread fell behind): the\nnewest changes wait and go in "
            "as it drains.")
          .defaulted()
          .omit_if_false(),
      field("kept_as_params", &S::kept_as_params,
            "Its plugin gives no state: the routing keeps its settings as its\nparameters' values, put back "
            "when it loads.")
          .defaulted()
          .omit_if_false(),
      field("latency_samples", &S::latency_samples,
            "What it reports, in samples; on a channel it counts in the\nchannel's alignment "
            "([`HubState::derive`](super::HubState::derive))."),
      field("latency_ms", &S::latency_ms, "The same, in whole ms (rounded)."),
      field("params", &S::params, "Its parameters (hidden ones left out)."),
      field("editor", &S::editor, "Its own editor is open in a window (`plugin_editor`).")
          .defaulted()
          .omit_if_false(),
      field("touched", &S::touched, "The parameter last touched in its own editor (Learn takes it).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(PluginSlot)

constexpr auto describe(type<PluginChain>) {
  using C = PluginChain;
  return record<C>(
      "PluginChain",
      "One chain, summed up: its slots in processing order and their latency\n(derived from "
      "`HubState.plugins`).",
      field("point", &C::point, "").flatten(),
      field("slots", &C::slots, "Its slots' names, in processing order."),
      field(
          "latency_samples", &C::latency_samples,
          "The latency of its running slots (not bypassed, not missing), in\nsamples, and in whole ms (each "
          "slot rounded, as the alignment\ncounts it)."),
      field("latency_ms", &C::latency_ms, ""));
}
OVANTI_DEFINE(PluginChain)

constexpr auto describe(type<OutputDelay>) {
  using D = OutputDelay;
  return record<D>(
      "OutputDelay",
      "One audio output's plugin delay compensation: its\npath's latency (the chain of the mix it hears plus "
      "its own; the input\nchains are aligned before the mix, alike for every output) and the\ndelay added "
      "so "
      "every output leaves with the slowest.",
      field("output", &D::output, "A destination's name, or `monitor:<device>`."),
      field("mix", &D::mix, "The mix it hears (`main`, or the monitor's mix)."),
      field("latency_samples", &D::latency_samples,
            "Its path's running plugin latency, in samples and in ms (each slot\nrounded, as the alignment "
            "counts it)."),
      field("latency_ms", &D::latency_ms, ""),
      field("delay_samples", &D::delay_samples,
            "The delay added to it, in samples (exact) and in ms (rounded)."),
      field("delay_ms", &D::delay_ms, ""),
      field("status", &D::status,
            "Why it is not fully compensated (it would need more than\n[`MAX_COMPENSATION_MS`]).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(OutputDelay)

}  // namespace zelmor_api::plugins
