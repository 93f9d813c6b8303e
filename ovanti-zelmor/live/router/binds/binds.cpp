/*
 * Hands parameter changes to each slot's inlet and keeps those an inlet refuses until `retry` gets
 * them in. A change to a parameter that already waits replaces its value, so the list holds one
 * entry per slot and parameter. `report` compares the slots that wait with those last reported and
 * hands out the moves gathered by `heard`.
 */
#include "ovanti-zelmor/live/router/binds/binds.hpp"

#include <algorithm>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::router {

bool Binds::waits(std::uint64_t slot) const {
  return std::ranges::any_of(waiting_, [&](const ParamMove& w) { return w.slot == slot; });
}

bool Binds::send(std::uint64_t slot, std::uint32_t id, double value) {
  // A change that waits is overtaken in its place, so the order stays.
  for (ParamMove& w : waiting_) {
    if (w.slot == slot && w.id == id) {
      w.value = value;
      return true;
    }
  }
  auto inlet = inlets_.find(slot);
  if (inlet == inlets_.end()) return false;
  if (inlet->second(id, value)) return true;
  // Asked before the change is added, so a slot warns once per backlog and not for each further
  // parameter.
  if (!waits(slot))
    logger::warn("zelmor::router", "plugin slot {}: parameter queue full; changes wait for room", slot);
  waiting_.push_back(ParamMove{slot, id, value});
  return true;
}

void Binds::retry() {
  // The predicate itself does the sending: an entry goes when its inlet takes it or its slot has
  // no inlet.
  std::erase_if(waiting_, [&](const ParamMove& w) {
    auto inlet = inlets_.find(w.slot);
    return inlet == inlets_.end() || inlet->second(w.id, w.value);
  });
}

void Binds::heard(std::uint64_t slot, std::uint32_t id, double value) {
  for (ParamMove& h : heard_) {
    if (h.slot == slot && h.id == id) {
      h.value = value;
      return;
    }
  }
  heard_.push_back(ParamMove{slot, id, value});
}

std::optional<Binds::Report> Binds::report(Instant now) {
  std::vector<std::uint64_t> keys;
  keys.reserve(waiting_.size());
  for (const ParamMove& w : waiting_) keys.push_back(w.slot);
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Slots that stop waiting count as news too, so an emptied backlog yields a report with both
  // lists empty.
  if (heard_.empty() && keys == reported_) return std::nullopt;
  if (last_report_ && now - *last_report_ < kReportEvery) return std::nullopt;
  last_report_ = now;
  reported_ = keys;
  return Report{std::exchange(heard_, {}), std::move(keys)};
}

void Binds::set_inlet(std::uint64_t slot, std::optional<Inlet> inlet) {
  std::erase_if(waiting_, [&](const ParamMove& w) { return w.slot == slot; });
  if (inlet)
    inlets_.insert_or_assign(slot, std::move(*inlet));
  else
    inlets_.erase(slot);
}

}  // namespace zelmor::router
