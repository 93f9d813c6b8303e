/*
 * Numbers each committed state and keeps the patch that led to it, both in a bounded ring for
 * `since` and in the list `take_pages` empties. Both ways to commit end in `record_edited`, the
 * one place where the revision goes up, so the ring's revisions run without gaps.
 */
#include "ovanti-zelmor/control_plane/plane/store_patches.hpp"

#include <algorithm>
#include <utility>

namespace zelmor::plane::parts {

using zelmor_api::state::Changes;
using zelmor_api::state::HubState;
using zelmor_api::state::PathValue;
using zelmor_api::state::StatePatch;

void Patches::start(HubState first) {
  state_ = std::move(first);
  state_.rev = 0;
}

StatePatch Patches::record(HubState next, std::vector<PathValue> changes) {
  // The caller's revision is overwritten: `record_edited` adds one to the old.
  next.rev = state_.rev;
  state_ = std::move(next);
  return record_edited(std::move(changes));
}

StatePatch Patches::record_edited(std::vector<PathValue> changes) {
  state_.rev += 1;
  StatePatch patch{state_.rev, std::move(changes), {}, {}};
  if (ring_.size() >= kRing) ring_.pop_front();
  ring_.push_back(patch);
  pages_.push_back(patch);
  return patch;
}

Changes Patches::since(std::optional<std::uint64_t> cursor) const {
  const std::uint64_t now = rev();
  if (!cursor || *cursor == now) return Changes{now, {}, false};
  if (*cursor > now) return Changes{now, {}, true};
  auto first =
      std::find_if(ring_.begin(), ring_.end(), [&](const StatePatch& p) { return p.rev > *cursor; });
  // With revisions 5 to 1028 in the ring, cursor 4 is answered from 5 on, while cursor 3 misses 4
  // and resets.
  if (first == ring_.end() || first->rev != *cursor + 1) return Changes{now, {}, true};
  return Changes{now, std::vector<StatePatch>(first, ring_.end()), false};
}

std::vector<PathValue> Patches::changes_after(std::uint64_t rev) const {
  std::vector<PathValue> out;
  for (const StatePatch& p : ring_)
    if (p.rev > rev) out.insert(out.end(), p.changes.begin(), p.changes.end());
  return out;
}

}  // namespace zelmor::plane::parts
