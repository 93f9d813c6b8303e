/*
 * Runs the status command as a child process and reads addresses out of the JSON it prints.
 * run_status gives the text or nothing; tailnet_self and tailnet_peers take such text, pass it
 * through running, which lets through only a document in the running state, and pick addresses
 * with address. The parsing functions start no process and keep no state, so they work on any text
 * given to them.
 */
#include "zelmor-mesh-overlay/tailnet.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ovanti-base/fd.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/utf8.hpp"

extern char** environ;

namespace zelmor_mesh_overlay::tailnet {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLimit{3};

// Text that is no JSON, no object or in a state other than "Running" reads the same as no tailnet.
std::optional<nlohmann::json> running(std::string_view status) {
  auto read = ovanti_base::read_json(status);
  if (!read || !read->is_object()) return std::nullopt;
  nlohmann::json doc = std::move(*read);
  const auto state = doc.find("BackendState");
  if (state == doc.end() || !state->is_string() || state->get_ref<const std::string&>() != "Running")
    return std::nullopt;
  return doc;
}

}  // namespace

std::optional<std::string> run_status(const std::string& program) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  ovanti_base::Fd read_end(out[0]);
  ovanti_base::Fd write_end(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string status_arg = "status";
  std::string json_arg = "--json";
  std::string name = program;
  char* argv[] = {name.data(), status_arg.data(), json_arg.data(), nullptr};
  pid_t child = 0;
  const int failed = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before the loop: while it is open, read would not
  // see the end of the output and each run would last until the limit.
  write_end.reset();
  if (failed != 0) return std::nullopt;

  // A tool that hangs is stopped after the limit and read as no status: its
  // caller holds the mesh's lock meanwhile.
  std::string text;
  const auto until = Clock::now() + kLimit;
  bool in_time = true;
  std::array<char, 65536> chunk{};
  while (true) {
    // Worked out anew on each turn, so the limit covers the whole output and not each read. Less
    // than one millisecond left rounds down to 0 and counts as out of time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      in_time = false;
      break;
    }
    pollfd one{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = ::read(read_end.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  // The kill comes before waitpid, which would otherwise last as long as the tool hangs. The child
  // is waited for in both cases, so it does not stay behind as a zombie.
  if (!in_time) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Output that came before a failing exit or a signal is dropped whole.
  if (!in_time || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ovanti_base::utf8::lossy(text);
}

std::optional<std::string> tailscale_status() {
  return run_status("tailscale");
}

std::optional<IpAddr> address(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto ips = entry.find("TailscaleIPs");
  if (ips == entry.end() || !ips->is_array()) return std::nullopt;
  std::optional<IpAddr> first;
  for (const auto& item : *ips) {
    if (!item.is_string()) continue;
    const auto ip = IpAddr::parse(item.get_ref<const std::string&>());
    if (!ip) continue;
    if (ip->is_v4()) return ip;
    if (!first) first = ip;
  }
  return first;
}

std::optional<IpAddr> tailnet_self(std::string_view status) {
  const auto doc = running(status);
  if (!doc) return std::nullopt;
  const auto self = doc->find("Self");
  if (self == doc->end()) return std::nullopt;
  return address(*self);
}

std::vector<TailnetPeer> tailnet_peers(std::string_view status) {
  std::vector<TailnetPeer> out;
  const auto doc = running(status);
  if (!doc) return out;
  const auto peers = doc->find("Peer");
  if (peers == doc->end() || !peers->is_object()) return out;
  for (const auto& [id, entry] : peers->items()) {
    if (!entry.is_object()) continue;
    const auto online = entry.find("Online");
    const auto host = entry.find("HostName");
    // A machine with a missing or odd field is passed over by itself; the others still count.
    if (online == entry.end() || !online->is_boolean() || !online->get<bool>()) continue;
    if (host == entry.end() || !host->is_string()) continue;
    const auto ip = address(entry);
    if (!ip) continue;
    out.push_back({host->get<std::string>(), *ip});
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelmor_mesh_overlay::tailnet
