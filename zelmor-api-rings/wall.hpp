// The registry of the frame rings pictures are read from: each open source's
// and each channel's preview by the channel's ring key, each video mix's and
// output's by name, and who watches which channel. One mutex guards it all;
// every operation is one short critical section.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "video-in/ring.hpp"
#include "zelmor-api-rings/channel_key.hpp"

namespace zelmor_api::video {

// A source's, mix's or output's frame pool; the registry only holds, hands
// out and releases shares of pools, and reads nothing of them. A share is a
// handle: the pool lives while any handle is held.
using FrameRing = zelmor_video_in::ring::FrameRing;

// Held by whoever shows a channel (a preview, a mix, an output): the channel
// counts as watched while any holder keeps its token.
using WatchToken = std::shared_ptr<const void>;

// A shared handle: copies name the same registry, which lives as long as
// its last handle.
class Wall {
 public:
  Wall();

  // The channel's source pool, replacing (and releasing) any before it.
  void set(frames::ChannelKey key, FrameRing ring);
  // Takes the channel's source and preview pools out.
  void remove(frames::ChannelKey key);
  // Sets, or with none takes out, the channel's preview pool.
  void set_preview(frames::ChannelKey key, std::optional<FrameRing> ring);
  // Replace the whole map of mix pools, or of output pools.
  void set_mixes(std::map<std::string, FrameRing, std::less<>> mixes);
  void set_outputs(std::map<std::string, FrameRing, std::less<>> outputs);

  std::optional<FrameRing> preview(frames::ChannelKey key) const;
  // By exact name (no trimming, case matters).
  std::optional<FrameRing> mix(std::string_view name) const;
  std::optional<FrameRing> output(std::string_view name) const;

  // Registers a watcher of the channel; the channel stays watched until
  // every holder of the token (shared among the channel's watchers) lets
  // it go.
  WatchToken watch(frames::ChannelKey key);
  // Drops the watchers whose tokens are gone, then whether any is left.
  bool watched(frames::ChannelKey key) const;

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace zelmor_api::video
