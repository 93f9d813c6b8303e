#include "halvo-host/vst3/param_changes.hpp"

#include <algorithm>

namespace halvo_host::vst3::param_changes {

abi::tresult HostParamQueue::getPoint(std::int32_t index, std::int32_t* offset, double* value) {
  if (index < 0 || static_cast<std::size_t>(index) >= count_) return abi::kInvalidArgument;
  if (offset != nullptr) *offset = points_[static_cast<std::size_t>(index)].offset;
  if (value != nullptr) *value = points_[static_cast<std::size_t>(index)].value;
  return abi::kResultOk;
}

abi::tresult HostParamQueue::addPoint(std::int32_t offset, double value, std::int32_t* index) {
  return add(offset, value, index) ? abi::kResultOk : abi::kResultFalse;
}

bool HostParamQueue::add(std::int32_t offset, double value, std::int32_t* index) {
  const auto begin = points_.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(count_);
  const auto place =
      std::upper_bound(begin, end, offset, [](std::int32_t o, const Point& p) { return o < p.offset; });
  if (count_ == kPoints) {
    if (place != end) return false;
    points_[kPoints - 1] = {offset, value};
  } else {
    std::move_backward(place, end, end + 1);
    *place = {offset, value};
    ++count_;
  }
  if (index != nullptr) {
    // The last point with this offset: the one just placed.
    *index = count_ == kPoints && place == end ? static_cast<std::int32_t>(kPoints - 1)
                                               : static_cast<std::int32_t>(place - begin);
  }
  return true;
}

HostParameterChanges::HostParameterChanges(bool writable) : writable_(writable) {
  queues_.reserve(kQueues);
  for (std::size_t i = 0; i < kQueues; ++i) queues_.push_back(com::make<HostParamQueue>());
}

com::Ref<HostParameterChanges> HostParameterChanges::with_access(bool writable) {
  return com::Ref<HostParameterChanges>::adopt(new HostParameterChanges(writable));
}

abi::IParamValueQueue* HostParameterChanges::getParameterData(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= in_use_) return nullptr;
  return queues_[static_cast<std::size_t>(index)].get();
}

HostParamQueue* HostParameterChanges::find_or_add(abi::ParamID id, std::int32_t* index) {
  for (std::size_t i = 0; i < in_use_; ++i) {
    if (queues_[i]->getParameterId() == id) {
      if (index != nullptr) *index = static_cast<std::int32_t>(i);
      return queues_[i].get();
    }
  }
  if (in_use_ == kQueues) {
    ++dropped_;
    return nullptr;
  }
  HostParamQueue* q = queues_[in_use_].get();
  q->reset(id);
  if (index != nullptr) *index = static_cast<std::int32_t>(in_use_);
  ++in_use_;
  return q;
}

abi::IParamValueQueue* HostParameterChanges::addParameterData(const abi::ParamID* id, std::int32_t* index) {
  if (id == nullptr || !writable_) return nullptr;
  return find_or_add(*id, index);
}

void HostParameterChanges::push(std::uint32_t id, std::int32_t offset, double normalized) {
  HostParamQueue* q = find_or_add(id, nullptr);
  if (q != nullptr && !q->add(offset, normalized, nullptr)) ++dropped_;
}

void HostParameterChanges::drain_notices(const halvo_host::host::Normalizer& normalizer,
                                         notice::NoticeSender& notices) {
  for (;;) {
    HostParamQueue* best = nullptr;
    for (std::size_t i = 0; i < in_use_; ++i) {
      const auto* p = queues_[i]->next_unread();
      if (p != nullptr && (best == nullptr || p->offset < best->next_unread()->offset))
        best = queues_[i].get();
    }
    if (best == nullptr) return;
    const double x = std::clamp(best->next_unread()->value, 0.0, 1.0);
    best->advance();
    const std::uint32_t id = best->getParameterId();
    notices.push(notice::ParamValue{id, normalizer.denormalize(id, x)});
  }
}

}  // namespace halvo_host::vst3::param_changes
