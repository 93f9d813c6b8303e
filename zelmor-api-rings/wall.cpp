/*
 * Keeps pools in four maps and watchers in a fifth, all behind one shared pointer, so every copy
 * of a `Wall` works on the same data. Setters and lookups take the registry's mutex for their
 * whole body, and lookups hand out a copy of the handle, which stays usable after the entry is
 * removed. Watching is tracked by weak pointers: callers own the tokens, and the registry only
 * notices when they have gone.
 */
#include "zelmor-api-rings/wall.hpp"

#include <mutex>

namespace zelmor_api::video {

struct Wall::Registry {
  mutable std::mutex lock;
  std::map<frames::ChannelKey, FrameRing> channels;
  std::map<frames::ChannelKey, FrameRing> previews;
  std::map<std::string, FrameRing, std::less<>> outputs;
  std::map<std::string, FrameRing, std::less<>> mixes;
  // Pruned while locked, from a const lookup too.
  mutable std::map<frames::ChannelKey, std::weak_ptr<const void>> watchers;
};

namespace {

// Called with the registry's lock held; the returned handle is a copy, so no reference into the
// map outlives the lock. The maps' `std::less<>` lets a `string_view` be looked up without
// building a string.
template <class Map, class Key>
std::optional<FrameRing> share(const Map& map, const Key& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Wall::Wall() : registry_(std::make_shared<Registry>()) {}

void Wall::set(frames::ChannelKey key, FrameRing ring) {
  std::lock_guard guard(registry_->lock);
  registry_->channels[key] = std::move(ring);
}

void Wall::remove(frames::ChannelKey key) {
  std::lock_guard guard(registry_->lock);
  registry_->channels.erase(key);
  registry_->previews.erase(key);
}

void Wall::set_preview(frames::ChannelKey key, std::optional<FrameRing> ring) {
  std::lock_guard guard(registry_->lock);
  if (ring)
    registry_->previews[key] = std::move(*ring);
  else
    registry_->previews.erase(key);
}

void Wall::set_mixes(std::map<std::string, FrameRing, std::less<>> mixes) {
  std::lock_guard guard(registry_->lock);
  registry_->mixes = std::move(mixes);
}

void Wall::set_outputs(std::map<std::string, FrameRing, std::less<>> outputs) {
  std::lock_guard guard(registry_->lock);
  registry_->outputs = std::move(outputs);
}

std::optional<FrameRing> Wall::preview(frames::ChannelKey key) const {
  std::lock_guard guard(registry_->lock);
  return share(registry_->previews, key);
}

std::optional<FrameRing> Wall::mix(std::string_view name) const {
  std::lock_guard guard(registry_->lock);
  return share(registry_->mixes, name);
}

std::optional<FrameRing> Wall::output(std::string_view name) const {
  std::lock_guard guard(registry_->lock);
  return share(registry_->outputs, name);
}

// While a token is alive, later watchers get that same one. An entry that is new or expired gets a
// fresh token, whose value means nothing; only its lifetime counts.
WatchToken Wall::watch(frames::ChannelKey key) {
  std::lock_guard guard(registry_->lock);
  auto& entry = registry_->watchers[key];
  if (auto held = entry.lock()) return held;
  auto token = std::make_shared<const char>('\0');
  entry = token;
  return token;
}

bool Wall::watched(frames::ChannelKey key) const {
  std::lock_guard guard(registry_->lock);
  std::erase_if(registry_->watchers, [](const auto& entry) { return entry.second.expired(); });
  return registry_->watchers.contains(key);
}

}  // namespace zelmor_api::video
