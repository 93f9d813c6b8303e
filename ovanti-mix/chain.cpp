#include "ovanti-mix/chain.hpp"

#include <algorithm>

namespace ovanti_mix {
namespace {

template <typename V>
auto* find_at(V& list, InsertAt at) {
  for (auto& item : list) {
    if (item.at == at) return &item;
  }
  return static_cast<decltype(&list[0])>(nullptr);
}

}  // namespace

void ChainLayout::push(InsertAt at, std::uint64_t tag, bool bypass) {
  for (Line& line : lines) {
    if (line.at == at) {
      line.steps.push_back({tag, bypass});
      return;
    }
  }
  lines.push_back({at, {{tag, bypass}}});
}

Prepared Prepared::make(ChainLayout layout, std::uint32_t rate, std::uint32_t channels,
                        std::size_t current_entries, std::size_t new_inserts) {
  if (rate == 0) rate = 1;
  if (channels == 0) channels = 1;
  Prepared p;
  for (const ChainLayout::Line& line : layout.lines) {
    ChainLine made{line.at, {}};
    made.entries.reserve(line.steps.size());
    p.lines.push_back(std::move(made));
  }
  for (const ChainLayout::DelayAt& d : layout.delays)
    p.delays.push_back({d.at, Delay(channels, std::size_t{rate} + 4096, std::min(d.frames, rate))});
  for (const ChainLayout::LimiterAt& l : layout.limiters)
    p.limiters.push_back({l.at, Limiter(rate, channels)});
  p.retired.reserve(current_entries + new_inserts + kRetiredRoom);
  p.layout = std::move(layout);
  return p;
}

Chains::Chains(std::uint32_t rate, std::uint32_t channels)
    : channels_(channels == 0 ? 1 : channels), rate_(rate == 0 ? 1 : rate) {}

void Chains::apply(ChainLayout layout, NewInserts inserts) {
  Prepared p = Prepared::make(std::move(layout), rate_, channels_, entry_count(), inserts.size());
  follow(std::move(p), std::move(inserts));
  spent_.reset();
}

void Chains::follow(Prepared&& prepared, NewInserts&& inserts) {
  // 1. The prepared list has the room; what already waited moves into it.
  std::vector<InsertBox> old_retired = std::move(retired_);
  retired_ = std::move(prepared.retired);
  for (InsertBox& box : old_retired) retired_.push_back(std::move(box));
  old_retired.clear();

  // 2–3. Place every listed tag, new instances first, then the old lines'.
  std::vector<ChainLine> old_lines = std::move(lines_);
  auto take_old = [&](std::uint64_t tag) -> InsertBox {
    for (ChainLine& line : old_lines) {
      for (Entry& e : line.entries) {
        if (e.insert && e.tag == tag) return std::move(e.insert);
      }
    }
    return nullptr;
  };
  for (std::size_t i = 0; i < prepared.layout.lines.size(); ++i) {
    ChainLine& line = prepared.lines[i];
    for (const ChainLayout::Step& step : prepared.layout.lines[i].steps) {
      InsertBox chosen;
      for (auto& [tag, box] : inserts) {
        if (box && tag == step.tag) {
          chosen = std::move(box);
          break;
        }
      }
      if (chosen) {
        if (InsertBox replaced = take_old(step.tag)) retired_.push_back(std::move(replaced));
      } else {
        chosen = take_old(step.tag);
      }
      if (!chosen) continue;  // a tag nobody holds: the chain runs without it
      line.entries.push_back({std::move(chosen), step.tag, step.bypass});
    }
  }
  for (ChainLine& line : old_lines) {
    for (Entry& e : line.entries) {
      if (e.insert) retired_.push_back(std::move(e.insert));
    }
  }
  for (auto& [tag, box] : inserts) {
    if (box) retired_.push_back(std::move(box));
  }
  inserts.clear();
  lines_ = std::move(prepared.lines);

  // 5. Delays continue on their old rings, crossfading to a new length.
  for (PointDelay& d : prepared.delays) {
    PointDelay* old = find_at(delays_, d.at);
    if (old == nullptr || old->delay.channels() != d.delay.channels()) continue;
    const std::uint32_t wanted = d.delay.frames();
    d.delay.swap_state(old->delay);
    d.delay.change(wanted, true);
  }
  // 6. Limiters keep their running state and are switched per the layout.
  for (std::size_t i = 0; i < prepared.limiters.size(); ++i) {
    PointLimiter& l = prepared.limiters[i];
    if (PointLimiter* old = find_at(limiters_, l.at)) l.limiter.take_over(old->limiter);
    const ChainLayout::LimiterAt& want = prepared.layout.limiters[i];
    l.limiter.configure(want.on, want.ceiling);
  }

  // 7–8. The prepared structures go in force; the old ones wait to be freed.
  std::vector<PointDelay> old_delays = std::move(delays_);
  std::vector<PointLimiter> old_limiters = std::move(limiters_);
  delays_ = std::move(prepared.delays);
  limiters_ = std::move(prepared.limiters);
  ChainLayout old_layout = std::move(layout_);
  layout_ = std::move(prepared.layout);
  spent_.reset();
  spent_.emplace(Spent{std::move(old_layout), std::move(old_lines), std::move(old_delays),
                       std::move(old_limiters), std::move(old_retired), std::move(inserts)});
}

bool Chains::run(InsertAt at, std::span<float> buffer) {
  bool ran = false;
  if (ChainLine* line = find_at(lines_, at)) {
    for (Entry& e : line->entries) {
      if (e.bypass) continue;
      e.insert->process(buffer);
      ran = true;
    }
  }
  if (PointLimiter* l = find_at(limiters_, at)) {
    if (l->limiter.engaged()) ran = true;
    l->limiter.run(buffer);
  }
  if (PointDelay* d = find_at(delays_, at)) {
    if (d->delay.engaged()) {
      d->delay.run(buffer);
      ran = true;
    } else {
      d->delay.record(buffer);
    }
  }
  return ran;
}

bool Chains::active(InsertAt at) const {
  if (const ChainLine* line = find_at(lines_, at)) {
    for (const Entry& e : line->entries) {
      if (!e.bypass) return true;
    }
  }
  if (const PointDelay* d = find_at(delays_, at); d != nullptr && d->delay.engaged()) return true;
  if (const PointLimiter* l = find_at(limiters_, at); l != nullptr && l->limiter.engaged()) return true;
  return false;
}

bool Chains::busy() const {
  for (const ChainLine& line : lines_) {
    for (const Entry& e : line.entries) {
      if (!e.bypass) return true;
    }
  }
  for (const PointLimiter& l : limiters_) {
    if (l.limiter.engaged()) return true;
  }
  // A compensation delay alone must run too, or the point would go undelayed.
  for (const PointDelay& d : delays_) {
    if (d.delay.engaged()) return true;
  }
  return false;
}

std::size_t Chains::entry_count() const {
  std::size_t n = 0;
  for (const ChainLine& line : lines_) n += line.entries.size();
  return n;
}

const Limiter* Chains::limiter(InsertAt at) const {
  const PointLimiter* l = find_at(limiters_, at);
  return l == nullptr ? nullptr : &l->limiter;
}

const Delay* Chains::delay(InsertAt at) const {
  const PointDelay* d = find_at(delays_, at);
  return d == nullptr ? nullptr : &d->delay;
}

}  // namespace ovanti_mix
