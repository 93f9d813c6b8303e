#include "platform/audio/pipewire.hpp"

#include <sched.h>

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

namespace ovanti_platform::audio {

namespace {

using ovanti_base::text::q;
using pipewire::copy_props;
using pipewire::number;
using pipewire::prop;
using props::channel_count;
using props::json_name;
using props::transport_of;
using pipewire::release;
using namespace std::chrono_literals;

constexpr int kOpenSeconds = 3;

struct Node;
std::string prop_of(const Node& node, const char* key);

struct Node {
  std::uint32_t global = 0;
  std::string media_class;
  std::map<std::string, std::string> props;
  // A program's output stream, and whether it runs now.
  bool program = false;
  bool running = false;
  // A program stream's process object: one for every stream of its process,
  // so that a program playing several sounds at once is one app.
  std::uint32_t object = 0;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  class PwSystem* owner = nullptr;
};

std::string prop_of(const Node& node, const char* key) {
  auto it = node.props.find(key);
  return it == node.props.end() ? std::string() : it->second;
}

class PwStream;

class PwSystem final : public System, public pipewire::Registry, public std::enable_shared_from_this<PwSystem> {
 public:
  PwSystem() = default;
  ~PwSystem() override;

  Result<void> connect();

  std::string_view kind() const override { return "pipewire"; }
  // Each cycle's time holds the graph's delay to the device as it is in that
  // cycle, at the quantum the graph runs now.
  bool times_follow_buffer() const override { return true; }
  std::vector<DeviceInfo> devices() override;
  Defaults defaults() override;
  Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config, InputCallback data,
                                             ErrorCallback error) override;
  Result<std::unique_ptr<Stream>> open_output(const StreamConfig& config, OutputCallback data,
                                              ErrorCallback error) override;
  Result<std::uint32_t> set_rate(const std::string& id, std::uint32_t rate) override;
  Result<std::uint32_t> set_buffer_frames(const std::string& id, std::uint32_t frames) override;
  std::unique_ptr<Watch> watch(std::function<void()> changed) override {
    return notifier_.add(std::move(changed));
  }
  Permission permission(Direction direction) override {
    return refused_[direction == Direction::Input ? 0 : 1].load() ? Permission::Denied : Permission::Granted;
  }
  std::vector<std::uint32_t> process_objects() override;
  std::optional<Process> process(std::uint32_t object) override;
  std::optional<std::uint32_t> process_of(std::int32_t pid) override;
  Result<std::unique_ptr<Stream>> open_tap(const TapConfig& config, InputCallback data,
                                           ErrorCallback error) override;
  std::unique_ptr<Watch> watch_processes(std::function<void(std::optional<std::uint32_t>)> changed) override;

  // Loop-thread events.
  void on_global(std::uint32_t id, const char* type, const spa_dict* props) override;
  void on_global_remove(std::uint32_t id) override;
  void on_node_info(Node* node, const pw_node_info* info);
  void on_metadata(std::uint32_t subject, const char* key, const char* value, bool settings);

  pw_thread_loop* loop() const { return pw_.loop(); }
  void forget(PwStream* stream);
  pw_core* core() const { return pw_.core(); }

  // What the taps link: ports by global id, and who plays into what.
  struct Port {
    std::uint32_t node = 0;
    bool out = false;
    bool monitor = false;
    std::string channel;
  };
  const std::map<std::uint32_t, Port>& ports() const { return ports_; }
  const Node* program(std::uint32_t id) const {
    auto it = programs_.find(id);
    return it == programs_.end() ? nullptr : it->second.get();
  }
  const std::map<std::uint32_t, std::unique_ptr<Node>>& programs() const { return programs_; }
  // The streams of a process object, by node id, in ascending order.
  std::vector<std::uint32_t> streams_of(std::uint32_t object) const;
  // The node.name of every sink a program's stream is linked into.
  std::vector<std::string> sinks_of(std::uint32_t program) const;
  std::uint32_t node_id_of(const std::string& name) const;
  // The session manager's "default" metadata, where a stream's target is
  // set; none before it shows.
  pw_metadata* default_metadata() const {
    for (const auto& m : metadata_) {
      if (!m->settings) return reinterpret_cast<pw_metadata*>(m->proxy);
    }
    return nullptr;
  }

 private:
  friend class PwStream;
  // Waits (the loop locked) until the server answered everything asked so far.
  void sync_locked() { pw_.sync_locked(); }
  Result<std::unique_ptr<Stream>> open(Direction direction, const StreamConfig& config, InputCallback input,
                                       OutputCallback output, ErrorCallback error,
                                       const std::vector<TapTarget>* tap = nullptr, bool mute = false);
  DeviceInfo info_of(const Node& node) const;

  // Touched on the loop thread, or with the loop locked.
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
  struct Meta {
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    PwSystem* owner = nullptr;
    bool settings = false;
  };
  std::vector<std::unique_ptr<Meta>> metadata_;
  std::string default_sink_, default_source_;
  std::uint32_t clock_rate_ = 48000, quantum_ = 1024, min_quantum_ = 32, max_quantum_ = 2048;
  // The rate the graph is held at whatever its streams ask (0: none).
  std::uint32_t force_rate_ = 0;
  std::map<std::string, std::uint32_t> wanted_rate_, wanted_frames_;
  std::vector<PwStream*> streams_;

  std::map<std::uint32_t, std::unique_ptr<Node>> programs_;
  std::map<std::uint32_t, Port> ports_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links_;  // output node, input node
  std::map<std::uint32_t, std::map<std::string, std::string>> clients_;
  Process process_locked(const Node& node) const;
  std::string app_prop_locked(const Node& node, const char* key) const;
  std::int32_t pid_locked(const Node& node) const;
  // The process object of a program stream that just appeared: that of
  // another stream of its process, else a new one.
  std::uint32_t object_for(const Node& node);
  std::uint32_t next_object_ = 1;
  void relink_taps();
  void tell(std::optional<std::uint32_t> object);

  ProcessNews process_news_;

  std::atomic<bool> refused_[2] = {false, false};
  Notifier notifier_;

  // Last, so that it goes first: its loop stops before anything its
  // callbacks touch is gone.
  pipewire::Connection pw_{"platform-audio pipewire"};
};

class PwStream final : public Stream {
 public:
  PwStream(std::shared_ptr<PwSystem> system, Direction direction, std::string device, std::uint32_t rate,
           std::uint16_t channels, InputCallback input, OutputCallback output, ErrorCallback error)
      : system_(std::move(system)),
        direction_(direction),
        device_(std::move(device)),
        rate_(rate),
        channels_(channels),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)) {}

  ~PwStream() override {
    pw_thread_loop_lock(system_->loop());
    // The programs it took from their devices go back to them, unless
    // another muting tap still takes them: then they play into that one.
    if (pw_metadata* meta = system_->default_metadata()) {
      for (std::uint32_t program : moved_) {
        const PwStream* other = nullptr;
        for (const PwStream* s : system_->streams_) {
          if (s != this && s->stream_ && s->moved_.contains(program)) other = s;
        }
        const std::uint32_t into = other ? pw_stream_get_node_id(other->stream_) : SPA_ID_INVALID;
        if (into != SPA_ID_INVALID) {
          pw_metadata_set_property(meta, program, "target.node", "Spa:Id", std::to_string(into).c_str());
        } else {
          pw_metadata_set_property(meta, program, "target.node", nullptr, nullptr);
        }
      }
    }
    for (auto& [ports, link] : links_) pw_proxy_destroy(link);
    links_.clear();
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);
    }
    system_->forget(this);
    pw_thread_loop_unlock(system_->loop());
  }

  const std::string& device() const override { return device_; }
  std::uint32_t rate() const override { return rate_; }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t buffer_frames() const override { return frames_.load(std::memory_order_relaxed); }
  std::chrono::nanoseconds latency() const override {
    return std::chrono::nanoseconds(delay_ns_.load(std::memory_order_relaxed));
  }
  std::uint32_t graph_rate() const { return graph_rate_.load(std::memory_order_relaxed); }

  // With the loop locked.
  Result<void> start(pw_core* core, const StreamConfig& config, std::uint32_t frames);
  // A tap: linked by the hub to what it hears, never by the session manager.
  void make_tap(std::vector<TapTarget> targets, bool mute) {
    tap_ = std::move(targets);
    mute_ = mute;
  }
  bool is_tap() const { return tap_.has_value(); }
  // With the loop locked: links every wanted port not linked yet.
  void relink();
  // With the loop locked: asks the graph for buffers of `frames` from now on.
  void ask_frames(std::uint32_t frames) {
    if (!stream_ || frames == 0) return;
    const std::string latency = fmt::format("{}/{}", frames, rate_);
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(stream_, &dict);
  }
  pw_stream_state state() const { return state_; }
  const std::string& failure() const { return failure_; }

 private:
  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error);
  static void on_process(void* data);
  void process();

  std::shared_ptr<PwSystem> system_;
  Direction direction_;
  std::string device_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  InputCallback input_;
  OutputCallback output_;
  ErrorCallback error_;

  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  pw_stream_events events_{};
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string failure_;
  bool running_ = false;  // reached paused or streaming once

  std::atomic<std::uint32_t> frames_{0};
  std::atomic<std::uint32_t> graph_rate_{0};
  std::atomic<std::int64_t> delay_ns_{0};

  std::optional<std::vector<TapTarget>> tap_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> links_;
  // A muting tap's programs, each set to play into the tap alone.
  bool mute_ = false;
  std::set<std::uint32_t> moved_;
};

// ---- the system ----------------------------------------------------------

const pw_node_events kNodeEvents = [] {
  pw_node_events e{};
  e.version = PW_VERSION_NODE_EVENTS;
  e.info = [](void* data, const pw_node_info* info) {
    auto* node = static_cast<Node*>(data);
    node->owner->on_node_info(node, info);
  };
  return e;
}();

Result<void> PwSystem::connect() {
  auto refusal = [](const pipewire::Refusal& r) {
    using K = pipewire::Refusal::Kind;
    const auto kind = r.kind == K::Denied    ? Failure::Kind::Denied
                      : r.kind == K::Missing ? Failure::Kind::NotFound
                                             : Failure::Kind::Device;
    return std::unexpected(Failure{kind, r.text});
  };
  if (auto started = pw_.start(); !started) return refusal(started.error());
  pipewire::Locked locked(pw_.loop());
  if (auto connected = pw_.connect_locked(*this); !connected) return refusal(connected.error());
  sync_locked();  // the infos and metadata of the nodes bound meanwhile
  return {};
}

PwSystem::~PwSystem() {
  if (!pw_.loop()) return;
  pipewire::Locked locked(pw_.loop());
  for (auto& [id, node] : nodes_) release(node->proxy, node->listener);
  nodes_.clear();
  for (auto& [id, node] : programs_) release(node->proxy, node->listener);
  programs_.clear();
  for (auto& m : metadata_) release(m->proxy, m->listener);
  metadata_.clear();
}

void PwSystem::on_global(std::uint32_t id, const char* type, const spa_dict* props) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    Port port;
    port.node = number(prop(props, PW_KEY_NODE_ID), 0);
    port.out = prop(props, PW_KEY_PORT_DIRECTION) == "out";
    port.monitor = prop(props, PW_KEY_PORT_MONITOR) == "true";
    port.channel = prop(props, PW_KEY_AUDIO_CHANNEL);
    ports_[id] = std::move(port);
    relink_taps();
    return;
  }
  if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    const std::uint32_t out = number(prop(props, PW_KEY_LINK_OUTPUT_NODE), 0);
    links_[id] = {out, number(prop(props, PW_KEY_LINK_INPUT_NODE), 0)};
    if (auto program = programs_.find(out); program != programs_.end()) tell(program->second->object);
    relink_taps();
    return;
  }
  if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    auto& kept = clients_[id];
    copy_props(props, kept);
    return;
  }
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const std::string media_class = prop(props, PW_KEY_MEDIA_CLASS);
    if (media_class == "Stream/Output/Audio") {
      auto node = std::make_unique<Node>();
      node->global = id;
      node->media_class = media_class;
      node->owner = this;
      node->program = true;
      copy_props(props, node->props);
      node->proxy = static_cast<pw_proxy*>(pw_registry_bind(pw_.registry(), id, type, PW_VERSION_NODE, 0));
      if (node->proxy) pw_proxy_add_object_listener(node->proxy, &node->listener, &kNodeEvents, node.get());
      node->object = object_for(*node);
      const std::uint32_t object = node->object;
      programs_[id] = std::move(node);
      // A new process, or another stream of one already known.
      tell(std::nullopt);
      tell(object);
      relink_taps();
      return;
    }
    if (!media_class.starts_with("Audio/")) return;
    auto node = std::make_unique<Node>();
    node->global = id;
    node->media_class = media_class;
    node->owner = this;
    copy_props(props, node->props);
    node->proxy = static_cast<pw_proxy*>(pw_registry_bind(pw_.registry(), id, type, PW_VERSION_NODE, 0));
    if (node->proxy) {
      pw_proxy_add_object_listener(node->proxy, &node->listener, &kNodeEvents, node.get());
    }
    nodes_[id] = std::move(node);
    notifier_.poke();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const std::string name = prop(props, PW_KEY_METADATA_NAME);
    if (name != "default" && name != "settings") return;
    auto meta = std::make_unique<Meta>();
    meta->owner = this;
    meta->settings = name == "settings";
    meta->proxy = static_cast<pw_proxy*>(pw_registry_bind(pw_.registry(), id, type, PW_VERSION_METADATA, 0));
    if (!meta->proxy) return;
    static const pw_metadata_events events = [] {
      pw_metadata_events e{};
      e.version = PW_VERSION_METADATA_EVENTS;
      e.property = [](void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto* m = static_cast<Meta*>(data);
        m->owner->on_metadata(subject, key, value, m->settings);
        return 0;
      };
      return e;
    }();
    pw_proxy_add_object_listener(meta->proxy, &meta->listener, &events, meta.get());
    metadata_.push_back(std::move(meta));
  }
}

void PwSystem::on_global_remove(std::uint32_t id) {
  if (ports_.erase(id) != 0) {
    relink_taps();
    return;
  }
  clients_.erase(id);
  if (auto link = links_.find(id); link != links_.end()) {
    const std::uint32_t out = link->second.first;
    links_.erase(link);
    if (auto program = programs_.find(out); program != programs_.end()) tell(program->second->object);
    return;
  }
  if (auto program = programs_.find(id); program != programs_.end()) {
    const std::uint32_t object = program->second->object;
    release(program->second->proxy, program->second->listener);
    programs_.erase(program);
    tell(std::nullopt);
    tell(object);
    return;
  }
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  release(it->second->proxy, it->second->listener);
  nodes_.erase(it);
  notifier_.poke();
}

void PwSystem::on_node_info(Node* node, const pw_node_info* info) {
  if (node->program) {
    bool changed = false;
    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) {
      const bool running = info->state == PW_NODE_STATE_RUNNING;
      changed = running != node->running;
      node->running = running;
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) {
      copy_props(info->props, node->props);
      changed = true;
    }
    if (changed) tell(node->object);
    return;
  }
  if (!(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props) return;
  const std::string before = node->props[PW_KEY_NODE_DESCRIPTION];
  copy_props(info->props, node->props);
  if (node->props[PW_KEY_NODE_DESCRIPTION] != before) notifier_.poke();
}

void PwSystem::on_metadata(std::uint32_t subject, const char* key, const char* value, bool settings) {
  if (subject != PW_ID_CORE) return;
  if (settings) {
    if (!key) return;
    const std::string k(key);
    const std::string v = value ? value : "";
    if (k == "clock.rate") clock_rate_ = number(v, 48000);
    if (k == "clock.force-rate") force_rate_ = number(v, 0);
    if (k == "clock.quantum") quantum_ = number(v, 1024);
    if (k == "clock.min-quantum") min_quantum_ = number(v, 32);
    if (k == "clock.max-quantum") max_quantum_ = number(v, 2048);
    return;
  }
  if (!key) {
    default_sink_.clear();
    default_source_.clear();
  } else if (std::strcmp(key, "default.audio.sink") == 0) {
    default_sink_ = json_name(value);
  } else if (std::strcmp(key, "default.audio.source") == 0) {
    default_source_ = json_name(value);
  } else {
    return;
  }
  notifier_.poke();
}

void PwSystem::forget(PwStream* stream) {
  std::erase(streams_, stream);
}

DeviceInfo PwSystem::info_of(const Node& node) const {
  auto get = [&](const char* key) {
    auto it = node.props.find(key);
    return it == node.props.end() ? std::string() : it->second;
  };
  DeviceInfo d;
  d.id = get(PW_KEY_NODE_NAME);
  d.name = get(PW_KEY_NODE_DESCRIPTION);
  if (d.name.empty()) d.name = get(PW_KEY_NODE_NICK);
  if (d.name.empty()) d.name = d.id;
  const std::uint16_t ch = channel_count(get(PW_KEY_AUDIO_CHANNELS), get("audio.position"));
  const bool sink =
      node.media_class.starts_with("Audio/Sink") || node.media_class.starts_with("Audio/Duplex");
  const bool source =
      node.media_class.starts_with("Audio/Source") || node.media_class.starts_with("Audio/Duplex");
  d.outputs = sink ? ch : 0;
  d.inputs = source ? ch : 0;
  // A device without a rate of its own runs at the graph's, which a forced
  // rate overrides; a stream opened at another rate is resampled by the
  // server, out of the hub's sight.
  d.rate = number(get(PW_KEY_AUDIO_RATE), force_rate_ != 0 ? force_rate_ : clock_rate_);
  d.buffer_range = {min_quantum_, max_quantum_};
  d.buffer_frames = quantum_;
  for (PwStream* s : streams_) {
    if (s->device() != d.id) continue;
    if (s->graph_rate() != 0) d.rate = s->graph_rate();
    if (s->buffer_frames() != 0) d.buffer_frames = s->buffer_frames();
  }
  d.transport = transport_of(d.id, get(PW_KEY_FACTORY_NAME), get(PW_KEY_DEVICE_BUS));
  return d;
}

std::vector<DeviceInfo> PwSystem::devices() {
  pw_thread_loop_lock(pw_.loop());
  sync_locked();
  std::vector<DeviceInfo> out;
  for (const auto& [id, node] : nodes_) {
    DeviceInfo d = info_of(*node);
    if (!d.id.empty()) out.push_back(std::move(d));
  }
  pw_thread_loop_unlock(pw_.loop());
  return out;
}

Defaults PwSystem::defaults() {
  pw_thread_loop_lock(pw_.loop());
  sync_locked();
  Defaults d{default_source_, default_sink_};
  pw_thread_loop_unlock(pw_.loop());
  return d;
}

Result<std::uint32_t> PwSystem::set_rate(const std::string& id, std::uint32_t rate) {
  pw_thread_loop_lock(pw_.loop());
  std::optional<DeviceInfo> found;
  for (const auto& [gid, node] : nodes_) {
    if (auto d = info_of(*node); d.id == id) found = std::move(d);
  }
  if (found) wanted_rate_[id] = rate;
  pw_thread_loop_unlock(pw_.loop());
  if (!found)
    return std::unexpected(Failure{Failure::Kind::NotFound, fmt::format("no audio device {}", q(id))});
  return found->rate;
}

Result<std::uint32_t> PwSystem::set_buffer_frames(const std::string& id, std::uint32_t frames) {
  pw_thread_loop_lock(pw_.loop());
  bool found = false;
  std::uint32_t running = 0;
  const std::uint32_t least = min_quantum_, most = std::max(min_quantum_, max_quantum_);
  for (const auto& [gid, node] : nodes_) found = found || info_of(*node).id == id;
  bool asked = false;
  if (found) {
    wanted_frames_[id] = frames;
    // The hub's own streams on the device ask for it at once: the graph
    // runs at the smallest size its streams ask.
    for (PwStream* s : streams_) {
      if (s->device() != id) continue;
      if (s->buffer_frames() != 0) running = s->buffer_frames();
      s->ask_frames(frames);
      asked = true;
    }
  }
  pw_thread_loop_unlock(pw_.loop());
  if (!found)
    return std::unexpected(Failure{Failure::Kind::NotFound, fmt::format("no audio device {}", q(id))});
  // The size a device runs at shows in a stream running on it a few cycles
  // after it was asked. Until then, and before one runs, it is the wish,
  // within the sizes the server allows: the size the device runs at while
  // no other program asks for less.
  if (asked || running == 0) return std::clamp(frames, least, most);
  return running;
}

Result<std::unique_ptr<Stream>> PwSystem::open_input(const StreamConfig& config, InputCallback data,
                                                     ErrorCallback error) {
  return open(Direction::Input, config, std::move(data), {}, std::move(error));
}

Result<std::unique_ptr<Stream>> PwSystem::open_output(const StreamConfig& config, OutputCallback data,
                                                      ErrorCallback error) {
  return open(Direction::Output, config, {}, std::move(data), std::move(error));
}

Result<std::unique_ptr<Stream>> PwSystem::open(Direction direction, const StreamConfig& config,
                                               InputCallback input, OutputCallback output,
                                               ErrorCallback error, const std::vector<TapTarget>* tap,
                                               bool mute) {
  const Direction side =
      direction == Direction::Input && (config.monitor || tap) ? Direction::Output : direction;
  pw_thread_loop_lock(pw_.loop());
  sync_locked();
  std::string id =
      config.device.empty() ? (side == Direction::Input ? default_source_ : default_sink_) : config.device;
  std::optional<DeviceInfo> device;
  for (const auto& [gid, node] : nodes_) {
    if (auto d = info_of(*node); d.id == id) device = std::move(d);
  }
  auto fail = [&](Failure f) {
    pw_thread_loop_unlock(pw_.loop());
    return std::unexpected(std::move(f));
  };
  if (!device) {
    if (config.device.empty()) {
      return fail({Failure::Kind::NotFound, fmt::format("there is no default {} device", text(side))});
    }
    return fail({Failure::Kind::NotFound, fmt::format("no audio device {}", q(config.device))});
  }
  if ((side == Direction::Input ? device->inputs : device->outputs) == 0) {
    return fail({Failure::Kind::Unsupported, fmt::format("{} has no {}", q(device->name), text(side))});
  }
  std::uint32_t rate = config.rate;
  if (auto it = wanted_rate_.find(id); rate == 0 && it != wanted_rate_.end()) rate = it->second;
  if (rate == 0) rate = device->rate != 0 ? device->rate : 48000;
  std::uint32_t frames = config.buffer_frames;
  if (auto it = wanted_frames_.find(id); frames == 0 && it != wanted_frames_.end()) frames = it->second;
  auto stream = std::make_unique<PwStream>(shared_from_this(), direction, id, rate,
                                           std::max<std::uint16_t>(config.channels, 1), std::move(input),
                                           std::move(output), std::move(error));
  StreamConfig named = config;
  named.device = id;
  if (tap) {
    stream->make_tap(*tap, mute);
    named.monitor = false;
  }
  if (auto started = stream->start(pw_.core(), named, frames); !started) {
    PwStream* raw = stream.release();
    pw_thread_loop_unlock(pw_.loop());
    delete raw;  // takes the loop lock itself
    if (started.error().kind == Failure::Kind::Denied) refused_[direction == Direction::Input ? 0 : 1] = true;
    return std::unexpected(started.error());
  }
  streams_.push_back(stream.get());
  if (tap) {
    sync_locked();  // the new stream's ports
    stream->relink();
  }
  pw_thread_loop_unlock(pw_.loop());
  return std::unique_ptr<Stream>(std::move(stream));
}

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
        for (const auto& [id, node] : system_->programs()) {
          if (!listed(node->object)) heard.emplace(id, false);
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
    std::uint64_t first = 0;
    if (t.now > 0) {
      const std::int64_t at = t.now - std::max<std::int64_t>(delay, 0) - frames_ns(frames);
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

}  // namespace

Result<std::shared_ptr<System>> pipewire_system() {
  auto system = std::make_shared<PwSystem>();
  if (auto connected = system->connect(); !connected) {
    // Destroying PipeWire's context joins the thread of its data loop, and
    // one torn down just after it was made was seen to wait on that thread
    // for ever, holding the hub's start. One that found no server to connect
    // to stays, idle, for the life of the process: the audio system is
    // asked for once.
    [[maybe_unused]] static const auto* kept = new std::shared_ptr<PwSystem>(std::move(system));
    return std::unexpected(connected.error());
  }
  return std::shared_ptr<System>(std::move(system));
}

}  // namespace ovanti_platform::audio
