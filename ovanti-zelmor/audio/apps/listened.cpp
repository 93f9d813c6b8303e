#include "ovanti-zelmor/audio/apps/listened.hpp"

#include <algorithm>

namespace zelmor::apps {

Listened::Listened(std::unique_ptr<Backend> backend, std::unique_ptr<Listen> listen,
                   std::shared_ptr<Wake> wake, Clock::duration period, Now now)
    : backend_(std::move(backend)),
      listen_(std::move(listen)),
      wake_(std::move(wake)),
      period_(period),
      now_(std::move(now)) {}

Listened::~Listened() {
  while (!props_.empty()) forget(props_.begin()->first);
}

std::optional<Proc> Listened::read(std::uint32_t object) {
  auto& set = props_[object];
  for (Prop prop : {Prop::Running, Prop::Devices}) {
    if (!set.contains(prop) && listen_->add(object, prop)) set.insert(prop);
  }
  auto proc = backend_->process(object);
  if (!proc) forget(object);
  return proc;
}

void Listened::forget(std::uint32_t object) {
  auto node = props_.extract(object);
  if (node.empty()) return;
  for (Prop prop : node.mapped()) listen_->remove(object, prop);
}

void Listened::read_all(Clock::time_point now) {
  const std::vector<std::uint32_t> list = backend_->objects();
  for (auto it = props_.begin(); it != props_.end();) {
    const std::uint32_t object = it->first;
    ++it;
    if (std::ranges::find(list, object) == list.end()) forget(object);
  }
  Seen seen;
  for (std::uint32_t object : list) {
    if (auto p = read(object)) seen.procs.emplace(object, std::move(*p));
  }
  seen.at = now;
  seen_ = std::move(seen);
}

std::vector<Proc> Listened::processes() {
  const Clock::time_point now = now_();
  auto [changed, list_changed] = wake_->take();
  auto copies = [&] {
    std::vector<Proc> out;
    for (const auto& [object, p] : seen_->procs) out.push_back(p);
    return out;
  };
  if (!seen_) {
    read_all(now);
    return copies();
  }
  const bool stale = now - seen_->at >= period_;
  if (stale && wake_->unheard()) {
    read_all(now);
    return copies();
  }
  Seen& seen = *seen_;
  std::set<std::uint32_t> just_read;
  if (list_changed) {
    // A program's object comes and goes with its sound: what `translate`
    // answered (a miss too) holds only until the list changes, or a tap by
    // process id would go on taking a program that quit, and never find
    // one that starts playing later.
    seen.translated.clear();
    const std::vector<std::uint32_t> list = backend_->objects();
    for (auto it = seen.procs.begin(); it != seen.procs.end();) {
      if (std::ranges::find(list, it->first) == list.end()) {
        forget(it->first);
        it = seen.procs.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t object : list) {
      if (!seen.procs.contains(object)) fresh.push_back(object);
    }
    std::ranges::sort(fresh);
    for (std::uint32_t object : fresh) {
      just_read.insert(object);
      if (auto p = read(object)) seen.procs.emplace(object, std::move(*p));
    }
  }
  if (stale) {
    bool any = false;
    for (const auto& [object, p] : seen.procs) {
      auto it = props_.find(object);
      if (it == props_.end() || it->second.size() < 2) {
        changed.insert(object);
        any = true;
      }
    }
    if (any) seen.at = now;
  }
  for (std::uint32_t object : changed) {
    if (!seen.procs.contains(object) || just_read.contains(object)) continue;
    if (auto p = read(object)) {
      seen.procs[object] = std::move(*p);
    } else {
      seen.procs.erase(object);
    }
  }
  return copies();
}

std::optional<std::uint32_t> Listened::translate(std::int32_t pid) {
  if (!seen_) return backend_->translate(pid);
  auto it = seen_->translated.find(pid);
  if (it != seen_->translated.end()) return it->second;
  auto found = backend_->translate(pid);
  seen_->translated.emplace(pid, found);
  return found;
}

}  // namespace zelmor::apps
