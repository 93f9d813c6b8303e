#include "ovanti-zelmor/cmd/app.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/webhooks/webhooks.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/cmd/window.hpp"
#include "ovanti-zelmor/gui/settings_card/webhooks/webhooks.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/panic_log/panic_log.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "platform/host/host.hpp"
#include "zelmor-api-rings/rings.hpp"

namespace zelmor::cmd::app {

namespace {

constexpr std::string_view target = "ovanti_zelmor::cmd::app";
constexpr auto kConnectWait = std::chrono::milliseconds(300);
constexpr auto kCallWait = std::chrono::seconds(2);

// The running webhooks as the Settings page's webhooks section reaches
// them, on the window's thread.
class PageWebhooks final : public gui::webhooks::Service {
 public:
  explicit PageWebhooks(std::shared_ptr<hooks::Webhooks> hooks) : hooks_(std::move(hooks)) {}
  gui::webhooks::Settings settings() override {
    hooks::Settings s = hooks_->settings();
    return {s.enabled, std::move(s.url), std::move(s.secret), std::move(s.events)};
  }
  std::optional<std::string> change(const gui::webhooks::Change& change) override {
    return hooks_->change([&change](hooks::Settings& s) {
      gui::webhooks::Settings made = gui::webhooks::applied(
          {s.enabled, std::move(s.url), std::move(s.secret), std::move(s.events)}, change);
      s = hooks::Settings{made.enabled, std::move(made.url), std::move(made.secret), std::move(made.events)};
    });
  }
  std::optional<std::string> member() override { return hooks_->member(); }
  void refresh_link() override { hooks_->refresh_link(); }
  gui::webhooks::Status status() override {
    const ovanti_hooks::Status s = hooks_->status();
    gui::webhooks::Status out{{}, s.waiting};
    for (const ovanti_hooks::TargetStatus& t : s.targets)
      out.targets.push_back({t.sent, t.given_up, t.last_error});
    return out;
  }

 private:
  std::shared_ptr<hooks::Webhooks> hooks_;
};

// Whether something accepts TCP connections on 127.0.0.1 at `port` within
// the wait; the connection is closed again.
bool answers_on(std::uint16_t port, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

// The console port of the configuration as this machine has it, before the
// start reads it in earnest: 0 when the console is off.
std::uint16_t console_port_of(const config::ConfigFile& config_file) {
  auto config = config::files::from_file(config_file);
  const config::Config looked = config ? std::move(*config) : config::Config{};
  return looked.console.enabled ? looked.console.port : 0;
}

// The window's clock is the hub's, so that the frames it drains, the beat it
// shows and its own frames are read on one time line.
std::uint64_t now_us() { return router::now_us(); }

// Who listens on `port` (not this process), and where its other port is set.
PortTaken port_taken(const config::ConfigFile& config_file, std::uint16_t port) {
  PortTaken taken;
  const auto host = ovanti_platform::host::system_host();
  for (const int pid : host->tcp_listeners(port)) {
    if (pid == host->self_pid()) continue;
    const auto exe = host->exe_path(pid);
    taken.holder = fmt::format("{} (pid {})", exe ? Path(*exe).filename().string() : std::string("a program"), pid);
    break;
  }
  if (config_file.source != config::Source::BuiltIn)
    taken.config = config_file.path.string();
  else if (config_file.user)
    taken.config = fmt::format("{} (ovanti-zelmor config init writes it)", config_file.user->string());
  else
    taken.config = "a configuration given with --config";
  return taken;
}

}  // namespace

Call console_call() {
  return [](std::uint16_t port, std::string_view method, const nlohmann::json& params) {
    ovanti_platform::host::SockAddr at{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), port};
    return console::client::call(at, method, params, kCallWait);
  };
}

ovanti_base::Result<std::string> second_app(const instance::Holder& holder, const Call& call,
                                            const std::optional<std::string>& link) {
  if (holder.console == 0) return ovanti_base::fail(holder.refusal());
  auto answered = link ? call(holder.console, "open_link", nlohmann::json{{"url", *link}})
                       : call(holder.console, "show_window", nlohmann::json::object());
  if (!answered)
    return ovanti_base::fail(
        fmt::format("{} (its window did not come forward: {})", holder.refusal(), answered.error().to_string()));
  if (const auto* refused = std::get_if<ovanti_api::ApiError>(&*answered))
    return ovanti_base::fail(
        fmt::format("{} (its window did not come forward: {})", holder.refusal(), refused->message));
  return fmt::format("zelmor is already running (pid {}): its window is in front{}", holder.pid,
                     link ? ", asking about the link" : "");
}

ovanti_base::Result<std::string> someone_on_port(std::uint16_t port, const Call& call, const PortTaken& taken) {
  auto answered = call(port, "show_window", nlohmann::json::object());
  if (!answered)
    return ovanti_base::fail(fmt::format(
        "port {} is taken by {}, which is no zelmor hub ({}): set [console] port in {} to a free port, or stop "
        "that program",
        port, taken.holder.empty() ? std::string("another program") : taken.holder, answered.error().to_string(),
        taken.config));
  if (const auto* refused = std::get_if<ovanti_api::ApiError>(&*answered))
    return ovanti_base::fail(fmt::format(
        "a hub is already running on 127.0.0.1:{} without a window ({}); stop it first, or keep using it "
        "(`ovanti-zelmor ctl`, the console)",
        port, refused->message));
  return std::string("zelmor is already running: its window is in front");
}

ovanti_base::Result<void> run(const config::ConfigFile& config_file, run::Sources sources, bool stats,
                              std::optional<Path> takes_folder, std::optional<std::string> link) {
  if (auto refused = real_io::check("the app")) return ovanti_base::fail(refused->text());
  if (auto panics = panic_log::default_path()) panic_log::install(*panics);

  const std::uint16_t port = console_port_of(config_file);
  auto claimed = instance::Locks::for_user(config_file.user)
                     .claim({instance::App{}}, instance::Holder::me("app", port, config_file.display()));
  if (auto* holder = std::get_if<instance::Holder>(&claimed)) {
    auto line = second_app(*holder, console_call(), link);
    if (!line) return std::unexpected(line.error());
    std::fputs((*line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return {};
  }
  std::optional<std::vector<instance::Lock>> app_lock = std::move(std::get<std::vector<instance::Lock>>(claimed));

  if (port != 0 && answers_on(port, kConnectWait)) {
    auto line = someone_on_port(port, console_call(), port_taken(config_file, port));
    app_lock.reset();
    if (!line) return std::unexpected(line.error());
    std::fputs((*line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return {};
  }

  auto loaded = window::module();
  if (!loaded) return std::unexpected(loaded.error());
  const gui::module::Window& ui = **loaded;
  auto opened = ui.open_x11();
  if (!opened) return std::unexpected(opened.error());

  auto started = run::start(config_file, std::move(sources), stats, std::move(takes_folder), true);
  if (!started) return std::unexpected(started.error());
  run::Running running = std::move(*started);
  if (!running.console) {
    run::Running::shutdown(std::move(running));
    return ovanti_base::fail("the app needs the console, which is the plane ([console] enabled = true, a free port)");
  }
  auto console = std::static_pointer_cast<plane::Console>(running.console);

  // The live frames: the hub's ends to the console's tap, which the router
  // and the mix worker read; the window watches the live feed and finds the
  // pictures on the hub's wall.
  auto [producers, window_rings] = zelmor_api::ring::rings(console->video_wall());
  console->tap()->attach_rings(std::move(producers));
  console->tap()->add_window();
  auto rings = std::make_shared<zelmor_api::ring::Rings>(std::move(window_rings));

  // The plane's `show_window` and `open_link` reach this window from here on.
  auto front = std::make_shared<gui::shell::Front>();
  if (auto set = console->handle().with_store(
          [front, &ui](plane::Store& store) { store.set_show_window([front, &ui](std::string) { ui.show(*front); }); });
      !set)
    logger::warn(target, "app: {}", set.error());
  if (auto set = console->handle().with_store([front, &ui](plane::Store& store) {
        store.set_open_link([front, &ui](std::string link) { ui.open_link(*front, std::move(link)); });
      });
      !set)
    logger::warn(target, "app: {}", set.error());

  // The link this launch was handed opens once the window runs.
  if (link) ui.open_link(*front, std::move(*link));
  if (auto registered = ui.register_links(); !registered)
    logger::warn(target, "app: zelmor:// links will not open the app: {}", registered.error().to_string());

  auto stills = std::make_shared<gui::shell::Stills>();
  console->on_screenshot(ui.still_hook(stills, now_us));
  auto api = console->api();

  std::fwrite(running.banner.data(), 1, running.banner.size(), stdout);
  std::fflush(stdout);
  // The window draws with OpenGL and the engine on Vulkan: the device the
  // window shares is the engine's own, whose pictures it reads back. It is
  // handed over once the window is up; without an adapter there is none.
  gui::shell::VideoHooks video;
  if (running.gpu) {
    video.gpu = *running.gpu;
    video.share = [gpu_to = std::make_shared<decltype(console->video_gpu_to())>(console->video_gpu_to()),
                   gpu = *running.gpu] { (*gpu_to)(video_mixes::device_of(gpu)); };
  }
  auto reports = console->window_reports();
  video.report = [reports](const std::string& output, std::optional<video_mixes::Reporter> reporter) mutable {
    reports.set(output, std::move(reporter));
  };
  video.retain = [reports](const std::vector<std::string>& open) mutable { reports.retain(open); };
  // Ctrl-C runs the same clean-ups the quit's shutdown starts with.
  run::register_cleanups(running);

  gui::shell::Hooks hooks;
  hooks.clock = now_us;
  hooks.stills = std::move(stills);
  hooks.front = std::move(front);
  hooks.rings = rings;
  hooks.video = std::move(video);
  if (auto running_hooks = std::dynamic_pointer_cast<hooks::Webhooks>(running.webhooks))
    hooks.webhooks = std::make_shared<PageWebhooks>(std::move(running_hooks));
  hooks.quit = [running = std::move(running)]() mutable { run::Running::shutdown(std::move(running)); };
  auto ran = ui.run(std::move(*opened), std::move(api), std::move(hooks));
  logger::info(target, "app: quit");
  app_lock.reset();
  return ran;
}

void did_not_start(const ovanti_base::Error& error) {
  if (real_io::check("the alert")) return;
  std::string where;
  if (auto logs = real_io::logs_dir()) where = fmt::format("\n\nWhat happened is in {}.", (*logs / "start.log").string());
  // Without the window's module there is no alert to show: the error is on
  // the standard error already.
  if (auto loaded = window::module()) (*loaded)->alert("Ovanti Zelmor could not start", error.to_string() + where);
}

}  // namespace zelmor::cmd::app
