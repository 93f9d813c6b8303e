#include "ovanti-zelmor/cmd/main.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ovanti-api/catalogue.hpp"
#include "ovanti-zelmor/cmd/cli.hpp"
#include "ovanti-zelmor/cmd/clients.hpp"
#include "ovanti-zelmor/cmd/run.hpp"
#include "ovanti-zelmor/config/folders.hpp"
#include "ovanti-zelmor/config/init.hpp"
#include "ovanti-zelmor/config/loose.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/real_io/real_io.hpp"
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

Result<void> not_available(std::string_view name) {
  return ovanti_base::fail(fmt::format("`{}` is not available yet in this build of ovanti-zelmor", name));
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

// The options `run` takes whose subsystems this build lacks: each is said
// once, in the words of an unavailable subcommand, rather than taken in
// silence.
void warn_unbuilt(const HubArgs& args) {
  const std::pair<bool, std::string_view> options[] = {
      {args.fake_midi, "--fake-midi"},
      {args.fake_pad, "--fake-pad"},
  };
  for (const auto& [given, name] : options) {
    if (given) {
      logger::warn("ovanti_zelmor",
                   "`{}` is not available yet in this build of ovanti-zelmor: it has no effect", name);
    }
  }
}

Result<void> run_command(Run& command) {
  warn_unbuilt(command.hub);
  auto resolved = resolve(std::move(command.hub));
  Result<void> result = resolved ? run::serve(resolved->file, resolved->live, resolved->stats, resolved->takes_folder)
                                 : Result<void>(std::unexpected(resolved.error()));
  if (!result) report_failed_start("run", result.error());
  return result;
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

// `ctl methods` lists the API's tools without calling a hub; calls by name
// wait for the console's client.
Result<void> ctl_command(const Ctl& ctl) {
  if (ctl.method != "methods") return not_available("ctl");
  const std::string text = ovanti_api::methods_text(zelmor_api::ZELMOR_API_META);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

Result<void> dispatch(Command& command) {
  return std::visit(
      [](auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Run>) return run_command(c);
        else if constexpr (std::is_same_v<T, App>) return not_available("app");
        else if constexpr (std::is_same_v<T, Replay>) return not_available("replay");
        else if constexpr (std::is_same_v<T, Takes>) return not_available("takes");
        else if constexpr (std::is_same_v<T, Export>) return not_available("export");
        else if constexpr (std::is_same_v<T, Import>) return not_available("import");
        else if constexpr (std::is_same_v<T, Config>) return config_command(c);
        else if constexpr (std::is_same_v<T, Ctl>)
          return ctl_command(c);
        else if constexpr (std::is_same_v<T, List>) return not_available("list");
        else if constexpr (std::is_same_v<T, Monitor>) return monitor::run(c.port, c.filter);
        else if constexpr (std::is_same_v<T, FakeDevice>) return fake_device::run(c.name, c.pattern, c.hub);
        else if constexpr (std::is_same_v<T, Listen>) {
          return listen::run(c.name, c.subscribe, c.hub, c.port, c.audio, c.rtp_port);
        } else if constexpr (std::is_same_v<T, Sdp>) {
          return c.in ? sdp::run_in(*c.in, c.sample_rate, c.channels) : sdp::run(c.to, c.sample_rate, c.channels);
        } else {
          return not_available("ndi");
        }
      },
      command);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto installed = logger::init(logger::Config::from_env()); !installed) {
    std::fprintf(stderr, "Error: %s\n", installed.error().report().c_str());
    return 1;
  }
  std::vector<std::string> args(argv, argv + argc);
  apply_bundle_rule(args);
  auto parsed = parse(std::span<const std::string>(args).subspan(1));
  if (auto* exit = std::get_if<Exit>(&parsed)) {
    std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
    std::fwrite(exit->err.data(), 1, exit->err.size(), stderr);
    return exit->status;
  }
  Result<void> result = dispatch(std::get<Command>(parsed));
  std::fflush(stdout);
  logger::flush();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
    return 1;
  }
  return 0;
}

}  // namespace zelmor::cmd
