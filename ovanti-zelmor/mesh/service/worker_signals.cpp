// The mesh thread's control-signal steps: what the hub loop shares goes out
// to every session's wire; the wires follow their peers' wishes at each tick.
#include <type_traits>

#include "ovanti-zelmor/mesh/service/mesh.hpp"

namespace zelmor::mesh {

namespace {
// The most addresses last_values may hold. At the limit a known address is still updated, while a
// new one goes out on the wires without being remembered.
constexpr std::size_t kLastValues = 4096;
}

void Worker::share_signals(std::uint64_t now) {
  // The queue is drained before the single flush below, so what was queued together is offered to
  // the wires before any of it is flushed.
  while (signals_in) {
    std::optional<signals::Egress> item = signals_in->try_pop();
    if (!item) break;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, signals::egress::Message>) {
            const std::string& address = e.message.address;
            if (share && !share->accepts(address)) return;
            if (slots.empty()) return;
            // The address is rewritten once, with the first slot's id, and the message encoded
            // once; every slot is offered the same bytes, and only the beat differs, taken from
            // its own timeline.
            auto rewritten = signals::rewrite(address, slots.front().session->id());
            if (!rewritten) return;
            const signals::Class cls = signals::class_of(*rewritten);
            ovanti_osc::types::Message moved(*rewritten, std::move(e.message.args));
            auto bytes = moved.encode();
            if (!bytes) return;
            // Events are left out of last_values, which follow_signals hands to the wires as the
            // current values.
            if (cls != signals::Class::event) {
              auto at = last_values.find(*rewritten);
              if (at != last_values.end()) at->second = *bytes;
              else if (last_values.size() < kLastValues) last_values.emplace(*rewritten, *bytes);
            }
            for (Slot& slot : slots)
              slot.wire.offer(*rewritten, *bytes, cls, slot.session->timeline().beat_at({e.host}));
          } else if constexpr (std::is_same_v<E, signals::egress::Wants>) {
            for (Slot& slot : slots) slot.session->set_wants(e.lines);
          } else if constexpr (std::is_same_v<E, signals::egress::SignalDelay>) {
            signal_delay = e.delay;
          } else {
            guarded = std::move(e.ports);
          }
        },
        *item);
  }
  for (Slot& slot : slots) slot.wire.flush(*slot.session, now);
}

void Worker::follow_signals(std::uint64_t now) {
  for (Slot& slot : slots)
    slot.wire.follow(*slot.session, slot.peers, last_values, slot.session->timeline().beat_at({now}));
}

}  // namespace zelmor::mesh
