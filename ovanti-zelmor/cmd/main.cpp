#include "ovanti-zelmor/cmd/main.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ovanti-api/carried.hpp"
#include "ovanti-api/catalogue.hpp"
#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-zelmor/audio/plugins/apart.hpp"
#include "ovanti-zelmor/cmd/app.hpp"
#include "ovanti-zelmor/cmd/cli.hpp"
#include "ovanti-zelmor/cmd/clients.hpp"
#include "ovanti-zelmor/cmd/list.hpp"
#include "ovanti-zelmor/cmd/run.hpp"
#include "ovanti-zelmor/cmd/takes.hpp"
#include "ovanti-zelmor/control_plane/console/client.hpp"
#include "ovanti-zelmor/control_plane/plane/carried.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/config/init.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "zelmor-api/carried.hpp"
#include "zelmor-api/operation.hpp"

namespace zelmor::cmd {

namespace {

using ovanti_base::Error;
using ovanti_base::Result;

// Started without arguments from inside an application bundle
// (<name>.app/Contents/MacOS/<exe>): behave as `app`.
void apply_bundle_rule(std::vector<std::string>& args) {
  if (args.size() != 1) return;
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return;
  Path exe(std::string(buffer.data(), static_cast<std::size_t>(n)));
  Path macos = exe.parent_path();
  Path contents = macos.parent_path();
  Path bundle = contents.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app") {
    args.emplace_back("app");
  }
}

struct Resolved {
  config::ConfigFile file;
  run::Live live;
  bool stats = false;
  std::optional<Path> takes_folder;
};

Result<Resolved> resolve(HubArgs args) {
  auto env = config::Env::from_process();
  if (!env) return std::unexpected(env.error());
  Resolved out;
  out.file = config::resolve(args.config, *env);
  if (!args.record) {
    out.live.record = run::NoRecording{};
  } else if (args.record->empty()) {
    out.live.record = std::monostate{};
  } else {
    out.live.record = *args.record;
  }
  out.live.fake_midi = args.fake_midi;
  out.live.fake_pad = args.fake_pad;
  out.stats = args.stats;
  out.takes_folder = args.takes_dir ? args.takes_dir : config::takes_dir(*env);
  return out;
}

// A failed start of `run`: one log line and one start-log entry.
void report_failed_start(std::string_view what, const Error& error) {
  logger::error("ovanti_zelmor", "{}: {}", what, error.to_string());
  if (auto logs = real_io::logs_dir()) {
    Path start_log = *logs / "start.log";
    if (real_io::may_write(start_log)) {
      config::loose::start_log_note(start_log, fmt::format("{} did not start: {}", what, error.to_string()));
    }
  }
}

Result<void> run_command(Run& command) {
  auto resolved = resolve(std::move(command.hub));
  Result<void> result = resolved ? run::serve(resolved->file, resolved->live, resolved->stats, resolved->takes_folder)
                                 : Result<void>(std::unexpected(resolved.error()));
  if (!result) report_failed_start("run", result.error());
  return result;
}

Result<void> app_command(App& command) {
  auto resolved = resolve(std::move(command.hub));
  Result<void> result = resolved ? app::run(resolved->file, resolved->live, resolved->stats, resolved->takes_folder,
                                                std::move(command.link))
                                 : Result<void>(std::unexpected(resolved.error()));
  if (!result) {
    report_failed_start("app", result.error());
    app::did_not_start(result.error());
    return result;
  }
  // The hub is down and its locks are closed; the device threads have no
  // stop of their own, so the process ends here as a signal's clean-up ends it.
  logger::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

// `replay`: the hub `run` starts, fed from the take. A failure is returned
// as it is, without a start-log entry.
Result<void> replay_command(const Replay& command) {
  auto env = config::Env::from_process();
  if (!env) return std::unexpected(env.error());
  const config::ConfigFile file = config::resolve(command.config, *env);
  run::Replay source;
  source.take = command.take;
  if (command.loop) source.loop_bars = std::pair(command.loop->first, command.loop->last);
  source.from_bar = command.from;
  source.offset_ms = command.offset_ms;
  source.no_link = command.replay_link == LinkMode::Off;
  std::optional<Path> folder = command.takes_dir ? command.takes_dir : config::takes_dir(*env);
  return run::serve(file, std::move(source), command.stats, std::move(folder));
}

Result<void> config_command(const Config& command) {
  auto env = config::Env::from_process();
  if (!env) return std::unexpected(env.error());
  if (const auto* path = std::get_if<ConfigPath>(&command.action)) {
    std::string line = config::path_command(config::resolve(path->config, *env));
    std::fwrite(line.data(), 1, line.size(), stdout);
    return {};
  }
  auto text = config::init_command(*env);
  if (!text) return std::unexpected(text.error());
  std::fwrite(text->data(), 1, text->size(), stdout);
  return {};
}

// `ndi`: the senders visible within `--wait` seconds, one a line, with the
// configuration's `[ndi]` settings.
Result<void> ndi_command(const Ndi& command) {
  auto env = config::Env::from_process();
  if (!env) return std::unexpected(env.error());
  const config::ConfigFile file = config::resolve(command.config, *env);
  auto config = config::files::from_file(file);
  if (!config) return std::unexpected(config.error());
  const std::uint64_t seconds = std::min<std::uint64_t>(command.wait, std::uint64_t{1} << 32);
  auto names = ndi::list(config->ndi, std::chrono::seconds(seconds));
  if (!names) return std::unexpected(names.error());
  std::string out;
  for (const std::string& name : *names) out += name + "\n";
  if (names->empty())
    out = "no NDI sources found (TD: an NDI Out TOP; another subnet: [ndi] extra_ips = \"<TD laptop IP>\")\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return {};
}

// The console's address: `--console` as given (the parser checked its
// form), else 127.0.0.1 at the port of the configuration `--config` selects.
Result<ovanti_platform::host::SockAddr> console_address(const Ctl& ctl) {
  using ovanti_platform::host::IpAddr;
  if (ctl.console) {
    std::string_view text = *ctl.console;
    const std::size_t colon = text.rfind(':');
    std::string_view host = text.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    auto ip = IpAddr::parse(host);
    unsigned port = 0;
    for (char c : text.substr(colon + 1)) port = port * 10 + static_cast<unsigned>(c - '0');
    if (!ip || port > 65535) return ovanti_base::fail(fmt::format("no address for {}", text));
    return ovanti_platform::host::SockAddr{*ip, static_cast<std::uint16_t>(port)};
  }
  auto env = config::Env::from_process();
  if (!env) return std::unexpected(env.error());
  // Only the port is wanted: the file is read without its notes.
  const config::ConfigFile file = config::resolve(ctl.config, *env);
  std::uint16_t port = config::Config{}.console.port;
  if (file.source != config::Source::BuiltIn) {
    auto text = config::text(file);
    if (!text) return std::unexpected(text.error());
    auto loaded = config::files::machine_read(*text, file.display());
    if (!loaded) return std::unexpected(loaded.error());
    port = loaded->config.console.port;
  }
  return ovanti_platform::host::SockAddr{IpAddr::v4(127, 0, 0, 1), port};
}

// `ctl methods` lists the API's tools without calling a hub; any other name
// is one call on the running hub, answered as indented JSON.
Result<void> ctl_command(const Ctl& ctl) {
  if (ctl.method == "methods") {
    static constexpr auto carried = plane::carried();
    const std::string text = ovanti_api::methods_text(zelmor_api::ZELMOR_API_META, carried);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return {};
  }
  // The parameters go to the hub as the user wrote them, once they read as
  // JSON: null when none are given.
  std::string params = "null";
  if (ctl.params) {
    auto read = ovanti_base::read_json(*ctl.params);
    if (!read) {
      const std::string& why = read.error().message();
      // JSON itself, with a number no number here can hold.
      constexpr std::string_view overflow = "number overflow parsing '";
      if (why.starts_with(overflow) && why.ends_with('\'')) {
        const std::string_view said = std::string_view(why).substr(overflow.size(), why.size() - overflow.size() - 1);
        return ovanti_base::fail(fmt::format("parameters: {} is out of range", ovanti_base::text::excerpt(said)));
      }
      if (why == ovanti_base::json_too_deep()) return ovanti_base::fail(fmt::format("parameters: {}", why));
      return ovanti_base::fail(fmt::format("parameters are not JSON: {}", why));
    }
    params = *ctl.params;
  }
  auto address = console_address(ctl);
  if (!address) return std::unexpected(address.error());
  // An operation that waits on another hub (a dial) or on bundles probed one
  // by one (a plug-in scan) is waited out, so that its own answer, a refusal
  // in the mesh's words or the scan's list, reaches the user.
  constexpr std::chrono::seconds kCtlWait{5};
  const ovanti_api::MethodMeta* meta = zelmor_api::ZELMOR_API_META.method(ctl.method);
  const std::chrono::seconds answer = kCtlWait + std::chrono::seconds(meta ? meta->wait_s : 0);
  auto outcome = console::client::call_text(*address, ctl.method, params, kCtlWait, answer);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto* refused = std::get_if<ovanti_api::ApiError>(&*outcome)) {
    return ovanti_base::fail(fmt::format("{}: {}", ctl.method, refused->message));
  }
  const std::string text = std::get<nlohmann::json>(*outcome).dump(2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

// The takes folder of `takes`, `export` and `import`: `--takes-dir` as
// given (the environment is then not read), else the one `run` uses.
Result<Path> takes_folder(const std::optional<Path>& given) {
  if (given) return *given;
  auto env = config::Env::from_process();
  if (!env) return std::unexpected(env.error());
  if (std::optional<Path> folder = config::takes_dir(*env)) return *folder;
  return ovanti_base::fail("HOME is not set");
}

// What a client printed reached its standard output whole: a full disk or
// a closed file behind `sdp > stream.sdp` is a failure, not a success.
// The reason is the one the failed write left in `errno`.
Result<void> flushed_stdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return {};
  const int error = errno != 0 ? errno : EIO;
  return std::unexpected(Error::from_errno(error).context("writing to standard output"));
}

Result<void> dispatch(Command& command) {
  return std::visit(
      [](auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Run>) return run_command(c);
        else if constexpr (std::is_same_v<T, App>) return app_command(c);
        else if constexpr (std::is_same_v<T, Replay>) return replay_command(c);
        else if constexpr (std::is_same_v<T, Takes>) {
          auto folder = takes_folder(c.takes_dir);
          return folder ? takes::run(*folder, c.json) : Result<void>(std::unexpected(folder.error()));
        } else if constexpr (std::is_same_v<T, Export>) {
          auto folder = takes_folder(c.takes_dir);
          return folder ? share::export_take(c.take, *folder, c.output, !c.no_audio)
                        : Result<void>(std::unexpected(folder.error()));
        } else if constexpr (std::is_same_v<T, Import>) {
          auto folder = takes_folder(c.takes_dir);
          return folder ? share::import_take(c.zip, *folder) : Result<void>(std::unexpected(folder.error()));
        } else if constexpr (std::is_same_v<T, Config>)
          return config_command(c);
        else if constexpr (std::is_same_v<T, Ctl>)
          return ctl_command(c);
        else if constexpr (std::is_same_v<T, List>) {
          list::run();
          return Result<void>{};
        } else if constexpr (std::is_same_v<T, Monitor>)
          return monitor::run(c.port, c.filter);
        else if constexpr (std::is_same_v<T, FakeDevice>) return fake_device::run(c.name, c.pattern, c.hub);
        else if constexpr (std::is_same_v<T, Listen>) {
          return listen::run(c.name, c.subscribe, c.hub, c.port, c.audio, c.rtp_port);
        } else if constexpr (std::is_same_v<T, Sdp>) {
          return c.in ? sdp::run_in(*c.in, c.sample_rate, c.channels) : sdp::run(c.to, c.sample_rate, c.channels);
        } else {
          return ndi_command(c);
        }
      },
      command);
}

}  // namespace

namespace {

// On a machine with a display but no session bus to reach, libdbus (which
// SDL's game controllers open) would fork a bus daemon of its own from this
// threaded process: a daemon that outlives the hub, from a child that can
// hang on a lock before its exec. Pointed at no bus, the connection fails at
// once and the controllers run without it. Before any thread starts, since
// the environment is not safe to change beside readers.
void no_bus_of_our_own() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(runtime) / "bus", error)) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovanti-zelmor-no-session-bus", 0);
}

}  // namespace

int main(int argc, char** argv) {
  no_bus_of_our_own();
  if (auto installed = logger::init(logger::Config::from_env()); !installed) {
    std::fprintf(stderr, "Error: %s\n", installed.error().report().c_str());
    return 1;
  }
  std::vector<std::string> args(argv, argv + argc);
  // Started again by the hub's plug-in scan, to probe plug-ins apart from it.
  if (args.size() > 1 && args[1] == plugins::kProbeWord)
    plugins::serve_probes(std::span<const std::string>(args).subspan(2));
  apply_bundle_rule(args);
  auto parsed = parse(std::span<const std::string>(args).subspan(1));
  if (auto* exit = std::get_if<Exit>(&parsed)) {
    std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
    std::fwrite(exit->err.data(), 1, exit->err.size(), stderr);
    return exit->status;
  }
  Command& command = std::get<Command>(parsed);
  Result<void> result = dispatch(command);
  if (result && !std::holds_alternative<Run>(command) && !std::holds_alternative<Replay>(command)) {
    result = flushed_stdout();
  }
  std::fflush(stdout);
  logger::flush();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
    return 1;
  }
  return 0;
}

}  // namespace zelmor::cmd
