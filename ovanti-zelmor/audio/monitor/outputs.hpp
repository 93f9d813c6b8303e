// The hub's monitor outputs: every destination that names an output device
// plays the mixes it lists there. `Outputs` decides, each time the
// destinations change, which outputs keep playing, which open and which fade
// out and close; refuses an output that would feed its own sound back into
// the hub; retries devices that fail, with back-off; shares one stream per
// device; picks the device whose clock paces the mix; closes outputs whose
// device stopped calling back; and delays the faster outputs of a timing
// group so that all of them are heard together (`align`).
//
// One job at a time: its holder keeps it behind a mutex. The device
// callbacks touch only each output's `OutputShared` and the tapes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-tape/tape.hpp"
#include "ovanti-zelmor/audio/monitor/streams.hpp"
#include "ovanti-zelmor/audio/worker/chained.hpp"
#include "ovanti-zelmor/audio/worker/output.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "zelmor-api/monitor/outputs.hpp"

namespace zelmor::monitor {

using Clock = std::chrono::steady_clock;

// The tape of a mix by name (`main`, `replays`, a user's mix); none when the
// hub has no such mix.
using MixFeeds = std::function<std::optional<ovanti_tape::audio::TapeReader>(const std::string& mix)>;

struct Settings {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint32_t buffer_frames = 256;
  // The device whose clock paces the mix; empty: the first output playing
  // that is not Bluetooth.
  std::string sample_clock;
  Clock::duration retry_base = std::chrono::seconds(1);
};

// One destination as `apply_dests` left it.
struct DestStatus {
  std::string name;
  bool playing = false;
  // Playing: the device and its rate. Failed: why, and whether its retries paused.
  std::string device;
  std::uint32_t rate = 0;
  std::string error;
  bool paused = false;
  bool operator==(const DestStatus&) const = default;
};

// "dest <name> → audio out <device> (<rate> Hz), kind <kind>": said in the
// log as the output opens, and in the start banner of the outputs that play.
std::string playing_line(const config::DestOut& dest, std::string_view device, std::uint32_t rate);

// Why an output would close a feedback loop.
struct MonitorLoop {
  std::string channel;
  std::string key;
  std::string device;
  std::string sentence;
  std::string suggested = "all-except:this";
  bool operator==(const MonitorLoop&) const = default;
};

// The loops a new output on `device` would close with the hub's capture
// sources (channel, capture key): a tap of that device's output, a recording
// of a loopback device it plays into, or an app tap that hears this hub.
std::vector<MonitorLoop> loops(const std::string& device, bool device_is_default,
                               const std::vector<audio_dev::Device>& devices,
                               const std::vector<std::string>& loopbacks,
                               const std::vector<std::pair<std::string, std::string>>& sources);

// One open output as `align` reports it.
struct Aligned {
  std::string audio_out;
  std::string device;
  std::string name;
  std::optional<std::vector<std::uint16_t>> channels;
  std::optional<float> latency_ms;
  zelmor_api::monitor::OutputHealth health;
  float delay_ms = 0;
  bool operator==(const Aligned&) const = default;
};

// The channel selection an output's reader routes by: 0 for the default
// pair, one channel c as c, two as first | second << 16.
std::uint32_t route_of(const std::optional<std::vector<std::uint16_t>>& channels);

class Outputs {
 public:
  // `heartbeat`: the mix worker's count of passes; `clock`: its pace switch.
  Outputs(std::shared_ptr<OutputBackend> backend, MixFeeds feeds, worker::DeviceClock* clock,
          std::function<std::uint64_t()> heartbeat, std::shared_ptr<audio_dev::IoBuffers> buffers,
          std::shared_ptr<retry::Asks> asks, Settings settings, Clock::time_point now);
  ~Outputs();

  // The destinations that name an output device, and the capture keys of the
  // hub's audio channels (channel, key) for the feedback-loop rule: one
  // status per destination, in order.
  std::vector<DestStatus> apply_dests(const std::vector<config::DestOut>& dests,
                                      const std::vector<std::pair<std::string, std::string>>& sources,
                                      Clock::time_point now);
  std::vector<Aligned> align();
  void repace(Clock::time_point now);
  void set_clock(std::string_view name);
  // The destinations whose outputs were closed as stalled.
  std::vector<std::string> close_stalled(Clock::time_point now);
  // Closes the outputs done fading; when the next is due.
  std::optional<Clock::time_point> close_left(Clock::time_point now);
  std::shared_ptr<worker::OutputShared> dest_shared(std::string_view name) const;
  // Where the open outputs are handed to the mix worker; none: nowhere.
  // The list is handed over at once and again whenever outputs open or close.
  void set_link(std::shared_ptr<worker::OutputTargets> link);
  // Hands the open outputs to the mix worker.
  void target();
  void set_buffer_frames(std::uint32_t frames);
  // Where the outputs' own tapes are, and what a mix by name is on them
  // (none: no such mix): an output whose chain is active reads its own
  // tape, which carries its mixes through its chain. Without: the mixes'
  // tapes, and no chain.
  using ChainedMix =
      std::function<std::optional<worker::ChainedTapes::Mix>(const std::string& mix, float gain)>;
  void set_chained(std::shared_ptr<worker::ChainedTapes> tapes, ChainedMix mix_of);
  // Set by the holder to make every waiting device due at once.
  std::atomic<bool>& retry_now() { return retry_now_; }
  const DeviceStreams& streams() const { return streams_; }
  std::vector<std::string> open_names() const;
  std::vector<std::string> leaving_names() const;

 private:
  struct Open {
    std::string device;
    std::uint64_t count_at_open = 0;
    std::uint64_t seen_count = 0;
    Clock::time_point seen_at;
    std::shared_ptr<worker::OutputShared> shared;
    // One reader per mix it plays: its place on the device, its id there,
    // the mix and the level it plays that mix at.
    std::vector<Attached> attachments;
    std::vector<std::uint64_t> reader_ids;
    std::vector<std::pair<std::string, std::shared_ptr<std::atomic<float>>>> levels;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    bool bluetooth = false;
    // It reads its own tape, through its chain.
    bool chained = false;
  };
  struct Entry {
    config::DestOut dest;
    Open open;
  };
  struct Leaving {
    config::DestOut dest;
    Open open;
    Clock::time_point since;
  };
  struct Retry {
    std::string text;
    retry::Backoff backoff;
  };
  // The reader of a mix an output no longer plays, fading to silence, or
  // one handing over to another (`since` is then when its hand-over ends).
  struct Fading {
    Attached attached;
    Clock::time_point since;
  };

  void heed_retries(Clock::time_point now);
  // Plays the outputs whose chain came or went from their other tapes
  // (`hand_over`), or opens them again on the same device.
  void follow_chains(Clock::time_point now);
  // Registers the destination's mixes on its own tape; the tape when its
  // chain is active.
  std::optional<ovanti_mix::ProgramTape> chained(const config::DestOut& dest);
  void set_flags(worker::OutputShared& shared, const config::DestOut& dest);
  // Attaches the output's readers: of its own tape when given, else of its
  // mixes' tapes. The failure, if one could not be made.
  std::optional<std::string> attach_readers(Open& open, const config::DestOut& dest,
                                            const std::optional<ovanti_mix::ProgramTape>& own);
  // The output plays from its own tape when its chain is active, else from
  // its mixes' tapes, on the same device stream: the new readers take over
  // from the old ones a little ahead, crossfading over 10 ms. False (nothing
  // changed) when a reader could not be made.
  bool hand_over(Open& open, const config::DestOut& dest, Clock::time_point now);
  // Whether the output's latest hand-over is still to end.
  static bool handing_over(const worker::OutputShared& shared);
  std::optional<DestStatus> open_output(const config::DestOut& dest, const std::string& device,
                                        Clock::time_point now,
                                        std::optional<std::vector<std::string>>& bluetooth);
  // The reader of `mix` at `gain` for the output `open` on its device,
  // starting silent when `fade_in`; false when the mix or the device refused.
  ovanti_base::Result<bool> attach_mix(Open& open, const config::DestOut& dest, const std::string& mix,
                                       float gain, bool fade_in);
  // The output plays another list of mixes on the same device, from its own
  // mixes' tapes: the mixes it keeps play on, ramping to their new gains, a
  // mix it gains fades in and one it loses fades out. False (nothing
  // changed) when a new mix's reader could not be made.
  bool replay(Open& open, const config::DestOut& dest, Clock::time_point now);

  std::shared_ptr<OutputBackend> backend_;
  MixFeeds feeds_;
  worker::DeviceClock* clock_;
  std::function<std::uint64_t()> heartbeat_;
  std::shared_ptr<retry::Asks> asks_;
  Settings settings_;
  DeviceStreams streams_;
  std::vector<Entry> open_;
  std::vector<Leaving> leaving_;
  std::vector<Fading> fading_;
  std::optional<Attached> hold_;
  std::optional<Attached> previous_hold_;
  std::uint64_t beat_count_ = 0;
  Clock::time_point beat_at_;
  std::optional<Clock::time_point> clock_tried_;
  std::array<std::shared_ptr<worker::Lead>, 2> leads_;
  std::atomic<bool> retry_now_{false};
  std::uint64_t next_reader_id_ = 1;
  std::map<std::string, Retry> retries_;
  std::shared_ptr<worker::OutputTargets> link_;
  std::shared_ptr<worker::ChainedTapes> chained_;
  ChainedMix chained_mix_;
};

}  // namespace zelmor::monitor
