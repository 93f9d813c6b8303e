// The store: the hub's one authoritative state and the only way to change
// it. It holds the configuration in force with the documents it came from,
// the running setup (hubs and channels, routing, vibe, plug-in slots, sync
// settings), what the hub observes live, the last committed `HubState` with
// the patches that led to it, the undo history and the journal, the autosave
// deadlines, the hosted services and the plane's worker.
//
// The concerns' state lives in parts of their own (`zelmor::plane::parts`,
// each declared by its concern's header with its state private); the store
// keeps the operations' names, forwards to the parts and composes them with
// the commit that turns an edit into a patch (and marks, schedules and
// writes the files it reached), the timed work, and the store as the
// history's host. This file holds the making, the commit, the timed work and
// the forwards too short to sit with their concern.
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/aside.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/control_plane/oscquery/host.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/audio/sources/clip_in.hpp"
#include "ovanti-zelmor/control_plane/plane/setup_text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "zelmor-api/dispatch.hpp"
#include "zelmor-api/history/labels.hpp"

namespace zelmor::plane {
namespace {

using zelmor_api::history::OperationClass;

bool from_user(const config::ConfigFile& file) {
  return file.source == config::Source::CommandLine || file.source == config::Source::User;
}

// The one-mix setting of each app tap of several apps, the only channels it
// means anything on: the state leaves it out on any other.
void one_mixes(const std::vector<inputs::InputChannel>& channels, Present& present) {
  for (const inputs::InputChannel& c : channels)
    if (const auto tap = c.tap(); tap && (tap->all_except || tap->apps.size() >= 2))
      present.one_mix.emplace_back(c.name, c.one_mix);
}

}  // namespace

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A redacted key in a replayed text keeps the key in force: the current
// text's, or none when it has none.
std::string restore_secrets(std::string_view replayed, std::string_view current) {
  auto doc = ovanti_toml::parse(replayed);
  if (!doc) return std::string(replayed);
  ovanti_toml::Item* mesh = doc->root.get("mesh");
  ovanti_toml::Table* table = mesh != nullptr ? mesh->any_table() : nullptr;
  const ovanti_toml::Item* key = table != nullptr ? table->get("key") : nullptr;
  if (key == nullptr || key->value() == nullptr || key->value()->string != documents::kRedacted)
    return std::string(replayed);
  std::optional<std::string> kept;
  if (auto now = ovanti_toml::parse(current)) {
    const ovanti_toml::Item* now_mesh = now->root.get("mesh");
    const ovanti_toml::Table* now_table = now_mesh != nullptr ? now_mesh->any_table() : nullptr;
    const ovanti_toml::Item* now_key = now_table != nullptr ? now_table->get("key") : nullptr;
    if (now_key != nullptr && now_key->value() != nullptr) kept = now_key->value()->string;
  }
  if (kept)
    save::set_value(*table, "key", ovanti_toml::Value(*kept));
  else
    table->remove("key");
  return doc->render();
}

// ---- construction ----

std::unique_ptr<Store> Store::make(StoreInit init) {
  std::unique_ptr<Store> store(new Store());
  Store& s = *store;
  // The hubs with this machine's rows.
  s.core_.start(std::move(init.setup), std::move(init.sync));
  plug_setup_writers(s);
  const inputs::Inputs& table = s.core_.sync().router.inputs;

  // What the generators are to open.
  if (s.core_.setup().io) {
    s.core_.want_devices();
    // What the generators hold open now becomes the local hub's rows.
    auto rows_of = [](const shared_io::Present::List& open) {
      std::vector<channels::NamedRow> rows;
      rows.reserve(open.size());
      for (const auto& [name, words] : open) rows.push_back({name, words});
      return rows;
    };
    s.core_.edit_hubs().set_midi(rows_of(s.core_.setup().io->present[0].get()));
    s.core_.edit_hubs().set_pads(rows_of(s.core_.setup().io->present[2].get()));
  }
  s.core_.edit_hubs().key_local();

  // Old folders.
  if (s.core_.setup().folder_paths.vibes) {
    if (auto note = vibes::old_folder(*s.core_.setup().folder_paths.vibes)) {
      logger::warn(logs::store, "vibes: {}", *note);
      s.core_.edit_setup().folder_defaults.vibes_problem = std::move(*note);
    }
  }

  // The first state and what runs now.
  s.takes_ = parts::Takes(std::move(init.recorder));
  s.takes_.serve(s.core_, s.marks_, s);
  s.services_ = parts::Services(std::move(init.permissions), std::move(init.shader_packs));
  s.videos_ = parts::Videos(s.core_.setup().io ? s.core_.setup().io->video_providers : std::nullopt,
                            std::move(init.ndi_runtime));
  s.videos_.start(table.channels, s.clock());
  s.make_shaders(std::move(init.depth), std::move(init.gpu));
  Present shown = Present::now(table.channels, s.core_.setup());
  s.videos_.present(shown);
  // As every later look fills it, so the first state reads as the next.
  one_mixes(table.channels, shown);
  s.present_.keep(std::move(shown));

  // Running documents.
  s.vibe_.put(s.core_.setup().vibe ? std::move(*s.core_.edit_setup().vibe)
                                   : vibes::OpenedVibe::shipped_default());
  s.core_.edit_setup().vibe.reset();
  s.video_setup_.set_looks(vibes::looks(s.vibe_.running().vibe.look));
  s.routing_.put(s.core_.setup().routing ? std::move(*s.core_.edit_setup().routing)
                                         : routing::OpenedRouting::shipped_routing());
  s.core_.edit_setup().routing.reset();
  s.video_setup_.read_outputs(s.core_.setup().video, s.routing_.running().routing.video);
  // This machine's files.
  s.io_layers_.put(std::move(s.core_.edit_setup().parts));
  s.core_.edit_setup().parts.reset();
  if (s.core_.setup().folder_paths.vibes) s.vibe_.open_library(*s.core_.setup().folder_paths.vibes);

  s.core_.set_config(std::move(init.config));
  // Only a switch the configuration never set turns on by itself. The parse
  // serves the rendering below too: a large file is parsed once at start.
  std::optional<std::pair<std::string, ovanti_toml::Document>> parsed;
  if (s.core_.config()) {
    if (auto text = config::text(*s.core_.config())) {
      std::optional<ovanti_toml::Document> doc;
      if (init.config_read && init.config_read_text == *text) {
        doc = std::move(*init.config_read);
      } else if (auto read = ovanti_toml::parse(*text)) {
        doc = std::move(*read);
      }
      if (doc) {
        const ovanti_toml::Item* table = doc->root.get("oscquery");
        const ovanti_toml::Table* t = table != nullptr ? table->any_table() : nullptr;
        s.core_.edit_setup().oscquery_set = t != nullptr && t->get("enabled") != nullptr;
        parsed.emplace(std::move(*text), std::move(*doc));
      }
    }
    init.config_read.reset();
  }
  s.senders_ = parts::Senders(std::move(init.router_tx), std::move(init.link_tx));
  s.history_.journal_at(documents::journal_path_for(s.core_.config()));

  // The meshes, before the disk watch reads the configuration: a hub key
  // made now is written into the file, which is then the hub's own text.
  s.mesh_.set_handle(std::move(init.mesh));
  // The Mesh switch reads `[mesh]` from the file as it is then, as the
  // start read it: a value mended there takes at the switch.
  s.mesh_.set_reader([&s]() -> std::expected<parts::Mesh::Reread, std::string> {
    const std::optional<std::filesystem::path> path = s.core_.config_path();
    if (!path || !s.core_.setup().from_file || !s.io_layers_.files()) return std::unexpected(std::string("no config file"));
    auto text = read_text(*path);
    if (!text) return std::unexpected(fmt::format("{} could not be read", path->string()));
    parts::Mesh::Reread out;
    auto config = config::parse_leaving_out(*text, path->string(), *s.io_layers_.files(), path, out.left_out);
    if (!config) return std::unexpected(config.error().error.to_string());
    out.mesh = std::move(config->mesh);
    return out;
  });
  s.mesh_.start(true);

  // The disk watch: configuration, vibe, routing, inputs file, outputs file.
  if (s.core_.config() && s.core_.config()->source != config::Source::BuiltIn)
    s.files_.watch().files[0] = Watched{s.core_.config()->path, read_text(s.core_.config()->path), false};
  if (s.vibe_.library() && !s.vibe_.running().shipped) {
    const auto path = s.vibe_.library()->path(s.vibe_.running().name);
    s.files_.watch().files[1] = Watched{path, read_text(path), false};
  }
  s.routing_files_.note();
  if (s.io_layers_.files()) {
    for (std::size_t i = 0; i < 2; ++i) {
      auto path =
          s.io_layers_.files()->path(i == 0 ? config::files::Layer::inputs : config::files::Layer::outputs);
      if (path) s.files_.watch().files[3 + i] = Watched{*path, read_text(*path), false};
    }
  }

  // What the hub wrote: only for a configuration of the user's own.
  if (s.core_.config_writable()) {
    if (auto text = read_text(s.core_.config()->path)) {
      s.files_.written(0) = Written::read(*text);
      auto rendered = parsed && parsed->first == *text ? s.config_rendered(std::move(parsed->second))
                                                       : s.config_text(*text);
      if (rendered) s.files_.written(0).remember(*rendered, *text);
    }
    if (s.io_layers_.files()) {
      s.files_.written(1) = Written::read(s.io_layers_.files()->inputs.text);
      s.files_.written(2) = Written::read(s.io_layers_.files()->outputs.text);
      for (std::size_t file = 1; file < 3; ++file) {
        const std::string& text =
            file == 1 ? s.io_layers_.files()->inputs.text : s.io_layers_.files()->outputs.text;
        auto rendered = s.files().writer(file)(s, text);
        if (!rendered) continue;
        s.files_.written(file).remember(*rendered, text);
        // A shipped part that still renders so has not been edited.
        if ((file == 1 ? s.io_layers_.files()->inputs : s.io_layers_.files()->outputs).shipped)
          s.files_.shipped_rendering(file) = *rendered;
      }
    }
  }

  // The clipboard outlives a restart.
  if (auto dir = s.core_.stack_dir()) {
    s.clipboard_.restore(*dir);
  }

  // The running mapping set: its folder under the mappings folder.
  s.mappings_.select(s.core_.setup().mapping_set);
  s.read_running_set();
  s.clipboard_.set_mappings(
      {[&s] { return s.core_.sync().router.mappings; },
       [&s](const std::vector<stack::Row>& rows, std::string_view mix, zelmor_api::shaders::StackControls controls)
           -> std::expected<std::function<void()>, ApiError> {
         auto next = s.paste_rows(rows, mix, controls);
         if (!next) return std::unexpected(std::move(next.error()));
         return [&s, next = std::move(*next)]() mutable { (void)s.install_controllers(std::move(next)); };
       }});
  s.core_.edit_sync().router.inputs.number_keys();
  s.core_.stamp_keys();
  s.video_edits().apply_video();
  s.follow_clips();

  // The first state, completed as every commit completes it.
  s.patches_.start(s.project());
  s.follow_beat(s.state());
  s.controls_to_sync();
  s.send_sync();
  return store;
}

Store::~Store() = default;

// Whether the configuration in use may be written: it has a file and came
// from `--config` or is the user's own.
bool parts::Running::config_writable() const {
  return config_ && from_user(*config_);
}

void Store::send_sync() {
  gains_to_router();
  if (senders_.has_router())
    senders_.to_router(router::command::Sync{std::make_shared<const router::SyncState>(core_.sync().router),
                                             std::exchange(dests_due_, nullptr)});
}

// ---- the state projection ----

HubState Store::project() const {
  HubState next =
      model::project_with(core_.setup(), core_.sync(), core_.hubs(), patches_.rev(), plugins_.slots());
  next.video_mixes = video_edits_.running_mixes();
  next.video = video_setup_.outputs();
  live_.swaps_onto(next.video_mixes);
  next.recording = zelmor_api::state::Recording{};
  if (auto status = takes_.status()) next.recording = status->recording();

  next.oscquery.enabled = core_.setup().oscquery;
  services_.show_oscquery(next.oscquery);
  model::name_present(next, present_.kept());
  dests_.announced_into(next.destinations, core_.sync().router.follow);
  // An announced device's row is whole only now (its timing, send and mix
  // are what the router saw of it): its delay, and its place among the
  // audio outputs that compensation aligns, are worked out from that row.
  if (std::ranges::any_of(next.destinations, &zelmor_api::state::Destination::announced)) next.derive();
  dest_outputs_into(next.destinations);
  fill_layers(next);
  if (clipboard_.stack()) next.clipboard.stack = clipboard_.stack()->counted();
  // The keys the configuration and the running inputs, outputs, routing and
  // vibe files hold that the hub does not read, then the mapping files'.
  next.ignored.clear();
  if (const auto& file = core_.config()) {
    parts::Files::ConfigUnread& unread = files_.config_unread();
    if (const std::string& text = files_.known_config(); text != unread.text) {
      auto read = config::files::machine_read(text, file->display());
      unread = {text, read ? std::move(read->unread) : std::vector<std::string>()};
    }
    if (!unread.keys.empty())
      next.ignored.push_back({zelmor_api::state::SetAsideKind::config,
                              file->source == config::Source::BuiltIn ? std::string() : file->path.string(),
                              unread.keys});
  }
  if (const auto& parts = io_layers_.files()) {
    for (const config::files::Layer layer : {config::files::Layer::inputs, config::files::Layer::outputs}) {
      const bool inputs = layer == config::files::Layer::inputs;
      const config::files::OpenedConfig& opened = inputs ? parts->inputs : parts->outputs;
      if (opened.unread.empty()) continue;
      const std::optional<std::filesystem::path> path = parts->path(layer);
      next.ignored.push_back({inputs ? zelmor_api::state::SetAsideKind::inputs
                                     : zelmor_api::state::SetAsideKind::outputs,
                              path ? path->string() : std::string(), opened.unread});
    }
  }
  const auto watched_path = [&](std::size_t file) {
    const auto& watched = files_.watch().files[file];
    return watched ? watched->path.string() : std::string();
  };
  if (!routing_.running().ignored.empty())
    next.ignored.push_back(
        {zelmor_api::state::SetAsideKind::routing, watched_path(2), routing_.running().ignored});
  if (!vibe_.running().ignored.empty())
    next.ignored.push_back({zelmor_api::state::SetAsideKind::vibe, watched_path(1), vibe_.running().ignored});
  next.ignored.insert(next.ignored.end(), files_.ignored().begin(), files_.ignored().end());
  zelmor_api::state::placeholders(next);
  core_.mark_removable(next);
  for (zelmor_api::state::Input& hub : next.inputs)
    for (zelmor_api::state::Channel& c : hub.channels)
      if (auto away = mesh_rows_.rename_refused(hub, c)) {
        // A bandmate's audio while its link is down: its row says so.
        c.kind = zelmor_api::state::AudioKind{};
        c.source = fmt::format("{} \u00B7 {}", hub.name, *away);
        c.not_renamable = std::move(away);
      }

  next.history = history_.state();

  // The files changed on disk, in the order of `DiskFile`: configuration,
  // vibe, routing, inputs file, outputs file.
  namespace st = zelmor_api::state;
  static constexpr std::array<std::pair<std::size_t, st::DiskFile>, 5> order{{{0, st::DiskFile::config},
                                                                              {1, st::DiskFile::vibe},
                                                                              {2, st::DiskFile::routing},
                                                                              {3, st::DiskFile::inputs},
                                                                              {4, st::DiskFile::outputs}}};
  for (const auto& [i, kind] : order) {
    const auto& watched = files_.watch().files[i];
    if (!watched || !watched->changed) continue;
    const std::string file = watched->path.filename().string();
    std::string message;
    switch (kind) {
      case st::DiskFile::config:
        message = fmt::format("{} changed on disk", file.empty() ? watched->path.string() : file);
        break;
      case st::DiskFile::inputs:
        message = fmt::format("inputs file {} changed on disk", next.layers.inputs.current);
        break;
      case st::DiskFile::outputs:
        message = fmt::format("outputs file {} changed on disk", next.layers.outputs.current);
        break;
      case st::DiskFile::routing:
        message = fmt::format("routing {} changed on disk", routing_.running().name);
        break;
      case st::DiskFile::vibe:
        message = fmt::format("vibe {} changed on disk", vibe_.running().name);
        break;
    }
    next.changed_on_disk.push_back(st::DiskChange{kind, watched->path.string(), std::move(message)});
  }

  next.take_list = takes_.list();
  next.input_devices = inputs_.input_devices();
  next.soloed = mixes_.soloed();
  for (st::Input& input : next.inputs) {
    for (st::Channel& c : input.channels) {
      c.live_mute = inputs_.live_mute(c.id);
    }
  }
  return next;
}

// ---- commit and change patches ----

namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool missing_dest(const HubState& s, std::string_view name) {
  const auto* d = s.destination(name);
  return d != nullptr && d->missing;
}

bool missing_input(const HubState& s, std::string_view name) {
  for (const auto& input : s.inputs) {
    if (input.name != name) continue;
    const auto* tag = std::get_if<ovanti_serial::UnknownTag>(&input.source);
    if (tag != nullptr && tag->tag == "missing") return true;
  }
  return false;
}

bool missing_channel(const HubState& s, std::string_view input, std::string_view channel) {
  const std::string id = zelmor_api::state::channel_id(input, channel);
  const auto [hub, row] = s.channel(id);
  return row != nullptr && row->missing;
}

}  // namespace

namespace {

// Whether `changes` add or remove a configured destination's whole row,
// whose routing part a routing file keeps beside the outputs file.
bool routing_keeps(const std::vector<PathValue>& changes, const HubState& next, const HubState& current) {
  return std::ranges::any_of(changes, [&](const PathValue& c) {
    const auto parts = segments(c.path);
    if (parts.size() != 2 || parts[0] != "destinations") return false;
    return !missing_dest(next, parts[1]) && !missing_dest(current, parts[1]);
  });
}

// Whether the file of `owner` keeps what a path holds: the file that owns
// it, and for the mixes the configuration too, whose own `[[mix]]` tables
// keep their gains beside the routing's.
bool kept_by(Owner owner, std::string_view path) {
  const Owner by = layers::owner::owner(path);
  if (by == owner) return true;
  const bool mixes = path == "mixes" || path.starts_with("mixes/");
  return owner == Owner::machine && by == Owner::routing_file && mixes;
}

}  // namespace

bool touches(Owner owner, const std::vector<PathValue>& changes, const HubState& next,
             const HubState& current) {
  if (owner >= Owner::transient) return false;
  return std::any_of(changes.begin(), changes.end(), [&](const PathValue& c) {
    if (!kept_by(owner, c.path)) return false;
    const auto parts = segments(c.path);
    if (parts.size() < 2) return true;
    if (parts[0] == "destinations") return !missing_dest(next, parts[1]) && !missing_dest(current, parts[1]);
    if (parts[0] == "inputs" && parts.size() == 2)
      return !missing_input(next, parts[1]) && !missing_input(current, parts[1]);
    if (parts.size() == 3) return true;
    if (parts[0] == "inputs" && parts[2] == "channels")
      return !missing_channel(next, parts[1], parts[3]) && !missing_channel(current, parts[1], parts[3]);
    return true;
  });
}

// A clip's sound keeps the tempo, loop and start beat of its channel as
// they are now, as its picture does.
void Store::follow_clips() {
  sources::clip::for_hub()->follow(sources::clip::beat_maps(core_.sync().router.inputs.channels));
}

StatePatch Store::commit_touching(Touch touched) {
  const bool touch_gains = has(touched, Touch::gains);
  std::vector<router::command::Gain> gain_edits = mixes_.take_gain_edits();
  const bool touch_sync = has(touched, Touch::sync);
  const bool touch_files = has(touched, Touch::files);
  const bool touch_all_files = has(touched, Touch::all_files);
  videos_.apply(core_.sync().router.inputs.channels, clock());
  follow_clips();
  const bool paths_changed = plugins_.to_sync(core_.edit_sync(), patches_.state());
  const bool controls_changed = controls_to_sync();
  if (history_.open()) history_.refresh(capture_open());
  if (context_.history_moving()) vibe_files_.settle_clean();
  HubState next = project();
  present_.projected();
  video_edits_.follow_feeds(video_edits_.running_mixes());
  note_switches();
  follow_takes();
  next.take_list = takes_.list();
  follow_beat(next);
  std::vector<PathValue> changes = zelmor_api::state::diff(state(), next);
  std::array<bool, 5> hit = files_hit(changes, next, touch_all_files);
  if (touch_files && mark_files(next, hit, changes)) changes = zelmor_api::state::diff(state(), next);
  if (touch_sync || touch_gains) marks_.touch();
  core_.settings_to_surfaces();
  arm();
  if (changes.empty()) {
    if (controls_changed) send_sync();
    send_dests();
    return StatePatch{patches_.rev(), {}, {}, {}};
  }

  StatePatch patch = record(std::move(next), std::move(changes));
  if (touch_sync || paths_changed || controls_changed)
    send_sync();
  else if (touch_gains)
    send_gains(std::move(gain_edits));
  send_dests();

  if (engine_.beside_changed(layout_beside())) send_chains({});
  close_commit(patch, hit, touch_files);
  return patch;
}

// Without texts: rendering the routing's and the vibe's text waits for the
// capture that closes the edit, which compares them; until then they count
// as they were.
documents::Doc Store::capture_open() {
  documents::Doc now = capture(false, false);
  (void)documents::lay_texts(now, history_.open()->before, vibe_.running().name);
  return now;
}

std::array<bool, 5> Store::files_hit(const std::vector<PathValue>& changes, const HubState& next,
                                     bool all_files) const {
  std::array<bool, 5> hit{};
  for (std::size_t i = 0; i < hit.size(); ++i)
    hit[i] = (all_files && i < 4) || (i == 3 ? routing_hit(changes, next) : touches(static_cast<Owner>(i), changes, next, state()));
  return hit;
}

// A routing in a folder of its own is written with what it keeps.
bool Store::routing_hit(const std::vector<PathValue>& changes, const HubState& next) const {
  return touches(Owner::routing_file, changes, next, state()) ||
         (core_.setup().folder_paths.routing && routing_keeps(changes, next, state()));
}

bool Store::mark_files(HubState& next, std::array<bool, 5>& hit, const std::vector<PathValue>& changes) {
  history_.wrote_files(hit[1], hit[2]);
  bool marked = false;
  // A history move counts every file as touched; the routing, like the
  // vibe, is written back only when the move changed what it holds.
  if (context_.history_moving()) hit[3] = routing_hit(changes, next);
  for (std::size_t i : {1, 2}) {
    if (context_.history_moving()) continue;
    if (hit[i] && !io_layers_.autosaves(i) && !marks_.dirty(i)) {
      marks_.set_dirty(i, true);
      (i == 1 ? next.layers.inputs : next.layers.outputs).dirty = true;
      marked = true;
    }
  }
  if (hit[4] && vibe_files_.autosaves()) {
    vibe_.set_due(clock() + kAutosaveDelay);
  } else if (hit[4] && !vibe_.dirty() && !context_.history_moving()) {
    vibe_.set_dirty(true);
    next.layers.vibe.dirty = true;
    marked = true;
  }
  if (hit[3] && routing_files_.autosaves()) {
    routing_.set_due(clock() + kAutosaveDelay);
  } else if (hit[3] && !routing_.dirty()) {
    routing_.set_dirty(true);
    next.layers.routing.dirty = true;
    marked = true;
  }
  return marked;
}

void Store::close_commit(StatePatch& patch, const std::array<bool, 5>& hit, bool touch_files) {
  // The first edit that ends with the hub tells its caller, once; the
  // patches the pages and `changes_since` get were taken above, without it.
  if (touch_files && !marks_.told_live_only() && core_.config() &&
      (hit[0] || hit[1] || hit[2] || (hit[3] && !routing_files_.autosaves()) ||
       (hit[4] && !vibe_files_.autosaves()))) {
    if (auto live = config::live_only(*core_.config())) {
      patch.note = "not kept: " + *live;
      marks_.tell_live_only();
    }
  }
  if ((touch_files || hit[0] || hit[1] || hit[2] || hit[3]) && (hit[0] || hit[1] || hit[2]) &&
      core_.config_writable()) {
    marks_.arm({hit[0], hit[1], hit[2]}, clock() + kAutosaveDelay);
  }
}

StatePatch Store::record(HubState next, std::vector<PathValue> changes) {
  return patches_.record(std::move(next), std::move(changes));
}

Changes Store::changes_since(std::optional<std::uint64_t> cursor) const {
  return patches_.since(cursor);
}

// ---- the periodic look ----

// Every destination-status report drives the look; it commits only on
// change.
void Store::observe_dest_status(std::vector<reach::DestStatus> status) {
  dests_.set_status(std::move(status));
  const auto [mono, wall] =
      wake_clocks_ ? wake_clocks_() : std::pair{Clock::now(), std::chrono::system_clock::now()};
  if (auto slept = wake_.look(mono, wall)) {
    videos_.note_slept();
    outputs_.woke();
    logger::info(logs::store, "hub: the machine slept {} s; every capture that went quiet is opened again",
                 slept->count());
  }
  bool changed = follow_apps();
  // The MIDI rows and filters are looked at again only when a device came or
  // went, or the filters changed.
  if (core_.setup().io) {
    const std::array<std::uint64_t, 3> seen{core_.setup().io->present[0].generation(),
                                            core_.setup().io->present[2].generation(),
                                            core_.setup().midi_inputs.size()};
    if (inputs_.see_midi(seen)) {
      changed = follow_midi() || changed;
      changed = adopt_midi_filters() || changed;
    }
  }
  if (!changed) {
    look();
    return;
  }
  present_.keep(present_now());
  commit_touching(Touch::nothing);
}

Present Store::present_now() const {
  Present p = Present::now(core_.sync().router.inputs.channels, core_.setup());
  p.apart = apps_.apart();
  apps_.shown_into(p, core_.sync());
  apps_.heard_nothing_into(p, core_.sync(), clock());
  videos_.present(p);
  if (inputs_.listed())
    p.with_devices(core_.sync().router.inputs.channels, *inputs_.listed(), inputs_.microphone_refused());
  one_mixes(core_.sync().router.inputs.channels, p);
  p.short_reads = engine_.short_reads();
  p.read_moves = engine_.read_moves();
  std::vector<zelmor_api::frames::ChannelKey> audio;
  for (const zelmor_api::state::Input& input : state().inputs)
    for (const zelmor_api::state::Channel& c : input.channels)
      if (std::holds_alternative<zelmor_api::state::AudioKind>(c.kind)) audio.push_back(c.key);
  p.clipped = live_.clipped(context_.hub_now(), audio);
  return p;
}

void Store::look() {
  engine_.tell_clock_lost();
  if (!present_.keep(present_now()) && !present_.unprojected()) return;
  commit_touching(Touch::nothing);
}

// ---- timed work ----

void Store::realised() {
  for (Realiser::Answer& answer : worker_.arrived()) {
    try {
      answer(*this);
    } catch (const std::exception& e) {
      logger::error(logs::store, "a worker answer failed: {}", e.what());
    } catch (...) {
      logger::error(logs::store, "a worker answer failed");
    }
  }
}

void Store::tick(Instant now) {
  // The output devices changed: the outputs are worked out again.
  if (outputs_.take_devices_changed()) commit_touching(Touch::nothing);
  outputs_.tick(now);
  outputs_tick(now);
  mcp_tick(now);
  mesh_.tick(now);
  // The audio devices changed: the device list is read again off the plane.
  if (inputs_.take_changed()) {
    worker_.run([lister = inputs_.lister()]() -> Realiser::Answer {
      if (!lister) return [](Store& s) { s.look(); };
      return [reading = lister()](Store& s) mutable { s.observe_audio_devices(std::move(reading)); };
    });
  }
  const std::uint64_t now_us = context_.hub_now();
  routing_tick(now_us);
  vibe_tick(now_us);
  realised();
  video_edits_.follow_video_readers(now);
  videos_turn(now);
  shaders_turn(now);
  if (marks_.due() && *marks_.due() <= now) flush_config(now);
  if (vibe_.due() && *vibe_.due() <= now) vibe_files_.flush(now);
  vibe_files_.flush_docs(now);
  if (routing_.due() && *routing_.due() <= now) flush_routing();

  if (!files_.watch().checked_at || *files_.watch().checked_at <= now) {
    files_.watch().checked_at = now + kDiskCheck;
    bool flipped = false;
    for (auto& watched : files_.watch().files) {
      if (!watched) continue;
      const std::optional<std::string> text = read_text(watched->path);
      const bool changed = text && watched->known && *text != *watched->known;
      flipped = flipped || changed != watched->changed;
      watched->changed = changed;
      // A file back at the text seen is a change of its own the next time.
      if (!changed) watched->told = false;
    }
    if (flipped) commit_touching(Touch::nothing);
  }
  // What the inputs say of themselves and how the mix fares reach the state
  // whether or not a page watches: the look that follows the destinations'
  // news runs only for one that does, and a `get_state` would go on showing
  // an input without the status it has had since it opened.
  if (present_.due(now, kPresentLook)) look();
  if (takes_.look_due(now, kDiskCheck) && follow_takes()) commit_touching(Touch::nothing);
  if (apps_.taps_changed() && follow_apps()) commit_touching(Touch::nothing);
}

std::chrono::nanoseconds Store::wait(Instant now, std::chrono::nanoseconds longest) const {
  std::chrono::nanoseconds out = longest;
  if (worker_.jobs_out() > 0) out = std::min<std::chrono::nanoseconds>(out, std::chrono::milliseconds(2));
  std::vector<std::optional<Instant>> dues{marks_.due(), routing_.due(), vibe_.due(), outputs_.due(), mesh_.due()};
  for (const auto& [name, doc] : vibe_.docs()) dues.push_back(doc.due);
  for (const auto& due : dues) {
    if (!due) continue;
    out = std::min<std::chrono::nanoseconds>(out, *due <= now ? std::chrono::nanoseconds(0) : *due - now);
  }
  return out;
}

// ---- writing the machine files back ----

// The configuration's text with the store's settings rendered into it, its
// layout kept.
std::expected<std::string, std::string> Store::config_text(std::string_view text) const {
  auto doc = ovanti_toml::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()).context("parsing the config for save").to_string());
  return config_rendered(std::move(*doc));
}

// The same for a text already parsed.
std::string Store::config_rendered(ovanti_toml::Document doc) const {
  if (ovanti_toml::Item* rows = doc.root.get("mix")) {
    for (ovanti_toml::Table* row : rows->rows()) {
      const ovanti_toml::Item* name = row->get("name");
      if (name == nullptr || name->value() == nullptr) continue;
      const std::string& mix = name->value()->string;
      std::map<std::string, float, std::less<>> kept;
      if (mix == "main") kept = core_.sync().main_gains;
      if (mix == "replays") kept = core_.sync().replays_gains;
      if (const mixes::UserMix* user = core_.sync().crossings.user_mix(mix))
        kept.insert(user->gains.begin(), user->gains.end());
      // `main` and `replays` hold every gain they keep: a key they dropped
      // (back at its default, or now written by its id) leaves the file too,
      // or the next start would bring the old gain back.
      if (mix == "main" || mix == "replays") {
        if (ovanti_toml::Item* table = row->get("gains"); table != nullptr && table->table() != nullptr) {
          std::vector<std::string> dropped;
          for (const ovanti_toml::Entry& e : table->table()->entries)
            if (!kept.contains(e.key.name)) dropped.push_back(e.key.name);
          for (const std::string& key : dropped) table->table()->remove(key);
        }
      }
      if (kept.empty()) continue;
      ovanti_toml::Table& gains = save::table_at(*row, "gains", false);
      for (const auto& [channel, gain] : kept) {
        ovanti_toml::Value v(static_cast<double>(gain));
        v.repr = ovanti_base::text::widened(gain);
        save::set_value(gains, channel, std::move(v));
      }
    }
  }
  // The machine-level settings, through the configuration's writers, on the
  // one parse: a large file is read and rendered once.
  machine_edits(core_.setup(), core_.sync(), doc.root);
  put_layers(doc.root);
  // Without an outputs file of its own the machine's outputs are here.
  if (!io_layers_.files()) writers::write_machine_video(doc.root, video_setup_.config_video());
  return doc.render();
}

std::expected<void, std::string> Store::write_machine(std::size_t file) {
  std::optional<std::filesystem::path> path;
  if (file == 0) {
    path = core_.config()->path;
  } else if (io_layers_.files()) {
    path = io_layers_.files()->path(file == 1 ? config::files::Layer::inputs : config::files::Layer::outputs);
  }
  // A machine file without a place or a writer of its own stays as it is.
  if (!path || (file != 0 && !files_.writer(file))) return {};
  auto written = save::rewrite(
      *path,
      [&](std::string_view text) -> save::Result<std::string> {
        auto out = save_text(file, text);
        if (!out) return ovanti_base::fail(out.error());
        return std::move(*out);
      },
      file == 0 ? save::Ceiling(owner_only_with_key) : save::Ceiling());
  if (!written) return std::unexpected(written.error().to_string());
  if (*written) logger::info(logs::store, "plane: saved to {}", path->string());
  if (auto& watched = files_.watch().files[file == 0 ? 0 : 2 + file]) {
    watched->known = read_text(*path);
    watched->changed = watched->told = false;
  }
  return {};
}

std::expected<ovanti_toml::Merged, std::string> Store::lay_unsaved(std::size_t file,
                                                                    std::string_view on_disk) const {
  const auto& watched = files_.watch().files[file == 0 ? 0 : 2 + file];
  if (!watched || !watched->known) return ovanti_toml::Merged{std::string(on_disk), {}, {}};
  auto ours = render(file, *watched->known);
  if (!ours) return std::unexpected(ours.error());
  auto merged = ovanti_toml::merge(*watched->known, *ours, on_disk);
  if (!merged) return std::unexpected(merged.error().to_string());
  return std::move(*merged);
}

std::expected<std::string, std::string> Store::render(std::size_t file, std::string_view text) const {
  if (file == 0) return config_text(text);
  if (!files_.writer(file)) return std::string(text);
  return files_.writer(file)(*this, text);
}

std::expected<std::string, std::string> Store::save_text(std::size_t file, std::string_view text) {
  return files_.save_text(file, text, [&](std::string_view t) { return render(file, t); });
}

void Store::flush_config(Instant now) {
  if (!core_.config_writable()) {
    marks_.set_due(std::nullopt);
    return;
  }
  if (!marks_.may_write(now)) return;
  bool unwritten = false;
  std::optional<std::string> config_failed;
  for (std::size_t file = 0; file < 3; ++file) {
    if (!marks_.armed(file)) continue;
    // A file someone else changed is not written over: the hub's edits wait
    // for a reload, which takes the file in.
    const std::size_t slot = file == 0 ? 0 : 2 + file;
    if (files_.changed_under(slot)) {
      marks_.set_armed(file, false);
      if (file > 0) marks_.set_dirty(file, true);
      continue;
    }
    if (auto done = file == 0 ? write_machine(0) : flush_part(file); !done) {
      static constexpr std::array<std::string_view, 3> what{"configuration", "inputs file", "outputs file"};
      const std::string path = file == 0 ? core_.config()->path.string() : io_layers_.name(file);
      std::string failure = fmt::format("{} {} not saved: {}", what[file], path, done.error());
      if (file == 0) {
        // The configuration waits for the next edit: a file that went is
        // not made again, and trying on its own would only say so again.
        logger::warn(logs::store, "plane: autosave to {} failed: {}", path, done.error());
        marks_.set_armed(file, false);
        config_failed = std::move(failure);
      } else {
        logger::warn(logs::store, "plane: autosave of the {} failed: {}", what[file], done.error());
        marks_.failed(file, std::move(failure));
        // It holds edits its file does not have, and is tried again.
        marks_.set_dirty(file, true);
        unwritten = true;
      }
      continue;
    }
    marks_.set_armed(file, false);
    marks_.written(file);
    if (file > 0) marks_.set_dirty(file, false);
  }
  if (unwritten)
    marks_.retry_after(now);
  else
    marks_.all_written();
  if (config_failed) marks_.failed(0, std::move(*config_failed));
  commit_touching(Touch::nothing);
}

// Writes every file still waiting for its deadline that has not changed
// on disk (the final flush).
void Store::flush_all(Instant now) {
  // The running vibe and the open documents: every pending or failed write.
  if (vibe_.due() || (vibe_.dirty() && vibe_files_.autosaves())) {
    vibe_.set_due(now);
    vibe_files_.flush(now);
  }
  vibe_files_.warn_unsaved();
  vibe_files_.flush_docs(now + std::chrono::seconds(500));
  // The running routing's pending edits too: a hub that quits keeps them.
  flush_routing(true);
  save_over_hand_edits();
  if (!marks_.due()) return;
  marks_.forgive();
  flush_config(now);
}

// A machine file changed on disk under the hub keeps what was changed in
// it, and takes the hub's edits it does not have yet where the change left
// their entries alone: the hub is going, and its edits are kept only there.
// What cannot be kept is said, with the file.
void Store::save_over_hand_edits() {
  if (!core_.config_writable()) return;
  for (std::size_t file = 0; file < 3; ++file) {
    auto& watched = files_.watch().files[file == 0 ? 0 : 2 + file];
    if (!watched || !watched->known) continue;
    if (file > 0) {
      if (!io_layers_.files() || !files_.writer(file)) continue;
      const config::files::OpenedConfig& part = io_layers_.file(file);
      if (part.locked || part.format > config::files::FORMAT) continue;
    }
    const std::optional<std::string> on_disk = read_text(watched->path);
    if (!on_disk || *on_disk == *watched->known) continue;
    const std::string path = watched->path.string();
    auto ours = render(file, *watched->known);
    std::vector<std::string> unsaved;
    if (ours) unsaved = ovanti_toml::changes(*watched->known, *ours).value_or(std::vector<std::string>{});
    if (ours && unsaved.empty()) continue;
    std::vector<std::string> dropped;
    auto written = save::rewrite(
        watched->path,
        [&](std::string_view text) -> save::Result<std::string> {
          auto laid = lay_unsaved(file, text);
          if (!laid) return ovanti_base::fail(laid.error());
          dropped = std::move(laid->dropped);
          return std::move(laid->text);
        },
        file == 0 ? save::Ceiling(owner_only_with_key) : save::Ceiling());
    marks_.set_armed(file, false);
    if (!written) {
      logger::warn(logs::store, "{} changed on disk: the hub's last changes are not written over it ({}): {}", path,
                   unsaved.empty() ? std::string("unknown") : fmt::format("{}", fmt::join(unsaved, ", ")),
                   written.error().to_string());
      continue;
    }
    if (!dropped.empty())
      logger::warn(logs::store, "{} changed on disk: the hub's last changes to {} are not written over it", path,
                   fmt::join(dropped, ", "));
    logger::info(logs::store, "plane: saved to {}, the changes made to it on disk kept", path);
    watched->known = read_text(watched->path);
    watched->changed = watched->told = false;
    if (file > 0) marks_.set_dirty(file, false);
  }
}

// ---- the door's forwards to its parts ----

std::shared_ptr<shared_io::MidiOutStates> parts::Running::midi_output_states() const {
  return setup_.io ? setup_.io->midi_outputs : std::make_shared<shared_io::MidiOutStates>();
}

void Store::dest_outputs_into(std::vector<zelmor_api::state::Destination>& rows) const {
  outputs_.rows_into(rows, core_.setup().dests);
}

std::expected<zelmor_api::monitor::OutputDevices, ApiError> Store::list_output_devices() const {
  return outputs_.devices();
}

std::expected<parts::Replays::Back, ApiError> Store::replays_for(const documents::Doc& left,
                                                                 const documents::Doc& to) const {
  return replays_.back(core_.sync().router.replays, left, to);
}

std::expected<std::string, ApiError> Store::audio_mix(std::string_view given) const {
  return parts::Mixes::audio_mix(core_.sync(), given);
}

std::expected<std::optional<parts::Mixes::ReplayChannel>, ApiError> Store::replay_channel(
    std::string_view reference) const {
  return parts::Mixes::replay_channel(core_.sync().router.replays, reference);
}

// Offers a command to the Link generator without waiting and answers the
// status as of now (one stamped now while Link has not reported); "no Link
// session to send it to" when the command cannot be queued.
std::expected<zelmor_api::state::LinkStatus, ApiError> Store::link_send(link::LinkCmd command) {
  mesh_.told(ovanti_time::HostTime::now());
  return link_.send(senders_, std::move(command));
}

// Applies the setup's `[api]` to the console's host and keeps it (an
// earlier one is released, stopping its server). No commit. The banner's
// line for it (`McpHost::shown`).
std::optional<std::string> Store::host_mcp(McpHost host) {
  return services_.host_mcp(std::move(host), core_.setup().mcp, core_.setup().mcp_port, clock());
}

// Tries a wanted endpoint that would not start again, as its back-off
// allows; commits when it runs again.
void Store::mcp_tick(Instant now) {
  if (services_.mcp_retried(now)) commit_touching(Touch::nothing);
}

void Store::observe_seen(const std::vector<zelmor_api::frames::SeenAddr>& seen) {
  services_.observe_seen(seen, clock());
}


// ---- forwards to the parts ----

// The routes of the playing replays' channels, under their channel ids.
void Store::capture_replays(documents::Doc& doc) const {
  parts::Replays::capture(core_.sync().router.replays, doc);
}

// A switch whose document must be read, with a new ticket: on its line
// when there is one, else as soon as read.

std::expected<zelmor_api::state::FilterPreview, ApiError> Store::filter_preview(
    const std::vector<std::string>& lines) const {
  return services_.filter_preview(lines);
}

}  // namespace zelmor::plane
