// The one place where the hub touches the machine's MIDI ports: `Backend`
// lists input and output ports, opens them, makes sources of the hub's own
// and tells its users when the ports change; `OutPort` writes to an open
// output. `SystemMidi` is the backend over the platform's MIDI layer, and
// `backend()` hands every user the process's one instance.
//
// Every open asks the real-device switch first and is refused, in its words,
// when the hub runs without real devices; every listing is empty then.
//
// The MIDI ports (`midi_io`): the one process-wide `Backend` over the
// platform's MIDI layer with its cached listings, the port news
// ("ovanti-zelmor midi news"), and the scan that decides which input ports to
// read from `[midi] inputs` and the plane's wishes, whose bytes the MIDI input
// thread (`midi`) reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ovanti-midi/names.hpp"
#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/shell/news/news.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "platform/midi/midi.hpp"

namespace zelmor::midi_io {

using ovanti_base::Result;
using Bytes = std::span<const std::uint8_t>;

// Called on the MIDI layer's thread with the host time (nanoseconds) the
// bytes arrived at; it must never block.
using Callback = std::function<void(std::uint64_t host_ns, Bytes bytes)>;
using UmpCallback = std::function<void(std::uint64_t host_ns, std::span<const std::uint32_t> words)>;

// One input port: its name ("<unnamed>" when the layer cannot read it) and
// its unique id, which a port that goes and comes back does not keep.
struct InputEntry {
  std::string name;
  std::string id;
  bool operator==(const InputEntry&) const = default;
};

// An open input; releasing it closes the connection.
class InputHandle {
 public:
  virtual ~InputHandle() = default;
};

class OutPort {
 public:
  virtual ~OutPort() = default;
  // MIDI 1.0 bytes, messages possibly split across calls; each complete
  // message goes out as its own packet.
  virtual Result<void> write(Bytes bytes) = 0;
  // One whole SysEx message, F0 … F7, as one packet.
  virtual Result<void> write_sysex(Bytes bytes) = 0;
  // Universal MIDI Packets, for a port opened or made as a MIDI 2.0 one.
  virtual Result<void> write_words(std::span<const std::uint32_t> words);
  // Waits at most `within` for what was written to leave the process;
  // whether it has.
  virtual bool flush(std::chrono::milliseconds within) {
    (void)within;
    return true;
  }
  // How many times the port has been connected: it rises when the device
  // it writes to comes back. Never waits.
  virtual std::uint64_t connections() const { return 1; }
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::vector<std::string>> inputs();
  virtual Result<std::vector<InputEntry>> input_ports() = 0;
  // The `occurrence`-th port (from 0) named exactly `name`.
  virtual Result<std::unique_ptr<InputHandle>> open_input(const std::string& name, std::size_t occurrence,
                                                          Callback callback) = 0;
  // Never fails: nothing when the ports cannot be listed.
  virtual std::vector<std::string> outputs() = 0;
  // The port named `wanted`, else the first whose name holds it: (the name
  // chosen, the port).
  virtual Result<std::pair<std::string, std::unique_ptr<OutPort>>> open_output(const std::string& wanted) = 0;
  virtual Result<std::unique_ptr<OutPort>> create_virtual(const std::string& name) = 0;
  // MIDI 2.0 ports. PipeWire 0.3 carries no UMP, so the system's ports list
  // none; the simulated ports of tests do.
  virtual std::vector<std::string> ump_inputs() { return {}; }
  virtual Result<std::unique_ptr<InputHandle>> open_ump_input(const std::string& name, std::size_t occurrence,
                                                              UmpCallback callback);
  virtual std::vector<std::string> ump_outputs() { return {}; }
  virtual Result<std::pair<std::string, std::unique_ptr<OutPort>>> open_ump_output(const std::string& name);
  virtual Result<std::unique_ptr<OutPort>> create_virtual_ump(const std::string& name);
  // Whether `sender` will be woken when the ports change; a caller told no
  // looks at the ports every 2 s.
  virtual bool on_ports_changed(news::Wake::Sender sender) = 0;
  // How many port changes were announced so far (0 when none ever are), so
  // that a follower woken for several reasons can tell whether one was this.
  virtual std::uint64_t port_changes() { return 0; }
};

// Whether a wanted name finds a port or device name (the MIDI library's).
using ovanti_midi::name_matches;

// The port news: the layer's notifications, told once the ports have
// settled (no further change for 100 ms), on a thread of its own.
class ChangeNews {
 public:
  ChangeNews() = default;
  ~ChangeNews();
  ChangeNews(const ChangeNews&) = delete;
  ChangeNews& operator=(const ChangeNews&) = delete;
  // Subscribes to the layer's notifications and starts the thread; whether
  // the news runs. A failure is logged with the 2 s fallback.
  bool start(ovanti_platform::midi::System& system);
  bool running() const { return running_; }
  news::News& news() { return news_; }

 private:
  void run();
  news::News news_;
  bool running_ = false;
  std::unique_ptr<ovanti_platform::midi::Watch> watch_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t raised_ = 0;
  bool stop_ = false;
  std::jthread thread_;
};

class SystemMidi final : public Backend {
 public:
  // `mode`: the real-device switch this backend answers to (the process's, for `backend()`).
  SystemMidi(std::shared_ptr<ovanti_platform::midi::System> system, real_io::Mode mode);

  Result<std::vector<InputEntry>> input_ports() override;
  Result<std::unique_ptr<InputHandle>> open_input(const std::string& name, std::size_t occurrence,
                                                  Callback callback) override;
  std::vector<std::string> outputs() override;
  Result<std::pair<std::string, std::unique_ptr<OutPort>>> open_output(const std::string& wanted) override;
  Result<std::unique_ptr<OutPort>> create_virtual(const std::string& name) override;
  bool on_ports_changed(news::Wake::Sender sender) override;
  std::uint64_t port_changes() override { return news_.news().count(); }

  // Whether the port news runs (starting it on first use).
  bool news_running();
  ChangeNews& change_news() { return news_; }

 private:
  template <typename Entry>
  struct Cache {
    std::mutex mutex;
    std::optional<std::pair<std::uint64_t, std::vector<Entry>>> list;
  };
  Result<std::vector<InputEntry>> read_inputs();
  Result<std::vector<std::string>> read_outputs();

  std::shared_ptr<ovanti_platform::midi::System> system_;
  real_io::Mode mode_;
  ChangeNews news_;
  std::once_flag news_once_;
  Cache<InputEntry> inputs_;
  Cache<std::string> outputs_;
};

// The process's one backend over PipeWire's MIDI; never released.
std::shared_ptr<Backend> backend();

}  // namespace zelmor::midi_io
