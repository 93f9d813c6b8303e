// The recording control: the one object per process that starts, stops and
// reports recording. It names the take folder, builds the take's record from
// a template, copies the documents in force, starts the `Recorder`, connects
// the audio to it, and keeps the current recorder in a cell that the hub
// loop only tries, and the beat clock and the control plane read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-rt/sync.hpp"
#include "ovanti-zelmor/takes/record/recorder.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace ovanti_mix {
class AudioLink;
}

namespace zelmor::takes {

// The current recorder, shared with the hub loop (which only tries it).
using Cell = ovanti_rt::sync::Mutex<std::shared_ptr<Recorder>>;

// Waits for the cell's lock.
std::shared_ptr<Recorder> current(Cell& cell);

// Where a take's audio comes from: the mix's side of the feed.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Installs a take's feed, or withdraws it (none).
  virtual void install(std::optional<AudioRecTx> feed) = 0;
  // The channel name and peer of a ring key.
  virtual Names names() const = 0;
};

// The mix worker's recorder slot: a take's feed is published into it, and
// the worker pushes every block it mixes, the channels' sum before plug-ins
// and limiters, with the remote channels read at the take's depth. Without
// a worker a take's audio stays empty.
class SlotFeed final : public AudioSource {
 public:
  // The worker's link, once it runs; a take already recording is handed over then.
  void attach(std::weak_ptr<ovanti_mix::AudioLink> link);
  void install(std::optional<AudioRecTx> feed) override;
  // The channels of the mix plan in force: a remote channel's peer is its
  // stream's name up to the last "/".
  Names names() const override;

 private:
  // Shared with the names handed to a take's writer thread.
  struct State {
    std::mutex lock;
    std::weak_ptr<ovanti_mix::AudioLink> link;
    std::optional<AudioRecTx> waiting;  // installed before the worker ran
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The documents in force that a take copies.
struct Documents {
  TakeLayers layers;
  std::string inputs;
  std::string outputs;
  std::string routing;
  std::string vibe;
  // (controller name, mapping text)
  std::vector<std::pair<std::string, std::string>> mappings;

  // Writes inputs.toml, outputs.toml, routing.toml, vibe.toml and
  // mappings/<name>.toml; a file that cannot be written is logged and left out.
  void write(const Path& folder) const;
};

class Control {
 public:
  Control(std::optional<Path> takes_dir, Meta templ, std::shared_ptr<AudioSource> audio);
  // A control that refuses every start with `reason`.
  static std::shared_ptr<Control> switched_off(std::optional<Path> takes_dir, Meta templ, std::string reason);

  void with_tracks(bool tracks) { tracks_ = tracks; }
  void with_remote_depth(std::chrono::milliseconds depth) { remote_depth_ = depth; }
  // Test seams: the clocks the recorders start with.
  void with_recorder_options(Recorder::Options options) { options_ = std::move(options); }

  Result<std::shared_ptr<Recorder>> start(std::optional<std::string> name);
  Result<std::shared_ptr<Recorder>> start_in(std::optional<std::string> name,
                                             std::optional<Documents> documents);
  // The stopped take's folder; none when nothing was recording.
  std::optional<Path> stop();
  zelmor_api::state::RecordStatus status() const;

  const std::shared_ptr<Cell>& cell() const { return cell_; }
  const std::optional<Path>& takes_dir() const { return takes_dir_; }
  std::uint64_t depth_frames() const;

 private:
  std::optional<Path> takes_dir_;
  Meta template_;
  std::optional<std::string> off_;
  std::chrono::milliseconds remote_depth_{0};
  bool tracks_ = true;
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
  std::shared_ptr<AudioSource> audio_;
  Recorder::Options options_;
  mutable std::mutex last_lock_;
  std::optional<Path> last_;
  std::optional<std::string> error_;
};

}  // namespace zelmor::takes
