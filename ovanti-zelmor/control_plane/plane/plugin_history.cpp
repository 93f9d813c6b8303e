// The plug-in slots in the history's captures: saved with their states, the
// loads a move makes before it lands, and the slots brought back to a capture.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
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

// ---- the slots in the history's captures ----

void Store::save_plugins(documents::Doc& doc, bool) {
  for (const zp::PluginSlot& slot : plugins_.slots()) {
    const parts::Plugins::Run* run = slot.status == zp::PluginStatus::ready ? plugins_.run(slot.name) : nullptr;
    documents::SlotCapture with;
    // A running slot's state as last read (an edit that may drop it read it
    // just before: Exec::settle_states), so that undoing brings the plug-in
    // back as it was; a dry slot's, the bytes it kept.
    if (run != nullptr) with.current = run->state;
    if (const auto* kept = plugins_.kept(slot.name)) with.kept_bytes = std::string(kept->begin(), kept->end());
    // A text asked for a newer value than it shows is not settled yet.
    if (run != nullptr)
      with.text_waiting = [this, key = run->key](std::uint32_t id) { return texts_.stale({key, id}); };
    with.left_out = [&](std::uint32_t id) { return plugins_.output(slot.name, id); };
    doc.plugins.push_back(documents::capture_plugin(slot, with));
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
    if (!slots::place(patches_.state(), core_, item.point, false)) continue;
    std::optional<std::vector<std::uint8_t>> state;
    if (item.state) state = std::vector<std::uint8_t>(item.state->bytes.begin(), item.state->bytes.end());
    loads.push_back(parts::ToLoad{slots::load_request(*hosting, item.name, item.info, std::move(state), {}), false});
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
  // Slots are placed on the channels as they run now: an undo puts the
  // inputs back before the slots, and a channel it brings back (a rename
  // undone) is in no committed state yet.
  const HubState placing =
      model::project_with(core_.setup(), core_.sync(), core_.hubs(), patches_.rev(), plugins_.slots());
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
      if (auto placed = slots::place(placing, core_, item.point, false)) {
        plugins_.repoint(*current, *placed);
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
      auto placed = slots::place(placing, core_, item.point, false);
      if (!placed) {
        dry_slot(std::move(slot), zp::PluginStatus::missing, placed.error().message, std::move(state), i);
        continue;
      }
      if (!plugins_.host()) {
        dry_slot(std::move(slot), zp::PluginStatus::failed, slots::kNoHost, std::move(state), i);
        continue;
      }
      zp::PluginSlot kept = slot;
      // Loaded before the move when no plug-in ran there (`history_loads`);
      // else the slot lands as loading, and its plug-in in a later turn.
      plugins::LoadRequest request = slots::load_request(*plugins_.hosting(), item.name, item.info, state, {});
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
  slots::tables_from_slots(plugins_, routing_);
  plugins_.to_sync(core_.edit_sync(), patches_.state());
  ask_texts();
}


}  // namespace zelmor::plane
