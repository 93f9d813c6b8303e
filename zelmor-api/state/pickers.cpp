/*
 * Ties the fields of the pickers' answers to their keys and description texts for serialisation.
 * Each answer is a record with one list in it, described right after the record of its elements.
 * Nothing here sorts or checks the rows, so the orders the texts promise are up to the code that
 * fills the lists.
 */
#include "zelmor-api/state/pickers.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

// `name` prefers the executable's name and `source` the bundle id, so the two can differ for one
// app. A pid belongs to a single run, which makes `source` the value to keep. The key `this` maps
// to `this_` because the word is reserved in C++.
constexpr auto describe(type<AppInfo>) {
  return record<AppInfo>(
      "AppInfo", "One process that plays (or can play) audio, for an app picker\n(`list_apps`).",
      field("name", &AppInfo::name, "What to show: the executable's name, else the bundle id."),
      field("pid", &AppInfo::pid, ""), field("bundle", &AppInfo::bundle, "").defaulted().omit_if_absent(),
      field("playing", &AppInfo::playing, "Playing audio right now."),
      field("this", &AppInfo::this_, "zelmor itself (an `all-except` tap always leaves it out)."),
      field("source", &AppInfo::source,
            "What `add_input` takes to tap it (`app:<bundle id>`, else\n`app:<executable>`): it follows the "
            "app across "
            "restarts."));
}
OVANTI_DEFINE(AppInfo)

constexpr auto describe(type<AppList>) {
  return record<AppList>("AppList", "The answer to `list_apps`.",
                         field("apps", &AppList::apps, "Playing ones first."));
}
OVANTI_DEFINE(AppList)

constexpr auto describe(type<InputDevice>) {
  using D = InputDevice;
  // `inputs` decides what `channels` counts: when it is false the device is tapped, so one with
  // two outputs gives 2. The 0 a new record starts with already means not known.
  return record<D>(
      "InputDevice", "One audio device an input can capture, as `list_input_devices` gives\nit.",
      field("name", &D::name, "Its name: what `add_input {source}` takes (a unique part is enough)."),
      field("inputs", &D::inputs, "It has inputs, and is read; an output-only device is tapped."),
      field("default_output", &D::default_output, "The system default output (what `\"\"` taps)."),
      field("channels", &D::channels,
            "How many channels it captures: its inputs, or (tapped) its\noutputs. 0: not known. `add_input "
            "{device_channels}` picks from\nthem, numbered from 1.")
          .defaulted(),
      field("uid", &D::uid,
            "What the machine calls it (CoreAudio's device UID): the same across\nrenames. An input added "
            "from it "
            "remembers it, and follows the\ndevice when it is renamed. Empty: not known.")
          .defaulted());
}
OVANTI_DEFINE(InputDevice)

constexpr auto describe(type<InputDevices>) {
  return record<InputDevices>("InputDevices", "The answer to `list_input_devices`.",
                              field("devices", &InputDevices::devices,
                                    "Devices with inputs first, then the outputs a tap can capture."));
}
OVANTI_DEFINE(InputDevices)

constexpr auto describe(type<PadInfo>) {
  // `open` is the wider flag: a controller that `[pad] controllers` names is open without being
  // added, so `open` true with `added` false is a regular state.
  return record<PadInfo>(
      "PadInfo", "One game controller plugged in.",
      field("name", &PadInfo::name, "Its name in addresses: what `add_input` takes."),
      field("controller", &PadInfo::controller, "The controller, as the system names it."),
      field("added", &PadInfo::added, "A `kind = \"pad\"` channel adds it."),
      field("open", &PadInfo::open, "zelmor reads it: added, or `[pad] controllers` names it."));
}
OVANTI_DEFINE(PadInfo)

constexpr auto describe(type<PadList>) {
  return record<PadList>("PadList", "The answer to `list_pads`.",
                         field("pads", &PadList::pads, "Every game controller plugged in, by name."));
}
OVANTI_DEFINE(PadList)

}  // namespace zelmor_api::state
