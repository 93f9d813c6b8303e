// A Link session over an engine and a clock the test steps, for the
// generator's tests.
#pragma once

#include "ovanti-link/session.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"

namespace zelmor::link::testing {

inline ovanti_link::wire::NodeId id(char c) {
  ovanti_link::wire::NodeId n;
  n.bytes.fill(static_cast<std::uint8_t>(c));
  return n;
}

// A Link session over an engine and a clock the test steps.
class FakeSession final : public Session {
 public:
  FakeSession() : engine_(engine_config(120), id('H'), ovanti_link::wire::Endpoint4{{127, 0, 0, 1}, 9}, 0) {}

  const ovanti_link::clock::HostClock& clock() const override { return clock_; }
  std::int64_t now() const override { return t; }
  SessionState state() const override { return engine_.state(); }
  ovanti_link::session::LocalState local() const override { return engine_.local(); }
  std::vector<ovanti_link::session::PeerInfo> peers() const override { return engine_.peers(); }
  void found(double tempo, double beat) override { engine_.found(t, tempo, beat); }
  void leave() override {
    if (engine_.byebye()) engine_.reset(t);
  }
  void propose_tempo(std::int64_t at, double tempo) override { engine_.propose_tempo(at, t, tempo); }
  void propose_start_stop(bool playing, std::int64_t at) override {
    engine_.propose_start_stop(playing, at, t);
  }
  void propose_timeline(std::int64_t at, double tempo, double beat, double quantum) override {
    engine_.propose_timeline(at, t, tempo, beat, quantum);
  }

  // Another peer announces `session` with `timeline`, measured at `at`
  // (another machine's unless given); it is measured at `offset`.
  void hear(char node, char session, ovanti_link::timeline::Timeline timeline, std::int64_t offset = 0,
            ovanti_link::wire::Endpoint4 at = {{10, 0, 0, 2}, 4000}) {
    ovanti_link::wire::Discovery m;
    m.entries = {ovanti_link::wire::entry::Timeline{timeline}, ovanti_link::wire::entry::Session{id(session)},
                 ovanti_link::wire::entry::Endpoint{at}};
    m.node = id(node);
    engine_.on_discovery(ovanti_link::SocketAddr{ovanti_link::IpAddr::v4(at.address), 20808}, m, t);
    engine_.on_measured(id(session), true, offset, t);
  }
  void expire_everyone() {
    t += 6'000'000;
    engine_.tick(t);
  }

  std::int64_t t = 0;

 private:
  ovanti_link::clock::HostClock clock_;
  ovanti_link::session::Engine engine_;
};

}  // namespace zelmor::link::testing
