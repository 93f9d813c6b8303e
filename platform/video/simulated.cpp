/*
 * Simulates cameras in memory: a test plugs in devices, opens sessions on them and pushes each
 * picture by hand. `open` makes a `Live` record shared by the camera's entry and the session;
 * `deliver` reaches it through the entry, fills a buffer in the current mode and calls the sink.
 * The system's mutex guards the entries, the permission and the waiting questions, and each
 * record's own mutex guards its mode, flags, sink and buffers. Functions that need both take them
 * in turn, never nested, so they cannot deadlock on lock order.
 */
#include "platform/video/simulated.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ovanti_platform::video {

std::shared_ptr<std::vector<std::uint8_t>> Buffers::take(std::size_t size) {
  for (auto& buffer : all_) {
    // Only this set can hand a buffer out, so a count of 1 stays 1 until
    // the set hands it out again; the fence orders the last holder's reads
    // before the writes that follow.
    if (buffer.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      // Reused bytes are not cleared, so the taker has to overwrite them all, as `deliver` does.
      buffer->resize(size);
      return buffer;
    }
  }
  if (all_.size() >= count_ && !grows_) return nullptr;
  all_.push_back(std::make_shared<std::vector<std::uint8_t>>(size));
  return all_.back();
}

// State of one opened session. Each `open` makes a new record, so an older session on the same
// device keeps its own but gets no more pictures: `deliver` finds just the entry's latest.
struct SimulatedCameras::Live {
  std::mutex mutex;
  std::shared_ptr<SampleSink> sink;
  Buffers buffers;
  std::optional<Mode> mode;
  bool started = false;
  bool stopped = false;
  bool connected = true;
  bool running = false;
  std::uint32_t count = 0;
  explicit Live(std::size_t n) : buffers(n) {}
};

class SimulatedSession final : public Session {
 public:
  SimulatedSession(SimulatedCameras& system, std::string id, std::shared_ptr<SimulatedCameras::Live> live)
      : system_(system), id_(std::move(id)), live_(std::move(live)) {}
  ~SimulatedSession() override { stop(); }

  std::expected<void, std::string> set_mode(const Mode& mode) override {
    std::optional<std::string> fail;
    {
      std::lock_guard lock(system_.mutex_);
      // Taken out as it is read, so a scripted failure hits one call and the next can succeed.
      if (auto* e = system_.find(id_)) fail = std::exchange(e->fail_mode, std::nullopt);
    }
    if (!fail) {
      std::lock_guard lock(live_->mutex);
      live_->mode = mode;
    }
    // Counted once the mode is in place, so whoever sees the count sees the mode.
    {
      std::lock_guard lock(system_.mutex_);
      // A failed attempt counts too; after an unplug there is no entry left to count in.
      if (auto* e = system_.find(id_)) ++e->modes_set;
    }
    if (fail) return std::unexpected(*fail);
    return {};
  }
  std::expected<void, std::string> start() override {
    std::lock_guard lock(live_->mutex);
    if (!live_->connected) return std::unexpected("the device is gone");
    live_->started = live_->running = true;
    return {};
  }
  bool running() const override {
    std::lock_guard lock(live_->mutex);
    return live_->running;
  }
  bool connected() const override {
    std::lock_guard lock(live_->mutex);
    return live_->connected;
  }
  void stop() override {
    // Waits for a `deliver` in progress, which holds this mutex during its sink call; with the
    // sink then gone, no later call can reach it. For the same reason a sink must not call its
    // session's methods from `output` or `dropped`: the mutex is not recursive.
    std::lock_guard lock(live_->mutex);
    live_->running = false;
    live_->stopped = true;
    live_->sink.reset();
  }

 private:
  SimulatedCameras& system_;
  std::string id_;
  std::shared_ptr<SimulatedCameras::Live> live_;
};

// Call with `mutex_` held and drop the pointer before releasing it, because `plug` and `unplug`
// alter the entries.
SimulatedCameras::Entry* SimulatedCameras::find(std::string_view id) {
  for (Entry& e : entries_)
    if (e.device.id == id) return &e;
  return nullptr;
}
const SimulatedCameras::Entry* SimulatedCameras::find(std::string_view id) const {
  for (const Entry& e : entries_)
    if (e.device.id == id) return &e;
  return nullptr;
}

void SimulatedCameras::plug(Device device) {
  std::lock_guard lock(mutex_);
  device.connected = true;
  // A first format of 1280 by 720 with a first range of 15 to 30 makes the device active at 1280
  // by 720 and 30 frames a second.
  if (!device.active && !device.formats.empty() && !device.formats[0].rates.empty()) {
    const DeviceFormat& f = device.formats[0];
    device.active = Active{f.width, f.height, f.rates[0].max_fps};
  }
  if (Entry* e = find(device.id)) {
    // A known id gets a new description but keeps its place in the order, its session and its
    // counts.
    e->device = std::move(device);
    return;
  }
  Entry entry;
  entry.device = std::move(device);
  entries_.push_back(std::move(entry));
}

void SimulatedCameras::unplug(std::string_view id) {
  std::shared_ptr<Live> live;
  {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.device.id == id; });
    if (it == entries_.end()) return;
    // Saved so the session can be told after the entry is gone. Its record stays disconnected for
    // good: plugging the id in again makes an entry without a session, which needs a new `open`.
    live = it->live;
    entries_.erase(it);
  }
  if (live) {
    std::lock_guard lock(live->mutex);
    live->connected = false;
  }
}

void SimulatedCameras::stop_session(std::string_view id) {
  std::shared_ptr<Live> live;
  {
    std::lock_guard lock(mutex_);
    if (Entry* e = find(id)) live = e->live;
  }
  if (live) {
    std::lock_guard lock(live->mutex);
    // Sink and mode stay, so `start` can resume the session.
    live->running = false;
  }
}

void SimulatedCameras::set_access(Access access) {
  std::lock_guard lock(mutex_);
  access_ = access;
}

bool SimulatedCameras::answer(bool granted) {
  std::vector<std::function<void(bool)>> asks;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the callbacks run unlocked; one that asks again waits for the next `answer`.
    // With nobody waiting, the access stays as it was.
    asks.swap(asks_);
    if (!asks.empty()) access_ = granted ? Access::granted : Access::denied;
  }
  for (auto& a : asks) a(granted);
  return !asks.empty();
}

std::size_t SimulatedCameras::asks_waiting() const {
  std::lock_guard lock(mutex_);
  return asks_.size();
}

void SimulatedCameras::fail_set_mode(std::string_view id, std::optional<std::string> why) {
  std::lock_guard lock(mutex_);
  if (Entry* e = find(id)) e->fail_mode = std::move(why);
}

void SimulatedCameras::set_buffers(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Read by `open`, so sessions already open keep their number; 0 turns each picture into a drop.
  buffers_ = count;
}

SimulatedCameras::Delivered SimulatedCameras::deliver(std::string_view id, std::uint64_t time) {
  std::shared_ptr<Live> live;
  {
    std::lock_guard lock(mutex_);
    if (Entry* e = find(id)) live = e->live;
  }
  if (!live) return Delivered::no_session;
  std::lock_guard lock(live->mutex);
  if (!live->running || !live->sink || !live->mode) return Delivered::no_session;
  const Mode& mode = *live->mode;
  const bool bgra = mode.pixels == Pixels::bgra;
  // UYVY holds two pixels in four bytes, so an odd width rounds up: 5 pixels take 4 * 3 = 12
  // bytes, against 20 as BGRA.
  const std::size_t stride = bgra ? std::size_t{mode.width} * 4 : 4 * ((std::size_t{mode.width} + 1) / 2);
  auto buffer = live->buffers.take(stride * mode.height);
  if (!buffer) {
    live->sink->dropped(Drop::out_of_buffers);
    return Delivered::dropped;
  }
  // Bars across the picture, then the count in the first four bytes.
  for (std::size_t row = 0; row < mode.height; ++row) {
    // Multiplying first gives eight steps: with a stride of 1280, bytes 0 to 159 hold 0, the next
    // 160 hold 32 and the last 160 hold 224.
    for (std::size_t x = 0; x < stride; ++x) (*buffer)[row * stride + x] = std::uint8_t(x * 8 / stride * 32);
  }
  // Starts at 0 and skips nothing on a drop, since a dropped picture returns before this line.
  const std::uint32_t count = live->count++;
  if (buffer->size() >= 4) std::memcpy(buffer->data(), &count, 4);
  Sample s;
  s.bytes = std::move(buffer);
  s.stride = stride;
  s.layout = bgra ? Layout::bgra : Layout::uyvy;
  s.width = mode.width;
  s.height = mode.height;
  s.time = time;
  s.color = bgra ? 0x00030000u : 0x01000001u;
  live->sink->output(std::move(s));
  return Delivered::output;
}

std::optional<Mode> SimulatedCameras::mode(std::string_view id) const {
  std::shared_ptr<Live> live;
  {
    std::lock_guard lock(mutex_);
    if (const Entry* e = find(id)) live = e->live;
  }
  if (!live) return std::nullopt;
  std::lock_guard lock(live->mutex);
  return live->mode;
}

std::size_t SimulatedCameras::modes_set(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  return e ? e->modes_set : 0;
}

bool SimulatedCameras::session_open(std::string_view id) const {
  std::shared_ptr<Live> live;
  {
    std::lock_guard lock(mutex_);
    if (const Entry* e = find(id)) live = e->live;
  }
  if (!live) return false;
  std::lock_guard lock(live->mutex);
  // True from `open` on, even before `start` or after `stop_session`.
  return !live->stopped;
}

std::vector<Device> SimulatedCameras::devices() {
  std::lock_guard lock(mutex_);
  std::vector<Device> out;
  for (const Entry& e : entries_) out.push_back(e.device);
  return out;
}

std::optional<Device> SimulatedCameras::device(std::string_view id) {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  if (!e) return std::nullopt;
  return e->device;
}

Access SimulatedCameras::access() {
  std::lock_guard lock(mutex_);
  return access_;
}

void SimulatedCameras::ask(std::function<void(bool granted)> answer) {
  std::lock_guard lock(mutex_);
  asks_.push_back(std::move(answer));
}

std::expected<std::unique_ptr<Session>, std::string> SimulatedCameras::open(
    std::string_view id, std::shared_ptr<SampleSink> sink) {
  std::lock_guard lock(mutex_);
  Entry* e = find(id);
  if (!e) return std::unexpected("no such device");
  if (e->fail_open) return std::unexpected(*e->fail_open);
  e->live = std::make_shared<Live>(buffers_);
  if (!e->device.formats.empty() && !e->device.formats[0].rates.empty()) {
    const DeviceFormat& f = e->device.formats[0];
    // The rate becomes a duration in thousandths: 12.5 frames a second gives 1000/12500 s, and a
    // maximum of 0 counts as 30. Without any rate the mode stays unset, and `deliver` reports no
    // session until `set_mode` succeeds.
    const float fps = f.rates[0].max_fps > 0 ? f.rates[0].max_fps : 30;
    e->live->mode = Mode{f.width, f.height, f.pixels, 1000, std::uint32_t(fps * 1000)};
  }
  e->live->sink = std::move(sink);
  return std::make_unique<SimulatedSession>(*this, std::string(id), e->live);
}

}  // namespace ovanti_platform::video
