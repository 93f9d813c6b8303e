// The news thread both systems share: changes poke it from any thread
// (the audio system's own threads among them), and it calls every watcher
// on a thread of its own, once per burst of pokes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.hpp"

namespace ovanti_platform::audio {

// Told, with the system's words, when the system refuses to start the news
// thread; the notifier then goes on without news. One for the process.
void on_no_news_thread(std::function<void(const std::string& error)> told);
// Tests: while set, the news thread is refused as the system refuses it.
void refuse_news_thread_for_tests(bool refuse);

class Notifier {
 public:
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Never blocks on a watcher: only marks news pending.
  void poke();
  std::unique_ptr<Watch> add(std::function<void()> changed);

 private:
  class Entry;
  void remove(std::uint64_t id);
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool pending_ = false;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> watchers_;
  // Held while watchers run, so that a removal can wait for a call in flight.
  std::mutex calling_;
  std::thread::id thread_id_;
  std::jthread thread_;
};

// The watchers of programs, told on the thread that saw the change (never an
// audio thread). Held while they run, so that a removed watcher is never
// called after its removal; they must not call back into the system.
class ProcessNews {
 public:
  using Changed = std::function<void(std::optional<std::uint32_t> object)>;
  std::unique_ptr<Watch> add(Changed changed);
  void tell(std::optional<std::uint32_t> object);

 private:
  struct List {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::vector<std::pair<std::uint64_t, Changed>> watchers;
  };
  std::shared_ptr<List> list_ = std::make_shared<List>();
};

}  // namespace ovanti_platform::audio
