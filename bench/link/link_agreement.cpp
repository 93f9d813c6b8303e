// Beat agreement between two hubs' beat clocks on loopback. Two member
// processes each run the hub's beat clock (the Link generator over its own
// endpoint on the multicast group, with the hub's engine settings); the first
// founds a session the way the console's link_start does, the second joins it
// on its own. Every 50 ms both are asked for the beat of the clock they
// publish to the hub's readers (the NOW cell) at one and the same instant of
// the host's monotonic clock, which both processes share. Prints the median
// and the worst difference in milliseconds of the session's tempo over the
// run: `--seconds N` (60 unless given).
//
// The members are not `ovanti-zelmor run` processes: a hub shows its beat to
// the outside only as clock signals in bundles tagged "immediately", so the
// instant each beat was read at never leaves the hub, and receive times would
// measure the scheduling of the router and of this program rather than the
// agreement of the clocks. The generator and the endpoint are the hub's own.
//
// Joining the multicast group must never reach a real network, so the
// program re-runs itself inside a private network namespace with loopback
// alone when it is started anywhere else.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ovanti-link/net.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

std::int64_t steady_ns(Steady::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// One member: the hub's beat clock, answering one line per line read.
//   start      found a session (the console's link_start)
//   joined     "yes" once in a session, else "no"
//   beat <ns>  "<beat> <microseconds per beat>" of the published clock at
//              that steady-clock instant, or "none" before the first turn
int member() {
  (void)zelmor::logger::init(zelmor::logger::Config{std::string("warn"), std::nullopt});
  auto [commands, receiver] = zelmor::link::channel();
  zelmor::link::LinkConfig config;
  auto running = zelmor::link::LinkGenerator(config, std::move(receiver)).start([](zelmor::link::Stamped) {
    return true;
  });
  if (!running) {
    std::fprintf(stderr, "bench-link member: %s\n", running.error().to_string().c_str());
    return 1;
  }
  char line[128];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string_view word(line, std::strcspn(line, " \n"));
    const auto now = zelmor::link::now_cell().read();
    if (word == "start") {
      commands.try_send(zelmor::link::cmd::Start{});
      std::printf("ok\n");
    } else if (word == "joined") {
      std::printf("%s\n", now && now->record.joined ? "yes" : "no");
    } else if (word == "beat" && now) {
      const Steady::time_point at{std::chrono::nanoseconds(std::strtoll(line + 5, nullptr, 10))};
      const ovanti_link::clock::HostClock clock(now->origin);
      // Whole microseconds of the Link clock plus the rest, so that the
      // beat is not rounded to a microsecond on either side.
      const std::int64_t micros = clock.micros(at);
      const double rest = std::chrono::duration<double, std::micro>(at - clock.instant(micros)).count();
      const double beat = zelmor::link::beat_at(now->record, micros) +
                          rest / static_cast<double>(now->record.timeline.micros_per_beat);
      std::printf("%.12f %lld\n", beat, static_cast<long long>(now->record.timeline.micros_per_beat));
    } else {
      std::printf("none\n");
    }
    std::fflush(stdout);
  }
  running->stop();
  return 0;
}

struct Member {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;

  std::string ask(const std::string& line) const {
    std::fprintf(to, "%s\n", line.c_str());
    std::fflush(to);
    char answer[128];
    if (std::fgets(answer, sizeof answer, from) == nullptr) return {};
    return std::string(answer, std::strcspn(answer, "\n"));
  }
};

std::optional<Member> spawn_member(const char* self) {
  int down[2];
  int up[2];
  // Closed on exec, so the second member holds no end of the first one's
  // pipes and the first sees its input end when this program closes it.
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(down[0], STDIN_FILENO);
    ::dup2(up[1], STDOUT_FILENO);
    for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
    ::execl(self, self, "--member", static_cast<char*>(nullptr));
    std::perror("bench-link: starting a member");
    ::_exit(127);
  }
  ::close(down[0]);
  ::close(up[1]);
  return Member{pid, ::fdopen(down[1], "w"), ::fdopen(up[0], "r")};
}

void end(Member& m) {
  std::fclose(m.to);  // the member leaves the session when its input ends
  std::fclose(m.from);
  int status = 0;
  ::waitpid(m.pid, &status, 0);
}

bool wait_for(const Member& m, const std::string& question, const std::string& answer,
              std::chrono::seconds limit) {
  const auto until = Steady::now() + limit;
  while (Steady::now() < until) {
    if (m.ask(question) == answer) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int usage() {
  std::fprintf(stderr, "usage: bench-link [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--member") return member();
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
      if (seconds < 1) return usage();
    } else {
      return usage();
    }
  }
  if (!ovanti_link::net::loopback_only()) {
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

  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("bench-link: finding its own program");
    return 1;
  }
  self[n] = '\0';
  auto a = spawn_member(self);
  auto b = spawn_member(self);
  if (!a || !b) {
    std::perror("bench-link: starting the members");
    return 1;
  }
  const auto started = Steady::now();
  a->ask("start");
  if (!wait_for(*a, "joined", "yes", 10s) || !wait_for(*b, "joined", "yes", 10s)) {
    std::fprintf(stderr, "bench-link: the two beat clocks never met in one session\n");
    end(*a);
    end(*b);
    return 1;
  }
  const double join_ms = std::chrono::duration<double, std::milli>(Steady::now() - started).count();

  std::vector<double> ms;
  const auto until = Steady::now() + std::chrono::seconds(seconds);
  while (Steady::now() < until) {
    const std::string at = "beat " + std::to_string(steady_ns(Steady::now()));
    double beat_a = 0;
    double beat_b = 0;
    long long mpb = 0;
    if (std::sscanf(a->ask(at).c_str(), "%lf %lld", &beat_a, &mpb) == 2 &&
        std::sscanf(b->ask(at).c_str(), "%lf", &beat_b) == 1)
      ms.push_back(std::abs(beat_a - beat_b) * static_cast<double>(mpb) / 1000.0);
    std::this_thread::sleep_for(50ms);
  }
  end(*a);
  end(*b);
  if (ms.empty()) {
    std::fprintf(stderr, "bench-link: no readings\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "link beat agreement of two hub beat clocks over %d s, %zu readings: median %.4f ms, worst %.4f ms "
      "(target < 1 ms; ratio of worst to target %.3f); joined after %.0f ms\n",
      seconds, ms.size(), ms[ms.size() / 2], ms.back(), ms.back() / 1.0, join_ms);
  return 0;
}
