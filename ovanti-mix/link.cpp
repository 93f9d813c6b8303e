#include "ovanti-mix/link.hpp"

namespace ovanti_mix {

void MixStatus::copy(const Mixer& mixer, std::uint64_t stamp_us) {
  underruns_.store(mixer.underruns(), std::memory_order_relaxed);
  replacements_.store(mixer.replacements(), std::memory_order_relaxed);
  for (const Channel& c : mixer.channels()) {
    Entry& e = channels_[index(c.slot)];
    const std::int32_t owner = e.slot.exchange(c.slot, std::memory_order_relaxed);
    const std::uint64_t before = e.underruns.exchange(c.underrun_events, std::memory_order_relaxed);
    const bool rose = owner == c.slot ? c.underrun_events > before : c.underrun_events != 0;
    if (rose) e.since_us.store(stamp_us, std::memory_order_relaxed);
  }
}

AudioLink::AudioLink(std::uint32_t rate, std::uint32_t channels, std::function<std::uint64_t()> host_now)
    : rate_(rate == 0 ? 48000 : rate),
      channels_(channels == 0 ? 1 : channels),
      host_now_(std::move(host_now)) {
  reserve_room(64, 64, 4);
}

void AudioLink::advance_and_wake(bool wake) {
  if (!wake) return;
  wake_.store(1, std::memory_order_release);
  std::function<void()> fn;
  {
    std::lock_guard lock(wake_lock_);
    fn = wake_fn_;
  }
  if (fn) fn();
}

void AudioLink::on_wake(std::function<void()> wake) {
  std::lock_guard lock(wake_lock_);
  if (!wake_fn_) wake_fn_ = std::move(wake);
}

std::optional<MixPlan> AudioLink::mix_with(MixPlan plan, bool block) {
  auto armed = armed_.grab(block);
  if (!armed) return plan;
  if (auto& a = **armed; a && due(a->at)) {
    // The new plan belongs to the switch the mixer plays or is about to.
    if (*a->mix == plan) return std::nullopt;
    a->mix = std::make_shared<const MixPlan>(std::move(plan));
    changes_.fetch_add(1, std::memory_order_acq_rel);
    armed.reset();
    advance_and_wake(true);
    return std::nullopt;
  }
  auto current = mix_.grab(block);
  if (!current) return plan;
  armed.reset();
  if (**current && ***current == plan) return std::nullopt;
  **current = std::make_shared<const MixPlan>(std::move(plan));
  changes_.fetch_add(1, std::memory_order_acq_rel);
  current.reset();
  advance_and_wake(true);
  return std::nullopt;
}

std::optional<MonitorPlan> AudioLink::monitor_with(MonitorPlan plan, bool block) {
  auto armed = armed_.grab(block);
  if (!armed) return plan;
  if (auto& a = **armed; a && due(a->at)) {
    if (*a->monitor == plan) return std::nullopt;
    a->monitor = std::make_shared<const MonitorPlan>(std::move(plan));
    changes_.fetch_add(1, std::memory_order_acq_rel);
    armed.reset();
    advance_and_wake(true);
    return std::nullopt;
  }
  auto current = monitor_.grab(block);
  if (!current) return plan;
  armed.reset();
  if (**current && ***current == plan) return std::nullopt;
  **current = std::make_shared<const MonitorPlan>(std::move(plan));
  changes_.fetch_add(1, std::memory_order_acq_rel);
  return std::nullopt;
}

std::optional<std::optional<ArmedPlans>> AudioLink::arm_with(std::optional<ArmedPlans> fresh, bool block) {
  auto armed = armed_.grab(block);
  if (!armed) return fresh;
  std::optional<Armed>& a = **armed;
  if (a && fresh && a->at == fresh->at && *a->mix == fresh->mix && *a->monitor == fresh->monitor)
    return std::nullopt;
  bool changed = false;
  if (a && due(a->at)) {
    auto mix = mix_.grab(block);
    if (!mix) return fresh;
    auto monitor = monitor_.grab(block);
    if (!monitor) return fresh;
    **mix = std::move(a->mix);
    **monitor = std::move(a->monitor);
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
    (**mix_.grab(true)) = std::move(a->mix);
    (**monitor_.grab(true)) = std::move(a->monitor);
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
    for (auto& t : tapes) (*q)->push_back(std::move(t));
    changes_.fetch_add(1, std::memory_order_acq_rel);
  }
  advance_and_wake(true);
}

void AudioLink::add_remote(std::string name, Remote remote) {
  {
    auto q = new_remotes_.grab(true);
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
  if (q.cancel) {
    mixer.cancel_armed_chains();
    q.cancel = false;
  }
  if (q.armed) {
    mixer.arm_chains(ArmedChains{std::move(*q.armed), std::move(q.armed_inserts), q.armed_at});
    q.armed.reset();
  }
  if (q.due) {
    q.due = false;
    if (mixer.armed_chains_now()) hand_spent();
  }
  if (q.live) {
    q.current_inserts = 0;
    for (const auto& line : q.live->layout.lines) q.current_inserts += line.steps.size();
    mixer.chains().follow(std::move(*q.live), std::move(q.live_inserts));
    q.live.reset();
    hand_spent();
  }

  NamedTapes fresh = std::move(**tapes);
  for (AudioTape& t : mixer.follow(**mix, **monitor, **armed, std::move(fresh), now))
    mixer.retired_tapes().push_back(std::move(t));
  synced_ = seen;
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
  drain(give_back_);
  drain(sources_back_);
  drain(tapes_back_);
  drain(remotes_back_);
  drain(spent_);
  return n;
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
