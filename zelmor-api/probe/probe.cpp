// The descriptions from which JSON and the schema come.
#include "zelmor-api/probe/probe.hpp"

#include "ovanti-serial/define.hpp"

namespace zelmor_api::probe {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ProbeKind>) {
  return enumeration<ProbeKind>(
      "ProbeKind", "What `probe_start` opens.",
      value(ProbeKind::device, "device",
            "Audio devices (`list_input_devices`): one with inputs is read, an\noutput tapped."),
      value(ProbeKind::app, "app", "Apps' sound (`list_apps`), each tapped."),
      value(ProbeKind::ndi, "ndi",
            "NDI senders' sound (`list_video_sources`' NDI senders, `ndi:…`),\neach received audio only; a "
            "reading says its channels once it is\nconnected."));
}
OVANTI_DEFINE(ProbeKind)

constexpr auto describe(type<ProbeState>) {
  using S = ProbeState;
  return enumeration<S>(
      "ProbeState", "Where one probe is.",
      value(S::opening, "opening", "Being opened (a device can take a second)."),
      value(S::open, "open", "Open: its `peak` and `rms` are live."),
      value(
          S::needs_permission, "needs_permission",
          "Opening it needs a permission the system has not given (never asked,\nor refused): not opened, so "
          "nothing is asked. `permission` says which."),
      value(S::failed, "failed", "It could not be opened: `error` says why."),
      value(S::skipped, "skipped", "Past [`PROBE_MAX`]: not opened."));
}
OVANTI_DEFINE(ProbeState)

constexpr auto describe(type<ProbeReading>) {
  using R = ProbeReading;
  return record<R>(
      "ProbeReading", "One probe's reading.",
      field("source", &R::source,
            "What `add_input` would take as `source`: a device's name, an app's\n`app:…`, an NDI sender's "
            "`ndi:…`."),
      field("state", &R::state, ""), field("peak", &R::peak, "Peak over the last tenth of a second, 0..1."),
      field("rms", &R::rms, "RMS over the same, 0..1."),
      field("permission", &R::permission, "The permission it needs ([`ProbeState::NeedsPermission`]).")
          .defaulted()
          .omit_if_absent(),
      field("error", &R::error, "Why it failed ([`ProbeState::Failed`]).").defaulted().omit_if_absent(),
      field("channels", &R::channels,
            "How many channels it sends, once it said (an NDI sender's, once\nconnected): what `add_input "
            "{device_channels}` picks from.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ProbeReading)

constexpr auto describe(type<Listener>) {
  return record<Listener>(
      "Listener", "An OSC address the hub knows something listens on (or does not).",
      field("name", &Listener::name, "Who: an announced device's name, or a destination's."),
      field("address", &Listener::address, "`host:port`, as an output's address would be typed."),
      field("listening", &Listener::listening, "Something answers there."),
      field(
          "how", &Listener::how,
          "How the hub knows, for a human (`said hello`, `sent to, nothing\nrefused`, `port unreachable`)."));
}
OVANTI_DEFINE(Listener)

constexpr auto describe(type<ProbeLevels>) {
  return record<ProbeLevels>(
      "ProbeLevels", "The probe now: what `probe_start`, `probe_levels` and `probe_stop`\nanswer.",
      field("kind", &ProbeLevels::kind,
            "What is being probed; absent: nothing (stopped, or closed after\n[`PROBE_IDLE_MS`]).")
          .defaulted()
          .omit_if_absent(),
      field("probes", &ProbeLevels::probes, "Every candidate of the kind, in its list's order."),
      field("listening", &ProbeLevels::listening, "The OSC addresses the hub knows about, probing or not."));
}
OVANTI_DEFINE(ProbeLevels)

}  // namespace zelmor_api::probe
