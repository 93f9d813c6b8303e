// The overlay endpoint: one TCP listener per mesh whose thread
// ("mesh-overlay-accept") answers every incoming connection on a thread of
// its own ("mesh-overlay-hello", at most 64 at once, each done within 5 s),
// the known table of hubs it may dial, and the tailnet status with which
// `connect` finds a hub that moved and `discover` lists the hubs of the
// tailnet. The overlay adds no encryption: links are "not encrypted: use on
// a tailnet, VPN or trusted LAN".
//
// `OverlayEndpoint` (`bind`, the "mesh-overlay-accept" thread with at most 64
// handshakes on "mesh-overlay-hello" threads, each done within 5 s; the drop's
// wake connection; `with_tailnet`, `readdressed`, `fallback_ports`; `connect`
// with its search of the tailnet's machines and ports; `discover`). No running
// hub uses it yet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelmor-mesh-overlay/hello.hpp"

namespace zelmor_mesh_overlay {

inline constexpr std::size_t kHandshakes = 64;
inline constexpr std::chrono::seconds kHandshakeLimit{5};

// Three ports in 20000..=31999 from the id's byte pairs 0–1, 2–3 and 4–5.
std::array<std::uint16_t, 3> fallback_ports(const PeerId& id);

class OverlayEndpoint final : public zelmor_mesh::MeshEndpoint {
 public:
  // Gives the tailnet status text, or nothing.
  using StatusSource = std::function<std::optional<std::string>()>;

  static std::expected<std::shared_ptr<OverlayEndpoint>, MeshError> bind(const zelmor_mesh::HubKey& key,
                                                                         std::string name, net::IpAddr ip,
                                                                         std::uint16_t port);
  // Stops the accept thread; links and handshakes under way live on.
  ~OverlayEndpoint() override;

  // The status source `connect` and `discover` read, and the port hubs of
  // this mesh listen on (0: none).
  void with_tailnet(StatusSource source, std::uint16_t mesh_port);
  net::SockAddr bound() const { return bound_; }
  net::SockAddr advertised() const;
  // The address this hub's tickets name.
  void set_advertised(const net::SockAddr& at);
  // The ticket with the address the known table now holds for its hub, or
  // nothing when that is the ticket's own or the hub is unknown.
  std::optional<std::string> readdressed(std::string_view ticket) const;

  PeerId id() const override { return me_.id; }
  std::optional<Ticketed> invite_by(std::string_view session, bool wait) override;
  std::optional<Admitted> admit_by(std::string_view ticket, bool wait) override;
  void admit_peer(const PeerId& key) override;
  std::shared_ptr<zelmor_mesh::trust::SharedAdmission> admission() override { return me_.admission; }
  std::vector<PeerInfo> discover() override;
  std::expected<std::unique_ptr<Link>, MeshError> connect(const PeerId& key) override;
  std::optional<std::optional<zelmor_mesh::Join>> joins_by(const PeerId& key, bool wait) override;
  std::unique_ptr<Link> accept() override;

  // What the accept thread and the hello threads share with the endpoint.
  struct Incoming {
    std::mutex lock;
    std::deque<std::unique_ptr<Link>> links;
    // False once the endpoint is gone: a link made then is dropped.
    bool open = true;
    std::atomic<std::size_t> handshakes{0};
    std::atomic<bool> stop{false};
  };

 private:
  OverlayEndpoint(Me me, net::SockAddr bound, std::shared_ptr<Incoming> incoming);
  std::pair<StatusSource, std::uint16_t> tailnet() const;

  Me me_;
  net::SockAddr bound_;
  std::shared_ptr<Incoming> incoming_;
  mutable std::mutex config_lock_;
  net::SockAddr advertised_;
  StatusSource tailnet_;
  std::uint16_t mesh_port_ = 0;
};

}  // namespace zelmor_mesh_overlay
