// What a part that edits the hub's state asks of the store: the commit that
// turns its change into a patch, marks the files it reaches and tells the
// router. A part holds this, not the store, so it reaches nothing else.
#pragma once

#include "ovanti-zelmor/control_plane/plane/store_core.hpp"

namespace zelmor::plane::parts {

class Commits {
 public:
  virtual StatePatch commit_touching(Touch touched) = 0;

 protected:
  ~Commits() = default;
};

}  // namespace zelmor::plane::parts

namespace zelmor::plane {

// Two commits' patches as the one answer of the edit that made both: the
// second's revision, the changes and what was skipped of each in order.
StatePatch joined(StatePatch first, StatePatch second);

}  // namespace zelmor::plane
