/*
 * Puts the running setup back into the text of the machine's files. The configuration is edited in
 * place as a parsed document the caller owns, while the inputs and outputs files each pass through
 * a chain of text writers, every one fed what the one before it returned. plug_setup_writers
 * registers those two chains with the store, and each returns either the finished text or an error
 * message.
 */
#include "ovanti-zelmor/control_plane/plane/setup_text.hpp"

#include <map>
#include <set>
#include <vector>

#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/writers/common.hpp"
#include "ovanti-zelmor/setup/writers/dests.hpp"
#include "ovanti-zelmor/setup/writers/inputs.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::plane {
namespace {

using Text = std::expected<std::string, std::string>;

// Applies the writers in order; the first error ends the chain.
template <class... Steps>
Text chain(std::string_view text, Steps&&... steps) {
  ovanti_base::Result<std::string> out = std::string(text);
  // Once `out` holds an error the remaining steps are skipped, so a partly edited text never
  // reaches the caller: if the second of four writers fails, the last two don't run and its
  // message is what comes back.
  auto step = [&](auto&& f) {
    if (out) out = f(std::string_view(*out));
  };
  (step(steps), ...);
  if (!out) return std::unexpected(out.error().to_string());
  return std::move(*out);
}

}  // namespace

void machine_edits(const Setup& setup, const Sync& sync, ovanti_toml::Table& root) {
  writers::MachineValues values;
  values.mcp = setup.mcp;
  // A saved rate wins over the setup's: with 48000 saved and 44100 in the setup, 48000 is written.
  values.sample_rate = sync.saved_rate.value_or(setup.sample_rate);
  values.vibes_folder = sync.folders.vibes;
  values.routing_folder = sync.folders.routing;
  values.mappings_folder = sync.folders.mappings;
  values.shaders_folder = sync.folders.shaders;
  // A follow never set leaves `[link]` as it is.
  if (sync.beat_follow)
    values.follow = writers::BeatFollow{sync.beat_follow->source, sync.beat_follow->proposes};
  values.set_vibes = setup.set_vibes;
  writers::edit_machine(root, values);
  writers::edit_mesh(root, setup.mesh.enabled, setup.mesh.key);
  writers::edit_record(root, setup.record_video, static_cast<config::VideoCap>(setup.video_cap));
  // Being on only automatically is not kept as a setting: with `oscquery` and `oscquery_auto` both
  // true, the writer gets false.
  writers::edit_oscquery(root, setup.oscquery && !setup.oscquery_auto);
  writers::edit_buffer_frames(root, setup.buffer_frames);
}

Text inputs_text(const Store& store, std::string_view text) {
  const Setup& setup = store.core().setup();
  const Sync& sync = store.core().sync();
  std::vector<writers::Controller> controllers;
  for (const config::ControllerSetting& c : sync.controllers) controllers.push_back({c.name, c.encoders});
  // The rename goes first, so that the writers after it meet the channel under its new name.
  return chain(
      text,
      // A renamed channel keeps its place and its comments in the file.
      [&](std::string_view t) -> ovanti_base::Result<std::string> { return store.renamed_on_disk(t, 1); },
      [&](std::string_view t) {
        return writers::write_inputs_into(t, sync.router.inputs.config_half(), controllers);
      },
      [&](std::string_view t) { return writers::write_ndi_max_fps(t, setup.ndi_max_fps); },
      [&](std::string_view t) { return writers::write_midi_inputs(t, setup.midi_inputs); });
}

Text outputs_text(const Store& store, std::string_view text) {
  const Setup& setup = store.core().setup();
  const Sync& sync = store.core().sync();
  writers::OutputsValues values;
  values.hide_announced = sync.hide_announced;
  // Each device's choice becomes a yes or no: `music` gives true, any other value false. A device
  // absent from the map gets no entry.
  for (const auto& [device, follow] : sync.router.follow)
    values.follow_music[device] = follow == config::DeviceFollow::music;
  values.signal_delay_ms = sync.router.signal_delay_ms;
  values.device_delay_ms = sync.router.device_delay_ms;
  return chain(
      text,
      // A renamed destination keeps its place and its comments in the file.
      [&](std::string_view t) -> ovanti_base::Result<std::string> { return store.renamed_on_disk(t, 2); },
      [&](std::string_view t) { return writers::write_outputs_into(t, values); },
      [&](std::string_view t) { return writers::write_machine_video(t, store.video_setup().config_video()); },
      [&](std::string_view t) -> ovanti_base::Result<std::string> {
        // Without a configuration file behind the setup, the destinations are left as the text has
        // them.
        if (!setup.from_file) return std::string(t);
        return writers::write_dests(t, setup.dests, store.dests().removed(), false);
      });
}

void plug_setup_writers(Store& store) {
  // The numbers here match those inputs_text and outputs_text pass to renamed_on_disk, so they
  // change together.
  store.files().set_writer(1, inputs_text);
  store.files().set_writer(2, outputs_text);
}

mode_t owner_only_with_key(std::string_view text) {
  // Octal permission masks: applied to a file of mode 0644, 0700 leaves 0600 and 07777 leaves
  // 0644.
  return config::holds_private_key(text) ? 0700 : 07777;
}

std::expected<std::string, std::string> with_lock(std::string_view text, bool locked) {
  auto doc = ovanti_toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_string());
  save::set_value(doc->root, "locked", ovanti_toml::Value(locked));
  return doc->render();
}

}  // namespace zelmor::plane
