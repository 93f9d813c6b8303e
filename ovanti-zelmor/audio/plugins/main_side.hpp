// The main thread's side of the plug-in service (in `app`): editor windows
// open on the main thread only, so every instance of a binary whose editor
// is shown lives here, answered, pumped every 10 ms and handed back to the
// plug-ins' thread once its editor closed. It runs as main-loop jobs: the
// pump job each send to it posts, and the 10 ms tick while it owns
// instances. It is kept in a cell of the main thread, borrowed while it
// works; a job that finds it borrowed (a plug-in or a waiting `HalvoHost`
// call re-entering the main loop) leaves it alone.
//
// The main thread's side in `app` (`main_side`: `OnMain`, kept in a cell of
// the main thread that its jobs borrow, a re-entered pump leaving it alone: it
// owns every instance of a binary whose editor is open, made there from the
// worker's arrivals or loaded there, answers the commands the worker forwards,
// runs as the pump job each send to it posts and a 10 ms tick while it owns
// instances, sends `Closed` when an editor closed and hands an instance back
// on `SendBack`; an arrival that fails bounces once with its slot on the gone
// list, whose commands go to the worker; `main::editor` opens an editor and
// warns when the binary's first instance lives elsewhere; `WorkerLink`, its
// way to the worker, closes with the host, which lets the side go).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/audio/plugins/cmd.hpp"
#include "ovanti-zelmor/audio/plugins/pool.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"

namespace zelmor::plugins {

// The main side's way to the plug-ins' thread, closed when the host goes so
// that the thread can end.
class WorkerLink {
 public:
  explicit WorkerLink(Sender<Cmd> to_worker) : to_worker_(std::move(to_worker)) {}
  // False once closed or the thread has ended: the command is dropped.
  bool send(Cmd command);
  void close();

 private:
  std::mutex mutex_;
  std::optional<Sender<Cmd>> to_worker_;
};

class OnMain {
 public:
  static constexpr std::chrono::milliseconds kTick{10};

  OnMain(std::shared_ptr<WorkerLink> to_worker, Receiver<Cmd> commands, InProcessList in_process, TagCounter tags,
         Remake remake, OpenEditor open_editor);
  ~OnMain();

  void handle(Cmd command);
  // Pumps every instance; sends `Closed` for each whose editor closed.
  void tick();
  void to_worker(Cmd command);
  // Handles every command waiting, without waiting for more.
  void drain();

  Pool& pool() { return pool_; }
  const std::vector<std::pair<std::uint64_t, std::string>>& gone() const { return gone_; }
  bool tick_scheduled = false;

 private:
  void arrive(cmd::Arrive c);
  void send_back(cmd::SendBack c);
  bool is_gone(std::string_view slot) const;
  void gone_all(const std::vector<std::uint64_t>& tags);

  std::shared_ptr<WorkerLink> worker_;
  Receiver<Cmd> commands_;
  Pool pool_;
  std::vector<std::pair<std::uint64_t, std::string>> gone_;
  OpenEditor open_editor_;
};

namespace main {
// Opens the instance's editor on this thread: success sets its editor flag;
// a failure is "{slot}: {the plug-in's words}".
Result<void> editor(Owned& owned, const OpenEditor& open_editor);

// The main thread's cell: a new side replaces the one there.
void adopt(std::unique_ptr<OnMain> side);
// Lets go of the side (its instances with it), now when on the main thread
// and not borrowed, else as a posted job.
void drop();
// The jobs; main thread only.
void pump();
void tick();
// For tests: the side in the cell (none while borrowed or before adoption).
OnMain* current();
}  // namespace main

}  // namespace zelmor::plugins
