// What the PipeWire audio system is made of: the graph's nodes as the
// system keeps them, the system itself and its streams. Internal to this
// library: pipewire.cpp holds the system, pipewire_streams.cpp the programs,
// the taps and the streams.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include "ovanti-base/text.hpp"
#include "platform/audio/audio.hpp"
#include "platform/audio/node_props.hpp"
#include "platform/audio/notifier.hpp"
#include "platform/pipewire/connection.hpp"

namespace ovanti_platform::audio::pw {

// The names both halves of the system use.
using ovanti_base::text::q;
using pipewire::copy_props;
using pipewire::number;
using pipewire::prop;
using props::channel_count;
using props::json_name;
using props::transport_of;
using pipewire::release;
using namespace std::chrono_literals;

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
  pipewire::Connection pw_{"pw audio"};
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
  bool ask_buffer_frames(std::uint32_t frames) override {
    if (frames == 0) return false;
    pw_thread_loop_lock(system_->loop());
    ask_frames(frames);
    pw_thread_loop_unlock(system_->loop());
    return true;
  }

  // With the loop locked.
  Result<void> start(pw_core* core, const StreamConfig& config, std::uint32_t frames);
  // A tap: linked by the hub to what it hears, never by the session manager.
  void make_tap(std::vector<TapTarget> targets, bool mute) {
    programs_ = std::ranges::any_of(targets, [](const TapTarget& t) { return t.kind != TapTarget::Kind::Device; });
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
  // A tap that hears programs, not only a device's monitor.
  bool programs_ = false;
  std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> links_;
  // A muting tap's programs, each set to play into the tap alone.
  bool mute_ = false;
  std::set<std::uint32_t> moved_;
};

}  // namespace ovanti_platform::audio::pw
