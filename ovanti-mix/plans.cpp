// The mixer's plan changes: installing a mix plan (channels kept, made or
// let go of, their gains and offsets), the monitor plan and its lingering
// entries, the lead the channels need, and what the hub loop hands over.
#include <algorithm>
#include <cmath>

#include "ovanti-mix/core.hpp"

namespace ovanti_mix {
namespace {

MixInput clock_input(bool audible) {
  MixInput in;
  in.source = MixSource::clock();
  in.slot = kDefaultClockSlot;
  in.gain = 1.0f;
  in.main = audible;
  in.muted = !audible;
  return in;
}

}  // namespace

std::vector<AudioTape> Mixer::set_plan(const MixPlan& plan, NamedTapes tapes) {
  const std::size_t before = retired_tapes_.size();
  install(plan, tapes);
  std::vector<AudioTape> retired;
  for (std::size_t i = before; i < retired_tapes_.size(); ++i) retired.push_back(std::move(retired_tapes_[i].second));
  retired_tapes_.erase(retired_tapes_.begin() + static_cast<std::ptrdiff_t>(before), retired_tapes_.end());
  return retired;
}

void Mixer::equip(Channel& c, const ovanti_tape::Read& spec, const Shape& shape) {
  if (c.kind != MixSource::Kind::remote) return;
  if (!c.heads) c.heads = std::make_unique<RemoteHeads>(spec, shape.block, shape.channels, shape.rate);
  if (!c.deep) {
    const std::size_t per_second = (std::size_t{shape.rate} + shape.block - 1) / shape.block;
    c.deep = std::make_unique<Deep>(spec, shape.block, shape.channels, per_second);
  }
}

void Mixer::make_channels(const MixPlan& plan, const Shape& shape, std::vector<Channel>& out,
                          const MixPlan* before) {
  if (shape.rate == 0 || shape.channels == 0 || shape.block == 0) return;
  const ovanti_tape::Read spec{plan.delay, Duration::zero(), Duration::from_secs(5), true};
  auto has_clock = [](const MixPlan& p) {
    return std::any_of(p.inputs.begin(), p.inputs.end(),
                       [](const MixInput& in) { return in.source.kind == MixSource::Kind::clock; });
  };
  // Compared place by place, an input kept never counts twice against one
  // channel, as two inputs of one slot and kind would by search.
  auto kept = [&](std::size_t i) {
    if (before == nullptr || i >= before->inputs.size()) return false;
    const MixInput& was = before->inputs[i];
    const MixInput& in = plan.inputs[i];
    return was.source == in.source && was.slot == in.slot;
  };
  if (!has_clock(plan) && (before == nullptr || has_clock(*before)))
    out.emplace_back(clock_input(plan.inputs.empty()), spec, shape.block, shape.channels);
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    if (kept(i)) continue;
    equip(out.emplace_back(plan.inputs[i], spec, shape.block, shape.channels), spec, shape);
  }
}

Channel Mixer::make_channel(const MixInput& input) {
  for (std::size_t i = 0; i < stock_.size(); ++i) {
    Channel& made = stock_[i];
    if (made.kind != input.source.kind || made.name != input.source.name) continue;
    Channel c = std::move(made);
    if (i + 1 != stock_.size()) made = std::move(stock_.back());
    stock_.pop_back();
    c.follow(input, spec_);
    c.pan_start = c.pan_now;
    c.exempt = input.source.kind != MixSource::Kind::tape || input.clips_unwatched;
    return c;
  }
  return Channel(input, spec_, block_, channels_);
}

namespace {

bool serves(const Channel& c, const MixInput& in) {
  if (c.taken || c.kind != in.source.kind) return false;
  switch (in.source.kind) {
    case MixSource::Kind::tape:
    case MixSource::Kind::remote:
      return c.name == in.source.name;
    case MixSource::Kind::clock:
    case MixSource::Kind::pull:
      return true;
  }
  return false;
}

}  // namespace

std::size_t Mixer::place_of(const Channel& c) const {
  const Channel* p = &c;
  if (!current_.empty() && p >= current_.data() && p < current_.data() + current_.size())
    return static_cast<std::size_t>(p - current_.data());
  return current_.size() + static_cast<std::size_t>(p - leaving_.data());
}

Channel* Mixer::serving(std::int32_t slot, const MixInput& in) {
  auto at = [&](std::uint32_t order) -> Channel& {
    return order < current_.size() ? current_[order] : leaving_[order - current_.size()];
  };
  if (by_slot_.size() != current_.size() + leaving_.size()) {
    for (auto* list : {&current_, &leaving_})
      for (Channel& c : *list)
        if (c.slot == slot && serves(c, in)) return &c;
    return nullptr;
  }
  for (auto it = std::lower_bound(by_slot_.begin(), by_slot_.end(), BySlot{slot, 0});
       it != by_slot_.end() && it->slot == slot; ++it)
    if (Channel& c = at(it->order); serves(c, in)) return &c;
  return nullptr;
}

void Mixer::install(const MixPlan& plan, NamedTapes& tapes) {
  let_go(std::move(installed_));
  const std::uint32_t ramp = ramp_frames();

  // 1. There is always a clock channel, heard only when the plan is empty.
  const bool has_clock = std::any_of(plan.inputs.begin(), plan.inputs.end(), [](const MixInput& in) {
    return in.source.kind == MixSource::Kind::clock;
  });
  const MixInput first_clock = clock_input(plan.inputs.empty());
  const std::size_t added = has_clock ? 0 : 1;
  clock_added_ = added;
  const std::size_t count = plan.inputs.size() + added;
  auto input = [&](std::size_t i) -> const MixInput& { return i < added ? first_clock : plan.inputs[i - added]; };

  // 2. A tape of a known name replaces the old one, and its readers start over on it.
  for (auto& [name, tape] : tapes) {
    AudioTape* old = tape_named(name);
    if (old == nullptr) {
      tapes_.emplace_back(std::move(name), std::move(tape));
      continue;
    }
    // The name given leaves with the old tape: what stays in `tapes` owns nothing.
    retired_tapes_.emplace_back(std::move(name), std::move(*old));
    *old = std::move(tape);
    const std::string& named = retired_tapes_.back().first;
    for (auto* list : {&current_, &leaving_}) {
      for (Channel& c : *list) {
        if (c.kind != MixSource::Kind::tape || c.name != named) continue;
        c.head.unplace();
        c.head.set_spec(spec_);
        c.clip = {};
      }
    }
  }

  // 3. Every channel reads at the plan's delay, less its upstream lateness, 5 s at most.
  spec_ = ovanti_tape::Read{plan.delay, Duration::zero(), Duration::from_secs(5), true};

  // 4–5. Continuing channels keep their records, taken in order from the
  // channels in force, then the leaving ones; new ones are made (ahead).
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) c.taken = false;
  }
  // A plan change finds a continuing channel by its slot: the channels are
  // indexed once, sorted in place. The index never grows on this thread: a
  // setup past its room is scanned instead.
  by_slot_.clear();
  const std::size_t held = current_.size() + leaving_.size();
  if (held <= by_slot_.capacity()) {
    std::uint32_t order = 0;
    for (auto* list : {&current_, &leaving_})
      for (const Channel& c : *list) by_slot_.push_back({c.slot, order++});
    std::sort(by_slot_.begin(), by_slot_.end());
  }
  for (std::size_t i = 0; i < count; ++i) {
    const MixInput& in = input(i);
    Channel* match = serving(in.slot, in);
    // A clock channel also continues the one the mixer made on its own.
    if (in.source.kind == MixSource::Kind::clock) {
      Channel* made = in.slot == kDefaultClockSlot ? nullptr : serving(kDefaultClockSlot, in);
      if (match == nullptr || (made != nullptr && place_of(*made) < place_of(*match))) match = made;
    }
    if (match == nullptr) {
      next_current_.push_back(make_channel(in));
    } else {
      match->taken = true;
      next_current_.push_back(std::move(*match));
      next_current_.back().taken = false;
      next_current_.back().follow(in, spec_);
    }
    Channel& c = next_current_.back();
    equip(c, spec_, shape());
    c.retarget(ramp, plan_wait_);
  }

  // 6. The rest fade out; those already silent are let go.
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (c.taken) continue;
      c.leaving = true;
      c.retarget(ramp, plan_wait_);
      (c.sounds() ? next_leaving_ : spent_).push_back(std::move(c));
    }
  }
  current_.clear();  // what is left there was moved out
  leaving_.clear();
  std::swap(current_, next_current_);
  std::swap(leaving_, next_leaving_);

  // Channels made ahead for the armed plan wait for it; the others are let go.
  auto armed_reads = [&](const Channel& c) {
    if (!armed_ || !armed_->mix) return false;
    return std::any_of(armed_->mix->inputs.begin(), armed_->mix->inputs.end(), [&](const MixInput& in) {
      return in.source.kind == c.kind && in.source.name == c.name;
    });
  };
  for (std::size_t i = 0; i < stock_.size();) {
    if (armed_reads(stock_[i])) {
      ++i;
      continue;
    }
    spent_.push_back(std::move(stock_[i]));
    if (i + 1 != stock_.size()) stock_[i] = std::move(stock_.back());
    stock_.pop_back();
  }

  // 7. The monitor sums' gains and pans follow the new channel list.
  monitor_gains();

  // 8. Tapes nobody reads any more, unless the armed plan names them.
  auto read_by_any = [&](const std::string& name, MixSource::Kind kind) {
    for (const auto* list : {&current_, &leaving_}) {
      for (const Channel& c : *list) {
        if (c.kind == kind && c.name == name) return true;
      }
    }
    if (armed_ && armed_->mix) {
      for (const MixInput& in : armed_->mix->inputs) {
        if (in.source.kind == kind && in.source.name == name) return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < tapes_.size();) {
    if (read_by_any(tapes_[i].first, MixSource::Kind::tape)) {
      ++i;
      continue;
    }
    // Moved out whole, the entry left behind owns nothing, and the erase's
    // moves down the list free nothing either.
    retired_tapes_.push_back(std::move(tapes_[i]));
    tapes_.erase(tapes_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (std::size_t i = 0; i < remotes_.size();) {
    if (read_by_any(remotes_[i].first, MixSource::Kind::remote)) {
      ++i;
      continue;
    }
    retired_remotes_.push_back(std::move(remotes_[i]));
    remotes_.erase(remotes_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  index_sources();

  // 9. Each source learns how late it already is.
  for (const Channel& c : current_) {
    if (c.kind == MixSource::Kind::remote) continue;
    if (const auto* up = upstream_of(c)) const_cast<ovanti_tape::Upstream*>(up)->set(c.upstream);
  }

  // 10. Channels are timed against the clock channel, whose lead moves to match.
  move_primary(retime());
}

void Mixer::set_monitor(const MonitorPlan& plan) {
  set_monitor(std::make_shared<const MonitorPlan>(plan));
}

bool Mixer::monitor_changes(const MonitorPlan* plan) const {
  // The plan is compared with what it sent last, not with entries still lingering.
  const std::vector<MonitorEntry>& fresh = (plan != nullptr ? plan : no_monitor_.get())->entries;
  return fresh.size() != lingering_from_ ||
         !std::equal(fresh.begin(), fresh.end(), entries_.begin(),
                     [](const MonitorEntry& a, const MonitorEntry* b) { return a == *b; });
}

void Mixer::set_monitor(std::shared_ptr<const MonitorPlan> plan) {
  if (!plan) plan = no_monitor_;
  if (!monitor_changes(plan.get())) {
    let_go(std::move(plan));  // an armed plan's may be its last reference
    return;
  }
  const std::vector<MonitorEntry>& fresh = plan->entries;
  // The new plan holds the sends as they stand.
  sends_size_ = 0;
  // The entries point into the plans kept here; the lists are swapped, not
  // made, so that a change allocates nothing.
  std::swap(entries_, old_entries_);
  std::swap(monitors_, old_monitors_);
  entries_.clear();
  monitors_.clear();
  old_entries_.resize(linger_left_ > 0 ? old_entries_.size() : lingering_from_);
  monitors_.push_back(std::move(plan));
  for (const MonitorEntry& e : fresh) entries_.push_back(&e);
  lingering_from_ = entries_.size();
  linger_.fill(false);
  if (ran_) {
    for (const MonitorEntry* old : old_entries_) {
      const auto serves = [&](const MonitorEntry* e) {
        if (e->mix == old->mix) return true;
        if (old->sum && e->sum) return e->sum->mix_slot == old->sum->mix_slot;
        return !old->sum && !e->sum;
      };
      if (std::any_of(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(lingering_from_),
                      serves))
        continue;
      if (old->sum && old->sum->mix_slot >= kSlotMixes) continue;
      // The plan that holds the entry stays while it lingers.
      const auto holds = [&](const std::shared_ptr<const MonitorPlan>& p) {
        return !p->entries.empty() && old >= p->entries.data() && old < p->entries.data() + p->entries.size();
      };
      const auto owner = std::find_if(old_monitors_.begin(), old_monitors_.end(), holds);
      if (owner == old_monitors_.end()) continue;
      if (std::none_of(monitors_.begin(), monitors_.end(), holds)) {
        // Past the room kept for plans, an entry stops lingering rather than allocate.
        if (monitors_.size() == monitors_.capacity()) continue;
        monitors_.push_back(*owner);
      }
      linger_[old->sum ? old->sum->mix_slot + 1 : 0] = true;
      entries_.push_back(old);
    }
  }
  old_entries_.clear();
  for (auto& old : old_monitors_) let_go(std::move(old));
  old_monitors_.clear();
  linger_left_ = entries_.size() > lingering_from_ ? rate_ : 0;
  monitor_gains();
}

bool Mixer::set_value(const ValueEdit& edit) {
  if (edit.param == ValueEdit::Param::send) return send_value(edit);
  // The channels in force stand in the plan's order, behind the clock
  // channel the mixer adds to a plan without one.
  const std::size_t at = clock_added_ + edit.place;
  if (at >= current_.size() || current_[at].slot != edit.slot) return false;
  Channel& c = current_[at];
  if (edit.param == ValueEdit::Param::gain) {
    c.gain = edit.value;
    c.retarget(ramp_frames(), plan_wait_);
  } else {
    c.pan_now = pan_weights(edit.value);  // from the block-start weights, the pan glides
    c.settled = false;
  }
  return true;
}

bool Mixer::send_value(const ValueEdit& edit) {
  if (sends_stale_ || edit.mix >= kSlotMixes || !active_[edit.mix]) return false;
  const auto end = sends_.begin() + static_cast<std::ptrdiff_t>(sends_size_);
  auto at = std::find_if(sends_.begin(), end,
                         [&](const ValueEdit& e) { return e.mix == edit.mix && e.slot == edit.slot; });
  if (at == end) {
    if (sends_size_ == sends_.size()) return false;
    ++sends_size_;
  }
  *at = edit;
  const std::uint32_t ramp = ramp_frames();
  for (Channel& c : current_) {
    if (c.slot != edit.slot) continue;
    c.mix_gain[edit.mix] = edit.value;
    c.retarget(ramp, plan_wait_);
  }
  return true;
}

void Mixer::follow_sends(std::uint64_t handed) {
  if (handed == sends_handed_) return;
  sends_handed_ = handed;
  sends_stale_ = false;
  if (sends_size_ == 0) return;
  sends_size_ = 0;
  monitor_gains();
}

void Mixer::drop_sends() {
  if (sends_size_ == 0) return;
  sends_size_ = 0;
  monitor_gains();
}

void Mixer::monitor_gains() {
  active_.fill(false);
  apart_.fill(false);
  const std::size_t live = linger_left_ > 0 ? entries_.size() : lingering_from_;
  for (std::size_t e = 0; e < live; ++e) {
    const auto& sum = entries_[e]->sum;
    if (!sum || sum->mix_slot >= kSlotMixes) continue;
    active_[sum->mix_slot] = true;
    apart_[sum->mix_slot] = sum->apart;
  }
  const std::uint32_t ramp = ramp_frames();
  for (Channel& c : current_) {
    c.mix_gain.fill(0.0f);
    for (std::size_t e = 0; e < live; ++e) {
      const auto& sum = entries_[e]->sum;
      if (!sum || sum->mix_slot >= kSlotMixes) continue;
      const std::size_t j = sum->mix_slot;
      for (const auto& [slot, g] : sum->gains) {
        if (slot == c.slot) c.mix_gain[j] = g;
      }
      c.mix_pan_now[j] = Pan{};
      for (const auto& [slot, p] : sum->pans) {
        if (slot == c.slot) c.mix_pan_now[j] = pan_weights(p);
      }
    }
    for (std::size_t i = 0; i < sends_size_; ++i) {
      if (sends_[i].slot == c.slot) c.mix_gain[sends_[i].mix] = sends_[i].value;
    }
  }
  remote_taps();
  for (Channel& c : current_) c.retarget(ramp, plan_wait_);
  make_program_lines();
}

std::uint64_t Mixer::retime() {
  auto wait_of = [&](const Channel& c) {
    if (c.kind == MixSource::Kind::remote) return remote_wait(c, spec_.delay);
    // Channels of one source share its tape, each late by its own offset and
    // plug-in chain: the tape's cell holds only the last of them.
    if (c.kind == MixSource::Kind::tape) return spec_.wait(c.upstream);
    const ovanti_tape::Upstream* up = upstream_of(c);
    return spec_.wait(up != nullptr ? up->get() : c.upstream);
  };
  const Channel* clock = nullptr;
  for (const Channel& c : current_) {
    if (c.kind == MixSource::Kind::clock) {
      clock = &c;
      break;
    }
  }
  const double primary = clock != nullptr ? wait_of(*clock).as_nanos_f64() : 0.0;
  for (Channel& c : current_) c.offset = primary - wait_of(c).as_nanos_f64();
  retime_remotes(primary);
  const double lead = std::min(primary * rate_ / 1e9, 5.0 * rate_);
  return static_cast<std::uint64_t>(std::llround(lead));
}

void Mixer::move_primary(std::uint64_t lead) {
  wanted_lead_.reset();
  if (lead == lead_) return;
  const bool running = ran_ && last_instant_ && now_ - *last_instant_ < kContinuousNs;
  if (running) {
    Channel* clock = first_clock();
    if (clock != nullptr && clock->head.splicing()) {
      wanted_lead_ = lead;
      return;
    }
    // The clock channel crossfades from where it was: its next read sees the
    // jump in position (see `locate`).
    position_ = lead_ > lead ? position_ + (lead_ - lead)
                             : (position_ > lead - lead_ ? position_ - (lead - lead_) : 0);
  } else if (lead < lead_) {
    const std::uint64_t written = clock_.total();
    const std::uint64_t floor = written > lead + block_ ? written - lead - block_ : 0;
    position_ = std::min(std::max(position_, floor), position_ + (lead_ - lead));
  }
  lead_ = lead;
}

void Mixer::follow(const std::shared_ptr<const MixPlan>& mix, const std::shared_ptr<const MonitorPlan>& monitor,
                   std::optional<Armed> armed, NamedTapes& tapes, std::uint64_t now) {
  now_ = now;
  // The plans handed over stay held by the link through this call, so the
  // copies made here are never the last; what the mixer held before may be,
  // and goes to `let_go_`.
  std::shared_ptr<const MixPlan> plan = mix;
  const std::shared_ptr<const MonitorPlan>* mon = &monitor;
  const bool same_armed = armed && armed_ && armed->mix == armed_->mix && armed->monitor == armed_->monitor;
  if (!same_armed) let_go(armed_);
  if (armed) {
    const bool due = last_t1_ ? *last_t1_ >= armed->at : now >= armed->at;
    if (due) {
      armed_.reset();
      plan = armed->mix;
      mon = &armed->monitor;
      // The switch's monitor plan holds its own sends, whatever came before.
      sends_stale_ = true;
      drop_sends();
    } else {
      armed_ = std::move(armed);
    }
  } else {
    armed_.reset();
  }
  // The worker calls this on every sync; the plan it installed last is not
  // installed again.
  if (!plan || plan != installed_ || !tapes.empty()) {
    static const MixPlan kEmpty;
    install(plan ? *plan : kEmpty, tapes);
    installed_ = std::move(plan);
  }
  if (monitor_changes(mon->get())) set_monitor(*mon);
}

}  // namespace ovanti_mix
