// Joining as a user does: real `ovanti-zelmor run` hubs, each in its own
// namespace of the test network (A 10.77.0.1, B 10.77.0.2, C 10.77.0.3),
// each called through its console's "/ws" as `ctl` calls it. Reports, in
// milliseconds: B's `mesh_join` of A's ticket from the call to its answer,
// median and worst of 20, on the clean wire and with A behind a wire of
// 30 ms ± 10 ms and 3% loss each way (`BM_Join`); a restarted B's time from
// its start to its link with A (`BM_RestartToLinked`); and a band of three,
// C joining B's ticket, from C's call until each of the three lists the
// other two (`BM_BandOfThree`). Between rounds the joining hub leaves the
// band (`mesh_leave`), so that every join dials afresh.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/test_net.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = zelmor_bench::test_net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zelmor::web::SockAddr;
using zelmor::web::WebSocket;

constexpr std::uint16_t kConsole = 9098;  // the shipped configuration's

double ms_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// One hub: its own home, its process, and a console page in its namespace.
struct Hub {
  int n = 0;
  fs::path root;
  pid_t pid = -1;
  std::optional<WebSocket> page;
  int next_id = 0;

  std::vector<std::string> env() const {
    std::vector<std::string> vars = {"HOME=" + (root / "home").string(),
                                     "XDG_CONFIG_HOME=" + (root / "config").string(),
                                     "XDG_MUSIC_DIR=" + (root / "music").string(),
                                     "XDG_STATE_HOME=" + (root / "state").string(),
                                     "XDG_DATA_HOME=" + (root / "data").string(),
                                     "ZELMOR_NO_REAL_IO=1",
                                     "ZELMOR_LOG=warn",
                                     "NO_COLOR=1",
                                     "PATH=/usr/bin:/bin"};
    return vars;
  }

  // Runs the program with `args` in this hub's namespace; its pid.
  pid_t spawn(const std::vector<std::string>& args) const {
    const std::string ns = net::hub_ns(n);
    const pid_t child = ::fork();
    if (child != 0) return child;
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    const int log = ::open((root / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(none, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::chdir(root.c_str());
    std::vector<std::string> words = {ZELMOR_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    auto vars = env();
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    ::execve(ZELMOR_BIN, argv.data(), envp.data());
    ::_exit(127);
  }

  void init(const std::string& mesh) {
    for (const char* folder : {"home", "config", "music", "state", "data"}) fs::create_directories(root / folder);
    int status = 0;
    ::waitpid(spawn({"config", "init"}), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("config init failed");
    std::ofstream(root / "config" / "zelmor" / "zelmor.toml", std::ios::app) << "\n" << mesh;
  }

  void start() {
    pid = spawn({"run"});
    const auto deadline = Clock::now() + 60s;
    while (!page) {
      page = net::in_ns(net::hub_ns(n), [&]() -> std::optional<WebSocket> {
        const SockAddr at{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), kConsole};
        auto stream = zelmor::web::Stream::connect(at, 1s);
        if (!stream) return std::nullopt;
        (void)stream->set_read_timeout(30s);
        (void)stream->set_nodelay();
        auto ws = WebSocket::connect(std::move(*stream), at.to_string(), "/ws");
        if (!ws) return std::nullopt;
        return std::move(*ws);
      });
      if (!page) {
        if (Clock::now() > deadline) throw std::runtime_error("hub " + std::to_string(n) + " has no console");
        std::this_thread::sleep_for(5ms);
      }
    }
  }

  ~Hub() {
    stop();
    if (!root.empty()) fs::remove_all(root);
  }

  void stop() {
    page.reset();
    if (pid <= 0) return;
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  // The answer to one call; a refusal stops the bench, since timing it
  // would measure the wrong path.
  json call(const std::string& method, const json& params = json::object()) {
    const int id = ++next_id;
    const std::string text = json{{"t", "call"}, {"id", id}, {"method", method}, {"params", params}}.dump();
    if (!page->send_text(text)) throw std::runtime_error("send failed");
    for (;;) {
      auto got = page->read(30s);
      if (!got || !*got) throw std::runtime_error(method + ": no answer");
      const std::string& data = (*got)->data;
      if (data.find("\"t\":\"result\"") == std::string::npos) continue;
      auto answer = json::parse(data);
      if (answer["id"] != id) continue;
      if (answer.contains("error")) throw std::runtime_error(method + " refused: " + data);
      return answer["ok"];
    }
  }

  std::string id() { return call("mesh_peers")["id"]; }

  // Whether this hub lists each of `peers` over the overlay.
  bool lists(const std::vector<std::string>& peers) {
    const json now = call("mesh_peers");
    const json rows = now.value("peers", json::array());
    return std::all_of(peers.begin(), peers.end(), [&](const std::string& peer) {
      return std::any_of(rows.begin(), rows.end(),
                         [&](const json& row) { return row["id"] == peer && row["path"] == "overlay"; });
    });
  }
  bool lists_none() { return call("mesh_peers").value("peers", json::array()).empty(); }
};

template <typename Ready>
void until(Ready ready, std::chrono::seconds limit = 30s) {
  const auto deadline = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > deadline) throw std::runtime_error("not ready in time");
    std::this_thread::sleep_for(5ms);
  }
}

struct Band {
  Hub a, b, c;
  std::string ticket;
  std::string a_id, b_id;

  Band() {
    int n = 0;
    for (Hub* hub : {&a, &b, &c}) {
      char pattern[] = "/tmp/bench-hub-XXXXXX";
      hub->n = ++n;
      hub->root = ::mkdtemp(pattern);
      hub->init("[mesh]\nenabled = true\ntransport = \"overlay\"\nlisten = \"10.77.0." + std::to_string(hub->n) +
                "\"\n");
      hub->start();
    }
    ticket = a.call("mesh_invite", {{"session", "jam"}})["ticket"];
    a_id = a.id();
    b_id = b.id();
  }

  // `hub` leaves its band and is listed by nobody.
  void apart(Hub& hub) {
    hub.call("mesh_leave");
    until([&] {
      const std::string id = hub.id();
      return hub.lists_none() && !a.lists({id}) && !b.lists({id}) && !c.lists({id});
    });
  }
};

std::optional<Band> band;

// The three hubs, started once for every benchmark; false (the benchmark
// skipped) when they could not be.
bool started(benchmark::State& state) {
  if (band) return true;
  try {
    band.emplace();
    return true;
  } catch (const std::exception& failed) {
    state.SkipWithError(failed.what());
    return false;
  }
}

// Runs `rounds`, which adds each round's time in milliseconds, once per
// iteration: the median and the worst, or the failure that skipped it.
template <typename Rounds>
void measure(benchmark::State& state, Rounds rounds) {
  if (!started(state)) return;
  for (auto _ : state) {
    std::vector<double> times;
    try {
      rounds(times);
    } catch (const std::exception& failed) {
      state.SkipWithError(failed.what());
    }
    if (times.empty()) continue;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = times.back();
    state.counters["rounds"] = static_cast<double>(times.size());
  }
}

bool wire(const std::string& words) {
  return std::system(("sh " + net::kSupport + "/test_net.sh " + words).c_str()) == 0;
}

void BM_Join(benchmark::State& state) {
  const bool impaired = state.range(0) != 0;
  measure(state, [&](std::vector<double>& times) {
    if (impaired && !wire("impair " + net::dir + " 30 10 3")) throw std::runtime_error("the wire was not impaired");
    // The wire is clean again whatever happens.
    struct Cleaned {
      bool impaired;
      ~Cleaned() {
        if (impaired) (void)wire("clean " + net::dir);
      }
    } cleaned{impaired};
    for (int round = 0; round < 20; ++round) {
      const auto begin = Clock::now();
      band->b.call("mesh_join", {{"ticket", band->ticket}});
      times.push_back(ms_since(begin));
      band->apart(band->b);
    }
  });
}

void BM_RestartToLinked(benchmark::State& state) {
  measure(state, [](std::vector<double>& times) {
    band->b.call("mesh_join", {{"ticket", band->ticket}});
    for (int round = 0; round < 5; ++round) {
      band->b.stop();
      until([&] { return !band->a.lists({band->b_id}); });
      const auto begin = Clock::now();
      band->b.start();
      until([&] { return band->b.lists({band->a_id}); });
      times.push_back(ms_since(begin));
    }
    band->apart(band->b);
  });
}

void BM_BandOfThree(benchmark::State& state) {
  measure(state, [](std::vector<double>& times) {
    band->b.call("mesh_join", {{"ticket", band->ticket}});
    const std::string through_b = band->b.call("mesh_invite", {{"session", band->a_id + "/jam"}})["ticket"];
    const std::string c_id = band->c.id();
    for (int round = 0; round < 5; ++round) {
      const auto begin = Clock::now();
      band->c.call("mesh_join", {{"ticket", through_b}});
      until([&] {
        return band->c.lists({band->a_id, band->b_id}) && band->a.lists({band->b_id, c_id}) &&
               band->b.lists({band->a_id, c_id});
      });
      times.push_back(ms_since(begin));
      band->apart(band->c);
    }
    band->apart(band->b);
  });
}

BENCHMARK(BM_Join)->ArgName("impaired")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestartToLinked)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BandOfThree)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return net::main("bench-mesh_join", argc, argv, 3, [] { band.reset(); });
}
