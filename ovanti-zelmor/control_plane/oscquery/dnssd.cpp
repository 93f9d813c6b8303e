/*
 * Announces a hub's services on the local network through the system's DNS-SD daemon, or logs why
 * it does not. `system` makes that choice once: it returns the silent advertiser when real I/O is
 * off or the probe finds no daemon, and the real one otherwise. Advertising yields a registration
 * object, and the service stays announced while that object lives. The libraries are opened at run
 * time, and the probe opens all of them before a real advertiser exists.
 */
#include "ovanti-zelmor/control_plane/oscquery/dnssd.hpp"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <dns_sd.h>

#include <fmt/format.h>

#include "ovanti-base/module.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"

// The DNS-SD libraries are opened when a hub with real I/O looks for the
// daemon, not linked: they bring D-Bus and libsystemd, which no other
// command needs (see ovanti-base/module.hpp).
#define OVANTI_DNS_SD_FUNCTIONS(F) F(DNSServiceRegister) F(DNSServiceRefDeallocate)
#define OVANTI_AVAHI_CLIENT_FUNCTIONS(F) F(avahi_client_new) F(avahi_client_free)
// Avahi's functions serve the probe alone; registering goes through the DNS-SD library.
#define OVANTI_AVAHI_COMMON_FUNCTIONS(F) \
  F(avahi_simple_poll_new) F(avahi_simple_poll_get) F(avahi_simple_poll_free) F(avahi_strerror)

namespace zelmor::oscquery {
namespace dns_sd_library {
// Each library has a namespace of its own because each defines a `library`; the probe names them
// in full for that reason.
OVANTI_SYSTEM_FUNCTIONS(OVANTI_DNS_SD_FUNCTIONS)
OVANTI_SYSTEM_LIBRARY(OVANTI_DNS_SD_FUNCTIONS, "DNS-SD", "libdns_sd.so.1")
}  // namespace dns_sd_library
namespace avahi_client_library {
OVANTI_SYSTEM_FUNCTIONS(OVANTI_AVAHI_CLIENT_FUNCTIONS)
OVANTI_SYSTEM_LIBRARY(OVANTI_AVAHI_CLIENT_FUNCTIONS, "Avahi's client", "libavahi-client.so.3")
}  // namespace avahi_client_library
namespace avahi_common_library {
OVANTI_SYSTEM_FUNCTIONS(OVANTI_AVAHI_COMMON_FUNCTIONS)
OVANTI_SYSTEM_LIBRARY(OVANTI_AVAHI_COMMON_FUNCTIONS, "Avahi", "libavahi-common.so.3")
}  // namespace avahi_common_library
using namespace dns_sd_library;
using namespace avahi_client_library;
using namespace avahi_common_library;

namespace {

constexpr std::string_view dnssd_target = "zelmor::oscquery";

// Owns the daemon reference. Deallocating it withdraws the service, and copying is deleted so that
// this happens once.
class BonjourRegistration final : public Registration {
 public:
  explicit BonjourRegistration(DNSServiceRef ref) : ref_(ref) {}
  ~BonjourRegistration() override { DNSServiceRefDeallocate(ref_); }
  BonjourRegistration(const BonjourRegistration&) = delete;
  BonjourRegistration& operator=(const BonjourRegistration&) = delete;

 private:
  DNSServiceRef ref_;
};

// Lets the silent advertiser succeed: the caller holds a registration as usual, and destroying it
// does nothing.
class Nothing final : public Registration {};

// Why no DNS-SD daemon can take registrations (none runs, the system's bus
// is missing), or nothing when one answers.
std::optional<std::string> no_daemon() {
  // This comes first because the calls below go through these libraries; the first that cannot be
  // opened gives the reason.
  for (auto* library : {&dns_sd_library::library, &avahi_client_library::library, &avahi_common_library::library})
    if (const auto& opened = library().open(); !opened) return opened.error();
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (poll == nullptr) return std::string("no event loop for the DNS-SD client");
  int error = 0;
  // Without the no-fail flag, Avahi refuses to make a client when its daemon is not running, which
  // is what the probe relies on.
  AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
  std::optional<std::string> why;
  if (client == nullptr) {
    why = avahi_strerror(error);
  } else {
    // The client uses the poll object, so it is freed first.
    avahi_client_free(client);
  }
  avahi_simple_poll_free(poll);
  return why;
}

}  // namespace

ovanti_base::Result<std::unique_ptr<Registration>> Bonjour::advertise(const Service& service) {
  // The C interface reads up to the first NUL, so "a\0b" would be announced as "a".
  if (service.name.find('\0') != std::string::npos || service.service_type.find('\0') != std::string::npos)
    return ovanti_base::fail("invalid input: the name or the service type holds a NUL byte");
  DNSServiceRef ref = nullptr;
  // The port goes in network byte order. With no callback, only an error returned at once is seen
  // here.
  const DNSServiceErrorType rc =
      DNSServiceRegister(&ref, 0, 0, service.name.c_str(), service.service_type.c_str(), nullptr, nullptr,
                         htons(service.port), 0, nullptr, nullptr, nullptr);
  if (rc != kDNSServiceErr_NoError || ref == nullptr)
    return ovanti_base::fail(fmt::format("DNSServiceRegister({}) failed: {}", service.service_type, rc));
  logger::info(dnssd_target, "dns-sd: advertising {} as {} on port {}",
               ovanti_base::text::quoted(service.name), service.service_type, service.port);
  return std::make_unique<BonjourRegistration>(ref);
}

// Not advertising counts as success, so a hub without a daemon carries on; the log holds the
// reason.
ovanti_base::Result<std::unique_ptr<Registration>> Silent::advertise(const Service& service) {
  logger::info(dnssd_target, "dns-sd: {} on port {} not advertised: {}", service.service_type, service.port,
               reason_);
  return std::make_unique<Nothing>();
}

std::unique_ptr<Advertiser> system() {
  // Checked before the probe, so a hub without real I/O opens no library and contacts no daemon.
  if (const auto& off = real_io::mode())
    return std::make_unique<Silent>(fmt::format("this hub runs without real I/O ({})", real_io::text(*off)));
  if (auto why = no_daemon()) return std::make_unique<Silent>(fmt::format("no DNS-SD daemon runs ({})", *why));
  return std::make_unique<Bonjour>();
}

// A missing and an empty host name both give the plain name; "studio" gives "Ovanti Zelmor
// (studio)".
std::string machine_name(const std::optional<std::string>& hostname) {
  if (!hostname || hostname->empty()) return "Ovanti Zelmor";
  return fmt::format("Ovanti Zelmor ({})", *hostname);
}

}  // namespace zelmor::oscquery
