#include "halvo-host/clap/host.hpp"

#include <cstring>
#include <string_view>

#include "halvo-host/log.hpp"
#include "ovanti-base/utf8.hpp"

namespace halvo_host::clap::host {

namespace {

constexpr std::string_view kHostTarget = "halvo_host::clap::host";
thread_local int t_audio_depth = 0;

HalvoHost& self(const clap_host_t* h) {
  return *static_cast<HalvoHost*>(h->host_data);
}

void on_log(const clap_host_t*, clap_log_severity severity, const char* msg) {
  const std::string_view raw = msg != nullptr ? std::string_view(msg) : std::string_view();
  const bool valid = ovanti_base::utf8::invalid_at(raw) == std::string_view::npos;
  const std::string text = valid ? std::string(raw) : ovanti_base::utf8::lossy(raw);
  log::Level level = log::Level::warn;
  switch (severity) {
    case CLAP_LOG_DEBUG:
      level = log::Level::debug;
      break;
    case CLAP_LOG_INFO:
      level = log::Level::info;
      break;
    case CLAP_LOG_WARNING:
      level = log::Level::warn;
      break;
    case CLAP_LOG_ERROR:
    case CLAP_LOG_FATAL:
    case CLAP_LOG_HOST_MISBEHAVING:
    case CLAP_LOG_PLUGIN_MISBEHAVING:
      level = log::Level::error;
      break;
    default:
      level = log::Level::warn;
  }
  log::write(level, kHostTarget, "[plugin] {}", text);
  if (!valid) {
    log::write(log::Level::error, kHostTarget, "[plugin] {}",
               "Plugin logged invalid UTF-8 data. Some characters may be invalid.");
  }
  if (severity > CLAP_LOG_PLUGIN_MISBEHAVING || severity < CLAP_LOG_DEBUG) {
    log::write(log::Level::error, kHostTarget, "[plugin] {}",
               fmt::format("Plugin logged with unknown log level: {}", severity));
  }
}

bool on_is_main_thread(const clap_host_t* h) {
  return std::this_thread::get_id() == self(h).shared.main_thread;
}
bool on_is_audio_thread(const clap_host_t*) {
  return t_audio_depth > 0;
}

void on_resize_hints_changed(const clap_host_t*) {}
bool on_request_resize(const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
  self(h).channel->send(ResizeRequest{width, height});
  return true;
}
bool on_request_show(const clap_host_t*) {
  return true;
}
bool on_request_hide(const clap_host_t*) {
  return true;
}
void on_gui_closed(const clap_host_t* h, bool) {
  self(h).channel->send(EditorClosed{});
}

void on_latency_changed(const clap_host_t* h) {
  self(h).channel->send(LatencyChanged{});
}

void on_params_rescan(const clap_host_t* h, std::uint32_t flags) {
  const bool all = (flags & CLAP_PARAM_RESCAN_ALL) != 0;
  self(h).channel->send(Rescan{all || (flags & CLAP_PARAM_RESCAN_VALUES) != 0,
                               all || (flags & CLAP_PARAM_RESCAN_TEXT) != 0,
                               all || (flags & CLAP_PARAM_RESCAN_INFO) != 0, all, false});
}
void on_params_clear(const clap_host_t* h, clap_id id, std::uint32_t) {
  if (id == CLAP_INVALID_ID) return;
  self(h).channel->send(Clear{id});
}
void on_params_request_flush(const clap_host_t* h) {
  self(h).shared.flush_requested.store(true, std::memory_order_release);
}

bool on_rescan_flag_supported(const clap_host_t*, std::uint32_t) {
  return true;
}
void on_ports_rescan(const clap_host_t* h, std::uint32_t) {
  self(h).channel->send(Rescan{false, false, false, false, true});
}
std::uint32_t on_supported_dialects(const clap_host_t*) {
  return CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI2;
}

bool on_register_timer(const clap_host_t* h, std::uint32_t period_ms, clap_id* timer_id) {
  if (timer_id == nullptr) return false;
  HalvoHost& host = self(h);
  *timer_id = host.chores.add_timer(std::chrono::milliseconds(period_ms), &host, [&host](chores::Chores::Id id) {
    const auto* timers = host.plugin == nullptr || host.plugin->get_extension == nullptr
                             ? nullptr
                             : static_cast<const clap_plugin_timer_support_t*>(
                                   host.plugin->get_extension(host.plugin, CLAP_EXT_TIMER_SUPPORT));
    if (timers != nullptr && timers->on_timer != nullptr) timers->on_timer(host.plugin, id);
  });
  return true;
}
bool on_unregister_timer(const clap_host_t* h, clap_id timer_id) {
  return self(h).chores.remove_timer(timer_id);
}

short poll_events(clap_posix_fd_flags_t flags) {
  short events = 0;
  if ((flags & CLAP_POSIX_FD_READ) != 0) events |= POLLIN;
  if ((flags & CLAP_POSIX_FD_WRITE) != 0) events |= POLLOUT;
  if ((flags & CLAP_POSIX_FD_ERROR) != 0) events |= POLLERR;
  return events;
}
bool on_register_fd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
  HalvoHost& host = self(h);
  return host.chores.watch(fd, poll_events(flags), &host, [&host](int ready_fd, short revents) {
    const auto* fds = host.plugin == nullptr || host.plugin->get_extension == nullptr
                          ? nullptr
                          : static_cast<const clap_plugin_posix_fd_support_t*>(
                                host.plugin->get_extension(host.plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    if (fds == nullptr || fds->on_fd == nullptr) return;
    clap_posix_fd_flags_t flags = 0;
    if ((revents & POLLIN) != 0) flags |= CLAP_POSIX_FD_READ;
    if ((revents & POLLOUT) != 0) flags |= CLAP_POSIX_FD_WRITE;
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) flags |= CLAP_POSIX_FD_ERROR;
    fds->on_fd(host.plugin, ready_fd, flags);
  });
}
bool on_modify_fd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
  return self(h).chores.modify(fd, poll_events(flags));
}
bool on_unregister_fd(const clap_host_t* h, int fd) {
  return self(h).chores.unwatch(fd);
}

constexpr clap_host_log_t kLog{on_log};
constexpr clap_host_timer_support_t kTimers{on_register_timer, on_unregister_timer};
constexpr clap_host_posix_fd_support_t kFds{on_register_fd, on_modify_fd, on_unregister_fd};
constexpr clap_host_thread_check_t kThreadCheck{on_is_main_thread, on_is_audio_thread};
constexpr clap_host_gui_t kGui{on_resize_hints_changed, on_request_resize, on_request_show, on_request_hide,
                               on_gui_closed};
constexpr clap_host_latency_t kLatency{on_latency_changed};
constexpr clap_host_params_t kParams{on_params_rescan, on_params_clear, on_params_request_flush};
constexpr clap_host_audio_ports_t kAudioPorts{on_rescan_flag_supported, on_ports_rescan};
constexpr clap_host_note_ports_t kNotePorts{on_supported_dialects, on_ports_rescan};

const void* on_get_extension(const clap_host_t*, const char* id) {
  if (id == nullptr) return nullptr;
  const std::string_view e(id);
  if (e == CLAP_EXT_LOG) return &kLog;
  if (e == CLAP_EXT_GUI) return &kGui;
  if (e == CLAP_EXT_PARAMS) return &kParams;
  if (e == CLAP_EXT_LATENCY) return &kLatency;
  if (e == CLAP_EXT_THREAD_CHECK) return &kThreadCheck;
  if (e == CLAP_EXT_AUDIO_PORTS) return &kAudioPorts;
  if (e == CLAP_EXT_NOTE_PORTS) return &kNotePorts;
  if (e == CLAP_EXT_TIMER_SUPPORT) return &kTimers;
  if (e == CLAP_EXT_POSIX_FD_SUPPORT) return &kFds;
  return nullptr;
}

void on_request_restart(const clap_host_t* h) {
  self(h).shared.restart_requested.store(true, std::memory_order_release);
}
void on_request_process(const clap_host_t*) {}
void on_request_callback(const clap_host_t* h) {
  self(h).shared.callback_requested.store(true, std::memory_order_release);
}

}  // namespace

void MainThreadChannel::send(MainThreadMessage m) {
  std::lock_guard lock(mutex_);
  queue_.push_back(m);
}

std::vector<MainThreadMessage> MainThreadChannel::receive_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

std::unique_ptr<HalvoHost> make(std::shared_ptr<MainThreadChannel> channel) {
  auto h = std::make_unique<HalvoHost>();
  h->shared.main_thread = std::this_thread::get_id();
  h->channel = std::move(channel);
  h->clap.clap_version = kClapVersion;
  h->clap.host_data = h.get();
  h->clap.name = "Halvo";
  h->clap.vendor = "Ovanti";
  h->clap.url = "https://ovanti.invalid/halvo";
  h->clap.version = "0.1.0";
  h->clap.get_extension = on_get_extension;
  h->clap.request_restart = on_request_restart;
  h->clap.request_process = on_request_process;
  h->clap.request_callback = on_request_callback;
  return h;
}

AudioThreadScope::AudioThreadScope() {
  ++t_audio_depth;
}
AudioThreadScope::~AudioThreadScope() {
  --t_audio_depth;
}

}  // namespace halvo_host::clap::host
