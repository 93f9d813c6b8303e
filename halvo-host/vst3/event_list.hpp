// The events of one block as the plug-in reads them.
#pragma once

#include <vector>

#include "halvo-host/vst3/com.hpp"

namespace halvo_host::vst3::event_list {

class HostEventList final : public com::Object<abi::IEventList, abi::kIEventListIid> {
 public:
  static com::Ref<HostEventList> with_capacity(std::size_t n) {
    auto list = com::make<HostEventList>();
    list->events_.reserve(n);
    return list;
  }

  std::int32_t getEventCount() override { return static_cast<std::int32_t>(events_.size()); }
  abi::tresult getEvent(std::int32_t index, abi::Event* e) override {
    if (e == nullptr || index < 0 || static_cast<std::size_t>(index) >= events_.size())
      return abi::kInvalidArgument;
    *e = events_[static_cast<std::size_t>(index)];
    return abi::kResultOk;
  }
  // The host's list is read-only to the plug-in.
  abi::tresult addEvent(abi::Event*) override { return abi::kResultFalse; }

  void clear() { events_.clear(); }
  // Grows past the capacity only when a block brings more events.
  void push(const abi::Event& e) { events_.push_back(e); }

 private:
  std::vector<abi::Event> events_;
};

}  // namespace halvo_host::vst3::event_list
