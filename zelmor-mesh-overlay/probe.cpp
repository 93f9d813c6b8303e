/*
 * Hands a list of addresses to a few detached threads and gathers their answers until a deadline.
 * fan_out fills a shared Round; work takes indexes from it and writes each answer into the slot of
 * the same index, and finished decides after a change whether more waiting could better the
 * result. The threads hold the Round by shared_ptr, so one still inside a probe when fan_out
 * returns has valid memory to write to.
 */
#include "zelmor-mesh-overlay/probe.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ovanti-base/thread_name.hpp"

namespace zelmor_mesh_overlay::probe {

namespace {

// Shared by the collector and the probe threads, which may outlive it.
struct Round {
  std::vector<Candidate> candidates;
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;
  // Per candidate: pending (outer none), then the answer or nothing.
  std::vector<std::optional<std::optional<PeerInfo>>> slots;
  std::size_t running = 0;
  bool done = false;
};

void work(const std::shared_ptr<Round>& round, const Me& me) {
  while (true) {
    std::size_t index = 0;
    {
      const std::lock_guard held(round->lock);
      if (round->done || round->next >= round->candidates.size()) break;
      index = round->next++;
    }
    // Probed with the lock released, so a slow address does not keep the other threads from taking
    // theirs.
    std::optional<PeerInfo> answer = me.probe(round->candidates[index].addr);
    const std::lock_guard held(round->lock);
    round->slots[index] = std::move(answer);
    round->changed.notify_all();
  }
  const std::lock_guard held(round->lock);
  --round->running;
  round->changed.notify_all();
}

bool finished(const Round& round, const std::optional<PeerId>& wanted) {
  if (round.running == 0) return true;
  bool pending = false;
  std::optional<unsigned> best;
  for (std::size_t i = 0; i < round.slots.size(); ++i) {
    const auto& slot = round.slots[i];
    if (!slot) {
      pending = true;
      continue;
    }
    if (wanted && *slot && (*slot)->key == *wanted)
      best = std::min(best.value_or(round.candidates[i].priority), round.candidates[i].priority);
  }
  if (!pending) return true;
  if (!best) return false;
  // Wanted hub met at priority 1: a pending candidate at 0 keeps the wait going, one at 1 or 2
  // does not.
  for (std::size_t i = 0; i < round.slots.size(); ++i)
    if (!round.slots[i] && round.candidates[i].priority < *best) return false;
  return true;
}

}  // namespace

std::vector<Answer> fan_out(const std::vector<Candidate>& candidates, const Me& me,
                            std::chrono::milliseconds limit, const std::optional<PeerId>& wanted) {
  if (candidates.empty()) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto round = std::make_shared<Round>();
  round->candidates = candidates;
  round->slots.resize(candidates.size());
  const std::size_t threads = std::min(candidates.size(), kThreads);
  for (std::size_t i = 0; i < threads; ++i) {
    // Held while starting, so a quick thread cannot lower the unsigned running before it is raised
    // for it.
    const std::lock_guard held(round->lock);
    try {
      std::thread([round, me] {
        ovanti_base::threads::set_name("mesh-overlay-probe");
        work(round, me);
      }).detach();
      ++round->running;
    } catch (const std::system_error&) {
      // Goes on with the threads already started; with none, running is 0 and the wait ends at
      // once.
      break;
    }
  }
  std::unique_lock held(round->lock);
  round->changed.wait_until(held, deadline, [&] { return finished(*round, wanted); });
  round->done = true;
  std::vector<Answer> out;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (round->slots[i] && *round->slots[i]) out.push_back({candidates[i], **round->slots[i]});
  std::stable_sort(out.begin(), out.end(), [](const Answer& a, const Answer& b) {
    return a.candidate.priority < b.candidate.priority;
  });
  return out;
}

}  // namespace zelmor_mesh_overlay::probe
