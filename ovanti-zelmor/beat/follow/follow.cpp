/*
 * Carries the followed audio to a beat tracker on its own thread and turns what it hears into
 * clock actions. FollowFeed::mixed picks the buffer of the followed source, push averages it into
 * mono blocks, and the outbox hands them to Hearing::block, which applies waiting commands, feeds
 * the tracker and publishes the estimate into the shared Follow. Driver::step stands apart from
 * that path: it gets a beat already expressed in clock microseconds and remembers only when it
 * last ran and last proposed.
 */
#include "ovanti-zelmor/beat/follow/follow.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-mix/core.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::follow {

namespace {
constexpr std::string_view target = "zelmor_hub::follow";
}

const std::shared_ptr<Follow>& for_hub() {
  static const std::shared_ptr<Follow> follow = std::make_shared<Follow>();
  return follow;
}

void Follow::set(Kind kind, std::uint32_t key, bool proposes) {
  const Source next{kind, kind == Kind::input ? key : 0};
  if (!following().same(next)) heard_.write(std::nullopt);
  following_.write(next);
  proposes_.store(proposes, std::memory_order_release);
}

std::optional<Heard> Follow::heard() const {
  if (following().kind == Kind::off) return std::nullopt;
  // The cell can be empty in two ways, never written or written with none; value_or folds both
  // into none.
  return heard_.read().value_or(std::nullopt);
}

bool Follow::send(Cmd cmd) {
  std::lock_guard lock(commands_mutex_);
  if (closed_ || count_ == kCommands) return false;
  // The free slot follows the waiting commands round the ring: with head_ 60 and count_ 10 it is
  // 70 % 64 = 6.
  commands_[(head_ + count_) % kCommands] = cmd;
  ++count_;
  return true;
}

std::optional<Cmd> Follow::take() {
  // A lock held by a sender looks like an empty queue here; the command stays and is taken at a
  // later call.
  std::unique_lock lock(commands_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || count_ == 0) return std::nullopt;
  Cmd cmd = commands_[head_];
  head_ = (head_ + 1) % kCommands;
  --count_;
  return cmd;
}

void Follow::close() {
  std::lock_guard lock(commands_mutex_);
  closed_ = true;
}

Hearing::Hearing(std::uint32_t r, std::shared_ptr<Follow> f)
    : tracker(std::make_unique<beat::Tracker>(r)), rate(r), follow(std::move(f)) {}

void Hearing::block(const Block& b) {
  if (!b.source.same(source) || b.source.kind != source.kind) {
    source = b.source;
    // A fresh tracker keeps one source's past out of the next one's estimate.
    tracker = std::make_unique<beat::Tracker>(rate);
  }
  while (auto cmd = follow->take()) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, Tap>) tracker->tap(c.at);
          if constexpr (std::is_same_v<C, Nudge>) tracker->nudge(c.seconds);
          if constexpr (std::is_same_v<C, Scale>) tracker->scale(c.factor);
        },
        *cmd);
  }
  const bool has_time = b.time_ns != 0;
  const std::size_t n = std::min<std::size_t>(b.len, b.samples.size());
  tracker->push(std::span<const float>(b.samples.data(), n), has_time, static_cast<double>(b.time_ns) / 1e9);
  // The source may have changed while the block was queued, so an estimate from another source is
  // dropped here.
  const Source now = follow->following();
  if (now.kind == Kind::off || !now.same(b.source)) return;
  const double end = has_time ? static_cast<double>(b.time_ns) / 1e9 + static_cast<double>(n) / rate : 0.0;
  follow->publish(tracker->heard(end));
}

FollowFeed::FollowFeed(std::uint32_t rate, std::shared_ptr<Follow> follow) : follow_(std::move(follow)) {
  auto outbox = ovanti_rt::Outbox<Block>::spawn(
      "ovanti-zelmor beat", kCapacity, Hearing(rate, follow_), [](Hearing& h, Block&& b) { h.block(b); },
      [](Hearing& h) { h.follow->close(); });
  if (!outbox) {
    logger::warn(target, "follow: cannot start the beat tracker's thread: {}", outbox.error().to_string());
    // Without a thread nobody would take commands, so closing makes send refuse them.
    follow_->close();
    return;
  }
  outbox_.emplace(std::move(*outbox));
}

FollowFeed::~FollowFeed() = default;

bool FollowFeed::push(Source source, std::span<const float> samples, std::uint32_t channels, double time_ns,
                      bool has_time) {
  if (!outbox_) return false;
  const std::size_t c = std::max<std::uint32_t>(channels, 1);
  if (samples.empty()) return true;
  // Negative times become 0, which a block reads as unknown.
  const std::uint64_t ns = time_ns > 0 ? static_cast<std::uint64_t>(time_ns) : 0;
  bool all = true;
  bool first = true;
  // 600 stereo samples are cut at 512, giving blocks of 256 and 44 frames.
  for (std::size_t at = 0; at < samples.size(); at += 256 * c) {
    const std::size_t chunk = std::min(256 * c, samples.size() - at);
    Block b;
    b.source = source;
    b.time_ns = first && has_time ? ns : 0;
    first = false;
    // The division drops an incomplete last frame: 513 stereo samples leave one sample over, which
    // makes 0 frames and no block.
    const std::size_t frames = chunk / c;
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::size_t k = 0; k < c; ++k) sum += samples[at + f * c + k];
      b.samples[f] = sum / static_cast<float>(c);
    }
    b.len = static_cast<std::uint16_t>(frames);
    if (frames == 0) continue;
    // The push stands before `all` so that one refused block does not keep the later ones from
    // being offered.
    all = outbox_->push(b) && all;
  }
  return all;
}

void FollowFeed::mixed(const ovanti_mix::Mixer& mixer, std::uint32_t channels) {
  const Source s = follow_->following();
  if (s.kind == Kind::off) return;
  if (s.kind == Kind::main) {
    std::optional<double> time;
    for (const ovanti_mix::Channel& c : mixer.channels()) {
      if (c.kind == ovanti_mix::MixSource::Kind::clock && c.read_time) {
        time = c.read_time;
        break;
      }
    }
    (void)push(s, mixer.main(), channels, time.value_or(0.0), time.has_value());
    return;
  }
  // A negative slot is ruled out before the cast, which would turn it into a large unsigned
  // number.
  for (const ovanti_mix::Channel& c : mixer.channels()) {
    // The mixer holds a channel in the slot numbered by the channel's key.
    if (c.kind == ovanti_mix::MixSource::Kind::clock || c.slot < 0 ||
        static_cast<std::uint32_t>(c.slot) != s.key)
      continue;
    (void)push(s, c.buffer, channels, c.read_time.value_or(0.0), c.read_time.has_value());
    return;
  }
}

Action Driver::step(std::int64_t now, const std::optional<HeardOn>& heard, const Setting& setting,
                    const Line& line) {
  const double dt = previous_ ? std::max<double>(0.0, static_cast<double>(now - *previous_) / 1e6) : 0.0;
  previous_ = now;
  if (!heard || !heard->locked || !std::isfinite(heard->tempo) || !(heard->tempo > 0)) return {};

  const double bpm = std::clamp(heard->tempo, 20.0, 999.0);
  const std::int64_t l = now + line.offset;
  const double m = static_cast<double>(l - line.time_origin) / line.micros_per_beat +
                   static_cast<double>(line.beat_origin) / 1e6;
  // Steps back from the present beat to the heard one. At 120 BPM, beat 20 and a beat heard
  // 150,000 µs ago, this is 19.7, so e is -0.3 and the corrected beat is 20.3.
  const double at_heard = m - static_cast<double>(now - heard->beat_at) * bpm / 6e7;
  double e = at_heard - std::round(at_heard);
  const double r = std::abs(6e7 / line.micros_per_beat - bpm);

  if (setting.mode == ClockMode::own) {
    // Errors up to 0.15 beat are worked off at 0.1 beat per second at most, so 0.1 s between steps
    // moves the line by 0.01; larger ones are corrected in one jump. On the first step dt is 0 and
    // a small error waits.
    if (std::abs(e) <= 0.15) e = std::clamp(e, -0.1 * dt, 0.1 * dt);
    if (r >= 0.001 || std::abs(e) >= 1e-6) return NewTimeline{l, bpm, m - e};
    return {};
  }
  if (!setting.proposes && !(setting.peers == 0 && setting.founder)) return {};
  if (proposed_ && now - *proposed_ < 500'000) return {};
  // The first proposal may carry the whole phase error, later ones at most 0.05 beat each.
  if (proposed_) e = std::clamp(e, -0.05, 0.05);
  if (r >= 0.05 || std::abs(e) >= 0.01) {
    proposed_ = now;
    return Proposal{bpm, m - e, now};
  }
  return {};
}

}  // namespace zelmor::follow
