// The router loop's way of a message: from an input, a generator or a
// replay through admission, the delay tapes and the destinations' rules to
// the bytes sent.
#include "ovanti-zelmor/live/router/loop/hub.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/osc/bundles/bundles.hpp"
#include "ovanti-zelmor/midi/midi_out/clock.hpp"
#include "ovanti-zelmor/takes/record/grid.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/live/router/loop/loop_common.hpp"

namespace zelmor::router {

using namespace loop_detail;

namespace {

// The address segment after `family` up to the next "/"; none when no "/"
// follows it.
std::optional<std::string_view> device_segment(std::string_view address, std::string_view family) {
  if (!address.starts_with(family)) return std::nullopt;
  std::string_view rest = address.substr(family.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return rest.substr(0, slash);
}

// Buffers kept from turn to turn are small: one that a rare large message
// grew is let go rather than kept for every turn after.
constexpr std::size_t kept_buffer = 4096;

void release_large(std::vector<Bytes>& buffers, std::size_t used) {
  for (std::size_t i = 0; i < used; ++i)
    if (buffers[i].capacity() > kept_buffer) Bytes().swap(buffers[i]);
}

}  // namespace

// Sent whether or not anyone watches: a preview answers from what the hub
// has seen, whoever asks and whenever.
void Loop::publish_seen(Instant now) {
  seen_at_ = now;
  event::SeenAddrs changes = seen_.changes(now);
  if (!changes.changed.empty() || !changes.evicted.empty()) setup_.console->tap->control(std::move(changes));
}

void Loop::live(const Message& message, const std::string& address, const Origin& origin,
                std::string_view channel, std::uint32_t key, Instant at) {
  if (address.starts_with("/zelmor/hub/")) return;
  const std::uint64_t ts = us_of(at);
  const float value = live_value(message.args);
  seen_.note(address, ts, value, std::holds_alternative<FromHub>(origin) ? 2 : 1);
  Tap& tap = *setup_.console->tap;
  tap.note_activity(key, ts);
  // The window's ring asks for what it wants itself; closed, it wants nothing.
  if (const auto* rings = tap.rings(); rings != nullptr && rings->osc.wants(address)) {
    zelmor_api::frames::OscFrame frame;
    frame.address = address;
    frame.t_us = ts;
    frame.key = {key};
    frame.value = value;
    rings->osc.publish(std::move(frame));
  }
  if (tap.pages() == 0) return;
  if (addr::is_hub_made(address)) {
    tap.send(event::Midi{ts, address, value, local_id(channel)});
    return;
  }
  const auto& watch = setup_.console->watch;
  if (!watch || watch->empty() || (!watch->contains("*") && !watch->contains(address))) return;
  std::string src;
  if (const auto* net = std::get_if<FromNet>(&origin)) {
    src = net->sender.to_string();
  } else if (std::holds_alternative<FromHub>(origin)) {
    src = "hub";
  } else if (std::holds_alternative<FromMesh>(origin)) {
    src = "mesh";
  } else {
    src = "take";
  }
  tap.send(event::Osc{ts, address, value, std::move(src), local_id(channel)});
}

void Loop::inbound(const osc_in::Inbound& packet, Instant at) {
  std::optional<Instant> arrived;
  if (packet.arrived_ns != 0) arrived = ovanti_time::HostTime{packet.arrived_ns}.instant();
  for (const auto& timed : packet.packet.messages()) {
    switch_by(at);
    net(packet.from, *timed.message, std::nullopt, at, arrived);
  }
}

void Loop::net(const SockAddr& sender, const Message& message, std::optional<std::size_t> claimed, Instant at,
               std::optional<Instant> arrived) {
  ++stats_.in;
  const std::string& address = message.address;
  states_dirty_ = true;
  if (address == "/zelmor/hub/bye") {
    if (auto name = router_.bye(sender, message.args)) {
      logger::info(hub_target, "device {} said bye", *name);
      registration_changed();
    }
  }
  if (address == "/zelmor/hub/hello") {
    // A known device as it was, but for when it was last heard: a hello that
    // moves it (another port, other prefixes) is a registration change the
    // plane must hear of, one that repeats it is not.
    const auto device_now = [&]() -> std::optional<dest_table::Device> {
      if (message.args.empty() || message.args[0].kind() != Kind::Str) return std::nullopt;
      auto found = router_.devices().find(std::get<std::string>(message.args[0]));
      if (found == router_.devices().end()) return std::nullopt;
      dest_table::Device device = found->second;
      device.last_seen = {};
      return device;
    };
    const std::optional<dest_table::Device> was = device_now();
    auto known = router_.hello(sender, message.args, at);
    if (!known) {
      // A name another address holds is said once per stranger while its
      // device stays; every other refusal at most once a minute per sender.
      const bool held = router_.held_from(sender, message.args) != nullptr;
      auto said = held ? logger::Hush::Said{router_.turn_away(sender, message.args), 0}
                       : stats_.hush.say("hello " + sender.ip.to_string(), at);
      if (said.let_through) {
        logger::warn(hub_target, "bad hello from {}: {}{}", sender.to_string(), known.error().to_string(),
                     said.suffix());
      }
    } else if (*known) {
      if (device_now() != was)
        registration_changed();
      else
        sync_rtp();
    } else if (!message.args.empty() && message.args[0].kind() == Kind::Str) {
      auto found = router_.devices().find(std::get<std::string>(message.args[0]));
      if (found != router_.devices().end()) {
        logger::info(hub_target, "device {} registered at {}", found->first, found->second.addr.to_string());
      }
      registration_changed();
    }
    // Only a hello taken is welcomed: one turned away would otherwise have
    // the hub answer the name's device for a stranger.
    if (known && !message.args.empty() && message.args[0].kind() == Kind::Str) {
      const std::string& name = std::get<std::string>(message.args[0]);
      auto found = router_.devices().find(name);
      if (found != router_.devices().end()) {
        Message welcome("/zelmor/hub/welcome",
                        {Value(static_cast<std::int32_t>(listen_port_)), Value(name), Value(router_.td_ipv4())});
        if (auto bytes = welcome.encode()) queue_bytes(found->second.addr, *bytes);
      }
    }
  }
  constexpr std::string_view action = "/zelmor/action/";
  if (address.starts_with(action)) {
    const std::string_view rest = std::string_view(address).substr(action.size());
    if (setup_.recording && !rest.ends_with("/armed") && !rest.ends_with("/active") &&
        !rest.ends_with("/fire-beat")) {
      const auto input = claimed ? claimed : inputs_.claim(address);
      record_live(message, input ? std::string_view(inputs_.applied.at(*input).name) : std::string_view(),
                  FromNet{sender, arrived}, at);
    }
    osc_action(rest, message, at);
    return;
  }
  if (addr::is_refused_from_net(address)) {
    ++stats_.refused;
    if (stats_.warned.insert(sender) && logger::enabled(logger::Level::Warn, hub_target)) {
      logger::warn(
          hub_target,
          "refusing {} from {}: only the hub writes /zelmor/local/, /zelmor/mesh/ and /zelmor/hub/ (but "
          "hello, bye)",
          address, sender.to_string());
    }
    return;
  }
  auto input = claimed ? claimed : inputs_.claim(address);
  if (!input) return;
  admit(message, FromNet{sender, arrived}, *input, at);
}

void Loop::generated(const Message& message, Instant at) {
  ++stats_.in;
  std::optional<std::size_t> input;
  if (auto device = device_segment(message.address, "/zelmor/local/midi/")) {
    input = inputs_.by_midi(*device);
  } else if (auto pad = device_segment(message.address, "/zelmor/local/pad/")) {
    input = inputs_.by_pad(*pad);
  }
  admit(message, FromHub{}, input.value_or(0), at);
}

void Loop::replayed(const Message& message, std::optional<std::uint32_t> key, Instant at) {
  ++stats_.in;
  // The command line's replay sends its take's messages plain: they are the
  // hub's signals, routed as a take's on the hub's own entry.
  if (!key) {
    route(message, FromTake{0}, 0, at);
    return;
  }
  // A keyed one plays on its replay's channel: a key no replay channel has
  // (a replay stopped meanwhile, a live channel's key) drops it.
  const std::optional<std::size_t> input = inputs_.by_key(*key);
  if (!input) return;
  const zelmor::inputs::Applied& entry = inputs_.applied[*input];
  if (entry.hub == 0) return;
  // Beside live, its addresses carry the take's tag on their device segment.
  const auto playing = std::ranges::find_if(sync_->replays, [&](const Playing& p) { return p.number == entry.hub; });
  if (playing != sync_->replays.end() && playing->beside) {
    if (auto marked = addr::beside(message.address, *playing->beside)) {
      admit(Message(std::move(*marked), message.args), FromTake{*input}, *input, at);
      return;
    }
  }
  admit(message, FromTake{*input}, *input, at);
}

void Loop::admit(const Message& message, const Origin& origin, std::size_t input, Instant at) {
  // What a message routed here sets off can be admitted before it is done
  // (a knob that a mapping turns): each depth writes over a list of its own.
  if (admit_depth_ == admitted_.size()) admitted_.push_back(std::make_unique<std::vector<Message>>());
  std::vector<Message>& out = *admitted_[admit_depth_];
  const zelmor::inputs::Admission admission = inputs_.applied.at(input).entry.admit_into(message, out);
  if (admission == zelmor::inputs::Admission::as_is) {
    route(message, origin, input, at);
  } else if (admission == zelmor::inputs::Admission::replaced) {
    ++admit_depth_;
    for (const Message& m : out) route(m, origin, input, at);
    --admit_depth_;
  }
}

bool Loop::replaced(std::string_view channel) const {
  return !channel.empty() &&
         std::ranges::any_of(replaced_, [&](const auto& r) { return r.first == channel; });
}

void Loop::route(const Message& message, const Origin& origin, std::size_t input, Instant at) {
  constexpr std::string_view action = "/zelmor/action/";
  const bool replayed = std::holds_alternative<FromTake>(origin);
  if (replayed && message.address.starts_with(action)) {
    osc_action(std::string_view(message.address).substr(action.size()), message, at);
    return;
  }
  std::optional<std::string> twin;
  if (std::holds_alternative<FromNet>(origin)) twin = addr::twin(message.address);
  const zelmor::inputs::Applied& entry = inputs_.applied.at(input);
  // The hub's own entry names a MIDI device's or a pad's signals by their
  // device segment.
  std::string_view channel = entry.name;
  if (input == 0) {
    if (auto device = device_segment(message.address, "/zelmor/local/midi/")) channel = *device;
    else if (auto pad = device_segment(message.address, "/zelmor/local/pad/")) channel = *pad;
  }
  // What a take plays back is no live signal: it is neither recorded again,
  // nor shared with the mesh, nor fed to the mappings of live inputs.
  MappedSends mapped;
  if (!replayed) {
    if (setup_.recording && !message.address.starts_with("/zelmor/hub/") &&
        (!addr::is_canonical(message.address) || takes::midi_unit(message.address) ||
         message.address.starts_with("/zelmor/local/pad/"))) {
      record_live(message, channel, origin, at);
    }
    // A live channel a playing replay stands in for is recorded and goes no
    // further.
    if (replaced(channel)) return;
    share(message, twin ? std::string_view(*twin) : std::string_view(message.address), at);
    mapped = engine_route(message, origin, input, entry.name, at);
  }
  if (setup_.console) live(message, twin ? *twin : message.address, origin, entry.name, entry.key, at);
  // Live video parameters bound to the address, whatever the signal's origin.
  // A device's short address reaches a drive named by its canonical twin and
  // one named by the address as the device sends it: also when a take plays
  // it back, as it was sent.
  if (!message.args.empty()) {
    if (auto value = numeric(message.args[0])) {
      std::optional<std::string> replayed_twin;
      if (replayed) replayed_twin = addr::twin(message.address);
      const std::optional<std::string>& named = twin ? twin : replayed_twin;
      write_osc(named ? *named : message.address, *value);
      if (named) write_osc(message.address, *value);
    }
  }
  Tape& tape = tape_of(entry.key);
  // The channel's offset is how late its signals arrive: the aligned readers
  // take it off their delay, so they leave at the alignment latency in all.
  tape.tape.upstream().set(ovanti_base::Duration::from_millis(entry.offset_ms));
  const std::uint64_t stamp = host_ns(at);
  // Copied into the slot, whose buffers a message of the same shape reuses.
  // A full tape counts its own loss, which the report adds.
  tape.tape.write(stamp, ++seq_, [&](Unit& unit) {
    unit.message.address.assign(twin ? *twin : message.address);
    unit.message.args = message.args;
    unit.dest.reset();
    unit.replayed = replayed;
  });
  // What the channel's mapping rows send waits on its tape with it, so that
  // it leaves with the signal that caused it for each kind of destination.
  for (auto& [dest, sent] : mapped) {
    tape.tape.write(stamp, ++seq_, [&](Unit& unit) {
      unit.message = std::move(sent);
      unit.dest = std::move(dest);
      unit.replayed = replayed;
    });
  }
  // A signal with no delay for some destinations leaves for them this turn.
  for (std::size_t reader = 0; reader < 3; ++reader) read_due(tape, reader, stamp);
}

void Loop::read_due(Tape& tape, std::size_t reader, std::uint64_t host_now) {
  tape.tape.read_due(reader, host_now, [&](const Unit& unit, std::uint64_t stamp) {
    deliver_where(unit, reader, false, stamp);
  });
}

void Loop::release_all(Instant now) {
  release_peers(now);
  const std::uint64_t host_now = host_ns(now);
  // Across channels in due order; signals due together leave in the order
  // they were written, then by channel key.
  for (std::size_t reader = 0; reader < 3; ++reader) {
    while (true) {
      Tape* first = nullptr;
      std::uint64_t first_due = 0, first_seq = 0;
      for (Tape& t : tapes_) {
        const auto due = t.tape.next_due(reader);
        if (!due || *due > host_now) continue;
        const std::uint64_t seq = t.tape.next_slot(reader)->seq;
        if (!first || *due < first_due ||
            (*due == first_due && (seq < first_seq || (seq == first_seq && t.key < first->key)))) {
          first = &t;
          first_due = *due;
          first_seq = seq;
        }
      }
      if (!first) break;
      first->tape.read_one(
          reader, [&](const Unit& unit, std::uint64_t stamp) { deliver_where(unit, reader, false, stamp); });
    }
  }
}

int Loop::timing_class(config::DestKind kind, std::string_view name) const {
  switch (kind) {
    case config::DestKind::engine:
    case config::DestKind::monitor: return 0;
    case config::DestKind::td: return 1;
    case config::DestKind::device: {
      auto f = sync_->follow.find(name);
      return f != sync_->follow.end() && f->second == config::DeviceFollow::music ? 1 : 2;
    }
  }
  return 1;
}

namespace {
config::DestKind config_kind(dest_table::DestKind k) {
  switch (k) {
    case dest_table::DestKind::engine: return config::DestKind::engine;
    case dest_table::DestKind::td: return config::DestKind::td;
    case dest_table::DestKind::monitor: return config::DestKind::monitor;
    case dest_table::DestKind::device: return config::DestKind::device;
  }
  return config::DestKind::td;
}
}  // namespace

void Loop::queue_bytes(const SockAddr& to, const Bytes& bytes) {
  queue_slot(to).assign(bytes.begin(), bytes.end());
}

Bytes& Loop::queue_slot(const SockAddr& to) { return dest_state_[to].next(); }

void Loop::deliver_where(const Unit& unit, std::size_t reader, bool peer, std::uint64_t stamp_ns) {
  const Message& message = unit.message;
  const dest_table::Origin mode = peer            ? dest_table::Origin::mesh
                                  : unit.replayed ? dest_table::Origin::replay
                                                  : dest_table::Origin::run;
  const auto takes_here = [&](config::DestKind kind, std::string_view name, std::string_view mix) {
    return (peer ? peer_class(kind, name, mix) : timing_class(kind, name)) == static_cast<int>(reader);
  };
  static const std::vector<zelmor::inputs::Rule> no_rules;
  // Encoded into `encoded_` by the first destination that takes it as it is.
  bool encoded = false;
  bool unencodable = false;
  auto warn_unencodable = [&](const std::string& line) {
    auto said = stats_.hush.say(std::string("unencodable"), Clock::now());
    if (said.let_through) logger::warn(hub_target, "{}{}", line, said.suffix());
  };
  // What the hub makes on the way out, a rewrite's address or a mapping's
  // send, is seen as made by it.
  const auto note_made = [&](const Message& made) {
    if (!setup_.console) return;
    const std::uint64_t at_us = stamp_ns != 0 ? us_at(stamp_ns) : us_of(Clock::now());
    seen_.note(made.address, at_us, live_value(made.args), 2);
  };
  auto send_to = [&](const SockAddr& to, const std::vector<zelmor::inputs::Rule>& rules) {
    if (!rules.empty()) {
      if (auto rewritten = zelmor::inputs::rewrite(rules, message.address, message.args)) {
        for (const Message& m : *rewritten) {
          if (m.address != message.address) note_made(m);
          auto written = m.encode_into(encoded_);
          if (!written) {
            warn_unencodable(fmt::format("unencodable rewrite {} → {}: {}", message.address, m.address,
                                         ovanti_osc::types::text(written.error())));
            continue;
          }
          queue_bytes(to, encoded_);
          // The buffer now holds the rewrite, not the message as it came.
          encoded = false;
        }
        return true;
      }
    }
    if (!encoded) {
      auto written = message.encode_into(encoded_);
      if (!written) {
        warn_unencodable(
            fmt::format("unencodable message {}: {}", message.address, ovanti_osc::types::text(written.error())));
        unencodable = true;
        return false;
      }
      encoded = true;
    }
    queue_bytes(to, encoded_);
    return true;
  };
  if (unit.dest) {
    for (const auto& s : router_.statics()) {
      if (s.name != *unit.dest) continue;
      if (!s.sends_osc || !s.resolved || s.loops || !s.addr) return;
      // A destination out of the mode the signal is of is sent nothing, a
      // mapping's send included.
      if (std::ranges::find(s.modes, mode) == s.modes.end()) return;
      if (timing_class(config_kind(s.kind), s.name) != static_cast<int>(reader)) return;
      note_made(message);
      if (auto written = message.encode_into(encoded_); !written) {
        warn_unencodable(fmt::format("unencodable mapping send {} to {}: {}", message.address, s.name,
                                     ovanti_osc::types::text(written.error())));
        return;
      }
      queue_bytes(*s.addr, encoded_);
      return;
    }
    return;
  }
  const auto& statics = router_.statics();
  for (std::size_t i = 0; i < statics.size(); ++i) {
    const auto& s = statics[i];
    if (!s.addr || !s.receives(message.address, mode)) continue;
    if (!takes_here(config_kind(s.kind), s.name, s.mix.name)) continue;
    if (!send_to(*s.addr, i < dest_rules_.size() ? dest_rules_[i] : no_rules) && unencodable) return;
  }
  for (const auto& [name, device] : router_.devices()) {
    if (!device.receives(message.address)) continue;
    if (!takes_here(config::DestKind::device, name, "main")) continue;
    if (!send_to(device.addr, no_rules) && unencodable) return;
  }
}

void Loop::device_failed(const SockAddr& to, int error, Instant now) {
  std::string name = to.to_string();
  for (const auto& [n, d] : router_.devices()) {
    if (d.addr == to) name = n;
  }
  auto said = stats_.hush.say("device " + name, now);
  if (said.let_through) {
    std::string reason = error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS ? "send buffer full; dropped"
                                                                                     : reach::describe(error, to);
    logger::warn(hub_target, "device {} ({}): {}{}", name, to.to_string(), reason, said.suffix());
  }
}

void Loop::send_to_devices(Instant now) {
  DeviceSends& d = device_sends_;
  const std::size_t n = d.sends.size();
  d.headers.resize(n);
  d.iovecs.resize(n);
  d.names.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const DeviceSends::Send& send = d.sends[i];
    const Bytes& datagram = send.outgoing->datagrams[send.datagram];
    d.iovecs[i] = iovec{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
    msghdr& h = d.headers[i].msg_hdr;
    h = msghdr{};
    h.msg_name = &d.names[i];
    h.msg_namelen = send.to->to_native(d.names[i]);
    h.msg_iov = &d.iovecs[i];
    h.msg_iovlen = 1;
  }
  // Each call sends from the first datagram not yet sent; one that fails
  // ends a call, and its error is the next call's own: it is told, and the
  // rest go on.
  for (std::size_t i = 0; i < n;) {
    const int sent = ::sendmmsg(send_fd_, &d.headers[i], static_cast<unsigned>(n - i), 0);
    if (sent > 0) {
      i += static_cast<std::size_t>(sent);
      continue;
    }
    const int error = errno;
    d.sends[i].outgoing->failed = true;
    device_failed(*d.sends[i].to, error, now);
    ++i;
  }
  d.sends.clear();
}

void Loop::deliver() {
  const Instant now = Clock::now();
  for (auto& [to, outgoing] : dest_state_) {
    if (outgoing.count == 0) continue;
    if (dest_table::is_midi_addr(to)) {
      // A MIDI destination's output takes the turn's packets whole; a full
      // or stopped one drops them, the queue of an output gone is dropped
      // silently, and the router never waits.
      midi_out::Output* output = midi_outputs_->at(to);
      const std::size_t n = outgoing.count;
      outgoing.packets.resize(n);
      if (output && output->send(std::move(outgoing.packets))) stats_.out += n;
      outgoing.packets.clear();
      outgoing.count = 0;
      continue;
    }
    bool configured = false;
    for (const auto& s : router_.statics()) {
      if (s.resolved && s.addr && *s.addr == to) {
        configured = true;
        break;
      }
    }
    outgoing.failed = false;
    const std::size_t datagrams = bundles::pack_into(outgoing.queued(), max_packet_, outgoing.datagrams);
    if (!configured) {
      // Announced devices' datagrams leave together, below.
      for (std::size_t d = 0; d < datagrams; ++d) device_sends_.sends.push_back({&to, &outgoing, d});
      continue;
    }
    auto& conn = reach_[to];
    if (!conn) conn = std::make_unique<reach::Conn>(to, router_log());
    for (std::size_t d = 0; d < datagrams; ++d)
      if (!conn->send(outgoing.datagrams[d], now)) outgoing.failed = true;
  }
  // The turn's datagrams to every announced device with as few system
  // calls as the socket takes them in.
  if (!device_sends_.sends.empty()) send_to_devices(now);
  for (auto& [to, outgoing] : dest_state_) {
    if (outgoing.count == 0) continue;
    if (outgoing.failed) {
      ++stats_.failed_rounds;
    } else {
      stats_.out += outgoing.count;
    }
    release_large(outgoing.packets, outgoing.count);
    release_large(outgoing.datagrams, outgoing.datagrams.size());
    outgoing.count = 0;
  }
  if (dest_state_.size() >= 65) dest_state_.clear();
}

}  // namespace zelmor::router
