#include "ovanti-mix/chain.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-tape/finite.hpp"

namespace ovanti_mix {
namespace {

using ovanti_tape::audio::silence_non_finite;

template <typename V>
auto* find_at(V& list, InsertAt at) {
  for (auto& item : list) {
    if (item.at == at) return &item;
  }
  return static_cast<decltype(&list[0])>(nullptr);
}

// Whether anything of the entry is heard now or as it fades.
bool heard(const Entry& e) { return !e.wet.silent() || (e.outgoing && !e.outgoing_wet.silent()); }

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

void Wet::fade_to(float to, std::uint32_t frames) {
  if (frames == 0) {
    value = target = to;
    left = 0;
    return;
  }
  if (target == to && (left > 0 || value == to)) return;  // there, or on its way
  target = to;
  left = frames;
}

void Wet::advance(std::uint32_t frames) {
  if (frames >= left) {
    value = target;
    left = 0;
    return;
  }
  value += (target - value) * static_cast<float>(frames) / static_cast<float>(left);
  left -= frames;
}

Chains::Chains(std::uint32_t rate, std::uint32_t channels, std::uint32_t block)
    : channels_(channels == 0 ? 1 : channels),
      rate_(rate == 0 ? 1 : rate),
      fade_(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rate_ / 100.0)))),
      input_(std::size_t{std::max<std::uint32_t>(block, 1)} * channels_, 0.0f),
      outgoing_out_(input_.size(), 0.0f) {
  leaving_.reserve(kLeavingRoom);
}

void Chains::apply(ChainLayout layout, NewInserts inserts) {
  Prepared p = Prepared::make(std::move(layout), rate_, channels_, entry_count(), inserts.size());
  follow(std::move(p), std::move(inserts), false);
  spent_.reset();
}

void Chains::follow(Prepared&& prepared, NewInserts&& inserts) { follow(std::move(prepared), std::move(inserts), true); }

void Chains::retire(InsertBox& box) {
  if (box) retired_.push_back(std::move(box));
}

void Chains::follow(Prepared&& prepared, NewInserts&& inserts, bool fade) {
  const std::uint32_t frames = fade ? fade_ : 0;
  // 1. The prepared list has the room; what already waited moves into it.
  std::vector<InsertBox> old_retired = std::move(retired_);
  retired_ = std::move(prepared.retired);
  for (InsertBox& box : old_retired) retired_.push_back(std::move(box));
  old_retired.clear();

  // 2–3. Place every listed tag, new instances first, then the old lines',
  // then those still fading out: an insert taken back fades in from where
  // it stands.
  std::vector<ChainLine> old_lines = std::move(lines_);
  // The entry of a tag, with the point and the place in its line where it ran.
  struct Found {
    Entry entry;
    InsertAt at;
    std::size_t index = 0;
  };
  auto take_old = [&](std::uint64_t tag) -> Found {
    for (ChainLine& line : old_lines) {
      for (std::size_t k = 0; k < line.entries.size(); ++k) {
        Entry& e = line.entries[k];
        if (e.insert && e.tag == tag) return {std::move(e), line.at, k};
      }
    }
    for (auto l = leaving_.begin(); l != leaving_.end(); ++l) {
      if (l->entry.tag != tag) continue;
      Found found{std::move(l->entry), l->at, l->index};
      leaving_.erase(l);
      return found;
    }
    return {};
  };
  for (std::size_t i = 0; i < prepared.layout.lines.size(); ++i) {
    ChainLine& line = prepared.lines[i];
    for (const ChainLayout::Step& step : prepared.layout.lines[i].steps) {
      const float heard = step.bypass ? 0.0f : 1.0f;
      InsertBox fresh;
      for (auto& [tag, box] : inserts) {
        if (box && tag == step.tag) {
          fresh = std::move(box);
          break;
        }
      }
      Entry placed;
      if (fresh) {
        // A new instance of a tag fades in on the same input as the one it
        // replaces fades out.
        Entry old = take_old(step.tag).entry;
        retire(old.outgoing);
        placed.insert = std::move(fresh);
        placed.wet = Wet{0.0f, 0.0f, 0};
        placed.wet.fade_to(heard, frames);
        if (old.insert && frames > 0 && !old.wet.silent()) {
          placed.outgoing = std::move(old.insert);
          placed.outgoing_wet = old.wet;
          placed.outgoing_wet.fade_to(0.0f, frames);
        }
        retire(old.insert);
      } else {
        Found old = take_old(step.tag);
        if (!old.entry.insert) continue;  // a tag nobody holds: the chain runs without it
        const Entry& e = old.entry;
        const bool sounding = !e.wet.silent() || (e.outgoing && !e.outgoing_wet.silent());
        if (!(old.at == line.at) && sounding && frames > 0 && leaving_.size() < kLeavingRoom) {
          // Moved to another point: it fades out where it was, and its
          // place here stays dry until it comes.
          old.entry.wet.fade_to(0.0f, frames);
          leaving_.push_back(Leaving{old.at, old.index, std::move(old.entry), 0, line.at});
          placed.wet = Wet{0.0f, 0.0f, 0};
        } else {
          placed = std::move(old.entry);
          placed.wet.fade_to(heard, frames);
        }
      }
      placed.tag = step.tag;
      placed.bypass = step.bypass;
      line.entries.push_back(std::move(placed));
    }
  }
  // What the layout no longer lists fades out where it ran, then is retired.
  for (ChainLine& line : old_lines) {
    for (std::size_t k = 0; k < line.entries.size(); ++k) {
      Entry& e = line.entries[k];
      const bool heard = (e.insert && !e.wet.silent()) || (e.outgoing && !e.outgoing_wet.silent());
      if (heard && frames > 0 && leaving_.size() < kLeavingRoom) {
        e.wet.fade_to(0.0f, frames);
        leaving_.push_back(Leaving{line.at, k, std::move(e), 0});
        continue;
      }
      retire(e.insert);
      retire(e.outgoing);
    }
  }
  for (auto& [tag, box] : inserts) retire(box);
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

void Chains::end_block() {
  const auto room = [&](std::size_t n) { return retired_.capacity() - retired_.size() >= n; };
  for (ChainLine& line : lines_) {
    for (Entry& e : line.entries) {
      if (e.outgoing && e.outgoing_wet.silent() && room(1)) retire(e.outgoing);
    }
  }
  // A point that no longer runs (a channel gone quiet or removed) has no one
  // to hear its inserts fade: after a few blocks they go as they stand.
  constexpr std::uint32_t kIdleBlocks = 3;
  for (std::size_t i = 0; i < leaving_.size();) {
    Leaving& l = leaving_[i];
    const bool faded = l.entry.wet.silent() && (!l.entry.outgoing || l.entry.outgoing_wet.silent());
    const std::size_t boxes = (l.entry.insert ? 1 : 0) + (l.entry.outgoing ? 1 : 0);
    if (faded || ++l.idle > kIdleBlocks) {
      if (l.to && room(l.entry.outgoing ? 1 : 0) && arrive(l)) {
        leaving_.erase(leaving_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    if ((faded || l.idle > kIdleBlocks) && room(boxes)) {
      retire(l.entry.insert);
      retire(l.entry.outgoing);
      leaving_.erase(leaving_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

bool Chains::arrive(Leaving& l) {
  ChainLine* line = find_at(lines_, *l.to);
  if (line == nullptr) return false;
  for (Entry& e : line->entries) {
    if (e.insert || e.tag != l.entry.tag) continue;
    retire(l.entry.outgoing);
    e.insert = std::move(l.entry.insert);
    e.wet = Wet{0.0f, 0.0f, 0};
    e.wet.fade_to(e.bypass ? 0.0f : 1.0f, fade_);
    return true;
  }
  return false;
}

// What a plug-in gives back that is no number is silence from there on.
bool Chains::run_entry(Entry& e, std::span<float> buffer) {
  const bool outgoing = e.outgoing && !e.outgoing_wet.silent();
  if (!outgoing) {
    if (e.wet.full()) {
      e.insert->process(buffer);
      silence_non_finite(buffer);
      return true;
    }
    if (e.wet.silent()) return false;
  }
  // Fading: the input, the insert's output and the outgoing instance's,
  // weighted frame by frame, in pieces that fit the scratch.
  bool ran = false;
  const std::size_t channels = channels_;
  for (std::size_t from = 0; from < buffer.size(); from += input_.size()) {
    const std::span<float> piece = buffer.subspan(from, std::min(input_.size(), buffer.size() - from));
    const auto frames = static_cast<std::uint32_t>((piece.size() + channels - 1) / channels);
    std::copy(piece.begin(), piece.end(), input_.begin());
    if (outgoing) {
      std::copy(piece.begin(), piece.end(), outgoing_out_.begin());
      e.outgoing->process(std::span(outgoing_out_).first(piece.size()));
      silence_non_finite(std::span(outgoing_out_).first(piece.size()));
      ran = true;
    }
    if (!e.wet.silent()) {
      e.insert->process(piece);
      silence_non_finite(piece);
      ran = true;
    }
    for (std::uint32_t f = 0; f < frames; ++f) {
      const float wet = e.wet.at(f);
      const float old = outgoing ? e.outgoing_wet.at(f) : 0.0f;
      const float dry = 1.0f - wet - old;
      const std::size_t end = std::min(piece.size(), (std::size_t{f} + 1) * channels);
      for (std::size_t i = std::size_t{f} * channels; i < end; ++i)
        piece[i] = wet * piece[i] + old * outgoing_out_[i] + dry * input_[i];
    }
    e.wet.advance(frames);
    if (outgoing) e.outgoing_wet.advance(frames);
  }
  return ran;
}

bool Chains::run(InsertAt at, std::span<float> buffer) {
  bool ran = false;
  ChainLine* line = find_at(lines_, at);
  const std::size_t count = line == nullptr ? 0 : line->entries.size();
  // Those fading out run where they stood: before the entry now at their
  // old place, the rest after the last.
  const auto run_leaving = [&](std::size_t index) {
    for (Leaving& l : leaving_) {
      if (!(l.at == at) || (index < count ? l.index != index : l.index < count)) continue;
      l.idle = 0;
      ran = run_entry(l.entry, buffer) || ran;
    }
  };
  for (std::size_t k = 0; k < count; ++k) {
    if (!leaving_.empty()) run_leaving(k);
    ran = run_entry(line->entries[k], buffer) || ran;
  }
  if (!leaving_.empty()) run_leaving(count);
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
      if (heard(e)) return true;
    }
  }
  for (const Leaving& l : leaving_) {
    if (l.at == at) return true;
  }
  if (const PointDelay* d = find_at(delays_, at); d != nullptr && d->delay.engaged()) return true;
  if (const PointLimiter* l = find_at(limiters_, at); l != nullptr && l->limiter.engaged()) return true;
  return false;
}

bool Chains::busy() const {
  if (!leaving_.empty()) return true;
  for (const ChainLine& line : lines_) {
    for (const Entry& e : line.entries) {
      if (heard(e)) return true;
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
  for (const ChainLine& line : lines_) {
    for (const Entry& e : line.entries) n += 1 + (e.outgoing ? 1 : 0);
  }
  for (const Leaving& l : leaving_) n += 1 + (l.entry.outgoing ? 1 : 0);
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
