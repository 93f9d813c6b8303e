#include "zelmor-mesh-kelp/link.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ovanti-rt/log.hpp"
#include "zelmor-mesh-kelp/real.hpp"

namespace zelmor_mesh_kelp {

namespace {

using Clock = std::chrono::steady_clock;
using zelmor_mesh::kMaxControl;

// Writes go out in pieces so that a frame the peer takes slowly still
// counts as progress.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

std::vector<std::uint8_t> framed(std::span<const std::uint8_t> payload, std::size_t more) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + payload.size() + more);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::expected<void, MeshError> write_frame(quic::Stream& stream, std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxControl) return std::unexpected(MeshError::too_big(payload.size(), kMaxControl));
  // One write, so that a small frame leaves in one packet.
  if (auto wrote = stream.write_all(framed(payload)); !wrote) return std::unexpected(real::io(wrote.error()));
  return {};
}

std::expected<std::vector<std::uint8_t>, MeshError> read_frame(quic::Stream& stream) {
  std::array<std::uint8_t, 4> head{};
  if (auto got = stream.read_exact(head); !got) return std::unexpected(real::io(got.error()));
  const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                          (std::uint32_t{head[2]} << 8) | head[3];
  if (n > kMaxControl) return std::unexpected(MeshError::too_big(n, kMaxControl));
  std::vector<std::uint8_t> payload(n);
  if (n > 0)
    if (auto got = stream.read_exact(payload); !got) return std::unexpected(real::io(got.error()));
  return payload;
}

struct KelpLink::Shared {
  std::shared_ptr<quic::Connection> conn;
  std::shared_ptr<real::Rt> rt;
  zelmor_mesh::PeerId peer;
  // The stream's sending half, for a frame the sender hands over itself.
  std::optional<quic::Stream> stream;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> out;
  // Bytes of the frames waiting or being written that have not gone out.
  std::size_t unsent = 0;
  // When the writer last handed the stream a piece, or frames began to wait.
  Clock::time_point progress = Clock::now();
  bool dropped = false;
  bool writer_ended = false;
  std::deque<std::vector<std::uint8_t>> in;
  bool reader_ended = false;

  // Closes with "gone" when frames wait and the peer has taken nothing
  // for too long; under the lock.
  bool stalled(Clock::time_point now) {
    if (unsent == 0 || now - progress < kStalled) return false;
    conn->close(0, "gone");
    return true;
  }

  void write_loop(quic::Stream stream) {
    std::unique_lock held(lock);
    for (;;) {
      if (out.empty()) {
        if (dropped) break;
        changed.wait(held);
        continue;
      }
      // Each entry is a whole frame, its length in front, so that a small
      // one leaves in one packet.
      std::vector<std::uint8_t> frame = std::move(out.front());
      out.pop_front();
      held.unlock();
      bool ok = true;
      for (std::size_t at = 0; ok && at < frame.size(); at += kPiece) {
        const std::size_t piece = std::min(kPiece, frame.size() - at);
        ok = static_cast<bool>(stream.write_all(std::span(frame).subspan(at, piece)));
        const std::lock_guard stamp(lock);
        unsent -= piece;
        progress = Clock::now();
      }
      held.lock();
      if (!ok) {
        writer_ended = true;
        held.unlock();
        conn->close(0, "gone");
        return;
      }
    }
    writer_ended = true;
    held.unlock();
    if (stream.finish()) stream.stopped(Clock::now() + kFinishing);
    conn->close(0, "bye");
  }

  void read_loop(quic::Stream stream) {
    for (;;) {
      auto frame = read_frame(stream);
      if (!frame) {
        if (frame.error().kind() == MeshError::Kind::TooBig) {
          ovanti_rt::log::write(ovanti_rt::log::Level::warn, "zelmor_mesh_kelp",
                                "mesh: dropped the link to " + peer.segment() + ": its control frame is too big (" +
                                    frame.error().message() + ")");
          conn->close(0, "control frame too big");
        }
        break;
      }
      std::unique_lock held(lock);
      // A full queue holds the reader, and flow control holds the peer.
      changed.wait(held, [&] { return in.size() < kReceivedFrames || dropped; });
      if (dropped) break;
      in.push_back(std::move(*frame));
    }
    const std::lock_guard held(lock);
    reader_ended = true;
  }

};

namespace {

// Looks at the writer once a second on the run time, so that a link whose
// owner sends nothing more is still closed when its peer stalls.
void watch(std::shared_ptr<boost::asio::steady_timer> timer, std::weak_ptr<KelpLink::Shared> link) {
  timer->expires_after(std::chrono::seconds(1));
  timer->async_wait([timer, link](const boost::system::error_code& error) {
    auto shared = link.lock();
    if (error || !shared) return;
    {
      const std::lock_guard held(shared->lock);
      if (shared->writer_ended || shared->stalled(Clock::now())) return;
    }
    watch(timer, link);
  });
}

}  // namespace

std::unique_ptr<Link> KelpLink::open(std::shared_ptr<quic::Connection> conn, quic::Stream stream,
                                     const hello::Hello& peer, std::shared_ptr<real::Rt> rt) {
  auto shared = std::make_shared<Shared>();
  shared->conn = std::move(conn);
  shared->rt = rt;
  shared->peer = peer.hello.key;
  shared->stream = stream;
  for (int which = 0; which < 2; ++which) {
    try {
      ovanti_base::threads::spawn("mesh-kelp-link", [shared, stream, which] {
        if (which == 0)
          shared->write_loop(stream);
        else
          shared->read_loop(stream);
      }).detach();
    } catch (const std::system_error&) {
      // Without its threads the link is closed and ends at once.
      shared->conn->close(0, "gone");
      const std::lock_guard held(shared->lock);
      if (which == 0) shared->writer_ended = true;
      shared->reader_ended = true;
    }
  }
  watch(std::make_shared<boost::asio::steady_timer>(rt->io()), shared);
  return std::unique_ptr<Link>(new KelpLink(std::move(shared), peer.hello.key, peer.hello.name));
}

KelpLink::KelpLink(std::shared_ptr<Shared> shared, zelmor_mesh::PeerId peer, std::string name)
    : shared_(std::move(shared)), peer_(peer), name_(std::move(name)) {}

KelpLink::~KelpLink() {
  const std::lock_guard held(shared_->lock);
  shared_->dropped = true;
  shared_->changed.notify_all();
}

zelmor_mesh::Path KelpLink::path() const {
  return shared_->conn->path().relay ? zelmor_mesh::Path::Relay : zelmor_mesh::Path::Direct;
}

std::expected<void, MeshError> KelpLink::send_datagram(zelmor_mesh::Medium medium,
                                                       std::span<const std::uint8_t> bytes) {
  if (bytes.size() > zelmor_mesh::kQuicDatagram)
    return std::unexpected(MeshError::too_big(bytes.size(), zelmor_mesh::kQuicDatagram));
  std::array<std::uint8_t, quic::kMaxDatagram> datagram;
  datagram[0] = static_cast<std::uint8_t>(medium);
  std::copy(bytes.begin(), bytes.end(), datagram.begin() + 1);
  auto sent = shared_->conn->send_datagram(std::span(datagram).first(bytes.size() + 1));
  if (sent) return {};
  switch (sent.error()) {
    case quic::DatagramError::TooLarge:
      // The path carries less now: the unit is lost like any other.
      return {};
    case quic::DatagramError::ConnectionLost:
      return std::unexpected(MeshError::closed());
    case quic::DatagramError::NotSupported:
      break;
  }
  return std::unexpected(MeshError::io(std::string(quic::text_of(sent.error()))));
}

std::expected<std::optional<std::pair<zelmor_mesh::Medium, std::size_t>>, MeshError> KelpLink::try_recv_datagram(
    std::span<std::uint8_t> buffer) {
  std::array<std::uint8_t, quic::kMaxDatagram> area;
  for (;;) {
    auto got = shared_->conn->recv_datagram(area, Clock::time_point::min());
    if (!got || !*got) return std::nullopt;
    const std::size_t n = **got;
    if (n == 0) continue;
    const std::uint8_t medium = area[0];
    if (medium < 1 || medium > 4 || n - 1 > buffer.size()) continue;
    std::copy(area.begin() + 1, area.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin());
    return std::make_pair(zelmor_mesh::medium_from_u8(medium), n - 1);
  }
}

std::expected<void, MeshError> KelpLink::send_control(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxControl) return std::unexpected(MeshError::too_big(bytes.size(), kMaxControl));
  std::unique_lock held(shared_->lock);
  if (shared_->writer_ended) return std::unexpected(MeshError::closed());
  const auto now = Clock::now();
  if (shared_->stalled(now) || shared_->unsent + 4 + bytes.size() > kQueuedBytes) {
    held.unlock();
    shared_->conn->close(0, "gone");
    return std::unexpected(MeshError::closed());
  }
  auto frame = framed(bytes);
  // With nothing waiting or being written, a frame the stream takes at once
  // leaves from here, without a wake of the writer. Frames keep their order:
  // once one waits, the rest wait behind it.
  if (shared_->unsent == 0 && shared_->out.empty() && shared_->stream->try_write(frame)) {
    shared_->progress = now;
    return {};
  }
  if (shared_->unsent == 0) shared_->progress = now;
  shared_->unsent += frame.size();
  shared_->out.push_back(std::move(frame));
  shared_->changed.notify_all();
  return {};
}

std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> KelpLink::try_recv_control() {
  const std::lock_guard held(shared_->lock);
  if (!shared_->in.empty()) {
    std::vector<std::uint8_t> next = std::move(shared_->in.front());
    shared_->in.pop_front();
    shared_->changed.notify_all();
    return next;
  }
  if (shared_->reader_ended) return std::unexpected(MeshError::closed());
  return std::nullopt;
}

}  // namespace zelmor_mesh_kelp
