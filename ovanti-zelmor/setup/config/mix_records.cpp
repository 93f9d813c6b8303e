// How the routing's [[mix]] table reads and writes: every key optional,
// unknown keys skipped.
#include "ovanti-serial/define.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::config {
using namespace ovanti_serial::declare;

// The quoted word is the spelling in the file, so kind = "audio" reads as MixKind::audio. An
// enumerator can be renamed freely, but changing its word makes existing files unreadable.
constexpr auto describe(type<MixKind>) {
  return enumeration<MixKind>("MixKind", "What a mix mixes.", value(MixKind::audio, "audio", ""),
                              value(MixKind::video, "video", ""), value(MixKind::control, "control", ""));
}
OVANTI_DEFINE(MixKind)

constexpr auto describe(type<LimiterConfig>) {
  // A key that is not set is left out on writing, so a limiter that gives just ceiling_db does not
  // gain an `on` when it is written back.
  return record<LimiterConfig>(
      "LimiterConfig", "A mix's safety limiter.",
      field("on", &LimiterConfig::on, "").defaulted().omit_if_absent(),
      field("ceiling_db", &LimiterConfig::ceiling_db, "").defaulted().omit_if_absent());
}
OVANTI_DEFINE(LimiterConfig)

constexpr auto describe(type<NamedSlot>) {
  // Neither key has an omit rule, unlike the limiter's keys, so a slot is written with both even
  // when one is empty.
  return record<NamedSlot>("NamedSlot", "A named input slot of a video mix.",
                           field("name", &NamedSlot::name, "").defaulted(),
                           field("channel", &NamedSlot::channel, "").defaulted());
}
OVANTI_DEFINE(NamedSlot)

constexpr auto describe(type<FileSlot>) {
  // Untagged means the file carries no word for the alternative: the shape of the value decides
  // between a bare channel id and a table with NamedSlot's keys.
  return untagged<FileSlot>("FileSlot", "A channel id, or a named slot.", alternative("Channel"),
                            alternative("Named"));
}
OVANTI_DEFINE(FileSlot)

constexpr auto describe(type<MixConfig>) {
  // `gains`, `out` and `mute` are left out when empty, while `inputs` goes by absence, so an empty
  // list that was set is not treated like one never given. `name` is written in either case.
  return record<MixConfig>("MixConfig", "One [[mix]] table.", field("name", &MixConfig::name, "").defaulted(),
                           field("gains", &MixConfig::gains, "").defaulted().omit_if_empty(),
                           field("in", &MixConfig::in, "").defaulted().omit_if_absent(),
                           field("out", &MixConfig::out, "").defaulted().omit_if_empty(),
                           field("mute", &MixConfig::mute, "").defaulted().omit_if_empty(),
                           field("limiter", &MixConfig::limiter, "").defaulted().omit_if_absent(),
                           field("kind", &MixConfig::kind, "").defaulted().omit_if_absent(),
                           field("inputs", &MixConfig::inputs, "").defaulted().omit_if_absent(),
                           field("audio", &MixConfig::audio, "").defaulted().omit_if_absent(),
                           field("timing", &MixConfig::timing, "").defaulted().omit_if_absent());
}
OVANTI_DEFINE(MixConfig)

}  // namespace zelmor::config
