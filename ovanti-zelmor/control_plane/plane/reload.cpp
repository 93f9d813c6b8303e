// Files changed on disk under the hub: found by the periodic look, never
// written over by an autosave, and taken in on `reload` as one undoable
// change.

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/plugin_slots.hpp"
#include "ovanti-zelmor/control_plane/plane/routing_over.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/setup/config/aside.hpp"
#include "ovanti-zelmor/setup/documents/disk.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {
namespace fs = std::filesystem;
namespace files = config::files;

namespace {


// The request's text of a watched slot: configuration, vibe, routing,
// inputs file, outputs file.
std::optional<std::string>& text_of(zelmor_api::ZelmorApiReloadParams& r, std::size_t slot) {
  switch (slot) {
    case 0:
      return r.config;
    case 1:
      return r.vibe;
    case 2:
      return r.routing;
    case 3:
      return r.inputs;
    default:
      return r.outputs;
  }
}

// The slot's file recorded as seen now.
void note_file(std::size_t slot, parts::Files& disk, const parts::Running& core, const parts::Vibe& vibe,
               parts::RoutingFiles& routing, const parts::IoLayers& io_layers) {
  std::optional<fs::path> path;
  switch (slot) {
    case 0:
      if (core.config() && core.config()->source != config::Source::BuiltIn) path = core.config()->path;
      break;
    case 1:
      if (vibe.library() && !vibe.running().shipped) path = vibe.library()->path(vibe.running().name);
      break;
    case 2:
      routing.note();
      return;
    default:
      if (io_layers.files())
        path = io_layers.files()->path(slot == 3 ? files::Layer::inputs : files::Layer::outputs);
      break;
  }
  disk.watch().files[slot].reset();
  if (!path) return;
  if (auto text = read_text(*path)) disk.watch().files[slot] = Watched{*path, std::move(text), false};
}

}  // namespace

// Fills each absent text with its file's text when that changed on disk,
// so that what runs is what the journal records.
void parts::Files::complete_reload(zelmor_api::ZelmorApiReloadParams& request) const {
  for (std::size_t slot = 0; slot < watch_.files.size(); ++slot) {
    std::optional<std::string>& text = text_of(request, slot);
    const auto& watched = watch_.files[slot];
    if (text || !watched) continue;
    auto now = read_text(watched->path);
    if (now && watched->known && *now != *watched->known) text = std::move(now);
  }
}

// The disk watch: whether slot's file changed under the hub (reported
// once), and the slot's file recorded as seen now.
bool parts::Files::changed_under(std::size_t slot) {
  auto& watched = watch_.files[slot];
  if (!watched) return false;
  const auto now = read_text(watched->path);
  if (!now || !watched->known || *now == *watched->known) {
    watched->changed = watched->told = false;
    return false;
  }
  if (!watched->told)
    logger::warn(logs::disk, "plane: {} changed on disk: not saved over it until `reload`", watched->path.string());
  watched->changed = watched->told = true;
  return true;
}

// The configuration file's text as it is on disk now; empty without a
// file or when it cannot be read.
std::string parts::Running::config_on_disk() const {
  if (!config_) return {};
  return read_text(config_->path).value_or("");
}

// The configuration's text as the store knows it.
const std::string& parts::Files::known_config() const {
  static const std::string none;
  if (watch_.files[0] && watch_.files[0]->known) return *watch_.files[0]->known;
  if (written_[0].last) return *written_[0].last;
  return none;
}

// The running routing's records with the edits its file does not have
// yet (a filter, a rewrite, a destination just added), as its next save
// would write them; no plug-in is asked for its state.
routing::Routing Store::routing_as_running() {
  auto asks = plugins_.take_state_ask();
  auto text = routing_files_.rendered(std::nullopt);
  plugins_.set_state_ask(std::move(asks));
  if (!text) return routing_.running().routing;
  auto read = routing::OpenedRouting::parse(routing_.running().name, false, *text, std::nullopt);
  if (!read) return routing_.running().routing;
  return std::move(read->routing);
}

// Puts a newly read configuration into the running setup, `routing`'s
// destinations laid over it.
void Store::reload_config(config::Config config, const routing::Routing& routing) {
  routing.apply(config);
  core_.edit_setup().inactive = config.retain_active(static_cast<config::HubMode>(core_.setup().run_mode));
  core_.edit_sync().hide_announced = config.hide_announced;
  const Sync fresh = Sync::from_config(config);
  core_.edit_sync().router.signal_delay_ms = fresh.router.signal_delay_ms;
  core_.edit_sync().router.device_delay_ms = fresh.router.device_delay_ms;
  core_.put_follows(fresh.router.follow);
  core_.edit_sync().router.main_gains = fresh.router.main_gains;
  core_.edit_sync().router.replays_gains = fresh.router.replays_gains;
  core_.edit_sync().router.crossings = fresh.router.crossings;
  core_.edit_sync().crossings = fresh.crossings;
  core_.edit_sync().main_gains = fresh.main_gains;
  core_.edit_sync().replays_gains = fresh.replays_gains;
  core_.edit_setup().dests = std::move(config.dest);
  core_.follow_dests_mixes();
  if (auto put = put_inputs(fresh.router.inputs); !put)
    logger::warn(logs::disk, "plane: reload: the inputs were not taken in: {}", put.error().message);
  route_dests();
  // The file's switch: the meshes start or stop to match.
  mesh_.follow_switch(config.mesh.enabled);
}

// Takes in the texts given (the files as on disk for an empty request)
// as one undoable change.
std::expected<StatePatch, ApiError> Store::reload(zelmor_api::ZelmorApiReloadParams request) {
  files_.complete_reload(request);
  if (!request.config && !request.vibe && !request.routing && !request.inputs && !request.outputs)
    return std::unexpected(
        ApiError::failed("nothing to reload: none of the config's files, the vibe nor the routing changed on disk"));
  // The config's text is compared with the file as the hub last read it:
  // what the hub holds beyond it (a mesh key made while the mesh ran) was
  // never in a file, so it changes nothing at the next start.
  const std::string config_read = request.config ? files_.known_config() : std::string();
  const auto not_reloaded = [](const ovanti_base::Error& e) {
    return ApiError::failed(fmt::format("not reloaded: {}", e.to_string()));
  };

  // Everything is read before anything changes. An entry that does not
  // read is left out, as at start, and said.
  std::vector<config::SetAside> left_out;
  std::optional<vibes::OpenedVibe> vibe;
  if (request.vibe) {
    if (!vibe_.library() || vibe_.running().shipped)
      return std::unexpected(
          ApiError::invalid_params("the running vibe is the shipped default, not a file: nothing to reload"));
    auto parsed = vibe_.library()->parse(vibe_.running().name, *request.vibe);
    if (!parsed) return std::unexpected(not_reloaded(parsed.error()));
    for (const config::LeftOut& entry : parsed->left_out)
      left_out.push_back(config::left_out_record(
          config::SetAsideKind::vibe, vibe_.library()->path(vibe_.running().name), entry.entry, entry.why));
    vibe = std::move(*parsed);
  }
  std::optional<routing::OpenedRouting> routing;
  if (request.routing) {
    // The shipped routing is taken in only from a file made at its place.
    const bool no_file =
        !core_.setup().folder_paths.routing ||
        (routing_.running().shipped &&
         !read_text(routing::path(*core_.setup().folder_paths.routing, routing_.running().name)));
    if (no_file)
      return std::unexpected(
          ApiError::invalid_params("the running routing is the shipped one, not a file: nothing to reload"));
    auto parsed = routing::OpenedRouting::parse(
        routing_.running().name, false, *request.routing,
        routing::path(*core_.setup().folder_paths.routing, routing_.running().name));
    if (!parsed) return std::unexpected(not_reloaded(parsed.error()));
    for (const config::LeftOut& row : parsed->left_out)
      left_out.push_back(config::left_out_record(
          config::SetAsideKind::routing,
          routing::path(*core_.setup().folder_paths.routing, routing_.running().name), row.entry, row.why));
    routing = std::move(*parsed);
  }
  std::array<std::optional<files::OpenedConfig>, 2> part;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::optional<std::string>& text = i == 0 ? request.inputs : request.outputs;
    if (!text) continue;
    const files::Layer layer = i == 0 ? files::Layer::inputs : files::Layer::outputs;
    const std::optional<fs::path> path = io_layers_.files() ? io_layers_.files()->path(layer) : std::nullopt;
    if (!path)
      return std::unexpected(ApiError::invalid_params(fmt::format(
          "the running {} is the shipped one, not a file: nothing to reload", i == 0 ? "inputs file" : "outputs file")));
    const files::OpenedConfig& running = i == 0 ? io_layers_.files()->inputs : io_layers_.files()->outputs;
    auto parsed = files::OpenedConfig::parse(layer, running.name, false, *text, path);
    if (!parsed) return std::unexpected(not_reloaded(parsed.error()));
    part[i] = std::move(*parsed);
  }
  // What is not taken in is read as it runs, with the edits its file does
  // not have yet (a destination just added, a setting not yet written):
  // never as last saved, which would undo them.
  std::optional<std::string> config_text = request.config;
  if (!config_text && (request.inputs || request.outputs || request.routing)) {
    auto running = Store::config_text(files_.known_config());
    config_text = running ? std::move(*running) : files_.known_config();
  }
  std::optional<config::Config> config;
  if (config_text) {
    if (!core_.setup().from_file || !io_layers_.files())
      return std::unexpected(
          ApiError::failed("this hub runs a console's destinations, not a config's: nothing to reload"));
    files::Parts parts = *io_layers_.files();
    for (std::size_t i = 0; i < 2; ++i) {
      files::OpenedConfig& in_parts = i == 0 ? parts.inputs : parts.outputs;
      if (part[i]) {
        in_parts = *part[i];
      } else if (auto running = render(i + 1, files_.written(i + 1).last.value_or(in_parts.text))) {
        in_parts.text = std::move(*running);
      }
    }
    const std::string label = core_.config() ? core_.config()->path.string() : std::string("the config");
    auto parsed = config::parse_leaving_out(*config_text, label, parts, core_.config_path(), left_out);
    if (!parsed) return std::unexpected(not_reloaded(parsed.error().error));
    config = std::move(*parsed);
  }

  const std::uint64_t before = patches_.rev();
  std::vector<std::string> skipped;
  for (const config::SetAside& entry : left_out) {
    skipped.push_back("left out " + config::left_out_line(entry));
    logger::warn(logs::disk, "plane: reload: left out {}", config::left_out_line(entry));
  }
  if (vibe) apply(std::move(*vibe));
  // The routing as it runs, laid over the configuration, unless a text of
  // it is taken in.
  const routing::Routing running_routing = config && !routing ? routing_as_running() : routing::Routing();
  if (routing) {
    if (routing->routing.plugin != routing_.running().routing.plugin) {
      skipped.emplace_back("the routing's [[plugin]] slots changed: they take effect when the hub restarts");
      routing_.set_waiting_plugins(
          parts::Routing::WaitingPlugins{routing->routing.plugin, slots::slot_tables(plugins_, routing_)});
    }
    routing_.put(std::move(*routing));
    lay_routing(core_, routing_.running().routing);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (!part[i]) continue;
    for (std::string& line : documents::at_start(io_layers_.file(i + 1).text, part[i]->text))
      skipped.push_back(std::move(line));
    io_layers_.put_file(i + 1, std::move(*part[i]));
  }
  if (config) {
    if (request.config)
      for (std::string& line : documents::at_start(config_read, *request.config))
        skipped.push_back(std::move(line));
    core_.edit_setup().mesh.enabled = config->mesh.enabled;
    core_.edit_setup().mcp = config->api.mcp;
    core_.edit_setup().oscquery = config->oscquery.enabled;
    core_.edit_setup().record_video = config->record.video;
    core_.edit_setup().video_cap = static_cast<zelmor_api::state::VideoCap>(config->record.video_cap);
    core_.edit_setup().buffer_frames = config->audio.buffer_frames;
    core_.edit_setup().sample_clock = config->audio.sample_clock;
    core_.edit_setup().ndi_max_fps = config->ndi.max_fps;
    video_setup_.read_outputs(config->video, routing_.running().routing.video);
    video_edits_.apply_video();
    // A sample rate changed in the file takes effect at the next start:
    // until then it is the rate to save, never the running one written
    // back over it.
    if (request.config) core_.edit_sync().saved_rate = config->audio.sample_rate;
    reload_config(std::move(*config), routing ? routing_.running().routing : running_routing);
    if (request.config) {
      // The file as taken in is what the settings as they now run render
      // to: a later save of something else leaves the rest of it as it is.
      files_.written(0) = Written::read(*request.config);
      if (auto rendered = Store::config_text(*request.config)) files_.written(0).remember(*rendered, *request.config);
    }
  }

  // Only what was taken in stops waiting to be written: a file left as it
  // was keeps its pending edits and its changed-on-disk mark.
  std::array<bool, 5> taken{request.config.has_value(), request.vibe.has_value(), request.routing.has_value(),
                            request.inputs.has_value(), request.outputs.has_value()};
  if (taken[0]) marks_.set_armed(0, false);
  for (std::size_t file : {1, 2}) {
    if (!taken[2 + file]) continue;
    marks_.set_armed(file, false);
    marks_.set_dirty(file, false);
  }
  if (marks_.none_armed()) marks_.set_due(std::nullopt);
  if (taken[1]) {
    vibe_.set_due(std::nullopt);
    vibe_.set_dirty(false);
  }
  if (taken[2]) {
    routing_.set_due(std::nullopt);
    routing_.set_dirty(false);
  }
  for (std::size_t slot : {0, 3, 4, 2, 1})
    if (taken[slot]) note_file(slot, files_, core_, vibe_, routing_files_, io_layers_);
  commit_touching(Touch::sync);
  for (const std::string& line : skipped) logger::info(logs::disk, "plane: reload: {}", line);

  StatePatch patch{patches_.rev(), {}, std::move(skipped), {}};
  patch.changes = patches_.changes_after(before);
  return patch;
}

}  // namespace zelmor::plane
