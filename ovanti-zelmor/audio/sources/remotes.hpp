// Other hubs' audio in the mix: the mix captures thread keeps open exactly
// the remote streams the plans read, opening each through the mesh with a
// back-off when it fails, and hands each newly opened stream's mixer end to
// the worker. Runs on the mix captures thread; may block and allocate.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-mix/plan.hpp"
#include "ovanti-mix/remote.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"

namespace zelmor::sources {

// What the mesh answers for one remote stream: its own end, which it keeps
// feeding until dropped, and the mixer's end.
struct RemoteOpened {
  std::shared_ptr<void> mesh_end;
  ovanti_mix::Remote remote;
};
// Opens a remote stream by name with a tape of `frames` frames.
using OpenRemote =
    std::function<ovanti_base::Result<RemoteOpened>(const std::string& name, std::size_t frames)>;
// Gives a newly opened stream's mixer end to the worker.
using HandRemote = std::function<void(const std::string& name, ovanti_mix::Remote remote)>;

struct HeldRemote {
  std::string name;
  std::shared_ptr<void> mesh_end;  // dropping it closes the remote
};

// The names of the remote inputs the plans read, in plan order, each once.
std::vector<std::string> wanted_remotes(const std::vector<const ovanti_mix::MixPlan*>& plans);

// Closes the held remotes no plan reads any more (forgetting their
// retries), heeds retry-now asks, and opens each wanted remote not held
// whose back-off allows; a failure is warned about and backs off.
void open_remotes(const std::vector<const ovanti_mix::MixPlan*>& plans, std::size_t frames,
                  std::vector<HeldRemote>& held, retry::Tries<std::string>& tries, const retry::Asks& asks,
                  std::chrono::steady_clock::time_point now, const OpenRemote& open, const HandRemote& hand);

}  // namespace zelmor::sources
