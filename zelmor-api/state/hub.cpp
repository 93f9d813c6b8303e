/*
 * Describes the hub's whole state as one JSON object: the key of each member, its help text and
 * when it is left out. The nested types bring their own descriptions, so this one only joins them
 * at the top level. `diff` does not go through it: it serialises member by member under keys it
 * spells out itself, so the keys and the left-out rules here have to agree with those in
 * `diff.cpp`. Values are written as they stand, which is why `derive` has to run before a changed
 * state is compared or sent.
 */
#include "zelmor-api/state/hub.hpp"

// The description from which the state's JSON and schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

// A new member of `HubState` needs a `field` here to appear in the JSON and a matching line in
// `diff` to appear in patches. With only the first, the full state would show the member but no
// patch would ever carry its changes. `rev` is the one field described here that `diff` passes
// over on purpose, as its contract says. The order here follows the struct; `diff` has a fixed
// order of its own, so moving a field here does not reorder the patches.
constexpr auto describe(type<HubState>) {
  using S = HubState;
  // The seven lists marked `omit_if_empty` are the ones `diff` handles with `left_out_when_empty`.
  // When `soloed` goes from one entry to none, its key vanishes from the JSON, so the patch sends
  // `soloed` as null, after all other changes; going from none to one, the old side counts as
  // null. Lists such as `plugins` or `take_list` lack the mark and stay in the JSON as empty
  // arrays, so `diff` compares them with plain `field`. Adding or removing a mark here therefore
  // means switching the call there. Each omitted field is also `defaulted`, since its key can be
  // absent.
  return record<S>(
      "HubState", "The whole control-plane state: config, and the recorder's on/off;\nno observations.",
      field("rev", &S::rev, "Bumped by every committed change; the cursor of `changes_since`."),
      field("inputs", &S::inputs, "The hubs feeding this one, each a set of channels."),
      field("mixes", &S::mixes, "Audio mixes: a gain per audio channel per mix."),
      field("destinations", &S::destinations, "Where signals and audio go."),
      field("device_delay_ms", &S::device_delay_ms,
            "The device delay (v1 `td_round_trip_ms`): what an aligned\ndestination with "
            "`timing.device_delay` waits on top."),
      field("signal_delay_ms", &S::signal_delay_ms,
            "The signal delay (v1 `signal_delay_ms`, sync point 1): the least\n`alignment_ms` is.")
          .defaulted(),
      field("alignment_ms", &S::alignment_ms,
            "`O`, the alignment latency: the largest offset of any channel, at\nleast `signal_delay_ms` "
            "(derived)."),
      field("recording", &S::recording, "The recorder: on or off, and the take (session state, not saved).")
          .defaulted(),
      field("record", &S::record, "What a take records (`[record]`): saved on this machine.").defaulted(),
      field("ndi_max_fps", &S::ndi_max_fps,
            "The most pictures a second an NDI output sends (`[ndi] max_fps`,\n30 by default; 0: no cap; "
            "`set_ndi_max_fps` sets it): a window on a\ndisplay keeps the display's rate. A video output's "
            "own `max_fps`\ncomes before it.")
          .defaulted(),
      field("buffer_frames", &S::buffer_frames,
            "The I/O buffer size every device zelmor opens is asked for, in\nframes (`[audio] "
            "buffer_frames`, 512 by default;\n`set_buffer_frames` sets it): an output's or a device "
            "input's own\n(`MonitorOutput::buffer_frames`, `ChannelKind::Audio::buffer_frames`)\ncomes "
            "before it, and a device several ask of runs at the smallest.")
          .defaulted(),
      field("api", &S::api, "The control plane's own doors (`[api]`).").defaulted(),
      field("mesh_enabled", &S::mesh_enabled,
            "The mesh is on (`[mesh] enabled`; `set_mesh_enabled` turns it on\nand off while the hub runs, "
            "`mesh_join` turns it on). Whether it\nruns, and why not, `mesh_peers` says.")
          .defaulted(),
      field("oscquery", &S::oscquery,
            "OSCQuery (`[oscquery]`): whether apps like TouchDesigner can find\nthis hub, where they browse "
            "it, or why it does not serve.")
          .defaulted(),
      field("audio_rate", &S::audio_rate,
            "The hub's sample rate: what its audio runs at now, and\n`[audio] sample_rate` as saved "
            "(`set_sample_rate`), which takes\neffect when zelmor next starts.")
          .defaulted(),
      field("folders", &S::folders,
            "Where this machine keeps vibes, routings and the shader library\n(`[folders]`): the folders in "
            "use, and as set.")
          .defaulted(),
      field("beat_follow", &S::beat_follow,
            "Following the music's beat (`[link] follow`, `set_beat_follow`):\nwhat it listens to, and "
            "whether it proposes into a Link session\nzelmor joined. What it hears is `LinkStatus.follow`.")
          .defaulted(),
      field("layers", &S::layers,
            "Each layer's running document (`[layers]`): its name, lock,\na pending switch and the names it "
            "misses.")
          .defaulted(),
      field("plugins", &S::plugins,
            "Plugin slots on channels, mixes and outputs, from\nthe routing: each chain's slots in "
            "processing order.")
          .defaulted(),
      field("chains", &S::chains,
            "Each plugin chain summed up: its slots in order and its latency\n(derived from `plugins`).")
          .defaulted(),
      field("video_mixes", &S::video_mixes,
            "The video mixes: each one's inputs (the routing's `[[mix]] kind =\n\"video\"`) and its chain "
            "(the running vibe's `[[look]]`s on it).")
          .defaulted()
          .omit_if_empty(),
      field("video", &S::video,
            "The video outputs: the mix each shows (the routing's `[[video]]\nmix`) and where it goes (this "
            "machine's `[[video]]` in\n`zelmor.toml`).")
          .defaulted()
          .omit_if_empty(),
      field("compensation", &S::compensation, "Each audio output's plugin delay compensation, derived.")
          .defaulted(),
      field("history", &S::history,
            "Where the setup history stands: the entry `undo` would\nundo, what `redo` would redo, a "
            "gesture open now.")
          .defaulted(),
      field("changed_on_disk", &S::changed_on_disk,
            "The files the hub runs from that changed on disk under it, each a\nwarning row until `reload` "
            "applies it.")
          .defaulted()
          .omit_if_empty(),
      field("input_devices", &S::input_devices,
            "The audio devices an input can capture, as `list_input_devices`\nanswers: read again each "
            "time one comes, goes or is renamed.\nEmpty until the hub follows its devices. Seen, never "
            "saved.")
          .defaulted(),
      field("take_list", &S::take_list,
            "The recorded takes, oldest first, as `list_takes` answers: read\nagain when a take begins or "
            "ends, is renamed or deleted, or the\ntakes directory changes on disk (an import, a take moved "
            "in by\nhand). A take still recording is listed once it ends. Seen, never\nsaved.")
          .defaulted(),
      field("soloed", &S::soloed,
            "The inputs soloed now (`set_solo`, a controller's solo button),\n`hub·channel`: a mark, no "
            "output plays it. Live, never saved.")
          .defaulted()
          .omit_if_empty(),
      field("set_aside", &S::set_aside,
            "The files this hub could not read as it started, each set aside\n(renamed beside where it "
            "was, never changed) so it could start\nwith its layer's default. Seen at start, for the hub's "
            "life.")
          .defaulted()
          .omit_if_empty(),
      field("ignored", &S::ignored,
            "The files the hub runs from that hold keys it doesn't read (one\nfrom another version, a "
            "typo, one that lives in another file):\neach ignored and left in its file, the file read "
            "without it. One\nrow a file, replaced each time the file is read.")
          .defaulted()
          .omit_if_empty(),
      field("controllers", &S::controllers,
            "This machine's settings for its controllers (the inputs file's\n`[[controller]]`): how each "
            "one's encoders are read\n(`set_controller_encoders`).")
          .defaulted()
          .omit_if_empty(),
      field(
          "clipboard", &S::clipboard,
          "What is on the clipboard (`stack_copy`): seen from its file, which\noutlives a vibe switch and a "
          "restart.")
          .defaulted()
          .omit_if_default());
}
// The clipboard is a record rather than a list, so it is left out by comparison with its default,
// and `diff` has a separate `clipboard` step that sends null once `stack` is unset. As with the
// other descriptions, this define must follow the `describe` it uses, whose return type is known
// only from its body. Keeping both in this source file means a changed help text recompiles this
// file alone, while everything that includes `hub.hpp` sees just the `OVANTI_DESCRIBED`
// declaration.
OVANTI_DEFINE(HubState)

}  // namespace zelmor_api::state
