// The demuxer a media file's name says, for FFmpeg's modules (clips'
// pictures and their sound). Opening a file with no demuxer given probes
// it: every demuxer's test runs over its first bytes, and reading that code
// costs a hub 2 MB of FFmpeg's pages (its tracker and game-music readers
// among them) for as long as the process lives. A file the named demuxer
// cannot read is probed after all.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace ovanti_platform::video {

// The first demuxer whose extensions name `path`; null when none does.
inline const AVInputFormat* named_demuxer(const char* path) {
  void* at = nullptr;
  while (const AVInputFormat* format = av_demuxer_iterate(&at))
    if (format->extensions && av_match_ext(path, format->extensions)) return format;
  return nullptr;
}

}  // namespace ovanti_platform::video
