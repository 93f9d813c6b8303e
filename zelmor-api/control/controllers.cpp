/*
 * Builds the local addresses of knobs and surface controls, and describes the controller, mapping,
 * setting and action records to the serialiser. Each describe overload is picked by its type tag
 * and ties a literal key or word to a struct member or enumerator; the OVANTI_DEFINE after it
 * names the same type. Renaming a member therefore leaves the outside form alone, while changing a
 * literal changes it.
 */
#include "zelmor-api/control/controllers.hpp"

namespace zelmor_api::control {

// The name goes in as it is, unescaped and unchecked: `cutoff` gives `/zelmor/local/knob/cutoff`,
// and an empty name leaves the trailing slash.
std::string knob_address(std::string_view knob) {
  return "/zelmor/local/knob/" + std::string(knob);
}

// A slash inside `control` stays and makes further segments: `launch-control-xl` with `fader/1`
// gives `/zelmor/local/surface/launch-control-xl/fader/1`.
std::string surface_address(std::string_view surface, std::string_view control) {
  return "/zelmor/local/surface/" + std::string(surface) + "/" + std::string(control);
}

}  // namespace zelmor_api::control

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::control {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ControlLive>) {
  using C = ControlLive;
  // `deaf` names a part of `actions`, not a separate set: a control driving two actions, one of
  // them not offered, lists both in `actions` and that one again in `deaf`. `value` is optional
  // too but has no omission rule.
  return record<C>(
      "ControlLive", "One control of a controller, live.",
      field("control", &C::control,
            "Its path (`fader/1`); for an OSC input, the address pattern its rows name (`/td/slider/1`)."),
      field("kind", &C::kind, "`knob`, `fader`, `button`, `pad` or `encoder`; for an OSC input `address`."),
      field("value", &C::value, "Where it was last, 0..1 (a button: 1 held, 0 released)."),
      field("actions", &C::actions, "The actions it drives, by path."),
      field("moving", &C::moving, "It moved in the last second: a controller is moving what it drives."),
      field("waiting", &C::waiting,
            "Picking up: it is somewhere else than what it drives, which waits for it to come by."),
      field("deaf", &C::deaf, "Of `actions`, the names the running vibe doesn't offer: deaf.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(ControlLive)

constexpr auto describe(type<ControllerInfo>) {
  using C = ControllerInfo;
  // For a MIDI controller, `connected` and `ports` are read together: false with no ports is
  // unplugged, false with ports is plugged in but not opened. `problem` also covers unexpected
  // input, so its presence alone doesn't mean a closed port. The member is `default_` because
  // `default` is a C++ keyword; the key has no underscore.
  return record<C>(
      "ControllerInfo",
      "A controller this machine knows: plugged in now, or with a mapping saved; or an OSC input with a "
      "mapping file in the running set (model `osc`, a control per address its rows name).",
      field(
          "name", &C::name,
          "Its name: what its mapping file and its addresses (`/zelmor/local/surface/<name>/…`) say; an OSC "
          "input's channel name."),
      field("model", &C::model, ""),
      field(
          "ports", &C::ports,
          "The MIDI ports it was claimed on (none while unplugged); plugged in and not opened, the ports it "
          "would be claimed on."),
      field("connected", &C::connected,
            "Its controls are being read: its input is open. False while it is unplugged, or plugged in and "
            "not opened (`problem` says why)."),
      field("problem", &C::problem,
            "Why it isn't read, or not as its driver expects: its ports can't be opened, or what it plays is "
            "none of its controls.")
          .defaulted()
          .omit_if_absent(),
      field("default", &C::default_, "Its mapping is its model's default (none saved)."),
      field("encoders", &C::encoders,
            "How its endless encoders are read, given only for a model whose encoders the device can be set "
            "to send either way (a Midi Fighter Twister); left out for any other. `set_controller_encoders` "
            "switches it.")
          .defaulted()
          .omit_if_absent(),
      field("controls", &C::controls, "Every control, live (none while unplugged)."));
}
OVANTI_DEFINE(ControllerInfo)

constexpr auto describe(type<ControllerList>) {
  return record<ControllerList>(
      "ControllerList", "The answer to `list_controllers`.",
      field("controllers", &ControllerList::controllers, "Every controller this machine knows."));
}
OVANTI_DEFINE(ControllerList)

constexpr auto describe(type<ControllerMapping>) {
  using C = ControllerMapping;
  // Saved rows and a model's default rows come in the same `rows`, so `default` is the one field
  // that tells them apart.
  return record<C>(
      "ControllerMapping", "A controller's whole mapping (`get_controller_mapping`).",
      field("controller", &C::controller, "The controller's name (`launch-control-xl`)."),
      field("model", &C::model, "Its model, which says what controls it has."),
      field("default", &C::default_, "No mapping saved for it: these rows are its model's default."),
      field("rows", &C::rows, ""));
}
OVANTI_DEFINE(ControllerMapping)

constexpr auto describe(type<ControllerSetting>) {
  // Leaving `encoders` out means relative, yet the struct keeps that apart from a written
  // `relative`: the two settings compare unequal.
  return record<ControllerSetting>(
      "ControllerSetting",
      "This machine's settings for one controller (the inputs file's `[[controller]]`, by the controller's "
      "name).",
      field("name", &ControllerSetting::name, "The controller's name (`list_controllers`)."),
      field("encoders", &ControllerSetting::encoders, "How its encoders are read; omitted: `relative`.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ControllerSetting)

constexpr auto describe(type<ActionKind>) {
  using K = ActionKind;
  // Each word is tied to its enumerator by name, not by position, so a new enumerator needs a line
  // of its own here.
  return enumeration<K>(
      "ActionKind", "What kind of value an action takes.",
      value(K::continuous, "continuous", "A position 0..1 (a gain, a pan)."),
      value(K::switch_, "switch", "On or off (a mute, a solo)."),
      value(K::send, "send", "A value sent out (an OSC output): whatever the control does."),
      value(K::layer, "layer", "A layer switch (`vibe/…`), on the next bar: a press arms it."),
      value(K::swap, "swap",
            "A live swap (a shader, a picture's source, the channel heard), now or on the next line of the "
            "beat: a press fires it."));
}
OVANTI_DEFINE(ActionKind)

constexpr auto describe(type<ActionInfo>) {
  // Look at `kind` before using `action`: a send's path is a prefix still to be completed, so it
  // can't go into a mapping row as it stands.
  return record<ActionInfo>(
      "ActionInfo", "One action a control can drive.",
      field("action", &ActionInfo::action,
            "Its path, as a mapping row names it. A send's is the output's prefix: append the address "
            "(`osc/td` → `osc/td/my/fader`)."),
      field("kind", &ActionInfo::kind, ""),
      field("what", &ActionInfo::what, "In words: `Gain of audio in main`."));
}
OVANTI_DEFINE(ActionInfo)

constexpr auto describe(type<ActionList>) {
  // `deaf` here gathers names from the mappings of the whole machine, where ControlLive's covers
  // one control. These names are not among `actions`.
  return record<ActionList>(
      "ActionList", "The answer to `list_actions`.",
      field("actions", &ActionList::actions, "The actions a control can drive now."),
      field("deaf", &ActionList::deaf,
            "Names a mapping on this machine points at that the running vibe doesn't offer (`vibe/…`, "
            "`knob/…`): deaf until a vibe offers them.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(ActionList)

}  // namespace zelmor_api::control
