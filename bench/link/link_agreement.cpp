// Beat agreement between two Link endpoints on loopback: one founds a
// session, the other joins it, and every 50 ms both are asked for their beat
// at the same instant. Prints the median and the worst difference, in
// milliseconds of the session's tempo, over the run (60 s unless given).
//
// Joining the multicast group must never reach a real network, so the
// program re-runs itself inside a private network namespace with loopback
// alone when it is started anywhere else.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ovanti-link/net.hpp"

using namespace std::chrono_literals;
using ovanti_link::net::Link;

namespace {

bool private_namespace() {
  const auto list = ovanti_link::net::host_interfaces();
  return !list.empty() && std::all_of(list.begin(), list.end(), [](const auto& i) { return i.address[0] == 127; });
}

double beat(const Link& link, std::chrono::steady_clock::time_point at) {
  const auto s = link.state();
  return s.timeline.beat_at(link.clock().micros(at) + s.offset);
}

}  // namespace

int main(int argc, char** argv) {
  if (!private_namespace()) {
    if (std::getenv("ZELMOR_BENCH_NETNS") != nullptr) {
      std::fprintf(stderr, "bench-link: still not in a private network namespace; giving up\n");
      return 1;
    }
    setenv("ZELMOR_BENCH_NETNS", "1", 1);
    std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(ZELMOR_IN_NETNS)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv("/bin/sh", args.data());
    std::perror("bench-link: starting the private network namespace");
    return 1;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  ovanti_link::session::EngineConfig config;
  auto a = Link::join(config);
  auto b = Link::join(config);
  if (!a || !b) {
    std::fprintf(stderr, "bench-link: %s\n", (!a ? a.error() : b.error()).to_string().c_str());
    return 1;
  }
  a->found(120, 0);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!b->state().joined && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  if (!b->state().joined) {
    std::fprintf(stderr, "bench-link: the second endpoint never joined\n");
    return 1;
  }
  std::vector<double> ms;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const auto now = std::chrono::steady_clock::now();
    const double mpb = static_cast<double>(a->state().timeline.micros_per_beat) / 1000.0;
    ms.push_back(std::abs(beat(*a, now) - beat(*b, now)) * mpb);
    std::this_thread::sleep_for(50ms);
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("link beat agreement over %d s, %zu readings: median %.4f ms, worst %.4f ms (target < 1 ms)\n", seconds,
              ms.size(), median, ms.back());
  return 0;
}
