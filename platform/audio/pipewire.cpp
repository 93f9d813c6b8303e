/*
 * Keeps a live picture of the PipeWire graph, and answers device queries and opens streams from
 * it. Registry events fill maps of nodes, programs, ports, links and clients; bound nodes and
 * metadata then send properties, default devices and clock settings, and changes poke the device
 * notifier or tell the program watchers. The event handlers change these maps, so calls from other
 * threads take the loop lock before they read them. Wishes for a rate or buffer size are stored by
 * device id and used when a later stream leaves its own at 0.
 */
#include "platform/audio/pipewire.hpp"
#include "platform/audio/pipewire_system.hpp"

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

namespace ovanti_platform::audio::pw {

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
  // Denied and Missing keep their meaning for the caller; any other kind becomes a Device failure.
  auto refusal = [](const pipewire::Refusal& r) {
    using K = pipewire::Refusal::Kind;
    const auto kind = r.kind == K::Denied    ? Failure::Kind::Denied
                      : r.kind == K::Missing ? Failure::Kind::NotFound
                                             : Failure::Kind::Device;
    return std::unexpected(Failure{kind, r.text});
  };
  // `start` has to succeed before the loop is locked, and a failure here returns with no lock
  // held.
  if (auto started = pw_.start(); !started) return refusal(started.error());
  pipewire::Locked locked(pw_.loop());
  if (auto connected = pw_.connect_locked(*this); !connected) return refusal(connected.error());
  sync_locked();  // the infos and metadata of the nodes bound meanwhile
  return {};
}

PwSystem::~PwSystem() {
  if (!pw_.loop()) return;
  pipewire::Locked locked(pw_.loop());
  // The listeners point into the nodes, so they are released before the nodes are freed, and under
  // the lock, so that no event is being handled on the loop's thread meanwhile.
  for (auto& [id, node] : nodes_) release(node->proxy, node->listener);
  nodes_.clear();
  for (auto& [id, node] : programs_) release(node->proxy, node->listener);
  programs_.clear();
  for (auto& m : metadata_) release(m->proxy, m->listener);
  metadata_.clear();
}

// Sorts a new global by type into the map that keeps it and ignores other types. Ids are unique
// among live globals, so `on_global_remove` can find the right map from the id alone. Ports and
// links may arrive after a tap that wants them, so the taps are linked again at each arrival.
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
    // A new link out of a program changes what it plays into, so its watchers are told although
    // the program's own node did not change.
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
    // Playback streams go into `programs_` and classes starting with "Audio/" into `nodes_` as
    // devices. A program's capture stream, "Stream/Input/Audio", matches neither and is not kept.
    if (media_class == "Stream/Output/Audio") {
      auto node = std::make_unique<Node>();
      node->global = id;
      node->media_class = media_class;
      node->owner = this;
      node->program = true;
      copy_props(props, node->props);
      // The registry hands over a node's first properties; the bound proxy brings the info events
      // with its state and later changes. If binding fails, the node is still kept with what the
      // registry said.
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
    // A poke just marks news pending, so it is fine on the loop's thread. The watchers run on the
    // notifier's thread and can call `devices`, which waits for the loop lock.
    notifier_.poke();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const std::string name = prop(props, PW_KEY_METADATA_NAME);
    // "default" carries the default sink and source, "settings" the clock values. One table of
    // handlers serves both, told apart by the Meta's `settings` flag.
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

// Tries the maps in turn; an id found in none of them changes nothing. A program's object is
// copied before the program is erased, because its watchers are told after it is gone.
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

// `change_mask` names the parts an info event updates, and the rest is left alone. A program's
// watchers are told when its running state flips or properties arrive. For a device just a changed
// description is news: going from empty to "Headset" pokes the watchers, and that is also when
// `devices` starts to list it.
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

// Takes in values set on the core and ignores those set on other subjects, such as single nodes. A
// null key means that all values are gone, which empties both defaults. A null value empties one
// default through `json_name`, or puts a setting back to the fallback given here, so a removed
// clock.quantum counts as 1024.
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

// `streams_` holds bare pointers, so a stream has to be taken out, under the loop lock, before it
// is freed; otherwise `info_of` would call into freed memory. For a stream that was never listed,
// such as one that failed to start, this does nothing.
void PwSystem::forget(PwStream* stream) {
  std::erase(streams_, stream);
}

// Builds a fresh DeviceInfo from the node's properties, the clock settings and the hub's own
// streams, so the caller must hold the loop lock. An "Audio/Duplex" node gets the same channel
// count on both sides.
DeviceInfo PwSystem::info_of(const Node& node) const {
  auto get = [&](const char* key) {
    auto it = node.props.find(key);
    return it == node.props.end() ? std::string() : it->second;
  };
  DeviceInfo d;
  d.id = get(PW_KEY_NODE_NAME);
  d.name = get(PW_KEY_NODE_DESCRIPTION);
  if (d.name.empty()) d.name = d.id;  // only in words about a node opened by its key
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
  // What an open stream reports replaces the settings: with `quantum_` at 1024 and a stream
  // reporting 256, the device shows 256. A 0 means nothing is known yet and changes nothing. With
  // several streams on one device, the last in the list that reports a value wins.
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
  // Lets news the server has already sent be handled before the maps are read.
  sync_locked();
  // A device is listed by its description, the name users see and the
  // hub opens it by. One whose description has not come yet (a node's
  // client may give it a moment after the node is made) is left out until
  // it has one: listed meanwhile under another name, it would be added by
  // a name that then stops opening it.
  std::vector<DeviceInfo> out;
  for (const auto& [id, node] : nodes_) {
    if (prop_of(*node, PW_KEY_NODE_DESCRIPTION).empty()) continue;
    DeviceInfo d = info_of(*node);
    if (!d.id.empty()) out.push_back(std::move(d));
  }
  pw_thread_loop_unlock(pw_.loop());
  return out;
}

Defaults PwSystem::defaults() {
  pw_thread_loop_lock(pw_.loop());
  sync_locked();
  // The members are input, then output, so the source comes before the sink; both are strings, and
  // a swap would still compile.
  Defaults d{default_source_, default_sink_};
  pw_thread_loop_unlock(pw_.loop());
  return d;
}

// Records the wish for a known id and sends nothing to the server. A device at 48000 asked for
// 44100 still answers 48000, while a later stream opened with rate 0 gets 44100.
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
  // Copied under the lock, since metadata can change both. The upper bound is raised to the lower
  // where needed, because std::clamp requires them in order. With 32 and 2048, a wish of 8192
  // answers 2048 and one of 16 answers 32.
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
  // A monitor or a tap listens to an output device, so the lookup, the default and the channel
  // check use the output side while the stream itself remains an input.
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
  // The lock is taken by hand, so every way out has to unlock it once; this does so for the
  // failures found before a stream exists.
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
  // The caller's rate comes first, then the wish from `set_rate`, then the device's rate, then
  // 48000. With config.rate at 0, a wish of 96000 and a device at 48000, the stream asks for
  // 96000. `frames` starts the same way but may stay 0, which means the device's own size.
  std::uint32_t rate = config.rate;
  if (auto it = wanted_rate_.find(id); rate == 0 && it != wanted_rate_.end()) rate = it->second;
  if (rate == 0) rate = device->rate != 0 ? device->rate : 48000;
  std::uint32_t frames = config.buffer_frames;
  if (auto it = wanted_frames_.find(id); frames == 0 && it != wanted_frames_.end()) frames = it->second;
  // `shared_from_this` throws unless a shared_ptr owns the system, so a PwSystem has to be made as
  // `pipewire_system` makes it. A channel count of 0 becomes 1 here.
  auto stream = std::make_unique<PwStream>(shared_from_this(), direction, id, rate,
                                           std::max<std::uint16_t>(config.channels, 1), std::move(input),
                                           std::move(output), std::move(error));
  StreamConfig named = config;
  // An empty config.device has been resolved by now, so the stream starts on the very device that
  // was checked, even if the default changes later.
  named.device = id;
  if (tap) {
    stream->make_tap(*tap, mute);
    // A tap is linked explicitly to its targets, so the stream must not also ask for a device's
    // monitor.
    named.monitor = false;
  }
  if (auto started = stream->start(pw_.core(), named, frames); !started) {
    // Ownership is given up here so that the unique_ptr does not destroy the stream while the lock
    // is still held.
    PwStream* raw = stream.release();
    pw_thread_loop_unlock(pw_.loop());
    delete raw;  // takes the loop lock itself
    // Index 0 stands for capture and 1 for playback, by the stream's direction: a refused monitor
    // counts as capture although it looks at an output device.
    if (started.error().kind == Failure::Kind::Denied) refused_[direction == Direction::Input ? 0 : 1] = true;
    return std::unexpected(started.error());
  }
  // A stream is listed only after it started, so `info_of` and `set_buffer_frames` never meet one
  // that failed.
  streams_.push_back(stream.get());
  if (tap) {
    sync_locked();  // the new stream's ports
    stream->relink();
  }
  pw_thread_loop_unlock(pw_.loop());
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace ovanti_platform::audio::pw

namespace ovanti_platform::audio {

using pw::PwSystem;


// Makes and connects the one system object; a failed connect passes its kind and message on to the
// caller.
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
