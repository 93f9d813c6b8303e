// The documents as the store's parts hold them. Each part of the store that
// an edit can change puts its own slice into a capture and puts it back from
// one; the capture and the install of a history move are these parts run in
// turn, so a part added to the store is undoable once it is in the table.
//
// A part is put back only when its slice differs from what runs now, so a
// move that touches one document does not restart inputs or destinations
// elsewhere. What cannot go back is logged by its part and listed in the
// answer's `skipped`.
#include <string>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {

// One part of the store as the history sees it: what it puts into a capture
// (`texts`: with the written texts of the running vibe and routing), and how
// it is put back from one, given the capture of what runs now.
struct Store::DocPart {
  void (Store::*save)(documents::Doc& doc, bool texts);
  void (Store::*restore)(const documents::Doc& doc, const documents::Doc& now, Installing& installing);
};
// ---- the vibe: its content, lock and text, the open documents, the set list ----

void Store::save_vibe(documents::Doc& doc, bool texts) {
  doc.settings.vibe = vibe_.running().vibe;
  doc.settings.vibe_text = vibe_.running().text;
  doc.settings.set_vibes = core_.setup().set_vibes;
  for (const auto& [name, open] : vibe_.docs()) doc.vibe_texts.emplace(name, open.text);
  if (!texts) return;
  if (auto text = projection()) doc.vibe_texts.insert_or_assign(vibe_.running().name, std::move(*text));
}

void Store::restore_vibe(const documents::Doc& doc, const documents::Doc&, Installing& installing) {
  for (std::string& note : install_docs(doc.vibe_texts)) installing.skipped.push_back(std::move(note));
  if (auto note = install_vibe(doc.settings)) installing.skipped.push_back(std::move(*note));
  core_.edit_setup().set_vibes = doc.settings.set_vibes;
}

// ---- the mixes: gains, crossings and the delays ----

void Store::save_mixes(documents::Doc& doc, bool) {
  doc.settings.signal_delay_ms = core_.sync().router.signal_delay_ms;
  doc.settings.td_round_trip_ms = core_.sync().router.device_delay_ms;
  // The gains into `main` are the document's own part; those into the other
  // mixes travel with the crossings.
  for (const auto& [channel, gain] : core_.sync().main_gains) doc.gains.push_back({channel, gain});
  doc.settings.replays_gains.insert(core_.sync().replays_gains.begin(), core_.sync().replays_gains.end());
  doc.settings.crossings = core_.sync().crossings;
}

void Store::restore_mixes(const documents::Doc& doc, const documents::Doc&, Installing&) {
  core_.edit_sync().router.signal_delay_ms = doc.settings.signal_delay_ms;
  core_.edit_sync().router.device_delay_ms = doc.settings.td_round_trip_ms;
  core_.edit_sync().main_gains.clear();
  for (const documents::Gain& g : doc.gains) core_.edit_sync().main_gains[g.channel] = g.gain;
  core_.edit_sync().replays_gains = {doc.settings.replays_gains.begin(), doc.settings.replays_gains.end()};
  // The routing writes the mixes: an order the state does not show goes
  // back into its file too.
  if (!(core_.sync().crossings == doc.settings.crossings) && routing_autosaves())
    routing_.set_due(clock() + kAutosaveDelay);
  core_.edit_sync().crossings = doc.settings.crossings;
}

// ---- the running routing and the text it was last written as ----

void Store::save_routing(documents::Doc& doc, bool texts) {
  doc.settings.routing = routing_.running().routing;
  doc.settings.routing_text = routing_.running().text;
  if (!texts) return;
  // The text as it would be written, without asking plug-ins for their
  // state: a capture never waits on a plug-in.
  auto asks = plugins_.take_state_ask();
  auto text = routing_text(std::nullopt);
  plugins_.set_state_ask(std::move(asks));
  if (text) doc.routing_texts.emplace(routing_.running().name, std::move(*text));
}

void Store::restore_routing(const documents::Doc& doc, const documents::Doc& now, Installing&) {
  if (doc.settings.routing == now.settings.routing && doc.settings.routing_text == now.settings.routing_text)
    return;
  routing_.set_content(doc.settings.routing, doc.settings.routing_text);
  // What the state does not show (a rename's text, the video rows) is
  // written back too, when the file was written since: a file still as it
  // was is left untouched, byte for byte.
  if (routing_autosaves() && doc.settings.routing_text != now.settings.routing_text)
    routing_.set_due(clock() + kAutosaveDelay);
}

// ---- the configuration's settings: folders, controllers, the saved rate ----

void Store::save_config(documents::Doc& doc, bool) {
  doc.settings.folders = core_.sync().folders;
  doc.settings.controllers = core_.sync().controllers;
  doc.settings.sample_rate = core_.sync().saved_rate;
}

void Store::restore_config(const documents::Doc& doc, const documents::Doc&, Installing&) {
  core_.edit_sync().folders = doc.settings.folders;
  core_.edit_sync().controllers = doc.settings.controllers;
  core_.edit_sync().saved_rate = doc.settings.sample_rate;
}

// ---- the destinations: the configured ones, those removed, which follow the music ----

void Store::save_dests(documents::Doc& doc, bool) {
  doc.dests = core_.setup().dests;
  doc.settings.removed_dests = dests_.removed();
  for (const auto& [name, follow] : core_.sync().router.follow)
    if (follow == config::DeviceFollow::music) doc.settings.follow_music.emplace(name, true);
}

void Store::restore_dests(const documents::Doc& doc, const documents::Doc& now, Installing&) {
  if (doc.dests == now.dests && doc.settings.removed_dests == now.settings.removed_dests &&
      doc.settings.follow_music == now.settings.follow_music)
    return;
  core_.edit_setup().dests = doc.dests;
  dests_.set_removed(doc.settings.removed_dests);
  parts::Running::Follows follow;
  for (const auto& [name, follows] : doc.settings.follow_music)
    if (follows) follow.emplace(name, config::DeviceFollow::music);
  core_.put_follows(std::move(follow));
  core_.follow_dests_mixes();
  route_dests();
}

// ---- the replays' routes ----

void Store::save_replays(documents::Doc& doc, bool) {
  capture_replays(doc);
}

void Store::restore_replays(const documents::Doc& doc, const documents::Doc& now, Installing& installing) {
  // A route that cannot go back does not stop the rest from going back.
  auto replays = replays_for(now, doc);
  if (!replays) {
    logger::info(logs::history, "plane: {}", replays.error().message);
    installing.skipped.push_back(replays.error().message);
    return;
  }
  replays_.put_back(std::move(replays->copies), core_.edit_sync().router.replays);
  for (std::string& note : replays->notes) {
    logger::info(logs::history, "plane: {}", note);
    installing.skipped.push_back(std::move(note));
  }
}

// ---- this machine's inputs: the channels, the filter and the rewrites ----

void Store::save_inputs(documents::Doc& doc, bool) {
  const inputs::Inputs& running = core_.sync().router.inputs;
  doc.inputs.reserve(running.channels.size());
  // The ring keys are the run's, not the document's.
  for (inputs::InputChannel channel : running.channels) {
    channel.key.reset();
    doc.inputs.push_back(std::move(channel));
  }
  doc.settings.input_filter = running.filter;
  doc.settings.input_rewrite = running.rewrite;
}

void Store::restore_inputs(const documents::Doc& doc, const documents::Doc& now, Installing&) {
  if (doc.inputs == now.inputs && doc.settings.input_filter == now.settings.input_filter &&
      doc.settings.input_rewrite == now.settings.input_rewrite)
    return;
  inputs::Inputs next;
  next.channels = doc.inputs;
  next.filter = doc.settings.input_filter;
  next.rewrite = doc.settings.input_rewrite;
  // The history has moved already: inputs that no longer hold stay as they
  // run, and the walk goes on.
  if (auto put = put_inputs(std::move(next)); !put)
    logger::warn(logs::history, "plane: undo put back inputs that no longer hold: {}", put.error().message);
}

// ---- the table ----

// In the order a capture is put back: the vibe first (its lock is written
// before anything runs from it), the settings, the destinations, the
// replays, the inputs, which the others' rows may name, the plug-in
// slots, which sit on the channels and mixes put back before them, and the
// controller mappings, whose files follow the list put back, and the
// video lists, which read the vibe's looks and the routing's mixes.
const std::vector<Store::DocPart>& Store::doc_parts() {
  static const std::vector<DocPart> parts{
      {&Store::save_vibe, &Store::restore_vibe},       {&Store::save_mixes, &Store::restore_mixes},
      {&Store::save_routing, &Store::restore_routing}, {&Store::save_config, &Store::restore_config},
      {&Store::save_dests, &Store::restore_dests},     {&Store::save_replays, &Store::restore_replays},
      {&Store::save_inputs, &Store::restore_inputs},   {&Store::save_plugins, &Store::restore_plugins},
      {&Store::save_controllers, &Store::restore_controllers},
      {&Store::save_video, &Store::restore_video},
  };
  return parts;
}

// The running plug-ins' states are the ones last read, so a capture asks no
// plug-in: an edit that wants them fresh has them read first, off the lock.
documents::Doc Store::capture(bool, bool texts) {
  documents::Doc doc;
  for (const DocPart& part : doc_parts()) (this->*part.save)(doc, texts);
  return doc;
}

std::expected<StatePatch, ApiError> Store::install_doc(documents::Doc doc) {
  const documents::Doc now = capture(false, false);
  Installing installing;
  for (const DocPart& part : doc_parts()) (this->*part.restore)(doc, now, installing);
  StatePatch patch = commit_touching(Touch::sync | Touch::files | Touch::all_files);
  patch.skipped = std::move(installing.skipped);
  return patch;
}

}  // namespace zelmor::plane
