#include "ovanti-mix/link.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "ovanti-time/recent.hpp"

namespace ovanti_mix {

void MixStatus::copy(const Mixer& mixer, std::uint64_t stamp_us) {
  underruns_.store(mixer.underruns(), std::memory_order_relaxed);
  replacements_.store(mixer.replacements(), std::memory_order_relaxed);
  const Program* program = mixer.program_delay();
  const std::uint32_t rate = mixer.shape().rate;
  program_ms_.store(program && rate != 0 ? 1000.0 * static_cast<double>(program->delay()) / rate : 0.0,
                    std::memory_order_relaxed);
  places_.next_round();
  for (const Channel& c : mixer.channels()) {
    // The mixer's own clock channel (a negative slot) is nobody's to list.
    if (c.slot < 0) continue;
    const auto at = places_.place(static_cast<std::uint32_t>(c.slot), [this](std::size_t i) {
      channels_[i].underruns.store(0, std::memory_order_relaxed);
      channels_[i].since_us.store(0, std::memory_order_relaxed);
      channels_[i].skipped.store(0, std::memory_order_relaxed);
      channels_[i].again.store(0, std::memory_order_relaxed);
      channels_[i].moved_us.store(0, std::memory_order_relaxed);
    });
    if (!at) continue;
    Entry& e = channels_[*at];
    const std::uint64_t before = e.underruns.exchange(c.shorts.blocks(), std::memory_order_relaxed);
    if (c.shorts.blocks() > before) e.since_us.store(stamp_us, std::memory_order_relaxed);
    const std::uint64_t skipped = e.skipped.exchange(c.moves.skipped(), std::memory_order_relaxed);
    const std::uint64_t again = e.again.exchange(c.moves.again(), std::memory_order_relaxed);
    if (c.moves.skipped() > skipped || c.moves.again() > again)
      e.moved_us.store(stamp_us, std::memory_order_relaxed);
  }
}

MixStatus::ChannelStatus MixStatus::Entry::read() const {
  return {underruns.load(std::memory_order_relaxed), since_us.load(std::memory_order_relaxed),
          skipped.load(std::memory_order_relaxed), again.load(std::memory_order_relaxed),
          moved_us.load(std::memory_order_relaxed)};
}

std::optional<MixStatus::ChannelStatus> MixStatus::channel(std::int32_t slot) const {
  if (slot < 0) return std::nullopt;
  return places_.read(static_cast<std::uint32_t>(slot), [this](std::size_t i) { return channels_[i].read(); });
}

template <typename Take>
void MixStatus::each_channel(Take take) const {
  for (std::size_t i = 0; i < kChannels; ++i) {
    const auto held = places_.read_at(i, [this](std::size_t at) { return channels_[at].read(); });
    if (held) take(static_cast<std::int32_t>(held->first), held->second);
  }
}

std::vector<std::pair<std::int32_t, std::uint64_t>> MixStatus::recent(std::uint64_t now_us,
                                                                      std::uint64_t window_us) const {
  std::vector<std::pair<std::int32_t, std::uint64_t>> out;
  each_channel([&](std::int32_t slot, const ChannelStatus& e) {
    if (e.underruns != 0 && ovanti_time::recent::lately(e.since_us, now_us, window_us))
      out.emplace_back(slot, e.underruns);
  });
  return out;
}

std::vector<MixStatus::Moved> MixStatus::moved(std::uint64_t now_us, std::uint64_t window_us) const {
  std::vector<Moved> out;
  each_channel([&](std::int32_t slot, const ChannelStatus& e) {
    if ((e.skipped != 0 || e.again != 0) && ovanti_time::recent::lately(e.moved_us, now_us, window_us))
      out.push_back({slot, e.skipped, e.again});
  });
  return out;
}

AudioLink::AudioLink(std::uint32_t rate, std::uint32_t channels, std::function<std::uint64_t()> host_now)
    : rate_(rate == 0 ? 48000 : rate),
      channels_(channels == 0 ? 1 : channels),
      host_now_(std::move(host_now)) {
  reserve_room(64, 64, 4);
  // The plans come back a few at a time and are freed at every hand-over.
  (*plans_back_.grab(true))->reserve(64);
  // A plan in force, one armed, the mixer's and the ones on their way back.
  spare_mixes_.reserve(8);
}

void AudioLink::advance_and_wake(bool wake) {
  if (!wake) return;
  wake_.store(1, std::memory_order_release);
  // Called under the lock rather than copied out: a copy of a callable that
  // holds a pointer is an allocation on every hand-over.
  std::lock_guard lock(wake_lock_);
  if (wake_fn_) wake_fn_();
}

void AudioLink::on_wake(std::function<void()> wake) {
  std::lock_guard lock(wake_lock_);
  if (!wake_fn_) wake_fn_ = std::move(wake);
}

void AudioLink::make_room(Room& room, std::size_t tapes, std::size_t remotes) {
  const Held& h = room.held;
  room.spent.clear();  // the channels the mixer let go of are freed here
  const std::size_t records = h.records + room.made.size();
  // At the sync the channels not taken yet join those made now.
  room.made.reserve(room.made.size() + h.stock);
  room.spent.reserve(std::max(records, h.list_room));
  // A list short of `need` is made anew, with room to spare; one the mixer
  // gave back (no longer than its own) is freed.
  auto ensure = [](auto& list, std::size_t held_room, std::size_t need) {
    using List = std::remove_reference_t<decltype(list)>;
    if (need > held_room) {
      if (list.capacity() < need) {
        list = List{};
        list.reserve(2 * need);
      }
    } else if (list.capacity() <= held_room) {
      list = List{};
    }
  };
  for (auto& list : room.lists) ensure(list, h.list_room, records);
  ensure(room.tapes, h.tape_room, h.tapes + tapes);
  ensure(room.retired_tapes, h.tape_room, h.tapes + tapes);
  ensure(room.remotes, h.remote_room, h.remotes + remotes);
  ensure(room.retired_remotes, h.remote_room, h.remotes + remotes);
  // The first remote brings the program delay.
  if (remotes > 0 && !h.program && !room.program && h.shape.rate != 0)
    room.program = std::make_unique<Program>(5 * h.shape.rate, h.shape.block, h.shape.channels);
}

void AudioLink::make_lines(Room& room, std::initializer_list<const MonitorPlan*> plans) {
  const Held& h = room.held;
  if (!h.program && !room.program) return;
  std::uint32_t wanted = 0;
  for (const MonitorPlan* plan : plans) {
    if (plan == nullptr) continue;
    for (const MonitorEntry& e : plan->entries) {
      if (e.sum && !e.sum->apart && e.sum->mix_slot < kSlotMixes) wanted |= 1u << e.sum->mix_slot;
    }
  }
  if (h.program) wanted &= ~h.lines;
  const auto need = static_cast<std::size_t>(std::popcount(wanted));
  const std::size_t samples = Program::line_samples(5 * h.shape.rate, h.shape.block, h.shape.channels);
  for (std::size_t have = h.spare_lines + room.lines.size(); have < need; ++have)
    room.lines.emplace_back(samples, 0.0f);
}

bool AudioLink::free_plans_back(bool block) {
  auto list = plans_back_.grab(block);
  if (!list) return false;
  (*list)->clear();
  return true;
}

bool AudioLink::hand_mix(const MixPlan& plan, bool block) {
  (void)free_plans_back(block);
  auto armed = armed_.grab(block);
  if (!armed) return false;
  // The channels the plan adds to the one it follows are made here, off the worker.
  auto made = [&](const MixPlan* before) {
    auto room = room_.grab(block);
    if (!room) return false;
    Mixer::make_channels(plan, (*room)->held.shape, (*room)->made, before);
    make_room(**room, 0, 0);
    return true;
  };
  if (auto& a = **armed; a && due(a->at)) {
    // The new plan belongs to the switch the mixer plays or is about to.
    if (*a->mix == plan) return true;
    if (!made(a->mix.get())) return false;
    a->mix = shared_mix(plan);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    armed.reset();
    advance_and_wake(true);
    return true;
  }
  auto current = mix_.grab(block);
  if (!current) return false;
  armed.reset();
  // A plan in force whose values moved since is handed over even when equal.
  if (**current && !valued_ && ***current == plan) return true;
  if (!made((*current)->get())) return false;
  **current = shared_mix(plan);
  ++mix_handed_;
  valued_ = false;
  changes_.fetch_add(1, std::memory_order_acq_rel);
  current.reset();
  advance_and_wake(true);
  return true;
}

bool AudioLink::hand_monitor(const MonitorPlan& plan, bool block) {
  (void)free_plans_back(block);
  auto armed = armed_.grab(block);
  if (!armed) return false;
  // Program delay lines for the mixes it adds are made here, off the worker.
  auto made = [&] {
    auto room = room_.grab(block);
    if (!room) return false;
    make_lines(**room, {&plan});
    return true;
  };
  if (auto& a = **armed; a && due(a->at)) {
    if (*a->monitor == plan) return true;
    if (!made()) return false;
    a->monitor = std::make_shared<const MonitorPlan>(plan);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    armed.reset();
    advance_and_wake(true);
    return true;
  }
  auto current = monitor_.grab(block);
  if (!current) return false;
  armed.reset();
  // A plan in force whose sends moved since is handed over even when equal.
  if (**current && !monitor_valued_ && ***current == plan) return true;
  if (!made()) return false;
  **current = std::make_shared<const MonitorPlan>(plan);
  monitor_in_force();
  changes_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

std::optional<MixPlan> AudioLink::mix_with(MixPlan plan, bool block) {
  if (hand_mix(plan, block)) return std::nullopt;
  return plan;
}

std::optional<MonitorPlan> AudioLink::monitor_with(MonitorPlan plan, bool block) {
  if (hand_monitor(plan, block)) return std::nullopt;
  return plan;
}

std::shared_ptr<const MixPlan> AudioLink::shared_mix(const MixPlan& plan) {
  std::lock_guard lock(spare_lock_);
  // A free spare with room for every input, else any free spare.
  std::shared_ptr<MixPlan> free;
  for (const std::shared_ptr<MixPlan>& spare : spare_mixes_) {
    // The copy's increment is an acquiring read-modify-write of the count
    // (libstdc++'s is acq_rel), so it is ordered after every other holder's
    // release; seeing only this list and the copy, nobody else can reach the
    // plan, and it is written over in place, its lists and names reused.
    std::shared_ptr<MixPlan> taken = spare;
    if (taken.use_count() != 2) continue;
    const bool fits = taken->inputs.capacity() >= plan.inputs.size();
    if (!free || fits) free = std::move(taken);
    if (fits) break;
  }
  if (free) {
    *free = plan;
    return free;
  }
  auto made = std::make_shared<MixPlan>(plan);
  if (spare_mixes_.size() < spare_mixes_.capacity()) spare_mixes_.push_back(made);
  return made;
}

namespace {

// Puts `edit` among the values waiting for the plan handed `handed`-th,
// in place of one for the same channel and parameter; false when full.
template <class Values>
bool wait_with(Values& v, std::uint64_t handed, const ValueEdit& edit) {
  if (v.handed != handed) {
    v.size = 0;
    v.handed = handed;
  }
  auto same = [&](const ValueEdit& e) {
    return e.place == edit.place && e.slot == edit.slot && e.param == edit.param && e.mix == edit.mix;
  };
  const auto end = v.edits.begin() + static_cast<std::ptrdiff_t>(v.size);
  if (auto it = std::find_if(v.edits.begin(), end, same); it != end) {
    *it = edit;
    return true;
  }
  if (v.size == v.edits.size()) return false;
  v.edits[v.size++] = edit;
  return true;
}

}  // namespace

bool AudioLink::try_value(const ValueEdit& edit) {
  auto armed = armed_.grab(false);
  if (!armed || **armed) return false;
  if (edit.param == ValueEdit::Param::send) {
    if (edit.mix >= kSlotMixes) return false;
    auto current = monitor_.grab(false);
    if (!current || !**current) return false;
    auto sends = sends_.grab(false);
    if (!sends) return false;
    const std::pair<std::uint64_t, std::int32_t> key{edit.mix, edit.slot};
    const auto end = sent_.begin() + static_cast<std::ptrdiff_t>(sent_size_);
    const bool known = std::find(sent_.begin(), end, key) != end;
    if (!known && sent_size_ == sent_.size()) return false;
    if (!wait_with(**sends, monitor_handed_, edit)) return false;
    if (!known) sent_[sent_size_++] = key;
    monitor_valued_ = true;
  } else {
    auto current = mix_.grab(false);
    if (!current || !**current) return false;
    auto values = values_.grab(false);
    if (!values || !wait_with(**values, mix_handed_, edit)) return false;
    valued_ = true;
  }
  changes_.fetch_add(1, std::memory_order_acq_rel);
  armed.reset();
  advance_and_wake(true);
  return true;
}

void AudioLink::monitor_in_force() {
  ++monitor_handed_;
  monitor_valued_ = false;
  sent_size_ = 0;
}

std::optional<std::optional<ArmedPlans>> AudioLink::arm_with(std::optional<ArmedPlans> fresh, bool block) {
  (void)free_plans_back(block);
  auto armed = armed_.grab(block);
  if (!armed) return fresh;
  std::optional<Armed>& a = **armed;
  if (a && fresh && a->at == fresh->at && *a->mix == fresh->mix && *a->monitor == fresh->monitor)
    return std::nullopt;
  if (fresh) {
    // What the armed plans add is made here, off the worker.
    auto room = room_.grab(block);
    if (!room) return fresh;
    Mixer::make_channels(fresh->mix, (*room)->held.shape, (*room)->made);
    make_room(**room, 0, 0);
    make_lines(**room, {&fresh->monitor});
  }
  bool changed = false;
  if (a && due(a->at)) {
    auto mix = mix_.grab(block);
    if (!mix) return fresh;
    auto monitor = monitor_.grab(block);
    if (!monitor) return fresh;
    **mix = std::move(a->mix);
    ++mix_handed_;
    valued_ = false;
    **monitor = std::move(a->monitor);
    monitor_in_force();
    a.reset();
    changed = true;
  }
  if (fresh) {
    a = Armed{std::make_shared<const MixPlan>(std::move(fresh->mix)),
              std::make_shared<const MonitorPlan>(std::move(fresh->monitor)), fresh->at};
    changed = true;
  } else if (a) {
    a.reset();
    changed = true;
  }
  if (!changed) return std::nullopt;
  changes_.fetch_add(1, std::memory_order_acq_rel);
  armed.reset();
  advance_and_wake(true);
  return std::nullopt;
}

std::tuple<std::shared_ptr<const MixPlan>, std::shared_ptr<const MonitorPlan>, std::optional<Armed>>
AudioLink::mix_plans() {
  auto armed = armed_.grab(true);
  auto mix = mix_.grab(true);
  auto monitor = monitor_.grab(true);
  return {**mix, **monitor, **armed};
}

void AudioLink::took_line(std::uint64_t t) {
  {
    auto armed = armed_.grab(true);
    std::optional<Armed>& a = **armed;
    if (!a || a->at != t) return;
    {
      auto mix = mix_.grab(true);
      **mix = std::move(a->mix);
      ++mix_handed_;
      valued_ = false;
    }
    {
      auto monitor = monitor_.grab(true);
      **monitor = std::move(a->monitor);
      monitor_in_force();
    }
    a.reset();
  }
  advance_and_wake(true);
}

void AudioLink::set_chains(ChainLayout layout, NewInserts inserts) {
  std::size_t held = 0;
  {
    auto q = chains_.grab(true);
    held = (*q)->current_inserts + inserts.size();
    (*q)->live = Prepared::make(std::move(layout), rate_, channels_, (*q)->current_inserts, inserts.size());
    for (auto& i : inserts) (*q)->live_inserts.push_back(std::move(i));
  }
  // Room for everything the change may hand back, before the worker sees
  // it: the worker never grows a list, and what finds no room stays in it.
  reserve_room(held, 0, 1);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  advance_and_wake(true);
}

void AudioLink::arm_chains(std::optional<ChainLayout> layout, NewInserts inserts, std::uint64_t at) {
  std::size_t held = 0;
  {
    auto q = chains_.grab(true);
    held = (*q)->current_inserts + inserts.size();
    if (!layout) {
      auto back = give_back_.grab(true);
      for (auto& [tag, box] : (*q)->armed_inserts) {
        if (box) (*back)->push_back(std::move(box));
      }
      (*q)->armed_inserts.clear();
      (*q)->armed.reset();
      (*q)->cancel = true;
    } else {
      (*q)->armed =
          Prepared::make(std::move(*layout), rate_, channels_, (*q)->current_inserts, inserts.size());
      (*q)->armed_at = at;
      (*q)->cancel = false;
    }
    for (auto& i : inserts) (*q)->armed_inserts.push_back(std::move(i));
  }
  // An armed change may be called off as well as put in force: room for both.
  reserve_room(2 * held, 0, 2);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  advance_and_wake(true);
}

void AudioLink::armed_chains_due() {
  {
    auto q = chains_.grab(true);
    (*q)->due = true;
    changes_.fetch_add(1, std::memory_order_acq_rel);
  }
  advance_and_wake(true);
}

void AudioLink::let_go(NewInserts inserts) {
  auto back = give_back_.grab(true);
  std::size_t n = 0;
  for (auto& [tag, box] : inserts) {
    if (!box) continue;
    (*back)->push_back(std::move(box));
    ++n;
  }
  // The room they took is made again for the worker's next hand-back.
  (*back)->reserve((*back)->size() + n);
}

std::uint64_t AudioLink::add_voice(std::int32_t slot, std::unique_ptr<PullTape> source, bool unclaimed) {
  auto q = voices_.grab(true);
  const std::uint64_t id = ++(*q)->last_id;
  (*q)->add.push_back(VoiceAdd{id, slot, unclaimed, std::move(source)});
  changes_.fetch_add(1, std::memory_order_acq_rel);
  return id;
}

void AudioLink::stop_voice(std::uint64_t id) {
  auto q = voices_.grab(true);
  (*q)->stop.push_back(id);
  changes_.fetch_add(1, std::memory_order_acq_rel);
}

void AudioLink::add_tapes(NamedTapes tapes) {
  {
    auto q = new_tapes_.grab(true);
    {
      auto room = room_.grab(true);
      make_room(**room, (*q)->size() + tapes.size(), 0);
    }
    for (auto& t : tapes) (*q)->push_back(std::move(t));
    changes_.fetch_add(1, std::memory_order_acq_rel);
  }
  advance_and_wake(true);
}

void AudioLink::add_remote(std::string name, Remote remote) {
  // The mixes the plans monitor, for the program delay's lines.
  std::shared_ptr<const MonitorPlan> monitor, armed_monitor;
  {
    auto armed = armed_.grab(true);
    if (**armed) armed_monitor = (**armed)->monitor;
    monitor = **monitor_.grab(true);
  }
  {
    auto q = new_remotes_.grab(true);
    {
      auto room = room_.grab(true);
      make_room(**room, 0, (*q)->size() + 1);
      make_lines(**room, {monitor.get(), armed_monitor.get()});
    }
    (*q)->emplace_back(std::move(name), std::move(remote));
    changes_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Room to hand back the remote it may replace, and later the new one.
  reserve_room(0, 1, 0);
}

bool AudioLink::sync(Mixer& mixer, std::uint64_t now) {
  const std::uint64_t seen = changes_.load(std::memory_order_acquire);
  // Locals are released in reverse order of taking; any busy lock drops the lot.
  auto armed = armed_.grab(false);
  if (!armed) return false;
  auto mix = mix_.grab(false);
  if (!mix) return false;
  auto monitor = monitor_.grab(false);
  if (!monitor) return false;
  auto tapes = new_tapes_.grab(false);
  if (!tapes) return false;
  auto remotes = new_remotes_.grab(false);
  if (!remotes) return false;
  auto voices = voices_.grab(false);
  if (!voices) return false;
  auto chains = chains_.grab(false);
  if (!chains) return false;
  auto spent = spent_.grab(false);
  if (!spent) return false;
  auto room = room_.grab(false);
  if (!room) return false;
  auto values = values_.grab(false);
  if (!values) return false;
  auto sends = sends_.grab(false);
  if (!sends) return false;

  // What was made ahead first, so that what follows finds its room.
  mixer.take_room(**room);
  for (auto& [name, remote] : **remotes) mixer.add_remote(std::move(name), std::move(remote));
  (*remotes)->clear();
  for (VoiceAdd& v : (*voices)->add) mixer.add_voice(VoiceIn{std::move(v.source), v.id, v.slot, v.unclaimed});
  (*voices)->add.clear();
  for (std::uint64_t id : (*voices)->stop) mixer.stop_voice(id);
  (*voices)->stop.clear();

  ChainQueue& q = **chains;
  auto hand_spent = [&] {
    if (mixer.chains().spent() && (*spent)->size() < (*spent)->capacity()) {
      (*spent)->push_back(std::move(*mixer.chains().spent()));
      mixer.chains().spent().reset();
    }
  };
  // A block calls off at most two armed sets (a cancel, and an arm that
  // replaces one), kept here until the hub takes them: with no room left
  // for two, the armed sets wait a block rather than the worker allocating.
  const bool off_room = mixer.called_off().capacity() - mixer.called_off().size() >= 2;
  const auto put_due_in_force = [&] {
    q.due = q.due_ahead = false;
    if (mixer.armed_chains_now()) hand_spent();
  };
  // The chains of a routing that has landed are never called off or
  // replaced by a switch asked after it: they go live first.
  if (off_room && q.due_ahead && (q.cancel || q.armed)) put_due_in_force();
  if (off_room && q.cancel) {
    mixer.cancel_armed_chains();
    q.cancel = false;
  }
  if (off_room && q.armed) {
    mixer.arm_chains(ArmedChains{std::move(*q.armed), std::move(q.armed_inserts), q.armed_at});
    q.armed.reset();
  }
  // The plane lands a routing at its first tick past the line, while the
  // mixer works a little behind the clock: chains put in force at its next
  // block would be heard a block or two before their line. They stay armed
  // for `poll` to take at the start of the block their moment falls in,
  // and the worker comes back here every pass until then.
  bool waiting = false;
  if (off_room && q.due) {
    if (mixer.armed_chains_ahead()) {
      q.due_ahead = waiting = true;
    } else {
      put_due_in_force();
    }
  }
  // The layout sent after the landing names the new inserts: it follows
  // them, never comes before them.
  if (q.live && !waiting) {
    hand_spent();
    q.current_inserts = 0;
    for (const auto& line : q.live->layout.lines) q.current_inserts += line.steps.size();
    mixer.chains().follow(std::move(*q.live), std::move(q.live_inserts));
    q.live.reset();
    hand_spent();
  }

  // The list keeps its room for the next tapes; its entries were emptied.
  mixer.follow(**mix, **monitor, **armed, **tapes, now);
  (*tapes)->clear();
  // The values edited since, when the plan they were made for is the one
  // the mixer now plays.
  Values& v = **values;
  if (v.handed == mix_handed_ && **mix && mixer.installed_plan() == (*mix)->get())
    for (std::size_t i = 0; i < v.size; ++i) (void)mixer.set_value(v.edits[i]);
  v.size = 0;
  // Likewise the sends, over the monitor plan handed last.
  mixer.follow_sends(monitor_handed_);
  Values& s = **sends;
  if (s.handed == monitor_handed_)
    for (std::size_t i = 0; i < s.size; ++i) (void)mixer.set_value(s.edits[i]);
  s.size = 0;
  (*room)->held = mixer.held();
  if (!waiting) synced_ = seen;
  return true;
}

void AudioLink::hand_back(Mixer& mixer) {
  auto move_all = [](auto& from, auto& cell) {
    if (from.empty()) return;
    auto list = cell.grab(false);
    if (!list || (*list)->capacity() - (*list)->size() < from.size()) return;
    for (auto& v : from) (*list)->push_back(std::move(v));
    from.clear();
  };
  move_all(mixer.chains().retired(), give_back_);
  move_all(mixer.retired_sources(), sources_back_);
  move_all(mixer.retired_tapes(), tapes_back_);
  move_all(mixer.retired_remotes(), remotes_back_);
  move_all(mixer.let_go(), plans_back_);
  move_all(mixer.called_off(), spent_);
  if (mixer.chains().spent()) {
    if (auto list = spent_.grab(false); list && (*list)->size() < (*list)->capacity()) {
      (*list)->push_back(std::move(*mixer.chains().spent()));
      mixer.chains().spent().reset();
    }
  }
}

std::size_t AudioLink::collect() {
  std::size_t n = 0;
  auto drain = [&](auto& cell) {
    auto list = cell.grab(true);
    n += (*list)->size();
    (*list)->clear();  // frees the values here, keeps the room
  };
  if (!hold_let_go_.load(std::memory_order_acquire)) drain(give_back_);
  drain(sources_back_);
  drain(tapes_back_);
  drain(remotes_back_);
  drain(plans_back_);
  drain(spent_);
  // The channels the mixer let go of, and the lists it gave back.
  make_room(**room_.grab(true), 0, 0);
  return n;
}

std::vector<InsertBox> AudioLink::take_let_go() {
  auto list = give_back_.grab(true);
  std::vector<InsertBox> taken;
  taken.reserve((*list)->size());
  for (auto& insert : **list) taken.push_back(std::move(insert));
  (*list)->clear();
  return taken;
}

void AudioLink::reserve_room(std::size_t inserts, std::size_t sources, std::size_t spent) {
  auto grow = [](auto& cell, std::size_t more) {
    auto list = cell.grab(true);
    (*list)->reserve((*list)->size() + more);
  };
  grow(give_back_, inserts);
  grow(sources_back_, sources);
  grow(tapes_back_, sources);
  grow(remotes_back_, sources);
  grow(spent_, spent);
}

}  // namespace ovanti_mix
