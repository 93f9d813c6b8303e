// Controller mappings: one row per control and action, the enumerations that
// qualify a row, and how a controller's endless encoders are read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::control {

// How a control drives its action.
enum class Response : std::uint8_t { jump, pickup, scale, toggle, momentary, trigger, reset };
OVANTI_DESCRIBED(Response)
// "Jump", "Pickup", …: how messages name a response.
std::string_view display(Response response);

// How a relative control says its steps in one 7-bit value.
enum class Relative : std::uint8_t { twos_complement, offset, sign_magnitude };
OVANTI_DESCRIBED(Relative)
std::string_view display(Relative relative);
// The steps in the 7-bit value v (its top bit ignored): positive up,
// negative down, 0 no move.
int steps(Relative relative, std::uint8_t v);

// How a row's 0..1 bends before its range.
enum class Curve : std::uint8_t { linear, exp, log };
OVANTI_DESCRIBED(Curve)
float bend(Curve curve, float v);

// How a controller's endless encoders send, and so how they are read.
enum class Encoders : std::uint8_t { relative, absolute };
OVANTI_DESCRIBED(Encoders)
// "relative" or "absolute".
std::string_view text(Encoders encoders);

// One row of a mapping: a control and one action it drives.
struct MappingRow {
  std::string control;
  std::string action;
  std::optional<Response> response;
  std::optional<std::array<float, 2>> range;
  std::optional<Relative> relative;
  std::optional<Curve> curve;
  bool operator==(const MappingRow&) const = default;
};
OVANTI_DESCRIBED(MappingRow)

}  // namespace zelmor_api::control
