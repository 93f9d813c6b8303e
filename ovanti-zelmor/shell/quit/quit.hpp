// Clean-ups that must run before the process ends on SIGINT, SIGTERM or SIGHUP (stop
// a take being recorded, release audio captures, tell the webhooks). The
// first registration installs signal delivery and the thread
// "ovanti-zelmor signals" (unless signals are held, below); on the first
// signal the clean-ups run last-first
// on "ovanti-zelmor quit" and the process exits with 128 plus the signal's
// number. A second signal exits at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ovanti-base/error.hpp"

namespace zelmor::quit {

using Cleanup = std::function<void()>;

// Appends a clean-up (any callable, a plain function too); the first one sets up signal delivery and may fail
// (the clean-up stays registered even then). A process that never registers
// nor holds keeps the system's default handling.
ovanti_base::Result<void> on_signal(Cleanup cleanup);

// While a hub starts: the signals are caught from now on, and one that comes
// ends the process only at `release_signals`, with the clean-ups registered
// by then, rather than at once without any.
ovanti_base::Result<void> hold_signals();
ovanti_base::Result<void> release_signals();

// Runs and releases every registered clean-up, last registered first.
void run_cleanups();

// The stop actions of a running hub, each absent when that part does not run.
struct Recording {
  virtual ~Recording() = default;
  // Stops the take being recorded; the text it returns is the recorder's.
  virtual std::string stop() = 0;
};
struct Hook {
  virtual ~Hook() = default;
  // Tells the hook that the hub quits and waits (boundedly) for deliveries.
  virtual void quit() = 0;
};

struct Quit {
  std::shared_ptr<Recording> recording;
  std::shared_ptr<Hook> webhooks;
  std::shared_ptr<Hook> discord;

  // Stops the recording, releases the audio captures, tells the webhooks,
  // then the Discord hook.
  void run() const;
};

// What releases the audio captures; the program installs it as it starts
// (not the tests, which start and stop hubs in one process). Called by every
// `Quit::run`.
void set_release_capture(void (*release)());

}  // namespace zelmor::quit
