// The running mix worker against the real-time budget: 128-frame blocks at
// 48 kHz of 16 stereo channels fed from their own tapes, summed into `main`
// and three slot mixes, `main` sent as RTP L16 to four targets on loopback.
// Prints the worker's time per block as a share of the block period (target
// under 2 %) and the jitter of the send times against the block clock
// (median and 99th percentile of |interval − block period|). The send times
// are the kernel's receive stamps on loopback, where delivery happens inside
// the sending call: the receiving thread's own wake-ups do not count.
// Beside the wall-clock time it prints the worker thread's CPU time per
// block: on a machine loaded by other work the thread, refused real-time
// priority, is set aside in the middle of passes, which the wall clock counts
// as the worker's and the CPU time does not.
//
// A small driver rather than a Google Benchmark loop: the worker paces
// itself, so the figures are read off a few seconds of it running.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main() {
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
  plan.inputs.push_back(ovanti_mix::MixInput{.slot = ovanti_mix::kDefaultClockSlot});
  ovanti_mix::MonitorPlan monitor{{ovanti_mix::MonitorEntry{"main", std::nullopt}}};
  for (int m = 0; m < kSlotMixesUsed; ++m) {
    ovanti_mix::MonitorSum sum;
    sum.mix_slot = static_cast<std::uint64_t>(m + 1);
    for (int s = 0; s < kSources; ++s) sum.gains.emplace_back(s, 0.3f + 0.01f * static_cast<float>(m));
    monitor.entries.push_back({"mix " + std::to_string(m), sum});
  }
  for (int s = 0; s < kSources; ++s) {
    auto [w, r] = ovanti_tape::audio::ring(kRate, kChannels);
    writers.push_back(std::move(w));
    const std::string name = "tape " + std::to_string(s);
    tapes.emplace_back(name, ovanti_tape::audio::AudioTape(std::move(r), kChannels, kRate, 6 * kRate));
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
  std::vector<zelmor::router::RtpTarget> targets;
  for (int t = 0; t < kTargets; ++t) {
    std::uint16_t port = 0;
    sockets.push_back(receiver(port));
    targets.emplace_back(ovanti_platform::host::SockAddr{*ovanti_platform::host::IpAddr::parse("127.0.0.1"), port});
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

  // Settle, then count from here.
  while (!worker.try_targets(targets)) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(500ms);
  std::uint8_t buffer[65536];
  for (int fd : sockets) {
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  const std::uint64_t blocks0 = worker.blocks_mixed(), busy0 = worker.busy_ns(),
                      feeding0 = worker.feeding_ns(), sending0 = worker.sending_ns(), cpu0 = worker.cpu_ns();
  std::vector<double> arrivals;
  // The receivers stand in for other machines: they never sleep in a wait
  // on their sockets, so the kernel has no thread to wake inside the
  // worker's send call. They look every 5 ms and read the kernel's
  // arrival stamps, which are the send times on loopback.
  // The worker's time per block over windows of about 20 ms: their median
  // says what a block costs apart from the odd pass a loaded machine stalls.
  std::vector<double> windows;
  std::uint64_t window_blocks = blocks0, window_busy = busy0;
  const auto until = std::chrono::steady_clock::now() + kRun;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    if (const std::uint64_t b = worker.blocks_mixed(); b >= window_blocks + 8) {
      const std::uint64_t busy = worker.busy_ns();
      windows.push_back(static_cast<double>(busy - window_busy) / static_cast<double>(b - window_blocks));
      window_blocks = b;
      window_busy = busy;
    }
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
      if (at >= 0) arrivals.push_back(at);
    }
    for (int t = 1; t < kTargets; ++t) {
      while (::recv(sockets[t], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
    }
  }
  const std::uint64_t blocks = worker.blocks_mixed() - blocks0, busy = worker.busy_ns() - busy0,
                      feeding = worker.feeding_ns() - feeding0, sending = worker.sending_ns() - sending0,
                      cpu = worker.cpu_ns() - cpu0;
  stop = true;
  feeder.join();
  worker.stop();
  for (int fd : sockets) ::close(fd);

  std::vector<double> jitter;
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    jitter.push_back(std::abs(arrivals[i] - arrivals[i - 1] - kPeriodNs));
  const double per_block = blocks ? static_cast<double>(busy) / static_cast<double>(blocks) : 0;
  std::printf("worker: %d channels, %d mixes, %d RTP sends, %u-frame blocks at %u Hz\n", kSources,
              kSlotMixesUsed + 1, kTargets, kBlock, kRate);
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) std::printf("  machine load        %.1f (one-minute average)\n", load[0]);
  std::printf("  real-time priority  %s\n", worker.realtime() ? "granted" : "refused (normal priority)");
  std::printf("  blocks mixed        %llu (expected about %.0f)\n", static_cast<unsigned long long>(blocks),
              std::chrono::duration<double>(kRun).count() * kRate / kBlock);
  std::printf("  time per block      %.1f us = %.2f %% of the %.0f us budget (target < 2 %%)\n",
              per_block / 1e3, 100 * per_block / kPeriodNs, kPeriodNs / 1e3);
  std::printf("    median of 20 ms windows %.1f us = %.2f %% (10th percentile %.1f us)\n",
              percentile(windows, 0.5) / 1e3, 100 * percentile(windows, 0.5) / kPeriodNs,
              percentile(windows, 0.1) / 1e3);
  // The thread's CPU time: every pass (also those that only pump tapes),
  // the system calls' kernel side included, but not the time a loaded
  // machine ran other threads in the middle of a pass.
  const double cpu_per_block = blocks ? static_cast<double>(cpu) / static_cast<double>(blocks) : 0;
  std::printf(
      "    worker CPU time    %.1f us = %.2f %% (every pass of the thread, without time given to others)\n",
      cpu_per_block / 1e3, 100 * cpu_per_block / kPeriodNs);
  const double feed_per_block = blocks ? static_cast<double>(feeding) / static_cast<double>(blocks) : 0;
  std::printf(
      "    of which feeding   %.1f us = %.2f %% (program tapes, meters, history, 4 sends; the rest is the "
      "mixer)\n",
      feed_per_block / 1e3, 100 * feed_per_block / kPeriodNs);
  const double send_per_block = blocks ? static_cast<double>(sending) / static_cast<double>(blocks) : 0;
  std::printf(
      "      of which sending %.1f us = %.2f %% (the one sendmmsg call; on loopback the kernel also\n"
      "                       puts the packets in the receivers' queues inside it)\n",
      send_per_block / 1e3, 100 * send_per_block / kPeriodNs);
  // The worker's own work: the whole pass less the one send call, whose
  // cost on loopback is mostly the receivers' side of the kernel.
  std::printf("    without the send   %.1f us = %.2f %% (mixing and feeding, the send call left out)\n",
              (per_block - send_per_block) / 1e3, 100 * (per_block - send_per_block) / kPeriodNs);
  std::printf("  packets heard       %zu at one target (%llu sent in all)\n", arrivals.size(),
              static_cast<unsigned long long>(worker.packets()));
  std::printf("  send jitter         median %.1f us, p99 %.1f us (|interval - %.0f us|)\n",
              percentile(jitter, 0.5) / 1e3, percentile(jitter, 0.99) / 1e3, kPeriodNs / 1e3);
  return 0;
}
