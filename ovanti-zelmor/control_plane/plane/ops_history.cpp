// History moves and gestures: each runs on the store's history record with
// the author of the request being executed; and the journal's listing.
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {

// A routing switch pending as the history moves is called off first, with
// what it prepared: it was asked of the setup the move leaves.
Store::Edited Store::history_move(const std::function<Edited()>& move) {
  const std::optional<PendingSwitch> pending = switches_.routing().pending();
  if (pending) {
    routing_cancel_quiet();
    logger::info(logs::switches, "plane: routing {} not switched to: the history moved before it landed",
                 pending->name);
  }
  Edited edited = move();
  // A refused move commits nothing: the switch called off is shown here.
  if (!edited && pending) (void)commit_touching(Touch::nothing);
  return edited;
}

Store::Edited Store::undo(std::optional<std::uint64_t> expect) {
  return history_move([&] { return history_.undo(history_host_, author(), expect); });
}
Store::Edited Store::redo(std::optional<std::uint64_t> expect) {
  return history_move([&] { return history_.redo(history_host_, author(), expect); });
}
Store::Edited Store::goto_history(std::uint64_t id) {
  return history_move([&] { return history_.go_to(history_host_, author(), id); });
}
Store::Edited Store::gesture_begin(std::string label) {
  return history_.gesture_begin(history_host_, author(), std::move(label));
}
Store::Edited Store::gesture_end(bool commit) {
  return history_.gesture_end(history_host_, author(), commit);
}

std::expected<zelmor_api::history::JournalList, ApiError> ops::journal(
    Store& store, zelmor_api::ZelmorApiJournalParams params) {
  return zelmor_api::history::listing(store.history().entries(), params.from_seq);
}

}  // namespace zelmor::plane
