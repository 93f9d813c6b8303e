// Telling OSCQuery clients on the local network where the hub is: the HTTP
// service as "_oscjson._tcp" and the OSC input as "_osc._udp", over the
// system's DNS-SD service; or nothing at all in a process that must not
// touch the network.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ovanti-base/error.hpp"

namespace zelmor::oscquery {

struct Service {
  std::string name;
  std::string service_type;
  std::uint16_t port = 0;
};

// Keeps one advertisement alive; releasing it withdraws the advertisement.
class Registration {
 public:
  virtual ~Registration() = default;
};

class Advertiser {
 public:
  virtual ~Advertiser() = default;
  // The registration, or the reason the service is not advertised.
  virtual ovanti_base::Result<std::unique_ptr<Registration>> advertise(const Service& service) = 0;
};

// The system's DNS-SD service.
class Bonjour final : public Advertiser {
 public:
  ovanti_base::Result<std::unique_ptr<Registration>> advertise(const Service& service) override;
};

// Advertises nothing and says why.
class Silent final : public Advertiser {
 public:
  explicit Silent(std::string reason) : reason_(std::move(reason)) {}
  ovanti_base::Result<std::unique_ptr<Registration>> advertise(const Service& service) override;

 private:
  std::string reason_;
};

// The advertiser of this process: the real one when real devices are
// allowed and a DNS-SD daemon answers, else `Silent` naming the switch's
// reason or the daemon's absence.
std::unique_ptr<Advertiser> system();

// The name the hub advertises: "Ovanti Zelmor (<host>)", or "Ovanti Zelmor"
// when the host name is unknown.
std::string machine_name(const std::optional<std::string>& hostname);

}  // namespace zelmor::oscquery
