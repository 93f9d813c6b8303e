// The bound on a server's connections, each of which holds a thread. A
// crowd of connections that never finish their request (a slow peer, or one
// that means harm) must not keep out a client that sends its request at
// once: past the bound, the connection that has waited longest for its head
// is cut off to make room. Only when every connection in is past its head
// (pages and streams that are being served) is a new one refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ovanti-zelmor/shell/web/stream.hpp"

namespace zelmor::web {

// The most connections each of the hub's servers holds at once.
inline constexpr std::size_t kMostConnections = 128;

class Doors {
  struct State;

 public:
  explicit Doors(std::size_t most = kMostConnections);

  // One connection's place, held by its thread for as long as it serves it.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept = default;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

    // The head has been read (or reading it ended): from now on the
    // connection is served and never cut off for another. Call it before the
    // stream is closed.
    void settled();

   private:
    friend class Doors;
    Pass(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void leave();
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Called on the accepting thread for each new stream, before its thread
  // starts. Nothing: the server is full of connections being served, and
  // the stream is to be refused.
  std::optional<Pass> admit(const Stream& stream);

  // How many connections are in.
  std::size_t inside() const;

 private:
  std::shared_ptr<State> state_;
};

// What a stream turned away at the door is answered, without reading its
// request: "503 Service Unavailable" with the bound in words.
void refuse(Stream& stream, std::size_t most = kMostConnections);

}  // namespace zelmor::web
