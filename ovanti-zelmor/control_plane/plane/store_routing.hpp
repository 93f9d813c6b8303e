// The routing: the part of the store that owns the running routing document
// (its records and text), the renames of the routings of its library, the
// running routing's autosave deadline and its unsaved-edits mark. Its file
// and the other routings of its library are the routing's files
// (`RoutingFiles`, store_routing_files.hpp); the routing switches on the beat
// compose it with the running setup (the routing's dests, mutes and mixes are
// laid over it when it lands): they are `Store` operations, defined in
// switches.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store_layers.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"

namespace zelmor::plane::parts {

class Routing {
 public:
  // The running routing, changed only through the operations below.
  const routing::OpenedRouting& running() const { return running_; }
  // Its records replaced by an edit (a rename carried into them).
  void set_records(routing::Routing routing) { running_.routing = std::move(routing); }
  // Its text as last written (or as a rename or removal rewrote it).
  void set_text(std::string text) { running_.text = std::move(text); }
  // Both at once, as a history move puts them back.
  void set_content(routing::Routing routing, std::string text) {
    running_.routing = std::move(routing);
    running_.text = std::move(text);
  }
  // Its records changed by `change`, which is handed them for the length of
  // the call, as the setup edits laid over them change them.
  template <class Change>
  decltype(auto) edit_records(Change&& change) {
    return std::forward<Change>(change)(running_.routing);
  }
  // What it says of a channel, found by its bare name on its hub: its row
  // in the hub's input table (its mute) and every mix list and gain that
  // names it, in the records and the text. Whether anything went. The
  // running gains and crossings are the caller's to move (ops_inputs.cpp).
  bool forget_channel(const std::string& hub, const std::string& name);
  // What it says of the destination `name`, in the records and the text,
  // goes: the destination is removed, or another takes its name.
  void forget_dest(const std::string& name);
  // The plug-in tables it writes.
  void set_plugins(std::vector<routing::RoutingPlugin> tables) { running_.routing.plugin = std::move(tables); }
  // The `[[plugin]]` tables a reload took in while other slots play (they
  // take effect when the hub starts again), with the running slots' own
  // tables as they stood then: the slots' later edits are laid over the
  // file's tables, which are written on as the file had them.
  struct WaitingPlugins {
    std::vector<routing::RoutingPlugin> file;
    std::vector<routing::RoutingPlugin> slots;
  };
  const std::optional<WaitingPlugins>& waiting_plugins() const { return waiting_plugins_; }
  void set_waiting_plugins(std::optional<WaitingPlugins> waiting) { waiting_plugins_ = std::move(waiting); }
  // The video mixes it holds.
  void set_video_mixes(std::vector<routing::MixSlots> mixes) { running_.routing.video_mixes = std::move(mixes); }
  // Its file's lock as its records hold it.
  void set_locked(bool locked) { running_.routing.locked = locked; }
  // Known from now on by `name` (its file was renamed).
  void rename_running(std::string name) { running_.name = std::move(name); }
  // Another routing runs from now on.
  void put(routing::OpenedRouting opened) { running_ = std::move(opened); }
  Aliases& aliases() { return aliases_; }
  const Aliases& aliases() const { return aliases_; }
  // When the running routing writes itself next; none: no write is due.
  const std::optional<Instant>& due() const { return saves_.due(); }
  void set_due(std::optional<Instant> at) { saves_.set_due(at); }
  // A write failed at `now` for `why`: the next is due after the back-off,
  // and the reason shows in its row until a write succeeds.
  void write_failed(Instant now, std::string why) { saves_.write_failed(now, std::move(why)); }
  // A write went through.
  void write_recovered() { saves_.write_recovered(); }
  const std::optional<std::string>& failure() const { return saves_.failure(); }
  // Whether the running routing has edits its file does not have (one that
  // does not save itself).
  bool dirty() const { return dirty_; }
  void set_dirty(bool dirty) { dirty_ = dirty; }

 private:
  routing::OpenedRouting running_;
  Aliases aliases_;
  Autosave saves_;
  bool dirty_ = false;
  std::optional<WaitingPlugins> waiting_plugins_;
};

}  // namespace zelmor::plane::parts
