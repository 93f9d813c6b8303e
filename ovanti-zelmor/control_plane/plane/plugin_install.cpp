// Loading and unloading the plug-in slots: an instance installed into its
// slot and the chains, a slot passing dry with why, the loads made apart
// from the store's lock and landed in a later turn, one load of a name out
// at a time, and what waits for them.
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
    plugins::LoadRequest request = slots::load_request(*hosting, slot.name, slot.plugin, state, std::move(values));
    // Made already, off the store's lock, when the request or the routing
    // that needs it was asked (`parts::make_loads`).
    ready = plugins_.take_prepared(request);
    if (ready) {
      plugins_.release(request.slot);
    } else {
      ready.emplace();
      slots::ask_load(*hosting->host, std::move(request), *ready);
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


void Store::uninstall(const std::string& name) {
  (void)plugins_.take_wanted(name);
  if (!plugins_.erase(name)) return;
  if (auto host = plugins_.host()) host->unload(name);
  send_chains({});
  if (auto key = plugins_.drop_run(name)) senders_.to_router(router::command::Inlet{*key, std::nullopt});
  plugins_.forget_kept(name);
  (void)plugins_.editor_read_news(name, std::nullopt);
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
      slots::ask_load(host, std::move(load.request), prepared.answer);
    } catch (const std::exception& e) {
      prepared.answer.loaded = ovanti_base::fail(e.what());
    }
    made.loads.push_back(std::move(prepared));
  }
  return made;
}

// Builds the slot list again from the running routing's `[[plugin]]`
// tables: loaded where they can be, dry with why where they cannot. `scan`:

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

// Loads made ahead that what landed did not take: each instance goes. One
// made into a slot whose plug-in runs took that slot's name in the host,
// so the slot passes dry until a retry.
void Store::drop_unused() {
  bool changed = false;
  for (parts::PreparedLoad& unused : plugins_.take_unused()) {
    const std::string& name = unused.answer.slot;
    plugins_.release(name);
    if (!unused.answer.loaded) continue;
    // Its insert goes to the plug-ins' thread, which releases the instance.
    ovanti_mix::NewInserts gone;
    gone.emplace_back(0, std::move(unused.answer.loaded->insert));
    engine_.let_go(std::move(gone));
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
  slots::tables_from_slots(plugins_, routing_);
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
  parts::Wanted wanted{slots::load_request(*hosting, name, slot->plugin, state, plugins_.values(*slot)), {}, {}};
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
  auto placed = slots::place(patches_.state(), core_, slot.point(), false);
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

}  // namespace zelmor::plane
