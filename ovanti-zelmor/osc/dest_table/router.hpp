// The hub's table of OSC destinations: the configured ones (`StaticDest`,
// one per enabled destination row that is sent OSC or RTP) and the devices
// that announce themselves with /zelmor/hub/hello (`Device`). The router
// thread owns the table and calls every operation; host names are looked up
// off the router thread (the hub's resolver) and come back as values
// through `set_static_addr`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "platform/host/host.hpp"

namespace zelmor::dest_table {

using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;
using reach::Clock;
using reach::Instant;
using reach::Log;
using reach::LogLevel;
using reach::Lookup;

// How the outputs treat a destination.
enum class DestKind : std::uint8_t { engine, td, monitor, device };

// Where a signal comes from: this hub live, a replayed take, another hub.
enum class Origin : std::uint8_t { run, replay, mesh };

// What a row is sent.
enum class Sends : std::uint8_t { osc, audio, both };

using filter::Rewrite;

struct Rewrites {
  std::vector<Rewrite> rules;
  bool operator==(const Rewrites&) const = default;
};
inline const Rewrites NO_REWRITES{};

// The name of the mix a destination plays, trimmed; "main" by default.
struct MonitorMix {
  std::string name = "main";
  static MonitorMix of(std::string_view text);
  bool operator==(const MonitorMix&) const = default;
};
inline const MonitorMix MAIN{};

// What the table reads of one destination row (the machine's outputs row
// with its routing laid over it).
struct DestRow {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> filter;
  std::vector<std::string> subscribe;
  std::vector<std::string> exclude;
  DestKind kind = DestKind::td;  // the row's kind, as its reader derives it
  std::optional<std::uint16_t> rtp_port;
  bool has_audio_out = false;
  bool has_midi = false;
  std::optional<Sends> send;
  std::optional<std::vector<std::string>> modes;
  Rewrites rewrites;
  std::optional<std::string> mix;
  std::vector<std::string> mixes;  // the mix names of its `mixes` entries, in order
  bool enabled = true;

  bool operator==(const DestRow&) const = default;

  // The send it gets when `send` is absent: both targets give both, only an
  // audio target gives audio, anything else osc.
  Sends effective_send() const;
  bool sends_osc() const;
  bool sends_rtp() const;
  // Enabled and sent OSC or RTP: rows that only play on a local audio
  // output are not in the table.
  bool enters_table() const;
};

// What the table is built from: the configured rows and the hub's own ports.
struct Settings {
  std::vector<DestRow> dests;
  std::uint16_t listen_port = 0;
  // The hub's OSC input ports: a device announced on one of them would
  // send the hub its own signals.
  std::vector<std::uint16_t> input_ports;
  Clock::duration device_timeout = std::chrono::milliseconds(3000);
};

// What the table asks of the world: this machine (resolver, addresses) and
// where its warnings go.
struct Env {
  std::shared_ptr<ovanti_platform::host::Host> host;
  Log log;
};

// The socket address that stands for a MIDI destination of this name in the
// table: an IPv6 address in 100::/64 made from a hash of the name, port 0.
// The same name always gives the same address.
SockAddr midi_addr(std::string_view name);
// Whether an address is in 100::/64, where the table keeps MIDI destinations.
bool is_midi_addr(const SockAddr& addr);

// An IP literal or "localhost" (any case) without asking anybody; anything
// else through the system resolver: its first IPv4 answer, else its first.
std::optional<SockAddr> resolve_host(const std::string& host, std::uint16_t port,
                                     ovanti_platform::host::Host& resolver);
bool is_ip_literal(std::string_view host);
bool is_localhost(std::string_view host);

struct StaticDest {
  std::string name;
  filter::Filter filter;
  std::string host;
  std::vector<Origin> modes;  // in the order run, replay, mesh
  Rewrites rewrites;
  std::optional<SockAddr> addr;
  MonitorMix mix;
  bool sends_rtp = false;
  std::uint16_t rtp_port = 0;
  std::uint16_t port = 0;
  bool resolved = false;
  bool loops = false;
  bool sends_osc = false;
  bool midi = false;
  DestKind kind = DestKind::td;
  Lookup lookup = Lookup::ok;

  // A table entry for one row, or the row's filter error
  // ("destination "name": …"). Only IP literals and "localhost" are
  // resolved here; a host name starts pending.
  static ovanti_base::Result<StaticDest> of(const DestRow& row, const Env& env);

  // Whether a signal of this origin at this address goes to it.
  bool receives(std::string_view address, Origin origin) const;
  // What `reach::status` reads of it.
  reach::DestView view() const;

  bool operator==(const StaticDest&) const = default;
};

// The most devices the table holds: one sender announcing new names without
// end would otherwise grow every turn's work (each routed signal is matched
// against every device) until real devices wait seconds for a welcome.
inline constexpr std::size_t max_devices = 256;
// The most names one sender's address holds at once: a single sender that
// announces name after name fills its own share and no more, so that
// another machine's device is still welcomed at once.
inline constexpr std::size_t max_names_per_sender = 16;
// The longest device name a hello may announce, in bytes: a name is
// logged, shown and made into an address segment, and a sender on the
// network chooses it.
inline constexpr std::size_t max_device_name = 128;
// The most addresses a device notes as turned away from its name; past
// them, others are turned away unsaid.
inline constexpr std::size_t max_turned_away = 16;

struct Device {
  std::string name;
  filter::Filter filter;
  std::string own_prefix;  // its own signals, which it is never sent
  Instant last_seen{};
  SockAddr addr;
  std::uint16_t rtp_port = 0;
  // The address and port its last hello came from: only they may say bye.
  SockAddr said_from;
  // The other addresses whose hellos for its name were turned away, each
  // said once (at most `max_turned_away` are kept).
  std::vector<IpAddr> turned_away;

  bool receives(std::string_view address) const;

  bool operator==(const Device&) const = default;
};

// An announced device's row for the plane.
struct DeviceInfo {
  std::string name;
  std::vector<std::string> rules;
  SockAddr addr;
  std::uint16_t rtp_port = 0;

  bool operator==(const DeviceInfo&) const = default;
};

// A host name for the resolver: which destination, what, at which port.
struct HostQuery {
  std::string name;
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const HostQuery&) const = default;
};

class Router {
 public:
  // The table of the configured destinations; no devices yet.
  static ovanti_base::Result<Router> from_config(const Settings& settings, Env env);

  // Takes new rows after an edit; an unchanged network row (same name, host
  // and port) keeps its address and lookup. Yields the addresses that left,
  // or the first filter error with the table unchanged.
  ovanti_base::Result<std::vector<SockAddr>> set_statics(const std::vector<DestRow>& rows);
  // The outcome of a lookup (none: it failed); the new address when it
  // changed.
  std::optional<SockAddr> set_static_addr(std::string_view name, std::optional<SockAddr> found);
  // The same for an outcome looked up from `host`, dropped when the
  // destination has since changed its host: a slow answer for the old host
  // must not land on the new one.
  std::optional<SockAddr> set_lookup(std::string_view name, std::string_view host,
                                     std::optional<SockAddr> found);
  std::vector<HostQuery> static_hostnames() const;
  // Marks every destination named by host as looked up anew ("pending"),
  // so that its next failed lookup is reported again.
  void ask_again();
  std::vector<SockAddr> static_rtp_targets() const;

  // A /zelmor/hub/hello from `sender`: whether the name was known before,
  // or why the hello was refused (a name a device at another address holds,
  // until it says bye or falls silent; a new name once `max_devices` are
  // announced, or once its sender's address holds `max_names_per_sender`;
  // a known name is still refreshed from its own address).
  ovanti_base::Result<bool> hello(const SockAddr& sender, std::span<const ovanti_osc::types::Value> args,
                                  Instant now);
  // The device of the name a hello from `sender` names, when another
  // address holds it: the hello is refused.
  const Device* held_from(const SockAddr& sender, std::span<const ovanti_osc::types::Value> args) const;
  // Notes that such a hello was turned away: true the first time for this
  // sender's address while the device holds its name.
  bool turn_away(const SockAddr& sender, std::span<const ovanti_osc::types::Value> args);
  // A /zelmor/hub/bye from `sender`: the name of the device it removed.
  // Only the address and port that said the device's last hello may say
  // goodbye for it.
  std::optional<std::string> bye(const SockAddr& sender, std::span<const ovanti_osc::types::Value> args);
  // Removes the devices silent for `device_timeout` or longer.
  std::vector<std::string> prune(Instant now);

  // Whether anybody takes this address (a hub-made signal is published only
  // then). Reads only; no allocation.
  bool takes(std::string_view address) const;
  // The first td destination resolved to an IPv4 address other than
  // 0.0.0.0, dotted; empty when none.
  std::string td_ipv4() const;
  std::vector<DeviceInfo> device_infos() const;

  const std::vector<StaticDest>& statics() const { return statics_; }
  // Exchanges the static destinations with another list, for a moment in
  // the state before a switch; nothing is looked up or reset.
  void swap_statics(std::vector<StaticDest>& other) { statics_.swap(other); }
  const std::map<std::string, Device, std::less<>>& devices() const { return devices_; }
  std::uint16_t listen_port() const { return listen_port_; }
  Clock::duration device_timeout() const { return device_timeout_; }

 private:
  Router(const Settings& settings, Env env);
  void mark_loops();
  // Whether sending to this address would reach one of the hub's own ports.
  bool loops_back(const SockAddr& to, bool with_inputs);
  void warn(const std::string& message) const;

  std::vector<StaticDest> statics_;
  Clock::duration device_timeout_;
  std::map<std::string, Device, std::less<>> devices_;
  std::uint16_t listen_port_ = 0;
  std::vector<std::uint16_t> input_ports_;
  Env env_;
  reach::Machine machine_;
};

// An OSC argument as a number: int32, float32, int64 and double as a 32-bit
// float, a boolean as 1 or 0; none for any other case.
std::optional<float> number(const ovanti_osc::types::Value& value);

}  // namespace zelmor::dest_table
