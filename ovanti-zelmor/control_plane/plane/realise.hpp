// The plane's worker: slow work (files, devices, plug-ins) leaves the plane
// thread as a job and comes back as an answer that the plane applies to the
// store at its next turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelmor::plane {

class Store;

class Realiser {
 public:
  // Work on the store, run on the plane thread.
  using Answer = std::move_only_function<void(Store&)>;
  // Work off the plane thread that owns all it needs.
  using Job = std::move_only_function<Answer()>;

  Realiser();
  Realiser(const Realiser&) = delete;
  Realiser& operator=(const Realiser&) = delete;
  // Ends the worker once its queued jobs are done; answers still to come are
  // released without effect.
  ~Realiser();

  // Queues the job for the worker thread "ovanti-zelmor realise", started by
  // the first job. Never blocks. Jobs on the worker run one at a time, in
  // order.
  void run(Job job);
  // Runs the job on a one-off thread "ovanti-zelmor <name>".
  void run_apart(const std::string& name, Job job);
  // Every answer that has arrived, in arrival order; each lowers the count of
  // jobs out.
  std::vector<Answer> arrived();
  std::uint64_t jobs_out() const { return jobs_out_; }

 private:
  struct Jobs {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> queue;
    bool closed = false;
  };
  struct Answers {
    std::mutex mutex;
    std::deque<Answer> queue;
    bool closed = false;
    void put(Answer answer);
  };
  static void body(Job& job, Answers& answers);

  std::shared_ptr<Jobs> jobs_;
  std::shared_ptr<Answers> answers_;
  std::uint64_t jobs_out_ = 0;
};

}  // namespace zelmor::plane
