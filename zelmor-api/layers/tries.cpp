#include "zelmor-api/layers/tries.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

namespace zelmor_api::layers {

void TryMeasure::add(std::span<const float> samples) {
  for (float s : samples) {
    auto bits = std::bit_cast<std::uint32_t>(s);
    for (int i = 0; i < 4; ++i) {
      hash_ ^= bits & 0xFF;
      hash_ *= 1099511628211ull;
      bits >>= 8;
    }
    squares_ += static_cast<double>(s) * static_cast<double>(s);
    // Written so that a NaN sample never becomes the peak.
    if (std::fabs(s) > peak_) peak_ = std::fabs(s);
  }
  count_ += samples.size();
}

TryOutput TryMeasure::done(std::string name) const {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash_));
  const float rms = count_ == 0 ? 0.0f : static_cast<float>(std::sqrt(squares_ / static_cast<double>(count_)));
  return TryOutput{std::move(name), rms, peak_, hex};
}

TryOutput TryOutput::measure(std::string name, std::span<const float> samples) {
  TryMeasure m;
  m.add(samples);
  return m.done(std::move(name));
}

}  // namespace zelmor_api::layers

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::layers {
using namespace ovanti_serial::declare;

constexpr auto describe(type<TryOutput>) {
  return record<TryOutput>(
      "TryOutput", "One output of a try, measured over every frame rendered.",
      field("name", &TryOutput::name, ""),
      field("rms", &TryOutput::rms, "Root mean square over every sample, linear."),
      field("peak", &TryOutput::peak, "The largest magnitude of any sample, linear."),
      field(
          "hash", &TryOutput::hash,
          "FNV-1a 64 of every sample's bits, in order, as 16 hex digits: equal\nhashes, equal output to the "
          "bit."));
}
OVANTI_DEFINE(TryOutput)

constexpr auto describe(type<TryEvents>) {
  return record<TryEvents>("TryEvents", "The take's recorded events in a try's window, as they replay.",
                           field("played", &TryEvents::played, "Events in the window."),
                           field("routed", &TryEvents::routed,
                                 "Of those, ones the vibe would send to at least one destination\n(by its "
                                 "filters; nothing is sent)."));
}
OVANTI_DEFINE(TryEvents)

constexpr auto describe(type<VibeTry>) {
  return record<VibeTry>(
      "VibeTry",
      "The answer to `vibe_try`: the vibe rendered offline against a take,\non a virtual clock, every output "
      "captured. A try changes nothing,\ntouches no device and sends nothing; the same vibe and take give "
      "the\n"
      "same hashes.",
      field("vibe", &VibeTry::vibe, "The vibe tried (as its document says now, unsaved edits included)."),
      field("routing", &VibeTry::routing,
            "The routing it played through (the running one as it runs, or\nanother as its file says).")
          .defaulted(),
      field("take", &VibeTry::take, "The take it was tried against (its directory name)."),
      field("seconds", &VibeTry::seconds, "How long was rendered, s (at most the take's length)."),
      field("sample_rate", &VibeTry::sample_rate, "The take's format, which the try renders at."),
      field("channels", &VibeTry::channels, ""),
      field("frames", &VibeTry::frames, "Frames rendered per output."),
      field("outputs", &VibeTry::outputs,
            "Each output: `main` (the bus every audio destination gets) and\n`replays` (a mix of its own)."),
      field("events", &VibeTry::events, "What the take's recorded events did in the vibe."),
      field(
          "notes", &VibeTry::notes,
          "What the try did not render as the vibe would play live (a\nchannel with no source in the take, a "
          "plugin not run).")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(VibeTry)

}  // namespace zelmor_api::layers
