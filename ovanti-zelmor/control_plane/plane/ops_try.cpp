// `vibe_try`: the vibe (running, open or on disk), the routing it plays
// through (the running one as it runs, or one of the routing folder laid over
// the running setup) and the take are resolved on the store, under its lock;
// the trial renders afterwards, holding nothing of the store, so that a long
// take never stalls the plane. Nothing is changed: no revision, no history.
#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/routing_over.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/replay/host.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"
#include "ovanti-zelmor/takes/trial/trial.hpp"

namespace zelmor::plane {

namespace {

using zelmor_api::layers::VibeTry;

// The plans a trial plays: the routing's mix plan as it stands, and the
// monitor plan of a copy of its sync settings where `replays` is the only
// monitor mix and nothing live is handed over (no replays playing, no other
// hubs' streams).
void plan_into(trial::Trial& t, const router::SyncState& sync) {
  t.mix = router::mix_plan(sync);
  router::SyncState copy = sync;
  copy.monitor_mixes = {"replays"};
  copy.dest_mixes.clear();
  for (control::swap::SetupMix& m : copy.video.mixes) m.audio.reset();
  copy.replays.clear();
  copy.mesh_inputs.clear();
  t.monitor = router::monitor_plan_with(copy, copy);
}

}  // namespace

std::expected<Exec::TryJob, ApiError> Exec::tryout(const zelmor_api::ZelmorApiVibeTryParams& p) {
  if (auto length = trial::check_seconds(p.seconds); !length)
    return std::unexpected(ApiError::invalid_params(length.error().to_string()));
  auto held = lock();
  Store& s = held.store;
  trial::Trial t;

  // The vibe: the running one, an open document, or a file of the library.
  t.vibe = p.vibe.value_or(s.vibe().running().name);
  if (t.vibe != s.vibe().running().name) {
    if (auto named = vibes::check_name(t.vibe); !named)
      return std::unexpected(ApiError::invalid_params(named.error().to_string()));
    if (!s.vibe().library())
      return std::unexpected(ApiError::failed("this hub has no vibes directory (HOME unset?)"));
    if (auto doc = s.vibe().docs().find(t.vibe); doc != s.vibe().docs().end()) {
      if (auto parsed = s.vibe().library()->parse(t.vibe, doc->second.text); !parsed)
        return std::unexpected(ApiError::failed(parsed.error().to_string()));
    } else if (auto read = s.vibe().library()->read(t.vibe); !read) {
      return std::unexpected(ApiError::failed(read.error().to_string()));
    }
  }

  // The routing: the running one as it runs, or another as its file says.
  t.routing = p.routing.value_or(s.routing().running().name);
  router::SyncState sync = s.core().sync().router;
  t.dests = s.core().setup().dests;
  if (t.routing == s.routing().running().name) {
    for (const routing::RoutingPlugin& row : s.routing().running().routing.plugin)
      t.plugin_slots.push_back(row.name);
    for (const zelmor_api::plugins::PluginSlot& slot : s.plugins().slots())
      if (std::ranges::find(t.plugin_slots, slot.name) == t.plugin_slots.end()) t.plugin_slots.push_back(slot.name);
  } else {
    if (auto named = routing::check_name(t.routing); !named)
      return std::unexpected(ApiError::invalid_params(named.error().to_string()));
    if (!s.core().setup().folder_paths.routing)
      return std::unexpected(ApiError::failed("this hub has no routing directory (HOME unset?)"));
    auto opened = routing::read(*s.core().setup().folder_paths.routing, t.routing);
    if (!opened) return std::unexpected(ApiError::failed(opened.error().to_string()));
    bring_back(opened->routing, s.core().setup(), t.dests);
    lay_over(opened->routing, sync, t.dests);
    for (const routing::RoutingPlugin& row : opened->routing.plugin) t.plugin_slots.push_back(row.name);
  }
  plan_into(t, sync);
  if (const replay::ReplayHost* host = s.replays().host()) t.midi = host->midi;

  // The take: by name or path, and not one still being recorded.
  std::expected<std::filesystem::path, ApiError> folder = s.takes_dir();
  if (!folder && s.replays().host() && s.replays().host()->takes_dir) folder = *s.replays().host()->takes_dir;
  if (!folder) return std::unexpected(folder.error());
  auto path = takes::resolve(*folder, p.take);
  if (!path) return std::unexpected(ApiError::invalid_params(path.error().to_string()));
  if (const std::optional<zelmor_api::state::RecordStatus> recording = s.takes().status()) {
    const zelmor_api::state::RecordStatus& status = *recording;
    if (status.on && status.take == path->filename().string())
      return std::unexpected(ApiError::invalid_params(
          fmt::format("take {} is still recording", ovanti_base::text::quoted(*status.take))));
  }
  held.lock.unlock();

  // The job may run on a thread of its own: nothing it meets may escape it.
  return TryJob([t = std::move(t), path = std::move(*path), seconds = p.seconds]() -> std::expected<VibeTry, ApiError> {
    try {
      auto take = takes::Take::open(path);
      if (!take) return std::unexpected(ApiError::failed(take.error().to_string()));
      auto tried = t.run(*take, seconds);
      if (!tried) return std::unexpected(ApiError::failed(tried.error().to_string()));
      return std::move(*tried);
    } catch (const std::exception& e) {
      return std::unexpected(ApiError::failed(std::string("vibe_try failed: ") + e.what()));
    }
  });
}

// Tried here to its end; the plane's thread runs the job of `tryout` on a
// thread of its own instead.
std::expected<VibeTry, ApiError> ops::vibe_try(Exec& exec, zelmor_api::ZelmorApiVibeTryParams p) {
  auto job = exec.tryout(p);
  if (!job) return std::unexpected(job.error());
  return (*job)();
}

}  // namespace zelmor::plane
