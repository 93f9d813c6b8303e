#include "ovanti-zelmor/shell/quit/quit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::quit {

namespace {

struct OnSignal {
  std::mutex mutex;
  std::vector<Cleanup> cleanups;
};
OnSignal& on_signal_list() {
  static auto* list = new OnSignal();
  return *list;
}

std::atomic<void (*)()> release_capture{nullptr};

// The handler only records which signal came and wakes the self-pipe; the
// flags, not the bytes, say which signals came, so a signal that arrives
// before the thread waits is still seen.
std::atomic<int> wake_fd{-1};
std::atomic<bool> pending_int{false};
std::atomic<bool> pending_term{false};
// A closed terminal (or a supervisor's reload) ends the hub like SIGTERM,
// with the same clean-ups, rather than the default's instant death.
std::atomic<bool> pending_hup{false};

extern "C" void on_stop_signal(int number) {
  int saved = errno;
  (number == SIGINT ? pending_int : number == SIGHUP ? pending_hup : pending_term).store(true);
  if (int fd = wake_fd.load(); fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  errno = saved;
}

int take_signal() {
  if (pending_int.exchange(false)) return SIGINT;
  if (pending_term.exchange(false)) return SIGTERM;
  if (pending_hup.exchange(false)) return SIGHUP;
  return 0;
}

[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// Waits for the next recorded signal; 0 when the pipe closed.
int wait_signal(int fd) {
  for (;;) {
    if (int number = take_signal()) return number;
    char buffer[1024];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return 0;
  }
}

void signal_loop(int fd) {
  // Whatever woke bytes came before this thread waited say nothing the flags don't.
  char buffer[1024];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  int first = wait_signal(fd);
  if (first == 0) {
    ::close(fd);
    return;
  }
  logger::info("zelmor_hub::quit", "signal {}: quitting", first);
  try {
    std::thread([first] {
      ovanti_base::threads::set_name("ovanti-zelmor quit");
      run_cleanups();
      exit_now(128 + first);
    }).detach();
  } catch (const std::system_error&) {
    exit_now(128 + first);
  }
  int second = wait_signal(fd);
  if (second != 0) exit_now(128 + second);
  ::close(fd);
}

// Signal delivery is set up once a process: the handler with its wake
// pipe, then the thread that acts on what it records. While the hub starts,
// the handler records a signal and the thread waits to be started, so that
// the quit runs with every clean-up of the started hub.
struct Delivery {
  std::mutex mutex;
  int read_fd = -1;  // the signal thread's end, until the thread takes it
  bool thread = false;
  bool holding = false;
};
Delivery& delivery() {
  static auto* d = new Delivery();
  return *d;
}

// Under the delivery's lock.
ovanti_base::Result<void> install(Delivery& d) {
  if (d.read_fd >= 0 || d.thread) return {};
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(ovanti_base::Error::from_errno(errno).context("make the signal pipe"));
  }
  wake_fd.store(pair[1]);
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(number, &action, nullptr) != 0) {
      int error = errno;
      for (int restore : {SIGINT, SIGTERM, SIGHUP}) ::signal(restore, SIG_DFL);
      wake_fd.store(-1);
      ::close(pair[0]);
      ::close(pair[1]);
      return std::unexpected(
          ovanti_base::Error::from_errno(error).context(fmt::format("catch signal {}", number)));
    }
  }
  d.read_fd = pair[0];
  return {};
}

// Under the delivery's lock.
ovanti_base::Result<void> start_thread(Delivery& d) {
  if (d.thread || d.read_fd < 0) return {};
  try {
    std::thread([fd = d.read_fd] {
      ovanti_base::threads::set_name("ovanti-zelmor signals");
      signal_loop(fd);
    }).detach();
  } catch (const std::system_error& e) {
    return ovanti_base::fail(std::string("start the signal thread: ") + e.what());
  }
  d.thread = true;
  d.read_fd = -1;
  return {};
}

}  // namespace

ovanti_base::Result<void> on_signal(Cleanup cleanup) {
  {
    std::lock_guard lock(on_signal_list().mutex);
    on_signal_list().cleanups.push_back(std::move(cleanup));
  }
  Delivery& d = delivery();
  std::lock_guard lock(d.mutex);
  if (auto installed = install(d); !installed) return installed;
  if (d.holding) return {};
  return start_thread(d);
}

ovanti_base::Result<void> hold_signals() {
  Delivery& d = delivery();
  std::lock_guard lock(d.mutex);
  d.holding = true;
  return install(d);
}

ovanti_base::Result<void> release_signals() {
  Delivery& d = delivery();
  std::lock_guard lock(d.mutex);
  d.holding = false;
  return start_thread(d);
}

void run_cleanups() {
  std::vector<Cleanup> taken;
  {
    std::lock_guard lock(on_signal_list().mutex);
    taken.swap(on_signal_list().cleanups);
  }
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)();
}

void set_release_capture(void (*release)()) { release_capture.store(release); }

void Quit::run() const {
  if (recording) [[maybe_unused]] std::string said = recording->stop();
  if (auto release = release_capture.load()) release();
  if (webhooks) webhooks->quit();
  if (discord) discord->quit();
}

}  // namespace zelmor::quit
