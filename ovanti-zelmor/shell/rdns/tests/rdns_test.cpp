/*
 * Tests the cache with finders and a clock under the test's control, then the lookups against a
 * simulated host and, at the end, a real socket held by a forked child. Lookups finish on
 * background threads, so the tests poll for an expected answer or wait for a call count instead of
 * assuming when a result arrives. Counting finder calls shows that answers came from the cache and
 * not from extra lookups.
 */
#include "ovanti-zelmor/shell/rdns/rdns.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "ovanti-base/thread_name.hpp"

namespace zelmor::rdns {
namespace {

using namespace std::chrono_literals;
using ovanti_platform::host::SimulatedHost;

// A fixed start for the hand-driven clock, so entry ages are exact however slowly the test runs.
const Instant t0 = Instant{} + 1000s;

// Asks until the background lookup has answered.
template <typename K>
std::optional<std::string> settled(Names<K>& names, const K& key, std::optional<std::string> want) {
  std::optional<std::string> got;
  // Up to 400 polls 5 ms apart, about two seconds. On a time-out the last answer is returned, so
  // the caller's comparison fails and shows it.
  for (int i = 0; i < 400; ++i) {
    got = names.get(key);
    if (got == want) break;
    std::this_thread::sleep_for(5ms);
  }
  return got;
}

TEST(Names, AnswersAtOnceAndLooksUpInTheBackground) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> named_thread{false};
  Names<std::uint16_t> names([&](const std::uint16_t& port) -> std::optional<std::string> {
    ++calls;
    named_thread = ovanti_base::threads::name() == "ovanti-zelmor rdns";
    // Blocks the lookup until the test releases it. A `get` that ran the finder itself would hang
    // here instead of returning nothing at once.
    released.wait();
    return "app-" + std::to_string(port);
  });
  EXPECT_EQ(names.get(9000), std::nullopt);  // starts the lookup
  EXPECT_EQ(names.get(9000), std::nullopt);  // one is under way: no second
  release.set_value();
  EXPECT_EQ(settled(names, std::uint16_t{9000}, "app-9000"), "app-9000");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(named_thread);
}

TEST(Names, NamesAreKeptTenMinutesAndMissesOne) {
  // Atomic because the lookup threads read the clock too, when they stamp their entries.
  std::atomic<Instant::rep> now{t0.time_since_epoch().count()};
  auto clock = [&] { return Instant(Instant::duration(now.load())); };
  auto advance = [&](Clock::duration by) { now += by.count(); };
  std::atomic<int> calls{0};
  std::map<IpAddr, std::string> answers{{IpAddr::v4(10, 0, 0, 1), "first"}};
  std::mutex answers_mutex;
  Names<> names(
      [&](const IpAddr& ip) -> std::optional<std::string> {
        ++calls;
        std::lock_guard lock(answers_mutex);
        if (auto it = answers.find(ip); it != answers.end()) return it->second;
        return std::nullopt;
      },
      clock);
  const auto named = IpAddr::v4(10, 0, 0, 1), nameless = IpAddr::v4(10, 0, 0, 2);
  names.get(named);
  names.get(nameless);
  ASSERT_EQ(settled(names, named, "first"), "first");
  // `settled` can't wait for a miss, since "not yet answered" and "no name" both read as nullopt;
  // the second finder call is awaited instead.
  for (int i = 0; i < 400 && calls < 2; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);  // the miss is stored right after its finder returns
  {
    std::lock_guard lock(answers_mutex);
    // Changed answers reveal which lookup a name came from: "first" can only be the cached one
    // from now on.
    answers[named] = "second";
    answers[nameless] = "found";
  }
  advance(59s);
  EXPECT_EQ(names.get(nameless), std::nullopt);
  EXPECT_EQ(names.get(named), "first");
  EXPECT_EQ(calls, 2);
  // The miss is now exactly 60 s old and due, as the limit itself counts; at 59 s it was not.
  advance(1s);
  EXPECT_EQ(settled(names, nameless, "found"), "found");
  advance(539s);  // 599 s after the first answer
  EXPECT_EQ(names.get(named), "first");
  // Two first lookups and the repeated miss make three; the name at 599 s has added none.
  EXPECT_EQ(calls, 3);
  advance(1s);
  EXPECT_EQ(names.get(named), "first");  // the old name stands while it refreshes
  EXPECT_EQ(settled(names, named, "second"), "second");
  EXPECT_EQ(calls, 4);
}

TEST(System, ReverseAnswersBecomeNames) {
  SimulatedHost host;
  host.set_reverse({{IpAddr::v4(10, 0, 0, 1), "stage.example."},
                    {IpAddr::v4(10, 0, 0, 2), "10.0.0.2"},
                    {IpAddr::v4(10, 0, 0, 3), ".."},
                    {IpAddr::v6_loopback(), "localhost"}});
  EXPECT_EQ(system(IpAddr::v4(10, 0, 0, 1), host), "stage.example");
  EXPECT_EQ(system(IpAddr::v4(10, 0, 0, 2), host), std::nullopt);
  EXPECT_EQ(system(IpAddr::v4(10, 0, 0, 3), host), std::nullopt);
  EXPECT_EQ(system(IpAddr::v4(10, 0, 0, 4), host), std::nullopt);
  EXPECT_EQ(system(IpAddr::v6_loopback(), host), "localhost");
}

TEST(AppOfPath, BundlesAndFileNames) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  // With two bundles on the path the outer one wins. A part that is not valid UTF-8 is passed over
  // as a bundle, so the file name "synth" is used, but as the file name itself it gives none.
  for (const auto& c : std::vector<Case>{
           {"/Applications/Live.app/Contents/MacOS/Live", "Live"},
           {"/Applications/A.app/Contents/B.app/x", "A"},
           {"/usr/bin/python3.11", "python3.11"},
           {"/opt/x/.app/bin/y", std::nullopt},
           {"relative/tool", "tool"},
           {"/usr/bin/", "bin"},
           {"/", std::nullopt},
           {"", std::nullopt},
           {"/opt/\xff.app/bin/synth", "synth"},
           {"/opt/bin/\xff", std::nullopt},
       }) {
    EXPECT_EQ(app_of_path(c.path), c.name) << c.path;
  }
}

TEST(AppOnPort, TheFirstOtherProcessNamesThePort) {
  SimulatedHost host;  // this process is 1
  // Port 9000 lists this process first, which must be skipped to reach 42. On 9002 the first
  // listener, 44, has no path, and 45 has one that must not be used.
  host.set_udp_listeners({{9000, {1, 42, 43}}, {9001, {1}}, {9002, {44, 45}}});
  host.set_exe_paths({{42, "/Applications/Live.app/Contents/MacOS/Live"}, {45, "/usr/bin/other"}});
  EXPECT_EQ(app_on_port(9000, true, host), "Live");
  EXPECT_EQ(app_on_port(9000, false, host), std::nullopt);
  EXPECT_EQ(app_on_port(9001, true, host), std::nullopt);
  EXPECT_EQ(app_on_port(9002, true, host), std::nullopt);  // later processes are not tried
  EXPECT_EQ(app_on_port(9003, true, host), std::nullopt);
}

TEST(AppOnPort, FindsAnotherProcessOnThisMachine) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t len = sizeof in;
  // The socket was bound to port 0, so the kernel picked a free port; this reads back which.
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  std::uint16_t port = ntohs(in.sin_port);
  auto host = ovanti_platform::host::system_host();
  EXPECT_EQ(app_on_port(port, true, *host), std::nullopt);  // only this process holds it

  // The child's byte tells the parent that it is running and holds its inherited copy of the
  // socket.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // holds the socket until killed
    close(ready[0]);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of blocking.
  close(ready[1]);
  // From here only the child holds the port.
  close(fd);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The forked child runs the same executable, so the expected name is this program's own.
  auto self = app_of_path(*host->exe_path(host->self_pid()));
  EXPECT_EQ(app_on_port(port, true, *host), self);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace zelmor::rdns
