// The documents as the store's parts hold them. Each part of the store that
// an edit can change puts its own slice into a capture and puts it back from
// one; the capture and the install of a history move are these parts run in
// turn, so a part added to the store is undoable once it is in the table.
//
// A part is put back only when its slice differs from what runs now, so a
// move that touches one document does not restart inputs or destinations
// elsewhere. What cannot go back is logged by its part and listed in the
// answer's `skipped`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {

namespace {

// ---- the mixes: gains, crossings and the delays ----

void save_mixes(const parts::Running& core, documents::Doc& doc) {
  doc.settings.signal_delay_ms = core.sync().router.signal_delay_ms;
  doc.settings.td_round_trip_ms = core.sync().router.device_delay_ms;
  // The gains into `main` are the document's own part; those into the other
  // mixes travel with the crossings.
  for (const auto& [channel, gain] : core.sync().main_gains) doc.gains.push_back({channel, gain});
  doc.settings.replays_gains.insert(core.sync().replays_gains.begin(), core.sync().replays_gains.end());
  doc.settings.crossings = core.sync().crossings;
}

// `written`: the routing writes the mixes, so an order the state does not
// show goes back into its file too.
void restore_mixes(parts::Running& core, const documents::Doc& doc, const std::function<void()>& written) {
  core.edit_sync().router.signal_delay_ms = doc.settings.signal_delay_ms;
  core.edit_sync().router.device_delay_ms = doc.settings.td_round_trip_ms;
  core.edit_sync().main_gains.clear();
  for (const documents::Gain& g : doc.gains) core.edit_sync().main_gains[g.channel] = g.gain;
  core.edit_sync().replays_gains = {doc.settings.replays_gains.begin(), doc.settings.replays_gains.end()};
  if (!(core.sync().crossings == doc.settings.crossings)) written();
  core.edit_sync().crossings = doc.settings.crossings;
}

// ---- the configuration's settings: folders, controllers, the saved rate ----

void save_config(const parts::Running& core, documents::Doc& doc) {
  doc.settings.folders = core.sync().folders;
  doc.settings.controllers = core.sync().controllers;
  doc.settings.sample_rate = core.sync().saved_rate;
}

void restore_config(parts::Running& core, const documents::Doc& doc) {
  core.edit_sync().folders = doc.settings.folders;
  core.edit_sync().controllers = doc.settings.controllers;
  core.edit_sync().saved_rate = doc.settings.sample_rate;
}

// ---- the destinations: the configured ones, those removed, which follow the music ----

void save_dests(const parts::Running& core, const parts::Dests& dests, documents::Doc& doc) {
  doc.dests = core.setup().dests;
  doc.settings.removed_dests = dests.removed();
  for (const auto& [name, follow] : core.sync().router.follow)
    if (follow == config::DeviceFollow::music) doc.settings.follow_music.emplace(name, true);
}

// Whether the destinations changed and were put back (the caller routes them).
bool restore_dests(parts::Running& core, parts::Dests& dests, const documents::Doc& doc,
                   const documents::Doc& now) {
  if (doc.dests == now.dests && doc.settings.removed_dests == now.settings.removed_dests &&
      doc.settings.follow_music == now.settings.follow_music)
    return false;
  core.edit_setup().dests = doc.dests;
  dests.set_removed(doc.settings.removed_dests);
  parts::Running::Follows follow;
  for (const auto& [name, follows] : doc.settings.follow_music)
    if (follows) follow.emplace(name, config::DeviceFollow::music);
  core.put_follows(std::move(follow));
  core.follow_dests_mixes();
  return true;
}

// ---- the replays' routes ----

void restore_replays(std::expected<parts::Replays::Back, ApiError> replays, parts::Replays& part,
                     parts::Running& core, parts::Installing& installing) {
  // A route that cannot go back does not stop the rest from going back.
  if (!replays) {
    logger::info(logs::history, "plane: {}", replays.error().message);
    installing.skipped.push_back(replays.error().message);
    return;
  }
  part.put_back(std::move(replays->copies), core.edit_sync().router.replays);
  for (std::string& note : replays->notes) {
    logger::info(logs::history, "plane: {}", note);
    installing.skipped.push_back(std::move(note));
  }
}

// ---- this machine's inputs: the channels, the filter and the rewrites ----

void save_inputs(const parts::Running& core, documents::Doc& doc) {
  const inputs::Inputs& running = core.sync().router.inputs;
  doc.inputs.reserve(running.channels.size());
  // The ring keys are the run's, not the document's.
  for (inputs::InputChannel channel : running.channels) {
    channel.key.reset();
    doc.inputs.push_back(std::move(channel));
  }
  doc.settings.input_filter = running.filter;
  doc.settings.input_rewrite = running.rewrite;
}

// The inputs a capture holds; none when they are what runs now.
std::optional<inputs::Inputs> inputs_of(const documents::Doc& doc, const documents::Doc& now) {
  if (doc.inputs == now.inputs && doc.settings.input_filter == now.settings.input_filter &&
      doc.settings.input_rewrite == now.settings.input_rewrite)
    return std::nullopt;
  inputs::Inputs next;
  next.channels = doc.inputs;
  next.filter = doc.settings.input_filter;
  next.rewrite = doc.settings.input_rewrite;
  return next;
}

}  // namespace

// One part of the store as the history sees it: what it puts into a capture
// (`texts`: with the written texts of the running vibe and routing), and how
// it is put back from one, given the capture of what runs now.
struct Store::DocPart {
  void (*save)(Store& s, documents::Doc& doc, bool texts);
  void (*restore)(Store& s, const documents::Doc& doc, const documents::Doc& now, Installing& installing);
};

// ---- the table ----

// In the order a capture is put back: the vibe first (its lock is written
// before anything runs from it), the settings, the destinations, the
// replays, the inputs, which the others' rows may name, the plug-in
// slots, which sit on the channels and mixes put back before them, and the
// controller mappings, whose files follow the list put back, and the
// video lists, which read the vibe's looks and the routing's mixes.
const std::vector<Store::DocPart>& Store::doc_parts() {
  using documents::Doc;
  static const std::vector<DocPart> parts{
      // The vibe: its content, lock and text, the open documents, the set list.
      {[](Store& s, Doc& doc, bool texts) { s.vibe_files_.save_doc(doc, texts); },
       [](Store& s, const Doc& doc, const Doc&, Installing& installing) {
         s.vibe_files_.restore_doc(doc, installing);
       }},
      {[](Store& s, Doc& doc, bool) { save_mixes(s.core_, doc); },
       [](Store& s, const Doc& doc, const Doc&, Installing&) {
         restore_mixes(s.core_, doc, [&s] {
           if (s.routing_files_.autosaves()) s.routing_.set_due(s.clock() + kAutosaveDelay);
         });
       }},
      // The running routing and the text it was last written as.
      {[](Store& s, Doc& doc, bool texts) { s.routing_files_.save_doc(doc, texts); },
       [](Store& s, const Doc& doc, const Doc& now, Installing&) {
         s.routing_files_.restore_doc(doc, now, s.clock());
       }},
      {[](Store& s, Doc& doc, bool) { save_config(s.core_, doc); },
       [](Store& s, const Doc& doc, const Doc&, Installing&) { restore_config(s.core_, doc); }},
      {[](Store& s, Doc& doc, bool) { save_dests(s.core_, s.dests_, doc); },
       [](Store& s, const Doc& doc, const Doc& now, Installing&) {
         if (restore_dests(s.core_, s.dests_, doc, now)) s.route_dests();
       }},
      {[](Store& s, Doc& doc, bool) { s.capture_replays(doc); },
       [](Store& s, const Doc& doc, const Doc& now, Installing& installing) {
         restore_replays(s.replays_for(now, doc), s.replays_, s.core_, installing);
       }},
      {[](Store& s, Doc& doc, bool) { save_inputs(s.core_, doc); },
       [](Store& s, const Doc& doc, const Doc& now, Installing&) {
         auto next = inputs_of(doc, now);
         if (!next) return;
         // The history has moved already: inputs that no longer hold stay as
         // they run, and the walk goes on.
         if (auto put = s.put_inputs(std::move(*next)); !put)
           logger::warn(logs::history, "plane: undo put back inputs that no longer hold: {}",
                        put.error().message);
       }},
      {[](Store& s, Doc& doc, bool texts) { s.save_plugins(doc, texts); },
       [](Store& s, const Doc& doc, const Doc& now, Installing& installing) {
         s.restore_plugins(doc, now, installing);
       }},
      {[](Store& s, Doc& doc, bool texts) { s.save_controllers(doc, texts); },
       [](Store& s, const Doc& doc, const Doc& now, Installing& installing) {
         s.restore_controllers(doc, now, installing);
       }},
      {[](Store& s, Doc& doc, bool texts) { s.save_video(doc, texts); },
       [](Store& s, const Doc& doc, const Doc& now, Installing& installing) {
         s.restore_video(doc, now, installing);
       }},
  };
  return parts;
}

// The running plug-ins' states are the ones last read, so a capture asks no
// plug-in: an edit that wants them fresh has them read first, off the lock.
documents::Doc Store::capture(bool, bool texts) {
  documents::Doc doc;
  for (const DocPart& part : doc_parts()) part.save(*this, doc, texts);
  return doc;
}

std::expected<StatePatch, ApiError> Store::install_doc(documents::Doc doc) {
  return installed(std::move(doc), Touch::sync | Touch::files | Touch::all_files);
}

// A refused edit's changes were never kept: the files it left alone are not
// marked, only those the state's own change back touches.
std::expected<StatePatch, ApiError> Store::put_back(documents::Doc doc) {
  return installed(std::move(doc), Touch::sync | Touch::files);
}

StatePatch Store::installed(documents::Doc doc, Touch touched) {
  const documents::Doc now = capture(false, false);
  Installing installing;
  for (const DocPart& part : doc_parts()) part.restore(*this, doc, now, installing);
  StatePatch patch = commit_touching(touched);
  patch.skipped = std::move(installing.skipped);
  return patch;
}

}  // namespace zelmor::plane
