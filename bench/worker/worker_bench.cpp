// The running mix worker against the real-time budget: 128-frame blocks at
// 48 kHz of 16 stereo channels fed from their own tapes, summed into `main`
// and three slot mixes, `main` sent as RTP L16 to four targets. Prints the
// worker's time per block as a share of the block period (target under 2 %),
// the part of it spent in the one `sendmmsg` call of each block, and the
// rest (mixing and feeding).
//
// The program starts itself again inside a private network namespace of its
// own, so nothing it sends can leave the machine, and measures two passes of
// the same worker one after the other:
// - loopback: the four targets are sockets of this program on 127.0.0.1.
//   Loopback delivers each datagram to its receiving socket inside the
//   sending call, so the send figure includes the receivers' side of the
//   kernel, which another machine would pay. It also gives the jitter of the
//   send times against the block clock (median and 99th percentile of
//   |interval − block period|), read off the kernel's receive stamps, which
//   on loopback are the send times: the receiving thread's own wake-ups do
//   not count.
// - network device: the targets are four addresses behind a device made in
//   the namespace, which takes each packet as a network card's driver queue
//   would: the send figure is what the sending side's kernel costs, with no
//   receiver's path in the call. A `dummy` device (which drops what it is
//   given) where the kernel has the driver; else a tun device, whose queue
//   this program empties every 5 ms without ever waiting on it, as a card
//   empties its ring, so that the send wakes no one. Where neither can be
//   made the pass is left out and says why.
// Beside the wall-clock time it prints the worker thread's CPU time per
// block: on a machine loaded by other work the thread, refused real-time
// priority, is set aside in the middle of passes, which the wall clock counts
// as the worker's and the CPU time does not.
//
// A small driver rather than a Google Benchmark loop: the worker paces
// itself, so the figures are read off a few seconds of it running.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/test_net.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/audio/worker/worker.hpp"

namespace {

using namespace std::chrono_literals;
using zelmor::worker::Worker;

constexpr std::uint32_t kRate = 48000, kBlock = 128, kChannels = 2;
constexpr int kSources = 16, kTargets = 4, kSlotMixesUsed = 3;
constexpr double kPeriodNs = 1e9 * kBlock / kRate;
constexpr auto kRun = 5s;
// The dummy device and its network: the targets are other addresses on it.
constexpr const char* kDevice = "zb0";
constexpr const char* kDeviceNet = "10.9.0.";

std::uint64_t now_ns() {
  return ovanti_time::HostTime::now().nanos;
}

int receiver(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The network device the second pass sends through, made in this (private)
// namespace: a dummy device where the kernel has the driver; else a tun
// device whose packets this program takes off its queue now and then, as
// another machine would, never inside the worker's send.
struct Device {
  std::string kind;  // "dummy" or "tun"
  int tun = -1;      // the tun device's queue
  std::string error;
  explicit operator bool() const { return error.empty(); }
};

Device make_device() {
  const std::string dev = kDevice, net = kDeviceNet;
  // Without IPv6 on it, what the device carries is the worker's alone.
  const std::string address = "{ echo 1 > /proc/sys/net/ipv6/conf/" + dev + "/disable_ipv6; } 2>/dev/null; " +
                              "ip addr add " + net + "1/24 dev " + dev + " && ip link set " + dev + " up";
  Device d;
  if (std::system(("ip link add " + dev + " type dummy 2>/dev/null && { " + address + "; }").c_str()) == 0) {
    d.kind = "dummy";
    return d;
  }
  d.tun = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
  if (d.tun < 0 || ::ioctl(d.tun, TUNSETIFF, &request) != 0 || std::system(address.c_str()) != 0) {
    d.error = "neither a dummy nor a tun device could be made here";
    if (d.tun >= 0) ::close(d.tun);
    d.tun = -1;
    return d;
  }
  d.kind = "tun";
  return d;
}

struct Figures {
  std::uint64_t blocks = 0, busy = 0, feeding = 0, sending = 0, cpu = 0, packets = 0;
  std::uint64_t taken = 0;       // off the tun device's queue
  std::vector<double> windows;   // time per block over windows of about 20 ms
  std::vector<double> arrivals;  // loopback only: the kernel's receive stamps at one target
};

// Runs the worker with `targets` for a while, reading and dropping what the
// `sockets` (loopback only) receive, or the tun device's queue holds.
Figures measure(Worker& worker, const std::vector<zelmor::router::RtpTarget>& targets,
                const std::vector<int>& sockets, int tun = -1) {
  // Settle, then count from here.
  while (!worker.try_targets(targets)) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(500ms);
  static std::uint8_t buffer[65536];
  for (int fd : sockets) {
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  if (tun >= 0) {
    while (::read(tun, buffer, sizeof buffer) > 0) {
    }
  }
  const std::uint64_t blocks0 = worker.blocks_mixed(), busy0 = worker.busy_ns(),
                      feeding0 = worker.feeding_ns(), sending0 = worker.sending_ns(), cpu0 = worker.cpu_ns(),
                      packets0 = worker.packets();
  Figures f;
  // The receivers stand in for other machines: they never sleep in a wait
  // on their sockets, so the kernel has no thread to wake inside the
  // worker's send call. They look every 5 ms and read the kernel's
  // arrival stamps, which are the send times on loopback.
  // The worker's time per block over windows of about 20 ms: their median
  // says what a block costs apart from the odd pass a loaded machine stalls.
  std::uint64_t window_blocks = blocks0, window_busy = busy0;
  const auto until = std::chrono::steady_clock::now() + kRun;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    if (const std::uint64_t b = worker.blocks_mixed(); b >= window_blocks + 8) {
      const std::uint64_t busy = worker.busy_ns();
      f.windows.push_back(static_cast<double>(busy - window_busy) / static_cast<double>(b - window_blocks));
      window_blocks = b;
      window_busy = busy;
    }
    if (tun >= 0) {
      while (::read(tun, buffer, sizeof buffer) > 0) ++f.taken;
    }
    if (sockets.empty()) continue;
    for (;;) {
      iovec part{buffer, sizeof buffer};
      alignas(cmsghdr) char control[256];
      msghdr m{};
      m.msg_iov = &part;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      if (::recvmsg(sockets[0], &m, MSG_DONTWAIT) <= 0) break;
      double at = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          at = static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
        }
      }
      if (at >= 0) f.arrivals.push_back(at);
    }
    for (std::size_t t = 1; t < sockets.size(); ++t) {
      while (::recv(sockets[t], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
    }
  }
  f.blocks = worker.blocks_mixed() - blocks0;
  f.busy = worker.busy_ns() - busy0;
  f.feeding = worker.feeding_ns() - feeding0;
  f.sending = worker.sending_ns() - sending0;
  f.cpu = worker.cpu_ns() - cpu0;
  f.packets = worker.packets() - packets0;
  return f;
}

void report(const char* pass, const char* send_note, const Figures& f) {
  const auto per_block = [&](std::uint64_t ns) {
    return f.blocks ? static_cast<double>(ns) / static_cast<double>(f.blocks) : 0.0;
  };
  const double busy = per_block(f.busy), cpu = per_block(f.cpu), feeding = per_block(f.feeding),
               sending = per_block(f.sending);
  std::printf("  %s\n", pass);
  std::printf("    blocks mixed        %llu (expected about %.0f)\n",
              static_cast<unsigned long long>(f.blocks),
              std::chrono::duration<double>(kRun).count() * kRate / kBlock);
  std::printf("    time per block      %.1f us = %.2f %% of the %.0f us budget (target < 2 %%)\n", busy / 1e3,
              100 * busy / kPeriodNs, kPeriodNs / 1e3);
  std::printf("      median of 20 ms windows %.1f us = %.2f %% (10th percentile %.1f us)\n",
              percentile(f.windows, 0.5) / 1e3, 100 * percentile(f.windows, 0.5) / kPeriodNs,
              percentile(f.windows, 0.1) / 1e3);
  // The thread's CPU time: every pass (also those that only pump tapes),
  // the system calls' kernel side included, but not the time a loaded
  // machine ran other threads in the middle of a pass.
  std::printf(
      "      worker CPU time    %.1f us = %.2f %% (every pass of the thread, without time given to others)\n",
      cpu / 1e3, 100 * cpu / kPeriodNs);
  std::printf(
      "      of which feeding   %.1f us = %.2f %% (program tapes, meters, history, 4 sends; the rest is the "
      "mixer)\n",
      feeding / 1e3, 100 * feeding / kPeriodNs);
  std::printf("        of which sending %.1f us = %.2f %% (the one sendmmsg call; %s)\n", sending / 1e3,
              100 * sending / kPeriodNs, send_note);
  std::printf("      without the send   %.1f us = %.2f %% (mixing and feeding, the send call left out)\n",
              (busy - sending) / 1e3, 100 * (busy - sending) / kPeriodNs);
}

}  // namespace

int main(int argc, char** argv) {
  // Only ever inside a private network namespace: nothing sent leaves the machine.
  if (!zelmor_bench::test_net::in_private_net("bench-worker", argc, argv)) return 1;
  // Made before the worker's threads: `ip` runs as a child of this process.
  const Device device_made = make_device();

  Worker::Options options;
  options.settings = {kRate, kChannels, kBlock};
  auto started = Worker::start(options);
  if (!started) {
    std::fprintf(stderr, "bench-worker: %s\n", started.error().to_string().c_str());
    return 1;
  }
  Worker& worker = **started;

  std::vector<ovanti_tape::audio::AudioWriter> writers;
  ovanti_mix::NamedTapes tapes;
  ovanti_mix::MixPlan plan;
  plan.delay = ovanti_base::Duration::from_millis(20);
  ovanti_mix::MixInput clock;
  clock.slot = ovanti_mix::kDefaultClockSlot;
  plan.inputs.push_back(clock);
  ovanti_mix::MonitorPlan monitor{{ovanti_mix::MonitorEntry{"main", std::nullopt}}};
  for (int m = 0; m < kSlotMixesUsed; ++m) {
    ovanti_mix::MonitorSum sum;
    sum.mix_slot = static_cast<std::uint64_t>(m + 1);
    for (int s = 0; s < kSources; ++s) sum.gains.emplace_back(s, 0.3f + 0.01f * static_cast<float>(m));
    monitor.entries.push_back({"mix " + std::to_string(m), sum});
  }
  for (int s = 0; s < kSources; ++s) {
    // As the hub's inputs: a second of room for the capture, six seconds kept.
    auto [w, tape] = ovanti_tape::audio::AudioTape::with_writer(kRate, kChannels, kRate, 6 * kRate);
    writers.push_back(std::move(w));
    const std::string name = "tape " + std::to_string(s);
    tapes.emplace_back(name, std::move(tape));
    ovanti_mix::MixInput in;
    in.source = ovanti_mix::MixSource::tape(name);
    in.slot = s;
    in.gain = 0.2f;
    in.pan = -0.8f + 0.1f * static_cast<float>(s);
    plan.inputs.push_back(in);
  }
  (void)worker.link().mix_with(plan, true);
  (void)worker.link().monitor_with(monitor, true);
  worker.link().add_tapes(std::move(tapes));

  std::vector<int> sockets;
  std::vector<zelmor::router::RtpTarget> loopback, device;
  for (int t = 0; t < kTargets; ++t) {
    std::uint16_t port = 0;
    sockets.push_back(receiver(port));
    loopback.emplace_back(
        ovanti_platform::host::SockAddr{*ovanti_platform::host::IpAddr::parse("127.0.0.1"), port});
    const std::string host = std::string(kDeviceNet) + std::to_string(2 + t);
    device.emplace_back(ovanti_platform::host::SockAddr{*ovanti_platform::host::IpAddr::parse(host), 5004});
  }

  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // The sources stand in for device captures, whose callbacks run at
    // real-time priority: late data would hold the mixer (it waits up to
    // 20 ms for it), which is the machine's jitter and not the worker's.
    (void)ovanti_rt::realtime();
    std::vector<float> block(kBlock * kChannels);
    std::uint64_t frame = 0;
    const std::uint64_t start = now_ns();
    while (!stop) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.3f * std::sin(0.01f * static_cast<float>(frame * 2 + i));
      const std::uint64_t stamp =
          start + static_cast<std::uint64_t>(static_cast<double>(frame) * 1e9 / kRate);
      for (auto& w : writers) w.push(block, stamp);
      frame += kBlock;
      const std::uint64_t next = start + static_cast<std::uint64_t>(static_cast<double>(frame) * 1e9 / kRate);
      const std::uint64_t now = now_ns();
      if (next > now) std::this_thread::sleep_for(std::chrono::nanoseconds(next - now));
    }
  });

  const Figures on_loopback = measure(worker, loopback, sockets);
  std::optional<Figures> on_device;
  if (device_made) on_device = measure(worker, device, {}, device_made.tun);
  stop = true;
  feeder.join();
  worker.stop();
  for (int fd : sockets) ::close(fd);
  if (device_made.tun >= 0) ::close(device_made.tun);

  std::printf("worker: %d channels, %d mixes, %d RTP sends, %u-frame blocks at %u Hz\n", kSources,
              kSlotMixesUsed + 1, kTargets, kBlock, kRate);
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) std::printf("  machine load          %.1f (one-minute average)\n", load[0]);
  std::printf("  real-time priority    %s\n", worker.realtime() ? "granted" : "refused (normal priority)");

  report("loopback (four sockets of this program on 127.0.0.1)",
         "on loopback the kernel also puts the packets in the receivers' queues inside it", on_loopback);
  std::vector<double> jitter;
  for (std::size_t i = 1; i < on_loopback.arrivals.size(); ++i)
    jitter.push_back(std::abs(on_loopback.arrivals[i] - on_loopback.arrivals[i - 1] - kPeriodNs));
  std::printf("    packets heard       %zu at one target (%llu sent in all)\n", on_loopback.arrivals.size(),
              static_cast<unsigned long long>(on_loopback.packets));
  std::printf("    send jitter         median %.1f us, p99 %.1f us (|interval - %.0f us|)\n",
              percentile(jitter, 0.5) / 1e3, percentile(jitter, 0.99) / 1e3, kPeriodNs / 1e3);

  if (on_device) {
    const std::string pass = "network device (four addresses behind a " + device_made.kind + " device)";
    report(pass.c_str(), "the sending side of the kernel alone, up to the device's queue", *on_device);
    std::printf("    packets sent        %llu", static_cast<unsigned long long>(on_device->packets));
    if (device_made.tun >= 0)
      std::printf(", %llu taken off the device's queue", static_cast<unsigned long long>(on_device->taken));
    std::printf("\n");
  } else {
    std::printf("  network device        not measured: %s\n", device_made.error.c_str());
  }
  return 0;
}
