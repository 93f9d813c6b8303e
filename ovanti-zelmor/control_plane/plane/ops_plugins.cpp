// The plug-in slots as the API edits them: loading a plug-in into a chain,
// unloading it, bypassing it, setting a parameter and reading them, and the
// slots the running routing names, loaded through the plug-in service (or
// kept dry, with why, when they cannot play). Every change hands the chains
// to the audio engine and keeps the routing's `[[plugin]]` tables in step.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::plane {

namespace zp = zelmor_api::plugins;
namespace fs = std::filesystem;
using refusal::failed;
using refusal::invalid;
using refusal::q;

namespace {
constexpr const char* kNoHost = "this hub hosts no plugins (no audio sender)";

std::string join_names(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::string_view format_word(zp::PluginFormat f) {
  return f == zp::PluginFormat::vst3 ? "vst3" : "clap";
}

zp::PluginFormat format_of(const routing::RoutingPlugin& table) {
  if (table.format) return *table.format == "vst3" ? zp::PluginFormat::vst3 : zp::PluginFormat::clap;
  return zp::format_of_path(table.path.value_or(""));
}

// A state file named by a routing table: only inside the routing's folder
// (relative, no ".."), since routings arrive in imported takes and a state
// is written back beside the routing at the next save.
// `quiet`: read ahead of the load that says why there is none.
std::optional<std::vector<std::uint8_t>> read_state(const std::optional<fs::path>& folder,
                                                    const routing::RoutingPlugin& table, bool quiet = false) {
  if (!folder || !table.state) return std::nullopt;
  const fs::path relative(*table.state);
  auto refuse = [&](std::string_view why) {
    if (!quiet) logger::warn(logs::plugins, "plugin {}: no state at {}: {}", table.name, *table.state, why);
    return std::nullopt;
  };
  if (relative.empty() || relative.is_absolute())
    return refuse("a state file is named inside the routing's folder");
  for (const auto& part : relative)
    if (part == "..") return refuse("a state file is named inside the routing's folder");
  auto bytes = ovanti_base::read_all(*folder / relative);
  if (!bytes) return refuse(bytes.error().to_string());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Whether the slot of that name runs the plug-in a routing's table names,
// at the state the table gives (or gives none): a routing switch keeps that
// instance, and nothing is loaded for it ahead. The state compared is the
// one last read, so no plug-in is asked.
bool plays_as_table(const parts::Plugins& plugins, const std::string& name, const zp::PluginInfo& plugin,
                    const std::optional<std::vector<std::uint8_t>>& state) {
  const zp::PluginSlot* current = plugins.find(name);
  const parts::Plugins::Run* run = plugins.run(name);
  if (current == nullptr || run == nullptr || current->status != zp::PluginStatus::ready) return false;
  const bool same_id = !plugin.id.empty() && current->plugin.id == plugin.id;
  const bool same_path = !plugin.path.empty() && current->plugin.path == plugin.path;
  if (current->plugin.format != plugin.format || !(same_id || same_path)) return false;
  if (!state) return true;
  return run->state &&
         run->state->bytes == std::string_view(reinterpret_cast<const char*>(state->data()), state->size());
}

// A slot as a routing's table writes it, before its plug-in is looked for.
zp::PluginSlot slot_of(const routing::RoutingPlugin& table) {
  zp::PluginSlot slot;
  slot.name = table.name;
  slot.channel = table.channel;
  slot.mix = table.mix;
  slot.output = table.output;
  slot.bypass = table.bypass;
  slot.plugin.format = format_of(table);
  slot.plugin.id = table.id.value_or("");
  slot.plugin.path = table.path.value_or("");
  return slot;
}

ApiError still_loading(std::string_view slot) {
  return invalid(fmt::format("slot {} is still loading", q(slot)));
}

}  // namespace

// The slot of that name for a call on it; one whose plug-in loads as the
// hub starts takes none until the load lands.
std::expected<std::size_t, ApiError> parts::Plugins::ready_index(std::string_view name) const {
  auto i = index(name);
  if (i && slots()[*i].status == zp::PluginStatus::loading) return std::unexpected(still_loading(name));
  return i;
}

namespace {

// Where a slot at `point` goes in the chains, as the state and the core
// show the channels, mixes and outputs now.
std::expected<parts::Placed, ApiError> place(const HubState& state, const parts::Running& core,
                                             const zp::ChainPoint& point, bool check_output) {
  if (!point.is_one()) return std::unexpected(invalid("give one of channel, mix or output"));
  if (point.channel) {
    const auto [input, channel] = state.channel(*point.channel);
    if (channel == nullptr) return std::unexpected(invalid("no channel " + q(*point.channel)));
    if (!std::holds_alternative<zelmor_api::state::AudioKind>(channel->kind))
      return std::unexpected(invalid(channel->id + " is not an audio channel"));
    auto key = core.hubs().key_of(channel->id);
    if (!key) return std::unexpected(invalid("no channel " + q(*point.channel)));
    return parts::Placed{ovanti_mix::InsertAt::channel(static_cast<std::int32_t>(*key)),
                         zp::ChainPoint{channel->id, {}, {}}};
  }
  if (point.mix) {
    if (*point.mix == "main") return parts::Placed{ovanti_mix::InsertAt::main(), point};
    if (auto slot = core.sync().crossings.slot(*point.mix))
      return parts::Placed{ovanti_mix::InsertAt::mix(*slot), point};
    std::vector<std::string> mixes{"main", "replays"};
    for (const auto& m : core.sync().crossings.user_mixes) mixes.push_back(m.name);
    return std::unexpected(invalid(fmt::format("no mix {}: there are {}", q(*point.mix), join_names(mixes))));
  }
  if (check_output) {
    const auto* dest = state.destination(*point.output);
    const auto audio = [](const zelmor_api::state::Destination& d) {
      return d.send != zelmor_api::state::Sends::osc;
    };
    if (dest == nullptr || !audio(*dest)) {
      std::vector<std::string> outputs;
      for (const auto& d : state.destinations)
        if (audio(d)) outputs.push_back(d.name);
      return std::unexpected(invalid(
          fmt::format("no output {} (outputs sent audio: {})", q(*point.output), join_names(outputs))));
    }
  }
  return parts::Placed{ovanti_mix::InsertAt::output(router::output_key(*point.output)), point};
}

plugins::LoadRequest load_request(const plugins::Hosting& hosting, std::string slot, zp::PluginInfo plugin,
                                  std::optional<std::vector<std::uint8_t>> state,
                                  std::vector<std::pair<std::uint32_t, double>> values) {
  plugins::LoadRequest request;
  request.slot = std::move(slot);
  request.plugin = std::move(plugin);
  // A state holds the settings whole; values stand in only without one.
  if (!state) request.params = std::move(values);
  request.state = std::move(state);
  request.channels = hosting.channels;
  request.max_frames = hosting.max_frames;
  request.rate = hosting.rate;
  return request;
}

// The load and, for an instance that starts without a state given, the
// state it gives then: both wait on the plug-ins' thread.
void ask_load(plugins::PluginHost& host, plugins::LoadRequest request, parts::LoadAnswer& answer) {
  const bool given = request.state.has_value();
  const std::string slot = request.slot;
  answer.loaded = host.load(std::move(request));
  if (answer.loaded && !given && !answer.loaded->stateless) answer.fresh = host.save_state(slot);
}

// The plug-in a load names: the bundle at its path, else the one the scan
// lists under its id (a scan may probe bundles: it waits too).
std::expected<zp::PluginInfo, ApiError> plugin_named(plugins::PluginHost& host,
                                                     const zelmor_api::ZelmorApiPluginLoadParams& p) {
  zp::PluginInfo plugin;
  if (p.path && !p.path->empty()) {
    plugin.path = *p.path;
    plugin.id = p.id.value_or("");
    plugin.format = zp::format_of_path(*p.path);
    return plugin;
  }
  if (!p.id || p.id->empty())
    return std::unexpected(invalid("give the plugin's path or its id (plugin_scan lists both)"));
  auto list = host.scan(false);
  if (!list)
    return std::unexpected(
        failed(fmt::format("plugin {}: the scan failed: {}", q(*p.id), list.error().to_string())));
  const auto found =
      std::ranges::find_if(list->plugins, [&](const zp::PluginInfo& i) { return i.id == *p.id; });
  if (found == list->plugins.end())
    return std::unexpected(invalid("plugin_scan lists no plugin " + q(*p.id)));
  return *found;
}

}  // namespace

// `values` (id, plain): set before the plug-in's first block when there is
// no state to load. Without `ready` or a prepared load that matches, the
// load is asked here and waited for under the store's lock: the plane's
// requests, history moves and routings bring their answer or land the slot
// as loading (`load_later`), so only a caller of the store's own (a test)
// or a hub without a thread to load on waits here.
ovanti_base::Result<void> Store::install(zp::PluginSlot slot, ovanti_mix::InsertAt at,
                                         std::optional<std::vector<std::uint8_t>> state,
                                         std::optional<std::uint32_t> index,
                                         std::vector<std::pair<std::uint32_t, double>> values,
                                         std::optional<parts::LoadAnswer> ready) {
  const plugins::Hosting* hosting = plugins_.hosting();
  if (!hosting || !hosting->host) return ovanti_base::fail("no plugin host");
  const std::uint64_t key = plugins_.key_for(slot.name);

  if (!ready) {
    plugins::LoadRequest request = load_request(*hosting, slot.name, slot.plugin, state, std::move(values));
    // Made already, off the store's lock, when the request or the routing
    // that needs it was asked (`parts::make_loads`).
    ready = plugins_.take_prepared(request);
    if (ready) {
      plugins_.release(request.slot);
    } else {
      ready.emplace();
      ask_load(*hosting->host, std::move(request), *ready);
    }
  }
  auto& loaded = ready->loaded;
  if (!loaded) return std::unexpected(loaded.error());
  plugins_.note_key(key);

  senders_.to_router(router::command::Inlet{key, std::move(loaded->inlet)});
  slot.plugin = loaded->info;
  slot.params = loaded->params;
  slot.error.reset();
  slot.status = zp::PluginStatus::ready;
  slot.latency_samples = loaded->latency;
  slot.latency_ms = zp::latency_ms(loaded->latency, hosting->rate == 0 ? 1 : hosting->rate);
  slot.kept_as_params = loaded->stateless.has_value();
  logger::info(logs::plugins, "plugins: {} loaded {} on {} ({} params, latency {})", slot.name,
               slot.plugin.name.value_or(slot.plugin.id), slot.point().label(), slot.params.size(),
               slot.latency_samples);
  if (loaded->stateless)
    logger::info(logs::plugins, "plugins: {} gives no state ({}): its settings are kept as its parameters",
                 slot.name, *loaded->stateless);
  plugins_.forget_kept(slot.name);

  // In place when it replaces a slot of the same point, else into its chain.
  const std::string name = slot.name;
  plugins_.replace(std::move(slot), index ? std::optional<std::size_t>(*index) : std::nullopt);
  parts::Plugins::Run run{key, at, std::move(loaded->outputs), nullptr};
  plugins_.set_run(name, std::move(run));
  // The state it starts from, as the captures read it until it is read
  // again: the one it was given, else what the new instance gives (none
  // from a plug-in that gives no state).
  if (const zp::PluginSlot* now = plugins_.find(name)) {
    if (state) {
      plugins_.run(name)->state = plugins_.state_at(*now, *state);
    } else if (ready->fresh && *ready->fresh) {
      plugins_.run(name)->state = plugins_.state_at(*now, **ready->fresh);
    }
  }
  ovanti_mix::NewInserts inserts;
  inserts.emplace_back(key, std::move(loaded->insert));
  send_chains(std::move(inserts));
  return {};
}

// A running slot's state: those bytes at its writable parameters' values now.
std::shared_ptr<const documents::PluginState> parts::Plugins::state_at(
    const zp::PluginSlot& slot, const std::vector<std::uint8_t>& bytes) const {
  documents::PluginState state{std::string(bytes.begin(), bytes.end()), {}};
  for (const zp::PluginParam& p : slot.params)
    if (!output(slot.name, p.id)) state.values.emplace_back(p.id, p.value);
  return std::make_shared<const documents::PluginState>(std::move(state));
}

std::vector<parts::StateRead> parts::Plugins::state_reads(std::optional<std::string_view> name) const {
  std::vector<parts::StateRead> reads;
  const auto host = this->host();
  if (!host) return reads;
  for (const zp::PluginSlot& slot : slots()) {
    if (slot.status != zp::PluginStatus::ready || (name && slot.name != *name)) continue;
    if (const parts::Plugins::Run* run = this->run(slot.name))
      reads.push_back(parts::StateRead{slot.name, run->key, host, {}});
  }
  return reads;
}

// What a read gave becomes the slot's state; a failed read keeps the old
// one, and says so after an edit in the plug-in's editor.
void parts::Plugins::settle(StateRead read, bool after_editor) {
  Run* run = this->run(read.slot);
  const zp::PluginSlot* slot = find(read.slot);
  if (run == nullptr || slot == nullptr || run->key != read.key || slot->status != zp::PluginStatus::ready)
    return;
  if (!read.bytes) {
    if (after_editor)
      logger::info(logs::plugins, "plugins: {}'s state after an edit in its editor: {}", read.slot,
                   read.bytes.error().to_string());
    return;
  }
  run->state = state_at(*slot, *read.bytes);
}

void Store::uninstall(const std::string& name) {
  (void)plugins_.take_wanted(name);
  if (!plugins_.erase(name)) return;
  if (auto host = plugins_.host()) host->unload(name);
  send_chains({});
  if (auto key = plugins_.drop_run(name)) senders_.to_router(router::command::Inlet{*key, std::nullopt});
  plugins_.forget_kept(name);
}

void Store::dry_slot(zp::PluginSlot slot, zp::PluginStatus status, std::string error,
                     std::optional<std::vector<std::uint8_t>> kept, std::size_t index) {
  logger::warn(logs::plugins, "plugins: slot {} passes dry: {}", slot.name, error);
  uninstall(slot.name);
  slot.status = status;
  slot.error = std::move(error);
  if (kept) plugins_.keep(slot.name, std::move(*kept));
  plugins_.insert(index, std::move(slot));
}

namespace {

// The running routing's tables as the slots now stand.
void tables_from_slots(const parts::Plugins& plugins, parts::Routing& routing) {
  std::vector<routing::RoutingPlugin> tables;
  for (const zp::PluginSlot& slot : plugins.slots()) {
    routing::RoutingPlugin t;
    // A running slot's values are written as the routing is; a dry one
    // keeps those it was read with.
    if (slot.status != zp::PluginStatus::ready) {
      const auto& was = routing.running().routing.plugin;
      auto old =
          std::ranges::find_if(was, [&](const routing::RoutingPlugin& r) { return r.name == slot.name; });
      if (old != was.end()) t.params = old->params;
    }
    t.name = slot.name;
    t.channel = slot.channel;
    t.mix = slot.mix;
    t.output = slot.output;
    t.bypass = slot.bypass;
    if (!slot.plugin.id.empty()) t.id = slot.plugin.id;
    if (!slot.plugin.path.empty()) t.path = slot.plugin.path;
    // The format is written only where the path does not tell it.
    if (zp::format_of_path(slot.plugin.path) != slot.plugin.format)
      t.format = std::string(format_word(slot.plugin.format));
    tables.push_back(std::move(t));
  }
  routing.set_plugins(std::move(tables));
}

// The values the running routing's table of a slot keeps, for a slot that
// is not running.
std::vector<std::pair<std::uint32_t, double>> table_values(const parts::Routing& routing,
                                                           const std::string& slot) {
  const auto& tables = routing.running().routing.plugin;
  auto table = std::ranges::find_if(tables, [&](const routing::RoutingPlugin& t) { return t.name == slot; });
  return table != tables.end() ? table->values() : std::vector<std::pair<std::uint32_t, double>>{};
}

}  // namespace

// The folder a routing's state files are named in; none for the shipped
// routing or one with no file.
std::optional<fs::path> Store::plugin_folder(const routing::OpenedRouting& opened) const {
  if (!core_.setup().folder_paths.routing || opened.shipped || !routing_files_.exists(opened.name))
    return std::nullopt;
  return routing::path(*core_.setup().folder_paths.routing, opened.name).parent_path();
}

// The loads a routing's tables ask for as `load_routing_plugins` would make
// them, to be made before it lands; a table that names its plug-in by id
// alone is looked up in the scan first.
std::vector<parts::ToLoad> Store::routing_loads(const routing::OpenedRouting& opened) const {
  std::vector<parts::ToLoad> loads;
  const plugins::Hosting* hosting = plugins_.hosting();
  if (!hosting || !hosting->host) return loads;
  const std::optional<fs::path> folder = plugin_folder(opened);
  for (const routing::RoutingPlugin& table : opened.routing.plugin) {
    if (plugins_.loading(table.name)) continue;
    zp::PluginSlot slot;
    slot.channel = table.channel;
    slot.mix = table.mix;
    slot.output = table.output;
    if (!place(patches_.state(), core_, slot.point(), false)) continue;
    zp::PluginInfo plugin;
    plugin.format = format_of(table);
    plugin.id = table.id.value_or("");
    plugin.path = table.path.value_or("");
    std::error_code ec;
    const bool scan = plugin.path.empty() || !fs::exists(plugin.path, ec);
    if (scan && plugin.id.empty()) continue;
    auto state = read_state(folder, table, true);
    if (plays_as_table(plugins_, table.name, plugin, state)) continue;
    loads.push_back(parts::ToLoad{
        load_request(*hosting, table.name, std::move(plugin), std::move(state), table.values()), scan});
  }
  return loads;
}

parts::LoadsAnswer parts::make_loads(plugins::PluginHost& host, std::vector<ToLoad> loads, ScanSlot& scan) {
  parts::LoadsAnswer made;
  for (parts::ToLoad& load : loads) {
    if (load.scan) {
      auto found = plugins::find(scan, host, load.request.plugin.format, load.request.plugin.id);
      if (!found || !*found) continue;
      load.request.plugin = **found;
    }
    parts::PreparedLoad prepared{
        load.request,
        parts::LoadAnswer{load.request.slot, false, load.request.plugin, ovanti_base::fail("not asked"), {}}};
    try {
      ask_load(host, std::move(load.request), prepared.answer);
    } catch (const std::exception& e) {
      prepared.answer.loaded = ovanti_base::fail(e.what());
    }
    made.loads.push_back(std::move(prepared));
  }
  return made;
}

// Builds the slot list again from the running routing's `[[plugin]]`
// tables: loaded where they can be, dry with why where they cannot. `scan`:
// the scan already made for the loads made ahead.
void Store::load_routing_plugins(parts::ScanSlot scan) {
  const std::vector<routing::RoutingPlugin> tables = routing_.running().routing.plugin;
  const std::optional<fs::path> folder = plugin_folder(routing_.running());
  std::vector<std::string> gone;
  for (const auto& s : plugins_.slots())
    if (std::ranges::none_of(tables, [&](const routing::RoutingPlugin& t) { return t.name == s.name; }))
      gone.push_back(s.name);
  for (const auto& name : gone) uninstall(name);
  for (std::size_t i = 0; i < tables.size(); ++i) land_table(tables[i], i, folder, scan);
  send_chains({});
  plugins_.to_sync(core_.edit_sync(), patches_.state());
}

void Store::land_table(const routing::RoutingPlugin& table, std::size_t i, const std::optional<fs::path>& folder,
                       parts::ScanSlot& scan) {
  // A running slot of a table's name that plays its plug-in keeps its
  // instance, unless the routing gives it a state of its own that is not
  // the one it was last read at: switching between routings that share a
  // plug-in does not load it again. It takes the table's place, bypass and
  // values.
  const auto keep_running = [this](const zp::PluginSlot& slot, const auto& placed,
                                   const std::optional<std::vector<std::uint8_t>>& state,
                                   const std::vector<std::pair<std::uint32_t, double>>& values) {
    if (!plays_as_table(plugins_, slot.name, slot.plugin, state)) return false;
    zp::PluginSlot* current = plugins_.find(slot.name);
    parts::Plugins::Run* run = plugins_.run(slot.name);
    current->channel = placed.point.channel;
    current->mix = placed.point.mix;
    current->output = placed.point.output;
    current->bypass = slot.bypass;
    run->at = placed.at;
    // The table's values are plain; a slot keeps slider positions.
    for (const auto& [id, plain] : values) {
      auto p = std::ranges::find_if(current->params, [&](const zp::PluginParam& x) { return x.id == id; });
      if (p == current->params.end() || p->value == p->normal(plain)) continue;
      p->value = p->normal(plain);
      senders_.to_router(router::command::Param{run->key, id, plain});
      texts_.want({run->key, id}, plain);
    }
    return true;
  };
  auto state = read_state(folder, table);
  zp::PluginSlot slot = slot_of(table);
  auto placed = place(patches_.state(), core_, slot.point(), false);
  if (!plugins_.host()) return dry_slot(std::move(slot), zp::PluginStatus::failed, kNoHost, std::move(state), i);
  if (!placed)
    return dry_slot(std::move(slot), zp::PluginStatus::missing, placed.error().message, std::move(state), i);
  // The bundle where the table says, else the one the scan lists.
  std::error_code ec;
  if (slot.plugin.path.empty() || !fs::exists(slot.plugin.path, ec)) {
    const std::string where = slot.plugin.path;
    std::optional<std::string> why;
    if (slot.plugin.id.empty()) {
      why = fmt::format("no plugin at {} (and the routing gives no id to look for)", where);
    } else {
      const std::string what = fmt::format("{} plugin {}", format_word(slot.plugin.format), q(slot.plugin.id));
      auto found = plugins::find(scan, *plugins_.host(), slot.plugin.format, slot.plugin.id);
      if (!found)
        why = fmt::format("{}: not at {}, and the scan failed: {}", what, where, found.error().to_string());
      else if (!*found)
        why = fmt::format("{} is not on this machine (not at {}, and plugin_scan does not list it)", what,
                          where);
      else
        slot.plugin = **found;
    }
    if (why) return dry_slot(std::move(slot), zp::PluginStatus::missing, *why, std::move(state), i);
  }
  if (keep_running(slot, *placed, state, table.values())) return plugins_.move_to(slot.name, i);
  const std::string name = slot.name;
  slot.channel = placed->point.channel;
  slot.mix = placed->point.mix;
  slot.output = placed->point.output;
  zp::PluginSlot kept = slot;
  // Not made ahead (its name was still loading when the routing asked):
  // the slot lands as loading, and its plug-in in a later turn.
  plugins::LoadRequest request = load_request(*plugins_.hosting(), name, slot.plugin, state, table.values());
  std::optional<parts::LoadAnswer> ready = plugins_.take_prepared(request);
  if (ready)
    plugins_.release(name);
  else if (load_later(slot, i, parts::Wanted{std::move(request), {}, {}}))
    return;
  if (auto ok = install(std::move(slot), placed->at, state, std::nullopt, table.values(), std::move(ready));
      !ok)
    return dry_slot(std::move(kept), zp::PluginStatus::failed, ok.error().to_string(), std::move(state), i);
  // Where the table stands in the file.
  plugins_.move_to(name, i);
}

// The running routing's slots as the hub starts: listed at once, each as
// loading with the state its file gives kept (a save meanwhile writes it
// back), while their plug-ins load apart; calls on one meanwhile are refused
// in words. They land in the turn that takes the loads, loaded or dry with
// why, each in its place; a slot a routing switch or the history took
// meanwhile stays as that left it.
void Store::start_routing_plugins() {
  std::vector<parts::ToLoad> loads = routing_loads(routing_.running());
  if (loads.empty()) {
    // Nothing to wait on: every slot plays or says why at once.
    load_routing_plugins();
    (void)commit_touching(Touch::sync);
    return;
  }
  const std::vector<routing::RoutingPlugin> tables = routing_.running().routing.plugin;
  const std::optional<fs::path> folder = plugin_folder(routing_.running());
  std::vector<std::string> before;
  for (const zp::PluginSlot& slot : plugins_.slots()) before.push_back(slot.name);
  for (const std::string& name : before) uninstall(name);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    zp::PluginSlot slot = slot_of(tables[i]);
    if (auto placed = place(patches_.state(), core_, slot.point(), false)) {
      slot.channel = placed->point.channel;
      slot.mix = placed->point.mix;
      slot.output = placed->point.output;
    }
    slot.status = zp::PluginStatus::loading;
    if (auto state = read_state(folder, tables[i], true)) plugins_.keep(slot.name, std::move(*state));
    plugins_.insert(i, std::move(slot));
  }
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  const bool asked = load_ahead(std::move(loads), [tables, folder](Store& s, parts::ScanSlot& scan) {
    for (const routing::RoutingPlugin& table : tables) {
      const zp::PluginSlot* slot = s.plugins_.find(table.name);
      if (slot == nullptr || slot->status != zp::PluginStatus::loading || s.plugins_.wanted(table.name))
        continue;
      s.land_table(table, *s.plugins_.index(table.name), folder, scan);
    }
    s.send_chains({});
    s.plugins_.to_sync(s.core_.edit_sync(), s.state());
    (void)s.commit_touching(Touch::sync);
  });
  if (!asked) load_routing_plugins();
  (void)commit_touching(Touch::sync);
}

namespace {

// Runs `job` apart with the slots of `names` reserved for it, which its
// answer frees: false, and the slots free again, when the worker did not
// take it.
template <class Job>
bool run_reserved(Realiser& worker, parts::Plugins& plugins, const std::vector<std::string>& names,
                  const std::string& what, Job job) {
  for (const std::string& name : names) plugins.reserve(name);
  const std::uint64_t before = worker.jobs_out();
  worker.run_apart(what, std::move(job));
  if (worker.jobs_out() != before) return true;
  for (const std::string& name : names) plugins.release(name);
  return false;
}

}  // namespace

bool Store::load_ahead(std::vector<parts::ToLoad> loads, std::function<void(Store&, parts::ScanSlot&)> land) {
  const plugins::Hosting* hosting = plugins_.hosting();
  if (!hosting || !hosting->host) return false;
  std::vector<std::string> names;
  for (const parts::ToLoad& load : loads) names.push_back(load.request.slot);
  return run_reserved(
      worker_, plugins_, names, "plugin load",
      [host = hosting->host, loads = std::move(loads), names,
       land = std::move(land)]() mutable -> Realiser::Answer {
        auto scan = std::make_shared<parts::ScanSlot>();
        auto made = std::make_shared<parts::LoadsAnswer>(parts::make_loads(*host, std::move(loads), *scan));
        return [host, made, scan, names = std::move(names), land = std::move(land)](Store& s) {
          for (const std::string& name : names) s.plugins_.release(name);
          // Made by a host that was replaced meanwhile: they go with it.
          if (s.plugins_.host() != host) {
            for (const parts::PreparedLoad& load : made->loads)
              if (load.answer.loaded) host->unload(load.answer.slot);
            s.land_wanted();
            return;
          }
          s.plugins_.put_prepared(std::move(*made));
          land(s, *scan);
          s.land_wanted();
        };
      });
}

namespace {

struct LoadPlace {
  parts::Placed placed;
  std::string name;
};

// Where a load goes and the slot name it takes.
std::expected<LoadPlace, ApiError> load_place(const HubState& state, const parts::Running& core,
                                              const parts::Plugins& plugins,
                                              const zelmor_api::ZelmorApiPluginLoadParams& p) {
  auto placed = place(state, core, zp::ChainPoint{p.channel, p.mix, p.output}, true);
  if (!placed) return std::unexpected(placed.error());
  std::string name;
  if (p.slot) {
    name = *p.slot;
  } else {
    const std::string base = placed->point.default_name();
    auto taken = [&](const std::string& n) { return plugins.find(n) != nullptr || plugins.loading(n); };
    name = base;
    for (int n = 2; taken(name); ++n) name = fmt::format("{}-{}", base, n);
  }
  if (auto ok = vibes::check_name(name); !ok)
    return std::unexpected(invalid("slot " + ok.error().to_string()));
  // Two loads into one slot at once would each replace the other.
  if (plugins.loading(name)) return std::unexpected(still_loading(name));
  return LoadPlace{std::move(*placed), std::move(name)};
}

}  // namespace

std::optional<parts::LoadAsk> Store::load_ask(const zelmor_api::ZelmorApiPluginLoadParams& p) {
  const plugins::Hosting* hosting = plugins_.hosting();
  if (!hosting || !hosting->host) return std::nullopt;
  auto where = load_place(patches_.state(), core_, plugins_, p);
  if (!where) return std::nullopt;
  plugins_.reserve(where->name);
  return parts::LoadAsk{std::move(where->name), *hosting};
}

std::optional<parts::LoadAsk> Store::retry_ask(const std::string& name) {
  const plugins::Hosting* hosting = plugins_.hosting();
  const zp::PluginSlot* slot = plugins_.find(name);
  if (!hosting || !hosting->host || slot == nullptr || slot->status == zp::PluginStatus::ready ||
      plugins_.loading(name) || !place(patches_.state(), core_, slot->point(), false))
    return std::nullopt;
  std::optional<std::vector<std::uint8_t>> kept;
  if (const auto* k = plugins_.kept(name)) kept = *k;
  plugins_.reserve(name);
  return parts::LoadAsk{
      name, *hosting,
      load_request(*hosting, name, slot->plugin, std::move(kept), table_values(routing_, name))};
}

std::shared_ptr<plugins::PluginHost> parts::Plugins::editor_host(std::string_view name) const {
  const zp::PluginSlot* slot = find(name);
  if (slot == nullptr || slot->status != zp::PluginStatus::ready) return nullptr;
  return host();
}

// A load answered for a request that was refused: its instance goes, and
// with it a slot of that name whose instance the load replaced.
void Store::drop_load(const parts::LoadAnswer& answer) {
  if (!answer.loaded) return;
  if (answer.again) {
    // The slot it retried stays as it was, dry.
    if (const zp::PluginSlot* slot = plugins_.find(answer.slot);
        slot == nullptr || !plugins_.run(answer.slot))
      if (auto host = plugins_.host()) host->unload(answer.slot);
    return;
  }
  if (plugins_.find(answer.slot) != nullptr) {
    uninstall(answer.slot);
    tables_from_slots(plugins_, routing_);
    plugins_.to_sync(core_.edit_sync(), patches_.state());
    (void)commit_touching(Touch::sync | Touch::files);
  } else if (auto host = plugins_.host()) {
    host->unload(answer.slot);
  }
}

void Store::end_answer() {
  land_wanted();
  parts::Answer left = plugins_.take_answer();
  if (auto* load = std::get_if<parts::LoadAnswer>(&left)) {
    plugins_.release(load->slot);
    drop_load(*load);
  }
}

// Loads made ahead that what landed did not take: each instance goes. One
// made into a slot whose plug-in runs took that slot's name in the host,
// so the slot passes dry until a retry.
void Store::drop_unused() {
  bool changed = false;
  for (parts::PreparedLoad& unused : plugins_.take_unused()) {
    const std::string& name = unused.answer.slot;
    plugins_.release(name);
    if (!unused.answer.loaded) continue;
    const zp::PluginSlot* slot = plugins_.find(name);
    const parts::Plugins::Run* run = plugins_.run(name);
    if (slot == nullptr || run == nullptr) {
      if (auto host = plugins_.host()) host->unload(name);
      continue;
    }
    std::optional<std::vector<std::uint8_t>> kept;
    if (run->state) kept.emplace(run->state->bytes.begin(), run->state->bytes.end());
    const std::size_t at = *plugins_.index(name);
    dry_slot(*slot, zp::PluginStatus::failed, "its plugin was loaded again meanwhile: plugin_retry loads it",
             std::move(kept), at);
    changed = true;
  }
  if (!changed) return;
  tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  (void)commit_touching(Touch::sync | Touch::files);
}

// One load of a slot's name is out at a time: the plug-ins' thread keeps
// instances by slot name, so a second load asked meanwhile waits for the
// first to land and is asked then, and a load nothing waits for any more
// goes as it lands.
bool Store::load_later(zp::PluginSlot slot, std::size_t at, parts::Wanted wanted) {
  const std::string name = slot.name;
  const auto* request = std::get_if<plugins::LoadRequest>(&wanted.what);
  if (request == nullptr) return false;
  std::optional<std::vector<std::uint8_t>> state = request->state;
  plugins_.want(name, std::move(wanted));
  if (!ask_wanted(name)) {
    (void)plugins_.take_wanted(name);
    return false;
  }
  // The plug-in it ran leaves the chains; its instance goes as the new one loads.
  if (auto key = plugins_.drop_run(name)) senders_.to_router(router::command::Inlet{*key, std::nullopt});
  slot.status = zp::PluginStatus::loading;
  slot.error.reset();
  slot.editor = false;
  if (state)
    plugins_.keep(name, std::move(*state));
  else
    plugins_.forget_kept(name);
  plugins_.erase(name);
  plugins_.insert(at, std::move(slot));
  return true;
}

// The slot lists as loading until the new instance is in; its values come
// back as the slot has them.
void Store::restart_slot(const std::string& name) {
  const zp::PluginSlot* slot = plugins_.find(name);
  const parts::Plugins::Run* run = plugins_.run(name);
  const plugins::Hosting* hosting = plugins_.hosting();
  if (slot == nullptr || run == nullptr || slot->status != zp::PluginStatus::ready || !hosting ||
      !hosting->host)
    return;
  logger::info(logs::plugins, "plugins: {} restarts, as its plugin asked", name);
  std::optional<std::vector<std::uint8_t>> state;
  if (run->state) state.emplace(run->state->bytes.begin(), run->state->bytes.end());
  parts::Wanted wanted{load_request(*hosting, name, slot->plugin, state, plugins_.values(*slot)), {}, {}};
  for (const zp::PluginParam& p : slot->params)
    if (!plugins_.output(name, p.id)) wanted.sets.emplace_back(p.id, p.value);
  if (!load_later(*slot, *plugins_.index(name), std::move(wanted))) {
    // No thread to load on: it loads here.
    if (auto ok = install(*slot, run->at, state, std::nullopt, plugins_.values(*slot)); !ok)
      logger::warn(logs::plugins, "plugins: {} did not restart: {}", name, ok.error().to_string());
  }
  send_chains({});
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  (void)commit_touching(Touch::sync);
}

// A running plug-in given the state a history move reached: it plays on as
// it was until the state is in, and its slot is listed as loading meanwhile.
bool Store::give_state_later(const documents::PluginItem& item) {
  zp::PluginSlot* slot = plugins_.find(item.name);
  if (slot == nullptr || !item.state) return false;
  plugins_.want(item.name, parts::Wanted{parts::GiveState{item.state}, item.values, item.texts});
  if (!ask_wanted(item.name)) {
    (void)plugins_.take_wanted(item.name);
    return false;
  }
  slot->status = zp::PluginStatus::loading;
  plugins_.keep(item.name, std::vector<std::uint8_t>(item.state->bytes.begin(), item.state->bytes.end()));
  return true;
}

bool Store::ask_wanted(const std::string& name) {
  parts::Wanted* wanted = plugins_.wanted(name);
  const auto host = plugins_.host();
  if (wanted == nullptr || !host) return false;
  if (plugins_.loading(name)) return true;
  if (const auto* request = std::get_if<plugins::LoadRequest>(&wanted->what))
    return load_ahead({parts::ToLoad{*request, false}}, [](Store&, parts::ScanSlot&) {});
  auto state = std::get<parts::GiveState>(wanted->what).state;
  return run_reserved(worker_, plugins_, {name}, "plugin state", [host, name, state]() -> Realiser::Answer {
    ovanti_base::Result<void> given = ovanti_base::fail("not asked");
    try {
      given = host->load_state(name, std::vector<std::uint8_t>(state->bytes.begin(), state->bytes.end()));
    } catch (const std::exception& e) {
      given = ovanti_base::fail(e.what());
    }
    return [name, state, given = std::move(given)](Store& s) mutable {
      s.state_given(name, state, std::move(given));
    };
  });
}

void Store::land_wanted() {
  bool landed = false;
  for (const std::string& name : plugins_.wanting()) {
    const zp::PluginSlot* slot = plugins_.find(name);
    if (slot == nullptr || slot->status != zp::PluginStatus::loading) {
      (void)plugins_.take_wanted(name);
      continue;
    }
    const parts::Wanted* wanted = plugins_.wanted(name);
    const auto* request = wanted != nullptr ? std::get_if<plugins::LoadRequest>(&wanted->what) : nullptr;
    if (request == nullptr) continue;
    std::optional<parts::LoadAnswer> ready = plugins_.take_prepared(*request);
    if (!ready) continue;
    plugins_.release(name);
    land_load(name, std::move(ready));
    landed = true;
  }
  drop_unused();
  for (const std::string& name : plugins_.wanting()) {
    const parts::Wanted* wanted = plugins_.wanted(name);
    if (wanted == nullptr || plugins_.loading(name) || ask_wanted(name)) continue;
    // No thread to make it on: it is made here.
    if (const auto* give = std::get_if<parts::GiveState>(&wanted->what)) {
      const auto state = give->state;
      state_given(name, state,
                  plugins_.host()->load_state(
                      name, std::vector<std::uint8_t>(state->bytes.begin(), state->bytes.end())));
    } else {
      land_load(name, std::nullopt);
      landed = true;
    }
  }
  if (!landed) return;
  send_chains({});
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  ask_texts();
  (void)commit_touching(Touch::sync);
}

void Store::land_load(const std::string& name, std::optional<parts::LoadAnswer> ready) {
  std::optional<parts::Wanted> wanted = plugins_.take_wanted(name);
  const zp::PluginSlot* loading = plugins_.find(name);
  if (!wanted || loading == nullptr) return;
  const plugins::LoadRequest& request = std::get<plugins::LoadRequest>(wanted->what);
  zp::PluginSlot slot = *loading;
  const std::size_t at = *plugins_.index(name);
  auto placed = place(patches_.state(), core_, slot.point(), false);
  if (!placed)
    return dry_slot(std::move(slot), zp::PluginStatus::missing, placed.error().message, request.state, at);
  zp::PluginSlot kept = slot;
  if (auto ok =
          install(std::move(slot), placed->at, request.state, std::nullopt, request.params, std::move(ready));
      !ok)
    return dry_slot(std::move(kept), zp::PluginStatus::failed, ok.error().to_string(), request.state, at);
  // The values a history move put back, where the new instance has others.
  zp::PluginSlot* now = plugins_.find(name);
  const parts::Plugins::Run* run = plugins_.run(name);
  for (const auto& [id, value] : wanted->sets) {
    auto p = std::ranges::find_if(now->params, [&](const zp::PluginParam& x) { return x.id == id; });
    if (p == now->params.end() || p->value == value) continue;
    p->value = value;
    senders_.to_router(router::command::Param{run->key, id, p->plain(value)});
    texts_.want({run->key, id}, p->plain(value));
    for (const auto& [text_id, text] : wanted->texts)
      if (text_id == id) p->text = text;
  }
  plugins_.move_to(name, at);
}

// The state given to a running plug-in lands when its slot still waits for
// it; otherwise what the slot waits for now is asked.
void Store::state_given(const std::string& name, const std::shared_ptr<const documents::PluginState>& state,
                        ovanti_base::Result<void> given) {
  plugins_.release(name);
  parts::Wanted* wanted = plugins_.wanted(name);
  const auto* give = wanted != nullptr ? std::get_if<parts::GiveState>(&wanted->what) : nullptr;
  zp::PluginSlot* slot = plugins_.find(name);
  parts::Plugins::Run* run = plugins_.run(name);
  if (give == nullptr || give->state != state || slot == nullptr || run == nullptr ||
      slot->status != zp::PluginStatus::loading)
    return land_wanted();
  parts::Wanted taken = *plugins_.take_wanted(name);
  if (given)
    run->state = state;
  else
    logger::info(logs::plugins, "plugins: {}'s values put back without its state: {}", name,
                 given.error().to_string());
  slot->status = zp::PluginStatus::ready;
  plugins_.forget_kept(name);
  // The values follow the state, as the slot shows them already.
  for (const auto& [id, value] : taken.sets) {
    auto p = std::ranges::find_if(slot->params, [&](const zp::PluginParam& x) { return x.id == id; });
    if (p == slot->params.end()) continue;
    senders_.to_router(router::command::Param{run->key, id, p->plain(value)});
    texts_.want({run->key, id}, p->plain(value));
  }
  send_chains({});
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  ask_texts();
  (void)commit_touching(Touch::sync);
  land_wanted();
}

std::expected<zp::PluginSlot, ApiError> Store::plugin_load(const zelmor_api::ZelmorApiPluginLoadParams& p) {
  const auto host = plugins_.host();
  if (!host) return std::unexpected(failed(kNoHost));
  std::optional<parts::LoadAnswer> ready = plugins_.take_load();
  auto where = load_place(patches_.state(), core_, plugins_, p);
  if (!where) {
    if (ready) drop_load(*ready);
    return std::unexpected(where.error());
  }
  // The name the plug-ins loaded into, when they were asked first.
  const std::string name = ready ? ready->slot : where->name;
  auto plugin = ready ? ready->plugin : plugin_named(*host, p);
  if (!plugin) return std::unexpected(plugin.error());

  zp::PluginSlot slot;
  slot.name = name;
  slot.channel = where->placed.point.channel;
  slot.mix = where->placed.point.mix;
  slot.output = where->placed.point.output;
  slot.plugin = *plugin;
  if (const zp::PluginSlot* same = plugins_.find(name)) slot.bypass = same->bypass;
  if (auto ok = install(slot, where->placed.at, std::nullopt, p.index, {}, std::move(ready)); !ok)
    return std::unexpected(failed(ok.error().to_string()));
  tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  (void)commit_touching(Touch::sync | Touch::files);
  return *plugins_.find(name);
}

std::expected<StatePatch, ApiError> Store::plugin_unload(const std::string& slot) {
  auto i = plugins_.ready_index(slot);
  if (!i) return std::unexpected(i.error());
  uninstall(slot);
  tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::plugin_bypass(const std::string& slot, bool bypass) {
  auto i = plugins_.ready_index(slot);
  if (!i) return std::unexpected(i.error());
  plugins_.edit()[*i].bypass = bypass;
  send_chains({});
  tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::plugin_set_param(const std::string& slot, std::uint32_t param,
                                                            double value) {
  if (!std::isfinite(value)) return std::unexpected(invalid("value must be a number 0..1"));
  auto i = plugins_.ready_index(slot);
  if (!i) return std::unexpected(i.error());
  zp::PluginSlot& s = plugins_.edit()[*i];
  if (s.status != zp::PluginStatus::ready)
    return std::unexpected(
        failed(fmt::format("slot {} has no plugin running: {}", slot, s.error.value_or(""))));
  auto p = std::ranges::find_if(s.params, [&](const zp::PluginParam& x) { return x.id == param; });
  if (p == s.params.end()) {
    std::vector<std::string> has;
    for (const auto& x : s.params) has.push_back(fmt::format("{} {}", x.id, x.label));
    return std::unexpected(
        invalid(fmt::format("{} has no parameter {}; it has: {}", slot, param, join_names(has))));
  }
  const double x = std::clamp(value, 0.0, 1.0);
  const double plain = p->plain(x);
  // A move made in the plug-in's own editor: the plug-in has the value
  // already, and the live engine hears it from here.
  const bool from_editor = plugins_.take_from_editor();
  const parts::Plugins::Run* run = plugins_.run(slot);
  if (from_editor)
    parts::plugin_value_to_sync(core_.edit_sync(), slot, param, x);
  else if (run != nullptr)
    senders_.to_router(router::command::Param{run->key, param, plain});
  p->value = x;
  // The printed value as the plug-in has it now, shown once it answers.
  if (run != nullptr) texts_.want({run->key, param}, plain);
  auto patch = commit_touching(Touch::files);
  ask_texts();
  return patch;
}

std::expected<parts::ParamsFrom, ApiError> parts::Plugins::params_from(std::string_view slot) const {
  auto i = ready_index(slot);
  if (!i) return std::unexpected(i.error());
  const zp::PluginSlot& s = slots()[*i];
  if (s.status != zp::PluginStatus::ready) return zp::PluginParams{std::string(slot), s.params};
  if (auto running = host()) return running;
  return std::unexpected(failed(kNoHost));
}

std::expected<StatePatch, ApiError> Store::plugin_move(const zelmor_api::ZelmorApiPluginMoveParams& p) {
  auto i = plugins_.ready_index(p.slot);
  if (!i) return std::unexpected(i.error());
  const bool repoint = p.channel || p.mix || p.output;
  zp::PluginSlot slot = plugins_.slots()[*i];
  if (repoint) {
    auto placed = place(patches_.state(), core_, zp::ChainPoint{p.channel, p.mix, p.output}, true);
    if (!placed) return std::unexpected(placed.error());
    slot.channel = placed->point.channel;
    slot.mix = placed->point.mix;
    slot.output = placed->point.output;
    if (parts::Plugins::Run* run = plugins_.run(slot.name)) run->at = placed->at;
  }
  // Into its chain among the chain's other slots: the plug-in keeps running.
  plugins_.erase(slot.name);
  plugins_.into_chain(std::move(slot), static_cast<std::size_t>(p.index));
  send_chains({});
  tables_from_slots(plugins_, routing_);
  if (repoint) plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::plugin_retry(const std::string& name) {
  auto i = plugins_.ready_index(name);
  if (!i) return std::unexpected(i.error());
  if (plugins_.slots()[*i].status == zp::PluginStatus::ready)
    return std::unexpected(invalid(fmt::format("slot {}'s plugin is running: nothing to retry", name)));
  if (!plugins_.host()) return std::unexpected(failed(kNoHost));
  zp::PluginSlot slot = plugins_.slots()[*i];
  slot.error.reset();
  std::optional<std::vector<std::uint8_t>> kept;
  if (const auto* k = plugins_.kept(name)) kept = *k;
  const std::size_t position = *i;
  auto placed = place(patches_.state(), core_, slot.point(), false);
  std::optional<parts::LoadAnswer> ready = placed ? plugins_.take_load() : std::nullopt;
  // Its name is kept for a load asked before (a history move's): that one lands it.
  if (placed && !ready && plugins_.loading(name)) return std::unexpected(still_loading(name));
  if (!placed) {
    plugins_.edit()[position].status = zp::PluginStatus::missing;
    plugins_.edit()[position].error = placed.error().message;
  } else if (auto ok = install(slot, placed->at, kept, std::nullopt, table_values(routing_, name),
                               std::move(ready));
             !ok) {
    // Still dry, with why, and its state kept for the next try.
    if (zp::PluginSlot* again = plugins_.find(name)) {
      again->status = zp::PluginStatus::failed;
      again->error = ok.error().to_string();
    }
  } else {
    plugins_.move_to(name, position);
  }
  tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync);
}

std::expected<StatePatch, ApiError> Store::plugin_editor(const std::string& name, bool open) {
  std::optional<parts::EditorAnswer> ready = plugins_.take_editor();
  auto i = plugins_.ready_index(name);
  if (!i) return std::unexpected(i.error());
  zp::PluginSlot& slot = plugins_.edit()[*i];
  if (slot.status != zp::PluginStatus::ready)
    return std::unexpected(
        failed(fmt::format("slot {} has no plugin running: {}", name, slot.error.value_or(""))));
  const auto host = plugins_.host();
  if (!host) return std::unexpected(failed(kNoHost));
  if (auto done = ready ? std::move(ready->done) : host->editor(name, open); !done)
    return std::unexpected(failed(done.error().to_string()));
  slot.editor = open;
  return commit_touching(Touch::nothing);
}

namespace {

// A request that writes the running routing with its plug-ins' states: a
// save, a save under a new name, a new routing made from the running one.
bool saves_routing(const ZelmorRequest& request) {
  using zelmor_api::Operation;
  using zelmor_api::layers::Layer;
  switch (request.operation()) {
    case Operation::LayerSave:
      return request.get<static_cast<std::size_t>(Operation::LayerSave)>().layer == Layer::routing;
    case Operation::LayerSaveAs:
      return request.get<static_cast<std::size_t>(Operation::LayerSaveAs)>().layer == Layer::routing;
    case Operation::LayerNew: {
      const auto& p = request.get<static_cast<std::size_t>(Operation::LayerNew)>();
      return p.layer == Layer::routing && p.from.value_or("current") == "current";
    }
    default:
      return false;
  }
}

}  // namespace

std::optional<Exec::AskJob> Exec::plugin_asks(const ZelmorRequest& request) {
  using zelmor_api::Operation;
  if (request.operation() == Operation::PluginLoad) {
    const auto& p = request.get<static_cast<std::size_t>(Operation::PluginLoad)>();
    auto ask = lock()->load_ask(p);
    if (!ask) return std::nullopt;
    return AskJob([p, ask = std::move(*ask)]() mutable -> parts::Answer {
      plugins::PluginHost& host = *ask.hosting.host;
      parts::LoadAnswer answer{
          ask.slot, false, std::unexpected(failed("not asked")), ovanti_base::fail("not asked"), {}};
      try {
        answer.plugin = plugin_named(host, p);
        if (answer.plugin)
          ask_load(host, load_request(ask.hosting, ask.slot, *answer.plugin, std::nullopt, {}), answer);
      } catch (const std::exception& e) {
        answer.plugin = std::unexpected(failed(fmt::format("plugin_load failed: {}", e.what())));
      }
      return answer;
    });
  }
  if (request.operation() == Operation::PluginRetry) {
    auto ask = lock()->retry_ask(request.get<static_cast<std::size_t>(Operation::PluginRetry)>().slot);
    if (!ask || !ask->again) return std::nullopt;
    return AskJob([ask = std::move(*ask)]() mutable -> parts::Answer {
      parts::LoadAnswer answer{ask.slot, true, ask.again->plugin, ovanti_base::fail("not asked"), {}};
      try {
        ask_load(*ask.hosting.host, std::move(*ask.again), answer);
      } catch (const std::exception& e) {
        answer.loaded = ovanti_base::fail(fmt::format("plugin_retry failed: {}", e.what()));
      }
      return answer;
    });
  }
  if (request.operation() == Operation::Undo || request.operation() == Operation::Redo ||
      request.operation() == Operation::GotoHistory) {
    std::optional<std::uint64_t> to;
    if (request.operation() == Operation::GotoHistory)
      to = request.get<static_cast<std::size_t>(Operation::GotoHistory)>().id;
    auto loads = lock()->history_loads(request.operation() == Operation::Undo, to);
    if (loads.empty()) return std::nullopt;
    auto host = lock()->plugins().host();
    return AskJob([host = std::move(host), loads = std::move(loads)]() mutable -> parts::Answer {
      parts::ScanSlot scan;
      return parts::make_loads(*host, std::move(loads), scan);
    });
  }
  if (saves_routing(request)) {
    auto reads = lock()->routing_state_reads();
    if (reads.empty()) return std::nullopt;
    return AskJob([reads = std::move(reads)]() mutable -> parts::Answer {
      for (parts::StateRead& read : reads) {
        try {
          read.bytes = read.host->save_state(read.slot);
        } catch (const std::exception& e) {
          read.bytes = ovanti_base::fail(e.what());
        }
      }
      return parts::StatesAnswer{std::move(reads)};
    });
  }
  if (request.operation() == Operation::PluginEditor) {
    const auto& p = request.get<static_cast<std::size_t>(Operation::PluginEditor)>();
    auto host = lock()->plugins().editor_host(p.slot);
    if (!host) return std::nullopt;
    return AskJob([p, host = std::move(host)]() -> parts::Answer {
      try {
        return parts::EditorAnswer{host->editor(p.slot, p.open)};
      } catch (const std::exception& e) {
        return parts::EditorAnswer{ovanti_base::fail(e.what())};
      }
    });
  }
  return std::nullopt;
}

// A slot's parameters as the store knows them, or read from its plug-in
// once the store is let go.
std::expected<zp::PluginParams, ApiError> ops::plugin_params(Exec& exec,
                                                             zelmor_api::ZelmorApiPluginParamsParams p) {
  std::expected<parts::ParamsFrom, ApiError> from = exec.lock()->plugins().params_from(p.slot);
  if (!from) return std::unexpected(std::move(from.error()));
  if (auto* now = std::get_if<zp::PluginParams>(&*from)) return std::move(*now);
  auto params = std::get<std::shared_ptr<plugins::PluginHost>>(*from)->params(p.slot);
  if (!params) return std::unexpected(failed(params.error().to_string()));
  return zp::PluginParams{p.slot, std::move(*params)};
}

}  // namespace zelmor::plane

namespace zelmor::plane {

// ---- the slots in the history's captures ----

void Store::save_plugins(documents::Doc& doc, bool) {
  for (const zp::PluginSlot& slot : plugins_.slots()) {
    documents::PluginItem item;
    item.name = slot.name;
    item.point = slot.point();
    item.info = slot.plugin;
    item.bypass = slot.bypass;
    for (const zp::PluginParam& p : slot.params) {
      // A meter's reading is no setting to undo.
      if (plugins_.output(slot.name, p.id)) continue;
      item.values.emplace_back(p.id, p.value);
      item.texts.emplace_back(p.id, p.text);
    }
    // A running slot's state as last read (an edit that may drop it read it
    // just before: Exec::settle_states), so that undoing brings the plug-in
    // back as it was; a dry slot's, the bytes it kept.
    if (slot.status == zp::PluginStatus::ready) {
      if (const parts::Plugins::Run* run = plugins_.run(slot.name)) item.state = run->state;
    } else if (const auto* kept = plugins_.kept(slot.name)) {
      item.state = std::make_shared<const documents::PluginState>(
          documents::PluginState{std::string(kept->begin(), kept->end()), {}});
    }
    doc.plugins.push_back(std::move(item));
  }
}

namespace {

// Whether a dry slot's kept bytes are the state a document item carries.
bool same_kept(const std::vector<std::uint8_t>* kept, const documents::PluginState* state) {
  if (kept == nullptr || state == nullptr) return kept == nullptr && state == nullptr;
  return std::equal(kept->begin(), kept->end(), state->bytes.begin(), state->bytes.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace

// The slots a history move would load, made before it lands: those that
// come back where no plug-in runs now (a slot whose plug-in runs is loaded
// over as the move lands). Their names are kept from other loads meanwhile.
std::vector<parts::ToLoad> Store::history_loads(bool back, std::optional<std::uint64_t> to) {
  std::vector<parts::ToLoad> loads;
  const plugins::Hosting* hosting = plugins_.hosting();
  if (!hosting || !hosting->host) return loads;
  std::optional<documents::Doc> doc = history_.landing(history_host_, back, to);
  if (!doc) return loads;
  for (const documents::PluginItem& item : doc->plugins) {
    const zp::PluginSlot* current = plugins_.find(item.name);
    if (plugins_.loading(item.name) || (current != nullptr && current->status == zp::PluginStatus::ready))
      continue;
    if (current != nullptr && current->plugin == item.info && current->point() == item.point &&
        same_kept(plugins_.kept(item.name), item.state.get()))
      continue;
    if (!place(patches_.state(), core_, item.point, false)) continue;
    std::optional<std::vector<std::uint8_t>> state;
    if (item.state) state = std::vector<std::uint8_t>(item.state->bytes.begin(), item.state->bytes.end());
    loads.push_back(parts::ToLoad{load_request(*hosting, item.name, item.info, std::move(state), {}), false});
  }
  for (const parts::ToLoad& load : loads) plugins_.reserve(load.request.slot);
  return loads;
}

void Store::restore_plugins(const documents::Doc& doc, const documents::Doc& now, Installing&) {
  if (doc.plugins == now.plugins) return;
  // A running instance given back the state an item carries, when its own
  // differs: what its editor changed that no parameter shows. The values
  // follow either way; without the state they come back alone. It is given
  // off the store's lock and lands in a later turn, the slot listed as
  // loading meanwhile; one given but not yet in is given again, as what the
  // plug-in holds is not known until then.
  const auto restore_state = [this](const documents::PluginItem& item) {
    parts::Plugins::Run* run = plugins_.run(item.name);
    if (run == nullptr || !item.state || !plugins_.host()) return;
    const bool giving = plugins_.wanted(item.name) != nullptr;
    if (!giving && run->state && run->state->bytes == item.state->bytes) return;
    if (give_state_later(item)) return;
    std::vector<std::uint8_t> bytes(item.state->bytes.begin(), item.state->bytes.end());
    if (auto loaded = plugins_.host()->load_state(item.name, std::move(bytes)); !loaded) {
      logger::info(logs::plugins, "plugins: {}'s values put back without its state: {}", item.name,
                   loaded.error().to_string());
      return;
    }
    run->state = item.state;
  };
  std::vector<std::string> gone;
  for (const auto& s : plugins_.slots())
    if (std::ranges::none_of(doc.plugins, [&](const documents::PluginItem& i) { return i.name == s.name; }))
      gone.push_back(s.name);
  for (const auto& name : gone) uninstall(name);

  for (std::size_t i = 0; i < doc.plugins.size(); ++i) {
    const documents::PluginItem& item = doc.plugins[i];
    zp::PluginSlot* current = plugins_.find(item.name);
    // A plug-in that runs, or that plays on while it is given a state.
    const bool plays = current != nullptr &&
                       (current->status == zp::PluginStatus::ready ||
                        (current->status == zp::PluginStatus::loading && plugins_.run(item.name) != nullptr));
    bool running = plays && current->plugin == item.info && current->point() == item.point;
    // The item's plug-in running at another chain point is moved there, as
    // `plugin_move` moves it: the instance and its settings stay.
    if (!running && plays && current->plugin == item.info) {
      if (auto placed = place(patches_.state(), core_, item.point, false)) {
        current->channel = placed->point.channel;
        current->mix = placed->point.mix;
        current->output = placed->point.output;
        if (parts::Plugins::Run* run = plugins_.run(item.name)) run->at = placed->at;
        running = true;
      }
    }
    // A slot passing dry that already holds the item (its plug-in, its
    // place, the state it kept) stays as it is, with its status and reason:
    // loading it again would only fail again, in other words.
    const bool dry_as_item = current != nullptr && !plays && current->plugin == item.info &&
                             current->point() == item.point &&
                             same_kept(plugins_.kept(item.name), item.state.get());
    if (!running && !dry_as_item) {
      zp::PluginSlot slot;
      slot.name = item.name;
      slot.channel = item.point.channel;
      slot.mix = item.point.mix;
      slot.output = item.point.output;
      slot.bypass = item.bypass;
      slot.plugin = item.info;
      std::optional<std::vector<std::uint8_t>> state;
      if (item.state) state = std::vector<std::uint8_t>(item.state->bytes.begin(), item.state->bytes.end());
      auto placed = place(patches_.state(), core_, item.point, false);
      if (!placed) {
        dry_slot(std::move(slot), zp::PluginStatus::missing, placed.error().message, std::move(state), i);
        continue;
      }
      if (!plugins_.host()) {
        dry_slot(std::move(slot), zp::PluginStatus::failed, kNoHost, std::move(state), i);
        continue;
      }
      zp::PluginSlot kept = slot;
      // Loaded before the move when no plug-in ran there (`history_loads`);
      // else the slot lands as loading, and its plug-in in a later turn.
      plugins::LoadRequest request = load_request(*plugins_.hosting(), item.name, item.info, state, {});
      std::optional<parts::LoadAnswer> ready = plugins_.take_prepared(request);
      if (ready) {
        plugins_.release(item.name);
      } else if (load_later(slot, i, parts::Wanted{std::move(request), item.values, item.texts})) {
        continue;
      }
      if (auto ok = install(std::move(slot), placed->at, state, std::nullopt, {}, std::move(ready)); !ok) {
        dry_slot(std::move(kept), zp::PluginStatus::failed, ok.error().to_string(), std::move(state), i);
        continue;
      }
      current = plugins_.find(item.name);
    } else if (running) {
      restore_state(item);
    }
    // A slot still loading takes the item's values as it lands.
    if (parts::Wanted* wanted = plugins_.wanted(item.name)) {
      wanted->sets = item.values;
      wanted->texts = item.texts;
    }
    current->bypass = item.bypass;
    // Parameter values as they were, sent to the plug-in where they differ.
    const parts::Plugins::Run* run = plugins_.run(item.name);
    for (const auto& [id, value] : item.values) {
      auto p = std::ranges::find_if(current->params, [&](const zp::PluginParam& x) { return x.id == id; });
      if (p == current->params.end() || p->value == value) continue;
      p->value = value;
      if (run != nullptr && current->status == zp::PluginStatus::ready) {
        senders_.to_router(router::command::Param{run->key, id, p->plain(value)});
        texts_.want({run->key, id}, p->plain(value));
      }
      // The text kept with the capture until the plug-in prints it again.
      for (const auto& [text_id, text] : item.texts)
        if (text_id == id) p->text = text;
    }
    plugins_.move_to(item.name, i);
  }
  send_chains({});
  tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  ask_texts();
}

}  // namespace zelmor::plane
