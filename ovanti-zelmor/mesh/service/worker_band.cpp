// Leaving the band: the mesh thread's goodbye to every member, and the
// handle's wait for it, after which the tickets joined to those members are
// no longer kept.
#include <algorithm>
#include <chrono>

#include "ovanti-zelmor/mesh/service/inner.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::mesh {
namespace {

using inner::kTarget;
constexpr std::chrono::seconds kLeaveWait{5};
using Members = std::vector<PeerId>;

}  // namespace

void Worker::leave(cmd::Leave& command) {
  Members parted;
  if (command.mesh < slots.size()) parted = slots[command.mesh].session->leave();
  if (command.reply) command.reply(std::move(parted));
}

std::expected<Members, std::string> Mesh::leave(std::optional<std::string_view> mesh) {
  std::unique_lock hold(lock_);
  if (!running_) return std::unexpected(std::string(kOff));
  auto at = running_->index(mesh);
  if (!at) return std::unexpected(at.error());
  const std::string id = running_->meshes[*at].id;
  std::shared_ptr<Commands> commands = running_->commands;
  hold.unlock();

  auto box = std::make_shared<inner::ReplyBox<Members>>();
  {
    auto sender = std::make_shared<inner::ReplySender<Members>>(box);
    LeaveReply reply = [sender](Members parted) { sender->give(std::move(parted)); };
    if (!commands->send(cmd::Leave{*at, std::move(reply)})) return std::unexpected(std::string("the mesh stopped"));
  }
  if (!box->ready.try_acquire_for(kLeaveWait) || !box->answer)
    return std::unexpected(std::string("the mesh thread did not answer"));
  Members parted = std::move(*box->answer);
  if (parted.empty()) return std::unexpected(std::string("this hub is in no band there"));

  // The meshes may have stopped or started again meanwhile: the records go
  // from the mesh of the same id, if it still runs.
  hold.lock();
  if (!running_) return std::unexpected(std::string(kOff));
  auto again = running_->index(id);
  if (!again) return std::unexpected(again.error());
  Net& net = running_->meshes[*again];
  {
    std::lock_guard joined(*net.joined_lock);
    std::erase_if(net.joined, [&](const Joined& j) {
      return std::find(parted.begin(), parted.end(), j.peer) != parted.end();
    });
  }
  logger::info(kTarget, "mesh {}: left the band ({} members)", net.id, parted.size());
  return parted;
}

}  // namespace zelmor::mesh
