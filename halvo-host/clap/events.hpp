// A CLAP input-event list over storage of our own: events are copied in
// whole, 8-byte aligned, and handed out in time order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "halvo-host/clap/abi.hpp"

namespace halvo_host::clap::events {

class InputEvents {
 public:
  InputEvents(std::size_t bytes, std::size_t entries);
  InputEvents(const InputEvents&) = delete;
  InputEvents& operator=(const InputEvents&) = delete;

  void clear() {
    used_ = 0;
    offsets_.clear();
  }

  template <typename Event>
  void push(const Event& e) {
    static_assert(alignof(Event) <= 8);
    const std::size_t words = (sizeof(Event) + 7) / 8;
    if (used_ + words > words_.size()) words_.resize(std::max(words_.size() * 2, used_ + words));
    std::memcpy(words_.data() + used_, &e, sizeof(Event));
    offsets_.push_back(static_cast<std::uint32_t>(used_));
    used_ += words;
  }

  // Orders the events by time, keeping the order of equal times: plug-ins
  // read them in time order. Nearly always sorted already, so an insertion
  // sort (which allocates nothing).
  void sort_by_time();

  std::size_t size() const { return offsets_.size(); }
  const clap_event_header_t* at(std::size_t i) const {
    return reinterpret_cast<const clap_event_header_t*>(words_.data() + offsets_[i]);
  }
  const clap_input_events_t* list() const { return &list_; }

 private:
  static std::uint32_t on_size(const clap_input_events_t* list);
  static const clap_event_header_t* on_get(const clap_input_events_t* list, std::uint32_t index);

  std::vector<std::uint64_t> words_;
  std::size_t used_ = 0;
  std::vector<std::uint32_t> offsets_;
  clap_input_events_t list_;
};

}  // namespace halvo_host::clap::events
