#include "ovanti-zelmor/audio/apps/split.hpp"

#include <algorithm>

#include "ovanti-zelmor/audio/apps/follow.hpp"

namespace zelmor::apps::channels {

namespace {

constexpr auto kRecent = std::chrono::seconds(5);
constexpr auto kRetry = std::chrono::seconds(3);

}  // namespace

std::vector<Target> own_targets(const Proc& proc, const std::optional<std::vector<std::string>>& devices) {
  if (!devices) return {Target{Target::Kind::Mixdown, {proc.object}, {}}};
  std::vector<Target> out;
  for (const auto& uid : *devices) out.push_back(Target{Target::Kind::OnDevice, {proc.object}, uid});
  return out;
}

Split::Split(std::unique_ptr<Backend> backend, AppTap tap, std::int32_t own, AppSinks& sinks)
    : backend_(std::move(backend)), tap_(std::move(tap)), own_(own), sinks_(sinks) {}

Split::~Split() {
  // The oldest channel first, as they were made.
  std::vector<Chan> all;
  for (auto& [object, chan] : channels_) all.push_back(std::move(chan));
  channels_.clear();
  std::ranges::sort(all, [](const Chan& a, const Chan& b) { return a.serial < b.serial; });
  for (auto& chan : all) stop(std::move(chan));
}

void Split::stop(Chan chan) {
  if (chan.open) {
    Sink back = backend_->close(std::move(chan.open));
    back = nullptr;
  }
  chan.sink = nullptr;
  sinks_.stopped(chan.info);
}

const ChannelsStatus& Split::tick(Clock::time_point now) {
  const std::vector<Proc> all = backend_->processes();
  Gathered g = gather(tap_, own_, all, *backend_);
  const std::vector<Tapped> taken = tapped(tap_, own_, all, g.picked);

  std::erase_if(recent_, [&](const auto& r) {
    return std::ranges::none_of(taken, [&](const Tapped& t) { return t.proc->object == r.first; });
  });
  for (const Tapped& t : taken) {
    if (t.proc->running) recent_[t.proc->object] = now;
  }
  struct Wanted {
    const Proc* proc;
    std::vector<Target> targets;
  };
  std::map<std::uint32_t, Wanted> wanted;
  for (const Tapped& t : taken) {
    auto r = recent_.find(t.proc->object);
    if (r != recent_.end() && now - r->second < kRecent) {
      wanted.emplace(t.proc->object, Wanted{t.proc, own_targets(*t.proc, t.devices)});
    }
  }
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    Chan chan = std::move(it->second);
    it = channels_.erase(it);
    stop(std::move(chan));
  }
  for (auto& [object, want] : wanted) {
    auto found = channels_.find(object);
    if (found == channels_.end()) {
      Chan chan;
      chan.info = AppInfo::of(*want.proc, own_);
      chan.sink = sinks_.start(chan.info.pid, chan.info.bundle, chan.info.name);
      chan.serial = ++made_;
      chan.targets = want.targets;
      chan.state = std::string("starting");
      found = channels_.emplace(object, std::move(chan)).first;
    }
    Chan& chan = found->second;
    if (chan.open) {
      const std::optional<std::string> problem = backend_->health(*chan.open, want.proc->running);
      if (chan.targets == want.targets && !problem) continue;
      Sink back = backend_->close(std::move(chan.open));
      chan.sink = nullptr;
      chan.sink = std::move(back);
      if (problem) chan.state = *problem;
      chan.retry.reset();
    }
    if (chan.targets == want.targets && chan.retry && now - *chan.retry < kRetry) continue;
    if (chan.targets != want.targets) {
      chan.targets = want.targets;
      chan.retry.reset();
    }
    auto opened = backend_->open(chan.targets, tap_.mute, std::move(chan.sink));
    chan.sink = nullptr;
    if (!opened) {
      chan.sink = std::move(opened.error().sink);
      chan.state = opened.error().error.message;
      chan.retry = now;
    } else {
      chan.open = std::move(opened->tap);
      chan.state = opened->rate;
      chan.retry.reset();
    }
  }
  std::vector<const Chan*> order;
  for (const auto& [object, chan] : channels_) order.push_back(&chan);
  std::ranges::sort(order, [](const Chan* a, const Chan* b) { return a->serial < b->serial; });
  status_.channels.clear();
  for (const Chan* c : order) status_.channels.push_back({c->info, c->state});
  status_.missing = std::move(g.missing);
  return status_;
}

}  // namespace zelmor::apps::channels
