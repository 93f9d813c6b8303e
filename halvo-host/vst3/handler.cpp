#include "halvo-host/vst3/handler.hpp"

#include "halvo-host/log.hpp"

namespace halvo_host::vst3::handler {

void CallChannel::send(HandlerCall call) {
  std::lock_guard lock(mutex_);
  if (!closed_) queue_.push_back(call);
}

std::vector<HandlerCall> CallChannel::receive_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

void CallChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

std::pair<com::Ref<Vst3ComponentHandler>, HandlerQueue> Vst3ComponentHandler::make() {
  auto channel = std::make_shared<CallChannel>();
  auto handler = com::Ref<Vst3ComponentHandler>::adopt(new Vst3ComponentHandler(channel));
  return {std::move(handler), HandlerQueue(std::move(channel))};
}

abi::tresult Vst3ComponentHandler::beginEdit(abi::ParamID id) {
  channel_->send(BeginEdit{id});
  return abi::kResultOk;
}

abi::tresult Vst3ComponentHandler::performEdit(abi::ParamID id, abi::ParamValue value) {
  channel_->send(PerformEdit{id, value});
  return abi::kResultOk;
}

abi::tresult Vst3ComponentHandler::endEdit(abi::ParamID id) {
  channel_->send(EndEdit{id});
  return abi::kResultOk;
}

abi::tresult Vst3ComponentHandler::restartComponent(std::int32_t flags) {
  channel_->send(RestartComponent{flags});
  return abi::kResultOk;
}

HandlerQueue::~HandlerQueue() {
  if (channel_) channel_->close();
}

std::int32_t HandlerQueue::drain(abi::IEditController* controller, abi::IAudioProcessor* processor,
                                 params::PendingParams& pending, notice::Pending& notices) {
  std::int32_t seen = 0;
  for (const auto& call : channel_->receive_all()) {
    if (const auto* b = std::get_if<BeginEdit>(&call)) {
      notices.push(notice::GestureBegin{b->id});
    } else if (const auto* e = std::get_if<EndEdit>(&call)) {
      notices.push(notice::GestureEnd{e->id});
    } else if (const auto* p = std::get_if<PerformEdit>(&call)) {
      const double plain =
          controller != nullptr ? controller->normalizedParamToPlain(p->id, p->value) : p->value;
      notices.push(notice::ParamValue{p->id, plain});
      if (edits_) {
        if (edits_->push(ControllerEdit{p->value, p->id})) {
          log::write(log::Level::warn, "halvo_host::vst3::handler",
                     "VST3 editor edit of parameter {} dropped: the edit ring is full", p->id);
        }
      } else {
        pending.set(p->id, plain);
      }
    } else if (const auto* r = std::get_if<RestartComponent>(&call)) {
      const std::int32_t f = r->flags;
      seen |= f;
      if ((f & abi::kReloadComponent) != 0) notices.push(notice::Restart{});
      if ((f & abi::kLatencyChanged) != 0)
        notices.push(notice::Latency{processor != nullptr ? processor->getLatencySamples() : 0});
      constexpr std::int32_t kRescan = abi::kIoChanged | abi::kParamValuesChanged | abi::kParamTitlesChanged |
                                       abi::kMidiCCAssignmentChanged | abi::kIoTitlesChanged |
                                       abi::kParamIDMappingChanged;
      if ((f & kRescan) != 0) {
        notices.push(notice::Rescan{
            (f & abi::kParamValuesChanged) != 0, (f & abi::kParamTitlesChanged) != 0,
            (f & abi::kParamTitlesChanged) != 0, (f & abi::kParamIDMappingChanged) != 0,
            (f & (abi::kIoChanged | abi::kIoTitlesChanged)) != 0, (f & abi::kMidiCCAssignmentChanged) != 0});
      }
    } else if (const auto* v = std::get_if<ResizeView>(&call)) {
      notices.push(notice::ResizeRequest{v->width, v->height});
    }
  }
  return seen;
}

}  // namespace halvo_host::vst3::handler
