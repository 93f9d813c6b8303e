// The descriptions from which JSON and the schema come.
#include "zelmor-api/monitor/devices.hpp"

#include "ovanti-serial/define.hpp"

namespace zelmor_api::monitor {
using namespace ovanti_serial::declare;

// The member is called `default_` because `default` is a C++ keyword; outside, the field is plain
// `default`.
constexpr auto describe(type<OutputDevice>) {
  using D = OutputDevice;
  // An unknown latency is left out, but an unknown channel count is written as 0, so readers must
  // not take 0 to mean a device without outputs.
  return record<D>(
      "OutputDevice", "One output device, as `list_output_devices` gives it.",
      field("name", &D::name, "Its name: what `audio_out` takes."),
      field("default", &D::default_, "It is the system default output (what `\"\"` plays on)."),
      field("inputs", &D::inputs, "It has inputs too (a loopback device, an interface)."),
      field("monitored", &D::monitored, "The monitor plays on it now."),
      field("latency_ms", &D::latency_ms,
            "The latency it reports, ms (its buffer, its own latency, its safety\noffset), when the system "
            "says.")
          .defaulted()
          .omit_if_absent(),
      field("channels", &D::channels, "How many output channels it has, numbered from 1; 0: not known.")
          .defaulted());
}
OVANTI_DEFINE(OutputDevice)

constexpr auto describe(type<OutputDevices>) {
  // The list sits inside a record, so the answer is an object with a `devices` key and not a bare
  // array.
  return record<OutputDevices>("OutputDevices", "The answer to `list_output_devices`.",
                               field("devices", &OutputDevices::devices, "This machine's output devices."));
}
OVANTI_DEFINE(OutputDevices)

constexpr auto describe(type<LatencyPing>) {
  using L = LatencyPing;
  // `heard_ms` can be shorter than `clicks`: 5 played and 4 heard means one was missed. The middle
  // value resists a stray: of 20, 21 and 40 ms it is 21, where the mean is 27. `round_trip_ms`
  // includes the input's latency and `reported_ms` does not, so the two are not expected to match.
  return record<L>(
      "LatencyPing",
      "What `measure_output_latency` heard of a monitor output's clicks, each\ntimed from when its device "
      "was "
      "handed the click to when an input device\ncaptured it.",
      field("output", &L::output, "The monitor output (or `audio_out` destination) that played the clicks."),
      field("input", &L::input, "The input device that heard them."),
      field("clicks", &L::clicks, "Clicks played."),
      field("heard_ms", &L::heard_ms, "Each click heard: its round trip in ms, in order."),
      field("round_trip_ms", &L::round_trip_ms,
            "The middle of those heard, ms: the output's latency as played plus\nthe input's as captured; "
            "absent when none was heard.")
          .defaulted()
          .omit_if_absent(),
      field("reported_ms", &L::reported_ms, "What the output's device reports, ms, to compare with.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(LatencyPing)

}  // namespace zelmor_api::monitor
