/*
 * Runs the command-line clients on plain UDP sockets: two endless receivers that print a report
 * about once a second, an endless 60 Hz sender, and two one-shot printers of a stream description.
 * Hub and destination text goes through `resolve_hub` first, so a bad address ends a command
 * before it opens a socket. The endless commands return only when their setup fails; once in their
 * loop they run until the process ends. `listen` with audio is the one that starts a second
 * thread, and that thread and the report loop share nothing but the atomics of `RtpStats`.
 */
#include "ovanti-zelmor/cmd/clients.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/fd.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-osc/recv.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/osc/bundles/bundles.hpp"
#include "ovanti-zelmor/cmd/rtp.hpp"
#include "ovanti-zelmor/shell/fake/fake.hpp"

namespace zelmor::cmd {

using ovanti_base::Error;
using ovanti_base::Result;
using ovanti_osc::recv::Listener;
using ovanti_platform::host::SockAddr;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Flushed after each write, so a report shows at once even when standard output is a pipe. A
// failed write is not reported here; stdio keeps its error flag set, and `flushed_stdout` in main
// reads that flag once a command has returned.
void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
void err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using ovanti_base::Fd;

// Port 0 lets the kernel choose a free port, which `local_port` can then read back. The system's
// reason is turned into an `Error` before `socket` goes out of scope, so closing cannot overwrite
// `errno` first.
Result<Fd> bind_udp(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  Fd socket(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(Error::from_errno(errno).context(fmt::format("bind 0.0.0.0:{}", port)));
  }
  return socket;
}

// Reads the port as IPv4, which holds for the sockets `bind_udp` makes. The address starts zeroed,
// so a failed query gives 0.
std::uint16_t local_port(const Fd& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void send_to(const Fd& socket, const SockAddr& to, std::span<const std::uint8_t> bytes) {
  sockaddr_storage native{};
  const socklen_t length = to.to_native(native);
  // Nobody listening, a full buffer: the clients keep going.
  [[maybe_unused]] ssize_t n = ::sendto(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                        reinterpret_cast<const sockaddr*>(&native), length);
}

}  // namespace

// Splits at the last colon: "[::1]:9001" gives host "::1" and port "9001", and "stage" first
// becomes "stage:9000". Text with a colon anywhere counts as having its port, so an IPv6 address
// must come with both brackets and port.
Result<SockAddr> resolve_hub(std::string_view text) {
  std::string full(text);
  if (full.find(':') == std::string::npos) full += ":9000";
  std::size_t colon = full.rfind(':');
  std::string host = full.substr(0, colon);
  std::string port = full.substr(colon + 1);
  // `getaddrinfo` takes a numeric IPv6 address without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  // A name that does not exist and a name without addresses get the same short message; other
  // failures keep the resolver's own reason.
  if (status == EAI_NONAME || status == EAI_NODATA || (status == 0 && !found)) {
    if (found) ::freeaddrinfo(found);
    return ovanti_base::fail(fmt::format("no address for {}", text));
  }
  // With `EAI_SYSTEM` the reason is in `errno`, not in the resolver's status.
  if (status != 0) {
    return ovanti_base::fail(
        fmt::format("{}: {}", full, status == EAI_SYSTEM ? ovanti_base::errno_text(errno) : ::gai_strerror(status)));
  }
  // Converted before the list is freed, since `ai_addr` points into that list.
  std::optional<SockAddr> address = SockAddr::from_native(found->ai_addr);
  ::freeaddrinfo(found);
  if (!address) return ovanti_base::fail(fmt::format("no address for {}", text));
  return *address;
}

// ---------------------------------------------------------------------------
// monitor

std::string monitor::value_text(const Message& message) {
  // A message without arguments still gets its row in the table, with an empty value.
  if (message.args.empty()) return "";
  const Value& v = message.args.front();
  // The visit needs the variant itself, hence the cast from `Value` to its storage type.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // A 32-bit integer prints exactly, so 5 is "5". A 64-bit integer or a double is narrowed
        // to float first, so a 64-bit 5 is "5.000" and large values lose digits.
        if constexpr (std::is_same_v<T, std::int32_t>) return fmt::format("{}", x);
        else if constexpr (std::is_same_v<T, float>) return fmt::format("{:.3f}", x);
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          return fmt::format("{:.3f}", static_cast<float>(x));
        } else if constexpr (std::is_same_v<T, bool>) return x ? "1.000" : "0.000";
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, ovanti_osc::types::Bytes>) {
          return fmt::format("Blob([{}])", fmt::join(x, ", "));
        } else if constexpr (std::is_same_v<T, ovanti_osc::types::Time>) return fmt::format("Time({})", x.raw);
        else return "Nil";
      },
      static_cast<const ovanti_osc::types::ValueStorage&>(v));
}

Result<void> monitor::run(std::uint16_t port, const std::optional<std::string>& filter) {
  auto listener = Listener::bind("0.0.0.0", port);
  if (!listener) return std::unexpected(listener.error());
  err(fmt::format("monitoring :{}{}\n", port, filter ? " filter " + *filter : ""));
  // The latest value and sender of one address. `count` covers the time since the last redraw
  // only, while `last` decides when the row disappears.
  struct Row {
    std::string value;
    Clock::time_point last;
    std::string source;
    std::uint64_t count = 0;
    double rate = 0;
  };
  std::map<std::string, Row> rows;  // ascending byte order of the address
  std::uint64_t period_total = 0;
  Clock::time_point redrawn = Clock::now();
  for (;;) {
    // The timeout keeps the loop turning without traffic, so the table still redraws and old rows
    // still go.
    if (auto inbound = listener->recv_timeout(std::chrono::milliseconds(100))) {
      Clock::time_point taken = Clock::now();
      std::string source = inbound->from.to_string();
      for (const auto& timed : inbound->packet.messages()) {
        const Message& message = *timed.message;
        // Counted before the filter, so the bottom line shows everything that came in while the
        // rows show only what matches.
        ++period_total;
        if (filter && !message.address.starts_with(*filter)) continue;
        Row& row = rows[message.address];
        row.value = value_text(message);
        row.last = taken;
        row.source = source;
        ++row.count;
      }
    }
    Clock::time_point now = Clock::now();
    if (now - redrawn < std::chrono::seconds(1)) continue;
    double elapsed = seconds(now - redrawn);
    // The cast drops the fraction: a row silent for 9.9 s counts as 9 and stays, and it goes at 10
    // s.
    std::erase_if(rows, [&](const auto& item) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.last).count() > 9;
    });
    // Clears the terminal and moves the cursor to the top left, so each table replaces the one
    // before.
    std::string screen = "\x1b[2J\x1b[H";
    screen += fmt::format("{:<44} {:>10} {:>8}  source\n", "address", "value", "msgs/s");
    for (auto& [address, row] : rows) {
      // Divided by the measured time, since a redraw can come later than one second: 30 messages
      // in 1.2 s show as 25.0.
      row.rate = static_cast<double>(row.count) / elapsed;
      row.count = 0;
      screen += fmt::format("{:<44} {:>10} {:>8.1f}  {}\n", address, row.value, row.rate, row.source);
    }
    screen += fmt::format("\n{} address(es) · {:.0f} msgs/s in · {} malformed/overflow dropped\n", rows.size(),
                          static_cast<double>(period_total) / elapsed, listener->dropped());
    out(screen);
    period_total = 0;
    redrawn = now;
  }
}

// ---------------------------------------------------------------------------
// listen

namespace {

// Written by the receiving thread and read by the report loop. `packets` and `lost` only grow;
// `peak_bits` is a float's bit pattern that each report takes and sets back to zero.
struct RtpStats {
  std::atomic<std::uint64_t> packets{0};
  std::atomic<std::uint64_t> lost{0};
  std::atomic<double> jitter_ms{0};
  std::atomic<std::uint32_t> peak_bits{0};
};

// Owns its socket and never returns, so its thread cannot be joined. Empty datagrams, failed
// receives and packets that do not parse are skipped without being counted.
[[noreturn]] void rtp_receive_loop(Fd socket, RtpStats& stats) {
  std::array<std::uint8_t, 2048> buffer{};
  Clock::time_point started = Clock::now();
  std::optional<std::uint16_t> previous_sequence;
  // Stamps are read at 48 kHz, the rate the hub sends at.
  rtp::Jitter jitter(48000);
  for (;;) {
    ssize_t n = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) continue;
    auto packet = rtp::parse(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    if (!packet) continue;
    double arrival = seconds(Clock::now() - started);
    stats.packets.fetch_add(1);
    float peak = 0;
    for (float sample : packet->samples) peak = std::max(peak, std::abs(sample));
    // Peaks are never negative, and for such floats the bit patterns sort as the values do, so
    // they can be compared as integers.
    std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
    std::uint32_t seen = stats.peak_bits.load();
    // A failed exchange reloads `seen`, so the loop ends once this peak is stored or a larger one
    // is already there. The report loop may set the value to zero in between, and the retry then
    // stores into the new period.
    while (bits > seen && !stats.peak_bits.compare_exchange_weak(seen, bits)) {
    }
    if (previous_sequence) {
      // The 16-bit difference read as signed handles wrap-around: 65535 followed by 1 gives 2, so
      // one packet is lost. A repeated or older number gives zero or less and adds nothing.
      auto gap = static_cast<std::int16_t>(static_cast<std::uint16_t>(packet->sequence - *previous_sequence));
      if (gap >= 2) stats.lost.fetch_add(static_cast<std::uint64_t>(gap - 1));
    }
    previous_sequence = packet->sequence;
    stats.jitter_ms.store(jitter.arrived(arrival, packet->timestamp));
  }
}

}  // namespace

Result<void> listen::run(const std::string& name, const std::vector<std::string>& subscribe, const std::string& hub,
                         std::uint16_t port, bool audio, std::uint16_t rtp_port) {
  auto hub_address = resolve_hub(hub);
  if (!hub_address) return std::unexpected(hub_address.error());
  auto listener = Listener::bind("0.0.0.0", port);
  if (!listener) return std::unexpected(listener.error());
  // Read back from the socket, because `port` may be 0 and the hello must carry the real one.
  std::uint16_t device_port = listener->local_address().port;
  auto sender = bind_udp(0);
  if (!sender) return std::unexpected(sender.error());
  // Shared, because the detached thread keeps using the counters on its own and must not depend on
  // this function's lifetime.
  auto stats = std::make_shared<RtpStats>();
  // Stays 0 without audio, and the hello carries it either way.
  std::uint16_t rtp_local = 0;
  if (audio) {
    auto rtp_socket = bind_udp(rtp_port);
    if (!rtp_socket) return std::unexpected(rtp_socket.error());
    rtp_local = local_port(*rtp_socket);
    // `std::thread` reports a failed start by throwing; it becomes an ordinary error here like the
    // other setup failures.
    try {
      std::thread([socket = std::move(*rtp_socket), stats]() mutable {
        ovanti_base::threads::set_name("listen rtp");
        rtp_receive_loop(std::move(socket), *stats);
      }).detach();
    } catch (const std::system_error& e) {
      return ovanti_base::fail(std::string("start the thread \"ovanti-zelmor listen rtp\": ") + e.what());
    }
    err(fmt::format("audio: RTP on :{}\n", rtp_local));
  }
  std::vector<std::string> prefixes = subscribe;
  if (prefixes.empty()) prefixes = {"/zelmor/", "/ext/", "/djay/"};
  std::string joined;
  std::string shown;
  for (const std::string& prefix : prefixes) {
    joined += (joined.empty() ? "" : ",") + prefix;
    shown += (shown.empty() ? "" : ", ") + ovanti_base::text::quoted(prefix);
  }
  // Nothing in the hello changes later, so it is encoded once, after both ports are known, and the
  // same bytes are sent each time.
  Message hello("/zelmor/hub/hello", {Value(std::string_view(name)), Value(static_cast<std::int32_t>(device_port)),
                                      Value(std::string_view(joined)), Value(std::string_view("/zelmor/hub/")),
                                      Value(static_cast<std::int32_t>(rtp_local))});
  auto hello_bytes = hello.encode();
  if (!hello_bytes) return ovanti_base::fail(std::string(ovanti_osc::types::text(hello_bytes.error())));
  err(fmt::format("listening as device {} on :{}, hello → {}, subscribe [{}]\n", name, device_port,
                  hub_address->to_string(), shown));

  Clock::time_point next_hello = Clock::now();
  Clock::time_point period_start = Clock::now();
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t total = 0;
  std::uint64_t packets_at_report = 0;
  for (;;) {
    // Due at once on the first pass, then every second. The due time moves by a fixed step, so the
    // up to 100 ms spent waiting for a packet does not add up.
    if (Clock::now() >= next_hello) {
      send_to(*sender, *hub_address, *hello_bytes);
      next_hello += std::chrono::seconds(1);
    }
    if (auto inbound = listener->recv_timeout(std::chrono::milliseconds(100))) {
      for (const auto& timed : inbound->packet.messages()) {
        ++counts[timed.message->address];
        ++total;
      }
    }
    Clock::time_point now = Clock::now();
    if (now - period_start < std::chrono::seconds(1)) continue;
    double elapsed = seconds(now - period_start);
    std::string report = fmt::format("{:.0f} msgs/s over {} address(es)\n", static_cast<double>(total) / elapsed,
                                     counts.size());
    // The map is in address order and the sort is stable, so addresses with equal counts keep that
    // order. Only the ten busiest are printed, while the total above covers them all.
    std::vector<std::pair<std::string, std::uint64_t>> busiest(counts.begin(), counts.end());
    std::ranges::stable_sort(busiest, std::greater<>{}, &std::pair<std::string, std::uint64_t>::second);
    for (std::size_t i = 0; i < busiest.size() && i < 10; ++i) {
      report += fmt::format("  {:<44} {:>6.1f}/s\n", busiest[i].first, static_cast<double>(busiest[i].second) / elapsed);
    }
    if (audio) {
      std::uint64_t packets = stats->packets.load();
      // Reading and resetting in one step means that no peak arriving between the two is lost.
      float peak = std::bit_cast<float>(stats->peak_bits.exchange(0));
      // Full scale is 1.0, so a peak of 0.5 reads -6.0 dBFS. Zero has no finite logarithm and is
      // shown as "silent".
      std::string peak_text = peak > 0 ? fmt::format("{:.1f} dBFS", 20 * std::log10(peak)) : "silent";
      report += fmt::format("  audio: {:.1f} pkt/s, lost {} total, jitter {:.3f} ms, peak {}\n",
                            static_cast<double>(packets - packets_at_report) / elapsed, stats->lost.load(),
                            stats->jitter_ms.load(), peak_text);
      // `packets` is never reset, so the rate comes from the difference to the previous report.
      packets_at_report = packets;
    }
    out(report);
    counts.clear();
    total = 0;
    period_start = now;
  }
}

// ---------------------------------------------------------------------------
// fake-device

Result<void> fake_device::run(const std::string& name, Pattern pattern, const std::string& hub) {
  auto hub_address = resolve_hub(hub);
  if (!hub_address) return std::unexpected(hub_address.error());
  auto socket = bind_udp(0);
  if (!socket) return std::unexpected(socket.error());
  fake::FakeDevice device(name, pattern);
  err(fmt::format("fake device {} → {}, pattern {}, {} Hz (not registering)\n", name, hub_address->to_string(),
                  fake::name(pattern), 60));
  // One sixtieth of a second, rounded to whole nanoseconds.
  constexpr std::chrono::nanoseconds period(16'666'667);
  Clock::time_point deadline = Clock::now() + period;
  Clock::time_point period_start = Clock::now();
  std::uint64_t count = 0;
  for (;;) {
    std::vector<ovanti_osc::types::Bytes> encoded;
    // The device always advances by the same nominal step, so its signal does not depend on how
    // late a pass runs.
    for (const Message& message : device.tick(0.016666666666666666)) {
      // A message that cannot be encoded is left out of both the packets and the count.
      if (auto bytes = message.encode()) encoded.push_back(std::move(*bytes));
    }
    count += encoded.size();
    for (const auto& packet : bundles::pack(encoded, 1200)) send_to(*socket, *hub_address, packet);
    Clock::time_point now = Clock::now();
    if (now - period_start >= std::chrono::seconds(1)) {
      std::string sweeping = pattern == Pattern::Sweep ? fmt::format(" · sweeping {}", device.swept()) : "";
      err(fmt::format("{} msgs/s{}\n", count, sweeping));
      count = 0;
      period_start = now;
    }
    // The deadline moves by whole periods rather than from the present time, so small delays do
    // not slow the rate. After a long stall, passes run without sleeping until the schedule is
    // caught up.
    if (deadline > Clock::now()) std::this_thread::sleep_until(deadline);
    deadline += period;
  }
}

// ---------------------------------------------------------------------------
// sdp

Result<void> sdp::run(const std::string& to, std::uint32_t sample_rate, std::uint16_t channels) {
  // The description carries the numeric address the name resolved to, not the text given.
  auto address = resolve_hub(to);
  if (!address) return std::unexpected(address.error());
  out(rtp::sdp(address->ip.to_string(), address->port, sample_rate, channels));
  return {};
}

namespace {

// This machine's outgoing address: the local end of a UDP socket connected
// towards a documentation address (connecting sends nothing).
std::string this_machine() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  Fd socket(fd);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
  // Connecting makes the kernel pick a route and with it a local address; without a route it
  // fails, and loopback is the answer, as for every other failure here.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return "127.0.0.1";
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_addr.s_addr == 0) {
    return "127.0.0.1";
  }
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) ? std::string(text) : "127.0.0.1";
}

}  // namespace

// "5004" leaves the host unset and takes this machine's address; "[::1]:5004" gives host "::1" and
// port 5004. Unlike `resolve_hub` this looks nothing up, so a host name stays as written.
Result<void> sdp::run_in(const std::string& in, std::uint32_t sample_rate, std::uint16_t channels) {
  const std::string_view trimmed = ovanti_base::text::trim_ascii(in);
  std::optional<std::string> host;
  std::string_view port_text = trimmed;
  if (std::size_t colon = trimmed.rfind(':'); colon != std::string_view::npos) {
    std::string_view h = trimmed.substr(0, colon);
    while (h.starts_with('[')) h.remove_prefix(1);
    while (h.ends_with(']')) h.remove_suffix(1);
    host = std::string(h);
    port_text = trimmed.substr(colon + 1);
  }
  auto port = parse_number<std::uint16_t>(port_text);
  // The number reader already refuses what does not fit 16 bits, such as 65536; zero does fit, so
  // it is refused separately.
  if (!port || *port == 0) {
    return ovanti_base::fail(fmt::format("--in takes [<host>:]<port>, not {}", ovanti_base::text::quoted(in)));
  }
  out(rtp::sdp_in(host ? *host : this_machine(), *port, sample_rate, channels));
  return {};
}

}  // namespace zelmor::cmd
