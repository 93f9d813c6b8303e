#include "ovanti-zelmor/mesh/service/mesh.hpp"

#include <algorithm>

namespace zelmor::mesh {
namespace {
// The worker gives back at most one feed per generation; room for a few more
// keeps it from ever growing the list itself.
constexpr std::size_t kGivenBackRoom = 4;
}  // namespace

bool Feed::push(std::span<const float> samples, std::uint64_t host) {
  if (samples_.free() < samples.size() || marks_.free() == 0) {
    refused_ += 1;
    return false;
  }
  (void)samples_.write(samples);
  // The mark goes after its samples, so a block whose mark is seen is whole.
  const FeedMark mark{host, samples.size()};
  (void)marks_.write(std::span<const FeedMark>(&mark, 1));
  return true;
}

std::optional<FeedRx::Block> FeedRx::pop(std::span<float> out, std::uint32_t channels) {
  if (marks.available() == 0) return std::nullopt;
  const FeedMark mark = marks.runs(1).first[0];
  marks.advance(1);
  const std::size_t ch = std::max<std::uint32_t>(channels, 1);
  const std::size_t have = std::min(mark.samples, samples.available());
  const std::size_t taken = std::min(have, out.size()) / ch * ch;
  auto [a, b] = samples.runs(taken);
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
  samples.advance(have);
  return Block{mark.host, taken};
}

std::pair<std::shared_ptr<Feed>, FeedRx> feed(std::uint32_t channels) {
  const std::uint32_t ch = std::max<std::uint32_t>(channels, 1);
  auto [samples_in, samples_out] = ovanti_rt::run_ring<float>(kFeedFrames * ch);
  auto [marks_in, marks_out] = ovanti_rt::run_ring<FeedMark>(kFeedMarks);
  return {std::make_shared<Feed>(std::move(samples_in), std::move(marks_in), ch),
          FeedRx{std::move(samples_out), std::move(marks_out)}};
}

Mesh::Mesh() {
  state_.lock()->given_back.reserve(kGivenBackRoom);
}

void Mesh::set_feed(std::shared_ptr<Feed> feed) {
  std::vector<std::shared_ptr<Feed>> spent;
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

std::optional<std::uint64_t> Mesh::take_feed(std::shared_ptr<Feed>& held) {
  auto state = state_.grab(false);
  if (!state) return std::nullopt;
  State& s = **state;
  if (held) s.given_back.push_back(std::move(held));
  // Taken out: a second take of the same generation gets none.
  held = std::move(s.feed);
  s.feed.reset();
  return s.generation;
}

}  // namespace zelmor::mesh
