// A routing switched to, prepared before its line: each `[[plugin]]` table
// of the new routing keeps the running instance that plays it as it is, is
// loaded anew apart from the store's lock under a name of its own while the
// running one plays on, or passes dry with why. Once the loads are in, the
// switch lands at once, or waits for its line with its chains armed on the
// audio engine for that moment, so that the block the line falls in runs
// them from its start; a line that passed before they were in rolls the
// switch to the next one, as the plane's tick rolls it. Landing renames the
// new instances to their slots (the ones they displace go once the mix lets
// go of them); calling the switch off releases what it loaded and touches
// nothing that runs.
#include <chrono>
#include <filesystem>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/plugin_slots.hpp"
#include "ovanti-zelmor/control_plane/plane/routing_over.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/setup/documents/doc.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {

namespace zp = zelmor_api::plugins;
namespace fs = std::filesystem;

namespace {

// The name a new instance is held under while its slot's running one plays:
// no slot's (slot names have no parentheses), and this switch's own.
std::string held_name(const std::string& slot, const std::string& routing, std::uint64_t ticket) {
  return fmt::format("{} (for routing {}, switch {})", slot, routing, ticket);
}

// A new instance's state as the captures read it: the bytes, at its
// writable parameters' values.
std::shared_ptr<const documents::PluginState> state_of(const zp::PluginSlot& slot,
                                                        const std::vector<std::uint32_t>& outputs,
                                                        const std::vector<std::uint8_t>& bytes) {
  documents::PluginState state{std::string(bytes.begin(), bytes.end()), {}};
  for (const zp::PluginParam& p : slot.params)
    if (std::ranges::find(outputs, p.id) == outputs.end()) state.values.emplace_back(p.id, p.value);
  return std::make_shared<const documents::PluginState>(std::move(state));
}

void warn_dry(const std::string& routing, const routings::PreparedSlot& p) {
  logger::warn(logs::plugins, "plugins: routing {}'s slot {} will pass dry: {}", routing, p.slot.name,
               p.slot.error.value_or(""));
}

}  // namespace

routings::Planned Store::plan_slot(const routing::RoutingPlugin& table, const std::optional<fs::path>& folder,
                                   const std::string& routing, std::uint64_t ticket) {
  routings::Planned planned;
  routings::PreparedSlot& p = planned.slot;
  std::optional<std::vector<std::uint8_t>> state = slots::read_state(folder, table);
  p.slot = slots::slot_of(table);
  p.values = table.values();
  const auto dry = [&](zp::PluginStatus status, std::string why) {
    p.slot.status = status;
    p.slot.error = std::move(why);
    p.kept = std::move(state);
    warn_dry(routing, p);
    return std::move(planned);
  };
  if (!plugins_.host()) return dry(zp::PluginStatus::failed, slots::kNoHost);
  auto placed = slots::place(patches_.state(), core_, p.slot.point(), false);
  if (!placed) return dry(zp::PluginStatus::missing, placed.error().message);
  planned.placed = *placed;
  p.slot.channel = placed->point.channel;
  p.slot.mix = placed->point.mix;
  p.slot.output = placed->point.output;
  // The running instance of that name plays the table as it is: kept.
  if (slots::plays_as_table(plugins_, p.slot.name, p.slot.plugin, state)) {
    const zp::PluginSlot running = *plugins_.find(p.slot.name);
    const bool bypass = p.slot.bypass;
    p.slot = running;
    p.slot.channel = placed->point.channel;
    p.slot.mix = placed->point.mix;
    p.slot.output = placed->point.output;
    p.slot.bypass = bypass;
    p.run = *plugins_.run(p.slot.name);
    p.run->at = placed->at;
    return planned;
  }
  // A load into its name is out (the hub's start-up, a restart): it lands
  // first, and this one after it as the routing lands.
  if (plugins_.loading(p.slot.name)) {
    p.at_landing = true;
    return planned;
  }
  // The bundle where the table says, else the one the scan lists (asked
  // with the load, off the plane).
  std::error_code ec;
  if ((p.slot.plugin.path.empty() || !fs::exists(p.slot.plugin.path, ec)) && p.slot.plugin.id.empty())
    return dry(zp::PluginStatus::missing,
               fmt::format("no plugin at {} (and the routing gives no id to look for)", p.slot.plugin.path));
  p.held_as = held_name(p.slot.name, routing, ticket);
  planned.state = std::move(state);
  return planned;
}

void Store::prepare_routing(std::uint64_t ticket, routing::OpenedRouting opened) {
  auto preparing = std::make_shared<routings::Preparing>();
  preparing->ticket = ticket;
  preparing->started = Clock::now();
  const std::optional<fs::path> folder = plugin_folder(opened);
  std::vector<parts::ToLoad> loads;
  for (const routing::RoutingPlugin& table : opened.routing.plugin) {
    routings::Planned planned = plan_slot(table, folder, opened.name, ticket);
    if (planned.slot.held_as) {
      std::error_code ec;
      const zp::PluginInfo& plugin = planned.slot.slot.plugin;
      const bool scan = plugin.path.empty() || !fs::exists(plugin.path, ec);
      loads.push_back(parts::ToLoad{
          slots::load_request(*plugins_.hosting(), *planned.slot.held_as, plugin, planned.state, table.values()),
          scan});
    }
    preparing->planned.push_back(std::move(planned));
  }
  preparing->prepared.opened = std::move(opened);
  parts::ScanSlot scan;
  if (loads.empty()) return routing_prepared(*preparing, scan);
  logger::info(logs::switches, "plane: routing {} loading {} plugins before it lands", preparing->prepared.opened.name,
               loads.size());
  std::vector<parts::ToLoad> here = loads;
  const bool asked = load_ahead(std::move(loads), [preparing](Store& s, parts::ScanSlot& made) {
    s.routing_prepared(*preparing, made);
  });
  if (asked) return;
  // No thread to load on: they are made here.
  plugins_.put_prepared(parts::make_loads(*plugins_.host(), std::move(here), scan));
  routing_prepared(*preparing, scan);
  land_wanted();
}

void Store::routing_prepared(routings::Preparing& preparing, parts::ScanSlot& scan) {
  // A switch called off or replaced meanwhile: its loads, taken by nothing,
  // go as the turn ends.
  if (!switches_.routing().answers(preparing.ticket)) {
    logger::info(logs::switches, "plane: routing {}'s plugins came after its switch was called off: they go",
                 preparing.prepared.opened.name);
    return;
  }
  routings::Prepared& prepared = preparing.prepared;
  const std::string& name = prepared.opened.name;
  for (routings::Planned& planned : preparing.planned) {
    routings::PreparedSlot& p = planned.slot;
    if (!p.held_as) {
      prepared.slots.push_back(std::move(p));
      continue;
    }
    std::optional<parts::LoadAnswer> answer = plugins_.take_prepared_named(*p.held_as);
    std::optional<std::string> why;
    zp::PluginStatus status = zp::PluginStatus::failed;
    if (!answer) {
      // Named by id alone, and the scan made for the loads lists none.
      status = zp::PluginStatus::missing;
      why = slots::look_up(scan, *plugins_.host(), p.slot.plugin).value_or("not loaded");
    } else if (!answer->loaded) {
      why = answer->loaded.error().to_string();
    }
    if (why) {
      p.slot.status = status;
      p.slot.error = std::move(why);
      p.kept = std::move(planned.state);
      p.held_as.reset();
      warn_dry(name, p);
      prepared.slots.push_back(std::move(p));
      continue;
    }
    plugins::Loaded& loaded = *answer->loaded;
    p.slot.plugin = loaded.info;
    p.slot.params = loaded.params;
    p.slot.error.reset();
    p.slot.status = zp::PluginStatus::ready;
    p.slot.latency_samples = loaded.latency;
    p.slot.latency_ms = zp::latency_ms(loaded.latency, plugins_.rate());
    p.slot.kept_as_params = loaded.stateless.has_value();
    logger::info(logs::plugins, "plugins: {} loaded {} on {} ({} params, latency {})", p.slot.name,
                 p.slot.plugin.name.value_or(p.slot.plugin.id), p.slot.point().label(), p.slot.params.size(),
                 p.slot.latency_samples);
    if (loaded.stateless)
      logger::info(logs::plugins, "plugins: {} gives no state ({}): its settings are kept as its parameters",
                   p.slot.name, *loaded.stateless);
    parts::Plugins::Run run{plugins_.next_key(), planned.placed.at, std::move(loaded.outputs), nullptr};
    if (planned.state)
      run.state = state_of(p.slot, run.outputs, *planned.state);
    else if (answer->fresh && *answer->fresh)
      run.state = state_of(p.slot, run.outputs, **answer->fresh);
    p.inlet = std::move(loaded.inlet);
    prepared.inserts.emplace_back(run.key, std::move(loaded.insert));
    p.run = std::move(run);
    (plugins_.run(p.slot.name) != nullptr ? prepared.displaced : prepared.loaded).push_back(p.slot.name);
    prepared.slots.push_back(std::move(p));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - preparing.started).count();
  logger::info(logs::switches, "plane: routing {} prepared in {} ms ({} plugin loads)", name, ms,
               prepared.loaded.size() + prepared.displaced.size());
  // Its line passed before it was prepared, and no tick has rolled it yet.
  roll_routing_if_passed(context_.hub_now());
  if (!switches_.routing().pending()->beat) {
    switches_.routing().cancel();
    return land_routing(std::move(prepared));
  }
  arm_routing(prepared);
  switches_.routing().prepare(std::move(prepared));
  commit_touching(Touch::nothing);
}

void Store::arm_routing(routings::Prepared& prepared) {
  if (prepared.armed) return;
  ovanti_mix::ChainLayout layout = layout_beside();
  for (const routings::PreparedSlot& p : prepared.slots)
    if (p.run) layout.push(p.run->at, p.run->key, p.slot.bypass);
  // The switch's moment on the hub clock as host time, saturating.
  const std::uint64_t at_us = switches_.routing().pending()->due_us;
  const std::uint64_t now_us = context_.hub_now();
  const std::uint64_t host_ns = ovanti_time::HostTime::now().nanos;
  std::uint64_t at_ns = host_ns;
  if (at_us > now_us) {
    const std::uint64_t ahead_us = at_us - now_us;
    at_ns = ahead_us > (UINT64_MAX - host_ns) / 1000 ? UINT64_MAX : host_ns + ahead_us * 1000;
  }
  prepared.armed = true;
  (void)engine_.arm(std::move(layout), std::move(prepared.inserts), at_ns);
  prepared.inserts.clear();
}

void Store::release_prepared(routings::Prepared& prepared) {
  // No switch of chains stays armed; the inserts the engine never took go
  // to the plug-ins' thread, as the ones it lets go of do.
  if (prepared.armed) (void)engine_.arm(std::nullopt, {}, 0);
  engine_.let_go(std::move(prepared.inserts));
  prepared.inserts.clear();
  const auto host = plugins_.host();
  for (const routings::PreparedSlot& p : prepared.slots)
    if (p.held_as && host) host->unload(*p.held_as);
}

void Store::routing_cancel_quiet() {
  parts::Switch<routings::Prepared>& pending = switches_.routing();
  if (pending.prepared()) {
    auto [left, prepared] = pending.land();
    release_prepared(prepared);
  }
  pending.cancel();
}

void Store::land_routing(routings::Prepared prepared) {
  history_.close_gesture(history_host_);
  flush_routing(true);
  // The armed chains first: what is handed after them finds the new
  // instances in place.
  if (prepared.armed) engine_.armed_due();
  const auto host = plugins_.host();
  const auto prepared_of = [&](std::string_view name) -> routings::PreparedSlot* {
    auto at = std::ranges::find_if(prepared.slots, [&](const auto& p) { return p.slot.name == name; });
    return at != prepared.slots.end() ? &*at : nullptr;
  };
  // A slot the history or a call changed since it was prepared (a kept
  // instance no longer runs, a load into its name is out) lands as its
  // table asks, after the rest; its own new instance goes.
  const auto changed = [&](const routings::PreparedSlot& p) {
    if (p.at_landing) return true;
    if (plugins_.loading(p.slot.name) || plugins_.wanted(p.slot.name) != nullptr) return true;
    if (!p.run || p.held_as) return false;
    const parts::Plugins::Run* run = plugins_.run(p.slot.name);
    return run == nullptr || run->key != p.run->key;
  };
  std::vector<bool> later;
  for (routings::PreparedSlot& p : prepared.slots) {
    later.push_back(changed(p));
    if (later.back() && p.held_as && host) host->unload(*std::exchange(p.held_as, std::nullopt));
  }

  // The running slots the new routing does not keep go; a name a new
  // instance takes is handed over by the rename below, and a slot that
  // lands later is left to its table.
  std::vector<std::string> running;
  for (const zp::PluginSlot& slot : plugins_.slots()) running.push_back(slot.name);
  for (const std::string& name : running) {
    const routings::PreparedSlot* p = prepared_of(name);
    if (p != nullptr) {
      const std::size_t i = static_cast<std::size_t>(p - prepared.slots.data());
      if (later[i] || (p->run && !p->held_as)) continue;
    }
    (void)plugins_.take_wanted(name);
    if (auto key = plugins_.drop_run(name)) senders_.to_router(router::command::Inlet{*key, std::nullopt});
    if (host && !(p != nullptr && p->held_as)) host->unload(name);
    plugins_.forget_kept(name);
    plugins_.erase(name);
  }
  for (std::size_t i = 0; i < prepared.slots.size(); ++i) {
    routings::PreparedSlot& p = prepared.slots[i];
    if (later[i]) continue;
    const std::string name = p.slot.name;
    if (p.run && !p.held_as) {
      keep_as_table(name, parts::Placed{p.run->at, p.slot.point()}, p.slot.bypass, p.values);
      continue;
    }
    if (p.held_as) {
      if (host) host->rename(*p.held_as, name);
      senders_.to_router(router::command::Inlet{p.run->key, std::move(p.inlet)});
      plugins_.set_run(name, std::move(*p.run));
    } else if (p.kept) {
      plugins_.keep(name, std::move(*p.kept));
    }
    plugins_.insert(i, std::move(p.slot));
  }
  const std::vector<routing::RoutingPlugin> tables = prepared.opened.routing.plugin;
  for (std::size_t i = 0; i < tables.size() && i < prepared.slots.size(); ++i)
    if (!later[i]) plugins_.move_to(tables[i].name, i);

  lay_routing(core_, prepared.opened.routing);
  routing_.put(std::move(prepared.opened));
  routing_.set_waiting_plugins(std::nullopt);
  routing_.set_dirty(false);
  routing_.set_due(std::nullopt);
  routing_files_.note();
  // Armed, the engine holds the new inserts already.
  send_chains(prepared.armed ? ovanti_mix::NewInserts{} : std::move(prepared.inserts));
  const std::optional<fs::path> folder = plugin_folder(routing_.running());
  parts::ScanSlot scan;
  for (std::size_t i = 0; i < tables.size() && i < later.size(); ++i)
    if (later[i]) land_table(tables[i], i, folder, scan);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  ask_texts();
  route_dests();
  logger::info(logs::switches, "plane: routing {}", routing_.running().name);
  commit_touching(Touch::sync);
}

}  // namespace zelmor::plane
