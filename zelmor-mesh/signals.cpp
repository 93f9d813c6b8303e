/*
 * Carries addressed signals between hubs in numbered units. Outbox keeps the latest message per
 * address as a state and queues events for several sends; its flush packs both through Units,
 * which hands finished datagrams to a sink, and then sets how far apart state changes must be from
 * the bytes spent. Inbox takes such units apart, drops repeated events, stale states and whatever
 * exceeds its budgets, and passes the rest to its own sink. The wants functions write and read a
 * list of rules.
 */
#include "zelmor-mesh/signals.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ovanti-base/utf8.hpp"

namespace zelmor_mesh::signals {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint64_t read_be(Bytes bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}

void append_be(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t shift = width * 8; shift > 0;) {
    shift -= 8;
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Sequence and unit numbers wrap: a is newer than b when the signed
// difference is positive.
std::int32_t ahead(std::uint32_t a, std::uint32_t b) {
  // With a = 2 and b = 4294967295 the unsigned difference wraps to 3, so 2 counts as newer.
  return static_cast<std::int32_t>(a - b);
}

double seconds_between(std::uint64_t now, std::uint64_t then) {
  // A clock reading earlier than the last gives 0 seconds, so a budget is never lowered by its
  // refill.
  return static_cast<double>(session::age(now, then)) / 1e9;
}

}  // namespace

// The address is the text before the first zero byte, which must be there. The view points into
// the message and lasts no longer than its bytes.
std::optional<std::string_view> address_of(std::span<const std::uint8_t> message) {
  if (message.empty()) return std::nullopt;
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(message.data(), 0, message.size()));
  if (zero == nullptr) return std::nullopt;
  const std::string_view address(reinterpret_cast<const char*>(message.data()),
                                 static_cast<std::size_t>(zero - message.data()));
  if (address.empty() || address.front() != '/' || !ovanti_base::utf8::valid(address)) return std::nullopt;
  return address;
}

std::uint64_t spacing(std::uint8_t level) {
  static constexpr std::uint64_t kMs = 1'000'000;
  static constexpr std::uint64_t kSpacing[] = {0, 20 * kMs, 50 * kMs, 100 * kMs, 200 * kMs};
  return level < std::size(kSpacing) ? kSpacing[level] : 0;
}

Units::Units(std::vector<std::uint8_t>& buffer, std::uint16_t stream, std::uint32_t& unit_number,
             std::int64_t mesh, std::size_t capacity, const UnitSink& sink)
    : buffer_(buffer),
      unit_number_(unit_number),
      sink_(sink),
      mesh_(mesh),
      capacity_(capacity),
      stream_(stream) {
  // No datagram is larger, whatever a caller passes.
  buffer_.reserve(std::clamp<std::size_t>(capacity, kUnitHead, 65'536));
  buffer_.assign(kUnitHead, 0);
}

bool Units::add(std::uint32_t sequence, std::uint8_t kind, std::span<const std::uint8_t> message,
                double beat) {
  // A message too large even for an empty unit is refused before anything changes; one that merely
  // does not fit behind the others closes the current unit and starts the next. The limit of 255
  // comes from the one-byte entry count.
  if (message.size() + kUnitHead + kEntryHead > capacity_) return false;
  if (entries_ == 255 || buffer_.size() + message.size() + kEntryHead > capacity_) finish();
  if (entries_ == 0) beat_ = beat;
  ++entries_;
  if (kind & 4) refresh_ = true;
  append_be(buffer_, sequence, 4);
  append_be(buffer_, std::bit_cast<std::uint64_t>(beat), 8);
  buffer_.push_back(kind);
  append_be(buffer_, message.size(), 2);
  buffer_.insert(buffer_.end(), message.begin(), message.end());
  return true;
}

// The head is filled in last, once the count and refresh flag are known. With no entries nothing
// is sent and no unit number is used up. The buffer is cut back for the next unit right after the
// sink returns, so a sink that needs the bytes longer must copy them.
void Units::finish() {
  if (entries_ == 0) return;
  const session::UnitHeader header{
      mesh_, beat_, unit_number_++, stream_, 1, 1, static_cast<std::uint8_t>(refresh_ ? kRefreshFlag : 0)};
  header.write(std::span<std::uint8_t, session::kHeaderBytes>(buffer_.data(), session::kHeaderBytes));
  buffer_[24] = 1;
  buffer_[25] = entries_;
  sink_(buffer_);
  ++units_;
  bytes_ += buffer_.size();
  buffer_.resize(kUnitHead);
  entries_ = 0;
  refresh_ = false;
}

bool Outbox::state(std::span<const std::uint8_t> message, double beat) {
  const auto address = address_of(message);
  if (!address || message.size() > kMaxMessage) {
    ++counters_.refused;
    return false;
  }
  // set counts its own refusals, so none is added here.
  if (!set({message, beat, next_sequence(), kState}, true)) return false;
  ++counters_.updates;
  return true;
}

bool Outbox::event(std::span<const std::uint8_t> message, bool also_state, double beat) {
  const auto address = address_of(message);
  if (!address || message.size() > kMaxMessage) {
    ++counters_.refused;
    return false;
  }
  const std::uint32_t sequence = next_sequence();
  // The state is stored as not pending because the event itself carries the value; later refresh
  // passes repeat it from the table. Both share one sequence. If the table refuses the state, the
  // event is not queued either.
  if (also_state && !set({message, beat, sequence, kEventState}, false)) return false;
  events_.push_back(
      Event{{message.begin(), message.end()}, beat, sequence, also_state ? kEventState : kEvent, kTries});
  ++counters_.events;
  return true;
}

bool Outbox::set(const Entry& entry, bool pending) {
  const auto address = address_of(entry.message);
  if (!address) {
    ++counters_.refused;
    return false;
  }
  // A known address is updated even when the table is full. Its sent time stays, so a quick run of
  // changes still keeps the spacing and goes out as the latest value alone.
  if (const auto found = states_.find(*address); found != states_.end()) {
    State& held = found->second;
    if (held.pending && pending) ++counters_.replaced;
    held.message.assign(entry.message.begin(), entry.message.end());
    held.beat = entry.beat;
    held.sequence = entry.sequence;
    held.kind = entry.kind;
    held.pending = pending;
    return true;
  }
  if (states_.size() >= kMaxStates) {
    ++counters_.refused;
    return false;
  }
  states_.emplace(std::string(*address), State{std::nullopt,
                                               {entry.message.begin(), entry.message.end()},
                                               entry.beat,
                                               entry.sequence,
                                               entry.kind,
                                               pending});
  return true;
}

Flushed Outbox::flush(std::uint64_t now, std::int64_t mesh, std::size_t capacity, const UnitSink& sink,
                      double beat) {
  // The budget gains by elapsed time and may be negative. Debt does not stop a send; it is
  // counted, and it raises the level further down.
  if (last_flush_) budget_ = std::min(kBudgetCap, budget_ + kBudgetRate * seconds_between(now, *last_flush_));
  last_flush_ = now;
  const std::uint64_t apart = spacing(level_);
  bool refresh_pass = false;
  // The first flush merely starts the refresh clock.
  if (!last_refresh_) {
    last_refresh_ = now;
  } else if (session::age(now, *last_refresh_) >= kRefreshNs) {
    refresh_pass = true;
    last_refresh_ = now;
  }
  const bool over = budget_ < 0;

  Units units(buffer_, stream_, unit_number_, mesh, capacity, sink);
  for (Event& event : events_) {
    if (!units.add(event.sequence, event.kind, event.message, event.beat)) {
      ++counters_.refused;
      event.tries = 0;
      continue;
    }
    --event.tries;
    if (over) ++counters_.over_budget;
  }
  std::erase_if(events_, [](const Event& event) { return event.tries == 0; });

  for (auto at = states_.begin(); at != states_.end();) {
    State& held = at->second;
    // At level 2 the spacing is 50 ms: a change 30 ms after the last send stays pending, and one
    // at 50 ms goes. At the top level changes wait for a refresh pass.
    const bool change =
        held.pending && level_ < kTopLevel && (!held.sent || session::age(now, *held.sent) >= apart);
    bool added = false;
    if (change) {
      added = units.add(held.sequence, held.kind, held.message, held.beat);
    } else if (refresh_pass) {
      added = units.add(held.sequence, kRefresh, held.message, beat);
    } else {
      ++at;
      continue;
    }
    if (!added) {
      // add fails only when the message cannot fit a unit of this capacity at all, so the state is
      // dropped rather than tried at the next flush.
      ++counters_.refused;
      at = states_.erase(at);
      continue;
    }
    if (over) ++counters_.over_budget;
    // A refresh clears this too, since it carried the latest message.
    held.pending = false;
    held.sent = now;
    ++at;
  }
  // Sends the last, partly filled unit; the totals below would miss it otherwise.
  units.finish();

  counters_.units += units.units();
  counters_.bytes += units.bytes();
  budget_ -= static_cast<double>(units.bytes());

  const std::uint64_t since = session::age(now, last_level_change_);
  // The level rises on debt but falls only with the budget at its cap. As the refill stops at the
  // cap, a flush that sent anything after a refill cannot lower it.
  if (budget_ < 0 && since >= kRaiseNs && level_ < kTopLevel) {
    ++level_;
    last_level_change_ = now;
  } else if (budget_ >= kBudgetCap && level_ > 0 && since >= kLowerNs) {
    --level_;
    last_level_change_ = now;
  }
  return {units.units(), budget_};
}

// The window is a ring of bits, one per sequence, ending at the newest. Moving from 100 to 103
// clears the slots of 101 to 103, which held older sequences, so 101 can still arrive late and be
// taken once.
bool Inbox::window_takes(std::uint32_t sequence) {
  if (!window_base_) {
    window_base_ = sequence;
  } else if (const std::int32_t d = ahead(sequence, *window_base_); d > 0) {
    if (static_cast<std::size_t>(d) >= kWindowBits) {
      window_.reset();
    } else {
      for (std::uint32_t step = 1; step <= static_cast<std::uint32_t>(d); ++step) {
        window_.reset((*window_base_ + step) % kWindowBits);
      }
    }
    window_base_ = sequence;
  } else if (d <= -static_cast<std::int32_t>(kWindowBits)) {
    // This slot now belongs to a newer sequence, so whether the old one was seen can no longer be
    // told.
    ++counters_.too_old;
    return false;
  }
  const std::size_t bit = sequence % kWindowBits;
  if (window_.test(bit)) {
    ++counters_.repeated;
    return false;
  }
  window_.set(bit);
  return true;
}

void Inbox::record_state(std::string_view address, std::uint32_t sequence) {
  if (const auto found = state_sequence_.find(address); found != state_sequence_.end()) {
    // A late, older sequence must not move the record back.
    if (ahead(sequence, found->second) > 0) found->second = sequence;
  } else if (state_sequence_.size() < kMaxStates) {
    state_sequence_.emplace(std::string(address), sequence);
  }
}

void Inbox::receive(std::uint64_t now, const session::UnitHeader& header, std::span<const std::uint8_t> body,
                    const SignalSink& sink) {
  if (header.kind != 1 || body.size() < 2 || body[0] != 1) {
    ++counters_.malformed;
    return;
  }
  ++counters_.units;
  counters_.bytes += body.size() + session::kHeaderBytes;

  const std::uint32_t number = header.count;
  if (newest_unit_) {
    const std::uint32_t behind = *newest_unit_ - number;
    // With 5000 as the newest, unit 4500 is 500 behind and merely late, while unit 0 is 5000
    // behind and means the sender began again. A newer unit wraps to a huge value above the range.
    // After a restart the old sequences must go, or the sender's new ones would look old.
    if (behind >= 1001 && behind <= 0x7FFF'FFFEu) {
      ++counters_.restarts;
      newest_unit_.reset();
      window_base_.reset();
      window_.reset();
      state_sequence_.clear();
    }
  }
  if (!newest_unit_ || ahead(number, *newest_unit_) > 0) newest_unit_ = number;

  if (last_unit_time_) {
    const double seconds = seconds_between(now, *last_unit_time_);
    state_budget_ = std::min(kStateBudgetCap, state_budget_ + seconds * 4000);
    event_budget_ = std::min(kEventBudgetCap, event_budget_ + seconds * 16'000);
  }
  last_unit_time_ = now;

  const std::size_t count = body[1];
  std::size_t at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (body.size() - at < kEntryHead) {
      ++counters_.malformed;
      return;
    }
    const std::size_t length = read_be(body, at + 13, 2);
    // Both length tests run before at moves, so at never passes the end and the subtractions
    // cannot wrap. A cut-off entry ends the unit, but the entries before it have already been
    // delivered.
    if (body.size() - at - kEntryHead < length) {
      ++counters_.malformed;
      return;
    }
    const Signal signal{{},
                        body.subspan(at + kEntryHead, length),
                        std::bit_cast<double>(read_be(body, at + 4, 8)),
                        static_cast<std::uint32_t>(read_be(body, at, 4)),
                        body[at + 12]};
    at += kEntryHead + length;
    const auto address = address_of(signal.message);
    // A beat that is no number would poison whatever places the signal.
    if (!address || !std::isfinite(signal.beat)) {
      ++counters_.malformed;
      continue;
    }
    const double size = static_cast<double>(kEntryHead + length);
    if ((signal.kind & 5) == kEvent) {
      // The sequence is marked before the budget test, so an event dropped for budget is not taken
      // when its repeats arrive.
      if (!window_takes(signal.sequence)) continue;
      if (event_budget_ < 0) {
        ++counters_.event_budget;
        continue;
      }
      // The last event let in may overdraw: 10 bytes left and a size of 200 leave -190, which
      // 16,000 a second makes up in about 12 ms.
      event_budget_ -= size;
      if (signal.kind == kEventState) record_state(*address, signal.sequence);
    } else if (signal.kind & kState) {
      const auto held = state_sequence_.find(*address);
      // With 7 on record, 7 and 6 are stale and 8 is taken.
      if (held != state_sequence_.end() && ahead(signal.sequence, held->second) <= 0) {
        ++counters_.stale;
        continue;
      }
      if (state_budget_ < 0) {
        ++counters_.state_budget;
        continue;
      }
      // Recorded only once the budget let it through, so a state dropped for budget can still be
      // taken under the same sequence later.
      record_state(*address, signal.sequence);
    } else if (state_budget_ < 0) {
      ++counters_.state_budget;
      continue;
    }
    state_budget_ -= size;
    ++counters_.delivered;
    Signal delivered = signal;
    delivered.address = *address;
    sink(delivered);
  }
}

std::vector<std::uint8_t> wants(std::span<const std::string> rules) {
  static const std::string kEverything = "/zelmor/mesh/";
  // The count is one byte, so 256 or more rules are replaced by a single one. Rules too long for
  // the two-byte length are left out of both the count and the body.
  const std::span<const std::string> sent = rules.size() >= 256 ? std::span(&kEverything, 1) : rules;
  const auto fits = [](const std::string& rule) { return rule.size() <= 65'535; };
  std::vector<std::uint8_t> out{session::kVersion, static_cast<std::uint8_t>(session::ControlKind::Wants), 1,
                                static_cast<std::uint8_t>(std::ranges::count_if(sent, fits))};
  for (const std::string& rule : sent) {
    if (!fits(rule)) continue;
    append_be(out, rule.size(), 2);
    out.insert(out.end(), rule.begin(), rule.end());
  }
  return out;
}

std::optional<std::vector<std::string>> decode_wants(std::span<const std::uint8_t> bytes) {
  // The bytes start after version and kind, so the first is the 1 that wants writes. One bad rule
  // refuses the whole list; a count of 0 gives an empty one.
  if (bytes.size() < 2 || bytes[0] == 0) return std::nullopt;
  const std::size_t count = bytes[1];
  std::vector<std::string> rules;
  rules.reserve(count);
  std::size_t at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 2) return std::nullopt;
    const std::size_t length = read_be(bytes, at, 2);
    at += 2;
    if (bytes.size() - at < length) return std::nullopt;
    std::string rule(reinterpret_cast<const char*>(bytes.data() + at), length);
    if (!ovanti_base::utf8::valid(rule)) return std::nullopt;
    rules.push_back(std::move(rule));
    at += length;
  }
  return rules;
}

}  // namespace zelmor_mesh::signals
