// Exec's history moves and gestures: each runs on the store's history
// record with the author of the request being executed.
#include "ovanti-zelmor/api/plane/exec_run.hpp"

namespace zelmor::plane {

ApiFuture<StatePatch> Exec::undo(zelmor_api::ZelmorApiUndoParams params) {
  return run<StatePatch>(
      "undo", [expect = params.expect](Store& s) { return s.history().undo(s, s.author(), expect); });
}

ApiFuture<StatePatch> Exec::redo(zelmor_api::ZelmorApiRedoParams params) {
  return run<StatePatch>(
      "redo", [expect = params.expect](Store& s) { return s.history().redo(s, s.author(), expect); });
}

ApiFuture<StatePatch> Exec::goto_history(zelmor_api::ZelmorApiGotoHistoryParams params) {
  return run<StatePatch>("goto_history",
                         [id = params.id](Store& s) { return s.history().go_to(s, s.author(), id); });
}

ApiFuture<StatePatch> Exec::gesture_begin(zelmor_api::ZelmorApiGestureBeginParams params) {
  return run<StatePatch>("gesture_begin", [label = std::move(params.label)](Store& s) mutable {
    return s.history().gesture_begin(s, s.author(), std::move(label));
  });
}

ApiFuture<StatePatch> Exec::gesture_end(zelmor_api::ZelmorApiGestureEndParams params) {
  return run<StatePatch>("gesture_end", [commit = params.commit](Store& s) {
    return s.history().gesture_end(s, s.author(), commit);
  });
}

}  // namespace zelmor::plane
