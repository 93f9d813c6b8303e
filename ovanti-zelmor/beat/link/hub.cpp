#include "ovanti-zelmor/beat/link/hub.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "ovanti-link/net.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "ovanti-zelmor/shell/steady/steady.hpp"

namespace zelmor::link {

namespace {
constexpr std::string_view hub_target = "zelmor_hub::link";

struct HubLink {
  std::optional<CommandReceiver> receiver;
  CommandSender sender;
  ovanti_rt::Sender<LinkCmd> plane_sender;
  ovanti_rt::Receiver<LinkCmd> plane_receiver;
  std::optional<LinkGenerator::Running> running;

  HubLink()
      : sender([this] {
          auto [tx, rx] = channel();
          receiver.emplace(std::move(rx));
          return std::move(tx);
        }()) {
    auto [tx, rx] = ovanti_rt::locked_queue<LinkCmd>(64, nullptr);
    plane_sender = std::move(tx);
    plane_receiver = std::move(rx);
  }
};

// Never destroyed: the thread may outlive static destruction at exit, and
// must not find the logger gone. `stop_for_hub` ends it in an orderly way.
HubLink& hub_link() {
  static HubLink* link = new HubLink;
  return *link;
}

}  // namespace

ovanti_rt::Sender<LinkCmd> plane_commands() {
  return hub_link().plane_sender;
}

ovanti_base::Result<void> start_for_hub(double tempo, double quantum, Push push,
                                        std::shared_ptr<StatusTap> tap,
                                        std::shared_ptr<TakeTimeline> recording, std::shared_ptr<Band> band) {
  HubLink& h = hub_link();
  if (h.running || !h.receiver) return {};
  // Without real devices, where this namespace reaches more than loopback,
  // Link is joined on loopback alone: its datagrams never leave the machine
  // and it meets only the Link peers beside it.
  const auto& off = real_io::mode();
  const bool loopback_alone = off && !ovanti_link::net::loopback_only();
  if (loopback_alone)
    logger::info(hub_target, "link: joining Ableton Link on loopback alone ({}): only Link peers on this machine are met",
                 real_io::text(*off));
  LinkConfig config;
  config.tempo = std::isfinite(tempo) ? tempo : kDefaultTempo;
  config.quantum = quantum;
  // The router tells it, through the hub's steady cell, whether anything
  // takes the clock signals; it samples them only then.
  LinkGenerator generator = LinkGenerator(config, std::move(*h.receiver), std::move(tap))
                                .recording(std::move(recording))
                                .bridging(std::move(band))
                                .from_plane(std::move(h.plane_receiver))
                                .following(follow::for_hub())
                                .steady(steady::hub_wanted());
  // Names of other machines are asked of the system's resolver only where
  // the hub may reach the network.
  if (!off) {
    generator = std::move(generator).naming(
        rdns::Names<>([host = ovanti_platform::host::system_host()](const rdns::IpAddr& ip) {
          return rdns::system(ip, *host);
        }));
  }
  // A peer on this machine is named by the app holding its socket; without
  // real devices nothing is asked of the system and it stays unnamed.
  generator = std::move(generator).naming_apps(rdns::Names<std::uint16_t>(
      [host = ovanti_platform::host::system_host(), real = !off](const std::uint16_t& port) {
        return rdns::app_on_port(port, real, *host);
      }));
  h.receiver.reset();
  ovanti_link::net::NetConfig net;
  if (loopback_alone) net.interface = {127, 0, 0, 1};
  auto joined = ovanti_link::net::Link::join_on(engine_config(config.tempo), net);
  if (!joined) {
    logger::error(hub_target, "{}", joined.error().context("joining Ableton Link").to_string());
    return {};
  }
  auto running = std::move(generator).start_on(over(std::move(*joined)), std::move(push));
  if (!running) {
    logger::error(hub_target, "{}", running.error().to_string());
    return {};
  }
  h.running.emplace(std::move(*running));
  return {};
}

void stop_for_hub() {
  hub_link().running.reset();
}

}  // namespace zelmor::link
