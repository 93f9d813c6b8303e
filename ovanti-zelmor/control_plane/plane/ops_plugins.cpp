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
#include "ovanti-zelmor/control_plane/plane/plugin_slots.hpp"

namespace zelmor::plane {

namespace zp = zelmor_api::plugins;
namespace fs = std::filesystem;
using refusal::failed;
using refusal::invalid;
using refusal::q;

namespace {

// The plug-in a load names: the bundle at its path, else the one the scan
// lists under its id (a scan may probe bundles: it waits too).
std::expected<zp::PluginInfo, ApiError> plugin_named(plugins::PluginHost& host,
                                                     const zelmor_api::ZelmorApiPluginLoadParams& p) {
  // A path wins over an id and is taken without a scan: the id may stay empty, and the format is
  // told from the path. An empty path counts as none given, and then the id is needed.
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

// The place and the name are worked out together, so load_ask and plugin_load reach them by the
// same rules.
struct LoadPlace {
  parts::Placed placed;
  std::string name;
};

// Where a load goes and the slot name it takes.
std::expected<LoadPlace, ApiError> load_place(const HubState& state, const parts::Running& core,
                                              const parts::Plugins& plugins,
                                              const zelmor_api::ZelmorApiPluginLoadParams& p) {
  auto placed = slots::place(state, core, zp::ChainPoint{p.channel, p.mix, p.output}, true);
  if (!placed) return std::unexpected(placed.error());
  std::string name;
  // A name that is asked for is taken even when a slot already has it, and the load then replaces
  // that slot's plug-in. Only names made from the default step aside.
  if (p.slot) {
    name = *p.slot;
  } else {
    const std::string base = placed->point.default_name();
    auto taken = [&](const std::string& n) { return plugins.find(n) != nullptr || plugins.loading(n); };
    name = base;
    // With a default name of "lead", and "lead" and "lead-2" both in use, the new slot becomes
    // "lead-3". Names still being loaded count as in use, though no slot shows them yet.
    for (int n = 2; taken(name); ++n) name = fmt::format("{}-{}", base, n);
  }
  if (auto ok = vibes::check_name(name); !ok)
    return std::unexpected(invalid("slot " + ok.error().to_string()));
  // Two loads into one slot at once would each replace the other.
  if (plugins.loading(name)) return std::unexpected(slots::still_loading(name));
  return LoadPlace{std::move(*placed), std::move(name)};
}

}  // namespace

// The part of a load done under the store's lock before the plug-in is asked. A refusal comes back
// as nothing, without a reason: plugin_load makes the same checks and words the error.
std::optional<parts::LoadAsk> Store::load_ask(const zelmor_api::ZelmorApiPluginLoadParams& p) {
  const plugins::Hosting* hosting = plugins_.hosting();
  if (!hosting || !hosting->host) return std::nullopt;
  auto where = load_place(patches_.state(), core_, plugins_, p);
  if (!where) return std::nullopt;
  // The name is held while the plug-in loads with the store let go. Until it is released,
  // load_place refuses the same name and default names step past it. This comes before the name is
  // moved into the ask below.
  plugins_.reserve(where->name);
  return parts::LoadAsk{std::move(where->name), *hosting};
}

// Like load_ask, but for a slot that exists and is dry. The kept state and the table's values are
// copied into the request, so the job needs nothing more from the store. A filled third member
// marks the ask as a retry.
std::optional<parts::LoadAsk> Store::retry_ask(const std::string& name) {
  const plugins::Hosting* hosting = plugins_.hosting();
  const zp::PluginSlot* slot = plugins_.find(name);
  if (!hosting || !hosting->host || slot == nullptr || slot->status == zp::PluginStatus::ready ||
      plugins_.loading(name) || !slots::place(patches_.state(), core_, slot->point(), false))
    return std::nullopt;
  std::optional<std::vector<std::uint8_t>> kept;
  if (const auto* k = plugins_.kept(name)) kept = *k;
  plugins_.reserve(name);
  return parts::LoadAsk{
      name, *hosting,
      slots::load_request(*hosting, name, slot->plugin, std::move(kept), slots::table_values(routing_, name))};
}

// Null when there is no slot or its plug-in is not running. plugin_asks then prepares no job, and
// plugin_editor words the refusal.
std::shared_ptr<plugins::PluginHost> parts::Plugins::editor_host(std::string_view name) const {
  const zp::PluginSlot* slot = find(name);
  if (slot == nullptr || slot->status != zp::PluginStatus::ready) return nullptr;
  return host();
}

// A load answered for a request that was refused: its instance goes, and
// with it a slot of that name whose instance the load replaced.
void Store::drop_load(const parts::LoadAnswer& answer) {
  // Without a loaded instance there is nothing to take back.
  if (!answer.loaded) return;
  // Instances are unloaded by slot name. If the slot has a running plug-in by now, unloading that
  // name would take the running one away, so only a missing or dry slot has its instance dropped.
  if (answer.again) {
    // The slot it retried stays as it was, dry.
    if (const zp::PluginSlot* slot = plugins_.find(answer.slot);
        slot == nullptr || !plugins_.run(answer.slot))
      if (auto host = plugins_.host()) host->unload(answer.slot);
    return;
  }
  if (plugins_.find(answer.slot) != nullptr) {
    uninstall(answer.slot);
    slots::tables_from_slots(plugins_, routing_);
    plugins_.to_sync(core_.edit_sync(), patches_.state());
    (void)commit_touching(Touch::sync | Touch::files);
  } else if (auto host = plugins_.host()) {
    host->unload(answer.slot);
  }
}

// Clears up what the request did not use: an answer its method took is no longer there. A load's
// name is released even when the plug-in failed to load, or later loads into that name would be
// refused as still loading. Answers of other kinds are simply dropped.
void Store::end_answer() {
  land_wanted();
  parts::Answer left = plugins_.take_answer();
  if (auto* load = std::get_if<parts::LoadAnswer>(&left)) {
    plugins_.release(load->slot);
    drop_load(*load);
  }
}



// Works with or without an answer prepared by plugin_asks. With one, the plug-in and its slot name
// come from the answer; without one, the plug-in is looked up and loaded within this call.
std::expected<zp::PluginSlot, ApiError> Store::plugin_load(const zelmor_api::ZelmorApiPluginLoadParams& p) {
  const auto host = plugins_.host();
  if (!host) return std::unexpected(failed(slots::kNoHost));
  // Taken before the place is checked again, since the routing may have changed while the plug-in
  // loaded. A refusal then hands the instance to drop_load and does not leave it running without a
  // slot.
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
  // Loading over an existing slot keeps its bypass, so a chain that had the slot switched off
  // stays that way.
  if (const zp::PluginSlot* same = plugins_.find(name)) slot.bypass = same->bypass;
  if (auto ok = install(slot, where->placed.at, std::nullopt, p.index, {}, std::move(ready)); !ok)
    return std::unexpected(failed(ok.error().to_string()));
  // The tables and the sync are made from the slots, so both come after the install. A failed
  // install returns before them and commits nothing.
  slots::tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  (void)commit_touching(Touch::sync | Touch::files);
  // Relies on install having put the slot under this name: the result is dereferenced unchecked.
  return *plugins_.find(name);
}

std::expected<StatePatch, ApiError> Store::plugin_unload(const std::string& slot) {
  // Despite its name, ready_index also finds slots whose plug-in is not running, so a dry slot can
  // be unloaded. Methods that need a running plug-in check the status themselves.
  auto i = plugins_.ready_index(slot);
  if (!i) return std::unexpected(i.error());
  uninstall(slot);
  slots::tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync | Touch::files);
}

void Store::unload_slots(const std::function<bool(const zp::PluginSlot&)>& on) {
  // The names are gathered first because uninstall changes the list that is being walked.
  std::vector<std::string> names;
  for (const zp::PluginSlot& slot : plugins_.slots())
    if (on(slot)) names.push_back(slot.name);
  if (names.empty()) return;
  for (const std::string& name : names) uninstall(name);
  slots::tables_from_slots(plugins_, routing_);
  // No commit is made here, so the caller has to make one for the change to be told and written.
  plugins_.to_sync(core_.edit_sync(), patches_.state());
}

std::expected<StatePatch, ApiError> Store::plugin_bypass(const std::string& slot, bool bypass) {
  auto i = plugins_.ready_index(slot);
  if (!i) return std::unexpected(i.error());
  plugins_.edit()[*i].bypass = bypass;
  // Sent after the flag is set, so the engine gets the chains with the new bypass.
  send_chains({});
  slots::tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::plugin_set_param(const std::string& slot, std::uint32_t param,
                                                            double value) {
  // std::clamp lets a NaN through, so it is refused here. Infinities are refused as well, while
  // finite values outside 0..1 are pulled into range below.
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
        invalid(fmt::format("{} has no parameter {}; it has: {}", slot, param, slots::join_names(has))));
  }
  // The value is held on two scales: `x`, from 0 to 1, is what the slot stores, and `plain` is
  // what the router and the printed text take. A value of 1.7 becomes x = 1.0 and is sent as
  // plain(1.0).
  const double x = std::clamp(value, 0.0, 1.0);
  const double plain = p->plain(x);
  // A move made in the plug-in's own editor: the plug-in has the value
  // already, and the live engine hears it from here.
  const bool from_editor = plugins_.take_from_editor();
  // A move from the editor goes to the sync only; sending it to the router would set it on the
  // plug-in a second time. Any other move goes to the router, as long as the slot has a run there.
  // The slot's own value is updated in either case.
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

// Gives either the values or the host to ask for them. A dry slot has only what the store knows,
// so that is the answer. For a running one the caller gets the host and can read it without
// holding the store.
std::expected<parts::ParamsFrom, ApiError> parts::Plugins::params_from(std::string_view slot) const {
  auto i = ready_index(slot);
  if (!i) return std::unexpected(i.error());
  const zp::PluginSlot& s = slots()[*i];
  if (s.status != zp::PluginStatus::ready) return zp::PluginParams{std::string(slot), s.params};
  if (auto running = host()) return running;
  return std::unexpected(failed(slots::kNoHost));
}

std::expected<StatePatch, ApiError> Store::plugin_move(const zelmor_api::ZelmorApiPluginMoveParams& p) {
  auto i = plugins_.ready_index(p.slot);
  if (!i) return std::unexpected(i.error());
  const bool repoint = p.channel || p.mix || p.output;
  // Worked on as a copy, and the new place is checked before the slot leaves its old chain, so a
  // refusal leaves the chains as they were.
  zp::PluginSlot slot = plugins_.slots()[*i];
  if (repoint) {
    auto placed = slots::place(patches_.state(), core_, zp::ChainPoint{p.channel, p.mix, p.output}, true);
    if (!placed) return std::unexpected(placed.error());
    plugins_.repoint(slot, *placed);
  }
  // Into its chain among the chain's other slots: the plug-in keeps running.
  plugins_.erase(slot.name);
  // The index counts the chain without the slot itself: moving A to index 1 in A, B, C first
  // leaves B, C, and then gives B, A, C.
  plugins_.into_chain(std::move(slot), static_cast<std::size_t>(p.index));
  send_chains({});
  slots::tables_from_slots(plugins_, routing_);
  if (repoint) plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync | Touch::files);
}

// A retry that fails again is not an error to the caller. It still returns a patch, and the slot
// says why: missing when its place in the routing is gone, failed when the plug-in could not be
// installed.
std::expected<StatePatch, ApiError> Store::plugin_retry(const std::string& name) {
  auto i = plugins_.ready_index(name);
  if (!i) return std::unexpected(i.error());
  if (plugins_.slots()[*i].status == zp::PluginStatus::ready)
    return std::unexpected(invalid(fmt::format("slot {}'s plugin is running: nothing to retry", name)));
  if (!plugins_.host()) return std::unexpected(failed(slots::kNoHost));
  zp::PluginSlot slot = plugins_.slots()[*i];
  slot.error.reset();
  std::optional<std::vector<std::uint8_t>> kept;
  if (const auto* k = plugins_.kept(name)) kept = *k;
  const std::size_t position = *i;
  auto placed = slots::place(patches_.state(), core_, slot.point(), false);
  // The prepared answer is taken only when the slot still has a place. Otherwise it is left where
  // it is, and end_answer drops it and releases the name.
  std::optional<parts::LoadAnswer> ready = placed ? plugins_.take_load() : std::nullopt;
  // Its name is kept for a load asked before (a history move's): that one lands it.
  if (placed && !ready && plugins_.loading(name)) return std::unexpected(slots::still_loading(name));
  if (!placed) {
    plugins_.edit()[position].status = zp::PluginStatus::missing;
    plugins_.edit()[position].error = placed.error().message;
  } else if (auto ok = install(slot, placed->at, kept, std::nullopt, slots::table_values(routing_, name),
                               std::move(ready));
             !ok) {
    // Still dry, with why, and its state kept for the next try.
    if (zp::PluginSlot* again = plugins_.find(name)) {
      again->status = zp::PluginStatus::failed;
      again->error = ok.error().to_string();
    }
  } else {
    // install was given no index, so the slot goes back to the position it had and the chain plays
    // in the same order as before.
    plugins_.move_to(name, position);
  }
  slots::tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  return commit_touching(Touch::sync);
}

std::expected<StatePatch, ApiError> Store::plugin_editor(const std::string& name, bool open) {
  // Taken before the checks, so a refusal does not leave the answer behind. When none was
  // prepared, the host is asked directly below.
  std::optional<parts::EditorAnswer> ready = plugins_.take_editor();
  auto i = plugins_.ready_index(name);
  if (!i) return std::unexpected(i.error());
  zp::PluginSlot& slot = plugins_.edit()[*i];
  if (slot.status != zp::PluginStatus::ready)
    return std::unexpected(
        failed(fmt::format("slot {} has no plugin running: {}", name, slot.error.value_or(""))));
  const auto host = plugins_.host();
  if (!host) return std::unexpected(failed(slots::kNoHost));
  if (auto done = ready ? std::move(ready->done) : host->editor(name, open); !done)
    return std::unexpected(failed(done.error().to_string()));
  // Noted only once the host has done it, so a failed open or close leaves the slot's flag as it
  // was.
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
      // A new routing with no `from` counts as made from the current one and so needs the
      // plug-ins' states; one made from anything else does not.
      const auto& p = request.get<static_cast<std::size_t>(Operation::LayerNew)>();
      return p.layer == Layer::routing && p.from.value_or("current") == "current";
    }
    default:
      return false;
  }
}

}  // namespace

// Runs the slow plug-in calls ahead of the request. Each lock() here lasts for one statement, and
// the returned job works only with copies and with hosts it holds itself, so the store is free
// meanwhile. No job means that the request's own method runs without an answer, and asks the
// plug-in itself or words the refusal.
std::optional<Exec::AskJob> Exec::plugin_asks(const ZelmorRequest& request) {
  using zelmor_api::Operation;
  if (request.operation() == Operation::PluginLoad) {
    const auto& p = request.get<static_cast<std::size_t>(Operation::PluginLoad)>();
    auto ask = lock()->load_ask(p);
    if (!ask) return std::nullopt;
    return AskJob([p, ask = std::move(*ask)]() mutable -> parts::Answer {
      plugins::PluginHost& host = *ask.hosting.host;
      // Both results start out as failures, so a step that is not reached reads as failed. If the
      // plug-in is not found, `loaded` stays that way and drop_load has nothing to unload.
      parts::LoadAnswer answer{
          ask.slot, false, std::unexpected(failed("not asked")), ovanti_base::fail("not asked"), {}};
      try {
        answer.plugin = plugin_named(host, p);
        if (answer.plugin)
          slots::ask_load(host, slots::load_request(ask.hosting, ask.slot, *answer.plugin, std::nullopt, {}), answer);
      } catch (const std::exception& e) {
        // An exception becomes a result, so the answer still comes back with its slot name, which
        // end_answer needs to release the reservation.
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
        slots::ask_load(*ask.hosting.host, std::move(*ask.again), answer);
      } catch (const std::exception& e) {
        // The plug-in is known already, so only the load is marked failed. plugin_retry hands this
        // to install.
        answer.loaded = ovanti_base::fail(fmt::format("plugin_retry failed: {}", e.what()));
      }
      return answer;
    });
  }
  if (request.operation() == Operation::Undo || request.operation() == Operation::Redo ||
      request.operation() == Operation::GotoHistory) {
    // Filled only for a jump to a given entry. Undo and redo both leave it empty and are told
    // apart by the flag passed next to it.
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
        // Each read catches its own failure: a plug-in that cannot give its state leaves the error
        // in its own entry, and the others are still read.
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
  // The store is held for this statement only. What comes back is a copy of the values or a shared
  // host, so nothing below reaches into the store.
  std::expected<parts::ParamsFrom, ApiError> from = exec.lock()->plugins().params_from(p.slot);
  if (!from) return std::unexpected(std::move(from.error()));
  if (auto* now = std::get_if<zp::PluginParams>(&*from)) return std::move(*now);
  // This may wait on the plug-in. The shared pointer keeps the host alive for the call even if the
  // store lets go of it meanwhile.
  auto params = std::get<std::shared_ptr<plugins::PluginHost>>(*from)->params(p.slot);
  if (!params) return std::unexpected(failed(params.error().to_string()));
  return zp::PluginParams{p.slot, std::move(*params)};
}

}  // namespace zelmor::plane
