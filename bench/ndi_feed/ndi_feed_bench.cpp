// The console's NDI feed as its pages feel it: a stand-in sender sends
// 1920×1080 UYVY at 30 frames a second, the hub's feed receives it and 4
// pages on "/ndi" read it over loopback for 10 s. Prints the frames a
// second each page got and the frame-sized copies the hub side made per
// received frame (the receiver's copy into the source's pool, the feed's
// one message, and whatever the pages' sends add). Target: 30 frames a
// second to each page with one copy per received frame in the feed.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/console/server.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"
#include "ovanti-zelmor/video/ndi_feed/feed.hpp"

extern char** environ;

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 2;
constexpr int kPages = 4;
constexpr auto kRun = std::chrono::seconds(10);

// Frame-sized allocations, told apart by the thread that made them: the
// picture receiver ("zelmor ndi <sender>": the runtime's buffer and the copy
// into the source's pool), the feed ("ovanti-zelmor ndi": its message) and
// the console's connections ("ovanti-zelmor console conn": each page's send).
// The pages' own reads are the browser's and are left out.
enum Side { receiver, feed, sends, other, sides };
std::atomic<std::uint64_t> big[sides];
constinit thread_local bool page_side = false;

}  // namespace

extern "C" void* __libc_malloc(std::size_t);
// Seen before glibc's own: only frame-sized blocks are looked at.
extern "C" void* malloc(std::size_t n) {
  if (n >= kFrameBytes && !page_side) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    const std::string_view who(name);
    // Kernel names keep 15 bytes: "ovanti-zelmor n(di)", "ovanti-zelmor c(onsole conn)".
    const Side side = who.starts_with("zelmor ndi") ? receiver
                      : who == "ovanti-zelmor n"    ? feed
                      : who == "ovanti-zelmor c"    ? sends
                                                    : other;
    big[side].fetch_add(1, std::memory_order_relaxed);
  }
  return __libc_malloc(n);
}

namespace {

using namespace zelmor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sender {
  pid_t pid = -1;
  explicit Sender(std::vector<std::string> args) {
    args.insert(args.begin(), ZELMOR_NDI_SENDER);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, ZELMOR_NDI_SENDER, nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the stand-in sender");
  }
  ~Sender() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

struct Page {
  std::uint64_t frames = 0;
  std::uint64_t bad = 0;
};

int run() {
  char tmpl[] = "/tmp/zelmor-ndi-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  Sender sender({"--name", "Bench Stage", "--size", fmt::format("{}x{}", kWidth, kHeight), "--fourcc", "UYVY",
                 "--fps", "30"});

  auto listener = web::Listener::bind(web::SockAddr{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 0});
  if (!listener) throw std::runtime_error(listener.error().to_string());
  const web::SockAddr at = *listener->local();
  auto pages = std::make_shared<console::Pages>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread accepting([l = std::move(*listener), pages, stop]() mutable {
    console::server::accept_loop(std::move(l), pages, stop);
  });

  config::NdiConfig table;
  table.enabled = true;
  table.source = "Stage";
  table.lib = ZELMOR_NDI_STAND_IN;
  if (auto started = ndi::start(table, at.port); !started)
    throw std::runtime_error(started.error().to_string());
  const auto until = Clock::now() + 30s;
  while (ndi::status().state != "receiving" || ndi::status().width != kWidth) {
    if (Clock::now() > until) throw std::runtime_error("the feed never received the sender");
    std::this_thread::sleep_for(50ms);
  }

  std::vector<Page> seen(kPages);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kPages; ++i) {
    readers.emplace_back([&, i] {
      page_side = true;
      auto stream = web::Stream::connect(at, 1s);
      if (!stream) return;
      (void)stream->set_read_timeout(5s);
      auto ws = web::WebSocket::connect(std::move(*stream), at.to_string(), "/ndi");
      if (!ws) return;
      while (!done.load()) {
        auto got = ws->read(2s);
        if (!got || !*got) continue;
        const std::string& m = (*got)->data;
        if (m.size() == 24 + kFrameBytes && m.compare(0, 8, "ZNDIUYVY") == 0)
          ++seen[i].frames;
        else if (!m.empty())
          ++seen[i].bad;
      }
    });
  }
  // The number of messages the feed published: its sequence numbers, read
  // without copying anything.
  std::this_thread::sleep_for(1s);  // the pages settle in
  std::uint64_t published = 0;
  std::uint64_t last = 0;
  if (auto first = ndi::feed().next(0, 1s)) last = first->first;
  std::vector<std::uint64_t> before(kPages);
  for (int i = 0; i < kPages; ++i) before[i] = seen[i].frames;
  std::uint64_t big_before[sides];
  for (int k = 0; k < sides; ++k) big_before[k] = big[k].load();
  (void)ndi::status();  // the reference of the status's rates
  const auto start = Clock::now();
  while (Clock::now() - start < kRun) {
    if (auto got = ndi::feed().next(last, 100ms)) {
      published += got->first - last;
      last = got->first;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double per_frame[sides];
  for (int k = 0; k < sides; ++k)
    per_frame[k] = published ? double(big[k].load() - big_before[k]) / double(published) : 0.0;
  std::vector<double> rates;
  for (int i = 0; i < kPages; ++i) rates.push_back(double(seen[i].frames - before[i]) / seconds);
  done = true;
  for (std::thread& t : readers) t.join();
  stop->store(true);
  (void)web::Stream::connect(at, 100ms);
  accepting.join();

  const ndi::Status status = ndi::status();
  fmt::print(
      "ndi feed: 1920x1080 UYVY from the stand-in sender at 30 fps to {} pages over loopback, {:.1f} s\n",
      kPages, seconds);
  fmt::print("  received        {:.1f} frames/s ({} messages published)\n", double(published) / seconds,
             published);
  for (int i = 0; i < kPages; ++i)
    fmt::print("  page {}          {:.1f} frames/s{}\n", i + 1, rates[i],
               seen[i].bad ? fmt::format(" ({} bad messages)", seen[i].bad) : std::string());
  fmt::print(
      "  frame buffers   per received frame: receiver {:.2f} (the runtime's and the pool's), feed {:.2f} "
      "(target 1), page sends {:.2f}, other {:.2f}\n",
      per_frame[receiver], per_frame[feed], per_frame[sends], per_frame[other]);
  fmt::print("  status          fps_in {:.1f}, fps_out {:.1f}, pages {}\n", status.fps_in, status.fps_out,
             status.pages);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ndi feed bench: %s\n", e.what());
    return 1;
  }
}
