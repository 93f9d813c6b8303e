/*
 * Brings the open remote streams into line with the plans on each call: streams no longer read are
 * let go, and missing ones are tried when their back-off allows. The held list is what counts as
 * open and the tries carry failures from one call to the next, so both must outlive the call.
 */
#include "ovanti-zelmor/audio/sources/remotes.hpp"

#include <algorithm>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::sources {

std::vector<std::string> wanted_remotes(const std::vector<const ovanti_mix::MixPlan*>& plans) {
  std::vector<std::string> names;
  for (const ovanti_mix::MixPlan* plan : plans) {
    if (!plan) continue;
    for (const ovanti_mix::MixInput& in : plan->inputs) {
      if (in.source.kind != ovanti_mix::MixSource::Kind::remote) continue;
      if (std::ranges::find(names, in.source.name) == names.end()) names.push_back(in.source.name);
    }
  }
  return names;
}

void open_remotes(const std::vector<const ovanti_mix::MixPlan*>& plans, std::size_t frames,
                  std::vector<HeldRemote>& held, retry::Tries<std::string>& tries, const retry::Asks& asks,
                  std::chrono::steady_clock::time_point now, const OpenRemote& open, const HandRemote& hand) {
  const std::vector<std::string> wanted = wanted_remotes(plans);
  auto is_wanted = [&](const std::string& name) { return std::ranges::find(wanted, name) != wanted.end(); };
  std::erase_if(held, [&](const HeldRemote& h) { return !is_wanted(h.name); });
  tries.retain(is_wanted);
  tries.heed(asks, now, [](const std::string& name) { return retry::Of{retry::Remote{name}}; });
  for (const std::string& name : wanted) {
    if (std::ranges::any_of(held, [&](const HeldRemote& h) { return h.name == name; })) continue;
    // A name that has not failed has no back-off here and is tried at once.
    if (const retry::Backoff* backoff = tries.find(name); backoff && !backoff->may_try(now)) continue;
    auto opened = open(name, frames);
    if (!opened) {
      logger::warn("zelmor_hub::generators::audio", "audio: mesh input {} unavailable: {}",
                   ovanti_base::text::quoted(name), opened.error().to_string());
      tries.failed(name, now);
      continue;
    }
    // The stream is recorded as held before its mixer end is handed on, so the next call does not
    // open it twice.
    held.push_back({name, std::move(opened->mesh_end)});
    // Keeps the other names' tries and drops this one's: past failures must not delay a later
    // reopening.
    tries.retain([&](const std::string& n) { return n != name; });
    hand(name, std::move(opened->remote));
  }
}

}  // namespace zelmor::sources
