// Cameras a test scripts: devices that appear, vanish and stop, a permission
// that is refused or granted late, a mode that cannot be set, and a session
// whose fixed buffers run out while the consumer holds them. Pictures are a
// test pattern whose first pixel carries the frame count; the test delivers
// them from its own thread, which is then the session's one serial thread.
#pragma once

#include <map>
#include <mutex>

#include "platform/video/cameras.hpp"

namespace ovanti_platform::video {

class SimulatedCameras final : public CameraSystem {
 public:
  // What a delivered picture became.
  enum class Delivered { output, dropped, no_session };

  void plug(Device device);
  // The device goes: it is no longer listed and its session disconnects.
  void unplug(std::string_view id);
  // The device's running session stops by itself.
  void stop_session(std::string_view id);
  void set_access(Access access);
  // Answers the asks waiting so far; false when none waited.
  bool answer(bool granted);
  std::size_t asks_waiting() const;
  // The next `set_mode` of the device fails with `why` (none: succeeds).
  void fail_set_mode(std::string_view id, std::optional<std::string> why);
  // The number of buffers each new session delivers from (4 unless set).
  void set_buffers(std::size_t count);
  // One picture of the device's running session, stamped `time`.
  Delivered deliver(std::string_view id, std::uint64_t time);
  // The mode of the device's session: the last one set.
  std::optional<Mode> mode(std::string_view id) const;
  // How many times a mode was set on the device.
  std::size_t modes_set(std::string_view id) const;
  bool session_open(std::string_view id) const;

  std::vector<Device> devices() override;
  std::optional<Device> device(std::string_view id) override;
  Access access() override;
  void ask(std::function<void(bool granted)> answer) override;
  std::expected<std::unique_ptr<Session>, std::string> open(std::string_view id,
                                                            std::shared_ptr<SampleSink> sink) override;

 private:
  struct Live;
  friend class SimulatedSession;
  struct Entry {
    Device device;
    std::optional<std::string> fail_mode;
    std::optional<std::string> fail_open;
    std::shared_ptr<Live> live;
    std::size_t modes_set = 0;
  };
  Entry* find(std::string_view id);
  const Entry* find(std::string_view id) const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  Access access_ = Access::granted;
  std::vector<std::function<void(bool)>> asks_;
  std::size_t buffers_ = 4;
};

}  // namespace ovanti_platform::video
