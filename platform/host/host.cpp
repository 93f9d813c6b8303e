/*
 * Answers questions about the machine and its network in two forms: one asks Linux on each call,
 * the other reads tables under a mutex. Finding a port's listeners takes two steps: the /proc/net
 * tables give the inodes of the matching sockets, then a walk over each process's open descriptors
 * finds who holds them. Where those tables or /proc cannot be read, lsof's output is parsed
 * instead. The parsers work on plain text and ask the system nothing.
 */
#include "platform/host/host.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <sstream>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"

extern char** environ;

namespace ovanti_platform::host {
namespace {

using ovanti_base::text::trim_ascii;

// Runs a program with its standard output captured and standard input and
// error on the null device; none when it cannot be run.
std::optional<std::string> run_capture(const char* path, std::vector<std::string> args) {
  if (access(path, X_OK) != 0) return std::nullopt;
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; one holding the write
  // end would keep the read loop below from seeing the end.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The copy on descriptor 1 does not carry close-on-exec, so the child keeps just this way into
  // the pipe.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path));
  // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // list ends with a null, as exec expects.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading: while it is open, read never reports the
  // end and the loop would hang.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // Reached at the end of the output or on a real error; an interrupted read is tried again.
      // What was read before an error is kept.
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after the reading, since a child blocked on a full pipe would never exit. It
  // also reaps the child, which would otherwise stay a zombie. The exit status is not looked at,
  // so a program that fails still returns its output.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// Holds no state of its own: each call asks the system anew, so answers follow changes on the
// machine.
class SystemHost final : public Host {
 public:
  std::vector<SockAddr> resolve(const std::string& host, std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return {};
    std::vector<SockAddr> out;
    for (auto* a = list; a != nullptr; a = a->ai_next) {
      if (auto addr = SockAddr::from_native(a->ai_addr)) out.push_back(*addr);
    }
    freeaddrinfo(list);
    return out;
  }

  std::optional<std::string> reverse(const IpAddr& ip) override {
    sockaddr_storage native;
    auto len = SockAddr{ip, 0, 0, 0}.to_native(native);
    char name[NI_MAXHOST] = {};
    // With no flags set, an address without a name comes back as its numeric text rather than as a
    // failure.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&native), len, name, sizeof name, nullptr, 0, 0) != 0)
      return std::nullopt;
    return std::string(name);
  }

  std::vector<IpAddr> own_addresses() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<IpAddr> out;
    for (auto* a = list; a != nullptr; a = a->ifa_next) {
      if (auto addr = SockAddr::from_native(a->ifa_addr)) out.push_back(addr->ip);
    }
    freeifaddrs(list);
    // unique drops only neighbours that are equal, so the sort must come first; an address on two
    // interfaces is then listed once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  std::optional<std::string> hostname() override {
    char buf[HOST_NAME_MAX + 1] = {};
    // One byte is held back in a zeroed buffer, so the name is terminated even when it is cut
    // short.
    if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    std::string name(trim_ascii(buf));
    if (name.empty()) return std::nullopt;
    // "box" becomes "box.local", while "box.local" stays as it is.
    if (!name.ends_with(".local")) name += ".local";
    return name;
  }

  std::vector<int> udp_listeners(std::uint16_t port) override { return listeners("udp", port); }
  std::vector<int> tcp_listeners(std::uint16_t port) override { return listeners("tcp", port); }

  // The processes holding a socket of `protocol` ("udp" or "tcp") bound to
  // `port`; for TCP only listening ones.
  static std::vector<int> listeners(const std::string& protocol, std::uint16_t port) {
    auto v4 = ovanti_base::read_all("/proc/net/" + protocol);
    auto v6 = ovanti_base::read_all("/proc/net/" + protocol + "6");
    // One readable table is enough, as a machine without IPv6 has no second one; lsof is asked
    // only when both are missing.
    if (!v4 && !v6) return lsof_listeners(protocol, port);
    std::vector<std::uint64_t> inodes;
    for (const auto& table : {v4, v6}) {
      if (!table) continue;
      auto found = protocol == "tcp" ? proc_tcp_listen_inodes(*table, port) : proc_udp_inodes(*table, port);
      inodes.insert(inodes.end(), found.begin(), found.end());
    }
    if (inodes.empty()) return {};
    std::vector<std::string> wanted;
    // This is the text a descriptor's link in /proc shows for a socket, such as "socket:[48213]",
    // so whole strings can be compared.
    for (auto inode : inodes) wanted.push_back("socket:[" + std::to_string(inode) + "]");

    std::vector<int> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return lsof_listeners(protocol, port);
    while (auto* entry = readdir(proc)) {
      int pid = 0;
      std::string_view name(entry->d_name);
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      // Only names that are numbers to the last character are processes; "self" and "net" are
      // passed over.
      if (ec != std::errc() || end != name.data() + name.size()) continue;
      // A process is added once, however many of the sockets it holds.
      if (holds_socket(pid, wanted)) pids.push_back(pid);
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  std::optional<std::string> exe_path(int pid) override {
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete and counts as none.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

  int self_pid() override { return static_cast<int>(getpid()); }

 private:
  static bool holds_socket(int pid, const std::vector<std::string>& wanted) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    // Processes that have ended, or whose descriptors this user may not read, are left out without
    // an error.
    if (fds == nullptr) return false;
    bool found = false;
    // Room enough for a socket link: "socket:[", up to 20 digits and "]" make 29 characters. Links
    // that fill the buffer cannot be sockets and are skipped.
    char target[64];
    while (auto* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      std::string link = dir + "/" + entry->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
      std::string_view t(target, static_cast<std::size_t>(n));
      if (std::find(wanted.begin(), wanted.end(), t) != wanted.end()) {
        found = true;
        break;
      }
    }
    closedir(fds);
    return found;
  }

  // Where /proc cannot be read, lsof (when installed) knows the same.
  static std::vector<int> lsof_listeners(const std::string& protocol, std::uint16_t port) {
    // -nP turns off name lookups and -Fp prints the "p" lines lsof_pids reads. TCP is narrowed to
    // listening sockets, as in the /proc way.
    auto out = protocol == "tcp" ? run_capture("/usr/bin/lsof", {"-nP", "-Fp", "-iTCP:" + std::to_string(port),
                                                                 "-sTCP:LISTEN"})
                                 : run_capture("/usr/bin/lsof", {"-nP", "-Fp", "-iUDP:" + std::to_string(port)});
    if (!out) return {};
    return lsof_pids(*out);
  }
};

}  // namespace

std::shared_ptr<Host> system_host() {
  // Made on the first call; the language guarantees one construction even when threads race here.
  static std::shared_ptr<Host> host = std::make_shared<SystemHost>();
  return host;
}

std::vector<int> lsof_pids(std::string_view output) {
  std::vector<int> pids;
  while (!output.empty()) {
    auto nl = output.find('\n');
    // Without a newline the rest of the text is taken, so a last line that lacks one still counts.
    auto line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with('p')) continue;
    auto number = trim_ascii(line.substr(1));
    int pid = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), pid);
    // "p1234" gives 1234; "p", "p12x" and "p-5" are skipped. The minus sign needs its own test
    // because from_chars accepts it.
    if (ec == std::errc() && end == number.data() + number.size() && !number.empty() && number[0] != '-')
      pids.push_back(pid);
  }
  return pids;
}

namespace {
// The inodes of a /proc/net table's sockets bound to `port`, only those in
// `state` (hexadecimal, as the table writes it) when one is given.
std::vector<std::uint64_t> proc_inodes(std::string_view table, std::uint16_t port, std::string_view state) {
  std::vector<std::uint64_t> inodes;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    // Of the fields, 1 is the local address, 3 the state and 9 the inode, so a shorter line cannot
    // be used.
    if (f.size() < 10) continue;
    if (!state.empty() && f[3] != state) continue;
    auto colon = f[1].rfind(':');
    if (colon == std::string::npos) continue;
    unsigned local_port = 0;
    auto hex = std::string_view(f[1]).substr(colon + 1);
    // The port is hexadecimal after the last colon: "0100007F:14E9" gives 5353. IPv6 addresses
    // stand there as plain hex digits, so the same cut works.
    auto [e1, ec1] = std::from_chars(hex.data(), hex.data() + hex.size(), local_port, 16);
    if (ec1 != std::errc() || local_port != port) continue;
    std::uint64_t inode = 0;
    auto [e2, ec2] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    // Inode 0 means no open socket stands behind the line, so no process could be matched to it.
    if (ec2 == std::errc() && inode != 0) inodes.push_back(inode);
  }
  return inodes;
}
}  // namespace

std::vector<std::uint64_t> proc_udp_inodes(std::string_view table, std::uint16_t port) {
  return proc_inodes(table, port, "");
}

std::vector<std::uint64_t> proc_tcp_listen_inodes(std::string_view table, std::uint16_t port) {
  // The state is compared as text, so it must keep the table's form: two digits, upper case.
  return proc_inodes(table, port, "0A");
}

std::vector<SockAddr> SimulatedHost::resolve(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  // Counts lookups of unknown names as well.
  ++resolves_;
  std::vector<SockAddr> out;
  if (auto it = names_.find(host); it != names_.end())
    for (const auto& ip : it->second) out.push_back(SockAddr{ip, port, 0, 0});
  return out;
}

std::optional<std::string> SimulatedHost::reverse(const IpAddr& ip) {
  std::lock_guard lock(mutex_);
  if (auto it = reverse_.find(ip); it != reverse_.end()) return it->second;
  return std::nullopt;
}

std::vector<IpAddr> SimulatedHost::own_addresses() {
  std::lock_guard lock(mutex_);
  // Returned as a copy made under the lock, so a later set does not alter an answer already given.
  return own_;
}

std::optional<std::string> SimulatedHost::hostname() {
  std::lock_guard lock(mutex_);
  return hostname_;
}

// Only UDP has a table here; tcp_listeners keeps the base class's empty answer.
std::vector<int> SimulatedHost::udp_listeners(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (auto it = listeners_.find(port); it != listeners_.end()) return it->second;
  return {};
}

std::optional<std::string> SimulatedHost::exe_path(int pid) {
  std::lock_guard lock(mutex_);
  if (auto it = exe_paths_.find(pid); it != exe_paths_.end()) return it->second;
  return std::nullopt;
}

// Replaces the whole table, as the other setters do: a name left out of the new map no longer
// resolves.
void SimulatedHost::set_names(std::map<std::string, std::vector<IpAddr>> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}
void SimulatedHost::set_reverse(std::map<IpAddr, std::string> names) {
  std::lock_guard lock(mutex_);
  reverse_ = std::move(names);
}
void SimulatedHost::set_own_addresses(std::vector<IpAddr> addresses) {
  std::lock_guard lock(mutex_);
  own_ = std::move(addresses);
}
void SimulatedHost::set_hostname(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  hostname_ = std::move(name);
}
// The ids come back in the order given here, so pass them lowest first to match what Host
// promises.
void SimulatedHost::set_udp_listeners(std::map<std::uint16_t, std::vector<int>> listeners) {
  std::lock_guard lock(mutex_);
  listeners_ = std::move(listeners);
}
void SimulatedHost::set_exe_paths(std::map<int, std::string> paths) {
  std::lock_guard lock(mutex_);
  exe_paths_ = std::move(paths);
}
// The count only grows and the setters leave it alone, so compare two readings to count the
// lookups between them.
int SimulatedHost::resolve_count() const {
  std::lock_guard lock(mutex_);
  return resolves_;
}

}  // namespace ovanti_platform::host
