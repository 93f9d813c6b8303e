// The descriptions of what can be loaded and of a slot's parameters.
#include "ovanti-serial/define.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor_api::plugins {
using namespace ovanti_serial::declare;

constexpr auto describe(type<PluginFormat>) {
  return enumeration<PluginFormat>("PluginFormat", "The plugin formats a slot can hold.",
                                   value(PluginFormat::clap, "clap"), value(PluginFormat::vst3, "vst3"));
}
OVANTI_DEFINE(PluginFormat)

constexpr auto describe(type<PluginInfo>) {
  return record<PluginInfo>(
      "PluginInfo", "A plugin a slot can load: what `plugin_scan` lists.",
      field("format", &PluginInfo::format, ""),
      field("id", &PluginInfo::id,
            "Its id in its bundle (a CLAP id, a VST3 class UID): with the\nformat, its identity across "
            "machines."),
      field("name", &PluginInfo::name, "What it calls itself.").defaulted().omit_if_absent(),
      field("vendor", &PluginInfo::vendor, "").defaulted().omit_if_absent(),
      field("path", &PluginInfo::path, "Its bundle (or dylib) on this machine."));
}
OVANTI_DEFINE(PluginInfo)

constexpr auto describe(type<PluginList>) {
  return record<PluginList>(
      "PluginList", "The answer to `plugin_scan`.",
      field("plugins", &PluginList::plugins, "Every plugin found, by name."),
      field("failures", &PluginList::failures, "Bundles that failed to probe, each with why."));
}
OVANTI_DEFINE(PluginList)

constexpr auto describe(type<PluginStatus>) {
  // The slots are the routing's: a vibe never loads one, so a missing
  // plug-in is told of the slot, not of a vibe.
  return enumeration<PluginStatus>(
      "PluginStatus", "How a slot is doing.", value(PluginStatus::ready, "ready", "Loaded and in the mix."),
      value(PluginStatus::missing, "missing",
            "The slot names a plugin this machine lacks: the audio passes dry\nand the slot is kept as "
            "written."),
      value(PluginStatus::failed, "failed", "It failed to load or activate (`error` says why): dry."),
      value(PluginStatus::loading, "loading",
            "Its plugin is being loaded as the hub starts: dry, and the plugin\ncalls on it refused, until it "
            "is ready or says why not."));
}
OVANTI_DEFINE(PluginStatus)

constexpr auto describe(type<Touched>) {
  return record<Touched>(
      "Touched", "A parameter touched in a plugin's own editor (a drag begins on it).",
      field("param", &Touched::param, "The parameter's id (`params[].id`)."),
      field("n", &Touched::n,
            "How many touches the slot has had: a new one, even of the same\nparameter, counts on."));
}
OVANTI_DEFINE(Touched)

constexpr auto describe(type<PluginParam>) {
  using P = PluginParam;
  return record<P>(
      "PluginParam", "One parameter, as zelmor shows it: a slider from 0 to 1.",
      field("id", &P::id, "The plugin's id for it (stable by spec, in both formats)."),
      field("label", &P::label, "Its name, as the plugin gives it."),
      field("min", &P::min, "Its plain range and default."), field("max", &P::max, ""),
      field("default", &P::default_, ""),
      field("value", &P::value,
            "Where it is, 0..1 of its range (`plugin_set_param`'s last, else\nthe plugin's at load)."),
      field("text", &P::text, "The value as the plugin prints it (`-6.0 dB`), when it does.")
          .defaulted()
          .omit_if_absent(),
      field("stepped", &P::stepped, "Whole steps only."));
}
OVANTI_DEFINE(PluginParam)

constexpr auto describe(type<PluginParams>) {
  return record<PluginParams>(
      "PluginParams", "The answer to `plugin_params`: a slot's parameters as the plugin has\nthem now.",
      field("slot", &PluginParams::slot, ""), field("params", &PluginParams::params, ""));
}
OVANTI_DEFINE(PluginParams)

}  // namespace zelmor_api::plugins
