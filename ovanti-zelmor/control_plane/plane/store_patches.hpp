// The committed state: the part of the store that owns the last committed
// `HubState`, the ring of the patches that led to it (what `changes_since`
// answers from) and the patches not yet handed to the console's pages. A
// commit works out the next state and its changes; this part numbers it,
// keeps it and hands it on. Defined in store_patches.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/patch.hpp"

namespace zelmor::plane::parts {

class Patches {
 public:
  // How many patches `since` can reach back over.
  static constexpr std::size_t kRing = 1024;

  // The state as last committed.
  const zelmor_api::state::HubState& state() const { return state_; }
  std::uint64_t rev() const { return state_.rev; }
  // The first state, at revision 0; no patch leads to it.
  void start(zelmor_api::state::HubState first);
  // `next` is the state from now on, under the next revision, reached by
  // `changes`; the patch saying so is kept for `since` and the pages.
  zelmor_api::state::StatePatch record(zelmor_api::state::HubState next,
                                       std::vector<zelmor_api::state::PathValue> changes);
  // The state to edit in place, for a change small enough to be patched
  // where it stands; `record_edited` then numbers it as `record` does.
  zelmor_api::state::HubState& edited() { return state_; }
  zelmor_api::state::StatePatch record_edited(std::vector<zelmor_api::state::PathValue> changes);
  // The patches after `cursor`; a reset when the ring no longer reaches it
  // or it lies ahead of the state.
  zelmor_api::state::Changes since(std::optional<std::uint64_t> cursor) const;
  // Every change the ring holds after revision `rev`, in order.
  std::vector<zelmor_api::state::PathValue> changes_after(std::uint64_t rev) const;
  // The patches recorded since the last call.
  std::vector<zelmor_api::state::StatePatch> take_pages() { return std::exchange(pages_, {}); }

 private:
  zelmor_api::state::HubState state_;
  std::deque<zelmor_api::state::StatePatch> ring_;
  std::vector<zelmor_api::state::StatePatch> pages_;
};

}  // namespace zelmor::plane::parts
