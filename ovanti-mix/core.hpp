// The mixer block: at most one block per `poll`, made when the clock tape
// has written it (plus the lead). It takes an armed plan at the exact frame
// where its time falls, reads every channel's tape at that channel's aligned
// time, runs channel chains, sums `main`, the dry main, the local main, the
// aux sum and the 16 slot mixes with ramped gains and gliding pans, adds the
// replay voices, runs the mix chains and limiters, and moves on one block.
//
// Only the mix worker touches a `Mixer`. The block path waits for nothing
// and allocates nothing; nor does a plan change (between or at blocks) when
// what it needs was made ahead, off the worker, and handed over in a `Room`.
// Instants are monotonic nanoseconds on the same clock as the tapes' host
// times.
//
// The block with its channels and plans landing at an exact frame, mix and
// monitor plans, the plan slots between the hub loop and the worker (`link`),
// other hubs' streams (`remote`: the mesh's `RemoteFeed` with its
// `RemoteWriter`, which marks each block's beat in a ring of 1024 time marks,
// and the mixer's `Remote`, whose `pump` places the newest mark against the
// played timeline as the tape's upstream latency or as its delay, `read`,
// `Edge::read`; the mesh's placement values, follows, delay, lag and hold, in
// `RemoteState`), ramps, the limiter, plug-in chain slots, program tapes, the
// deep readers and the recorder's feed. Nothing on the block path locks,
// allocates or waits; nor does a plan change landing on the worker: the thread
// that hands a plan over makes the channels it adds (none for an input the
// plan before it had at the same place, so a level change makes none) and the
// room its lists need (a `Room`, taken at the worker's next sync), and takes
// back what the mixer let go of. The mixer frees nothing either: the plans it
// stops holding (in force, armed, monitor), the tapes and remotes with their
// names and the chains called off go back by `hand_back` every pass and are
// freed by `collect` or the next hand-over. A mix plan handed over is written
// into a spare plan the link made before once only the link holds it, so a
// level change (`try_mix` of the router's composed plan, kept between edits)
// allocates nothing on either side. The block itself is `core`; the plan
// changes (channels kept, made or let go of, monitor entries, the lead) are
// `plans`. The sums take eight lanes where the machine has them, with the same
// roundings on every machine; the dry main is summed only while a take hears
// it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-mix/chain.hpp"
#include "ovanti-mix/deep.hpp"
#include "ovanti-mix/plan.hpp"
#include "ovanti-mix/program.hpp"
#include "ovanti-mix/remote.hpp"
#include "ovanti-mix/seam.hpp"
#include "ovanti-tape/edge.hpp"
#include "ovanti-tape/head.hpp"
#include "ovanti-tape/pull.hpp"
#include "ovanti-tape/tape.hpp"

namespace ovanti_mix {

using ovanti_tape::audio::AudioTape;
using ovanti_tape::audio::PullTape;

using NamedTapes = std::vector<std::pair<std::string, AudioTape>>;
using NamedRemotes = std::vector<std::pair<std::string, Remote>>;

// Late tape data is waited for this long after a block fell due.
inline constexpr std::uint64_t kLateWaitNs = 20'000'000;
// Frames that stop coming to a tape for this long are a stream that stopped,
// not frames that came late.
inline constexpr std::uint64_t kStoppedNs = 2'000'000'000;
// A block made less than this after the previous one continues it.
inline constexpr std::uint64_t kContinuousNs = 50'000'000;

// Every read of a remote stream that reaches the end of what has come,
// once the stream has sounded under it, fades out from the last frame it
// had, and fades in where the stream comes back: a lost or late unit comes
// only with the unit after it, by when the read may be past it.
struct SoftEdge {
  // `zeros`: scratch of whole frames, left silent.
  SoftEdge(std::uint32_t channels, std::uint32_t rate, std::span<float> zeros);
  // As made: the stream starts as it comes, unfaded.
  void reset(std::span<float> zeros);
  ovanti_tape::audio::EdgeFade fade;
  bool heard = false;
};
// `block` was just read from `tape` at `place` (`whole`: copied, not
// interpolated); whether it sounds after that.
bool soften(SoftEdge& edge, std::span<float> block, const AudioTape& tape, const ovanti_tape::audio::Placement& place,
            bool whole, bool sounding);

// A remote channel's other reads of its stream: the second head, heard in
// `main` and the mixes that share the program delay, at the mesh-aligned
// time; and a tap head for each mix kept apart, at that mix's own delay.
struct Second {
  Second(const ovanti_tape::Read& spec, std::size_t block, std::uint32_t channels, std::uint32_t rate);
  ovanti_tape::audio::AudioHead head;
  std::vector<float> buffer;
  SoftEdge edge;
  double offset = 0;  // ns: primary wait − this head's wait
  bool produced = false;
};

struct RemoteHeads {
  RemoteHeads(const ovanti_tape::Read& spec, std::size_t block, std::uint32_t channels, std::uint32_t rate);
  Second second;
  // The channel's own head's edge (the dry mix and the aux sum hear that head).
  SoftEdge first;
  std::array<std::optional<Second>, kSlotMixes> taps;
  // A tap head made ahead for each slot: a tap is taken from here and put
  // back, never made or freed on the worker.
  std::array<std::optional<Second>, kSlotMixes> spare_taps;
};

// The frames a channel's heard read skipped (moved ahead) and played again
// (moved back) when it moved instead of running on, since it joined the mix.
class ReadMoves {
 public:
  // `fresh`: the head had no place on its tape (it starts reading it, or
  // one that replaced it); `held`: the frames its tape holds now; `second`:
  // a second of them. A move counts only the tape's frames: past the tape's
  // end the read played silence, so going back over it (a sender that
  // paused and came back) plays nothing again. Nor does a stream settling
  // onto its buffer count: the moves of its first second, when its tape
  // starts or comes back.
  void count(const ovanti_tape::audio::Placement& place, bool fresh, double held, double second);
  std::uint64_t skipped() const { return skipped_; }
  std::uint64_t again() const { return again_; }

 private:
  std::uint64_t skipped_ = 0, again_ = 0;
  double held_before_ = 0;   // the frames the tape held at its previous placement
  double settled_from_ = 0;  // moves from before this tape frame are its settling
};

// The blocks a channel's read played short because its frames came late,
// since it joined the mix. A block read short counts once frames come to its
// tape again. Frames that stop coming for `kStoppedNs` are a stream that
// stopped (an RTP input's status says "no RTP for 2 s" by then): the blocks
// read short since never count, however long it stays away.
class ShortReads {
 public:
  // `short_read`: this block did not get all its frames; `held`: the frames
  // its tape holds now; `now`: the block's host ns.
  void count(bool short_read, std::uint64_t held, std::uint64_t now);
  std::uint64_t blocks() const { return blocks_; }

 private:
  std::uint64_t blocks_ = 0;
  std::uint64_t pending_ = 0;  // blocks read short since frames last came
  std::uint64_t held_ = 0;     // the frames the tape held then
  std::uint64_t since_ = 0;    // host ns of the first of them
};

struct Channel {
  Channel(const MixInput& input, const ovanti_tape::Read& spec, std::size_t block, std::uint32_t channels);

  // Takes the input's slot, gain, upstream, flags and pan (which glides
  // from the weights at block start); keeps everything it has heard.
  void follow(const MixInput& input, const ovanti_tape::Read& spec);

  // Sets the targets of the 18 levels from the flags and gains.
  void retarget(std::uint32_t ramp, std::uint32_t wait);
  // Some level is non-zero or still ramping.
  bool sounds() const;

  MixSource::Kind kind;
  std::string name;
  std::int32_t slot;
  float gain;
  Duration upstream;
  bool in_main, muted, held_out;
  bool leaving = false;
  bool missing = false;
  bool had_data = false;
  bool not_started = true;
  bool read = false;
  bool clipped = false;
  bool exempt = true;  // from clip detection
  bool taken = false;  // by the plan change being installed
  // Its levels and pans hold still: the end of a block leaves it as it is
  // (and need not touch its 16 mix levels and pans). Cleared by whatever
  // gives it new targets or pans.
  bool settled = false;

  // Index of its named tape (or remote) in the mixer's list, refreshed by
  // every plan change and every remote added.
  static constexpr std::size_t kNoTape = ~std::size_t{0};
  std::size_t tape = kNoTape;

  ovanti_tape::audio::AudioHead head;
  std::vector<float> buffer;

  // This block's read: where on the tape, and the host time of its first frame.
  struct Located {
    double pos = 0, step = 1;
    bool restart = false;
  };
  std::optional<Located> located;
  std::optional<double> read_time;

  // The span it failed to read, and since when it waits for it.
  struct Waiting {
    double pos, step;
    std::uint64_t since;
  };
  std::optional<Waiting> waiting;
  // Counted at each block it reads, once it has had data.
  ShortReads shorts;
  // Counted at each placement of the head it is heard through.
  ReadMoves moves;

  ovanti_tape::audio::ClipWatch clip;

  Pan pan_now, pan_start;
  std::array<float, kSlotMixes> mix_gain{};
  std::array<Pan, kSlotMixes> mix_pan_now{}, mix_pan_start{};
  std::array<Level, kSlotMixes> mix_level{};
  Level main_level, aux_level;
  double offset = 0;  // ns: primary wait − its own wait

  // Remote channels: the second head and the tap heads (made with the channel).
  std::unique_ptr<RemoteHeads> heads;
  // Remote channels: the reader that hears them again the recorder's depth later.
  std::unique_ptr<Deep> deep;
};

// What a mixer is made with; channels made for it elsewhere must match it.
struct Shape {
  std::uint32_t rate = 0, channels = 0, block = 0;
  bool operator==(const Shape&) const = default;
};

// What the mixer holds, and the room in its lists, as far as the room made
// ahead for its next changes must cover. The worker writes it at every sync.
struct Held {
  Shape shape;                 // rate 0: no mixer has synced yet
  std::size_t records = 0;     // channels in force, leaving and made ahead
  std::size_t stock = 0;       // channels made ahead and not taken yet
  std::size_t list_room = 0;   // the least room of the channel lists
  std::size_t tapes = 0, tape_room = 0;
  std::size_t remotes = 0, remote_room = 0;
  bool program = false;        // the program delay exists
  std::uint32_t lines = 0;     // its slot mix lines (bit j: slot mix j)
  std::size_t spare_lines = 0;
};

// What the worker's next plan changes need and may not allocate, made on the
// thread that hands plans over and taken by the worker at its next sync
// (`Mixer::take_room`). What the mixer lets go of comes back in it, to be
// freed there. Every list is left empty except `made`, `spent` and `lines`.
struct Room {
  Held held;
  // A channel for each input of the plans handed over since the last sync.
  std::vector<Channel> made;
  // Channels the mixer let go of.
  std::vector<Channel> spent;
  // Longer channel lists, when the mixer's would be short.
  std::array<std::vector<Channel>, 4> lists;
  NamedTapes tapes;
  NamedTapes retired_tapes;
  NamedRemotes remotes;
  NamedRemotes retired_remotes;
  std::unique_ptr<Program> program;
  std::vector<std::vector<float>> lines;  // zeroed program delay lines
};

class Mixer {
 public:
  // rate, channels and block 0 count as 1.
  Mixer(std::uint32_t rate, std::uint32_t channels, std::uint32_t block, AudioTape clock);

  // Drains the clock tape and every named tape (watching them for clipping).
  void pump();
  // Makes at most one block; true when it did.
  bool poll(std::uint64_t now);

  // Installs a plan and the tapes that came with it; answers the tapes it let go.
  std::vector<AudioTape> set_plan(const MixPlan& plan, NamedTapes tapes = {});
  void set_monitor(const MonitorPlan& plan);
  // As above, keeping the shared plan rather than a copy of it.
  void set_monitor(std::shared_ptr<const MonitorPlan> plan);
  // The worker's one call that installs what the hub loop handed over; the
  // tapes it lets go join `retired_tapes`, and `tapes` is left holding only
  // emptied entries, so that clearing it frees nothing.
  void follow(const std::shared_ptr<const MixPlan>& mix, const std::shared_ptr<const MonitorPlan>& monitor,
              std::optional<Armed> armed, NamedTapes& tapes, std::uint64_t now);

  // On the worker: a gain or pan of the plan installed last, for the
  // channel serving its input; false when that channel is not on the
  // edit's slot (the edit was made for another plan).
  bool set_value(const ValueEdit& edit);
  // On the worker: the sends the link carried as values over the monitor
  // plan it handed `handed`-th. A send lasts over that plan's sums (a new
  // mix plan keeps it) until the link hands another monitor plan or an
  // armed one comes in force; `set_value` takes one, false when the plan
  // it was made for is no longer followed or there is no room.
  void follow_sends(std::uint64_t handed);
  // The shared plan installed last; none before the first or after a plan
  // handed over as a copy.
  const MixPlan* installed_plan() const { return installed_.get(); }

  // Off the worker: a channel for each input of `plan`, made as the mixer
  // of `shape` would make it, to go to the worker in a `Room`. An input
  // that `before` (the plan handed over last on the same link) has at the
  // same place, from the same source on the same slot, is not made again:
  // the channel serving it is in force already or made for `before`.
  static void make_channels(const MixPlan& plan, const Shape& shape, std::vector<Channel>& out,
                            const MixPlan* before = nullptr);
  // On the worker: takes what `room` brings, leaves there what the mixer
  // let go of, and writes what it now holds.
  void take_room(Room& room);
  Held held() const;
  Shape shape() const { return {rate_, channels_, block_}; }

  // Another hub's stream under its name; one of the same name is replaced,
  // and every channel reading that name starts over on the new one.
  void add_remote(std::string name, Remote remote);
  const NamedRemotes& remotes() const { return remotes_; }
  // Remotes no channel reads any more, or replaced, with their names, to be
  // freed off the worker.
  NamedRemotes& retired_remotes() { return retired_remotes_; }

  void add_voice(VoiceIn voice);
  void stop_voice(std::uint64_t id);
  void arm_chains(ArmedChains armed);
  // Puts the armed chains in force now (the routing landed); false when none are armed.
  bool armed_chains_now();
  // Whether armed chains wait for a block after the next one this mixer
  // makes: their moment is still ahead on the mix's own time line.
  bool armed_chains_ahead() const;
  // Calls armed chains off; their new inserts are retired.
  void cancel_armed_chains();
  Chains& chains() { return chains_; }

  // Readouts after a block.
  std::span<const float> main() const { return main_; }
  std::span<const float> dry_main() const { return dry_; }
  std::span<const float> local_main() const { return local_; }
  std::span<const float> aux() const { return aux_; }
  std::span<const float> mix(std::size_t slot) const { return mixes_[slot]; }
  bool mix_active(std::size_t slot) const { return active_[slot]; }
  bool mix_apart(std::size_t slot) const { return apart_[slot]; }
  bool local_main_computed() const { return local_computed_; }
  bool aux_computed() const { return aux_computed_; }
  // The dry main (the channels' sum before plug-ins and limiters) was made this block.
  bool dry_computed() const { return dry_computed_; }
  // The armed time of a plan `poll` put in force; the worker clears it.
  std::optional<std::uint64_t>& taken_plan() { return taken_; }
  std::optional<std::uint64_t> last_block_end() const { return last_t1_; }
  // How far behind the clock the plan in force reads its tapes.
  Duration read_delay() const { return spec_.delay; }
  std::optional<std::uint64_t> due_host_time() const { return due_host_; }
  // A block is due but waits for a tape's late data: `poll` soon again.
  bool block_waiting() const { return due_instant_.has_value(); }
  std::uint64_t position() const { return position_; }
  std::uint64_t lead() const { return lead_; }
  std::uint64_t underruns() const { return underruns_; }
  std::uint64_t replacements() const { return replacements_; }
  const std::vector<Channel>& channels() const { return current_; }
  const std::vector<Channel>& leaving() const { return leaving_; }
  // Pull sources of ended voices, to be handed off the worker.
  std::vector<std::unique_ptr<PullTape>>& retired_sources() { return retired_sources_; }
  // Tapes a plan let go, with their names, likewise.
  NamedTapes& retired_tapes() { return retired_tapes_; }
  // The plans (mix, monitor, armed) the mixer no longer holds, likewise:
  // their last reference may be here, so they are never dropped on the worker.
  std::vector<std::shared_ptr<const void>>& let_go() { return let_go_; }
  // Chains armed and then called off, likewise.
  std::vector<Spent>& called_off() { return called_off_; }
  // Channels made ahead and not taken yet.
  const std::vector<Channel>& stock() const { return stock_; }
  // The mesh lag in frames: how much later than the plan's delay the
  // remotes can be heard, by which the local part of the mixes is delayed.
  std::uint64_t mesh_lag() const { return mesh_lag_; }
  // The program delay lines, made with the first remote.
  const Program* program_delay() const { return program_.get(); }
  // How late the clock tape's own source already is.
  Duration clock_upstream() const { return clock_.shared()->upstream().get(); }
  std::size_t tail_voices() const { return tails_.size(); }
  std::size_t pending_voices() const { return voices_.size(); }
  std::uint32_t ramp_frames() const;

  // How far behind live the remote channels' deep readers read, in frames
  // (0: they read nothing); a change starts every deep reader afresh.
  void set_deep_depth(std::uint64_t frames);
  std::uint64_t deep_depth() const { return deep_depth_; }
  // Whether anyone takes the dry main (a take): without one it is not summed.
  void set_dry_heard(bool heard) { dry_heard_ = heard; }

 private:
  struct Tail {
    std::array<float, kSlotMixes> mix_gain{};
    double offset = 0;
    float main_gain = 1;
    std::unique_ptr<PullTape> tape;
  };
  struct Sums;

  // Installs a plan; the tapes it lets go join `retired_tapes_`.
  void install(const MixPlan& plan, NamedTapes& tapes);
  // A channel for an input no old channel serves: one made ahead, else made here.
  Channel make_channel(const MixInput& input);
  std::uint64_t retime();
  void move_primary(std::uint64_t lead);
  void monitor_gains();
  Channel* first_clock();
  AudioTape* tape_named(const std::string& name);
  // Points every tape and remote channel at its source's place in the lists.
  void index_sources();
  AudioTape* tape_of(const Channel& c);
  VoiceIn* voice_of(std::int32_t slot);
  const ovanti_tape::Upstream* upstream_of(const Channel& c);
  bool claimed(std::int32_t slot) const;
  std::optional<Channel::Located> locate(Channel& c, std::optional<double> t0, std::optional<double> t1);
  void mix_in(Channel& c, bool run_chains, bool dry_wanted, Sums& sums);
  void add_everywhere(std::span<const float> src, const Level& main_level,
                      const std::array<Level, kSlotMixes>* mix_levels, Sums& sums);
  // The steps of `poll`, in its order, on the worker as it is.
  struct BlockRead;
  void settle_waiting(std::uint64_t now);
  void land_armed(std::uint64_t now, std::optional<double> t0, std::optional<double> t1);
  bool locate_all(std::optional<double> t0, std::optional<double> t1);
  Sums wanted_sums(bool run_chains);
  ovanti_tape::audio::Placement place_read(Channel& c, const Channel::Located& loc, AudioTape& tape,
                                           bool is_clock, const ovanti_tape::audio::PlaceLimits& limits,
                                           bool& whole);
  void read_channel(Channel& c, const BlockRead& b, Sums& sums);
  void mix_voices(std::optional<double> t0, double period, Sums& sums);
  void silence_unwritten(const Sums& sums);
  void advance_ramps();
  void finish_block(std::uint64_t now, std::optional<double> t1);
  void retire(std::unique_ptr<PullTape> tape);
  // Keeps a plan it lets go of for `let_go()`.
  void let_go(std::shared_ptr<const void> plan);
  void let_go(std::optional<Armed>& armed);
  // Whether `plan` (none: the empty plan) differs from what the monitor plan in force sent.
  bool monitor_changes(const MonitorPlan* plan) const;
  // Gives a remote channel its second head, tap heads and deep reader when it lacks them.
  static void equip(Channel& c, const ovanti_tape::Read& spec, const Shape& shape);
  void read_deep(Channel& c, bool continuous, const ovanti_tape::audio::PlaceLimits& limits);

  // The remote channels' heads (remote_heads.cpp).
  Remote* remote_of(const Channel& c);
  // A remote channel's wait for a read at `delay`, never before its stream is here.
  Duration remote_wait(const Channel& c, Duration delay);
  // The mesh floor and lag, and the offsets of the second and tap heads.
  void retime_remotes(double primary_wait);
  // Tap heads for the apart mixes a remote channel is heard in; program lines for the others.
  void remote_taps();
  void make_program_lines();
  // Reads the second head (and the chain on it) and the tap heads into the apart mixes.
  void read_remote_heads(Channel& c, std::optional<double> t0, std::optional<double> t1, bool continuous,
                         bool run_chains, std::array<bool, kSlotMixes>& mix_first);
  bool remote_sounds() const;
  // Delays `main` and the shared mixes by the mesh lag, then adds the remotes' second heads.
  void delay_local_and_add_remotes(bool continuous);

  std::uint32_t rate_, channels_, block_;
  std::size_t samples_;
  AudioTape clock_;
  NamedTapes tapes_;
  NamedRemotes remotes_;
  NamedRemotes retired_remotes_;
  std::vector<Channel> current_, leaving_;
  // The next lists while a plan change builds them (empty otherwise), the
  // channels made ahead, and those let go of, for the room to take away.
  std::vector<Channel> next_current_, next_leaving_, stock_, spent_;
  // The channels in force and leaving by slot, while a plan change looks
  // them up: (slot, place in the two lists in order), sorted.
  struct BySlot {
    std::int32_t slot;
    std::uint32_t order;
    bool operator<(const BySlot& o) const { return slot != o.slot ? slot < o.slot : order < o.order; }
  };
  std::vector<BySlot> by_slot_;
  // The first channel not taken yet of that slot that serves `in`.
  Channel* serving(std::int32_t slot, const MixInput& in);
  // A channel's place in the two lists in order.
  std::size_t place_of(const Channel& c) const;
  std::vector<std::vector<float>> spare_lines_;

  std::vector<float> main_, dry_, local_, aux_, voice_scratch_;
  std::array<std::vector<float>, kSlotMixes> mixes_;
  std::array<bool, kSlotMixes> active_{}, apart_{};

  std::vector<VoiceIn> voices_;
  std::vector<Tail> tails_;
  std::vector<std::unique_ptr<PullTape>> retired_sources_;
  NamedTapes retired_tapes_;
  std::vector<std::shared_ptr<const void>> let_go_;
  std::vector<Spent> called_off_;

  Chains chains_;
  std::optional<ArmedChains> armed_chains_;
  std::optional<Armed> armed_;
  std::shared_ptr<const MixPlan> installed_;  // the shared plan in force, when it came shared
  // The sends carried as values over the monitor plan in force, each
  // (mix, slot) once, and which plan of the link's they were made for.
  std::array<ValueEdit, 64> sends_{};
  std::size_t sends_size_ = 0;
  std::uint64_t sends_handed_ = 0;
  bool sends_stale_ = false;  // an armed monitor plan came in force since
  bool send_value(const ValueEdit& edit);
  void drop_sends();
  std::size_t clock_added_ = 0;               // 1 when the channels start with a clock the plan does not list

  ovanti_tape::Read spec_;
  // The entries in force: the plan's, then those that linger, in the plans
  // kept here (the one in force first).
  std::vector<const MonitorEntry*> entries_;
  std::vector<std::shared_ptr<const MonitorPlan>> monitors_;
  // The lists of the previous entries while a monitor change builds the next.
  std::vector<const MonitorEntry*> old_entries_;
  std::vector<std::shared_ptr<const MonitorPlan>> old_monitors_;
  std::shared_ptr<const MonitorPlan> no_monitor_;
  std::size_t lingering_from_ = 0;  // entries from here on linger
  std::array<bool, kSlotMixes + 1> linger_{};
  std::uint64_t linger_left_ = 0;

  std::unique_ptr<Program> program_;
  std::uint64_t mesh_lag_ = 0;

  std::uint64_t position_ = 0;
  std::uint64_t lead_ = 0;
  std::optional<std::uint64_t> wanted_lead_;
  std::optional<std::uint64_t> taken_;
  std::optional<std::uint64_t> last_t1_;
  std::optional<std::uint64_t> due_host_;
  std::optional<std::uint64_t> last_instant_;
  std::optional<std::uint64_t> due_instant_;
  std::uint64_t now_ = 0;
  std::uint32_t plan_wait_ = 0;
  std::uint64_t underruns_ = 0;
  std::uint64_t replacements_ = 0;
  bool local_computed_ = false;
  bool aux_computed_ = false;
  bool dry_computed_ = false;
  std::uint64_t deep_depth_ = 0;
  bool dry_heard_ = true;
  bool ran_ = false;
};

}  // namespace ovanti_mix
