// Reading the sound of a clip file: audio files through libsndfile, the
// audio track of a video file through FFmpeg's libraries, both in the
// decoders' module, loaded on the first clip (media_module.hpp). Both decode
// into interleaved 32-bit floats at the file's own rate and channel count, as
// the clip library's decoder, which its decode thread seeks and reads.
#pragma once

#include <memory>
#include <string>

#include "ovanti-base/error.hpp"
#include "ovanti-clip/audio.hpp"

namespace zelmor::sources::clip {

using AudioDecoder = ovanti_clip::audio::AudioDecoder;
using AudioInfo = ovanti_clip::audio::AudioInfo;

// The file's decoder; none when it has no audio track.
ovanti_base::Result<std::unique_ptr<AudioDecoder>> open_clip_audio(const std::string& path);

}  // namespace zelmor::sources::clip
