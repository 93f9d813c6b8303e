/*
 * Keeps the table that decides where OSC signals and RTP audio go. Configured rows become
 * StaticDest entries, whose addresses are known at once or arrive later through set_lookup; hellos
 * create or refresh Device entries, which bye and prune remove. Changes to the static rows or
 * their addresses end in mark_loops, so that the hub does not send OSC to its own listen port.
 * Device senders are compared through plain, so that one machine counts as one sender in either
 * address form. Nothing here takes a lock.
 */
#include "ovanti-zelmor/osc/dest_table/router.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/siphash.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/osc/addr/addr.hpp"

namespace zelmor::dest_table {
namespace {

using ovanti_osc::types::Kind;
using ovanti_osc::types::Value;

// Absent modes mean all three origins, but a present, empty list means none, and the destination
// then receives nothing. Testing the words in a fixed order gives a fixed result: "mesh", "run",
// "run" becomes run, mesh. Unknown words are passed over.
std::vector<Origin> modes_of(const std::optional<std::vector<std::string>>& modes) {
  if (!modes) return {Origin::run, Origin::replay, Origin::mesh};
  std::vector<Origin> out;
  auto named = [&](std::string_view word) {
    return std::find(modes->begin(), modes->end(), word) != modes->end();
  };
  if (named("run")) out.push_back(Origin::run);
  if (named("replay")) out.push_back(Origin::replay);
  if (named("mesh")) out.push_back(Origin::mesh);
  return out;
}

// The first entry of `mixes` wins over `mix`; later entries are not read here.
MonitorMix mix_of(const DestRow& row) {
  if (!row.mixes.empty()) return MonitorMix::of(row.mixes.front());
  if (row.mix) return MonitorMix::of(*row.mix);
  return MAIN;
}

std::string loop_reason(std::uint16_t port) {
  return "port " + std::to_string(port) + " is this hub's own OSC port: it would loop back on itself";
}

// A value as debugging output shows it: its case with its content.
std::string debug_value(const Value& v) {
  namespace text = ovanti_base::text;
  switch (v.kind()) {
    case Kind::Int32:
      return "Int32(" + std::to_string(std::get<std::int32_t>(v)) + ")";
    case Kind::Float32:
      return "Float32(" + text::debug_number(std::get<float>(v)) + ")";
    case Kind::Str:
      return "Str(" + text::quoted(std::get<std::string>(v)) + ")";
    case Kind::Blob: {
      std::string out = "Blob([";
      const auto& bytes = std::get<ovanti_osc::types::Bytes>(v);
      for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? ", " : "") + std::to_string(bytes[i]);
      return out + "])";
    }
    case Kind::Int64:
      return "Int64(" + std::to_string(std::get<std::int64_t>(v)) + ")";
    case Kind::Double:
      return "Double(" + text::debug_number(std::get<double>(v)) + ")";
    case Kind::Time:
      return "Time(" + std::to_string(std::get<ovanti_osc::types::Time>(v).raw) + ")";
    case Kind::Bool:
      return std::string("Bool(") + (std::get<bool>(v) ? "true" : "false") + ")";
    case Kind::Nil:
      return "Nil";
  }
  return "Nil";
}

// A hello's number argument as a 32-bit float; none for any other case.
std::optional<float> number_of(std::span<const Value> args, std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  return number(args[i]);
}

// NaN fails the comparisons and is refused. The bound is tested before truncation: 65535.5 is
// refused, while 9000.7 passes and hello cuts it to 9000, so the cast to 16 bits stays in range.
bool usable_port(std::optional<float> port) {
  return port && *port >= 1.0f && *port <= 65535.0f;
}

// A missing or non-string argument gives an empty list and does not refuse the hello. "/a, /b,,"
// gives "/a" and "/b": pieces are trimmed and empty ones dropped.
std::vector<std::string> prefix_list(std::span<const Value> args, std::size_t i) {
  std::vector<std::string> out;
  if (i >= args.size() || args[i].kind() != Kind::Str) return out;
  std::string_view list = std::get<std::string>(args[i]);
  while (true) {
    auto comma = list.find(',');
    auto piece = ovanti_base::text::trim_white_space(list.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// An address as the same machine's own, whatever form it is written in.
IpAddr plain(const IpAddr& ip) {
  // A dual-stack socket may report an IPv4 sender in IPv4-mapped IPv6 form; without this, one
  // machine could count as two.
  return ip.mapped_v4().value_or(ip);
}

}  // namespace

MonitorMix MonitorMix::of(std::string_view text) {
  return MonitorMix{std::string(ovanti_base::text::trim_white_space(text))};
}

// An explicit `send` wins even when the row lacks that target, so sends_osc and sends_rtp test the
// target again. Port 7000 with RTP port 5004 and no `send` gives both; the RTP port alone gives
// audio.
Sends DestRow::effective_send() const {
  if (send) return *send;
  bool osc_target = port != 0 || has_midi;
  bool audio_target = (rtp_port && *rtp_port != 0) || has_audio_out;
  if (osc_target && audio_target) return Sends::both;
  if (audio_target) return Sends::audio;
  return Sends::osc;
}

bool DestRow::sends_osc() const {
  return (port != 0 || has_midi) && effective_send() != Sends::audio;
}

bool DestRow::sends_rtp() const {
  return rtp_port && *rtp_port != 0 && effective_send() != Sends::osc;
}

// A row with `send` audio but no RTP port fails both tests and stays out, even when it has an OSC
// port.
bool DestRow::enters_table() const {
  return enabled && (sends_osc() || sends_rtp());
}

SockAddr midi_addr(std::string_view name) {
  // SipHash-1-3 with zero keys over the name and one 0xFF byte (so that no
  // name is a prefix of another's input), in the discard-only block 100::/64.
  ovanti_base::SipHash13 hasher(0, 0);
  hasher.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  const std::uint8_t end = 0xFF;
  hasher.write(&end, 1);
  const std::uint64_t h = hasher.finish();
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x01;
  // The hash fills the last 8 bytes, highest byte first: the shift is 56 for bytes[8] and 0 for
  // bytes[15]. Bytes 1 to 7 stay zero, which is_midi_addr relies on.
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(h >> (56 - 8 * i));
  return SockAddr{IpAddr::v6(bytes), 0, 0, 0};
}

bool is_midi_addr(const SockAddr& addr) {
  if (addr.ip.is_v4()) return false;
  const auto& bytes = addr.ip.bytes;
  return bytes[0] == 0x01 && std::all_of(bytes.begin() + 1, bytes.begin() + 8, [](std::uint8_t b) { return b == 0; });
}

bool is_ip_literal(std::string_view host) {
  return IpAddr::parse(host).has_value();
}

bool is_localhost(std::string_view host) {
  return ovanti_base::text::equal_ignoring_ascii_case(host, "localhost");
}

// Literals and "localhost" are settled first, so StaticDest::of, which calls this only for those
// two, does not reach the resolver. An empty answer gives none.
std::optional<SockAddr> resolve_host(const std::string& host, std::uint16_t port,
                                     ovanti_platform::host::Host& resolver) {
  if (auto ip = IpAddr::parse(host)) return SockAddr{*ip, port, 0, 0};
  if (is_localhost(host)) return SockAddr{IpAddr::v4(127, 0, 0, 1), port, 0, 0};
  auto answer = resolver.resolve(host, port);
  if (answer.empty()) return std::nullopt;
  auto v4 = std::find_if(answer.begin(), answer.end(), [](const SockAddr& a) { return a.ip.is_v4(); });
  return v4 != answer.end() ? *v4 : answer.front();
}

// The filter is parsed first, so a bad one fails before any warning is logged. The entry starts
// with `loops` false; the Router sets it in mark_loops.
ovanti_base::Result<StaticDest> StaticDest::of(const DestRow& row, const Env& env) {
  auto parsed = filter::Filter::parse(std::span<const std::string>(row.filter));
  if (!parsed)
    return std::unexpected(parsed.error().context("destination " + ovanti_base::text::quoted(row.name)));
  StaticDest d;
  d.name = row.name;
  d.filter = parsed->join(row.subscribe, row.exclude);
  d.host = row.host;
  d.modes = modes_of(row.modes);
  d.rewrites = row.rewrites;
  d.mix = mix_of(row);
  d.sends_rtp = row.sends_rtp();
  d.rtp_port = row.rtp_port.value_or(0);
  d.port = row.port;
  d.sends_osc = row.sends_osc();
  d.midi = row.has_midi;
  d.kind = row.kind;
  // MIDI comes before the host checks because such a row needs no host: its address is made from
  // its name and counts as resolved at once.
  if (row.has_midi) {
    d.addr = midi_addr(row.name);
    d.resolved = true;
    d.lookup = Lookup::ok;
  } else if (ovanti_base::text::trim_white_space(row.host).empty()) {
    if (env.log)
      env.log(LogLevel::warn, "destination " + row.name + ": no host in config; it receives nothing");
    d.lookup = Lookup::no_host;
  } else if (is_ip_literal(row.host) || is_localhost(row.host)) {
    d.addr = resolve_host(row.host, row.port, *env.host);
    d.resolved = d.addr.has_value();
    d.lookup = Lookup::ok;
  } else {
    d.lookup = Lookup::pending;
  }
  return d;
}

// An unresolved or looping destination gets nothing, whatever its filter accepts.
bool StaticDest::receives(std::string_view address, Origin origin) const {
  return sends_osc && resolved && !loops && std::find(modes.begin(), modes.end(), origin) != modes.end() &&
         filter.accepts(address);
}

reach::DestView StaticDest::view() const {
  return reach::DestView{name, host, port, addr, loops, lookup};
}

// The own prefix is tested apart from the filter, so even a filter that accepts everything does
// not echo a device's signals back to it. The prefix ends in "/", so that of a device "cam" does
// not cover the signals of "cam2".
bool Device::receives(std::string_view address) const {
  return !address.starts_with(own_prefix) && filter.accepts(address);
}

// env_ is declared before machine_ and so is initialised first; machine_ reads env_.host, not the
// moved-from parameter. Swapping the two declarations would make it read a member not yet
// constructed.
Router::Router(const Settings& settings, Env env)
    : device_timeout_(settings.device_timeout),
      listen_port_(settings.listen_port),
      input_ports_(settings.input_ports),
      env_(std::move(env)),
      machine_(env_.host) {}

ovanti_base::Result<Router> Router::from_config(const Settings& settings, Env env) {
  // The default must be in place before the Router is built, since the constructor hands the host
  // to machine_ and StaticDest::of dereferences it.
  if (!env.host) env.host = ovanti_platform::host::system_host();
  Router router(settings, std::move(env));
  for (const auto& row : settings.dests) {
    if (!row.enters_table()) continue;
    auto dest = StaticDest::of(row, router.env_);
    if (!dest) return std::unexpected(dest.error());
    router.statics_.push_back(std::move(*dest));
  }
  router.mark_loops();
  return router;
}

void Router::warn(const std::string& message) const {
  if (env_.log) env_.log(LogLevel::warn, message);
}

// machine_ is asked about the address only when the port matches. A listen_port_ of 0 means there
// is none, so it matches no target. Devices are also checked against the input ports; mark_loops
// checks configured destinations against the listen port alone.
bool Router::loops_back(const SockAddr& to, bool with_inputs) {
  if (listen_port_ == 0 && (!with_inputs || input_ports_.empty())) return false;
  bool own_port =
      (listen_port_ != 0 && to.port == listen_port_) ||
      (with_inputs && std::find(input_ports_.begin(), input_ports_.end(), to.port) != input_ports_.end());
  return own_port && machine_.is_local(to.ip);
}

void Router::mark_loops() {
  for (auto& d : statics_) {
    bool loops = listen_port_ != 0 && d.sends_osc && d.resolved && d.addr && d.port == listen_port_ &&
                 loops_back(*d.addr, false);
    // d.loops still holds the old mark here, so the warning comes only when an entry starts to
    // loop, not on each run.
    if (loops && !d.loops) warn("destination " + d.name + ": " + loop_reason(d.port) + "; it is sent no OSC");
    d.loops = loops;
  }
}

// The new list is built aside in `next` and moved in only after every row has parsed, so an error
// halfway leaves statics_ whole.
ovanti_base::Result<std::vector<SockAddr>> Router::set_statics(const std::vector<DestRow>& rows) {
  std::vector<StaticDest> next;
  for (const auto& row : rows) {
    if (!row.enters_table()) continue;
    auto dest = StaticDest::of(row, env_);
    if (!dest) return std::unexpected(dest.error());
    // MIDI rows already have their address. For other rows the copy keeps sending going without a
    // new lookup; a changed host or port starts afresh.
    if (!row.has_midi) {
      auto same = std::find_if(statics_.begin(), statics_.end(), [&](const StaticDest& old) {
        return !old.midi && old.name == row.name && old.host == row.host && old.port == row.port;
      });
      if (same != statics_.end()) {
        dest->addr = same->addr;
        dest->resolved = same->resolved;
        // Carrying the old mark over keeps mark_loops from warning again about a destination that
        // was already looping.
        dest->loops = same->loops;
        dest->lookup = same->lookup;
      }
    }
    next.push_back(std::move(*dest));
  }
  // Must run before statics_ is replaced. An address shared by two old entries is listed once, and
  // not at all while a resolved new entry still uses it.
  std::vector<SockAddr> left;
  for (const auto& old : statics_) {
    if (!old.resolved || !old.addr) continue;
    bool kept = std::any_of(next.begin(), next.end(),
                            [&](const StaticDest& d) { return d.resolved && d.addr == old.addr; });
    if (!kept && std::find(left.begin(), left.end(), *old.addr) == left.end()) left.push_back(*old.addr);
  }
  statics_ = std::move(next);
  mark_loops();
  return left;
}

// A failed lookup marks the entry but keeps its last address, so a destination that was resolved
// is still sent to. An unknown name and an unchanged address also give none, so the caller cannot
// tell failure from the result alone.
std::optional<SockAddr> Router::set_static_addr(std::string_view name, std::optional<SockAddr> found) {
  auto it =
      std::find_if(statics_.begin(), statics_.end(), [&](const StaticDest& d) { return d.name == name; });
  if (it == statics_.end()) return std::nullopt;
  if (!found) {
    it->lookup = Lookup::failed;
    return std::nullopt;
  }
  it->lookup = Lookup::ok;
  if (it->resolved && it->addr == found) return std::nullopt;
  it->addr = found;
  it->resolved = true;
  // The old or the new address may be this machine's own, so the marks are worked out again.
  mark_loops();
  return found;
}

// MIDI entries are passed over too, since their address comes from their name. `host` is compared
// exactly as written, case included.
std::optional<SockAddr> Router::set_lookup(std::string_view name, std::string_view host,
                                           std::optional<SockAddr> found) {
  auto it =
      std::find_if(statics_.begin(), statics_.end(), [&](const StaticDest& d) { return d.name == name; });
  if (it == statics_.end() || it->midi || it->host != host) return std::nullopt;
  return set_static_addr(name, found);
}

// Picks the same entries as static_hostnames: one marked pending here without a query there would
// have no answer to end it. The address stays, so sending goes on meanwhile.
void Router::ask_again() {
  for (auto& d : statics_) {
    if (d.lookup == Lookup::no_host || d.midi || ovanti_base::text::trim_white_space(d.host).empty() ||
        is_ip_literal(d.host))
      continue;
    d.lookup = Lookup::pending;
  }
}

std::vector<HostQuery> Router::static_hostnames() const {
  std::vector<HostQuery> out;
  for (const auto& d : statics_) {
    if (d.lookup == Lookup::no_host || d.midi || ovanti_base::text::trim_white_space(d.host).empty() ||
        is_ip_literal(d.host))
      continue;
    out.push_back(HostQuery{d.name, d.host, d.port});
  }
  return out;
}

// Audio goes to the IP found for the host but to rtp_port, so addr's own port is dropped.
std::vector<SockAddr> Router::static_rtp_targets() const {
  std::vector<SockAddr> out;
  for (const auto& d : statics_) {
    if (d.resolved && d.sends_rtp && d.addr) out.push_back(SockAddr{d.addr->ip, d.rtp_port, 0, 0});
  }
  return out;
}

// The arguments are name, port, subscribed prefixes, excluded prefixes and RTP port, in that
// order; only the first two are required. The table is not touched until every check has passed,
// so a refused hello does not refresh last_seen.
ovanti_base::Result<bool> Router::hello(const SockAddr& sender, std::span<const Value> args, Instant now) {
  namespace text = ovanti_base::text;
  if (args.empty() || args[0].kind() != Kind::Str || std::get<std::string>(args[0]).empty()) {
    std::string shown = args.empty() ? "None" : "Some(" + debug_value(args[0]) + ")";
    return ovanti_base::fail("hello without a device name: " + shown);
  }
  const std::string& device = std::get<std::string>(args[0]);
  // Any host on the network chooses the name, and the hub writes it into its
  // log and makes its devices' addresses of it: a line break would forge log
  // lines, a "/" would speak under another device's or the hub's own
  // addresses.
  if (device.size() > max_device_name)
    return ovanti_base::fail("hello named " + text::quoted(text::excerpt(device)) +
                             ": a device name is at most " + std::to_string(max_device_name) +
                             " bytes; this one has " + std::to_string(device.size()));
  // From here on the name is short enough to quote whole; the length check had to cut it with
  // excerpt.
  if (!text::printable(device))
    return ovanti_base::fail("hello named " + text::quoted(device) +
                             ": a device name is UTF-8 text without control characters");
  if (device.find('/') != std::string::npos)
    return ovanti_base::fail("hello named " + text::quoted(device) + ": a device name holds no \"/\"");
  if (addr::refuses_device(device))
    return ovanti_base::fail("hello named " + text::quoted(device) +
                             ": that name is reserved for the hub's own signals");
  // A name is its device's until it says bye or falls silent: another
  // machine (or a stranger on the network) announcing it would take the
  // device's stream.
  if (const Device* holder = held_from(sender, args)) {
    return ovanti_base::fail("hello named " + text::quoted(device) + ": the name is held by the device at " +
                             holder->addr.to_string() + " until it says bye or is silent for " +
                             text::duration(device_timeout_));
  }
  auto port = number_of(args, 1);
  if (!usable_port(port)) {
    std::string shown = port ? "Some(" + text::debug_number(*port) + ")" : "None";
    return ovanti_base::fail("hello from " + device + " without a usable port: " + shown);
  }
  // The device is reached at the IP its hello came from and the port it names. The port it sent
  // from is kept in said_from, for bye.
  SockAddr at{sender.ip, static_cast<std::uint16_t>(std::trunc(*port)), 0, 0};
  // A device announced at one of the hub's own ports would be sent the
  // hub's signals by the hub itself, forever.
  if (loops_back(at, true)) {
    std::string why = "hello from " + device + ": " + at.to_string() +
                      " is one of this hub's own OSC ports: it would loop back on itself";
    warn(why);
    return ovanti_base::fail(why);
  }
  const auto known = devices_.find(device);
  const IpAddr from = plain(sender.ip);
  // A refresh skips the count: a sender holding 16 names can renew each of them, but its 17th is
  // refused.
  if (known == devices_.end() || plain(known->second.addr.ip) != from) {
    const auto held = std::count_if(devices_.begin(), devices_.end(),
                                    [&](const auto& entry) { return plain(entry.second.addr.ip) == from; });
    if (static_cast<std::size_t>(held) >= max_names_per_sender) {
      return ovanti_base::fail("hello from " + device + ": " + from.to_string() + " already holds " +
                               std::to_string(max_names_per_sender) +
                               " device names, the most one sender may; a new name waits until one leaves");
    }
  }
  // A full table still accepts refreshes of the names it holds.
  if (devices_.size() >= max_devices && known == devices_.end()) {
    return ovanti_base::fail("hello from " + device + ": the hub already serves " +
                             std::to_string(max_devices) +
                             " devices, its most; a new name waits until one leaves");
  }
  // A missing or unusable RTP port does not refuse the hello; it is stored as 0.
  auto rtp = number_of(args, 4);
  Device d;
  d.name = device;
  d.filter = filter::Filter{}.join(prefix_list(args, 2), prefix_list(args, 3));
  d.own_prefix = "/zelmor/local/dev/" + addr::normalise(device) + "/";
  d.last_seen = now;
  d.addr = at;
  d.rtp_port = usable_port(rtp) ? static_cast<std::uint16_t>(std::trunc(*rtp)) : 0;
  d.said_from = SockAddr{from, sender.port, 0, 0};
  // The hello replaces the whole Device, so this list must be moved over first; otherwise
  // turn_away would report the same addresses again after each refresh. Filters are not carried
  // over: prefixes left out of a later hello are gone.
  if (known != devices_.end()) d.turned_away = std::move(known->second.turned_away);
  auto [it, fresh] = devices_.insert_or_assign(device, std::move(d));
  return !fresh;
}

// Only the IP is compared, so a device that restarts on another source port can renew its name.
// The pointer leads into devices_ and is valid until that entry is erased.
const Device* Router::held_from(const SockAddr& sender, std::span<const Value> args) const {
  if (args.empty() || args[0].kind() != Kind::Str) return nullptr;
  const auto known = devices_.find(std::get<std::string>(args[0]));
  if (known == devices_.end() || plain(known->second.addr.ip) == plain(sender.ip)) return nullptr;
  return &known->second;
}

// held_from has checked the argument and found the entry, so the find below cannot miss. The list
// goes when the entry does, so after a bye or prune an address can be reported again.
bool Router::turn_away(const SockAddr& sender, std::span<const Value> args) {
  if (!held_from(sender, args)) return false;
  Device& holder = devices_.find(std::get<std::string>(args[0]))->second;
  const IpAddr from = plain(sender.ip);
  if (holder.turned_away.size() >= max_turned_away ||
      std::find(holder.turned_away.begin(), holder.turned_away.end(), from) != holder.turned_away.end())
    return false;
  holder.turned_away.push_back(from);
  return true;
}

std::optional<std::string> Router::bye(const SockAddr& sender, std::span<const Value> args) {
  if (args.empty() || args[0].kind() != Kind::Str) return std::nullopt;
  auto it = devices_.find(std::get<std::string>(args[0]));
  if (it == devices_.end()) return std::nullopt;
  // Anybody could otherwise unplug any device by naming it, any program on
  // the device's machine included.
  if (it->second.said_from != SockAddr{plain(sender.ip), sender.port, 0, 0}) return std::nullopt;
  // Copied first, because erase destroys the key.
  std::string gone = it->first;
  devices_.erase(it);
  return gone;
}

std::vector<std::string> Router::prune(Instant now) {
  std::vector<std::string> gone;
  for (auto it = devices_.begin(); it != devices_.end();) {
    // A last_seen later than `now` counts as no silence. The limit itself is out: with 3000 ms,
    // 2999 stays and 3000 goes.
    auto silent = std::max<Clock::duration>(now - it->second.last_seen, Clock::duration::zero());
    if (silent >= device_timeout_) {
      gone.push_back(it->first);
      it = devices_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

// Looser than StaticDest::receives: origin, resolution and loop marks are not looked at, so a
// destination still waiting for its lookup counts. Entries sent only RTP do not.
bool Router::takes(std::string_view address) const {
  for (const auto& d : statics_)
    if (d.sends_osc && d.filter.accepts(address)) return true;
  for (const auto& [name, d] : devices_)
    if (d.receives(address)) return true;
  return false;
}

std::string Router::td_ipv4() const {
  for (const auto& d : statics_) {
    if (d.kind == DestKind::td && d.resolved && d.addr && d.addr->ip.is_v4() && !d.addr->ip.is_unspecified())
      return d.addr->ip.to_string();
  }
  return {};
}

// The rows come out sorted by name, the map's order.
std::vector<DeviceInfo> Router::device_infos() const {
  std::vector<DeviceInfo> out;
  for (const auto& [name, d] : devices_)
    out.push_back(DeviceInfo{name, d.filter.rules(), d.addr, d.rtp_port});
  return out;
}

// Large integers are rounded: a float holds whole numbers exactly up to 16777216, so 16777217
// becomes 16777216. Port numbers are far below that.
std::optional<float> number(const Value& v) {
  switch (v.kind()) {
    case Kind::Int32:
      return static_cast<float>(std::get<std::int32_t>(v));
    case Kind::Float32:
      return std::get<float>(v);
    case Kind::Int64:
      return static_cast<float>(std::get<std::int64_t>(v));
    case Kind::Double:
      return static_cast<float>(std::get<double>(v));
    case Kind::Bool:
      return std::get<bool>(v) ? 1.0f : 0.0f;
    default:
      return std::nullopt;
  }
}

}  // namespace zelmor::dest_table
