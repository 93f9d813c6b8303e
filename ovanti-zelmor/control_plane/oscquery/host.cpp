/*
 * Keeps `server_` in step with the wanted state: a null pointer is off, a started server is on.
 * Switching on hands the host, its options and its advertiser to `OscQuery::start_on`, then stores
 * the server or the reason it failed; switching off destroys the server, whose destructor does the
 * stopping.
 */
#include "ovanti-zelmor/control_plane/oscquery/host.hpp"

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/console/endpoint.hpp"
#include "ovanti-zelmor/control_plane/oscquery/server.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::oscquery {
namespace {

constexpr std::string_view host_target = "zelmor::oscquery";

// Where clients reach a listener: its own address, or, when it listens on
// every interface, this machine's address towards the network; without one,
// loopback, which always answers (a host name may not resolve).
std::string endpoint_host(const web::SockAddr& local) {
  if (!local.ip.is_unspecified())
    return local.ip.is_v6() ? "[" + local.ip.to_string() + "]" : local.ip.to_string();
  const console::protocol::OscEndpoint mine = console::osc_endpoint(local.port);
  if (!mine.ips.empty()) return mine.ips.front();
  return "127.0.0.1";
}

}  // namespace

OscQueryHost::OscQueryHost(Gather gather, std::shared_ptr<console::Pages> pages,
                           std::shared_ptr<router::Tap> tap, OscQueryOptions options,
                           std::unique_ptr<Advertiser> advertiser)
    : gather_(std::move(gather)),
      pages_(std::move(pages)),
      tap_(std::move(tap)),
      options_(std::move(options)),
      advertiser_(std::move(advertiser)) {
  if (!advertiser_) advertiser_ = std::make_unique<Silent>("no advertiser was given");
}

// Defined here, where `OscQuery` is a complete type; the header only declares it, and `unique_ptr`
// needs the full type to delete it.
OscQueryHost::~OscQueryHost() = default;

std::optional<ovanti_platform::host::SockAddr> OscQueryHost::local() const {
  if (!server_) return std::nullopt;
  return server_->local();
}

void OscQueryHost::apply(bool on) {
  if (!on) {
    // The error of an earlier failed start goes too, even when no server was running.
    error_.reset();
    endpoint_.reset();
    if (server_) {
      server_.reset();
      logger::info(host_target, "plane: OSCQuery off");
    }
    return;
  }
  if (server_) return;
  auto started = OscQuery::start_on(*this, options_, *advertiser_);
  if (!started) {
    const std::string why = started.error().to_string();
    logger::warn(host_target, "oscquery unavailable on port {}: {}", options_.port, why);
    error_ = fmt::format("port {}: {}", options_.port, why);
    return;
  }
  server_ = std::move(*started);
  const web::SockAddr& local = server_->local();
  logger::info(host_target, "plane: OSCQuery on at http://{}", local.to_string());
  endpoint_ = fmt::format("http://{}:{}", endpoint_host(local), local.port);
  error_.reset();
}

}  // namespace zelmor::oscquery
