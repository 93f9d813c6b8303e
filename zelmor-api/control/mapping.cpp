/*
 * Decodes and shapes control input, gives words for the mapping enums, and describes a mapping row
 * and its enums to the serialiser. steps() turns a relative control's 7-bit value into signed
 * steps, while bend() shapes a 0..1 position before the row's range applies. The functions keep no
 * state. The descriptions in the second half put the same encodings and curves into words, so a
 * change to the arithmetic has to be made in the texts too.
 */
#include "zelmor-api/control/mapping.hpp"

#include <cmath>

#include "ovanti-surface/surface.hpp"

namespace zelmor_api::control {

std::string_view display(Response response) {
  // Indexed by the enumerator's number with no bounds check, so the names must stand in the enum's
  // order and cover each value. The returned view outlives the local table because it points at a
  // string literal.
  constexpr std::array<std::string_view, 7> names{"Jump",      "Pickup",  "Scale", "Toggle",
                                                  "Momentary", "Trigger", "Reset"};
  return names[static_cast<std::size_t>(response)];
}

std::string_view display(Relative relative) {
  // Indexed in the same way: the enumerators' numbers have to be 0, 1 and 2, in this order.
  constexpr std::array<std::string_view, 3> names{"TwosComplement", "Offset", "SignMagnitude"};
  return names[static_cast<std::size_t>(relative)];
}

int steps(Relative relative, std::uint8_t v) {
  // Bit 7 is dropped, so 0x81 counts as 1 and the cases below work on 0..127.
  const int x = v & 0x7F;
  switch (relative) {
    case Relative::twos_complement:
      // The upper half wraps by 128: 127 gives -1 and 64 gives -64, the furthest step back.
      return x < 64 ? x : x - 128;
    case Relative::offset:
      // 64 is the rest position: 65 gives 1, 63 gives -1.
      return x - 64;
    case Relative::sign_magnitude:
      // Taking 64 off removes the sign bit and leaves the count: 65 gives -1, 67 gives -3, and 64
      // alone gives 0.
      return x < 64 ? x : -(x - 64);
  }
  // Reached only by a number outside the enumerators, which then moves nothing. With no default
  // case, a compiler can warn when an enumerator is added but not handled.
  return 0;
}

// Each curve keeps 0 and 1 in place, so full travel still reaches both ends of a row's range. The
// input is not clamped: 0..1 is the caller's to keep.
float bend(Curve curve, float v) {
  switch (curve) {
    case Curve::linear:
      return v;
    case Curve::exp:
      // 0.5 gives 0.25: the lower half of the travel covers only the bottom quarter.
      return v * v;
    case Curve::log:
      // 0.25 gives 0.5. The test keeps negative and NaN input from the root, so the result is 0
      // and not NaN.
      return v > 0 ? std::sqrt(v) : 0.0f;
  }
  return v;
}

// Any value but `absolute` yields the relative word. The words come from ovanti-surface's
// constants, not from the description of Encoders below, so a change there does not reach this
// function.
std::string_view text(Encoders encoders) {
  return encoders == Encoders::absolute ? ovanti_surface::kEncodersAbsolute : ovanti_surface::kEncodersRelative;
}

}  // namespace zelmor_api::control

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::control {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Response>) {
  using R = Response;
  // The range's top, which a trigger sends, is its second end and not the larger number: that is
  // why `[1, 0]` switches off.
  return enumeration<R>(
      "Response",
      "How a control drives its action: one list for every action, each action kind with its default (a "
      "gain, pan or plugin parameter `pickup`, a mute or solo `toggle`, a send `jump`).",
      value(R::jump, "jump", "The value follows the control at once."),
      value(R::pickup, "pickup",
            "Soft takeover: the control takes the value only once it reaches it (an absolute knob or fader "
            "that is somewhere else)."),
      value(R::scale, "scale",
            "Soft takeover by scaling (a gain, pan or plugin parameter, from a knob or fader): the control's "
            "remaining travel maps onto the value's remaining range, so moving it brings the value along "
            "without a jump until the two meet; from there it follows."),
      value(R::toggle, "toggle", "A press flips a switch (a knob or fader: crossing its middle upwards)."),
      value(R::momentary, "momentary", "A switch is on while the control is held: a gate."),
      value(
          R::trigger, "trigger",
          "The rising edge fires once, putting the range's top there: a switch set on (`[1, 0]`: off), a "
          "gain, pan or plugin parameter set, a send sent. A release does nothing, nor does a resend of the "
          "same press; a knob or fader fires as it crosses its middle upwards."),
      value(
          R::reset, "reset",
          "The rising edge puts what the action drives back where the setup has it, as playing (nothing "
          "saved, nothing undone): a controller's hold on a gain, pan, mute, solo, output mute or plugin "
          "parameter let go, a shader parameter at its fixed value again. A release does nothing; a knob or "
          "fader fires as it crosses its middle upwards."));
}
OVANTI_DEFINE(Response)

constexpr auto describe(type<Relative>) {
  using R = Relative;
  return enumeration<R>(
      "Relative", "How a relative control says its steps in one 7-bit value. 0 is no move in each.",
      value(R::twos_complement, "twos_complement",
            "1..63 forward, 127..65 back (127 = −1, 64 = −64): Traktor's `7Fh/01h`."),
      value(R::offset, "offset",
            "64 plus the steps (65 = +1, 63 = −1): binary offset, Traktor's `3Fh/41h`, many DJ controllers' "
            "jogs."),
      value(R::sign_magnitude, "sign_magnitude",
            "The top bit (64) is the sign, the rest the steps: 1..63 forward, 65..127 back (65 = −1): "
            "Ableton's Signed Bit."));
}
OVANTI_DEFINE(Relative)

constexpr auto describe(type<Curve>) {
  // The order of bend and range matters. With `exp` and the range `[1, 0]`, a control at 0.5 bends
  // to 0.25 first and then lands at 0.75.
  return enumeration<Curve>(
      "Curve", "How a mapping row's 0..1 bends before its range.",
      value(Curve::linear, "linear", "Unchanged."),
      value(Curve::exp, "exp", "Fine at the bottom (a fader's audio taper, such as on a plugin's gain)."),
      value(Curve::log, "log", "Fine at the top."));
}
OVANTI_DEFINE(Curve)

constexpr auto describe(type<Encoders>) {
  return enumeration<Encoders>(
      "Encoders",
      "How a controller's endless encoders send, as the device is set up (a Twister's in the Midi Fighter "
      "Utility), and so how zelmor reads them.",
      value(Encoders::relative, "relative",
            "Steps up and down (a Twister's `ENC 3FH/41H`): read as steps (`…/step`), so nothing jumps. The "
            "default when no setting is given."),
      value(Encoders::absolute, "absolute",
            "A position 0–127 (a Twister's factory `CC`): read as a position."));
}
OVANTI_DEFINE(Encoders)

constexpr auto describe(type<MappingRow>) {
  using M = MappingRow;
  // Only `control` and `action` must be given. An absent `response` has no single meaning, since
  // it depends on the kind of action, and a row with `relative` set takes no response. The ends of
  // `range` are ordered, so sorting them would undo an inversion.
  return record<M>(
      "MappingRow", "One row of a mapping: a control and one action it drives.",
      field(
          "control", &M::control,
          "The control, by its path on the controller (`fader/1`, `knob/3/2`, `button/focus/1`). For an OSC "
          "input: an OSC address pattern, matched against what arrives on that input only."),
      field("action", &M::action,
            "The action, by path (`mix/main/channel/#1/gain`, "
            "`osc/td/zelmor/local/surface/launch-control-xl/fader/1`)."),
      field("response", &M::response,
            "How the control drives the action. None: the action's default, a gain, pan or plugin parameter "
            "`pickup`, a mute or solo `toggle`, a send `jump`. An encoder steps its action from where it is, "
            "whatever this says.")
          .defaulted()
          .omit_if_absent(),
      field(
          "range", &M::range,
          "The part of the action's range that the control's travel covers, each end 0..1: `[0, 0.75]` is a "
          "fader up to unity gain, `[1, 0]` inverts. None: all of it. Two equal ends (`[0.75, 0.75]`): every "
          "press puts the action there.")
          .defaulted()
          .omit_if_absent(),
      field("relative", &M::relative,
            "The control sends steps, not a position, in this encoding (a DJ controller's jog or an endless "
            "knob sending a CC). Its row steps its action as an encoder's does and takes no response. None: "
            "the control's value is a position.")
          .defaulted()
          .omit_if_absent(),
      field("curve", &M::curve,
            "How the control's 0..1 bends before its range. None: `linear`. A `scale` row's convergence and "
            "an encoder's steps are linear whatever this says.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(MappingRow)

}  // namespace zelmor_api::control
