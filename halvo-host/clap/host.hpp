// The host object a CLAP plug-in sees ("Halvo") and its callbacks. A plug-in
// may call them from any thread: they only set atomic flags or post to the
// instance's main-thread channel, which the instance drains in `pump`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "halvo-host/chores.hpp"
#include "halvo-host/clap/abi.hpp"

namespace halvo_host::clap::host {

struct ResizeRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct EditorClosed {};
struct LatencyChanged {};
struct Rescan {
  bool values = false;
  bool text = false;
  bool info = false;
  bool all = false;
  bool ports = false;
};
struct Clear {
  std::uint32_t id = 0;
};
using MainThreadMessage = std::variant<ResizeRequest, EditorClosed, LatencyChanged, Rescan, Clear>;

// Unbounded, many senders, one receiver (the instance's home thread). A
// sender holds the lock only to append.
class MainThreadChannel {
 public:
  void send(MainThreadMessage m);
  std::vector<MainThreadMessage> receive_all();

 private:
  std::mutex mutex_;
  std::vector<MainThreadMessage> queue_;
};

struct HalvoHostShared {
  std::thread::id main_thread;
  std::atomic<bool> callback_requested{false};
  std::atomic<bool> restart_requested{false};
  std::atomic<bool> flush_requested{false};
};

// What the plug-in's `clap_host_t` points at; lives as long as the plug-in.
struct HalvoHost {
  clap_host_t clap{};
  HalvoHostShared shared;
  std::shared_ptr<MainThreadChannel> channel;
  // Set once the plug-in is made; its editor's timers and descriptors run
  // from the instance's upkeep on its home thread.
  const clap_plugin_t* plugin = nullptr;
  chores::Chores chores;
};

// The host for one instance, its main thread the calling thread.
std::unique_ptr<HalvoHost> make(std::shared_ptr<MainThreadChannel> channel);

// Marks the calling thread as an audio thread for the plug-in's thread
// check while it lives.
class AudioThreadScope {
 public:
  AudioThreadScope();
  ~AudioThreadScope();
  AudioThreadScope(const AudioThreadScope&) = delete;
  AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

}  // namespace halvo_host::clap::host
