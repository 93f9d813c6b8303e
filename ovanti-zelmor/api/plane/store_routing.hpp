// The routing: the part of the store that owns the running routing document
// (its records and text), the renames of the routings of its library, the
// running routing's autosave deadline and its unsaved-edits mark. Its file,
// the other routings of its library and the routing switches on the beat
// compose it with the running setup (the routing's dests, mutes and mixes are
// laid over it when it lands): they are `Store` operations, defined in
// routing_doc.cpp and switches.cpp.
#pragma once

#include <optional>

#include "ovanti-zelmor/api/plane/store_layers.hpp"
#include "ovanti-zelmor/api/plane/store_parts.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"

namespace zelmor::plane::parts {

class Routing {
 public:
  // The running routing; the store's operations edit it in place as they
  // edit the setup it is laid over.
  const routing::OpenedRouting& running() const { return running_; }
  routing::OpenedRouting& running() { return running_; }
  // Another routing runs from now on.
  void put(routing::OpenedRouting opened) { running_ = std::move(opened); }
  Aliases& aliases() { return aliases_; }
  const Aliases& aliases() const { return aliases_; }
  // When the running routing writes itself next; none: no write is due.
  const std::optional<Instant>& due() const { return due_; }
  void set_due(std::optional<Instant> at) { due_ = at; }
  // Whether the running routing has edits its file does not have (one that
  // does not save itself).
  bool dirty() const { return dirty_; }
  void set_dirty(bool dirty) { dirty_ = dirty; }

 private:
  routing::OpenedRouting running_;
  Aliases aliases_;
  std::optional<Instant> due_;
  bool dirty_ = false;
};

}  // namespace zelmor::plane::parts
