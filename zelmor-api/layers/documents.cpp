/*
 * Picks a layer's state out of the set of five, and describes the layer types field by field for
 * serialization. Each describe() overload is chosen by its type tag and ties a written name and a
 * help text to a member or enumerator; the OVANTI_DEFINE after it completes what OVANTI_DESCRIBED
 * declares beside the type in the header. The names in quotes are what clients see, so renaming a
 * C++ member leaves the format alone while changing a quoted name alters it. The types nest:
 * Layers holds LayerState, which holds MissingName, PendingSwitch and OpenDoc, while the load and
 * switch answers share LayerChange.
 */
#include "zelmor-api/layers/documents.hpp"

namespace zelmor_api::layers {

// Returns a reference into this object, not a copy, so it is valid only as long as the Layers it
// was called on. The switch has no default, which lets a compiler that checks enum switches point
// out a new layer without a case.
const LayerState& Layers::of(Layer layer) const {
  switch (layer) {
    case Layer::inputs:
      return inputs;
    case Layer::outputs:
      return outputs;
    case Layer::routing:
      return routing;
    case Layer::vibe:
      return vibe;
    case Layer::mappings:
      return mappings;
  }
  // Reached only by a value with no case above, which gets the vibe's state, so the function
  // returns a valid reference on each path.
  return vibe;
}

}  // namespace zelmor_api::layers

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::layers {
using namespace ovanti_serial::declare;

// The return type is deduced, so the body has to stand before whatever uses it; keep each
// description above its OVANTI_DEFINE.
constexpr auto describe(type<LayerOrigin>) {
  return enumeration<LayerOrigin>(
      "LayerOrigin", "Where a layer's running document came from.",
      value(LayerOrigin::file, "file", "Its file: `vibes/<name>/vibe.toml`, `routing/<name>/routing.toml`."),
      value(LayerOrigin::shipped, "shipped",
            "The one that ships with zelmor, not yet a file: its first edit\nwrites it to `<layer's "
            "folder>/default`."));
}
OVANTI_DEFINE(LayerOrigin)

constexpr auto describe(type<MissingName>) {
  // kind is a plain string in the struct, so nothing in the type limits it to the five words
  // listed here. Code that introduces another word should add it to this text as well.
  return record<MissingName>(
      "MissingName", "A name a layer's document uses that does not resolve here.",
      field(
          "kind", &MissingName::kind,
          "What it names: `dest` (an endpoint or announced device),\n`channel` (`hub·channel`), "
          "`video_output` "
          "(a video output the\nrouting picks a mix for), `video_mix` (a video mix the vibe's\nlooks are on, "
          "or "
          "the mapping set's actions name, which this\nmachine lacks: they wait) or `mix` (an audio mix the "
          "mapping set's\nactions name, which this machine lacks). A missing mix of the\nmappings' is moved "
          "onto "
          "one this machine has by `rebind`."),
      field("name", &MissingName::name, "The name as the document writes it."));
}
OVANTI_DEFINE(MissingName)

constexpr auto describe(type<OpenDoc>) {
  // autosave being false does not say why: a locked document and one in a newer format look the
  // same there. Read locked to tell them apart.
  return record<OpenDoc>(
      "OpenDoc",
      "A document open beside the running one (`layer_open`): edited with\n`layer_edit`, saved on autosave, "
      "undone in the hub's one tree.",
      field("name", &OpenDoc::name, "Its name (its directory)."),
      field("dirty", &OpenDoc::dirty, "The document differs from its saved file."),
      field("autosave", &OpenDoc::autosave,
            "Edits are written as they happen (false: locked, a newer format)."),
      field("locked", &OpenDoc::locked, ""));
}
OVANTI_DEFINE(OpenDoc)

constexpr auto describe(type<PendingSwitch>) {
  // The line to land on and the preparation are separate conditions. A switch can have its beat
  // set while preparing is still true, and if that beat passes first it moves to the next grid
  // line, so at_us may change while the switch waits. at_us is a plain number, whereas at_beat can
  // be absent, which means no beat is being waited for.
  return record<PendingSwitch>(
      "PendingSwitch",
      "A switch armed for a beat or bar, or waiting for its document to be\nprepared (read, parsed, checked) "
      "off "
      "the plane's lock.",
      field("name", &PendingSwitch::name, "The document it switches to."),
      field("at_us", &PendingSwitch::at_us,
            "When, on the hub clock (µs, the `ts` of `/ws` frames). A switch\nwhose document is not ready by "
            "then "
            "rolls to the next grid line."),
      field("at_beat", &PendingSwitch::at_beat,
            "The Link beat it lands on; `None`: as soon as it is prepared."),
      field("preparing", &PendingSwitch::preparing, "It is still being prepared.").defaulted());
}
OVANTI_DEFINE(PendingSwitch)

constexpr auto describe(type<LayerState>) {
  using S = LayerState;
  // One shape serves all five layers, so some fields mean something for certain layers alone, such
  // as set for the vibe. failed, open and set are marked to be left out when they hold nothing;
  // pending and missing carry no such mark. A layer with no failure, no open documents and no set
  // list is thus described by the seven fields from current to pending.
  return record<S>(
      "LayerState", "One layer's running document, as state.",
      field("current", &S::current, "Its name (its directory; `default` for the shipped one)."),
      field("origin", &S::origin, "Where it was read from."),
      field("autosave", &S::autosave,
            "Whether changes to it are written to its file as they happen\n(false: the shipped one run from "
            "the "
            "repo's or built-in\n`zelmor.toml`, a locked one, a newer format, or unlocked with\nunsaved "
            "edits)."),
      field("locked", &S::locked, "A show document: edits apply live and are not written."),
      field("dirty", &S::dirty, "Live edits that are not in the file."),
      field("missing", &S::missing,
            "Names it uses that this machine (or the routing, for a vibe's\nlooks) does not have: they route "
            "nothing, are saved back\nunchanged, and bind once they appear."),
      field("pending", &S::pending,
            "A switch waiting: for its document to be prepared, for its\nboundary, or both."),
      field(
          "failed", &S::failed,
          "Why the last switch did not happen: its document failed to\nprepare (cleared by the next switch).")
          .defaulted()
          .omit_if_absent(),
      field("open", &S::open, "The other documents of this layer open beside it (`layer_open`),\nby name.")
          .defaulted()
          .omit_if_empty(),
      field("set", &S::set,
            "The set list (the vibe's only): the vibes a controller's\n`vibe/next` and `vibe/prev` step "
            "through, "
            "in this order, round\nat its ends. Empty: every vibe, alphabetically, round. Saved on\nthe "
            "machine "
            "(`zelmor.toml` `[set] vibes`), set by `set_list`.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(LayerState)

constexpr auto describe(type<Layers>) {
  // The field names double as the path segments of patches, so renaming one moves the paths
  // clients follow. routing and vibe have no default and must be present when read; the other
  // three may be missing and then take a default state.
  return record<Layers>(
      "Layers", "`HubState.layers`: each layer's running document (`layers/<layer>/…`\npatches).",
      field("routing", &Layers::routing, "The running routing: the sound."),
      field("vibe", &Layers::vibe, "The running vibe: the looks, the offers, the tempo."),
      field(
          "mappings", &Layers::mappings,
          "The running mapping set: what each controller's controls drive\n(`~/.config/zelmor/mappings/"
          "<current>/`). It switches at once, so\nit is never pending, and its files are written as they are "
          "edited,\nso it is never dirty.")
          .defaulted(),
      field("inputs", &Layers::inputs,
            "This machine's running inputs file (`~/.config/zelmor/inputs/<current>.toml`).\nIt never waits "
            "for a "
            "line, so it is never pending.")
          .defaulted(),
      field("outputs", &Layers::outputs,
            "This machine's running outputs file (`~/.config/zelmor/outputs/<current>.toml`).")
          .defaulted());
}
OVANTI_DEFINE(Layers)

constexpr auto describe(type<SwitchAt>) {
  // The aliases are further spellings of the same value: beat stands for next_beat and bar for
  // next_bar. now has none.
  return enumeration<SwitchAt>(
      "SwitchAt", "When a switch takes effect.", value(SwitchAt::now, "now", "At once."),
      value(SwitchAt::next_beat, "next_beat", "On the next Link beat (at once when Link is not playing).")
          .alias("beat"),
      value(SwitchAt::next_bar, "next_bar", "On the next Link bar (at once when Link is not playing).")
          .alias("bar"));
}
OVANTI_DEFINE(SwitchAt)

constexpr auto describe(type<LayerChangeKind>) {
  using K = LayerChangeKind;
  // The dividing line between changed and reopened is the target. An output on the same device
  // with its offset moved from 0 to 20 ms is changed and goes on running; the same name on another
  // port is reopened.
  return enumeration<K>(
      "LayerChangeKind", "What an inputs or outputs switch does to one input or output.",
      value(K::unchanged, "unchanged", "The same in both files: it keeps running untouched."),
      value(K::changed, "changed",
            "The same target, other settings (channels, mute, offset, timing):\nchanged in place, never "
            "reopened."),
      value(K::reopened, "reopened", "Another target (device, host, port): opened anew, the old one closed."),
      value(K::opened, "opened", "Only in the file switched to."),
      value(K::closed, "closed", "Only in the running file."));
}
OVANTI_DEFINE(LayerChangeKind)

constexpr auto describe(type<LayerChange>) {
  using C = LayerChange;
  // Which of from and to is present follows from change: an opened row has no from, a closed row
  // has no to, and the others have both. kind is free text and change is the enumeration, so the
  // two are not to be mixed up.
  return record<C>(
      "LayerChange",
      "One input or output an inputs or outputs switch compares, by name\n(`layer_load`'s and "
      "`layer_switch`'s "
      "`changes`).",
      field("kind", &C::kind,
            "What it is: `channel`, `audio output`, `OSC output`, `MIDI output`,\n`video output` or `sample "
            "clock`."),
      field("name", &C::name, ""), field("change", &C::change, ""),
      field("from", &C::from, "Where it goes now, and its settings (absent: it is not there now).")
          .omit_if_absent(),
      field("to", &C::to, "Where it goes after the switch (absent: it closes).").omit_if_absent(),
      field("what", &C::what, "In words: *Speakers: MacBook → Focusrite 1–2*, *td: unchanged*."));
}
OVANTI_DEFINE(LayerChange)

constexpr auto describe(type<LayerSwitch>) {
  using S = LayerSwitch;
  // Three outcomes share this shape. Applied at once, now is true; armed for a line, now is false
  // and at_us tells when; still being prepared, preparing is true as well and the layer's pending
  // entry carries the rest. Asking for next_bar while Link is not playing gives the first outcome,
  // with reason filled in. reason, changes and skipped are left out when they hold nothing, but
  // at_beat has no such mark.
  return record<S>(
      "LayerSwitch", "The answer to `layer_switch`.", field("name", &S::name, ""),
      field("at_us", &S::at_us, "When it takes (took) effect, on the hub clock (µs)."),
      field("at_beat", &S::at_beat, "The Link beat it lands on, when quantized."),
      field("now", &S::now, "It was applied at once."),
      field("reason", &S::reason, "Why a quantized switch was applied at once (Link not playing).")
          .defaulted()
          .omit_if_absent(),
      field("preparing", &S::preparing,
            "It is being prepared off the plane's lock: `layers.<layer>.pending`\nshows it until it switches "
            "(`now` is false, `at_us` its line).")
          .defaulted(),
      field("changes", &S::changes,
            "Inputs and outputs: what the switch changed, by name, as\n`layer_load` says it would.")
          .defaulted()
          .omit_if_empty(),
      field("skipped", &S::skipped,
            "What differs in the file switched to that takes effect only when\nthe hub restarts (`[midi]`, "
            "`[pad]`, `[ndi]`).")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(LayerSwitch)

constexpr auto describe(type<LayerInfo>) {
  using I = LayerInfo;
  // A file that cannot be read still gets an entry, with format 0 and the cause in error, so a
  // reader should look at error before relying on the rest. program implies open. The modification
  // time is in milliseconds since the Unix epoch, unlike the at_us fields, which are microseconds
  // on the hub clock.
  return record<I>(
      "LayerInfo", "One layer document on disk.",
      field("name", &I::name, "Its directory name, what `layer_switch` takes."),
      field("format", &I::format, "Its file's `format`; 0 when it does not parse."),
      field("locked", &I::locked, "Locked as a show document."),
      field("program", &I::program, "The one running.").defaulted(),
      field("open", &I::open, "Open as a document (the running one always is).").defaulted(),
      field("dirty", &I::dirty, "Open with edits not in its file.").defaulted(),
      field("modified_unix_ms", &I::modified_unix_ms, "When its file last changed, ms since the Unix epoch."),
      field("error", &I::error, "Why it cannot be read, if it cannot.").defaulted().omit_if_absent());
}
OVANTI_DEFINE(LayerInfo)

constexpr auto describe(type<LayerList>) {
  using L = LayerList;
  // dir can be absent and has no omit mark, unlike error in LayerInfo. current is a name, to be
  // matched against the names in files.
  return record<L>("LayerList", "One layer's library, in the answer to `list_layers`.",
                   field("layer", &L::layer, ""),
                   field("dir", &L::dir, "Its folder (absent: this hub has none)."),
                   field("current", &L::current, "The running document's name."),
                   field("files", &L::files, "Every document in the folder, by name."));
}
OVANTI_DEFINE(LayerList)

constexpr auto describe(type<LayerLists>) {
  // The list sits under a key of its own, so the answer is an object. Each entry names its layer;
  // find one by that and not by its position, since the answer covers the layers asked for.
  return record<LayerLists>("LayerLists", "The answer to `list_layers`: each layer's library asked for.",
                            field("layers", &LayerLists::layers, ""));
}
OVANTI_DEFINE(LayerLists)

constexpr auto describe(type<LayerSaved>) {
  // Four operations answer with this shape, so a change to a field reaches all of them.
  return record<LayerSaved>(
      "LayerSaved", "The answer to `layer_save`, `layer_save_as`, `layer_new` and `layer_rename`.",
      field("name", &LayerSaved::name, ""), field("path", &LayerSaved::path, "The file written."));
}
OVANTI_DEFINE(LayerSaved)

constexpr auto describe(type<LayerReport>) {
  using R = LayerReport;
  // The counterpart of LayerSwitch for a document that is looked at but not run: its changes are
  // the same rows, telling what would happen. missing and warnings have no omit mark, while
  // changes is left out when empty.
  return record<R>(
      "LayerReport", "The answer to `layer_load`: the document prepared, not switched to.",
      field("name", &R::name, ""), field("format", &R::format, ""),
      field("missing", &R::missing, "Names it uses that this machine does not have."),
      field("warnings", &R::warnings, "What it holds that this hub reads but does not act on yet."),
      field("read_only", &R::read_only, "A newer format: it plays, and is never written."),
      field(
          "changes", &R::changes,
          "Inputs and outputs: what switching to it would change, by name\n(an input or output with the same "
          "name and target in both is kept;\none with another target is reopened; one only in the running "
          "file\n"
          "closes, one only in this one opens). Each row says it in words a\nmenu shows (*Speakers: MacBook "
          "→ "
          "Focusrite 1–2*, *td: unchanged*).")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(LayerReport)

}  // namespace zelmor_api::layers
