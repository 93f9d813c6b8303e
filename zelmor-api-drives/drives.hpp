// What drives a shader parameter: its fixed value, a controller, an OSC
// address, an audio mix's level, or the beat clock's phases. The API's looks
// carry it as a setting and the video engine's setup renders by it; one
// type serves both, so a drive reaches the render turn as the look says it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::shaders {

namespace param_source {
struct Fixed {
  bool operator==(const Fixed&) const = default;
};
// A controller mapped to the parameter's action path; its values arrive
// through the video engine's live cells, as OSC and level values do.
struct Controller {
  bool operator==(const Controller&) const = default;
};
struct Beat {
  bool operator==(const Beat&) const = default;
};
struct Bar {
  bool operator==(const Bar&) const = default;
};
// The beat's and the bar's phases as heard, on the hub's aligned time.
struct AlignedBeat {
  bool operator==(const AlignedBeat&) const = default;
};
struct AlignedBar {
  bool operator==(const AlignedBar&) const = default;
};
// An OSC float at this address.
struct Osc {
  std::string address;
  bool operator==(const Osc&) const = default;
};
OVANTI_DESCRIBED(Osc)
// An audio mix's level; the empty name hears nothing.
struct Level {
  std::string mix;
  bool operator==(const Level&) const = default;
};
OVANTI_DESCRIBED(Level)
}  // namespace param_source

// What drives a shader parameter; every drive gives 0..1 of its range. The
// order of the alternatives is the order the API describes them in.
struct ParamSource : std::variant<param_source::Fixed, param_source::Controller, param_source::Beat,
                                  param_source::Bar, param_source::AlignedBeat, param_source::AlignedBar,
                                  param_source::Osc, param_source::Level> {
  using variant::variant;
  bool is_fixed() const { return std::holds_alternative<param_source::Fixed>(*this); }
  bool operator==(const ParamSource&) const = default;
};
OVANTI_DESCRIBED(ParamSource)

// The drive's word, as the API and the looks files spell its kind: "fixed",
// "controller", "beat", "bar", "aligned_beat", "aligned_bar", "osc", "level".
std::string_view word(const ParamSource& source);

}  // namespace zelmor_api::shaders
