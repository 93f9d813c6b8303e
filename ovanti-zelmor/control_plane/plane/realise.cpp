/*
 * Runs jobs away from the caller's thread and queues the answer each one returns until the caller
 * collects it with arrived. run feeds one detached worker, started by the first job, which takes
 * jobs in order; run_apart gives a job its own thread. The threads hold the shared queues and not
 * the Realiser, so they may outlive it.
 */
#include "ovanti-zelmor/control_plane/plane/realise.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"

#include <exception>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane {
namespace {
}

Realiser::Realiser() : answers_(std::make_shared<Answers>()) {}

Realiser::~Realiser() {
  if (jobs_) {
    {
      std::lock_guard lock(jobs_->mutex);
      jobs_->closed = true;
    }
    jobs_->ready.notify_all();
  }
  // Uncollected answers are destroyed unrun, after the lock is released, so their destructors
  // never run under the mutex.
  std::deque<Answer> left;
  {
    std::lock_guard lock(answers_->mutex);
    answers_->closed = true;
    left.swap(answers_->queue);
  }
}

void Realiser::Answers::put(Answer answer) {
  std::lock_guard lock(mutex);
  if (!closed) queue.push_back(std::move(answer));
}

// One job: its answer, or none when it threw; a job that fails says so in
// its answer, so a throw is a fault of its own that must not end the worker.
void Realiser::body(Job& job, Answers& answers) {
  try {
    answers.put(job());
  } catch (const std::exception& e) {
    logger::error(logs::realise, "a worker job failed: {}", e.what());
    // An empty answer still goes out, so that arrived counts this job as finished.
    answers.put([](Store&) {});
  } catch (...) {
    logger::error(logs::realise, "a worker job failed");
    answers.put([](Store&) {});
  }
}

void Realiser::run(Job job) {
  if (!jobs_) {
    jobs_ = std::make_shared<Jobs>();
    try {
      std::thread([jobs = jobs_, answers = answers_] {
        ovanti_base::threads::set_name("ovanti-zelmor realise");
        for (;;) {
          Job next;
          {
            std::unique_lock lock(jobs->mutex);
            jobs->ready.wait(lock, [&] { return jobs->closed || !jobs->queue.empty(); });
            // An empty queue here means closed. Jobs left at closing are not drained: the check
            // after body ends the loop once the answers are closed.
            if (jobs->queue.empty()) return;
            next = std::move(jobs->queue.front());
            jobs->queue.pop_front();
          }
          // Runs with neither mutex held, so a long job blocks neither run nor arrived.
          body(next, *answers);
          std::lock_guard lock(answers->mutex);
          if (answers->closed) return;
        }
      }).detach();
    } catch (const std::exception& e) {
      logger::warn(logs::realise, "the plane's worker cannot start: {}; the job is dropped", e.what());
      // Without this, later jobs would queue for a worker that never started; now the next run
      // tries again.
      jobs_.reset();
      return;
    }
  }
  {
    std::lock_guard lock(jobs_->mutex);
    if (jobs_->closed) return;
    jobs_->queue.push_back(std::move(job));
  }
  ++jobs_out_;
  jobs_->ready.notify_one();
}

void Realiser::run_apart(const std::string& name, Job job) {
  try {
    std::thread([name, job = std::move(job), answers = answers_]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor " + name);
      body(job, *answers);
    }).detach();
    ++jobs_out_;
  } catch (const std::exception& e) {
    logger::warn(logs::realise, "no thread for {}: {}; the job is dropped", name, e.what());
  }
}

std::vector<Realiser::Answer> Realiser::arrived() {
  std::vector<Answer> out;
  {
    std::lock_guard lock(answers_->mutex);
    while (!answers_->queue.empty()) {
      out.push_back(std::move(answers_->queue.front()));
      answers_->queue.pop_front();
    }
  }
  // With three jobs out and two answers taken, one remains; the min keeps the unsigned count from
  // wrapping below zero.
  jobs_out_ -= std::min<std::uint64_t>(jobs_out_, out.size());
  return out;
}

}  // namespace zelmor::plane
