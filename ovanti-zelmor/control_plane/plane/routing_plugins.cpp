// The running routing's plug-in slots: loaded from its `[[plugin]]` tables
// as the hub starts and as a routing lands, loaded where they can be and
// passing dry with why where they cannot.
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
#include "ovanti-zelmor/control_plane/plane/plugin_slots.hpp"

namespace zelmor::plane {

namespace zp = zelmor_api::plugins;
namespace fs = std::filesystem;
using refusal::failed;
using refusal::invalid;
using refusal::q;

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
    if (!slots::place(patches_.state(), core_, slot.point(), false)) continue;
    zp::PluginInfo plugin;
    plugin.format = slots::format_of(table);
    plugin.id = table.id.value_or("");
    plugin.path = table.path.value_or("");
    std::error_code ec;
    const bool scan = plugin.path.empty() || !fs::exists(plugin.path, ec);
    if (scan && plugin.id.empty()) continue;
    auto state = slots::read_state(folder, table, true);
    if (slots::plays_as_table(plugins_, table.name, plugin, state)) continue;
    loads.push_back(parts::ToLoad{
        slots::load_request(*hosting, table.name, std::move(plugin), std::move(state), table.values()), scan});
  }
  return loads;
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

void Store::keep_as_table(const std::string& name, const parts::Placed& placed, bool bypass,
                          const std::vector<std::pair<std::uint32_t, double>>& values) {
  zp::PluginSlot* current = plugins_.find(name);
  parts::Plugins::Run* run = plugins_.run(name);
  if (current == nullptr || run == nullptr) return;
  current->channel = placed.point.channel;
  current->mix = placed.point.mix;
  current->output = placed.point.output;
  current->bypass = bypass;
  run->at = placed.at;
  // The table's values are plain; a slot keeps slider positions.
  for (const auto& [id, plain] : values) {
    auto p = std::ranges::find_if(current->params, [&](const zp::PluginParam& x) { return x.id == id; });
    if (p == current->params.end() || p->value == p->normal(plain)) continue;
    p->value = p->normal(plain);
    senders_.to_router(router::command::Param{run->key, id, plain});
    texts_.want({run->key, id}, plain);
  }
}

void Store::land_table(const routing::RoutingPlugin& table, std::size_t i, const std::optional<fs::path>& folder,
                       parts::ScanSlot& scan) {
  // A running slot of a table's name that plays its plug-in keeps its
  // instance, unless the routing gives it a state of its own that is not
  // the one it was last read at: switching between routings that share a
  // plug-in does not load it again. It takes the table's place, bypass and
  // values.
  const auto keep_running = [this](const zp::PluginSlot& slot, const parts::Placed& placed,
                                   const std::optional<std::vector<std::uint8_t>>& state,
                                   const std::vector<std::pair<std::uint32_t, double>>& values) {
    if (!slots::plays_as_table(plugins_, slot.name, slot.plugin, state)) return false;
    keep_as_table(slot.name, placed, slot.bypass, values);
    return true;
  };
  auto state = slots::read_state(folder, table);
  zp::PluginSlot slot = slots::slot_of(table);
  auto placed = slots::place(patches_.state(), core_, slot.point(), false);
  if (!plugins_.host()) return dry_slot(std::move(slot), zp::PluginStatus::failed, slots::kNoHost, std::move(state), i);
  if (!placed)
    return dry_slot(std::move(slot), zp::PluginStatus::missing, placed.error().message, std::move(state), i);
  // The bundle where the table says, else the one the scan lists.
  std::error_code ec;
  if (slot.plugin.path.empty() || !fs::exists(slot.plugin.path, ec)) {
    const std::optional<std::string> why = slots::look_up(scan, *plugins_.host(), slot.plugin);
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
  plugins::LoadRequest request = slots::load_request(*plugins_.hosting(), name, slot.plugin, state, table.values());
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
    zp::PluginSlot slot = slots::slot_of(tables[i]);
    if (auto placed = slots::place(patches_.state(), core_, slot.point(), false)) {
      slot.channel = placed->point.channel;
      slot.mix = placed->point.mix;
      slot.output = placed->point.output;
    }
    slot.status = zp::PluginStatus::loading;
    if (auto state = slots::read_state(folder, tables[i], true)) plugins_.keep(slot.name, std::move(*state));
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

}  // namespace zelmor::plane
