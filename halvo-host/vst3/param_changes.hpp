// The parameter changes of one block, as the plug-in reads them (the host's
// input changes) and writes them (its output changes). All storage is made
// with the object; a block only resets counts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "halvo-host/host.hpp"
#include "halvo-host/notice.hpp"
#include "halvo-host/vst3/com.hpp"

namespace halvo_host::vst3::param_changes {

inline constexpr std::size_t kQueues = 256;
inline constexpr std::size_t kPoints = 32;

class HostParamQueue final : public com::Object<abi::IParamValueQueue, abi::kIParamValueQueueIid> {
 public:
  struct Point {
    std::int32_t offset = 0;
    double value = 0;
  };

  abi::ParamID getParameterId() override { return id_; }
  std::int32_t getPointCount() override { return static_cast<std::int32_t>(count_); }
  abi::tresult getPoint(std::int32_t index, std::int32_t* offset, double* value) override;
  abi::tresult addPoint(std::int32_t offset, double value, std::int32_t* index) override;

  void reset(abi::ParamID id) {
    id_ = id;
    count_ = 0;
    read_ = 0;
  }
  // False when the queue is full and the point is not the latest.
  bool add(std::int32_t offset, double value, std::int32_t* index);

  // The merge cursor of `HostParameterChanges::drain_notices`.
  const Point* next_unread() const { return read_ < count_ ? &points_[read_] : nullptr; }
  void advance() { ++read_; }

 private:
  abi::ParamID id_ = 0;
  std::size_t count_ = 0;
  std::size_t read_ = 0;
  std::array<Point, kPoints> points_{};
};

class HostParameterChanges final : public com::Object<abi::IParameterChanges, abi::kIParameterChangesIid> {
 public:
  // `writable`: whether the plug-in may add queues (its output changes).
  static com::Ref<HostParameterChanges> with_access(bool writable);

  std::int32_t getParameterCount() override { return static_cast<std::int32_t>(in_use_); }
  abi::IParamValueQueue* getParameterData(std::int32_t index) override;
  abi::IParamValueQueue* addParameterData(const abi::ParamID* id, std::int32_t* index) override;

  // Empties every queue in use.
  void clear() { in_use_ = 0; }
  // A change from the host; what finds no room is counted as dropped.
  void push(std::uint32_t id, std::int32_t offset, double normalized);
  // Every point, lowest offset first (on equal offsets the queue added
  // first), as a plain-value notice.
  void drain_notices(const halvo_host::host::Normalizer& normalizer, notice::NoticeSender& notices);

  std::uint64_t dropped() const { return dropped_; }

 private:
  explicit HostParameterChanges(bool writable);
  HostParamQueue* find_or_add(abi::ParamID id, std::int32_t* index);

  std::vector<com::Ref<HostParamQueue>> queues_;
  std::size_t in_use_ = 0;
  std::uint64_t dropped_ = 0;
  bool writable_;
};

}  // namespace halvo_host::vst3::param_changes
