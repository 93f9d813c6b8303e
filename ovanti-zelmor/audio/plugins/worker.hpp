// The plug-ins' thread, "ovanti-zelmor plugins": it owns every instance it
// makes (its `Pool`), answers the commands `HalvoHost` posts, keeps the last
// transport for every seat, releases the inserts the mix worker let go of,
// and keeps an `Away` record for each instance that lives on, or travels
// to or from, the main thread. It wakes every 10 ms while it has
// instances, else once a second.
//
// The service itself: the plug-ins' thread (`worker`: `Worker` with its `Pool`
// of owned instances, which places, answers, pumps into `Heard` news and
// releases each instance on itself once its slot is unloaded and the mix
// worker let go of its insert, in either order; the `Away` records of
// instances on the main thread; the commands `Cmd` and `Arrival`s of `cmd`, on
// the unbounded channels and one-answer reply slots of `channel`), and
// `HalvoHost` (`halvo`), the `PluginHost` the plane holds, which posts each
// operation and waits at most 30 s for its answer (`find`: a plug-in of a
// caller's one scan; going, it joins the plug-ins' thread, which has by then
// unloaded every instance, so that no plug-in code runs past the program's
// exit).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/audio/plugins/cmd.hpp"
#include "ovanti-zelmor/audio/plugins/pool.hpp"

namespace ovanti_mix {
class AudioLink;
}

namespace zelmor::plugins {

class HalvoHost;

// Where an instance that is not in the worker's pool stands.
enum class Moving : std::uint8_t { sent, away, returning };

struct Away {
  std::filesystem::path binary;
  std::optional<std::string> slot;
  Moving moving = Moving::away;
  std::vector<Cmd> held;  // commands for the slot while it returns
  std::shared_ptr<Seat> seat;
  std::uint64_t tag = 0;
  bool retired = false;
};

// Opens an instance's own editor (on the main thread).
using OpenEditor = std::function<halvo_host::host::Status(halvo_host::host::PluginInstance&)>;

class Worker {
 public:
  static constexpr std::chrono::milliseconds kBusyWake{10};
  static constexpr std::chrono::seconds kIdleWake{1};

  Worker(std::optional<Sender<Cmd>> main, InProcessList in_process, TagCounter tags, Remake remake,
         std::shared_ptr<ovanti_mix::AudioLink> link);
  ~Worker();

  // The loop: until every sender of `commands` has gone.
  void run(Receiver<Cmd>& commands);

  void handle(Cmd command);
  void tick();
  void load(LoadRequest request, Sender<Result<Loaded>> reply);
  void forget(std::string_view slot);
  // The instance of `from`, here or on the main side, is `to`'s from now on.
  void rename(std::string_view from, std::string_view to);
  // Only the main side's instance of the slot, when it has one.
  void forget_away(std::string_view slot);
  // Gives the command back when no `Away` record holds the slot.
  std::optional<Cmd> forward(std::string_view slot, Cmd command);
  void install(const std::shared_ptr<Seat>& seat, std::optional<Live> live,
               std::optional<ParamProducer> producer);
  void move_to_main(std::string_view slot, Sender<Result<void>> reply);

  Pool& pool() { return pool_; }
  const std::vector<Away>& away() const { return away_; }
  bool busy() const { return !pool_.empty() || !away_.empty(); }

 private:
  void to_main(Cmd command);
  Away* away_by_tag(std::uint64_t tag);
  void arrive(Arrival arrival);

  std::optional<Sender<Cmd>> main_;
  TagCounter tags_;
  Pool pool_;
  std::vector<Away> away_;
  std::optional<TransportState> transport_;
  std::shared_ptr<ovanti_mix::AudioLink> link_;
};

// How many plug-ins' threads have not ended yet: a thread ends, releasing
// its instances, after its last sender went (before its host is gone).
int workers_running();

// Starts the service: the plug-ins' thread, and, with `main_thread`, the
// main thread's side. The thread ends once the host and every other sender
// of its queue have gone; the host, going, waits for it to end.
Result<std::shared_ptr<HalvoHost>> spawn_in(std::shared_ptr<ovanti_mix::AudioLink> link, bool main_thread,
                                            std::vector<InProcess> in_process);
// The same, with the editor opener and the way instances are made again.
Result<std::shared_ptr<HalvoHost>> spawn_remaking(std::shared_ptr<ovanti_mix::AudioLink> link,
                                                  bool main_thread, std::vector<InProcess> in_process,
                                                  OpenEditor open_editor, Remake remake);

}  // namespace zelmor::plugins
