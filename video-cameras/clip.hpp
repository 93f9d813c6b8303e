// Clip files decoded for the beat-following clip player: numbered BGRA
// pictures (full range, tagged with the stream's colour) through FFmpeg, in
// the clip decoders' module that the first clip loads (clip_module.hpp).
// A clip's sound is decoded by the audio side's clip inputs, not here.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "video-in/clip.hpp"

namespace zelmor_video_cameras::clip {

using zelmor_video_in::clip::Decoder;
using zelmor_video_in::source::OpenError;

// The clip's pictures, or why not: "<path>: no video track (or not a file
// FFmpeg reads)", "<path>: its video track has no frame rate or length", or
// the module's own trouble; all of them `Failed`.
std::variant<std::unique_ptr<Decoder>, OpenError> open_clip(const std::string& path);

}  // namespace zelmor_video_cameras::clip

namespace zelmor_video_cameras {

// The clip provider on this decoder and the given beat clock.
std::shared_ptr<zelmor_video_in::clip::Clips> clips(zelmor_video_in::clip::BeatClock clock);

}  // namespace zelmor_video_cameras
