// PipeWire's MIDI: the graph's ports whose format is raw MIDI, listed and
// followed from the registry. The hub's inputs and outputs are ports of one
// filter node of its own ("ovanti-zelmor"): an input port per port it reads,
// linked to that port; an output port per port it writes, linked to it, or
// left for other programs to link when it is a source of the hub's own. The
// bytes come from the control sequences of each graph cycle, stamped with
// the cycle's clock. The cycle runs on PipeWire's data thread, so it takes
// no lock that another thread may hold for long and allocates or frees
// nothing: packets cross to and from it in pieces through wait-free rings,
// and what it reads is handed to each input's receiver on the loop thread.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-rt/spsc.hpp"
#include "platform/midi/midi.hpp"
#include "platform/pipewire/connection.hpp"

namespace ovanti_platform::midi {

namespace {

using pipewire::prop;

constexpr const char* kRawMidi = "8 bit raw midi";
constexpr const char* kNodeName = "ovanti-zelmor";
// A piece of one packet on its way to or from the cycle: the rings carry
// items of one size, so a packet of any length travels as consecutive
// pieces, numbered so that one missing a piece is never joined to the next.
struct Piece {
  static constexpr std::size_t kBytes = 56;
  std::uint64_t port = 0;   // inputs: the port's serial
  std::uint64_t at = 0;     // inputs: when the packet came
  std::uint64_t links = 0;  // outputs: the links the port had made when it was sent
  std::uint32_t packet = 0;
  std::uint8_t size = 0;
  bool first = false;
  bool last = false;
  std::array<std::uint8_t, kBytes> bytes{};
};
// Pieces waiting for an output's next cycle; a packet that finds no room
// for all of its pieces is refused.
constexpr std::size_t kOutPieces = 2048;
constexpr std::size_t kOutLongest = kOutPieces * Piece::kBytes;
// What one cycle writes to an output at most. A port that reads the hub
// may take less than the hub's buffer holds (an input's buffer here is 4096
// bytes against the hub's 8192), and a cycle that does not fit its reader
// reaches it as nothing at all; the rest waits for the next cycle.
constexpr std::size_t kCycleBytes = 4096;
// How long closing an output waits for what it sent to leave.
constexpr std::chrono::milliseconds kCloseFlush{200};
// Pieces read by the cycles and not yet handed on, for every input at once.
constexpr std::size_t kInPieces = 4096;

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::unexpected<Failure> no_client(std::string text) {
  return std::unexpected(Failure{Failure::Kind::NoClient, std::move(text)});
}

// One port of the hub's filter, as its cycle sees it.
struct FilterPort {
  explicit FilterPort(bool in) : input(in), ring(ovanti_rt::spsc<Piece>(in ? 1 : kOutPieces)) {
    if (!input) held.reserve(kOutLongest);
  }
  void* data = nullptr;  // the filter's port data
  bool input = true;
  std::uint64_t serial = 0;
  Receive receive;
  // An input's packet being joined from its pieces, on the loop thread.
  std::vector<std::uint8_t> joining;
  std::uint32_t joining_packet = 0;
  bool joining_open = false;
  // An output's packets: senders push whole packets under `send_mutex`
  // (the cycle never takes it); `in_ring` counts the pieces not yet taken
  // and `unsent` the packets neither written nor dropped.
  std::mutex send_mutex;
  std::pair<ovanti_rt::Producer<Piece>, ovanti_rt::Consumer<Piece>> ring;
  std::atomic<std::size_t> in_ring{0};
  std::atomic<std::size_t> unsent{0};
  std::uint32_t next_packet = 0;
  // An output's links to the port it follows, made so far, and whether
  // that port is there: while it is gone, what the cycle takes is for
  // nobody and is not written.
  std::atomic<std::uint64_t> links{0};
  std::atomic<bool> linked{true};
  // The cycle's own: the packet taken from the ring and not yet written
  // (made with room for the longest, so joining allocates nothing), and
  // the links the port had made when it was sent.
  std::vector<std::uint8_t> held;
  bool held_whole = false;
  std::uint64_t held_links = 0;
};

// Polls `done` every millisecond until it holds or `until` passes; whether
// it held. The cycles run on PipeWire's data thread, which signals nobody.
template <class Done>
bool wait_for(Done done, std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

class PwMidi final : public System, public pipewire::Registry, public std::enable_shared_from_this<PwMidi> {
 public:
  ~PwMidi() override;

  std::string_view kind() const override { return "pipewire"; }
  Result<std::vector<Port>> sources() override { return list(true); }
  Result<std::vector<Port>> destinations() override { return list(false); }
  Result<std::unique_ptr<Input>> open_input(const Port& port, std::string_view name, Receive receive) override;
  Result<std::unique_ptr<Output>> open_output(const Port& port, std::string_view name) override;
  Result<std::unique_ptr<Output>> create_virtual(std::string_view name) override;
  Result<std::unique_ptr<Watch>> watch(std::function<void()> changed) override;

  // Loop-thread events.
  void on_global(std::uint32_t id, const char* type, const spa_dict* props) override;
  void on_global_remove(std::uint32_t id) override;
  void process(spa_io_position* position);
  // On the loop thread: hands what the cycles read to the inputs' receivers.
  void receive_pieces();

  // With the loop locked: removes a port of the filter and its link.
  void drop_port(FilterPort* port, pw_proxy* link);
  // With the loop locked: removes an output's port and the link it follows.
  void drop_output(FilterPort* port);
  void forget_watch(std::uint64_t key);
  pw_thread_loop* loop() const { return pw_.loop(); }
  // How many cycles have started; a cycle starts only once the one before
  // it ran through the whole graph.
  std::uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }

 private:
  struct Seen {
    std::uint32_t node = SPA_ID_INVALID;
    bool out = false;
    std::string port_name;
    std::string alias;
    std::string serial;
  };
  // An output to another program's port, which it follows by name: a port
  // that goes (a synth switched off) and comes back under the same name is
  // linked again, as a device's endpoint outlives its unplugging.
  struct Follow {
    std::string target;                  // the port's name
    std::uint32_t own = SPA_ID_INVALID;  // the filter port's global id
    std::uint32_t at = SPA_ID_INVALID;   // the port linked now, if any
    pw_proxy* link = nullptr;
  };

  // With the loop locked.
  Result<void> connect_locked();
  Result<void> filter_locked();
  void sync_locked() { pw_.sync_locked(); }
  std::optional<std::string> name_of(const Seen& seen) const;
  Result<std::vector<Port>> list(bool source);
  // A port of the filter named `name` (made unique among its own) and its global id.
  Result<std::pair<FilterPort*, std::uint32_t>> add_port(bool input, std::string_view name, Receive receive);
  std::optional<std::uint32_t> global_of(const std::string& serial) const;
  pw_proxy* link(std::uint32_t out_node, std::uint32_t out_port, std::uint32_t in_node, std::uint32_t in_port);
  // With the loop locked: waits up to 5 s for a new link to carry data, or
  // says why it failed. What a port writes before its link runs reaches
  // nobody: a device's first message (a surface's claim) would be lost.
  Result<void> wait_linked(pw_proxy* link);

  pw_filter* filter_ = nullptr;
  spa_hook filter_listener_{};
  std::uint32_t filter_node_ = SPA_ID_INVALID;

  // Touched on the loop thread, or with the loop locked.
  std::map<std::uint32_t, std::string> nodes_;
  std::map<std::uint32_t, Seen> ports_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t next_watch_ = 1;
  std::map<FilterPort*, Follow> follows_;

  // The filter's ports, shared with its cycle, which only tries the lock.
  std::mutex cycle_mutex_;
  std::vector<std::unique_ptr<FilterPort>> filter_ports_;
  std::uint64_t next_serial_ = 1;
  // From the cycle to the loop thread: what the inputs read, and the event
  // that wakes the loop for it.
  std::pair<ovanti_rt::Producer<Piece>, ovanti_rt::Consumer<Piece>> in_ = ovanti_rt::spsc<Piece>(kInPieces);
  spa_source* in_event_ = nullptr;
  // The cycle's own count of the packets it read.
  std::uint32_t in_packet_ = 0;
  std::atomic<std::uint64_t> cycles_{0};

  // Last, so that it goes first: its loop stops before anything its
  // callbacks touch is gone.
  pipewire::Connection pw_{"pw midi"};
};

namespace {

const pw_filter_events kFilterEvents = [] {
  pw_filter_events e{};
  e.version = PW_VERSION_FILTER_EVENTS;
  e.process = [](void* data, spa_io_position* position) { static_cast<PwMidi*>(data)->process(position); };
  return e;
}();

class PwInput final : public Input {
 public:
  PwInput(std::shared_ptr<PwMidi> owner, FilterPort* port, pw_proxy* link)
      : owner_(std::move(owner)), port_(port), link_(link) {}
  ~PwInput() override {
    pw_thread_loop_lock(owner_->loop());
    owner_->drop_port(port_, link_);
    pw_thread_loop_unlock(owner_->loop());
  }

 private:
  std::shared_ptr<PwMidi> owner_;
  FilterPort* port_;
  pw_proxy* link_;
};

class PwOutput final : public Output {
 public:
  PwOutput(std::shared_ptr<PwMidi> owner, FilterPort* port) : owner_(std::move(owner)), port_(port) {}
  std::uint64_t connections() const override { return port_->links.load(std::memory_order_acquire); }
  ~PwOutput() override {
    // What was sent last (a surface's release before it is claimed again, a
    // clock's Stop) leaves before the port goes.
    if (port_->next_packet != 0) (void)flush(kCloseFlush);
    pw_thread_loop_lock(owner_->loop());
    owner_->drop_output(port_);
    pw_thread_loop_unlock(owner_->loop());
  }
  Result<void> send(Bytes packet) override {
    if (packet.size() > kOutLongest)
      return refused(fmt::format("the packet is longer than a port sends ({} bytes)", kOutLongest));
    const std::size_t pieces = std::max<std::size_t>(1, (packet.size() + Piece::kBytes - 1) / Piece::kBytes);
    std::lock_guard lock(port_->send_mutex);
    if (port_->in_ring.load(std::memory_order_acquire) + pieces > kOutPieces)
      return refused("the port's queue is full");
    port_->in_ring.fetch_add(pieces, std::memory_order_relaxed);
    port_->unsent.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t number = port_->next_packet++;
    const std::uint64_t links = port_->links.load(std::memory_order_acquire);
    for (std::size_t n = 0; n < pieces; ++n) {
      Piece piece;
      piece.packet = number;
      piece.links = links;
      const std::size_t from = n * Piece::kBytes;
      piece.size = static_cast<std::uint8_t>(std::min(Piece::kBytes, packet.size() - std::min(from, packet.size())));
      piece.first = n == 0;
      piece.last = n + 1 == pieces;
      std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(std::min(from, packet.size())), piece.size,
                  piece.bytes.begin());
      // Room was counted above, and only this sender (under the lock) pushes.
      (void)port_->ring.first.push(piece);
    }
    return {};
  }
  // The data thread takes the queue at each cycle; what the last packet's
  // cycle wrote has reached the ports it links to once the next cycle has
  // begun, so a port closed after the flush loses nothing.
  bool flush(std::chrono::milliseconds within) override {
    const auto until = std::chrono::steady_clock::now() + within;
    if (!wait_for([&] { return port_->unsent.load(std::memory_order_acquire) == 0; }, until)) return false;
    const std::uint64_t written_by = owner_->cycles();
    return wait_for([&] { return owner_->cycles() > written_by; }, until);
  }

 private:
  std::shared_ptr<PwMidi> owner_;
  FilterPort* port_;
};

class PwWatch final : public Watch {
 public:
  PwWatch(std::shared_ptr<PwMidi> owner, std::uint64_t key) : owner_(std::move(owner)), key_(key) {}
  ~PwWatch() override { owner_->forget_watch(key_); }

 private:
  std::shared_ptr<PwMidi> owner_;
  std::uint64_t key_;
};

}  // namespace

PwMidi::~PwMidi() {
  // The filter goes before the connection under it.
  if (filter_ || in_event_) {
    pipewire::Locked locked(pw_.loop());
    if (filter_) {
      spa_hook_remove(&filter_listener_);
      pw_filter_destroy(filter_);
    }
    if (in_event_) pw_loop_destroy_source(pw_thread_loop_get_loop(pw_.loop()), in_event_);
  }
}

Result<void> PwMidi::connect_locked() {
  if (auto connected = pw_.connect_locked(*this); !connected) return no_client(connected.error().text);
  return {};
}

void PwMidi::on_global(std::uint32_t id, const char* type, const spa_dict* props) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    std::string name = prop(props, PW_KEY_NODE_DESCRIPTION);
    if (name.empty()) name = prop(props, PW_KEY_NODE_NAME);
    nodes_[id] = std::move(name);
    return;
  }
  if (std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0) return;
  if (prop(props, PW_KEY_FORMAT_DSP) != kRawMidi) return;
  Seen seen;
  seen.node = pipewire::number(prop(props, PW_KEY_NODE_ID), SPA_ID_INVALID);
  seen.out = prop(props, PW_KEY_PORT_DIRECTION) == "out";
  seen.port_name = prop(props, PW_KEY_PORT_NAME);
  seen.alias = prop(props, PW_KEY_PORT_ALIAS);
  seen.serial = prop(props, PW_KEY_OBJECT_SERIAL);
  if (seen.serial.empty()) seen.serial = std::to_string(id);
  const bool ours = seen.node == filter_node_ && filter_node_ != SPA_ID_INVALID;
  if (!ours && !seen.out) {
    const std::optional<std::string> name = name_of(seen);
    for (auto& [port, follow] : follows_) {
      if (follow.link || !name || *name != follow.target) continue;
      follow.link = link(filter_node_, follow.own, seen.node, id);
      if (!follow.link) continue;
      follow.at = id;
      port->links.fetch_add(1, std::memory_order_release);
      port->linked.store(true, std::memory_order_release);
    }
  }
  ports_[id] = std::move(seen);
  if (ours) return;
  for (auto& [key, changed] : watchers_) changed();
}

void PwMidi::on_global_remove(std::uint32_t id) {
  nodes_.erase(id);
  for (auto& [port, follow] : follows_) {
    if (follow.at != id) continue;
    port->linked.store(false, std::memory_order_release);
    if (follow.link) pw_proxy_destroy(follow.link);
    follow.link = nullptr;
    follow.at = SPA_ID_INVALID;
  }
  auto it = ports_.find(id);
  if (it == ports_.end()) return;
  const bool ours = it->second.node == filter_node_;
  ports_.erase(it);
  if (ours) return;
  for (auto& [key, changed] : watchers_) changed();
}

std::optional<std::string> PwMidi::name_of(const Seen& seen) const {
  if (!seen.alias.empty()) return seen.alias;
  auto node = nodes_.find(seen.node);
  if (node != nodes_.end() && !node->second.empty() && !seen.port_name.empty())
    return node->second + ":" + seen.port_name;
  if (!seen.port_name.empty()) return seen.port_name;
  return std::nullopt;
}

Result<std::vector<Port>> PwMidi::list(bool source) {
  if (auto started = pw_.start(); !started) return no_client(started.error().text);
  pw_thread_loop_lock(pw_.loop());
  auto connected = connect_locked();
  std::vector<Port> out;
  if (connected) {
    // A source is a port that sends (direction "out"); the filter's own
    // ports are never offered back to the hub.
    for (const auto& [id, seen] : ports_) {
      if (seen.out != source || seen.node == filter_node_) continue;
      out.push_back({name_of(seen), seen.serial});
    }
  }
  pw_thread_loop_unlock(pw_.loop());
  if (!connected) return std::unexpected(connected.error());
  return out;
}

Result<void> PwMidi::filter_locked() {
  if (filter_) return {};
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Filter",
                                           PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, kNodeName,
                                           PW_KEY_NODE_AUTOCONNECT, "false", "node.always-process", "true",
                                           nullptr);
  filter_ = pw_filter_new(pw_.core(), kNodeName, props);
  if (!filter_) return refused(fmt::format("cannot make the hub's MIDI node: {}", ovanti_base::errno_text(errno)));
  pw_filter_add_listener(filter_, &filter_listener_, &kFilterEvents, this);
  if (!in_event_)
    in_event_ = pw_loop_add_event(
        pw_thread_loop_get_loop(pw_.loop()),
        [](void* data, std::uint64_t) { static_cast<PwMidi*>(data)->receive_pieces(); }, this);
  if (!in_event_) {
    spa_hook_remove(&filter_listener_);
    pw_filter_destroy(filter_);
    filter_ = nullptr;
    return refused(fmt::format("cannot make the hub's MIDI node: {}", ovanti_base::errno_text(errno)));
  }
  if (const int r = pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0); r < 0) {
    spa_hook_remove(&filter_listener_);
    pw_filter_destroy(filter_);
    filter_ = nullptr;
    return refused(fmt::format("cannot start the hub's MIDI node: {}", ovanti_base::errno_text(-r)));
  }
  for (int i = 0; i < 20 && pw_filter_get_node_id(filter_) == SPA_ID_INVALID; ++i) sync_locked();
  filter_node_ = pw_filter_get_node_id(filter_);
  if (filter_node_ == SPA_ID_INVALID) return refused("the hub's MIDI node did not appear");
  return {};
}

Result<std::pair<FilterPort*, std::uint32_t>> PwMidi::add_port(bool input, std::string_view name,
                                                                Receive receive) {
  if (auto made = filter_locked(); !made) return std::unexpected(made.error());
  // Port names are unique among the filter's ports of one direction, so that
  // the registry tells which global is which.
  std::set<std::string> taken;
  for (const auto& [id, seen] : ports_)
    if (seen.node == filter_node_ && seen.out == !input) taken.insert(seen.port_name);
  std::string unique(name);
  for (int n = 2; taken.contains(unique); ++n) unique = fmt::format("{} {}", name, n);
  pw_properties* props =
      pw_properties_new(PW_KEY_FORMAT_DSP, kRawMidi, PW_KEY_PORT_NAME, unique.c_str(), nullptr);
  void* data = pw_filter_add_port(filter_, input ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT,
                                  PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0, props, nullptr, 0);
  if (!data) return refused(fmt::format("cannot add a port: {}", ovanti_base::errno_text(errno)));
  auto port = std::make_unique<FilterPort>(input);
  port->data = data;
  port->serial = next_serial_++;
  port->receive = std::move(receive);
  FilterPort* raw = port.get();
  {
    std::lock_guard lock(cycle_mutex_);
    filter_ports_.push_back(std::move(port));
  }
  for (int i = 0; i < 20; ++i) {
    sync_locked();
    for (const auto& [id, seen] : ports_) {
      if (seen.node == filter_node_ && seen.out == !input && seen.port_name == unique)
        return std::pair{raw, id};
    }
  }
  drop_port(raw, nullptr);
  return refused("the hub's port did not appear");
}

std::optional<std::uint32_t> PwMidi::global_of(const std::string& serial) const {
  for (const auto& [id, seen] : ports_)
    if (seen.serial == serial) return id;
  return std::nullopt;
}

pw_proxy* PwMidi::link(std::uint32_t out_node, std::uint32_t out_port, std::uint32_t in_node,
                       std::uint32_t in_port) {
  pw_properties* props = pw_properties_new(nullptr, nullptr);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", out_node);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out_port);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", in_node);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", in_port);
  pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
  auto* proxy = static_cast<pw_proxy*>(
      pw_core_create_object(pw_.core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  pw_properties_free(props);
  return proxy;
}

namespace {

struct LinkWait {
  pw_thread_loop* loop = nullptr;
  std::optional<pw_link_state> state;
  std::string error;
};

void on_link_info(void* data, const pw_link_info* info) {
  auto* wait = static_cast<LinkWait*>(data);
  if (info == nullptr) return;
  wait->state = info->state;
  if (info->error) wait->error = info->error;
  pw_thread_loop_signal(wait->loop, false);
}

constexpr pw_link_events kLinkEvents{.version = PW_VERSION_LINK_EVENTS, .info = on_link_info};

}  // namespace

Result<void> PwMidi::wait_linked(pw_proxy* link) {
  LinkWait wait{pw_.loop(), std::nullopt, {}};
  spa_hook hook{};
  pw_proxy_add_object_listener(link, &hook, &kLinkEvents, &wait);
  timespec deadline{};
  pw_thread_loop_get_time(pw_.loop(), &deadline, 5'000'000'000);
  while (!wait.state || (*wait.state != PW_LINK_STATE_ACTIVE && *wait.state != PW_LINK_STATE_ERROR)) {
    if (pw_thread_loop_timed_wait_full(pw_.loop(), &deadline) != 0) break;
  }
  spa_hook_remove(&hook);
  // A link still settling after the wait is kept: it may yet run.
  if (wait.state == PW_LINK_STATE_ERROR)
    return refused(fmt::format("cannot link the port: {}", wait.error.empty() ? "refused" : wait.error));
  return {};
}

void PwMidi::drop_port(FilterPort* port, pw_proxy* link) {
  if (link) pw_proxy_destroy(link);
  void* data = port->data;
  {
    std::lock_guard lock(cycle_mutex_);
    std::erase_if(filter_ports_, [&](const std::unique_ptr<FilterPort>& p) { return p.get() == port; });
  }
  pw_filter_remove_port(data);
}

void PwMidi::drop_output(FilterPort* port) {
  pw_proxy* link = nullptr;
  if (auto it = follows_.find(port); it != follows_.end()) {
    link = it->second.link;
    follows_.erase(it);
  }
  drop_port(port, link);
}

Result<std::unique_ptr<Input>> PwMidi::open_input(const Port& port, std::string_view name, Receive receive) {
  if (auto listed = list(true); !listed) return std::unexpected(listed.error());
  pw_thread_loop_lock(pw_.loop());
  auto done = [&]() -> Result<std::unique_ptr<Input>> {
    const auto source = global_of(port.id);
    if (!source) return refused("the port is gone");
    const std::uint32_t source_node = ports_.at(*source).node;
    auto added = add_port(true, name, std::move(receive));
    if (!added) return std::unexpected(added.error());
    pw_proxy* made = link(source_node, *source, filter_node_, added->second);
    if (!made) {
      drop_port(added->first, nullptr);
      return refused(fmt::format("cannot link the port: {}", ovanti_base::errno_text(errno)));
    }
    return std::make_unique<PwInput>(shared_from_this(), added->first, made);
  }();
  pw_thread_loop_unlock(pw_.loop());
  return done;
}

Result<std::unique_ptr<Output>> PwMidi::open_output(const Port& port, std::string_view name) {
  if (auto listed = list(false); !listed) return std::unexpected(listed.error());
  pw_thread_loop_lock(pw_.loop());
  auto done = [&]() -> Result<std::unique_ptr<Output>> {
    const auto target = global_of(port.id);
    if (!target) return refused("the port is gone");
    const std::uint32_t target_node = ports_.at(*target).node;
    auto added = add_port(false, name, nullptr);
    if (!added) return std::unexpected(added.error());
    pw_proxy* made = link(filter_node_, added->second, target_node, *target);
    if (!made) {
      drop_port(added->first, nullptr);
      return refused(fmt::format("cannot link the port: {}", ovanti_base::errno_text(errno)));
    }
    if (auto linked = wait_linked(made); !linked) {
      drop_port(added->first, made);
      return std::unexpected(linked.error());
    }
    follows_[added->first] = Follow{name_of(ports_.at(*target)).value_or(""), added->second, *target, made};
    added->first->links.store(1, std::memory_order_release);
    return std::make_unique<PwOutput>(shared_from_this(), added->first);
  }();
  pw_thread_loop_unlock(pw_.loop());
  // A link the server calls active may not carry the cycle that made it so:
  // the first packets leave once two more cycles have run through it.
  if (done) {
    const std::uint64_t from = cycles();
    (void)wait_for([&] { return cycles() >= from + 2; }, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  return done;
}

Result<std::unique_ptr<Output>> PwMidi::create_virtual(std::string_view name) {
  if (auto listed = list(true); !listed) return std::unexpected(listed.error());
  pw_thread_loop_lock(pw_.loop());
  auto added = add_port(false, name, nullptr);
  Result<std::unique_ptr<Output>> done = added ? Result<std::unique_ptr<Output>>(std::make_unique<PwOutput>(
                                                     shared_from_this(), added->first))
                                               : std::unexpected(added.error());
  pw_thread_loop_unlock(pw_.loop());
  return done;
}

Result<std::unique_ptr<Watch>> PwMidi::watch(std::function<void()> changed) {
  if (auto listed = list(true); !listed) return std::unexpected(listed.error());
  pw_thread_loop_lock(pw_.loop());
  const std::uint64_t key = next_watch_++;
  watchers_[key] = std::move(changed);
  pw_thread_loop_unlock(pw_.loop());
  return std::make_unique<PwWatch>(shared_from_this(), key);
}

void PwMidi::forget_watch(std::uint64_t key) {
  pw_thread_loop_lock(pw_.loop());
  watchers_.erase(key);
  pw_thread_loop_unlock(pw_.loop());
}

void PwMidi::process(spa_io_position* position) {
  cycles_.fetch_add(1, std::memory_order_acq_rel);
  // The cycle's start on the monotonic clock, and the length of one frame.
  std::uint64_t start = 0;
  double frame_ns = 0;
  if (position && position->clock.nsec != 0) {
    start = position->clock.nsec;
    if (position->clock.rate.denom != 0)
      frame_ns = 1e9 * position->clock.rate.num / position->clock.rate.denom;
  } else {
    start = monotonic_ns();
  }
  std::unique_lock lock(cycle_mutex_, std::try_to_lock);
  if (!lock) return;
  bool read = false;
  for (const std::unique_ptr<FilterPort>& port : filter_ports_) {
    pw_buffer* b = pw_filter_dequeue_buffer(port->data);
    if (!b) continue;
    spa_data* d = &b->buffer->datas[0];
    if (port->input) {
      if (d->data && d->chunk) {
        auto* pod = static_cast<spa_pod*>(
            spa_pod_from_data(d->data, d->maxsize, d->chunk->offset, d->chunk->size));
        if (pod && spa_pod_is_sequence(pod)) {
          spa_pod_control* c;
          SPA_POD_SEQUENCE_FOREACH(reinterpret_cast<spa_pod_sequence*>(pod), c) {
            if (c->type != SPA_CONTROL_Midi) continue;
            const auto* bytes = static_cast<const std::uint8_t*>(SPA_POD_BODY(&c->value));
            const std::size_t size = SPA_POD_BODY_SIZE(&c->value);
            if (size == 0) continue;
            const std::uint64_t at = start + static_cast<std::uint64_t>(c->offset * frame_ns);
            const std::uint32_t number = in_packet_++;
            // A full ring loses the rest of the packet; its receiver never
            // sees the part that went.
            for (std::size_t from = 0; from < size; from += Piece::kBytes) {
              Piece piece;
              piece.port = port->serial;
              piece.at = at;
              piece.packet = number;
              piece.size = static_cast<std::uint8_t>(std::min(Piece::kBytes, size - from));
              piece.first = from == 0;
              piece.last = from + piece.size == size;
              std::memcpy(piece.bytes.data(), bytes + from, piece.size);
              if (in_.first.push(piece)) break;
              read = true;
            }
          }
        }
      }
    } else if (d->data) {
      spa_pod_builder builder;
      spa_pod_frame frame;
      spa_pod_builder_init(&builder, d->data, d->maxsize);
      spa_pod_builder_push_sequence(&builder, &frame, 0);
      const std::size_t empty = builder.state.offset;
      const std::size_t budget = std::min<std::size_t>(d->maxsize, kCycleBytes);
      // Linked, the count read after it is that link's or a newer one's.
      const bool linked = port->linked.load(std::memory_order_acquire);
      const std::uint64_t links = port->links.load(std::memory_order_acquire);
      for (;;) {
        if (!port->held_whole) {
          auto piece = port->ring.second.pop();
          if (!piece) break;
          port->in_ring.fetch_sub(1, std::memory_order_release);
          if (piece->first) {
            port->held.clear();
            port->held_links = piece->links;
          }
          port->held.insert(port->held.end(), piece->bytes.begin(), piece->bytes.begin() + piece->size);
          if (!piece->last) continue;
          port->held_whole = true;
        }
        const std::size_t size = port->held.size();
        // A packet that never fits a buffer is dropped, and so is one taken
        // while the followed port is gone or sent before its newest link was
        // made: it was meant for the port that went, and a clock's pulse for
        // a synth switched off would be the first message of the one
        // switched on, before its Start. One that does not fit what is left
        // of this cycle's budget waits for the next cycle, unless it comes
        // first (longer than the budget, it goes alone).
        const bool writes = linked && size + 64 <= d->maxsize && port->held_links == links;
        if (writes && builder.state.offset > empty && builder.state.offset + size + 64 > budget) break;
        if (writes) {
          spa_pod_builder_control(&builder, 0, SPA_CONTROL_Midi);
          spa_pod_builder_bytes(&builder, port->held.data(), static_cast<std::uint32_t>(size));
        }
        port->held.clear();
        port->held_whole = false;
        port->unsent.fetch_sub(1, std::memory_order_release);
      }
      spa_pod_builder_pop(&builder, &frame);
      d->chunk->offset = 0;
      d->chunk->size = builder.state.offset;
      d->chunk->stride = 1;
    }
    pw_filter_queue_buffer(port->data, b);
  }
  if (read && in_event_) pw_loop_signal_event(pw_thread_loop_get_loop(pw_.loop()), in_event_);
}

void PwMidi::receive_pieces() {
  while (auto piece = in_.second.pop()) {
    auto port = std::ranges::find_if(filter_ports_, [&](const auto& p) { return p->serial == piece->port; });
    // A port closed since its cycle read the piece.
    if (port == filter_ports_.end()) continue;
    FilterPort& p = **port;
    if (piece->first) {
      p.joining.clear();
      p.joining_packet = piece->packet;
      p.joining_open = true;
    } else if (!p.joining_open || p.joining_packet != piece->packet) {
      // The rest of a packet whose end the full ring lost.
      continue;
    }
    p.joining.insert(p.joining.end(), piece->bytes.begin(), piece->bytes.begin() + piece->size);
    if (!piece->last) continue;
    p.joining_open = false;
    if (p.receive) p.receive(piece->at, Bytes(p.joining.data(), p.joining.size()));
  }
}

std::shared_ptr<System> pipewire_midi() {
  return std::make_shared<PwMidi>();
}

}  // namespace ovanti_platform::midi
