// The component handler given to a plug-in's controller. The plug-in may
// call it from any thread: each call only appends to an unbounded channel,
// which the instance's thread drains in `pump` into notices, edits for the
// processor and pending changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "halvo-host/notice.hpp"
#include "halvo-host/vst3/com.hpp"
#include "halvo-host/vst3/params.hpp"
#include "ovanti-rt/spsc.hpp"

namespace halvo_host::vst3::handler {

struct BeginEdit {
  std::uint32_t id = 0;
};
struct PerformEdit {
  std::uint32_t id = 0;
  double value = 0;  // normalized
};
struct EndEdit {
  std::uint32_t id = 0;
};
struct RestartComponent {
  std::int32_t flags = 0;
};
struct ResizeView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using HandlerCall = std::variant<BeginEdit, PerformEdit, EndEdit, RestartComponent, ResizeView>;

// One edit made in the plug-in's controller, for the processor.
struct ControllerEdit {
  double value = 0;  // normalized
  std::uint32_t id = 0;
};
inline constexpr std::size_t kEditRingCapacity = 1024;
using EditProducer = ovanti_rt::Producer<ControllerEdit>;
using EditConsumer = ovanti_rt::Consumer<ControllerEdit>;
// The host's own changes as the processor took them, for the controller to
// follow (its values are what the host reads back): the same record, the
// other way.
using FollowProducer = ovanti_rt::Producer<ControllerEdit>;
using FollowConsumer = ovanti_rt::Consumer<ControllerEdit>;

// Many senders, one receiver; a sender holds the lock only to append. Once
// the receiver is gone, calls are dropped.
class CallChannel {
 public:
  void send(HandlerCall call);
  std::vector<HandlerCall> receive_all();
  void close();

 private:
  std::mutex mutex_;
  std::vector<HandlerCall> queue_;
  bool closed_ = false;
};

class HandlerQueue;

class Vst3ComponentHandler final : public com::Object<abi::IComponentHandler, abi::kIComponentHandlerIid> {
 public:
  // The handler and the queue that receives its calls.
  static std::pair<com::Ref<Vst3ComponentHandler>, HandlerQueue> make();

  abi::tresult beginEdit(abi::ParamID id) override;
  abi::tresult performEdit(abi::ParamID id, abi::ParamValue value) override;
  abi::tresult endEdit(abi::ParamID id) override;
  abi::tresult restartComponent(std::int32_t flags) override;

  // A further sending end (an editor's frame asks for resizes through it).
  std::shared_ptr<CallChannel> channel() const { return channel_; }

 private:
  explicit Vst3ComponentHandler(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<CallChannel> channel_;
};

class HandlerQueue {
 public:
  explicit HandlerQueue(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}
  HandlerQueue(HandlerQueue&&) noexcept = default;
  HandlerQueue& operator=(HandlerQueue&&) noexcept = default;
  ~HandlerQueue();

  // While active, edits go to the processor through this end.
  void set_edits(std::optional<EditProducer> edits) { edits_ = std::move(edits); }
  bool active() const { return edits_.has_value(); }

  // Every call made since the last drain, in arrival order; returns the
  // union of the restart flags seen.
  std::int32_t drain(abi::IEditController* controller, abi::IAudioProcessor* processor,
                     params::PendingParams& pending, notice::Pending& notices);

 private:
  std::shared_ptr<CallChannel> channel_;
  std::optional<EditProducer> edits_;
};

}  // namespace halvo_host::vst3::handler
