// `HalvoHost`, the hub's `PluginHost`: it holds no instance. Each operation
// posts one command to the plug-ins' thread and, where there is an answer,
// waits at most 30 s for it on a reply slot of its own (a caller on the main
// thread keeps running the main thread's posted jobs meanwhile, since
// instances living there are served by those jobs). A scan runs on a thread
// of its own, "ovanti-zelmor plugin scan", which the caller joins.
//
// The plane never waits on it with the store held: a request that waits on the
// plug-ins (`plugin_load`, `plugin_retry`, `plugin_editor`, an edit that may
// drop a slot and reads the states first) has its plug-in work asked by
// `Exec::asks` on a thread of its own ("zelmor plane asks"), and comes back to
// the plane as `call::Asked` carrying the answer (`parts::LoadAnswer`,
// `parts::EditorAnswer`); the request then runs (`Exec::apply`), its operation
// takes the answer, and an answer it leaves (the request was refused
// meanwhile) is let go. A load's slot name is kept from other loads until its
// request runs: a second load into it is refused ("slot … is still loading"),
// one without a name takes the next. The routing's autosave reads the running
// slots' states on a "ovanti-zelmor plugin state" thread and writes in the
// turn that takes them. The loads of a routing read in, of the routing at
// start and of an undo are made apart, and a routing saved by hand reads its
// states before its request runs; what no load made ahead covers (a state an
// undo gives back to a running plug-in, another plug-in it puts into a running
// slot, a plug-in's own restart) lists the slot as loading and lands in a
// later turn. Start-up spawns it with the audio engine, which from then on
// holds the inserts it lets go of for the plug-ins' thread (`hold_let_go`,
// `take_let_go`), and hands the plane the `Hosting`; `plugin_scan` answers
// through it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ovanti-zelmor/audio/plugins/cmd.hpp"
#include "ovanti-zelmor/audio/plugins/scan.hpp"

namespace zelmor::plugins {

class WorkerLink;

class HalvoHost final : public PluginHost {
 public:
  static constexpr std::chrono::seconds kAnswerWithin{30};

  // `thread`, when given, is the plug-ins' thread that `commands` reach: the
  // host joins it when it goes. `main_link`, when given, is the main side's
  // way to that thread, closed when the host goes (and the side let go of).
  HalvoHost(Sender<Cmd> commands, std::vector<InProcess> in_process, bool main_thread,
            std::thread thread = {}, std::shared_ptr<WorkerLink> main_link = nullptr);
  HalvoHost(const HalvoHost&) = delete;
  HalvoHost& operator=(const HalvoHost&) = delete;
  ~HalvoHost() override;

  Result<PluginList> scan(bool fresh) override;
  Result<Loaded> load(LoadRequest request) override;
  Result<std::vector<PluginParam>> params(std::string_view slot) override;
  std::optional<std::string> text(std::string_view slot, std::uint32_t id, double value) override;
  Result<std::vector<std::uint8_t>> save_state(std::string_view slot) override;
  Result<void> load_state(std::string_view slot, std::vector<std::uint8_t> state) override;
  void unload(std::string_view slot) override;
  void rename(std::string_view from, std::string_view to) override;
  void transport(TransportState state) override;
  Result<void> editor(std::string_view slot, bool open) override;
  void listen(Listener listener) override;

  // How scans probe bundles (here, in this process, until told).
  void probe_with(halvo_host::catalog::Prober prober) { prober_ = std::move(prober); }

  // Tests wait less than the 30 s a stuck plug-in is given.
  void set_answer_within(std::chrono::nanoseconds limit) { answer_within_ = limit; }

 private:
  // Posts `command` and waits for what `rx` brings: none when the command
  // could not be posted (the thread has ended) or no answer came in time;
  // `stopped` tells which.
  template <typename T>
  std::optional<T> ask(Cmd command, Receiver<T>& rx, bool& stopped);
  template <typename T>
  Result<T> ask_result(Cmd command, Receiver<Result<T>>& rx);

  Sender<Cmd> commands_;
  std::vector<InProcess> in_process_;
  bool main_thread_ = false;
  std::chrono::nanoseconds answer_within_ = kAnswerWithin;
  halvo_host::catalog::Prober prober_ = halvo_host::catalog::probe_here;
  std::thread thread_;
  std::shared_ptr<WorkerLink> main_link_;
};

// A caller's one scan: empty until the first `find`, then the list or the
// error's whole text.
using ScanSlot = std::variant<std::monostate, PluginList, std::string>;

// The first plug-in of the scan, in its order, of this format and id (exact
// case); none when none matches. The scan is made once per slot.
Result<std::optional<PluginInfo>> find(ScanSlot& slot, PluginHost& host,
                                       zelmor_api::plugins::PluginFormat format, std::string_view id);

}  // namespace zelmor::plugins
