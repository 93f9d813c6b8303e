/*
 * Gives the hub's records of unreadable, partly understood and changed files their JSON keys, enum
 * strings and help texts. Each `describe` pairs members with names, and the `OVANTI_DEFINE` after
 * it completes what `OVANTI_DESCRIBED` declares in the header. The records travel in `HubState` as
 * `set_aside`, `ignored` and `changed_on_disk`, where `diff` turns changed lists into JSON through
 * these descriptions.
 */
#include "zelmor-api/state/files.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<SetAsideKind>) {
  using K = SetAsideKind;
  // The strings, not the enumerators' numbers, are what readers of the JSON see, so renaming one
  // changes the format even when the enum stays as it is. `Ignored` uses this enum too.
  return enumeration<K>(
      "SetAsideKind", "Which file a [`SetAside`] is.",
      value(K::config, "config", "The config (`zelmor.toml`)."),
      value(K::inputs, "inputs", "An inputs file (`inputs/<name>.toml`)."),
      value(K::outputs, "outputs", "An outputs file (`outputs/<name>.toml`)."),
      value(K::routing, "routing", "A routing's `routing.toml`."),
      value(K::vibe, "vibe", "A vibe's `vibe.toml`."),
      value(K::mapping, "mapping", "A controller's mapping file (`mappings/<set>/<controller>.toml`)."));
}
// `describe` has a deduced return type, so its body has to come before any use of it; keep each
// define below its description.
OVANTI_DEFINE(SetAsideKind)

constexpr auto describe(type<SetAside>) {
  using S = SetAside;
  // A file merely set aside is written with five keys, since `repaired` is false and `dropped`
  // empty. A repair whose removed rows all equalled the kept one adds `repaired` but still no
  // `dropped`. `left_out()` is not a field: a reader of the JSON tells that case by `moved_to`
  // equalling `path` without `repaired`.
  return record<S>(
      "SetAside",
      "A file the hub could not read as it started: renamed to\n`<name>.unreadable-<YYYY-MM-DD-HHMM>` beside "
      "where it "
      "was, its bytes\nuntouched, and its layer started from the default instead. Or, when\n`repaired`, a "
      "file that held "
      "a row twice: the later rows taken out,\nthe first kept, and the file as it was copied to `moved_to`\n"
      "(`<name>.before-repair-<YYYY-MM-DD-HHMM>`) first; it runs.",
      field("kind", &S::kind, "Which file it was."), field("path", &S::path, "Where it was."),
      field("moved_to", &S::moved_to, "Where it is now; repaired: where the file as it was is kept."),
      field("why", &S::why, "Why it could not be read, in one line; repaired: what was there twice."),
      field("fix", &S::fix, "What the hub runs instead, and what to do."),
      field("repaired", &S::repaired, "Repaired, not set aside: the file is where it was and runs.")
          .defaulted()
          .omit_if_false(),
      field("dropped", &S::dropped,
            "Repaired: each row taken out that differed from the one kept, as\nthe file had it (rows the "
            "same as the "
            "one kept are not here).")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(SetAside)

constexpr auto describe(type<Ignored>) {
  // The row count is part of the key's string, so `look.bypass ×30` becoming `look.bypass ×29`
  // makes the two records unequal and `diff` reports the change.
  return record<Ignored>("Ignored", "A file the hub runs from, read without the keys it doesn't know.",
                         field("kind", &Ignored::kind, "Which file it is."),
                         field("path", &Ignored::path, "Where it is (absent: the shipped one, not a file)."),
                         field("keys", &Ignored::keys,
                               "Each key ignored, by its table path (`look.bypass`), with how many\nrows "
                               "hold it when more than one "
                               "(`look.bypass ×30`); one that lives\nin another file says where (`[[dest]] "
                               "\"td\" subscribe (lives in\n"
                               "…/routing.toml)`)."));
}
OVANTI_DEFINE(Ignored)

constexpr auto describe(type<DiskFile>) {
  using F = DiskFile;
  // The numbers differ from `SetAsideKind`: `vibe` is 1 here and 4 there, so convert between the
  // two by name, never by cast.
  return enumeration<F>("DiskFile", "Which file a [`DiskChange`] is.",
                        value(F::config, "config", "The config (`zelmor.toml`)."),
                        value(F::vibe, "vibe", "The running vibe's `vibe.toml`."),
                        value(F::routing, "routing", "The running routing's `routing.toml`."),
                        value(F::inputs, "inputs", "The running inputs file (`inputs/<name>.toml`)."),
                        value(F::outputs, "outputs", "The running outputs file (`outputs/<name>.toml`)."));
}
OVANTI_DEFINE(DiskFile)

constexpr auto describe(type<DiskChange>) {
  return record<DiskChange>(
      "DiskChange",
      "A file the hub runs from that someone changed on disk while it ran\n. `reload` applies it as one "
      "undoable edit.",
      field("file", &DiskChange::file, ""), field("path", &DiskChange::path, ""),
      field("message", &DiskChange::message, "What the row says: \"zelmor.toml changed on disk\"."));
}
OVANTI_DEFINE(DiskChange)

}  // namespace zelmor_api::state
