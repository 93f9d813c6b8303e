/*
 * Delivers change news to registered watchers in two ways. Notifier marks news pending in `poke`,
 * and its own thread wakes, copies the list and calls the watchers, so several pokes before it
 * wakes give one round; ProcessNews calls its watchers directly on the telling thread. In both,
 * registering hands back a Watch whose destructor removes the watcher and waits for a call under
 * way on another thread. In Notifier, `mutex_` guards the list and the flag, while `calling_` is
 * held across the calls themselves.
 */
#include "platform/audio/notifier.hpp"

#include <algorithm>
#include <system_error>

#include "ovanti-base/thread_name.hpp"

namespace ovanti_platform::audio {

namespace {

struct Refusals {
  std::mutex mutex;
  std::function<void(const std::string&)> told;
  bool refuse = false;
};

Refusals& refusals() {
  static Refusals r;
  return r;
}

}  // namespace

void on_no_news_thread(std::function<void(const std::string& error)> told) {
  std::lock_guard lock(refusals().mutex);
  refusals().told = std::move(told);
}

void refuse_news_thread_for_tests(bool refuse) {
  std::lock_guard lock(refusals().mutex);
  refusals().refuse = refuse;
}

// Holds a bare pointer to its notifier, so every Watch has to be released before the Notifier is
// destroyed.
class Notifier::Entry : public Watch {
 public:
  Entry(Notifier* owner, std::uint64_t id) : owner_(owner), id_(id) {}
  ~Entry() override { owner_->remove(id_); }

 private:
  Notifier* owner_;
  std::uint64_t id_;
};

Notifier::Notifier() = default;

Notifier::~Notifier() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    thread_.request_stop();
  }
  cv_.notify_all();
  thread_.join();
}

void Notifier::poke() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  cv_.notify_all();
}

std::unique_ptr<Watch> Notifier::add(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  // The thread starts with the first watcher: a system nobody watches (one
  // kept idle after it found no server) has none. News before then reached
  // nobody.
  // A refused thread leaves the watcher without news; the next watcher tries again.
  if (!thread_.joinable()) {
    pending_ = false;
    try {
      {
        std::lock_guard seam(refusals().mutex);
        if (refusals().refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      thread_ = ovanti_base::threads::spawn("ovanti-zelmor device news",
                                            [this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& e) {
      std::function<void(const std::string&)> told;
      {
        std::lock_guard seam(refusals().mutex);
        told = refusals().told;
      }
      // Runs with `mutex_` held, so `told` must not poke or add to this notifier.
      if (told) told(e.what());
    }
  }
  const std::uint64_t id = next_id_++;
  watchers_.emplace_back(id, std::make_shared<std::function<void()>>(std::move(changed)));
  return std::make_unique<Entry>(this, id);
}

void Notifier::remove(std::uint64_t id) {
  std::thread::id news_thread;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(watchers_, [id](const auto& w) { return w.first == id; });
    news_thread = thread_id_;
  }
  // A call already under way finishes before the watcher's owner frees what
  // it refers to; from inside a callback the call is this very one.
  if (std::this_thread::get_id() != news_thread) std::lock_guard wait(calling_);
}

void Notifier::run(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    thread_id_ = std::this_thread::get_id();
  }
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, stop, [this] { return pending_; });
    if (stop.stop_requested()) return;
    // Cleared before the calls, so a poke that comes while they run starts another round.
    pending_ = false;
    lock.unlock();
    // Always `calling_` before `mutex_`, never the other way round.
    std::unique_lock call(calling_);
    decltype(watchers_) watchers;
    {
      std::lock_guard copy(mutex_);
      // The copied shared_ptrs keep a function alive while it runs, even when it releases its own
      // Watch.
      watchers = watchers_;
    }
    for (const auto& [id, changed] : watchers) {
      bool still = false;
      {
        std::lock_guard check(mutex_);
        // Looked up again before each call, so a watcher removed by an earlier callback of this
        // round is skipped.
        still = std::ranges::any_of(watchers_, [id](const auto& w) { return w.first == id; });
      }
      if (still) (*changed)();
    }
    call.unlock();
    lock.lock();
  }
}

namespace {

class ProcessWatch final : public Watch {
 public:
  explicit ProcessWatch(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~ProcessWatch() override { remove_(); }

 private:
  std::function<void()> remove_;
};

}  // namespace

std::unique_ptr<Watch> ProcessNews::add(Changed changed) {
  std::lock_guard lock(list_->mutex);
  const std::uint64_t id = list_->next++;
  list_->watchers.emplace_back(id, std::move(changed));
  // The closure shares ownership of the list, so this Watch may outlive the ProcessNews that gave
  // it.
  return std::make_unique<ProcessWatch>([list = list_, id] {
    std::lock_guard lock(list->mutex);
    std::erase_if(list->watchers, [&](const auto& w) { return w.first == id; });
  });
}

void ProcessNews::tell(std::optional<std::uint32_t> object) {
  std::lock_guard lock(list_->mutex);
  // A callback must not release a Watch of this list here: that would lock the same mutex again.
  for (auto& [id, f] : list_->watchers) f(object);
}

}  // namespace ovanti_platform::audio
