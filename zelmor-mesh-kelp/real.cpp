#include "zelmor-mesh-kelp/real.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <thread>
#include <vector>

#include "ovanti-base/thread_name.hpp"

namespace zelmor_mesh_kelp::real {

namespace {
thread_local bool worker = false;
}

struct Rt::State {
  // One thread's hint: the worker that a packet or a timer woke runs what it
  // brought itself, rather than waking the other worker to take over the
  // wait on the system's events each time, which cost a hub's links a second
  // wake for every one. Work handed in from outside still wakes an idle
  // worker, and both run the context under its locks.
  boost::asio::io_context io{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
};

std::expected<std::shared_ptr<Rt>, MeshError> Rt::make() {
  auto state = std::make_shared<State>();
  state->guard.emplace(state->io.get_executor());
  std::vector<std::thread> threads;
  try {
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([state] {
        ovanti_base::threads::set_name("mesh-kelp");
        worker = true;
        state->io.run();
      });
  } catch (const std::system_error& error) {
    state->guard.reset();
    state->io.stop();
    for (auto& thread : threads) thread.detach();
    return std::unexpected(MeshError::io(error.what()));
  }
  // The workers hold the state themselves: a release stops them and lets
  // them go, and the last to leave frees the context.
  for (auto& thread : threads) thread.detach();
  return std::shared_ptr<Rt>(new Rt(std::move(state)));
}

Rt::~Rt() {
  state_->guard.reset();
  state_->io.stop();
}

boost::asio::io_context& Rt::io() { return state_->io; }

bool Rt::inside() { return worker; }

bool Rt::run_apart(const std::function<void()>& call) {
  bool ok = true;
  std::thread([&] {
    try {
      call();
    } catch (...) {
      ok = false;
    }
  }).join();
  return ok;
}

MeshError io(const quic::Failure& failure) { return MeshError::io(failure.text); }

MeshError refused(const zelmor_mesh::PeerId& peer, const quic::Failure& failure) {
  using Kind = quic::Failure::Kind;
  if (failure.kind == Kind::Authentication || failure.kind == Kind::Tls) return MeshError::forged(peer.segment());
  return MeshError::unreachable(peer.segment(), failure.text);
}

}  // namespace zelmor_mesh_kelp::real
