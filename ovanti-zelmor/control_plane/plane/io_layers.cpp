// This machine's inputs and outputs files as layers: each a library of
// `<name>.toml` files of which one runs. They switch at once (opening a
// device is not sample-exact), and a switch is worked out whole — the new
// configuration read, the inputs checked — before anything changes.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/setup_text.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/aside.hpp"
#include "ovanti-zelmor/setup/documents/disk.hpp"
#include "ovanti-zelmor/setup/layer_diff/diff.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;
namespace files = config::files;
using ly::Layer;

namespace {


using refusal::failed;
using refusal::invalid;
using refusal::q;

// Place of a layer's file in the per-file records: inputs are 1 and outputs 2, while place 0 holds
// the configuration text both are read with. The watch list keeps these two files two places
// further on, so `files[2 + file]` is 3 for inputs and 4 for outputs. A layer other than inputs
// counts as outputs here and in `files_layer`, so callers pass one of the two.
std::size_t file_of(Layer layer) { return layer == Layer::inputs ? 1 : 2; }
files::Layer files_layer(Layer layer) { return layer == Layer::inputs ? files::Layer::inputs : files::Layer::outputs; }
std::string noun(Layer layer) { return std::string(files::kind_words(files_layer(layer))); }


// The `run` case leaves the switch instead of returning, so a value outside the listed modes also
// ends as `run`.
config::HubMode hub_mode(RunMode mode) {
  switch (mode) {
    case RunMode::replay:
      return config::HubMode::replay;
    case RunMode::mesh:
      return config::HubMode::mesh;
    case RunMode::run:
      break;
  }
  return config::HubMode::run;
}

}  // namespace

namespace {

// The configuration as it reads with `parts`, the running routing's
// destinations laid over it and only the destinations of this mode kept; an
// entry that does not read is left out, as at start, and added to `left_out`.
std::expected<config::Config, std::string> read_with(std::string_view text, std::string_view label,
                                                     const files::Parts& parts,
                                                     const routing::Routing& routing, config::HubMode mode,
                                                     const std::optional<std::filesystem::path>& config_path,
                                                     std::vector<config::SetAside>& left_out,
                                                     std::vector<config::DestConfig>* inactive = nullptr) {
  // An entry that does not read lands in `left_out` and the parse goes on; an error here means the
  // configuration as a whole could not be read.
  auto config = config::parse_leaving_out(text, label, parts, config_path, left_out);
  if (!config) return std::unexpected(config.error().error.to_string());
  routing.apply(*config);
  // This comes after the routing is laid over, so the mode's filter sees the destinations as
  // routed. Those it takes out go to the caller through `inactive`, or are dropped when the caller
  // passed none.
  std::vector<config::DestConfig> set_apart = config->retain_active(mode);
  if (inactive != nullptr) *inactive = std::move(set_apart);
  return std::move(*config);
}

}  // namespace

namespace {

// The inputs a landing installs: a channel that stays unchanged keeps the
// running record, with what the hub learned of it since it opened.
inputs::Inputs landed_inputs(const parts::Landing& landing, const inputs::Inputs& running) {
  // Starts from the new configuration's channels and puts running records back one by one, so the
  // result has exactly the new file's channels, in its order. `io_switch` and `io_revert` call
  // this once to validate, and `land_inputs` calls it again to install.
  inputs::Inputs next = inputs::Inputs::from_config(landing.config.input);
  for (inputs::InputChannel& channel : next.channels) {
    // A channel counts as unchanged when the landing lists it by name, as kind "channel", with
    // that verdict. One that is missing from the list is taken from the configuration as new.
    const bool unchanged = std::any_of(landing.changes.begin(), landing.changes.end(), [&](const ly::LayerChange& c) {
      return c.kind == "channel" && c.name == channel.name && c.change == ly::LayerChangeKind::unchanged;
    });
    if (!unchanged) continue;
    // With no running channel of that name, the record built from the configuration stands.
    if (const inputs::InputChannel* kept = running.get(channel.name)) channel = *kept;
  }
  return next;
}

}  // namespace

// Both callers have validated the same merged inputs before they change the running file, so they
// drop this result; a failure is still logged here for the operator.
std::expected<void, ApiError> Store::land_inputs(const parts::Landing& landing) {
  auto done = put_inputs(landed_inputs(landing, core_.sync().router.inputs));
  if (!done) logger::warn(logs::io, "plane: the inputs switched to don't hold: {}", done.error().message);
  return done;
}

// Installs the outputs side of a landing: destinations first, then the clock, sync and delay
// settings, then the routing and the video outputs that build on them. It reports no error, so
// what can be refused has to be refused while the landing is worked out.
void Store::land_outputs(const parts::Landing& landing) {
  std::vector<config::DestConfig> dests = landing.config.dest;
  // This loop reads the running destinations, so it has to finish before `edit_setup().dests` is
  // replaced below. An unchanged output keeps its running record, as an unchanged input does.
  for (config::DestConfig& dest : dests) {
    const bool unchanged = std::any_of(landing.changes.begin(), landing.changes.end(), [&](const ly::LayerChange& c) {
      return layers::diff::is_output(c.kind) && c.name == dest.name && c.change == ly::LayerChangeKind::unchanged;
    });
    if (!unchanged) continue;
    auto running = std::find_if(core_.setup().dests.begin(), core_.setup().dests.end(),
                                [&](const config::DestConfig& d) { return d.name == dest.name; });
    if (running != core_.setup().dests.end()) dest = *running;
  }
  // A destination the new file lists is wanted again, even if one of that name was removed
  // earlier, so its removed mark goes.
  for (const config::DestConfig& dest : dests) dests_.unmark_removed(dest.name);
  core_.edit_setup().dests = std::move(dests);
  core_.edit_setup().inactive = landing.inactive;
  core_.edit_setup().sample_clock = landing.config.audio.sample_clock;
  // The follow settings are built afresh, not merged: a device the new file does not mention has
  // no entry afterwards.
  parts::Running::Follows follow;
  for (const auto& [device, setting] : landing.config.sync.device) follow[device] = setting.follow;
  core_.put_follows(std::move(follow));
  core_.edit_sync().router.signal_delay_ms = landing.config.sync.signal_delay_ms;
  core_.edit_sync().router.device_delay_ms = landing.config.sync.td_round_trip_ms;
  core_.edit_sync().hide_announced = landing.config.hide_announced;
  // Routes once the new destinations and sync settings are in place, so it works on the new list
  // and not on the one left behind.
  route_dests();
  // The layer's video outputs run from now on, shown by the mixes the
  // routing gives them.
  video_setup_.read_outputs(landing.config.video, routing_.running().routing.video);
  video_edits_.apply_video();
}

// Goes in two halves. Up to the closing of the gesture it reads and checks, and each refusal
// returns with the running file as it was. From there on nothing returns an error: trouble with
// saving the old file or landing the inputs is logged and the switch goes through.
std::expected<ly::LayerSwitch, ApiError> Store::io_switch(Layer layer, const std::string& name, ly::SwitchAt at,
                                                          std::uint64_t now_us) {
  if (at != ly::SwitchAt::now)
    return std::unexpected(invalid(fmt::format(
        "{} switch at once, never on the grid: opening a device is not sample-exact; leave `at` "
        "out, or say \"now\"",
        layer_word(layer))));
  // The name becomes part of a path in the layer's folder, so it is checked before it is used to
  // find a file.
  if (auto named = files::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  ly::LayerSwitch answer;
  answer.name = name;
  answer.at_us = now_us;
  answer.now = true;
  const std::size_t file = file_of(layer);
  // Switching to the file that already runs is answered as a success with a reason and no changes.
  // Nothing is read or committed, and unsaved edits stay as they are.
  if (io_layers_.files() &&
      name == (file == 1 ? io_layers_.files()->inputs.name : io_layers_.files()->outputs.name)) {
    answer.reason = fmt::format("{} {} is running", noun(layer), name);
    return answer;
  }
  auto library = io_layers_.library(layer);
  if (!library) return std::unexpected(library.error());
  auto read = files::read(library->dir, files_layer(layer), name);
  if (!read) return std::unexpected(failed(read.error().to_string()));
  // The landing carries the whole new configuration and the differences to the running one, so the
  // second half needs no further reading of the new file.
  auto landing = io_layers_.landing(layer, *read);
  if (!landing) return std::unexpected(landing.error());
  // Inputs that would not hold are refused before the running file moves.
  if (layer == Layer::inputs) {
    if (auto valid = landed_inputs(*landing, core_.sync().router.inputs).validate(core_.setup().osc_port);
        !valid)
      return std::unexpected(failed(fmt::format("{} {}: {}", noun(layer), name, valid.error().to_string())));
  }

  // An open gesture ends here, past the last refusal, so a switch that is refused leaves it open.
  history_.close_gesture(history_host_);
  // The file left keeps the edits still waiting for their write, unless
  // someone changed it on disk: that is never written over.
  if (marks_.armed(file)) {
    // The mark is taken back whichever way the old file's save goes: flushed, skipped because the
    // file changed on disk, or failed. A pending write left armed would fall on the new file,
    // which takes over the same place.
    marks_.set_armed(file, false);
    if (files_.changed_under(2 + file)) {
      logger::warn(logs::io, "plane: the {}'s edits not saved: its file changed on disk", noun(layer));
    } else if (auto flushed = flush_part(file); !flushed)
      logger::warn(logs::io, "plane: autosave of the {} failed: {}", noun(layer), flushed.error());
  }
  // Has to come before the next line, which moves `*read` away. From here the text just read is
  // the base that a later render of this layer starts from.
  files_.written(file) = Written::read(read->text);
  io_layers_.put_file(file, std::move(*read));
  // Refers to the record now stored, since `*read` was moved into it.
  const files::OpenedConfig& part = io_layers_.file(file);
  marks_.set_dirty(file, false);
  // What was kept for the file left does not apply to the one that takes its place.
  files_.shipped_rendering(file).reset();
  // The watch follows the new file, with the text just read as its known content. Without a path
  // there is nothing to watch, and the entry is cleared so that the old file is not watched on.
  if (auto path = io_layers_.files()->path(files_layer(layer)))
    files_.watch().files[2 + file] = Watched{*path, part.text, false};
  else
    files_.watch().files[2 + file].reset();

  if (layer == Layer::inputs)
    (void)land_inputs(*landing);
  else
    land_outputs(*landing);
  // The commit comes after the landing and after the dirty mark is cleared, so the state it
  // publishes shows the new file running with nothing unsaved.
  commit_touching(Touch::sync);
  // A switch does not write the file it switches to.
  marks_.set_armed(file, false);
  // Arms place 0, the configuration itself, and not this layer's file, whose own mark was just
  // cleared.
  io_layers_.arm();

  // Joins what differs into one line for the log: two changes "a" and "b" read "a · b", and with
  // none the log says "nothing differs". This runs before the lists are moved into the answer.
  std::string what;
  for (const ly::LayerChange& c : landing->changes)
    if (c.change != ly::LayerChangeKind::unchanged) what += (what.empty() ? "" : " · ") + c.what;
  logger::info(logs::io, "plane: {} {}: {}", noun(layer), name, what.empty() ? "nothing differs" : what);
  for (const std::string& skipped : landing->skipped) logger::info(logs::io, "plane: {} {}: {}", noun(layer), name, skipped);
  answer.changes = std::move(landing->changes);
  answer.skipped = std::move(landing->skipped);
  return answer;
}

// Writes the running file now instead of waiting for the autosave. No name means the running file;
// another file of the library has no edits in memory, so naming one is refused.
std::expected<ly::LayerSaved, ApiError> Store::io_save(Layer layer, const std::optional<std::string>& name) {
  auto library = io_layers_.library(layer);
  if (!library) return std::unexpected(library.error());
  const std::size_t file = file_of(layer);
  // `files()` can be followed without a check here because `library` answers an error when it is
  // null.
  const files::OpenedConfig& part = file == 1 ? io_layers_.files()->inputs : io_layers_.files()->outputs;
  if (name && *name != part.name)
    return std::unexpected(
        invalid(fmt::format("{} {} is not running: its file is all it is (nothing unsaved)", noun(layer), q(*name))));
  if (part.locked) return std::unexpected(failed(fmt::format("{} {} is locked: unlock it to save", noun(layer), part.name)));
  // A file of a newer format may hold entries this hub does not know, and writing it from memory
  // could lose them.
  if (part.format > files::FORMAT)
    return std::unexpected(failed(fmt::format("{} {} has a newer format: it is never written", noun(layer), part.name)));
  if (!core_.config_writable())
    return std::unexpected(failed(
        "running from the repo's or the built-in zelmor.toml, which is never written: create_user_config first"));
  if (auto written = write_part(file, true); !written) return std::unexpected(failed(written.error()));
  commit_touching(Touch::nothing);
  return ly::LayerSaved{part.name, library->path(part.name).string()};
}

// Adds a file to the library and leaves the running one alone, hence a commit that touches
// nothing. `from` is "current" (also when left out), "empty", or the name of a library file to
// copy. The two words are tested first, so they are not looked up as file names.
std::expected<ly::LayerSaved, ApiError> Store::io_new(Layer layer, const std::string& name,
                                                      const std::optional<std::string>& from) {
  if (auto named = files::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  auto library = io_layers_.library(layer);
  if (!library) return std::unexpected(library.error());
  if (library->exists(name)) return std::unexpected(failed(fmt::format("{} {} already exists", noun(layer), q(name))));
  const std::size_t file = file_of(layer);
  const std::string source = from.value_or("current");
  std::filesystem::path path;
  if (source == "current" || source == "empty") {
    std::string text;
    if (source == "current") {
      const files::OpenedConfig& part = file == 1 ? io_layers_.files()->inputs : io_layers_.files()->outputs;
      // Renders onto the text last written, or onto the text as opened when none is recorded, so
      // "current" takes the running layer as it is rendered now and not a plain copy of its file.
      auto rendered = render(file, files_.written(file).last.value_or(part.text));
      if (!rendered) return std::unexpected(failed(rendered.error()));
      text = std::move(*rendered);
    } else {
      text = files::OpenedConfig::shipped_as(files_layer(layer), name).text;
    }
    auto made = files::write(library->dir, name, text);
    if (!made) return std::unexpected(failed(made.error().to_string()));
    path = *made;
  } else {
    auto made = library->create_from(name, source);
    if (!made) return std::unexpected(failed(made.error().to_string()));
    path = *made;
  }
  commit_touching(Touch::nothing);
  return ly::LayerSaved{name, path.string()};
}

// Like `io_new` from "current", but the hub goes over to the new file. Nothing is landed, because
// the file was rendered from what already runs; only the records of which file runs, and what it
// holds, move.
std::expected<ly::LayerSaved, ApiError> Store::io_save_as(Layer layer, const std::string& name) {
  if (auto named = files::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  auto library = io_layers_.library(layer);
  if (!library) return std::unexpected(library.error());
  if (library->exists(name)) return std::unexpected(failed(fmt::format("{} {} already exists", noun(layer), q(name))));
  const std::size_t file = file_of(layer);
  auto rendered = render(file, files_.written(file).last.value_or(io_layers_.file(file).text));
  if (!rendered) return std::unexpected(failed(rendered.error()));
  auto made = files::write(library->dir, name, *rendered);
  if (!made) return std::unexpected(failed(made.error().to_string()));
  // The text just written is parsed back, so the running record is built the same way as one read
  // from the folder.
  auto parsed = files::OpenedConfig::parse(files_layer(layer), name, false, *rendered, *made);
  if (!parsed) return std::unexpected(failed(parsed.error().to_string()));
  io_layers_.put_file(file, std::move(*parsed));
  // The last written text, the dirty mark and the watch move together with the file. If the watch
  // kept the old path, a change to the old file would be taken for one to the running file.
  files_.written(file) = Written::read(*rendered);
  marks_.set_dirty(file, false);
  files_.shipped_rendering(file).reset();
  files_.watch().files[2 + file] = Watched{*made, *rendered, false};
  commit_touching(Touch::sync);
  io_layers_.arm();
  return ly::LayerSaved{name, made->string()};
}

// Goes back to the given text, or to the file's own text when none is given. `Exec::apply` fills
// the text in before it dispatches, so that a journal entry replays to the same content whatever
// the file holds by then.
std::expected<StatePatch, ApiError> Store::io_revert(Layer layer, const std::optional<std::string>& name,
                                                     std::optional<std::string> text) {
  const std::size_t file = file_of(layer);
  const auto path = io_layers_.files() ? io_layers_.files()->path(files_layer(layer)) : std::nullopt;
  if (!path)
    return std::unexpected(
        invalid(fmt::format("the running {} is the shipped one, not a file: nothing to revert", noun(layer))));
  // Both ways refuse a file that is not running: `revert_text` checks the name itself, and the
  // branch for a given text repeats the check because it skips that call.
  if (!text) {
    auto read = io_layers_.revert_text(layer, name);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  } else if (name &&
             *name != (file == 1 ? io_layers_.files()->inputs.name : io_layers_.files()->outputs.name)) {
    return std::unexpected(
        invalid(fmt::format("{} {} is not running: nothing to revert (its file is what it is)", noun(layer), q(*name))));
  }
  const files::OpenedConfig& part = io_layers_.file(file);
  auto parsed = files::OpenedConfig::parse(files_layer(layer), part.name, false, *text, *path);
  if (!parsed) return std::unexpected(failed(parsed.error().to_string()));
  // Worked out and checked whole before the running file changes.
  auto landing = io_layers_.landing(layer, *parsed);
  if (!landing) return std::unexpected(landing.error());
  // Checks the merged inputs, running records included, because these are what `land_inputs` will
  // install; `landing` checked the new ones without them.
  if (layer == Layer::inputs) {
    if (auto valid = landed_inputs(*landing, core_.sync().router.inputs).validate(core_.setup().osc_port);
        !valid)
      return std::unexpected(failed(fmt::format("{} {}: {}", noun(layer), part.name, valid.error().to_string())));
  }
  io_layers_.put_file(file, std::move(*parsed));
  files_.written(file) = Written::read(*text);
  if (layer == Layer::inputs)
    (void)land_inputs(*landing);
  else
    land_outputs(*landing);
  // Cleared before the commit, so the published state no longer shows the layer as edited.
  marks_.set_dirty(file, false);
  StatePatch patch = commit_touching(Touch::sync);
  // A text other than the file's is written back like any edit.
  const auto on_disk = ovanti_base::read_all(*path);
  // Arms a write when the file differs from the text reverted to, or cannot be read. Reverting to
  // the file's own text compares equal and writes nothing; a replayed text that the file no longer
  // holds is saved after the autosave delay.
  marks_.set_armed(file, !on_disk || *on_disk != *text);
  if (marks_.armed(file) && core_.config_writable()) marks_.set_due(clock() + kAutosaveDelay);
  patch.skipped = std::move(landing->skipped);
  return patch;
}

namespace parts {

// Fails both when the hub has no layer files at all and when this layer has no folder. A library
// in hand therefore proves `files()` is set, and several callers follow it without a check.
std::expected<layers::Library, ApiError> IoLayers::library(Layer layer) const {
  const std::optional<std::filesystem::path> dir =
      files() ? (layer == Layer::inputs ? files()->inputs_dir : files()->outputs_dir) : std::nullopt;
  if (!dir)
    return std::unexpected(
        failed(fmt::format("this hub has no folder for {} (HOME unset?)", layer_word(layer))));
  return layers::Library::file(*dir, "toml", noun(layer));
}

// Works out what running `file` in place of the layer's current one would mean, without changing
// anything. That lets `load` use it as a preview, and `io_switch` and `io_revert` as their check
// before they act.
std::expected<Landing, ApiError> IoLayers::landing(Layer layer, const files::OpenedConfig& file) const {
  if (!core_.setup().from_file || !files())
    return std::unexpected(
        failed("this hub runs a console's destinations, not a config's: no outputs file to switch"));
  // A copy of the running parts with one swapped, so the other layer's file is read along as it is
  // now.
  files::Parts next_parts = *files();
  (layer == Layer::inputs ? next_parts.inputs : next_parts.outputs) = file;
  // Takes the configuration text the hub already knows, the watched one first and then the last
  // one written, and does not read the disk. With neither, the text stays empty and the parts are
  // read on their own.
  std::string text;
  if (watched_.watch().files[0] && watched_.watch().files[0]->known)
    text = *watched_.watch().files[0]->known;
  else if (watched_.written(0).last)
    text = *watched_.written(0).last;
  const std::string label = core_.config() && core_.config()->source != config::Source::BuiltIn
                                ? core_.config()->path.string()
                                : std::string("the config");
  const config::HubMode mode = hub_mode(core_.setup().run_mode);
  std::vector<config::SetAside> left_out;
  Landing landing;
  auto config = read_with(text, label, next_parts, routing_.running().routing, mode, core_.config_path(), left_out,
                          &landing.inactive);
  if (!config) return std::unexpected(failed(config.error()));
  const files::OpenedConfig& running = layer == Layer::inputs ? files()->inputs : files()->outputs;
  // The running sample clock is found by reading the configuration a second time with the parts as
  // they are. If that read fails, the clock before is empty and the comparison goes on. What this
  // read leaves out goes into its own list, so the old file's faulty entries are not reported as
  // the new one's.
  if (layer == Layer::outputs) {
    std::string clock_before;
    std::vector<config::SetAside> running_left_out;
    if (auto before = read_with(text, label, *files(), routing_.running().routing, mode, core_.config_path(),
                                running_left_out))
      clock_before = before->audio.sample_clock;
    landing.changes = layers::diff::outputs(
        {core_.setup().dests, video_.outputs(), clock_before},
        {config->dest, VideoSetup::outputs_of(config->video, routing_.running().routing.video),
         config->audio.sample_clock});
  } else {
    // The inputs are validated as the file gives them, before they are compared, so `load` also
    // refuses a file whose inputs don't hold.
    inputs::Inputs next = inputs::Inputs::from_config(config->input);
    if (auto valid = next.validate(core_.setup().osc_port); !valid)
      return std::unexpected(
          failed(fmt::format("{} {}: {}", noun(layer), file.name, valid.error().to_string())));
    landing.changes = layers::diff::inputs(core_.sync().router.inputs.channels, next.channels);
  }
  // Compares the two files' texts, not the configurations; the entries the new read had to leave
  // out follow, one line each.
  landing.skipped = documents::at_start(running.text, file.text);
  for (const config::SetAside& entry : left_out)
    landing.skipped.push_back("left out " + config::left_out_line(entry));
  // Moved last, because the comparisons above still read from it.
  landing.config = std::move(*config);
  return landing;
}

// Whether edits of a layer go to its file without being asked for: the hub may write its
// configuration, and the layer runs from a file that is neither locked nor shipped. `file` is 1
// for inputs; another value is taken as outputs.
bool IoLayers::autosaves(std::size_t file) const {
  if (!files() || !core_.config_writable()) return false;
  const config::files::OpenedConfig& part = file == 1 ? files()->inputs : files()->outputs;
  const auto path = files()->path(file == 1 ? config::files::Layer::inputs : config::files::Layer::outputs);
  return path && !part.locked && !part.shipped;
}

// The three flags stand for places 0, 1 and 2, so this asks for a write of the configuration and
// not of the inputs or outputs file. Where the configuration may not be written it does nothing.
void IoLayers::arm() {
  if (!core_.config_writable()) return;
  marks_.arm({true, false, false}, context_.now() + kAutosaveDelay);
}

// Without layer files, the shipped "default" stands in for the running one. A shipped layer, or
// one without a path, gives its shipped text; otherwise the file is read afresh, so edits made to
// it outside the hub are part of what comes back.
std::expected<std::string, ApiError> IoLayers::revert_text(Layer layer,
                                                           const std::optional<std::string>& name) const {
  const files::OpenedConfig running = files()
                                          ? (layer == Layer::inputs ? files()->inputs : files()->outputs)
                                          : files::OpenedConfig::shipped_as(files_layer(layer), "default");
  if (name && *name != running.name)
    return std::unexpected(invalid(fmt::format(
        "{} {} is not running: nothing to revert (its file is what it is)", noun(layer), q(*name))));
  const auto path = files() ? files()->path(files_layer(layer)) : std::nullopt;
  if (running.shipped || !path) return files::OpenedConfig::shipped_as(files_layer(layer), running.name).text;
  auto text = ovanti_base::read_all(*path);
  if (!text) return std::unexpected(failed(fmt::format("{}: {}", path->string(), text.error().to_string())));
  return std::move(*text);
}

ly::LayerList IoLayers::list(Layer layer) const {
  ly::LayerList list;
  list.layer = layer;
  const std::size_t file = file_of(layer);
  const files::OpenedConfig running = files()
                                          ? (file == 1 ? files()->inputs : files()->outputs)
                                          : files::OpenedConfig::shipped_as(files_layer(layer), "default");
  const auto dir = files() ? (file == 1 ? files()->inputs_dir : files()->outputs_dir) : std::nullopt;
  if (dir) {
    list.dir = dir->string();
    for (const layers::LayerInfo& row : files::list(*dir, files_layer(layer))) {
      list.files.push_back(ly::LayerInfo{row.name, row.format, row.locked, row.program, row.open, row.dirty,
                                         row.modified_unix_ms, row.error});
    }
  }
  // A running layer that is not in the folder, such as a shipped one, still gets a row, put first.
  // With "stage" running and a folder holding "a" and "b", the list reads stage, a, b.
  if (std::none_of(list.files.begin(), list.files.end(),
                   [&](const ly::LayerInfo& r) { return r.name == running.name; })) {
    ly::LayerInfo row;
    row.name = running.name;
    row.format = running.format;
    row.locked = running.locked;
    list.files.insert(list.files.begin(), std::move(row));
  }
  // Sets on each row whether it is the running one. Open and dirty are overwritten just for that
  // row, from the hub's own marks, since a folder listing cannot know of edits still in memory.
  for (ly::LayerInfo& row : list.files) {
    row.program = row.name == running.name;
    if (row.program) {
      row.open = true;
      row.dirty = marks_.dirty(file);
    }
  }
  list.current = running.name;
  return list;
}

// Reports on a file and switches to nothing. For a file other than the running one it lists what a
// switch would change, and fails where the landing would; the running file is reported without
// changes.
std::expected<ly::LayerReport, ApiError> IoLayers::load(Layer layer, const std::string& name) const {
  auto library = this->library(layer);
  if (!library) return std::unexpected(library.error());
  auto read = files::read(library->dir, files_layer(layer), name);
  if (!read) return std::unexpected(failed(read.error().to_string()));
  ly::LayerReport report;
  if (files() && name != (layer == Layer::inputs ? files()->inputs.name : files()->outputs.name)) {
    auto landing = this->landing(layer, *read);
    if (!landing) return std::unexpected(landing.error());
    report.changes = std::move(landing->changes);
  }
  report.name = read->name;
  report.format = read->format;
  // A newer format can be read and shown, but `io_save` refuses to write it.
  report.read_only = read->format > files::FORMAT;
  report.warnings = read->warnings();
  return report;
}

IoLayers::Edited IoLayers::lock(Layer layer, bool locked, const std::optional<std::string>& name) {
  const std::size_t file = file_of(layer);
  const std::string running = this->name(file);
  // Changes the lock in the text itself, so the rest of the file is carried through the rewrite;
  // both branches below use it.
  const auto lock_edit = [locked](std::string_view text) -> save::Result<std::string> {
    auto out = with_lock(text, locked);
    if (!out) return ovanti_base::fail(out.error());
    return std::move(*out);
  };
  // A file that is not running has no record in memory, so rewriting it on disk is all there is to
  // do.
  if (name && *name != running) {
    if (auto named = files::check_name(*name); !named)
      return std::unexpected(invalid(named.error().to_string()));
    auto library = this->library(layer);
    if (!library) return std::unexpected(library.error());
    if (!library->exists(*name))
      return std::unexpected(invalid(fmt::format("no {} {}", noun(layer), q(*name))));
    if (auto rewritten = save::rewrite(library->path(*name), lock_edit); !rewritten)
      return std::unexpected(failed(rewritten.error().to_string()));
    return commits_.commit_touching(Touch::nothing);
  }
  const auto path = files() ? files()->path(files_layer(layer)) : std::nullopt;
  if (!path)
    return std::unexpected(failed(
        fmt::format("the shipped {} can't be locked: edit it once (or layer_save it) so it is a file first",
                    noun(layer))));
  const files::OpenedConfig& part = this->file(file);
  if (locked == part.locked) return commits_.commit_touching(Touch::nothing);
  // A file of a newer format is not rewritten: its lock changes in memory alone, by `set_locked`
  // below.
  if (part.format <= files::FORMAT) {
    if (auto rewritten = save::rewrite(*path, lock_edit); !rewritten)
      return std::unexpected(failed(rewritten.error().to_string()));
    // The file is read back after the rewrite, and the running text, the last written text and the
    // watch all take what it holds now. Left on the old text, the watch would take the hub's own
    // write for someone else's change.
    auto text = ovanti_base::read_all(*path);
    if (!text)
      return std::unexpected(
          failed(text.error().context(fmt::format("reading {}", path->string())).to_string()));
    set_text(file, *text);
    watched_.written(file) = Written::read(*text);
    watched_.watch().files[2 + file] = Watched{*path, *text, false};
  }
  set_locked(file, locked);
  return commits_.commit_touching(Touch::nothing);
}

// Moves the file first, so a failed move leaves the records as they were. For the running file the
// record and the watch follow to the new name, the state is committed as a sync change, and the
// configuration is armed for a write; for another file a plain commit is enough.
IoLayers::SaveAnswer IoLayers::rename(Layer layer, const std::string& name, const std::string& to) {
  if (auto named = files::check_name(name); !named)
    return std::unexpected(invalid(named.error().to_string()));
  if (auto named = files::check_name(to); !named) return std::unexpected(invalid(named.error().to_string()));
  auto library = this->library(layer);
  if (!library) return std::unexpected(library.error());
  const std::size_t file = file_of(layer);
  const files::OpenedConfig& part = this->file(file);
  const bool running = name == part.name;
  if (running && part.shipped)
    return std::unexpected(
        failed(fmt::format("the shipped {} is not a file: layer_save_as a name first", noun(layer))));
  auto moved = library->rename(name, to);
  if (!moved) return std::unexpected(failed(moved.error().to_string()));
  renames(file).renamed(name, to);
  if (running) {
    rename_file(file, to);
    watched_.watch().files[2 + file] = Watched{*moved, part.text, false};
    // Prefers the moved file's actual content as the known text. If it cannot be read, the running
    // record's text, set on the line before, stays.
    if (auto text = ovanti_base::read_all(*moved)) watched_.watch().files[2 + file]->known = *text;
    commits_.commit_touching(Touch::sync);
    arm();
  } else {
    commits_.commit_touching(Touch::nothing);
  }
  return ly::LayerSaved{to, moved->string()};
}

std::expected<void, ApiError> IoLayers::remove(Layer layer, const std::string& name) {
  if (auto named = files::check_name(name); !named)
    return std::unexpected(invalid(named.error().to_string()));
  const std::size_t file = file_of(layer);
  // The running file is refused by name before the library is asked, so the hub does not lose the
  // file it would save to.
  if (files() && name == (file == 1 ? files()->inputs.name : files()->outputs.name))
    return std::unexpected(failed(fmt::format("{} {} is running: it can't be deleted", noun(layer), name)));
  auto library = this->library(layer);
  if (!library) return std::unexpected(library.error());
  if (auto removed = library->remove(name); !removed)
    return std::unexpected(failed(removed.error().to_string()));
  commits_.commit_touching(Touch::nothing);
  return {};
}

}  // namespace parts

}  // namespace zelmor::plane
