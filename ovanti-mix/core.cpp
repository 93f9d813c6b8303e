#include "ovanti-mix/core.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-base/saturate.hpp"

namespace ovanti_mix {
namespace {

using ovanti_tape::audio::PlaceKind;
using ovanti_tape::audio::PlaceLimits;
using ovanti_tape::audio::Placement;

constexpr std::uint32_t kMaxFrame = 4294967295u;

// The frame within the block at which host time `at` falls.
std::uint64_t frame_in_block(std::uint64_t at, double t0, double t1, std::uint32_t block) {
  const double per = (t1 - t0) / block;
  const double h = std::ceil((static_cast<double>(at) - t0) / per - 0.01);
  if (!(h > 0)) return 0;
  return std::min<double>(h, kMaxFrame);
}

}  // namespace

// The sums of one block and which of them someone has written yet.
struct Mixer::Sums {
  bool dry_wanted = false, local_wanted = false, aux_wanted = false;
  bool main_first = true, dry_first = true, local_first = true, aux_first = true;
  std::array<bool, kSlotMixes> mix_first{};
};

// ---- Channel

Channel::Channel(const MixInput& input, const ovanti_tape::Read& spec, std::size_t block,
                 std::uint32_t channels)
    : kind(input.source.kind),
      name(input.source.name),
      slot(input.slot),
      gain(input.gain),
      upstream(input.upstream),
      in_main(input.main),
      muted(input.muted),
      held_out(input.held_out),
      exempt(input.source.kind != MixSource::Kind::tape || input.clips_unwatched),
      head(spec, block, channels, 1.0),
      buffer(block * channels, 0.0f),
      pan_now(pan_weights(input.pan)),
      pan_start(pan_now) {
  mix_pan_now.fill(Pan{});
  mix_pan_start.fill(Pan{});
}

void Channel::follow(const MixInput& input, const ovanti_tape::Read& spec) {
  slot = input.slot;
  gain = input.gain;
  upstream = input.upstream;
  in_main = input.main;
  muted = input.muted;
  held_out = input.held_out;
  leaving = false;
  pan_now = pan_weights(input.pan);  // the block-start weights stay: the pan glides
  head.set_spec(spec);
  settled = false;
}

void Channel::retarget(std::uint32_t ramp, std::uint32_t wait) {
  settled = false;
  const bool silent = muted || held_out || leaving;
  main_level.set(silent || !in_main ? 0.0f : gain, ramp, wait);
  for (std::size_t j = 0; j < kSlotMixes; ++j) mix_level[j].set(silent ? 0.0f : mix_gain[j], ramp, wait);
  aux_level.set(muted || leaving ? 0.0f : gain, ramp, wait);
}

bool Channel::sounds() const {
  if (main_level.audible() || aux_level.audible()) return true;
  return std::any_of(mix_level.begin(), mix_level.end(), [](const Level& l) { return l.audible(); });
}

// ---- Mixer

Mixer::Mixer(std::uint32_t rate, std::uint32_t channels, std::uint32_t block, AudioTape clock)
    : rate_(rate == 0 ? 1 : rate),
      channels_(channels == 0 ? 1 : channels),
      block_(block == 0 ? 1 : block),
      samples_(std::size_t{block_} * channels_),
      clock_(std::move(clock)),
      main_(samples_, 0.0f),
      dry_(samples_, 0.0f),
      local_(samples_, 0.0f),
      aux_(samples_, 0.0f),
      voice_scratch_(samples_, 0.0f),
      chains_(rate_, channels_, block_) {
  for (auto& m : mixes_) m.assign(samples_, 0.0f);
  voices_.reserve(64);
  tails_.reserve(64);
  retired_sources_.reserve(64);
  // Room for a setup of tens of channels; a room handed over makes more.
  for (auto* list : {&current_, &leaving_, &next_current_, &next_leaving_, &stock_, &spent_}) list->reserve(64);
  by_slot_.reserve(256);
  tapes_.reserve(64);
  retired_tapes_.reserve(64);
  // A sync lets go of a few plans at most (the one in force, the armed
  // pair, the monitor plans kept for lingering entries), and an armed plan
  // landing as many again; the worker hands them back on every pass.
  let_go_.reserve(64);
  called_off_.reserve(4);
  remotes_.reserve(16);
  retired_remotes_.reserve(16);
  spare_lines_.reserve(kSlotMixes);
  entries_.reserve(64);
  old_entries_.reserve(64);
  monitors_.reserve(8);
  old_monitors_.reserve(8);
  no_monitor_ = std::make_shared<const MonitorPlan>();
  set_plan(MixPlan{});
}

Held Mixer::held() const {
  Held h;
  h.shape = shape();
  h.records = current_.size() + leaving_.size() + stock_.size();
  h.stock = stock_.size();
  h.list_room = spent_.capacity();
  for (const auto* list : {&current_, &leaving_, &next_current_, &next_leaving_})
    h.list_room = std::min(h.list_room, list->capacity());
  h.tapes = tapes_.size();
  h.tape_room = std::min(tapes_.capacity(), retired_tapes_.capacity());
  h.remotes = remotes_.size();
  h.remote_room = std::min(remotes_.capacity(), retired_remotes_.capacity());
  h.program = program_ != nullptr;
  h.lines = program_ ? program_->line_mask() : 0;
  h.spare_lines = spare_lines_.size();
  return h;
}

void Mixer::take_room(Room& room) {
  // A longer list takes over the mixer's: its entries move, and the old
  // (now empty) list goes back in the room.
  auto fit = [](auto& mine, auto& given) {
    if (given.capacity() <= mine.capacity() || !given.empty()) return;
    for (auto& v : mine) given.push_back(std::move(v));
    mine.clear();
    std::swap(mine, given);
  };
  fit(current_, room.lists[0]);
  fit(leaving_, room.lists[1]);
  fit(next_current_, room.lists[2]);
  fit(next_leaving_, room.lists[3]);
  fit(tapes_, room.tapes);
  fit(retired_tapes_, room.retired_tapes);
  fit(remotes_, room.remotes);
  fit(retired_remotes_, room.retired_remotes);
  // What the mixer let go of leaves; an emptied list of at least its room comes instead.
  if (room.spent.empty() && room.spent.capacity() >= spent_.capacity()) std::swap(spent_, room.spent);
  if (room.held.shape == shape()) {
    // The channels made ahead join those not taken yet, in the room's list
    // when it has room for both.
    if (room.made.capacity() - room.made.size() >= stock_.size()) {
      for (Channel& c : stock_) room.made.push_back(std::move(c));
      stock_.clear();
      std::swap(stock_, room.made);
    } else {
      for (Channel& c : room.made) stock_.push_back(std::move(c));
      room.made.clear();
    }
    if (!program_ && room.program) program_ = std::move(room.program);
    while (!room.lines.empty() && spare_lines_.size() < spare_lines_.capacity()) {
      spare_lines_.push_back(std::move(room.lines.back()));
      room.lines.pop_back();
    }
  }
  room.held = held();
}

std::uint32_t Mixer::ramp_frames() const {
  if (!ran_) return 0;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rate_ * 10.0 / 1000.0)));
}

Channel* Mixer::first_clock() {
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (c.kind == MixSource::Kind::clock) return &c;
    }
  }
  return nullptr;
}

AudioTape* Mixer::tape_named(const std::string& name) {
  for (auto& [n, tape] : tapes_) {
    if (n == name) return &tape;
  }
  return nullptr;
}

AudioTape* Mixer::tape_of(const Channel& c) {
  if (c.kind == MixSource::Kind::remote)
    return c.tape < remotes_.size() ? &remotes_[c.tape].second.tape() : nullptr;
  if (c.kind != MixSource::Kind::tape) return nullptr;
  return c.tape < tapes_.size() ? &tapes_[c.tape].second : nullptr;
}

void Mixer::index_sources() {
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      c.tape = Channel::kNoTape;
      if (c.kind == MixSource::Kind::tape) {
        for (std::size_t i = 0; i < tapes_.size(); ++i) {
          if (tapes_[i].first == c.name) c.tape = i;
        }
      } else if (c.kind == MixSource::Kind::remote) {
        for (std::size_t i = 0; i < remotes_.size(); ++i) {
          if (remotes_[i].first == c.name) c.tape = i;
        }
      }
    }
  }
}

void Mixer::add_remote(std::string name, Remote remote) {
  // From the first remote on, the local part of the mixes can be held back
  // to meet the remotes (up to five seconds).
  // (Made ahead and handed over in a room; made here only when none came.)
  if (!program_) program_ = std::make_unique<Program>(5 * rate_, block_, channels_);
  make_program_lines();
  auto same = std::find_if(remotes_.begin(), remotes_.end(), [&](const auto& r) { return r.first == name; });
  if (same == remotes_.end()) {
    remotes_.emplace_back(std::move(name), std::move(remote));
  } else {
    // The name given leaves with the old stream, so that nothing is freed here.
    retired_remotes_.emplace_back(std::move(name), std::move(same->second));
    same->second = std::move(remote);
    auto start_over = [&](Second& s) {
      s.head.unplace();
      s.head.set_spec(spec_);
      std::fill(s.buffer.begin(), s.buffer.end(), 0.0f);
      s.offset = 0;
      s.produced = false;
    };
    for (auto* list : {&current_, &leaving_}) {
      for (Channel& c : *list) {
        if (c.kind != MixSource::Kind::remote || c.name != same->first) continue;
        c.head.unplace();
        c.head.set_spec(spec_);
        c.waiting.reset();
        if (c.heads) {
          start_over(c.heads->second);
          for (auto& tap : c.heads->taps) {
            if (tap) start_over(*tap);
          }
        }
        if (c.deep) c.deep->reset();
      }
    }
  }
  index_sources();
}

VoiceIn* Mixer::voice_of(std::int32_t slot) {
  for (VoiceIn& v : voices_) {
    if (v.slot == slot) return &v;
  }
  return nullptr;
}

bool Mixer::claimed(std::int32_t slot) const {
  for (const auto* list : {&current_, &leaving_}) {
    for (const Channel& c : *list) {
      if (c.kind == MixSource::Kind::pull && c.slot == slot) return true;
    }
  }
  return false;
}

const ovanti_tape::Upstream* Mixer::upstream_of(const Channel& c) {
  switch (c.kind) {
    case MixSource::Kind::clock:
      return &clock_.shared()->upstream();
    case MixSource::Kind::tape:
    case MixSource::Kind::remote:
      if (AudioTape* t = tape_of(c)) return &t->shared()->upstream();
      return nullptr;
    case MixSource::Kind::pull:
      if (VoiceIn* v = voice_of(c.slot)) return &v->tape->upstream();
      return nullptr;
  }
  return nullptr;
}

void Mixer::pump() {
  // Each ring's counts and stamp were last written on another core, and a
  // pump that waited for them one tape after another spent most of its time
  // there: all of them are asked for first, and arrive together.
  clock_.prefetch_counts();
  for (auto& [name, tape] : tapes_) tape.prefetch_counts();
  clock_.pump();
  if (!tapes_.empty()) tapes_[0].second.prefetch_ring();
  for (std::size_t i = 0; i < tapes_.size(); ++i) {
    if (i + 1 < tapes_.size()) tapes_[i + 1].second.prefetch_ring();
    tapes_[i].second.pump();
  }
  // Each watched channel looks at what its tape just brought, still in the
  // caches: one pass over the channels rather than one for every tape.
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (c.kind != MixSource::Kind::tape || c.exempt || c.tape >= tapes_.size()) continue;
      const AudioTape& tape = tapes_[c.tape].second;
      const auto [first, second] = tape.pumped();
      if (!first.empty()) c.clip.see(first, tape.channels(), tape.pumped_from());
      if (!second.empty())
        c.clip.see(second, tape.channels(), tape.pumped_from() + first.size() / tape.channels());
    }
  }
  for (auto& [name, remote] : remotes_) remote.pump();
}

void Mixer::let_go(std::shared_ptr<const void> plan) {
  // Like `retire`, this grows only when the other side has fallen far behind.
  if (plan) let_go_.push_back(std::move(plan));
}

void Mixer::let_go(std::optional<Armed>& armed) {
  if (!armed) return;
  let_go(std::move(armed->mix));
  let_go(std::move(armed->monitor));
  armed.reset();
}

void Mixer::retire(std::unique_ptr<PullTape> tape) {
  // Room was made ahead and the worker hands the list back every pass, so
  // this grows only when the other side has fallen far behind.
  retired_sources_.push_back(std::move(tape));
}

void Mixer::add_voice(VoiceIn voice) {
  if (!voice.tape) return;
  for (const Channel& c : current_) {
    if (c.kind == MixSource::Kind::pull && c.slot == voice.slot) voice.tape->set_upstream(c.upstream);
  }
  voices_.push_back(std::move(voice));
}

void Mixer::stop_voice(std::uint64_t id) {
  auto it = std::find_if(voices_.begin(), voices_.end(), [&](const VoiceIn& v) { return v.id == id; });
  if (it == voices_.end()) return;
  VoiceIn voice = std::move(*it);
  *it = std::move(voices_.back());
  voices_.pop_back();

  const Channel* owner = nullptr;
  for (const auto* list : {&current_, &leaving_}) {
    for (const Channel& c : *list) {
      if (owner == nullptr && c.kind == MixSource::Kind::pull && c.slot == voice.slot) owner = &c;
    }
  }
  if (owner != nullptr) {
    if (!owner->sounds()) return retire(std::move(voice.tape));
    Tail tail;
    tail.main_gain = owner->main_level.current();
    for (std::size_t j = 0; j < kSlotMixes; ++j) tail.mix_gain[j] = owner->mix_level[j].current();
    tail.offset = owner->offset;
    voice.tape->stop();
    tail.tape = std::move(voice.tape);
    tails_.push_back(std::move(tail));
    return;
  }
  if (!voice.unclaimed) return retire(std::move(voice.tape));
  Tail tail;
  tail.mix_gain.fill(1.0f);
  voice.tape->stop();
  tail.tape = std::move(voice.tape);
  tails_.push_back(std::move(tail));
}

void Mixer::arm_chains(ArmedChains armed) {
  cancel_armed_chains();
  armed_chains_ = std::move(armed);
}

bool Mixer::armed_chains_now() {
  if (!armed_chains_) return false;
  chains_.follow(std::move(armed_chains_->prepared), std::move(armed_chains_->inserts));
  armed_chains_.reset();
  return true;
}

bool Mixer::armed_chains_ahead() const {
  if (!armed_chains_ || !clock_.clock().locked) return false;
  const double t0 = clock_.clock().time_of(static_cast<double>(position_));
  const double t1 = clock_.clock().time_of(static_cast<double>(position_ + block_));
  return frame_in_block(armed_chains_->at, t0, t1, block_) >= block_;
}

void Mixer::cancel_armed_chains() {
  if (!armed_chains_) return;
  Prepared& p = armed_chains_->prepared;
  // The set's inserts wait with the other retired ones to be handed back.
  // A list short of room for them gives way to the one the set was
  // prepared with, which has room for them all; an insert that still finds
  // none leaves inside the set, never by growing a list here.
  std::vector<InsertBox>& retired = chains_.retired();
  const auto boxes = static_cast<std::size_t>(std::ranges::count_if(
      armed_chains_->inserts, [](const auto& entry) { return static_cast<bool>(entry.second); }));
  if (retired.capacity() - retired.size() < boxes &&
      p.retired.capacity() - p.retired.size() >= retired.size() + boxes) {
    for (InsertBox& box : retired) p.retired.push_back(std::move(box));
    retired.clear();
    std::swap(retired, p.retired);
  }
  for (auto& [tag, box] : armed_chains_->inserts) {
    if (box && retired.size() < retired.capacity()) retired.push_back(std::move(box));
  }
  // The set's structures leave whole, to be freed off the worker.
  called_off_.push_back(Spent{std::move(p.layout), std::move(p.lines), std::move(p.delays), std::move(p.limiters),
                              std::move(p.retired), std::move(armed_chains_->inserts)});
  armed_chains_.reset();
}

std::optional<Channel::Located> Mixer::locate(Channel& c, std::optional<double> t0,
                                              std::optional<double> t1) {
  if (c.kind == MixSource::Kind::clock) return Channel::Located{static_cast<double>(position_), 1.0, false};
  if (c.kind != MixSource::Kind::tape && c.kind != MixSource::Kind::remote) return std::nullopt;
  AudioTape* tape = tape_of(c);
  if (tape == nullptr || !t0 || !tape->clock().locked) return std::nullopt;
  const auto& dll = tape->clock();
  const double p0 = dll.frame_at(*t0 + c.offset);
  const double p1 = dll.frame_at(*t1 + c.offset);
  return Channel::Located{p0, (p1 - p0) / block_, tape->moves() != c.head.moves_seen()};
}

void Mixer::add_everywhere(std::span<const float> src, const Level& main_level,
                           const std::array<Level, kSlotMixes>* mix_levels, Sums& s) {
  if (s.dry_wanted) main_level.add(dry_, src, channels_, s.dry_first);
  main_level.add(main_, src, channels_, s.main_first);
  if (s.local_wanted) main_level.add(local_, src, channels_, s.local_first);
  for (std::size_t j = 0; j < kSlotMixes; ++j) {
    if (!active_[j]) continue;
    const Level& l = mix_levels != nullptr ? (*mix_levels)[j] : main_level;
    if (mix_levels != nullptr && l.target == 0.0f) continue;
    l.add(mixes_[j], src, channels_, s.mix_first[j]);
  }
}

void Mixer::mix_in(Channel& c, bool run_chains, bool dry_wanted, Sums& s) {
  // The sums with weights that hold across the block go together in one
  // pass over the channel's block; the others ramp or glide on their own.
  std::array<SumInto, kSlotMixes + 2> steady;
  std::size_t count = 0;
  const auto sum = [&](const Level& level, std::vector<float>& dst, bool& first, Pan start, Pan now) {
    if (const std::optional<Pan> w = level.steady(channels_, start, now)) {
      steady[count++] = SumInto{dst.data(), w->left, w->right, first};
      first = false;
    } else {
      level.add_weighted(dst, c.buffer, channels_, first, start, now);
    }
  };
  const bool main_on = c.main_level.audible();
  bool any_mix = false;
  for (std::size_t j = 0; j < kSlotMixes; ++j) any_mix = any_mix || (active_[j] && c.mix_level[j].audible());
  if (main_on) {
    if (dry_wanted) c.main_level.add_weighted(dry_, c.buffer, channels_, s.dry_first, c.pan_start, c.pan_now);
    if (run_chains) chains_.run(InsertAt::channel(c.slot), c.buffer);
    sum(c.main_level, main_, s.main_first, c.pan_start, c.pan_now);
  } else if (run_chains && any_mix) {
    chains_.run(InsertAt::channel(c.slot), c.buffer);
  }
  if (main_on || any_mix) {
    for (std::size_t j = 0; j < kSlotMixes; ++j) {
      if (!active_[j] || !c.mix_level[j].audible()) continue;
      sum(c.mix_level[j], mixes_[j], s.mix_first[j], c.mix_pan_start[j], c.mix_pan_now[j]);
    }
  }
  // The local main hears the channel as `main` does, whether or not it is on.
  if (s.local_wanted) sum(c.main_level, local_, s.local_first, c.pan_start, c.pan_now);
  add_into(c.buffer, std::span<const SumInto>(steady.data(), count));
}

// What the channel pass of one block reads by: its times, and how its channels are placed.
struct Mixer::BlockRead {
  std::optional<double> t0, t1;
  bool run_chains = false;
  bool continuous = false;
  double period = 0;
  PlaceLimits limits;
};

// 1. Settle channels that waited for a span.
void Mixer::settle_waiting(std::uint64_t now) {
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (!c.waiting) continue;
      if (c.kind == MixSource::Kind::tape || c.kind == MixSource::Kind::remote) {
        AudioTape* tape = tape_of(c);
        if (tape == nullptr || !tape->holds(block_, c.waiting->pos, c.waiting->step)) continue;
        c.missing = c.missing && now - c.waiting->since > kLateWaitNs;
      }
      c.waiting.reset();
    }
  }
}

// 6. An armed plan lands at its exact frame.
void Mixer::land_armed(std::uint64_t now, std::optional<double> t0, std::optional<double> t1) {
  std::optional<std::uint64_t> h;
  if (t0) {
    const std::uint64_t f = frame_in_block(armed_->at, *t0, *t1, block_);
    if (f < block_) h = f;
  } else if (now >= armed_->at) {
    h = 0;
  }
  if (!h) return;
  Armed taking = std::move(*armed_);
  armed_.reset();
  plan_wait_ = static_cast<std::uint32_t>(*h);
  NamedTapes none;
  install(*taking.mix, none);
  installed_ = std::move(taking.mix);
  set_monitor(std::move(taking.monitor));
  taken_ = taking.at;
}

// 8. Where each channel reads; whether late local data is worth waiting for.
bool Mixer::locate_all(std::optional<double> t0, std::optional<double> t1) {
  bool must_wait = false;
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      c.located.reset();
      c.read_time.reset();
      if (c.leaving && !c.sounds()) continue;
      if (c.kind == MixSource::Kind::pull) {
        if (t0) c.read_time = *t0 + c.offset;
        continue;
      }
      c.located = locate(c, t0, t1);
      if (!c.located) continue;
      if (c.kind == MixSource::Kind::clock) {
        if (t0) c.read_time = *t0;
        continue;
      }
      AudioTape* tape = tape_of(c);
      tape->prefetch(c.located->pos, c.located->step, block_);  // arrives while the others are located
      if (tape->clock().locked) c.read_time = tape->clock().time_of(c.located->pos);
      // Only local tapes hold the block back; a remote is read where its frames are already here.
      if (c.kind == MixSource::Kind::tape && !tape->holds(block_, c.located->pos, c.located->step) &&
          !c.missing && c.sounds() && !c.leaving)
        must_wait = true;
    }
  }
  return must_wait;
}

// 10. Which sums this block needs.
Mixer::Sums Mixer::wanted_sums(bool run_chains) {
  Sums s;
  s.dry_wanted = dry_heard_ && (run_chains || program_ != nullptr);
  s.aux_wanted = !voices_.empty() || !tails_.empty();
  for (const auto* list : {&current_, &leaving_}) {
    for (const Channel& c : *list) {
      if ((c.kind == MixSource::Kind::pull || c.held_out) && c.sounds()) s.aux_wanted = true;
    }
  }
  s.local_wanted = chains_.active(InsertAt::main()) || remote_sounds();
  s.mix_first.fill(true);
  aux_computed_ = s.aux_wanted;
  dry_computed_ = s.dry_wanted;
  local_computed_ = s.local_wanted;
  return s;
}

void ReadMoves::count(const Placement& place, bool fresh, double held, double second) {
  if (place.kind == PlaceKind::none) return;
  const double before = held_before_;
  held_before_ = held;
  // The first read, or one that ran half a second past the tape's end (its
  // sender stopped): the tape starts, or comes back, from here.
  const double at = place.kind == PlaceKind::jump ? place.from_pos : place.pos;
  if (fresh) {
    settled_from_ = place.pos + second;
  } else if (at >= before + second / 2) {
    settled_from_ = before + second;  // its frames go on from the tape's end
  }
  if (place.kind != PlaceKind::jump || place.from_pos < settled_from_) return;
  if (place.pos > place.from_pos) {
    const double skipped = std::min(place.pos, held) - place.from_pos;
    if (skipped > 0) skipped_ += static_cast<std::uint64_t>(std::llround(skipped));
  } else {
    // Only what the read had played of the tape: the frames held before this block.
    const double again = std::min(place.from_pos, before) - place.pos;
    if (again > 0) again_ += static_cast<std::uint64_t>(std::llround(again));
  }
}

void ShortReads::count(bool short_read, std::uint64_t held, std::uint64_t now) {
  if (pending_ > 0 && (held > held_ || !short_read)) {
    if (now - since_ < kStoppedNs) blocks_ += pending_;
    pending_ = 0;
  }
  if (!short_read) return;
  if (pending_ == 0) since_ = now;
  ++pending_;
  held_ = held;
}

// Where a tape channel's head reads this block; `whole` when whole frames are copied.
Placement Mixer::place_read(Channel& c, const Channel::Located& loc, AudioTape& tape, bool is_clock,
                            const PlaceLimits& limits, bool& whole) {
  if (is_clock) {
    // The clock is read exactly at the mixer's position; a moved
    // position crossfades from where the head was.
    if (c.head.playing() && c.head.next() != loc.pos)
      return {PlaceKind::jump, c.head.next(), 1.0, loc.pos, 1.0};
    return {PlaceKind::steady, 0, 0, loc.pos, 1.0};
  }
  const double nominal = tape.clock().rate / rate_;
  Placement place = c.head.place(limits, loc.restart, loc.pos, loc.step, nominal);
  if (place.kind == PlaceKind::jump && !loc.restart && c.head.playing()) ++replacements_;
  // A remote is heard through its second head, which counts its own moves.
  if (!c.heads) c.moves.count(place, !c.head.playing(), static_cast<double>(tape.total()), tape.clock().rate);
  whole = snap_whole(place, nominal);
  return place;
}

// 11. One channel of the channel pass: read, then summed where it is heard.
void Mixer::read_channel(Channel& c, const BlockRead& b, Sums& s) {
  if (c.leaving && !c.sounds()) return;
  c.read = false;
  c.clipped = false;
  if (c.kind == MixSource::Kind::pull) {
    VoiceIn* voice = voice_of(c.slot);
    if (!c.read_time || voice == nullptr) {
      std::fill(c.buffer.begin(), c.buffer.end(), 0.0f);
      return;
    }
    voice->tape->read(c.buffer, *c.read_time, b.period);
    c.read = true;
    mix_in(c, b.run_chains, s.dry_wanted, s);
    return;
  }
  if (c.heads) read_remote_heads(c, b.t0, b.t1, b.continuous, b.run_chains, s.mix_first);
  if (c.deep && deep_depth_ > 0) read_deep(c, b.continuous, b.limits);
  if (!c.located) {
    std::fill(c.buffer.begin(), c.buffer.end(), 0.0f);
    return;
  }
  const Channel::Located loc = *c.located;
  const bool is_clock = c.kind == MixSource::Kind::clock;
  AudioTape& tape = is_clock ? clock_ : *tape_of(c);

  // Clip spans that reach into this read.
  const auto end = static_cast<std::uint64_t>(std::max(0.0, std::ceil(loc.step * block_ + loc.pos)));
  if (c.clip.count > 0) {
    c.clipped = c.clip.spans[0].first < end;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < c.clip.count; ++i) {
      if (c.clip.spans[i].last >= end) c.clip.spans[keep++] = c.clip.spans[i];
    }
    c.clip.count = keep;
  }

  bool whole = false;  // whole frames at unity step: copied, not interpolated
  const Placement place = place_read(c, loc, tape, is_clock, b.limits, whole);
  auto r = c.head.read_into(tape, place, is_clock || whole, b.continuous, plan_wait_, c.buffer);
  if (c.heads) r.sounding = soften(c.heads->first, c.buffer, tape, place, whole, r.sounding);
  c.read = true;
  if (!is_clock) {
    if (!r.complete) {
      c.missing = true;
      ++underruns_;
      if (c.had_data) c.shorts.count(true, tape.total(), *due_instant_);
      if (!c.waiting) c.waiting = Channel::Waiting{loc.pos, loc.step, *due_instant_};
    } else {
      c.shorts.count(false, tape.total(), *due_instant_);
      c.missing = false;
      c.waiting.reset();
      c.had_data = true;
    }
  }
  if (!r.sounding) return;
  if (s.aux_wanted && c.aux_level.audible()) c.aux_level.add(aux_, c.buffer, channels_, s.aux_first);
  if (c.heads) {
    // Heard through the second head after the program delay (below).
    if (s.dry_wanted && c.main_level.audible())
      c.main_level.add_weighted(dry_, c.buffer, channels_, s.dry_first, c.pan_start, c.pan_now);
    return;
  }
  mix_in(c, b.run_chains, s.dry_wanted, s);
}

// 12. Replay voices: unclaimed ones at unity, stopped ones ringing out.
void Mixer::mix_voices(std::optional<double> t0, double period, Sums& s) {
  static const Level kUnity{1.0f, 1.0f, 0, 0, 0};
  if (t0) {
    for (VoiceIn& v : voices_) {
      if (!v.unclaimed || claimed(v.slot)) continue;
      v.tape->read(voice_scratch_, *t0, period);
      add_everywhere(voice_scratch_, kUnity, nullptr, s);
    }
  }
  for (std::size_t i = 0; i < tails_.size();) {
    Tail& tail = tails_[i];
    if (t0) {
      tail.tape->read(voice_scratch_, *t0 + tail.offset, period);
      const Level main_level{tail.main_gain, tail.main_gain, 0, 0, 0};
      std::array<Level, kSlotMixes> mix_levels;
      for (std::size_t j = 0; j < kSlotMixes; ++j)
        mix_levels[j] = Level{tail.mix_gain[j], tail.mix_gain[j], 0, 0, 0};
      add_everywhere(voice_scratch_, main_level, &mix_levels, s);
      if (!tail.tape->done()) {
        ++i;
        continue;
      }
    }
    if (retired_sources_.size() == retired_sources_.capacity()) {
      ++i;  // no room to hand it back yet: it stays until there is
      continue;
    }
    retired_sources_.push_back(std::move(tail.tape));
    if (i + 1 != tails_.size()) tail = std::move(tails_.back());
    tails_.pop_back();
  }
}

// 13. Sums nobody wrote are silence.
void Mixer::silence_unwritten(const Sums& s) {
  auto zero_if = [](std::vector<float>& v, bool unwritten) {
    if (unwritten) std::fill(v.begin(), v.end(), 0.0f);
  };
  zero_if(main_, s.main_first);
  zero_if(local_, s.local_wanted && s.local_first);
  for (std::size_t j = 0; j < kSlotMixes; ++j) zero_if(mixes_[j], active_[j] && s.mix_first[j]);
  zero_if(aux_, s.aux_wanted && s.aux_first);
  zero_if(dry_, s.dry_wanted && s.dry_first);
}

// 16. Ramps and pan glides move on, except for channels not yet started.
void Mixer::advance_ramps() {
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (c.read) c.not_started = false;
      if ((c.not_started && !c.leaving) || c.settled) continue;
      c.pan_start = c.pan_now;
      c.mix_pan_start = c.mix_pan_now;
      c.main_level.advance(block_);
      c.aux_level.advance(block_);
      for (Level& l : c.mix_level) l.advance(block_);
      // With no ramp left and no wait, a later advance changes nothing.
      const auto still = [](const Level& l) { return l.remaining == 0 && l.wait == 0; };
      c.settled = still(c.main_level) && still(c.aux_level) && std::all_of(c.mix_level.begin(), c.mix_level.end(), still);
    }
  }
  if (program_) program_->advance(block_);
}

// 17. The block is done: the position moves on, the next block's host time is
// stamped, and a lead move held back by a splice is tried again.
void Mixer::finish_block(std::uint64_t now, std::optional<double> t1) {
  ran_ = true;
  last_instant_ = now;
  if (clock_.clock().locked)
    due_host_ = ovanti_base::saturate_round<std::uint64_t>(
        clock_.clock().time_of(static_cast<double>(position_ + lead_)));
  else
    due_host_.reset();
  position_ += block_;
  due_instant_.reset();
  if (t1)
    last_t1_ = ovanti_base::saturate_round<std::uint64_t>(*t1);
  else
    last_t1_.reset();
  plan_wait_ = 0;
  if (wanted_lead_) {
    const Channel* clock = first_clock();
    if (clock == nullptr || !clock->head.splicing()) move_primary(*wanted_lead_);
  }
}

bool Mixer::poll(std::uint64_t now) {
  now_ = now;
  settle_waiting(now);

  // 2. Channels are timed again; a lead that changed moves the clock channel.
  const std::uint64_t lead = retime();
  if (lead != lead_ && (!wanted_lead_ || *wanted_lead_ != lead)) move_primary(lead);

  // 3. The due test.
  const std::uint64_t written = clock_.total();
  if (written > clock_.frames()) position_ = std::max<std::uint64_t>(position_, written - clock_.frames());
  if (written < position_ + block_ + lead_) {
    due_instant_.reset();
    return false;
  }
  // 4. The block is due: the wait for late data counts from here.
  if (!due_instant_) due_instant_ = now;

  // 5. The block's clock.
  BlockRead b;
  if (clock_.clock().locked) {
    b.t0 = clock_.clock().time_of(static_cast<double>(position_));
    b.t1 = clock_.clock().time_of(static_cast<double>(position_ + block_));
  }
  const std::optional<double> t0 = b.t0, t1 = b.t1;

  if (armed_) land_armed(now, t0, t1);
  // 7. Armed chains take effect at the start of the block they fall in.
  if (armed_chains_) {
    const bool due =
        t0 ? frame_in_block(armed_chains_->at, *t0, *t1, block_) < block_ : now >= armed_chains_->at;
    if (due) armed_chains_now();
  }

  const bool must_wait = locate_all(t0, t1);
  // 9. Late local data is waited for, up to `kLateWaitNs` after the block fell due.
  if (must_wait && now - *due_instant_ < kLateWaitNs) return false;

  b.run_chains = chains_.busy();
  Sums s = wanted_sums(b.run_chains);
  b.continuous = ran_ && last_instant_ && now - *last_instant_ < kContinuousNs;
  b.period = t0 ? (*t1 - *t0) / block_ : 0.0;
  b.limits = PlaceLimits{rate_ * 0.002, static_cast<double>(rate_), 0.001};

  // 11. The channel pass.
  for (auto* list : {&current_, &leaving_})
    for (Channel& c : *list) read_channel(c, b, s);

  mix_voices(t0, b.period, s);
  silence_unwritten(s);
  delay_local_and_add_remotes(b.continuous);

  // 14. Mix chains: inserts, limiter, delay.
  if (b.run_chains) {
    chains_.run(InsertAt::main(), main_);
    for (std::size_t j = 0; j < kSlotMixes; ++j) {
      if (active_[j]) chains_.run(InsertAt::mix(j), mixes_[j]);
    }
  }
  chains_.end_block();

  // 15. Lingering monitor entries end after their second.
  if (linger_left_ > 0) {
    linger_left_ -= std::min<std::uint64_t>(linger_left_, block_);
    if (linger_left_ == 0) {
      linger_.fill(false);
      monitor_gains();  // the entries themselves are dropped at the next monitor change
    }
  }

  advance_ramps();
  finish_block(now, t1);
  return true;
}

}  // namespace ovanti_mix
