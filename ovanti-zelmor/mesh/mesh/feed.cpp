#include "ovanti-zelmor/mesh/mesh/mesh.hpp"

#include <algorithm>

namespace zelmor::mesh {
namespace {
// The worker gives back at most one feed per generation; room for a few more
// keeps it from ever growing the list itself.
constexpr std::size_t kGivenBackRoom = 4;
}  // namespace

MeshFeed::MeshFeed(std::size_t blocks, std::size_t samples)
    : capacity_(std::max<std::size_t>(blocks, 1)), slots_(std::make_unique<Slot[]>(capacity_)) {
  for (std::size_t i = 0; i < capacity_; ++i)
    slots_[i].samples.assign(std::max<std::size_t>(samples, 1), 0.0f);
}

bool MeshFeed::push(std::span<const float> samples, std::uint32_t channels, std::uint64_t mark) {
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  // Acquire pairs with the consumer's release of head: a slot seen free has been read out.
  if (tail - head_.load(std::memory_order_acquire) >= capacity_) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Slot& slot = slots_[tail % capacity_];
  slot.used = std::min(samples.size(), slot.samples.size());
  std::copy_n(samples.begin(), slot.used, slot.samples.begin());
  slot.channels = channels == 0 ? 1 : channels;
  slot.mark = mark;
  // Release publishes the slot's contents before the count that exposes it.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

std::optional<FeedBlock> MeshFeed::pop() {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
  const Slot& slot = slots_[head % capacity_];
  FeedBlock block{std::vector<float>(slot.samples.begin(), slot.samples.begin() + slot.used), slot.channels,
                  slot.mark};
  // Release: the copy out is done before the producer may reuse the slot.
  head_.store(head + 1, std::memory_order_release);
  return block;
}

Mesh::Mesh() {
  state_.lock()->given_back.reserve(kGivenBackRoom);
}

void Mesh::set_feed(std::shared_ptr<MeshFeed> feed) {
  std::vector<std::shared_ptr<MeshFeed>> spent;
  {
    auto state = state_.lock();
    state->feed = std::move(feed);
    state->generation += 1;
    spent.swap(state->given_back);
    state->given_back.reserve(kGivenBackRoom);
    generation_.store(state->generation, std::memory_order_release);
  }
  // `spent` is freed here, outside the lock and off the worker.
}

std::optional<std::uint64_t> Mesh::take_feed(std::shared_ptr<MeshFeed>& held) {
  auto state = state_.grab(false);
  if (!state) return std::nullopt;
  State& s = **state;
  if (held) s.given_back.push_back(std::move(held));
  held = s.feed;
  return s.generation;
}

}  // namespace zelmor::mesh
