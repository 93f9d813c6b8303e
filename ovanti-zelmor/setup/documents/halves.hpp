// The two halves of the documents that history moves across vibes and
// routings keep from the documents in force, the test of whether an edit
// touched the vibe, the test of whether an entry changes `main`'s mix (which
// agents may not move), and how a newly read outputs file keeps the running
// form of the video outputs it left unchanged.
//
// The vibe half: the looks, and the settings' vibe and vibe text. The
// routing half: the gains, plug-ins and video input slots; the settings'
// crossings, replay gains, routing and routing text; each channel's mute;
// each destination's filter, subscribe, exclude, modes, send, rewrite and
// mix; each video output's mix; and the running routing's text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/documents/doc.hpp"

namespace zelmor::documents {

bool vibe_differs(const Doc& a, const Doc& b);
void keep_vibe_half(Doc& target, const Doc& source);
// `routing` names the running routing, whose text goes with the half.
void keep_routing_half(Doc& target, const Doc& source, std::string_view routing);

// The first change to `main` the entry makes, in words ("the gain of
// local·mic in main"), or none.
std::optional<std::string> main_change(const HubTx& tx);

// One row of the outputs layer's differences between two versions.
struct LayerDifference {
  std::string kind;  // "video output", "destination", …
  std::string name;
  bool unchanged = false;
};

// The video outputs to run once the outputs file is read again: the file's,
// in its order, where one reported unchanged keeps its running form.
std::vector<VideoOutput> land_video_outputs(std::span<const VideoOutput> from_file,
                                            std::span<const VideoOutput> running,
                                            std::span<const LayerDifference> differences);

}  // namespace zelmor::documents
