// The mesh thread's part in the band's beat: the timeline slot's session
// coupled with the local beat session, the followed timeline published to
// the beat clock, the hub's beat led into the band, proposals handed up,
// and the pings that keep the mesh clock fitted. The handle's side of the
// same (bridge_link, lead, ask, followed, the clock source) is here too.
#include <chrono>
#include <mutex>

#include "ovanti-zelmor/mesh/service/mesh.hpp"

namespace zelmor::mesh {

namespace {

namespace bridge = zelmor_mesh::bridge;
using ovanti_time::timeline::Timeline;

constexpr std::uint64_t kPingEvery = 250'000'000;

// Whether a line led changes the hub's own tempo: another than the line
// led before it. One that does not only says again where the local beat
// session is (as the first line of a hub that has just started says its
// saved tempo, once).
bool changes_tempo(const Timeline& led, const Timeline& before) {
  return led.segments.back().bpm != before.segments.back().bpm;
}

// The line led, with the band's tempo changes since the line before it made
// again on it: a peer's proposal lands on a bar line here, and the local
// beat session takes it only once it is in force, so a line led meanwhile
// that changes no tempo of its own would undo it. One in force already is
// made from where the line led begins. The play state is the line's.
Timeline with_band_tempo(Timeline led, const Timeline& own, ovanti_time::HostTime since) {
  const ovanti_time::HostTime from = led.segments.back().time;
  for (std::size_t i = 1; i < own.segments.size(); ++i) {
    const ovanti_time::timeline::Segment& change = own.segments[i];
    if (change.time <= since || change.bpm == own.segments[i - 1].bpm) continue;
    const ovanti_time::HostTime at = std::max(change.time, from);
    if (led.in_force_at(at).bpm != change.bpm)
      led = led.with_change(at, ovanti_time::timeline::Change::tempo(change.bpm));
  }
  return led;
}

}  // namespace

std::size_t Worker::timeline_slot() const {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].session->follows()) return i;
  return 0;
}

void Worker::step_timeline(std::uint64_t now) {
  if (slots.empty()) {
    pending_lead.reset();
    pending_made.reset();
    return;
  }
  const std::size_t at = timeline_slot();
  if (at != source) {
    source = at;
    bridge = {};
  }
  zelmor_mesh::session::Session& session = *slots[at].session;
  bool has_line = false;
  if (bridged) {
    std::lock_guard hold(bridged->lock);
    if (bridged->link) {
      const bridge::Step step = bridge.poll(now, session, *bridged->link);
      requests += (step.tempo_proposal ? 1u : 0u) + (step.play_change != bridge::kUnstated ? 1u : 0u);
      has_line = bridged->link->line().has_value();
    }
  }
  // A local session with a line leads through the bridge, so the hub's own
  // beat is not set over it.
  if (pending_lead) {
    if (!pending_lead->segments.empty()) led = pending_lead->segments.back().time;
    if (!has_line && !pending_lead->segments.empty()) {
      // The first line led says where the local beat session stood when
      // the mesh started (its saved tempo, read after the mesh's first
      // line was made), no change of the hub's own.
      const bool first = !led_before || led_before->segments.empty();
      const bool own_change = !first && changes_tempo(*pending_lead, *led_before);
      if (session.follows())
        session.set_timeline(*pending_lead);
      else if (own_change)
        // A peer's change heard since the hub made this line is the later.
        session.set_own_line(*pending_lead, pending_made.value_or(pending_lead->segments.back().time));
      else
        session.set_timeline(with_band_tempo(*pending_lead, session.timeline(),
                                             first ? ovanti_time::HostTime{0} : led_before->segments.back().time));
      led_before = std::move(pending_lead);
    }
    pending_lead.reset();
    pending_made.reset();
  }

  if (followed) {
    // A busy cell waits for the next turn; the reader never holds up this thread.
    if (auto cell = followed->timeline.grab(false)) {
      if (!session.follows()) {
        if ((**cell).has_value()) **cell = std::nullopt;
      } else if (**cell != session.timeline()) {
        **cell = session.timeline();
      }
    }
    followed->lead_ns.store(bridge::request_lead(session, now).count(), std::memory_order_relaxed);
  }

  for (std::size_t i = 0; i < slots.size(); ++i)
    if (i != at && !slots[i].session->follows()) slots[i].session->set_timeline(session.timeline());
}

void Worker::propose(const cmd::Propose& change) {
  using Change = zelmor_mesh::session::Change;
  if (slots.empty() || change.kind > static_cast<std::uint8_t>(Change::Stop)) return;
  slots[timeline_slot()].session->propose(static_cast<Change>(change.kind), change.at, change.value);
}

void Worker::ping(std::uint64_t now) {
  const std::uint64_t since = now >= last_ping ? now - last_ping : 0;
  if (since < kPingEvery) return;
  last_ping = now;
  for (Slot& slot : slots) slot.session->ping();
}

void Worker::timeline_status(std::vector<Status>& list) const {
  const std::uint64_t now = clock->now().nanos;
  const std::size_t at = timeline_slot();
  for (std::size_t i = 0; i < list.size() && i < slots.size(); ++i) {
    list[i].beat = slots[i].session->timeline();
    list[i].delay = slots[i].session->delay_at(now);
    list[i].led = led;
  }
  if (!bridged || at >= list.size()) return;
  bool has_line = false;
  {
    std::lock_guard hold(bridged->lock);
    has_line = bridged->link && bridged->link->line().has_value();
  }
  if (has_line) list[at].link = LinkReport{bridge.slewing(now), bridge.commits(), requests};
}

void Worker::unfollow() {
  if (!followed) return;
  if (auto cell = followed->timeline.grab(true)) **cell = std::nullopt;
}

void Mesh::bridge_link(std::shared_ptr<link::LockedLink> session) {
  {
    std::lock_guard cell(bridge_lock_);
    bridge_ = session;
  }
  std::lock_guard hold(lock_);
  if (running_) running_->commands->send(cmd::Bridge{std::move(session)});
}

void Mesh::lead(Timeline timeline, std::optional<ovanti_time::HostTime> made) {
  std::lock_guard hold(lock_);
  if (running_) running_->commands->send(cmd::Lead{std::move(timeline), made});
}

void Mesh::ask(const bridge::Step& step) {
  const bridge::Step::Changes changes = step.changes();
  if (changes.tempo_kind == bridge::kNoChange && changes.play_kind == bridge::kNoChange) return;
  std::lock_guard hold(lock_);
  if (!running_) return;
  if (changes.tempo_kind != bridge::kNoChange)
    running_->commands->send(cmd::Propose{changes.tempo_kind, changes.tempo_beat, changes.tempo});
  if (changes.play_kind != bridge::kNoChange)
    running_->commands->send(cmd::Propose{changes.play_kind, changes.play_beat, 0});
}

std::optional<link::Followed> Mesh::followed() {
  auto cell = followed_->timeline.grab(true);
  if (!cell || !(**cell).has_value()) return std::nullopt;
  return link::Followed{***cell,
                        std::chrono::nanoseconds(followed_->lead_ns.load(std::memory_order_relaxed))};
}

void Mesh::set_clock_source(std::uint8_t source) {
  std::lock_guard hold(source_lock_);
  clock_source_ = source;
}

std::optional<std::uint8_t> Mesh::clock_source() {
  std::lock_guard hold(source_lock_);
  return clock_source_;
}

}  // namespace zelmor::mesh
