// Clip files decoded for the beat-following clip player: numbered pictures
// kept in the decoder's own planes and drawn as RGBA (full range, tagged with
// the stream's colour) through FFmpeg, in the clip decoders' module that the
// first clip loads (clip_module.hpp).
// A clip's sound is decoded by the audio side's clip inputs, not here.
//
// `open_clip`, a clip file's pictures as the clip player's decoder, and
// `clips`, the clip provider on it. The decoding itself is the module
// `zelmor-clip-video` (`clip_module.hpp`, plain C; FFmpeg's libavformat,
// libavcodec and libswscale), loaded on the first clip so that commands
// playing none never load FFmpeg: rate from `avg_frame_rate` (else
// `r_frame_rate`), length from the stream (else the container), stills and
// cover pictures refused, RGBA in full range with the picture's (else the
// stream's) YUV matrix and range, an untagged one by
// `platform/video/matrix.hpp`'s rule as players take it (BT.601 at standard
// definition, BT.709 above), and its primaries and transfer as the buffer's
// tags; `seek` goes to the key frame before and decodes forward, so each frame
// lands exactly. A clip's sound stays the audio side's
// (`sources::clip::open_clip_audio`, whose length of a video's sound is that
// of its whole frames).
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
