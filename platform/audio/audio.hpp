// The machine's audio devices as the hub sees them: devices by direction with
// names, stable ids and configurations, the defaults, f32 input and output
// streams whose callbacks carry the host time of the block's first frame,
// device properties with change news, and whether the system lets us in.
//
// Two systems stand behind this interface: `SimulatedSystem` (virtual devices
// paced by the monotonic clock; tests and hubs without real devices) and the
// PipeWire client (`pipewire_system`). The rest of the hub sees only this.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovanti_platform::audio {

enum class Direction { Input, Output };
// "input", "output".
std::string_view text(Direction direction);

// How a device is attached to the machine.
enum class Transport { Unknown, BuiltIn, Usb, Bluetooth, Hdmi, Network, Virtual, Aggregate };

// Rates a device can run at, in Hz; a single rate has min == max.
struct RateRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool operator==(const RateRange&) const = default;
};

// Buffer sizes in frames; {0, 0} when the system does not say.
struct FrameRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool operator==(const FrameRange&) const = default;
};

struct DeviceInfo {
  // Stable across restarts and renames (the system's own device key).
  std::string id;
  // The name users see and type.
  std::string name;
  std::uint16_t inputs = 0;   // input channels, 0 without an input side
  std::uint16_t outputs = 0;  // output channels, 0 without an output side
  std::uint32_t rate = 0;     // the rate it runs at now, 0 when unknown
  std::vector<RateRange> rates;
  FrameRange buffer_range;
  std::uint32_t buffer_frames = 0;  // the buffer size it runs at now, 0 when unknown
  std::uint32_t latency_frames = 0;
  std::uint32_t safety_frames = 0;
  Transport transport = Transport::Unknown;
  bool alive = true;
  // Another process holding the device for itself: its id and name.
  std::optional<int> holder_pid;
  std::string holder_name;
  bool operator==(const DeviceInfo&) const = default;
};

// The default device of each direction by id; empty when there is none.
struct Defaults {
  std::string input;
  std::string output;
  bool operator==(const Defaults&) const = default;
};

struct Failure {
  enum class Kind { NotFound, Denied, Unsupported, Device, TimedOut };
  Kind kind = Kind::Device;
  std::string message;
  bool operator==(const Failure&) const = default;
};
template <typename T>
using Result = std::expected<T, Failure>;

enum class Permission { Granted, Denied };

struct StreamConfig {
  // Device id; empty: the default device of the stream's direction.
  std::string device;
  // Capture what an output device plays (input streams only).
  bool monitor = false;
  std::uint16_t channels = 2;       // 0 counts as 1
  std::uint32_t rate = 0;           // 0: the device's own rate
  std::uint32_t buffer_frames = 0;  // 0: the device's own size
  std::string name = "ovanti-zelmor";
};

// The timing of one callback, host nanoseconds (`ovanti_time::HostTime`).
struct BlockTime {
  // Input: when the block's first frame was captured. Output: when it will
  // be heard. 0 when the system cannot say.
  std::uint64_t first_frame = 0;
  // When the callback began.
  std::uint64_t callback = 0;
};

// Called on the system's audio thread: never block, never allocate.
using InputCallback = std::function<void(std::span<const float> samples, BlockTime time)>;
using OutputCallback = std::function<void(std::span<float> samples, BlockTime time)>;
// Called outside the audio path when the stream fails while it runs.
using ErrorCallback = std::function<void(const std::string& message)>;

// A running stream; releasing it stops the callbacks before it returns.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual const std::string& device() const = 0;  // the device id it runs on
  virtual std::uint32_t rate() const = 0;
  virtual std::uint16_t channels() const = 0;
  // The buffer size of the latest callback (0 before the first).
  virtual std::uint32_t buffer_frames() const = 0;
  // The latency it reports (capture to callback, or callback to heard), 0 when unknown.
  virtual std::chrono::nanoseconds latency() const = 0;
  // Asks for buffers of `frames` from now on, where the system changes them
  // on a running stream; whether it does (else the stream is opened again).
  virtual bool ask_buffer_frames(std::uint32_t /*frames*/) { return false; }
};

// A program that plays (or can play) sound, as the sound system knows it.
struct Process {
  // The system's id for the program's sound while it lives; never 0.
  std::uint32_t object = 0;
  std::int32_t pid = 0;
  std::optional<std::string> bundle;  // application id
  std::optional<std::string> path;    // executable
  bool running = false;               // plays output now
  // The ids of the output devices it plays into.
  std::vector<std::string> devices;
  bool operator==(const Process&) const = default;
};

// One part of what a tap hears.
struct TapTarget {
  enum class Kind {
    Mixdown,    // the listed programs
    AllExcept,  // every program but the listed ones, those that start later too
    OnDevice,   // the listed programs as they play into `device`
    Device,     // everything `device` plays (its monitor)
  };
  Kind kind = Kind::Mixdown;
  std::vector<std::uint32_t> processes;
  std::string device;
  bool operator==(const TapTarget&) const = default;
};

// A capture stream of the hub's own, linked explicitly to what it hears and
// listed nowhere (neither as a device nor as a program).
struct TapConfig {
  std::vector<TapTarget> targets;
  // The device whose clock drives the tap; empty: the default output.
  std::string clock;
  std::uint16_t channels = 2;  // 0 counts as 1
  std::uint32_t buffer_frames = 0;
  std::string name = "ovanti-zelmor tap";
  // The programs it hears play into it alone while it lives, and no longer
  // on their devices (a device's own sound is never muted).
  bool mute = false;
};

// Keeps a news callback registered while it lives; its release removes the
// callback before it returns, so nothing it refers to is touched after.
class Watch {
 public:
  virtual ~Watch() = default;
};

class System {
 public:
  virtual ~System() = default;

  // "simulated" or "pipewire".
  virtual std::string_view kind() const = 0;
  // Whether the time an output callback is given for its buffer counts the
  // buffer size the device runs at now; false: the size it had when the
  // stream opened, and a change of size since makes it that much off.
  virtual bool times_follow_buffer() const { return false; }
  // Every device, in the system's order.
  virtual std::vector<DeviceInfo> devices() = 0;
  virtual Defaults defaults() = 0;

  virtual Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config, InputCallback data,
                                                     ErrorCallback error) = 0;
  virtual Result<std::unique_ptr<Stream>> open_output(const StreamConfig& config, OutputCallback data,
                                                      ErrorCallback error) = 0;

  // Asks a device to run at a rate; answers the rate it runs at afterwards,
  // read back (which may still be the old one).
  virtual Result<std::uint32_t> set_rate(const std::string& id, std::uint32_t rate) = 0;
  // Asks a device for a buffer size; answers the size it runs at afterwards,
  // read back, or NotFound/Unsupported.
  virtual Result<std::uint32_t> set_buffer_frames(const std::string& id, std::uint32_t frames) = 0;

  // `changed` runs on a thread of the system's own (never an audio thread)
  // after devices come, go, are renamed, or the defaults change; a burst of
  // changes may give a single call.
  virtual std::unique_ptr<Watch> watch(std::function<void()> changed) = 0;

  // Whether the system lets this process capture (`Input`) or play.
  virtual Permission permission(Direction direction) = 0;

  // Programs that play sound. A system that cannot tell programs apart
  // lists none and opens no taps.
  virtual std::vector<std::uint32_t> process_objects() { return {}; }
  virtual std::optional<Process> process(std::uint32_t /*object*/) { return std::nullopt; }
  // The object of a process id; none when that process plays no sound.
  virtual std::optional<std::uint32_t> process_of(std::int32_t /*pid*/) { return std::nullopt; }
  // Runs at the system's own pace; the data callback on the audio thread.
  virtual Result<std::unique_ptr<Stream>> open_tap(const TapConfig& /*config*/, InputCallback /*data*/,
                                                   ErrorCallback /*error*/) {
    return std::unexpected(Failure{Failure::Kind::Unsupported, "this sound system cannot tap programs"});
  }
  // `changed` is told which program changed (its object), or none when
  // programs came or went; it runs on a thread of the system's, never an
  // audio thread, and must not call back into the system. Null: the system
  // cannot tell, and callers read again when they need to.
  virtual std::unique_ptr<Watch> watch_processes(
      std::function<void(std::optional<std::uint32_t>)> /*changed*/) {
    return nullptr;
  }
};

// The first device of that id; none when it is not there.
std::optional<DeviceInfo> find(const std::vector<DeviceInfo>& devices, std::string_view id);

}  // namespace ovanti_platform::audio
