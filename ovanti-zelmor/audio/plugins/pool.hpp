// The plug-in instances one thread owns. The pool places new instances
// (probe, load, activate, restore the saved state, seat the processor for
// the mix worker), answers parameter, text and state questions, pumps its
// instances and turns what they report into news for the hub's listener,
// lets an instance leave as a description another thread makes it again
// from, makes arriving instances again, and releases an instance only once
// its slot was unloaded and the mix worker let go of its insert, in either
// order. Every call is made on the pool's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvo-host/host.hpp"
#include "halvo-host/replica.hpp"
#include "ovanti-zelmor/audio/plugins/cmd.hpp"
#include "ovanti-zelmor/audio/plugins/scan.hpp"

namespace zelmor::plugins {

using InProcessList = std::shared_ptr<const std::vector<InProcess>>;
// Makes an instance again, on the calling thread, from its replica.
using Remake = std::function<halvo_host::host::Result<std::unique_ptr<halvo_host::host::PluginInstance>>(
    halvo_host::replica::Replica)>;

// One instance the pool owns.
struct Owned {
  Edits edits;
  std::filesystem::path binary;
  std::optional<std::string> slot;  // none once unloaded
  std::unique_ptr<halvo_host::host::PluginInstance> instance;
  std::shared_ptr<Seat> seat;
  std::uint64_t tag = 0;
  std::uint64_t number = 0;  // drawn anew each time it is made
  double rate = 48000;
  std::uint32_t max_frames = 1;
  std::vector<std::uint32_t> outputs;  // its read-only parameters
  bool editor = false;   // an editor opened on the main thread is expected to close
  bool retired = false;  // the mix worker let go of its insert
  // Made and activated here, not yet pumped: a restart it asked for as it
  // was activated is that activation's, not one to make again.
  bool activated = false;

  Owned() = default;
  Owned(Owned&&) noexcept = default;
  Owned& operator=(Owned&&) noexcept = default;
  // Takes its processor out of the seat and releases it before the instance.
  ~Owned();
};

class Pool {
 public:
  using Clock = Edits::Clock;

  Pool(InProcessList in_process, TagCounter tags, Remake remake);

  Result<Loaded> place(LoadRequest request, std::uint64_t tag, std::shared_ptr<Seat> seat);
  // Answers `Params`, `Text`, `SaveState` and `LoadState`; any other command
  // is given back.
  std::optional<Cmd> answer(Cmd command);
  // Pumps every instance and passes its news on; the tags whose editor closed.
  std::vector<std::uint64_t> tick();
  // The slot is unloaded; the tags of the instances released.
  std::vector<std::uint64_t> forget(std::string_view slot);
  // The instance of slot `from` is the slot `to`'s from now on; the one `to`
  // had is forgotten first. The tags of the instances released.
  std::vector<std::uint64_t> rename(std::string_view from, std::string_view to);
  // The mix worker let go of the instance's insert; the tags released.
  std::vector<std::uint64_t> retire(std::uint64_t tag);

  struct NotDeparted {
    ovanti_base::Error error;
    std::optional<Live> live;
  };
  std::expected<Arrival, NotDeparted> depart(std::uint64_t tag, std::optional<Live> live);
  struct Arrived {
    Live live;
    std::optional<ParamProducer> producer;
  };
  struct NotArrived {
    ovanti_base::Error error;
    std::optional<Arrival> arrival;  // none after the second failure
  };
  std::expected<Arrived, NotArrived> arrive(Arrival arrival);

  // Whether an `EditorClosed` was among the instance's notices.
  bool pass_on(Owned& owned, Clock::time_point now);
  void hear(const std::optional<std::string>& slot, std::vector<Heard> events);
  std::vector<Heard> said(halvo_host::host::PluginInstance& instance,
                          std::vector<halvo_host::notice::Notice> notices);
  std::filesystem::path binary_of(std::string_view path) const;

  void set_listener(SharedListener listener) { listener_ = std::move(listener); }
  const SharedListener& listener() const { return listener_; }

  const std::vector<Owned>& owned() const { return owned_; }
  Owned* by_tag(std::uint64_t tag);
  Owned* by_slot(std::string_view slot);
  bool empty() const { return owned_.empty(); }
  // Releases every instance, in list order.
  void clear();

  // How long an arrival that did not load waits before its one retry.
  static constexpr std::chrono::milliseconds kRetryAfter{20};

 private:
  const InProcess* in_process(std::string_view path) const;
  // Takes the instance at `i` out: the last one takes its place.
  Owned take_out(std::size_t i);
  std::vector<std::uint64_t> release_gone();

  std::vector<Owned> owned_;
  InProcessList in_process_;
  TagCounter tags_;
  Remake remake_;
  SharedListener listener_;
};

// Two binaries are one when they name the same path, component by component.
bool same_binary(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zelmor::plugins
