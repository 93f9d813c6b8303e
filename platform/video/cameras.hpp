// The machine's cameras as the hub sees them: each device with a unique id, a
// name, its transport and model, whether it is connected, and the formats it
// delivers (sizes with the frame-rate ranges of each) in discovery order; the
// camera permission and asking for it; and a capture session that runs the
// device at one mode and hands its pictures, stamped on the host clock, to a
// sink on one serial thread.
//
// A session hands out pictures from a fixed number of buffers of its own. A
// buffer comes back when the last holder of its sample lets it go; while a
// consumer holds them all, the session drops pictures and says why
// (`Drop::out_of_buffers`), so that a consumer can switch to copying.
//
// Two systems stand behind this interface: `SimulatedCameras` (cameras a test
// scripts) and V4L2 (`v4l2.hpp`).
//
// `SimulatedCameras` scripts cameras for tests (test pattern with the frame
// count, unplug, a stopped session, a permission refused or granted late, out
// of buffers, a failing `set_mode`).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovanti_platform::video {

enum class Transport : std::uint8_t { builtin, usb, pci, virtual_device, other };

// What a device delivers on the wire.
enum class Pixels : std::uint8_t { bgra, uyvy, yuyv, mjpeg };

// One supported frame-rate range of a format, in frames a second.
struct RateRange {
  float min_fps = 0;
  float max_fps = 0;
  bool operator==(const RateRange&) const = default;
};

// One way a device can deliver pictures; a format with several rate ranges
// lists them in the device's order.
struct DeviceFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Pixels pixels = Pixels::yuyv;
  std::vector<RateRange> rates;
  bool operator==(const DeviceFormat&) const = default;
};

// The size and rate a device runs at when nobody set its mode.
struct Active {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  bool operator==(const Active&) const = default;
};

struct Device {
  // Stable across reboots and replugging where the system can tell.
  std::string id;
  std::string name;
  std::string model;
  Transport transport = Transport::usb;
  bool connected = true;
  std::vector<DeviceFormat> formats;
  std::optional<Active> active;
  bool operator==(const Device&) const = default;
};

// `none`: there is no camera to be granted or refused.
enum class Access : std::uint8_t { granted, denied, not_yet, none };

// How a sample's pixels lie in memory once the session has them: four bytes
// a pixel, or one U, Y, V, Y group for two pixels.
enum class Layout : std::uint8_t { bgra, uyvy };

// One picture of a session. `bytes` is one of the session's buffers: it
// returns to the session when every copy of the pointer is gone.
struct Sample {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::size_t stride = 0;
  Layout layout = Layout::uyvy;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Host nanoseconds of the capture; 0 when the device gave no time.
  std::uint64_t time = 0;
  // The colour description word of the picture (video-in/color.hpp).
  std::uint32_t color = 0;
};

enum class Drop : std::uint8_t { out_of_buffers, late };

// Where a session hands its pictures. Called on the session's one serial
// thread, one call at a time; must return quickly.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void output(Sample sample) = 0;
  virtual void dropped(Drop why) = 0;
};

// The mode a session runs at: a format of the device and the frame duration
// `num`/`den` seconds.
struct Mode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Pixels pixels = Pixels::yuyv;
  std::uint32_t num = 1;
  std::uint32_t den = 30;
  bool operator==(const Mode&) const = default;
};

// One running capture of a device. Dropping it stops it.
class Session {
 public:
  virtual ~Session() = default;
  // Before `start` or while running; a failure leaves the mode as it was.
  virtual std::expected<void, std::string> set_mode(const Mode& mode) = 0;
  virtual std::expected<void, std::string> start() = 0;
  virtual bool running() const = 0;
  virtual bool connected() const = 0;
  // Stops delivering; no sink call runs after it returns.
  virtual void stop() = 0;
};

// Every call may come from any thread at the same time.
class CameraSystem {
 public:
  virtual ~CameraSystem() = default;
  // In discovery order.
  virtual std::vector<Device> devices() = 0;
  virtual std::optional<Device> device(std::string_view id) = 0;
  virtual Access access() = 0;
  // Asks the user; `answer` is called once, later and on any thread, with
  // whether it was granted. Dropping `answer` uncalled counts as a refusal.
  virtual void ask(std::function<void(bool granted)> answer) = 0;
  // "<what went wrong>" when the device cannot be opened.
  virtual std::expected<std::unique_ptr<Session>, std::string> open(std::string_view id,
                                                                    std::shared_ptr<SampleSink> sink) = 0;
};

// A set of buffers that are handed out and come back when their last holder
// lets them go: a buffer is free when nothing but the set holds it. One
// thread takes at a time.
class Buffers {
 public:
  // `count` buffers at most, made on first use; with `grows`, `count` is
  // only the number kept ready and more are made while all are held.
  explicit Buffers(std::size_t count, bool grows = false) : count_(count), grows_(grows) {}
  // A free buffer resized to `size` bytes, or none when every one is held
  // and the set may not grow.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);
  std::size_t made() const { return all_.size(); }

 private:
  std::size_t count_;
  bool grows_;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> all_;
};

}  // namespace ovanti_platform::video
