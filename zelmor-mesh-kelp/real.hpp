// What the QUIC transport's endpoint, opening exchange and link tasks
// share: the run time holder `Rt` with its blocking bridge, and the two
// rules that turn the platform's failures into mesh errors.
//
// `Rt` (Boost.Asio's `io_context` on two "mesh-kelp" workers, stopped without
// waiting when the last holder lets go), `Rt::block` (runs a waiting call on
// the caller, or on a fresh thread when the caller is a worker: "the kelp call
// panicked" when it throws), `io` and `refused`. On it the kelp transport that
// kelp meshes run on: `ticket` (the address list text, relays first, escaped
// and joined by ","; tickets
// "zelmor-kelp:1:<key>:<token>@<addresses>/<hub>/<session>"), `hello` (the
// address text behind a 2-byte length, then the signed hello; "not a zelmor
// kelp hello: short / addresses / trailing bytes"), `link`
// (`read_frame`/`write_frame`, 1 MiB at most; `KelpLink`, whose two
// "mesh-kelp-link" threads write the control-out queue and read the stream
// into a queue of 4096 (a frame sent while nothing waits leaves from the
// sender's own thread when the stream takes it at once), and whose datagrams
// are read straight from the connection's queue; the control-out queue closes
// the link with "gone" once 16 MiB wait unsent or the peer took nothing for 5
// s, watched each second by a timer on the run time; a dropped link finishes
// its stream, waits up to 3 s and closes with "bye"; an oversized frame closes
// with "control frame too big" after its one warning) and `endpoint`
// (`Options` with `Relays` `Default` (the build's own list, empty), `Urls` or
// `Off`; `real::Me` with the known table and the exchange both ways, `open`
// and `answer`, on `trust::dial` and a hand-made answer that also checks the
// hello's key against the TLS key; `KelpEndpoint` with its "mesh-kelp-accept"
// thread and at most 64 "mesh-kelp-hello" answers of 5 s each, 64 links
// waiting, `connect` within 10 s, each exchange bounded by a timer on the run
// time that closes its connection).
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>

#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh/lib.hpp"

namespace boost::asio {
class io_context;
}

namespace zelmor_mesh_kelp::real {

using zelmor_mesh::MeshError;

// An endpoint's run time: two worker threads named "mesh-kelp" that read
// its sockets, fire its timers and run the tasks posted to it. Shared by
// the endpoint and every task that needs it; the last holder's release
// stops the workers without waiting for unfinished tasks.
class Rt {
 public:
  // Fails with the system's text when a thread cannot be started.
  static std::expected<std::shared_ptr<Rt>, MeshError> make();
  ~Rt();
  Rt(const Rt&) = delete;
  Rt& operator=(const Rt&) = delete;

  boost::asio::io_context& io();

  // Whether the calling thread is a worker of any run time, where nothing
  // may wait for the network.
  static bool inside();

  // The blocking bridge: runs `call` (which may wait for the transport) to
  // its end and gives its result. On a plain thread it runs right there;
  // on a run time's worker it runs on a fresh thread of its own that the
  // worker joins, so the run time keeps turning, and should that thread
  // fail the caller gets `Io` "the kelp call panicked".
  template <typename F>
  auto block(F&& call) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    if (!inside()) return call();
    std::optional<Result> result;
    const bool ok = run_apart([&] { result.emplace(call()); });
    if (!ok || !result) return std::unexpected(MeshError::io("the kelp call panicked"));
    return std::move(*result);
  }

 private:
  struct State;
  explicit Rt(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Runs `call` on a fresh thread and joins it; false when it threw.
  static bool run_apart(const std::function<void()>& call);
  std::shared_ptr<State> state_;
};

// A failed read, handshake, connection or write: `Io` with the platform's
// text as it stands.
MeshError io(const quic::Failure& failure);

// A failed dial of `peer`: `Forged` (its segment) when the failure is one of
// proof, the handshake's authentication or the TLS layer's own ending;
// `Unreachable` "<segment>: <text>" for every other.
MeshError refused(const zelmor_mesh::PeerId& peer, const quic::Failure& failure);

}  // namespace zelmor_mesh_kelp::real
