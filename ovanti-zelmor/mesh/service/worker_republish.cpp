// Re-publishing: a peer's stream heard in one mesh passed on into another,
// under an id of this hub's there and crediting it, its units sent on as
// they arrive; and the handle's two waits for the mesh thread.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/mesh/service/inner.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::mesh {
namespace {

using inner::kTarget;
using ovanti_base::text::q;
using zelmor_mesh::stream::StreamDesc;
// Past this the handle's call gives up, but the command it queued is not taken back and may still
// be carried out afterwards.
constexpr std::chrono::seconds kRepublishWait{5};

// The id given in the target mesh is no part of the match, so a stream has one entry for each mesh
// it goes into, and asking for the same pair twice finds the first.
template <class Command>
bool same(const Worker::Republished& entry, const Command& c) {
  return entry.from == c.from && entry.into == c.into && entry.record.from == c.peer &&
         entry.record.stream == c.stream;
}

}  // namespace

void Worker::republish(cmd::Republish& c) {
  const auto reply = [&](std::expected<StreamDesc, std::string> answer) {
    if (c.reply) c.reply(std::move(answer));
  };
  // The indices were looked up on the handle's side before the command was queued, so they are
  // checked against the slots before either is used.
  if (c.from >= slots.size() || c.into >= slots.size())
    return reply(std::unexpected(std::string("the mesh stopped")));
  Slot& from = slots[c.from];
  Slot& into = slots[c.into];
  const auto entry =
      std::find_if(republished.begin(), republished.end(), [&](const auto& e) { return same(e, c); });
  // A repeated request takes no second id: it is answered with the description already published.
  // If refresh_republished has withdrawn that description because the source stopped describing
  // the stream, the entry still stands and the caller is told so.
  if (entry != republished.end()) {
    if (const StreamDesc* published = into.session->published(entry->record.id)) return reply(*published);
    return reply(
        std::unexpected(fmt::format("{}'s stream {} is re-published into {} already, from when it is "
                                    "described again",
                                    c.peer.segment(), c.stream, q(into.name))));
  }
  const StreamDesc* stream = from.session->stream(c.peer, c.stream);
  if (stream == nullptr)
    return reply(std::unexpected(
        fmt::format("{} describes no stream {} in mesh {}", c.peer.segment(), c.stream, q(from.name))));
  if (stream->kind != zelmor_mesh::stream::kAudio)
    return reply(std::unexpected(fmt::format("{}'s stream {} is not audio", c.peer.segment(), c.stream)));
  const auto id = into.session->free_id(1);
  if (!id) return reply(std::unexpected(std::string("no stream id is free")));
  // The record ties the source peer and stream to the id in the target mesh. The description
  // published now, its later refreshes and the header of each unit passed on are all derived from
  // it.
  const zelmor_mesh::republish::Republish record{c.peer, 0, c.stream, *id};
  StreamDesc described = record.describe(*stream, from.session->id());
  logger::info(kTarget, "mesh: {}'s stream {} ({}) re-published from {} into {} as {}", c.peer.segment(),
               c.stream, q(stream->name), q(from.name), q(into.name), *id);
  into.session->publish(described);
  // From here on pass_on forwards the stream's units and refresh_republished keeps its description
  // in step.
  republished.push_back({c.from, c.into, record});
  reply(std::move(described));
}

void Worker::unpublish(cmd::Unpublish& c) {
  const auto reply = [&](std::expected<void, std::string> answer) {
    if (c.reply) c.reply(std::move(answer));
  };
  const auto entry =
      std::find_if(republished.begin(), republished.end(), [&](const auto& e) { return same(e, c); });
  // The name is wanted for the error text too, before anything has shown that c.into is in range,
  // so an index past the slots gives an empty name. A matching entry carries an index that
  // republish has checked.
  const std::string into = c.into < slots.size() ? slots[c.into].name : std::string();
  if (entry == republished.end())
    return reply(std::unexpected(
        fmt::format("{}'s stream {} is not re-published into {}", c.peer.segment(), c.stream, q(into))));
  // The id is read from the entry before the erase, which invalidates the iterator.
  slots[c.into].session->unpublish(entry->record.id);
  republished.erase(entry);
  logger::info(kTarget, "mesh: {}'s stream {} no longer re-published into {}", c.peer.segment(), c.stream,
               q(into));
  reply({});
}

// Keeps each published description equal to what the source says now. When the source no longer
// describes the stream, the copy is withdrawn but its entry stays, so the stream comes back under
// the same id once it is described again. An unchanged description is not published anew.
void Worker::refresh_republished() {
  for (const Republished& entry : republished) {
    const zelmor_mesh::session::Session& from = *slots[entry.from].session;
    zelmor_mesh::session::Session& into = *slots[entry.into].session;
    const StreamDesc* stream = from.stream(entry.record.from, entry.record.stream);
    const StreamDesc* published = into.published(entry.record.id);
    if (stream == nullptr) {
      if (published) into.unpublish(entry.record.id);
      continue;
    }
    StreamDesc described = entry.record.describe(*stream, from.id());
    if (!published || *published != described) into.publish(std::move(described));
  }
}

// The loop runs on after a match, since one stream may be passed into several meshes. The payload
// goes out as it came. Only the header is made anew, from the clocks of both sessions, because
// each mesh keeps its own time.
void Worker::pass_on(std::size_t from, const zelmor_mesh::session::ReceivedUnit& received) {
  for (Republished& entry : republished) {
    if (entry.from != from || entry.record.from != received.peer ||
        entry.record.stream != received.header.stream)
      continue;
    zelmor_mesh::session::Session& target = *slots[entry.into].session;
    const auto header =
        entry.record.header(received.header, *slots[from].session->clock_sync(), *target.clock_sync());
    (void)target.send(zelmor_mesh::Medium::Audio, header, received.payload);
  }
}

namespace {

// The shared path of republish and unpublish: the names are resolved under the handle's lock, then
// the command is queued and its answer awaited without it. The caller must pass hold locked; it
// comes back unlocked once the names are resolved, and still locked on the errors before that.
template <class Answer, class Make>
std::expected<Answer, std::string> ask_thread(std::unique_lock<std::mutex>& hold,
                                              std::optional<Running>& running,
                                              std::optional<std::string_view> from, std::string_view peer,
                                              std::optional<std::string_view> into, Make make) {
  if (!running) return std::unexpected(std::string(kOff));
  auto source = running->index(from);
  if (!source) return std::unexpected(source.error());
  auto target = running->index(into);
  if (!target) return std::unexpected(target.error());
  if (*source == *target)
    return std::unexpected(fmt::format("a stream is re-published from one mesh into another: both are {}",
                                       q(running->meshes[*source].id)));
  // The peer ids are copied out under the status lock, which is let go before the name is matched.
  // The list is bounds-checked on its own, so a mesh with no status entry simply offers no peers
  // to match.
  std::vector<PeerId> keys;
  {
    std::lock_guard cell(running->statuses->lock);
    if (*source < running->statuses->list.size())
      for (const PeerStatus& p : running->statuses->list[*source].peers) keys.push_back(p.id);
  }
  auto named = named_peer(peer, std::move(keys));
  if (!named) return std::unexpected(named.error());
  // This reference keeps the queue alive if the meshes are stopped once the lock is released.
  std::shared_ptr<Commands> commands = running->commands;
  // The wait below can last seconds, and other calls on the handle need this lock meanwhile.
  hold.unlock();

  // Shared between this call and the sender, so an answer that comes after the wait has ended
  // still has a box to land in.
  auto box = std::make_shared<inner::ReplyBox<std::expected<Answer, std::string>>>();
  {
    // This side's references to the sender end with the block, before the wait begins; after that
    // only the reply handed over with the command can keep it.
    auto sender = std::make_shared<inner::ReplySender<std::expected<Answer, std::string>>>(box);
    auto reply = [sender](std::expected<Answer, std::string> answer) { sender->give(std::move(answer)); };
    if (!commands->send(make(*named, *source, *target, std::move(reply))))
      return std::unexpected(std::string("the mesh stopped"));
  }
  // Being woken is not enough: a box without an answer is reported just as a timeout is.
  if (!box->ready.try_acquire_for(kRepublishWait) || !box->answer)
    return std::unexpected(std::string("the mesh thread did not answer"));
  return std::move(*box->answer);
}

}  // namespace

std::expected<StreamDesc, std::string> Mesh::republish(std::optional<std::string_view> from,
                                                       std::string_view peer, std::uint16_t stream,
                                                       std::optional<std::string_view> into) {
  std::unique_lock hold(lock_);
  // The lambda may capture by reference, as ask_thread calls it before returning; only the
  // finished command, which holds stream by value, crosses to the mesh thread.
  return ask_thread<StreamDesc>(
      hold, running_, from, peer, into,
      [&](PeerId key, std::size_t source, std::size_t target, RepublishReply reply) {
        return cmd::Republish{key, source, target, stream, std::move(reply)};
      });
}

std::expected<void, std::string> Mesh::unpublish(std::optional<std::string_view> from, std::string_view peer,
                                                 std::uint16_t stream, std::optional<std::string_view> into) {
  std::unique_lock hold(lock_);
  return ask_thread<void>(hold, running_, from, peer, into,
                          [&](PeerId key, std::size_t source, std::size_t target, UnpublishReply reply) {
                            return cmd::Unpublish{key, source, target, stream, std::move(reply)};
                          });
}

}  // namespace zelmor::mesh
