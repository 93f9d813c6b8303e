#include "ovanti-zelmor/audio/apps/follow.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

namespace zelmor::apps {

namespace {

constexpr auto kRetry = std::chrono::seconds(3);

std::vector<std::uint32_t> sorted_ids(std::vector<std::uint32_t> ids) {
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  return ids;
}

}  // namespace

Gathered gather(const AppTap& tap, std::int32_t own, const std::vector<Proc>& all, Backend& backend) {
  Gathered out;
  auto add = [&](const Proc& p) {
    if (std::ranges::none_of(out.picked, [&](const Proc& q) { return q.object == p.object; })) {
      out.picked.push_back(p);
    }
  };
  for (const App& app : tap.apps) {
    bool yielded = false;
    if (app.kind == App::Kind::Pid || app.kind == App::Kind::Own) {
      const std::int32_t pid = app.kind == App::Kind::Own ? own : app.pid;
      if (auto object = backend.translate(pid)) {
        yielded = true;
        auto it = std::ranges::find_if(all, [&](const Proc& p) { return p.object == *object; });
        Proc bare;
        bare.object = *object;
        bare.pid = pid;
        add(it != all.end() ? *it : bare);
      }
    } else {
      for (const Proc& p : all) {
        if (app.matches(p, own)) {
          yielded = true;
          add(p);
        }
      }
    }
    if (!yielded) out.missing.push_back(app.shown());
  }
  return out;
}

std::vector<Tapped> tapped(const AppTap& tap, std::int32_t own, const std::vector<Proc>& all,
                           const std::vector<Proc>& picked) {
  std::vector<Tapped> out;
  if (!tap.except()) {
    for (const Proc& p : picked) out.push_back({std::nullopt, &p});
    return out;
  }
  auto is_picked = [&](const Proc& p) {
    return std::ranges::any_of(picked, [&](const Proc& q) { return q.object == p.object; });
  };
  // The hub never hears itself: what it plays, heard again, would feed
  // back into what it plays, whether or not the tap names it.
  for (const Proc& p : all) {
    if (!is_picked(p) && p.pid != own) out.push_back({std::nullopt, &p});
  }
  for (const Proc& p : picked) {
    if (p.pid == own) continue;
    const bool named = std::ranges::any_of(
        tap.apps, [&](const App& a) { return a.kind != App::Kind::PlaysInto && a.matches(p, own); });
    if (named) continue;
    std::vector<std::string> devices;
    for (const std::string& uid : p.devices) {
      const bool left_out = std::ranges::any_of(
          tap.apps, [&](const App& a) { return a.kind == App::Kind::PlaysInto && uid.starts_with(a.text); });
      if (!left_out) devices.push_back(uid);
    }
    std::ranges::sort(devices);
    devices.erase(std::ranges::unique(devices).begin(), devices.end());
    if (!devices.empty()) out.push_back({std::move(devices), &p});
  }
  return out;
}

Follow::Follow(AppTap tap, std::unique_ptr<Backend> backend, Sink sink, std::int32_t own)
    : tap_(std::move(tap)),
      backend_(std::move(backend)),
      sink_(std::move(sink)),
      own_(own),
      status_(status::Waiting{tap_.names(), std::nullopt}) {}

Follow::~Follow() {
  if (open_) close_open();
}

void Follow::close_open() {
  sink_ = backend_->close(std::move(open_->tap));
  open_.reset();
}

const AppStatus& Follow::tick(Clock::time_point now) {
  const std::vector<Proc> all = backend_->processes();
  Gathered g = gather(tap_, own_, all, *backend_);
  const std::vector<Tapped> taken = tapped(tap_, own_, all, g.picked);

  std::vector<std::uint32_t> ids;
  for (const Proc& p : g.picked) ids.push_back(p.object);
  ids = sorted_ids(std::move(ids));
  std::vector<Target> targets;
  if (!tap_.except()) {
    targets.push_back({Target::Kind::Mixdown, ids, {}});
  } else {
    targets.push_back({Target::Kind::AllExcept, ids, {}});
    std::map<std::string, std::vector<std::uint32_t>> by_device;
    for (const Tapped& t : taken) {
      if (!t.devices) continue;
      for (const std::string& uid : *t.devices) by_device[uid].push_back(t.proc->object);
    }
    for (auto& [uid, objects] : by_device)
      targets.push_back({Target::Kind::OnDevice, sorted_ids(objects), uid});
  }

  std::vector<AppInfo> infos;
  for (const Proc& p : g.picked) {
    const bool left_out_whole =
        std::ranges::none_of(taken, [&](const Tapped& t) { return t.proc->object == p.object; });
    if (!tap_.except() || left_out_whole) infos.push_back(AppInfo::of(p, own_));
  }
  const bool wanted = tap_.except() || !g.picked.empty();
  std::optional<std::string> last;
  if (const auto* w = std::get_if<status::Waiting>(&status_)) last = w->last;

  if (open_) {
    const bool playing = std::ranges::any_of(taken, [](const Tapped& t) { return t.proc->running; });
    const std::optional<std::string> problem = backend_->health(*open_->tap, playing);
    if (wanted && !problem && open_->targets == targets) {
      if (auto* t = std::get_if<status::Tapping>(&status_)) t->missing = g.missing;
      return status_;
    }
    if (wanted && problem) {
      remade_ = Remade{*problem, now, remade_ ? remade_->count + 1 : 1};
    } else if (!wanted) {
      last = problem ? *problem : fmt::format("{} exited", describe(open_->infos));
    }
    close_open();
  }
  if (!wanted) {
    status_ = status::Waiting{tap_.names(), std::move(last)};
    return status_;
  }
  if (retry_ && retry_->first == targets && now - retry_->second < kRetry) return status_;
  auto opened = backend_->open(targets, tap_.mute, std::move(sink_));
  if (!opened) {
    sink_ = std::move(opened.error().sink);
    retry_ = std::pair(targets, now);
    status_ = status::Failed{opened.error().error.message};
    return status_;
  }
  retry_.reset();
  status_ = status::Tapping{infos, std::move(g.missing), opened->rate, tap_.except()};
  open_ = Open{std::move(opened->tap), std::move(targets), std::move(infos)};
  return status_;
}

}  // namespace zelmor::apps
