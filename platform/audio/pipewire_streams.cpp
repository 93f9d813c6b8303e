#include "platform/audio/pipewire_system.hpp"


#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "platform/audio/node_props.hpp"
#include "platform/audio/notifier.hpp"
#include "platform/pipewire/connection.hpp"

namespace ovanti_platform::audio::pw {

constexpr int kOpenSeconds = 3;

// ---- programs and taps --------------------------------------------------------

namespace {

std::optional<std::string> executable(std::int32_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  if (ec || path.empty()) return std::nullopt;
  return path.string();
}

}  // namespace

void PwSystem::tell(std::optional<std::uint32_t> object) {
  process_news_.tell(object);
}

std::vector<std::string> PwSystem::sinks_of(std::uint32_t program) const {
  std::vector<std::string> out;
  for (const auto& [id, link] : links_) {
    if (link.first != program) continue;
    auto sink = nodes_.find(link.second);
    if (sink == nodes_.end()) continue;
    auto name = sink->second->props.find(PW_KEY_NODE_NAME);
    if (name != sink->second->props.end() && std::ranges::find(out, name->second) == out.end()) {
      out.push_back(name->second);
    }
  }
  return out;
}

std::uint32_t PwSystem::node_id_of(const std::string& name) const {
  for (const auto& [id, node] : nodes_) {
    auto n = node->props.find(PW_KEY_NODE_NAME);
    if (n != node->props.end() && n->second == name) return id;
  }
  return 0;
}

std::vector<std::uint32_t> PwSystem::streams_of(std::uint32_t object) const {
  std::vector<std::uint32_t> out;
  for (const auto& [id, node] : programs_) {
    if (node->object == object) out.push_back(id);
  }
  return out;
}

std::string PwSystem::app_prop_locked(const Node& node, const char* key) const {
  if (auto it = node.props.find(key); it != node.props.end() && !it->second.empty()) return it->second;
  // Streams carry their client's application properties, but not always.
  auto client = clients_.find(number(prop_of(node, PW_KEY_CLIENT_ID), 0));
  if (client == clients_.end()) return {};
  auto it = client->second.find(key);
  return it == client->second.end() ? std::string() : it->second;
}

std::int32_t PwSystem::pid_locked(const Node& node) const {
  auto get = [&](const char* key) { return app_prop_locked(node, key); };
  // The pid the server read from the connection's credentials, which a
  // program cannot claim for another; what the program says of itself only
  // when the server has none.
  auto pid = static_cast<std::int32_t>(number(get(PW_KEY_SEC_PID), 0));
  if (pid <= 0) pid = static_cast<std::int32_t>(number(get(PW_KEY_APP_PROCESS_ID), 0));
  return pid;
}

std::uint32_t PwSystem::object_for(const Node& node) {
  const std::int32_t pid = pid_locked(node);
  if (pid > 0) {
    for (const auto& [id, other] : programs_) {
      if (pid_locked(*other) == pid) return other->object;
    }
  }
  // Never one a living process has: ids count up and are not reused.
  return next_object_++;
}

Process PwSystem::process_locked(const Node& node) const {
  auto get = [&](const char* key) { return app_prop_locked(node, key); };
  Process p;
  p.object = node.object;
  p.pid = pid_locked(node);
  if (std::string id = get(PW_KEY_APP_ID); !id.empty()) p.bundle = id;
  p.path = p.pid > 0 ? executable(p.pid) : std::nullopt;
  if (!p.path) {
    if (std::string binary = get(PW_KEY_APP_PROCESS_BINARY); !binary.empty()) p.path = binary;
  }
  // The process as all its streams make it: playing while any plays, into
  // every sink any of them plays into.
  for (std::uint32_t stream : streams_of(node.object)) {
    const Node& s = *programs_.at(stream);
    p.running = p.running || s.running;
    for (std::string& sink : sinks_of(stream)) {
      if (std::ranges::find(p.devices, sink) == p.devices.end()) p.devices.push_back(std::move(sink));
    }
  }
  return p;
}

std::vector<std::uint32_t> PwSystem::process_objects() {
  pw_thread_loop_lock(pw_.loop());
  sync_locked();
  std::set<std::uint32_t> objects;
  for (const auto& [id, node] : programs_) objects.insert(node->object);
  pw_thread_loop_unlock(pw_.loop());
  return {objects.begin(), objects.end()};
}

std::optional<Process> PwSystem::process(std::uint32_t object) {
  pw_thread_loop_lock(pw_.loop());
  std::optional<Process> out;
  if (const auto streams = streams_of(object); !streams.empty()) out = process_locked(*programs_.at(streams[0]));
  pw_thread_loop_unlock(pw_.loop());
  return out;
}

std::optional<std::uint32_t> PwSystem::process_of(std::int32_t pid) {
  pw_thread_loop_lock(pw_.loop());
  std::optional<std::uint32_t> out;
  for (const auto& [id, node] : programs_) {
    if (pid_locked(*node) == pid) {
      out = node->object;
      break;
    }
  }
  pw_thread_loop_unlock(pw_.loop());
  return out;
}

Result<std::unique_ptr<Stream>> PwSystem::open_tap(const TapConfig& config, InputCallback data,
                                                   ErrorCallback error) {
  StreamConfig stream{.device = config.clock,
                      .monitor = false,
                      .channels = config.channels,
                      .rate = 0,
                      .buffer_frames = config.buffer_frames,
                      .name = config.name};
  return open(Direction::Input, stream, std::move(data), {}, std::move(error), &config.targets, config.mute);
}

std::unique_ptr<Watch> PwSystem::watch_processes(std::function<void(std::optional<std::uint32_t>)> changed) {
  return process_news_.add(std::move(changed));
}

void PwSystem::relink_taps() {
  for (PwStream* s : streams_) {
    if (s->is_tap()) s->relink();
  }
}

// ---- streams -------------------------------------------------------------

Result<void> PwStream::start(pw_core* core, const StreamConfig& config, std::uint32_t frames) {
  const bool capture = direction_ == Direction::Input;
  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, capture ? "Capture" : "Playback",
                        PW_KEY_MEDIA_ROLE, "Production", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  if (tap_) {
    pw_properties_set(props, PW_KEY_NODE_AUTOCONNECT, "false");
  } else {
    pw_properties_set(props, PW_KEY_TARGET_OBJECT, config.device.c_str());
  }
  pw_properties_set(props, PW_KEY_NODE_NAME, config.name.c_str());
  if (config.monitor) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
  pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%u", rate_);
  if (frames != 0) pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", frames, rate_);

  events_ = {};
  events_.version = PW_VERSION_STREAM_EVENTS;
  events_.state_changed = &PwStream::on_state;
  events_.process = &PwStream::on_process;
  stream_ = pw_stream_new(core, config.name.c_str(), props);
  if (!stream_)
    return std::unexpected(Failure{Failure::Kind::Device, "the sound server refused a new stream"});
  pw_stream_add_listener(stream_, &listener_, &events_, this);

  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = rate_;
  info.channels = channels_;
  if (channels_ == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else if (channels_ == 2) {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  } else {
    for (std::uint32_t c = 0; c < channels_ && c < SPA_AUDIO_MAX_CHANNELS; ++c) {
      info.position[c] = SPA_AUDIO_CHANNEL_AUX0 + c;
    }
  }
  const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>((tap_ ? 0 : PW_STREAM_FLAG_AUTOCONNECT) |
                                                  PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  if (const int r = pw_stream_connect(stream_, capture ? SPA_DIRECTION_INPUT : SPA_DIRECTION_OUTPUT,
                                      PW_ID_ANY, flags, params, 1);
      r < 0) {
    return std::unexpected(
        Failure{r == -EACCES || r == -EPERM ? Failure::Kind::Denied : Failure::Kind::Device,
                fmt::format("the sound server refused the stream: {}", spa_strerror(r))});
  }
  // Opening has a time limit: a server that never links the stream must not
  // hold the caller.
  timespec deadline{};
  pw_thread_loop_get_time(system_->loop(), &deadline, std::int64_t{kOpenSeconds} * 1'000'000'000);
  while (!running_ && state_ != PW_STREAM_STATE_ERROR) {
    if (pw_thread_loop_timed_wait_full(system_->loop(), &deadline) != 0) break;
  }
  if (state_ == PW_STREAM_STATE_ERROR) {
    const bool refused =
        failure_.find("denied") != std::string::npos || failure_.find("not permitted") != std::string::npos;
    return std::unexpected(Failure{refused ? Failure::Kind::Denied : Failure::Kind::Device,
                                   fmt::format("the sound server refused the stream: {}", failure_)});
  }
  if (!running_) {
    return std::unexpected(
        Failure{Failure::Kind::TimedOut,
                fmt::format("the sound server did not start the stream within {} s", kOpenSeconds)});
  }
  return {};
}

void PwStream::relink() {
  if (!tap_ || !stream_) return;
  const std::uint32_t self = pw_stream_get_node_id(stream_);
  if (self == SPA_ID_INVALID) return;
  const auto& ports = system_->ports();
  std::vector<std::pair<std::uint32_t, const PwSystem::Port*>> inputs;
  for (const auto& [id, port] : ports) {
    if (port.node == self && !port.out && !port.monitor) inputs.emplace_back(id, &port);
  }
  if (inputs.empty()) return;
  std::vector<std::string> positions;
  if (channels_ == 1) {
    positions = {"MONO"};
  } else if (channels_ == 2) {
    positions = {"FL", "FR"};
  } else {
    for (std::uint16_t c = 0; c < channels_; ++c) positions.push_back(fmt::format("AUX{}", c));
  }
  // Which nodes it hears, and whether from their monitor ports.
  const std::int32_t own = ::getpid();
  std::map<std::uint32_t, bool> heard;
  for (const TapTarget& t : *tap_) {
    auto listed = [&](std::uint32_t id) { return std::ranges::find(t.processes, id) != t.processes.end(); };
    switch (t.kind) {
      case TapTarget::Kind::Mixdown:
        for (std::uint32_t object : t.processes) {
          for (std::uint32_t id : system_->streams_of(object)) heard.emplace(id, false);
        }
        break;
      case TapTarget::Kind::AllExcept:
        // This process's own streams are never heard: a stream it opens
        // appears here before the tap's list of what it leaves out can
        // name it, and heard in that moment it would play into the tap.
        for (const auto& [id, node] : system_->programs()) {
          if (!listed(node->object) && system_->pid_locked(*node) != own) heard.emplace(id, false);
        }
        break;
      case TapTarget::Kind::OnDevice:
        for (std::uint32_t object : t.processes) {
          for (std::uint32_t id : system_->streams_of(object)) {
            const auto sinks = system_->sinks_of(id);
            if (std::ranges::find(sinks, t.device) != sinks.end()) heard.emplace(id, false);
          }
        }
        break;
      case TapTarget::Kind::Device:
        if (const std::uint32_t id = system_->node_id_of(t.device); id != 0) heard[id] = true;
        break;
    }
  }
  for (const auto& [node, monitor] : heard) {
    std::vector<std::pair<std::uint32_t, const PwSystem::Port*>> outputs;
    for (const auto& [id, port] : ports) {
      if (port.node == node && port.out && port.monitor == monitor) outputs.emplace_back(id, &port);
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) {
      const auto& [out_id, out] = outputs[o];
      // Same channel to same channel; a mono side meets every channel of
      // the other; channels we have no name for go by position. Ports
      // appear one by one, so only their names decide, never their count.
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& [in_id, in] = inputs[i];
        const bool mono = out->channel == "MONO" || in->channel == "MONO";
        const bool same = !out->channel.empty() && out->channel == in->channel;
        // Against the channels the stream will have, not the ports there so far.
        const bool ours = std::ranges::find(positions, out->channel) != positions.end();
        const auto at = std::ranges::find(positions, in->channel);
        const bool by_position = !ours && at != positions.end() &&
                                 static_cast<std::size_t>(at - positions.begin()) == o % positions.size();
        if (!(mono || same || by_position)) continue;
        const auto key = std::pair(out_id, in_id);
        if (links_.contains(key)) continue;
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out_id);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", self);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", in_id);
        pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
        auto* link = static_cast<pw_proxy*>(pw_core_create_object(
            system_->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (link) links_[key] = link;
      }
    }
  }
  // A muting tap mutes a program at its source: the session manager is told
  // to play it into the tap, which takes it off its device. A program that
  // ends is forgotten; one the tap no longer names keeps its target until
  // the tap goes, so that a tap of a device's programs does not lose one
  // by moving it and take it back again.
  std::erase_if(moved_, [&](std::uint32_t program) { return system_->program(program) == nullptr; });
  if (pw_metadata* meta = system_->default_metadata(); meta && mute_) {
    for (const auto& [node, monitor] : heard) {
      if (monitor || !system_->program(node) || moved_.contains(node)) continue;
      pw_metadata_set_property(meta, node, "target.node", "Spa:Id", std::to_string(self).c_str());
      moved_.insert(node);
    }
  }
  // Links whose ports went are gone with them.
  std::erase_if(links_, [&](auto& l) {
    const bool gone = !ports.contains(l.first.first) || !ports.contains(l.first.second);
    if (gone) pw_proxy_destroy(l.second);
    return gone;
  });
}

void PwStream::on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* self = static_cast<PwStream*>(data);
  self->state_ = state;
  if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) self->running_ = true;
  if (state == PW_STREAM_STATE_ERROR) {
    self->failure_ = error ? error : "unknown error";
    if (self->running_ && self->error_) self->error_(self->failure_);
  } else if (state == PW_STREAM_STATE_UNCONNECTED && self->running_ && self->error_) {
    self->error_("the device is gone");
  }
  pw_thread_loop_signal(self->system_->loop(), false);
}

void PwStream::on_process(void* data) {
  static_cast<PwStream*>(data)->process();
}

void PwStream::process() {
  // The server runs this on the client's data thread, which PipeWire makes
  // real-time only where a desktop service grants it. Left at the normal
  // policy, a busy machine makes it miss cycles, and the device plays a
  // buffer of silence each time: the thread asks once, as the hub's own do.
  thread_local bool asked = false;
  if (!asked) {
    asked = true;
    if (sched_getscheduler(0) == SCHED_OTHER) (void)ovanti_rt::realtime();
  }
  pw_buffer* b = pw_stream_dequeue_buffer(stream_);
  if (!b) return;
  spa_buffer* buf = b->buffer;
  spa_data& d = buf->datas[0];
  if (!d.data) {
    pw_stream_queue_buffer(stream_, b);
    return;
  }
  pw_time t{};
  pw_stream_get_time_n(stream_, &t, sizeof t);
  // The cycle's own time, when the graph's driver woke it: the moment this
  // thread runs lags it by however long the machine took to schedule us,
  // which under load is milliseconds and would read as a device running
  // unevenly. Both are host (monotonic) time.
  const std::uint64_t woke = ovanti_time::HostTime::now().nanos;
  const std::uint64_t callback =
      t.now > 0 && static_cast<std::uint64_t>(t.now) <= woke ? static_cast<std::uint64_t>(t.now) : woke;
  std::int64_t delay = 0;
  if (t.rate.denom != 0) {
    delay =
        static_cast<std::int64_t>(static_cast<__int128>(t.delay) * 1'000'000'000 * t.rate.num / t.rate.denom);
    graph_rate_.store(t.rate.denom / std::max<std::uint32_t>(t.rate.num, 1), std::memory_order_relaxed);
  }
  delay_ns_.store(std::max<std::int64_t>(delay, 0), std::memory_order_relaxed);
  const std::uint32_t stride = 4u * channels_;
  auto frames_ns = [&](std::uint64_t frames) {
    return static_cast<std::int64_t>(frames * 1'000'000'000ull / std::max(rate_, 1u));
  };
  if (direction_ == Direction::Input) {
    const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
    const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
    const std::uint32_t frames = size / stride;
    // A device's frames (a device's monitor too) were captured over the
    // buffer before this cycle, and end where it began, less the device's
    // delay. A tap of programs hears what they give the graph in this cycle,
    // which plays it from the cycle on: its frames begin at the cycle's time.
    // Stamped a buffer earlier, they would come a whole buffer after their
    // first frame was due, later than the mix waits for at large buffers.
    std::uint64_t first = 0;
    if (t.now > 0) {
      const std::int64_t at = programs_ ? t.now : t.now - std::max<std::int64_t>(delay, 0) - frames_ns(frames);
      first = at > 0 ? static_cast<std::uint64_t>(at) : 1;
    }
    frames_.store(frames, std::memory_order_relaxed);
    const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset);
    if (frames > 0 && input_)
      input_(std::span<const float>(samples, std::size_t{frames} * channels_), {first, callback});
  } else {
    std::uint32_t frames = d.maxsize / stride;
    if (b->requested != 0) frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(b->requested, frames));
    auto* samples = static_cast<float*>(d.data);
    std::fill(samples, samples + std::size_t{frames} * channels_, 0.0f);
    std::uint64_t first = 0;
    if (t.now > 0) {
      first = static_cast<std::uint64_t>(t.now + std::max<std::int64_t>(delay, 0) + frames_ns(t.buffered));
    }
    frames_.store(frames, std::memory_order_relaxed);
    if (output_) output_(std::span<float>(samples, std::size_t{frames} * channels_), {first, callback});
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->size = frames * stride;
  }
  pw_stream_queue_buffer(stream_, b);
}


}  // namespace ovanti_platform::audio::pw
