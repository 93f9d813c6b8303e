#include "ovanti-zelmor/shell/panic_log/panic_log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <typeinfo>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"

namespace zelmor::panic_log {

namespace {

constexpr std::string_view kVersion = ZELMOR_VERSION;
// The signals that end a thread for good: the hook writes, then hands the
// signal on as it was handled before.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kFrames = 64;

// Set once at install, read by the hooks without a lock: a failing thread
// may hold any lock of the process, the allocator's included, so the
// hooks' writing path takes none and allocates nothing.
char g_path[4096];
std::atomic<bool> g_writes{false};
std::once_flag g_hooked;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous[std::size(kSignals)];

// A thread that already wrote its report: a terminate aborts, and the
// abort's signal would write a second one.
thread_local bool t_reported = false;

// Appends to a fixed buffer, cutting what does not fit.
class Out {
 public:
  Out(char* data, std::size_t size) : data_(data), size_(size) {}
  Out& add(std::string_view text) {
    const std::size_t n = std::min(text.size(), size_ - used_);
    std::memcpy(data_ + used_, text.data(), n);
    used_ += n;
    return *this;
  }
  Out& add(char c) { return add(std::string_view(&c, 1)); }
  Out& number(unsigned long long value, unsigned width = 1, unsigned base = 10) {
    char digits[24];
    unsigned n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && n < sizeof digits);
    while (n < width && n < sizeof digits) digits[n++] = '0';
    while (n > 0) add(digits[--n]);
    return *this;
  }
  std::string_view text() const { return {data_, used_}; }

 private:
  char* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(long long days, long long& year, unsigned& month, unsigned& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// Makes the folders above the path, ignoring every error.
void make_folders() {
  char folder[sizeof g_path];
  std::memcpy(folder, g_path, sizeof folder);
  for (char* p = folder + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ::mkdir(folder, 0777);
    *p = '/';
  }
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

long long unix_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec < 0 ? 0 : now.tv_sec;
}

// The report, on the failing thread: head line, failure, stack trace.
void report(std::string_view failure, std::string_view thread) {
  t_reported = true;
  if (!g_writes.load(std::memory_order_acquire)) return;
  void* frames[kFrames];
  const int depth = ::backtrace(frames, static_cast<int>(kFrames));
  make_folders();
  const int fd = ::open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  char line[1024];
  write_all(fd, head(line, sizeof line, unix_now(), kVersion, thread));
  write_all(fd, "\n");
  write_all(fd, failure);
  write_all(fd, "\n");
  ::backtrace_symbols_fd(frames, depth, fd);
  write_all(fd, "\n");
  ::close(fd);
}

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV (a bad memory access)";
    case SIGBUS: return "SIGBUS (a bad memory access)";
    case SIGFPE: return "SIGFPE (an arithmetic fault)";
    case SIGILL: return "SIGILL (an illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "a fatal signal";
  }
}

void on_signal(int signal, siginfo_t* info, void* context) {
  std::size_t at = 0;
  while (at < std::size(kSignals) && kSignals[at] != signal) ++at;
  if (!t_reported) {
    char failure[160];
    Out out(failure, sizeof failure);
    out.add("signal ").add(signal_name(signal));
    if (signal != SIGABRT && info != nullptr)
      out.add(" at 0x").number(reinterpret_cast<std::uintptr_t>(info->si_addr), 1, 16);
    // The kernel's name of the thread: reading the full one could allocate.
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    report(out.text(), name[0] != '\0' ? std::string_view(name) : std::string_view("unnamed"));
  }
  if (at == std::size(kSignals)) return;
  const struct sigaction& before = g_previous[at];
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
    return;
  }
  if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  // The default report (a core, the shell's "Segmentation fault"): the
  // signal comes again once this handler returns.
  ::sigaction(signal, &before, nullptr);
  ::raise(signal);
}

[[noreturn]] void on_terminate() {
  if (!t_reported) {
    char failure[1024];
    Out out(failure, sizeof failure);
    if (std::exception_ptr current = std::current_exception()) {
      out.add("uncaught exception ");
      int status = 0;
      const std::type_info* type = abi::__cxa_current_exception_type();
      char* readable = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
      out.add(readable ? std::string_view(readable) : type ? std::string_view(type->name()) : "of unknown type");
      std::free(readable);
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        out.add(": ").add(e.what());
      } catch (...) {
      }
    } else {
      out.add("terminate called without an active exception");
    }
    const std::string name = ovanti_base::threads::name();
    report(out.text(), name.empty() ? std::string_view("unnamed") : std::string_view(name));
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::optional<std::filesystem::path> default_path() {
  auto folder = real_io::logs_dir();
  if (!folder) return std::nullopt;
  return *folder / "panics.log";
}

std::string_view head(char* out, std::size_t size, long long unix_seconds, std::string_view version,
                      std::string_view thread) {
  if (unix_seconds < 0) unix_seconds = 0;
  long long year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil(unix_seconds / 86400, year, month, day);
  const long long in_day = unix_seconds % 86400;
  Out o(out, size);
  o.add("\u2500\u2500 ").number(static_cast<unsigned long long>(year), 4).add('-').number(month, 2).add('-');
  o.number(day, 2).add(' ').number(static_cast<unsigned long long>(in_day / 3600), 2).add(':');
  o.number(static_cast<unsigned long long>(in_day / 60 % 60), 2).add(':');
  o.number(static_cast<unsigned long long>(in_day % 60), 2);
  o.add(" UTC \u00b7 ovanti-zelmor ").add(version).add(" \u00b7 thread \"");
  for (const char c : thread) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': o.add("\\\""); break;
      case '\\': o.add("\\\\"); break;
      case '\n': o.add("\\n"); break;
      case '\r': o.add("\\r"); break;
      case '\t': o.add("\\t"); break;
      case '\0': o.add("\\0"); break;
      default:
        if (byte < 0x20 || byte == 0x7f)
          o.add("\\u{").number(byte, 1, 16).add('}');
        else
          o.add(c);
    }
  }
  o.add('"');
  return o.text();
}

void install(const std::filesystem::path& path) {
  const std::string text = path.string();
  const bool writes = text.size() < sizeof g_path && real_io::may_write(path).has_value();
  g_writes.store(false, std::memory_order_release);
  if (writes) {
    std::memcpy(g_path, text.c_str(), text.size() + 1);
    g_writes.store(true, std::memory_order_release);
  }
  std::call_once(g_hooked, [] {
    // The first trace loads the unwinder, which allocates: done here, not
    // on a failing thread.
    void* frames[2];
    ::backtrace(frames, 2);
    g_previous_terminate = std::set_terminate(on_terminate);
    struct sigaction hook {};
    hook.sa_sigaction = on_signal;
    hook.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&hook.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &hook, &g_previous[i]);
  });
}

}  // namespace zelmor::panic_log
