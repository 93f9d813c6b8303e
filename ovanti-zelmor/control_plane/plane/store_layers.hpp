// The layers: which document of each layer kind runs (the vibe, the
// routing, the mapping set, this machine's inputs and outputs files) and
// what the vibe and routing switches on the beat share. The part declared
// here owns the switches: each kind's pending switch with what its read
// prepared and why its last read failed, and the ticket that matches a
// read's answer to its switch. The layer operations that answer every layer
// call (list, load, switch, save, open, edit, lock, revert, ...) by sending
// it to the kind it names, and the landing of a switch on a line of the hub
// clock, compose the parts: they are `Store` operations, defined in
// layer_ops.cpp and switches.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ovanti-zelmor/control_plane/plane/routing_prepared.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/setup/layers/switch.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"

namespace zelmor::plane {

// A layer's word in the sentences that name it ("inputs", "vibe", …).
std::string_view layer_word(zelmor_api::layers::Layer layer);

}  // namespace zelmor::plane

namespace zelmor::plane::parts {

// One kind's switch before it lands: none pending, pending while its
// document is read, or pending with the document prepared and waiting for
// its line. A failed read leaves no switch and its reason.
template <class Doc>
class Switch {
 public:
  const std::optional<PendingSwitch>& pending() const { return pending_; }
  // Whether a switch to `name` is pending.
  bool pending_for(std::string_view name) const { return pending_ && pending_->name == name; }
  bool prepared() const { return prepared_.has_value(); }
  // Pending on a line, with its document ready: what the router is armed for.
  bool armed() const { return pending_ && pending_->beat && prepared_; }
  // The prepared document; only while `prepared()`.
  const Doc& prepared_doc() const { return *prepared_; }
  Doc& prepared_doc() { return *prepared_; }

  // A switch whose document is being read (the one before is dropped).
  void wait(PendingSwitch pending) {
    pending_ = std::move(pending);
    prepared_.reset();
  }
  // A switch whose document is ready, waiting for its line.
  void wait_ready(PendingSwitch pending, Doc doc) {
    pending_ = std::move(pending);
    prepared_ = std::move(doc);
  }
  // The read came back for a switch that waits for its line.
  void prepare(Doc doc) { prepared_ = std::move(doc); }
  // Whether the worker's answer `ticket` is for the pending switch and not
  // already taken.
  bool answers(std::uint64_t ticket) const { return pending_ && pending_->ticket == ticket && !prepared_; }
  // The read failed: no switch is pending, and why stays.
  void fail(std::string why) {
    pending_.reset();
    failed_ = std::move(why);
  }
  // A pending switch moved to a later line (none: it lands as soon as read).
  void roll(std::uint64_t due_us, std::optional<double> beat) {
    pending_->due_us = due_us;
    pending_->beat = beat;
  }
  // Whether the pending switch is due at `now_us`.
  bool due(std::uint64_t now_us) const { return pending_ && now_us >= pending_->due_us; }
  // The due switch taken with its document, which lands now; only while
  // `prepared()`.
  std::pair<PendingSwitch, Doc> land() {
    return {*std::exchange(pending_, std::nullopt), std::move(*std::exchange(prepared_, std::nullopt))};
  }
  // Drops the pending switch and what it prepared.
  void cancel() {
    pending_.reset();
    prepared_.reset();
  }
  // Why the last switch's read failed, until the next switch is asked for.
  const std::optional<std::string>& failed() const { return failed_; }
  void clear_failed() { failed_.reset(); }

 private:
  std::optional<PendingSwitch> pending_;
  std::optional<Doc> prepared_;
  std::optional<std::string> failed_;
};

// The vibe's and the routing's switches and the ticket both draw from.
class Switches {
 public:
  Switch<vibes::OpenedVibe>& vibe() { return vibe_; }
  const Switch<vibes::OpenedVibe>& vibe() const { return vibe_; }
  Switch<routings::Prepared>& routing() { return routing_; }
  const Switch<routings::Prepared>& routing() const { return routing_; }
  // A switch to `name` whose document must be read, with a new ticket: on
  // its line when there is one, else at `now_us`, as soon as read.
  PendingSwitch pend(const std::string& name, zelmor_api::layers::SwitchAt at,
                     const std::optional<layers::switching::Landing>& line, std::uint64_t now_us) {
    PendingSwitch pending;
    pending.name = name;
    pending.due_us = line ? line->at_us : now_us;
    if (line) pending.beat = line->at_beat;
    pending.ticket = ++ticket_;
    pending.at = at;
    return pending;
  }
  // Whether the router holds a switch armed for its moment, so that one
  // withdrawn or landed is told to it once.
  bool armed_at_router() const { return armed_at_router_; }
  void set_armed_at_router(bool armed) { armed_at_router_ = armed; }

 private:
  Switch<vibes::OpenedVibe> vibe_;
  Switch<routings::Prepared> routing_;
  std::uint64_t ticket_ = 0;
  bool armed_at_router_ = false;
};

// The renames of one layer's documents, old name to current: what a history
// entry made before a rename names is found under the name it has now.
class Aliases {
 public:
  // `from` is called `to` from now on, and so is every older name of it.
  void renamed(const std::string& from, const std::string& to) {
    for (auto& [old, now] : names_)
      if (now == from) now = to;
    names_[from] = to;
    names_.erase(to);
  }
  // `from` is called `to`, its older names left as they are.
  void note(std::string from, std::string to) { names_[std::move(from)] = std::move(to); }
  const std::map<std::string, std::string>& names() const { return names_; }

 private:
  std::map<std::string, std::string> names_;
};

}  // namespace zelmor::plane::parts
