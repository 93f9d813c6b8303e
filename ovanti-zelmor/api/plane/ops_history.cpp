// History moves and gestures: each runs on the store's history record with
// the author of the request being executed.
#include "ovanti-zelmor/api/plane/exec_run.hpp"

namespace zelmor::plane {

// These store methods run inside the lambdas below, so `author()` is read when the request is
// executed under the lock, not when its future is made. `expect` is handed on as it came, with
// nullopt for a request that gave none.
Store::Edited Store::undo(std::optional<std::uint64_t> expect) { return history_.undo(*this, author(), expect); }
Store::Edited Store::redo(std::optional<std::uint64_t> expect) { return history_.redo(*this, author(), expect); }
Store::Edited Store::goto_history(std::uint64_t id) { return history_.go_to(*this, author(), id); }
Store::Edited Store::gesture_begin(std::string label) {
  return history_.gesture_begin(*this, author(), std::move(label));
}
// One call ends a gesture either way; `commit` goes unchanged to the history record, which decides
// what becomes of the edits.
Store::Edited Store::gesture_end(bool commit) { return history_.gesture_end(*this, author(), commit); }

// Here and in the methods below, the one field needed is captured by value, since `params` is gone
// by the time the future is polled.
ApiFuture<StatePatch> Exec::undo(zelmor_api::ZelmorApiUndoParams params) {
  return run<StatePatch>(
      "undo", [expect = params.expect](Store& s) { return s.undo(expect); });
}

ApiFuture<StatePatch> Exec::redo(zelmor_api::ZelmorApiRedoParams params) {
  return run<StatePatch>(
      "redo", [expect = params.expect](Store& s) { return s.redo(expect); });
}

ApiFuture<StatePatch> Exec::goto_history(zelmor_api::ZelmorApiGotoHistoryParams params) {
  return run<StatePatch>("goto_history",
                         [id = params.id](Store& s) { return s.goto_history(id); });
}

ApiFuture<StatePatch> Exec::gesture_begin(zelmor_api::ZelmorApiGestureBeginParams params) {
  // `mutable` lets the label be moved out of the capture.
  return run<StatePatch>("gesture_begin", [label = std::move(params.label)](Store& s) mutable {
    return s.gesture_begin(std::move(label));
  });
}

ApiFuture<StatePatch> Exec::gesture_end(zelmor_api::ZelmorApiGestureEndParams params) {
  return run<StatePatch>("gesture_end", [commit = params.commit](Store& s) {
    return s.gesture_end(commit);
  });
}

}  // namespace zelmor::plane
