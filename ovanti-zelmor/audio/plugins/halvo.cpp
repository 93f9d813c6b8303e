/*
 * Turns calls on the host into commands for the plug-ins' thread. A call that wants an answer
 * makes a channel for it, puts the sending end into its command and hands the receiving end to
 * `ask`, which posts and waits; `ask_result` then turns a missing answer into an error text. Calls
 * that want none post and return at once. `scan` leaves the queue aside and works on a thread it
 * joins, and `find` keeps one scan's outcome, good or bad, in the caller's slot.
 */
#include "ovanti-zelmor/audio/plugins/halvo.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/audio/plugins/main_side.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::plugins {

HalvoHost::HalvoHost(Sender<Cmd> commands, std::vector<InProcess> in_process, bool main_thread,
                     std::thread thread, std::shared_ptr<WorkerLink> main_link)
    : commands_(std::move(commands)),
      in_process_(std::move(in_process)),
      main_thread_(main_thread),
      thread_(std::move(thread)),
      main_link_(std::move(main_link)) {}

HalvoHost::~HalvoHost() {
  // Its queue's last sender gone, the plug-ins' thread unloads every
  // instance and ends. It must have ended before the program does: the
  // program's exit closes the plug-ins' files under code still running in
  // them. The host let go on that very thread (by a plug-in's callback)
  // leaves it to end on its own.
  commands_ = Sender<Cmd>{};
  // The main side's way to the thread closes too; its own instances go on
  // the main thread.
  if (main_link_) {
    // Closed before the join: the link holds a sender of its own, and the thread ends only when
    // the last sender is gone.
    main_link_->close();
    main::drop();
  }
  // A host built without a thread has nothing to wait for.
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

template <typename T>
std::optional<T> HalvoHost::ask(Cmd command, Receiver<T>& rx, bool& stopped) {
  stopped = false;
  if (!commands_.send(std::move(command))) {
    stopped = true;
    return std::nullopt;
  }
  std::optional<T> out;
  if (main_thread_ && main_loop::is_main()) {
    // Instances living on the main thread are served by its posted jobs:
    // blocking here would leave them unanswered.
    const auto start = std::chrono::steady_clock::now();
    // Each turn runs the posted jobs first and then looks for the answer, so one made by those
    // jobs is taken in the same turn. The limit is looked at only between turns: a job that runs
    // longer stretches the wait.
    for (;;) {
      (void)main_loop::run_posted();
      const Got got = rx.try_recv(out);
      if (got == Got::item) return out;
      // The reply's sender was dropped unanswered, so waiting longer cannot help. It reads as none
      // with `stopped` still false, as a timeout does.
      if (got == Got::disconnected) return std::nullopt;
      if (std::chrono::steady_clock::now() - start > answer_within_) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (rx.recv_for(answer_within_, out) == Got::item) return out;
  return std::nullopt;
}

template <typename T>
Result<T> HalvoHost::ask_result(Cmd command, Receiver<Result<T>>& rx) {
  bool stopped = false;
  auto answer = ask(std::move(command), rx, stopped);
  if (stopped) return ovanti_base::fail("the plugins' thread has stopped");
  if (!answer) {
    const double seconds = std::chrono::duration<double>(answer_within_).count();
    return ovanti_base::fail(
        fmt::format("the plugins' thread did not answer in {} s", ovanti_base::text::number(seconds)));
  }
  return std::move(*answer);
}

Result<PluginList> HalvoHost::scan(bool fresh) {
  std::optional<PluginList> found;
  bool panicked = false;
  try {
    std::thread thread([&] {
      ovanti_base::threads::set_name("ovanti-zelmor plugin scan");
      try {
        found = plugins::scan(fresh, in_process_, prober_);
      } catch (...) {
        // An exception that leaves a thread's function would end the program, so it becomes a flag
        // here. The join below makes the flag and `found` readable without a lock.
        panicked = true;
      }
    });
    thread.join();
  } catch (const std::system_error& e) {
    // A thread the system refuses to start comes back as an error, not as an exception.
    return std::unexpected(ovanti_base::Error::system(e.code()));
  }
  if (panicked || !found) return ovanti_base::fail("the plugin scan panicked");
  return std::move(*found);
}

Result<Loaded> HalvoHost::load(LoadRequest request) {
  auto [tx, rx] = channel<Result<Loaded>>();
  return ask_result(cmd::Load{std::move(request), std::move(tx)}, rx);
}

Result<std::vector<PluginParam>> HalvoHost::params(std::string_view slot) {
  auto [tx, rx] = channel<Result<std::vector<PluginParam>>>();
  return ask_result(cmd::Params{std::string(slot), std::move(tx)}, rx);
}

std::optional<std::string> HalvoHost::text(std::string_view slot, std::uint32_t id, double value) {
  auto [tx, rx] = channel<std::optional<std::string>>();
  bool stopped = false;
  auto answer = ask(cmd::Text{id, value, std::string(slot), std::move(tx)}, rx, stopped);
  // A stopped thread, a late answer and an answer without a text all read as none.
  return answer ? std::move(*answer) : std::nullopt;
}

Result<std::vector<std::uint8_t>> HalvoHost::save_state(std::string_view slot) {
  auto [tx, rx] = channel<Result<std::vector<std::uint8_t>>>();
  return ask_result(cmd::SaveState{std::string(slot), std::move(tx)}, rx);
}

Result<void> HalvoHost::load_state(std::string_view slot, std::vector<std::uint8_t> state) {
  auto [tx, rx] = channel<Result<void>>();
  return ask_result(cmd::LoadState{std::string(slot), std::move(state), std::move(tx)}, rx);
}

// The caller hears of no failure, here or in the other calls without a reply: once the thread has
// ended, the command is dropped.
void HalvoHost::unload(std::string_view slot) {
  (void)commands_.send(cmd::Unload{std::string(slot)});
}

void HalvoHost::rename(std::string_view from, std::string_view to) {
  (void)commands_.send(cmd::Rename{std::string(from), std::string(to)});
}

void HalvoHost::transport(TransportState state) {
  (void)commands_.send(cmd::Transport{state});
}

Result<void> HalvoHost::editor(std::string_view slot, bool open) {
  auto [tx, rx] = channel<Result<void>>();
  return ask_result(cmd::Editor{open, std::string(slot), std::move(tx)}, rx);
}

void HalvoHost::listen(Listener listener) {
  (void)commands_.send(cmd::Listen{std::make_shared<const Listener>(std::move(listener))});
}

Result<std::optional<PluginInfo>> find(ScanSlot& slot, PluginHost& host,
                                       zelmor_api::plugins::PluginFormat format, std::string_view id) {
  // Only an untouched slot scans. A failed scan is kept as well, so later calls with this slot
  // give the same error without trying again.
  if (std::holds_alternative<std::monostate>(slot)) {
    auto scanned = host.scan(false);
    if (scanned)
      slot = std::move(*scanned);
    else
      slot = scanned.error().to_string();
  }
  if (const auto* error = std::get_if<std::string>(&slot)) return ovanti_base::fail(*error);
  for (const PluginInfo& p : std::get<PluginList>(slot).plugins) {
    if (p.format == format && p.id == id) return p;
  }
  // A success that holds nothing: the scan worked and no plug-in matched, which a caller can tell
  // from a failed scan.
  return std::optional<PluginInfo>{};
}

}  // namespace zelmor::plugins
