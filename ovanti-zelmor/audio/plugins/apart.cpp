/*
 * Holds both ends of probing in a child process: the hub's side spawns the program, reads JSON
 * lines from a pipe and turns each into one result, and serve_probes writes those lines in the
 * child. The number of results so far is the cursor that says which bundle the next line, failure
 * or new child belongs to, so answers must come in argument order. line_of and probed_of share the
 * line format and must change together. Probes made before a load go through one process-wide
 * prober kept under a mutex.
 */
#include "ovanti-zelmor/audio/plugins/apart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "halvo-host/clap/entry.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

extern char** environ;

namespace zelmor::plugins {

namespace {

namespace catalog = halvo_host::catalog;
using halvo_host::host::HostError;
using halvo_host::host::PluginDescriptor;
using halvo_host::host::PluginFormat;
using json = nlohmann::json;

constexpr std::string_view apart_target = "zelmor::plugins";

// ---- the prober's lines ----

json text_or_null(const std::optional<std::string>& s) {
  // An absent text is sent as null, which optional_text reads back as absent; an empty text stays
  // an empty text.
  return s ? json(*s) : json(nullptr);
}

// A missing, null or wrongly typed value all read as absent, so a bad optional field does not
// spoil the line.
std::optional<std::string> optional_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The dump has no indentation and JSON escapes line breaks inside strings, so the one raw newline
// is the final one, which the reader splits on. A bundle with no plug-ins still sends an empty
// array, which is a success.
std::string line_of(const catalog::Probed& probed) {
  json line;
  if (probed) {
    json descriptors = json::array();
    for (const PluginDescriptor& d : *probed)
      descriptors.push_back(json{{"id", d.id},
                                 {"name", text_or_null(d.name)},
                                 {"vendor", text_or_null(d.vendor)},
                                 {"version", text_or_null(d.version)}});
    line["descriptors"] = std::move(descriptors);
  } else {
    const HostError& e = probed.error();
    line["error"] = json{{"kind", static_cast<int>(e.kind)}, {"format", static_cast<int>(e.format)}, {"text", e.text}};
  }
  // A path in an error may be any bytes: what is not UTF-8 is replaced.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// One bundle's result from its line; none when the line is not one.
std::optional<catalog::Probed> probed_of(std::string_view text) {
  const auto read = ovanti_base::read_json(text);
  if (!read || !read->is_object()) return std::nullopt;
  const json& line = *read;
  if (auto e = line.find("error"); e != line.end() && e->is_object()) {
    const int kind = e->value("kind", static_cast<int>(HostError::Kind::Other));
    const int format = e->value("format", 0);
    // The number is clamped before the cast, so a kind of -1 becomes 0 and one above Other becomes
    // Other. This needs Other to stay the highest enumerator.
    HostError error{static_cast<HostError::Kind>(std::clamp(kind, 0, static_cast<int>(HostError::Kind::Other))),
                    format == static_cast<int>(PluginFormat::Vst3) ? PluginFormat::Vst3 : PluginFormat::Clap,
                    e->value("text", std::string())};
    return catalog::Probed(std::unexpected(std::move(error)));
  }
  auto d = line.find("descriptors");
  if (d == line.end() || !d->is_array()) return std::nullopt;
  std::vector<PluginDescriptor> out;
  for (const json& one : *d) {
    // One descriptor without a text id rejects the whole line, rather than passing on a shortened
    // list.
    if (!one.is_object() || !one.contains("id") || !one["id"].is_string()) return std::nullopt;
    out.push_back(PluginDescriptor{one["id"].get<std::string>(), optional_text(one, "name"),
                                   optional_text(one, "vendor"), optional_text(one, "version")});
  }
  return catalog::Probed(std::move(out));
}

// A write may take only part of the text: if 4 of 10 bytes go out, the loop carries on with the
// other 6. A return of 0 counts as failure, so the loop cannot spin.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---- one prober ----

struct Prober {
  pid_t pid = -1;
  int lines = -1;  // the read end of its descriptor 3
};

// On failure `why` holds the system's error text and no pipe end stays open in the hub.
std::optional<Prober> start(const std::filesystem::path& program, std::span<const catalog::Bundle> bundles,
                            std::string& why) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  // Kept clear of 3, where the prober gets it.
  const int write_end = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  ::close(ends[1]);
  if (write_end < 0) {
    why = std::strerror(errno);
    ::close(ends[0]);
    return std::nullopt;
  }
  std::vector<std::string> args{program.string(), std::string(kProbeWord)};
  for (const auto& b : bundles) {
    args.emplace_back(b.format == PluginFormat::Vst3 ? "vst3" : "clap");
    args.push_back(b.path.string());
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not grow or change from here until
  // the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Whatever a plug-in prints goes nowhere; its descriptor 3 carries the
  // lines; none of the hub's own files or sockets go with it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copy on 3 does not inherit close-on-exec, so it survives into the new program. The actions
  // run in the order added: closing from 4 up must come after this, as it also closes write_end.
  posix_spawn_file_actions_adddup2(&actions, write_end, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  // A blocked mask and an ignored SIGPIPE would both pass to the child through exec, so both are
  // reset.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(write_end);
  // posix_spawn returns its error number instead of setting errno. The hub's write end is closed
  // by now; left open, it would keep read() from reporting the end of a crashed prober.
  if (rc != 0) {
    why = std::strerror(rc);
    ::close(ends[0]);
    return std::nullopt;
  }
  return Prober{pid, ends[0]};
}

// Retries when a signal interrupts the wait. On other errors the status stays 0, which
// how_it_ended words as "exit status 0".
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    return fmt::format("signal {}, {}", sig, name != nullptr ? name : "unknown");
  }
  return fmt::format("exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

catalog::Probed failed(const catalog::Bundle& bundle, std::string why) {
  return std::unexpected(HostError::load(fmt::format("{}: {}", bundle.path.string(), why)));
}

}  // namespace

std::vector<catalog::Probed> probe_apart(const std::filesystem::path& program,
                                         std::span<const catalog::Bundle> bundles,
                                         std::chrono::milliseconds within) {
  std::vector<catalog::Probed> out;
  out.reserve(bundles.size());
  // Each pass adds at least one result, so the loop ends. With five bundles and a crash at the
  // third, the first prober gives two lines, the third bundle is marked failed, and the next
  // prober starts at the fourth.
  while (out.size() < bundles.size()) {
    const auto rest = bundles.subspan(out.size());
    std::string why;
    auto prober = start(program, rest, why);
    if (!prober) {
      logger::warn(apart_target, "plugins: no prober could be started ({}): probing in the hub", why);
      // Only the bundles without a result are probed here; those already answered keep theirs.
      for (auto& p : catalog::probe_here(rest)) out.push_back(std::move(p));
      break;
    }
    // Lines as they come, each bundle given `within` from the line before.
    std::string pending;
    bool quiet = false;
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      // One read may bring several lines or part of one; an unfinished line waits in `pending`.
      // The size check keeps surplus lines from indexing past the last bundle.
      for (auto nl = pending.find('\n'); nl != std::string::npos && out.size() < bundles.size();
           nl = pending.find('\n')) {
        auto probed = probed_of(std::string_view(pending).substr(0, nl));
        // An unreadable line still takes its bundle's place, so the lines after it stay matched to
        // theirs.
        out.push_back(probed ? std::move(*probed) : failed(bundles[out.size()], "its probe's answer was unreadable"));
        pending.erase(0, nl + 1);
        deadline = std::chrono::steady_clock::now() + within;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The deadline is a fixed point that only a whole line moves, so interrupted waits and
      // partial lines do not extend it.
      if (left.count() <= 0) {
        quiet = true;
        break;
      }
      pollfd p{prober->lines, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;  // the deadline is looked at above
      char buffer[4096];
      // A poll error is turned into -1 and leaves the loop below like an ended prober.
      const ssize_t n = ready > 0 ? ::read(prober->lines, buffer, sizeof buffer) : -1;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the prober has ended
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(prober->lines);
    // The kill must come before the wait, which would otherwise block on a stuck child. If all
    // lines had arrived and only the exit hung, no bundle is failed for it.
    if (quiet) ::kill(prober->pid, SIGKILL);
    const int status = wait_for(prober->pid);
    // The bundle it was at when it ended or went quiet fails alone.
    if (out.size() < bundles.size()) {
      const auto& bundle = bundles[out.size()];
      // Rounded up, so a limit of 1500 ms is reported as 2 s.
      out.push_back(quiet ? failed(bundle, fmt::format("it did not answer its probe in {} s",
                                                       std::chrono::ceil<std::chrono::seconds>(within).count()))
                          : failed(bundle, fmt::format("it crashed while it was probed ({})", how_it_ended(status))));
    }
  }
  return out;
}

halvo_host::catalog::Prober probing_apart(std::chrono::milliseconds within) {
  const auto program = halvo_host::clap::entry::own_executable();
  if (program.empty()) return catalog::probe_here;
  // Both values are copied into the function, since it outlives this call.
  return [program, within](std::span<const catalog::Bundle> bundles) {
    return probe_apart(program, bundles, within);
  };
}

namespace {

struct LoadProber {
  std::mutex mutex;
  catalog::Prober prober;
};

// Built on first use, which the language makes thread-safe, and starts with no prober set.
LoadProber& load_prober() {
  static LoadProber p;
  return p;
}

}  // namespace

void probe_loads_with(catalog::Prober prober) {
  LoadProber& p = load_prober();
  std::lock_guard lock(p.mutex);
  p.prober = std::move(prober);
}

catalog::Probed probe_for_load(PluginFormat format, const std::filesystem::path& path) {
  // The prober is copied under the lock and run outside it, so a slow probe holds up neither other
  // loads nor probe_loads_with. A load under way keeps the prober it copied.
  catalog::Prober prober;
  {
    LoadProber& p = load_prober();
    std::lock_guard lock(p.mutex);
    prober = p.prober;
  }
  if (!prober) return catalog::probe(format, path);
  const catalog::Bundle bundle{path, format};
  auto probed = prober(std::span(&bundle, 1));
  // An answer that is not exactly one result cannot be matched to the bundle, so it is probed in
  // this process.
  if (probed.size() != 1) return catalog::probe(format, path);
  return std::move(probed.front());
}

// Linux sends the parent-death signal when the thread that spawned the child ends, not just the
// process. probe_apart spawns and waits on one thread, and must go on doing so.
void serve_probes(std::span<const std::string> args, int out) {
  // A plug-in stuck in its probe goes with the hub, if the hub goes first.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (args.size() % 2 != 0) ::_exit(2);
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const catalog::Bundle bundle{args[i + 1], args[i] == "vst3" ? PluginFormat::Vst3 : PluginFormat::Clap};
    // Each line is written straight to the descriptor before the next probe starts, so a later
    // crash cannot lose it.
    if (!write_all(out, line_of(catalog::probe(bundle.format, bundle.path)))) ::_exit(1);
  }
  // _exit runs no exit handlers or static destructors, so the log has to be flushed by hand.
  logger::flush();
  ::_exit(0);
}

}  // namespace zelmor::plugins
