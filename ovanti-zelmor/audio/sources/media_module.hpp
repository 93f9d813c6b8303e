// The clip decoders' module: libsndfile and FFmpeg's libraries are loaded
// with it, on the first clip a hub opens, rather than by every command at
// start. Its functions are plain C, so the module shares no C++ types with
// the program that loads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct zelmor_media;

struct zelmor_media_format {
  uint64_t frames;
  double duration;  // seconds
  uint32_t rate;
  uint16_t channels;
};

// Opens a clip file: an audio file through libsndfile, else the audio
// track of a media file through FFmpeg. On a failure it returns null with
// the reason in `error`; null with an empty reason is a file without sound.
typedef zelmor_media* (*zelmor_media_open_fn)(const char* path, char* error, size_t error_size);
typedef void (*zelmor_media_info_fn)(zelmor_media* media, zelmor_media_format* info);
// 0 when the next slice starts at (or, for a media file, at the key frame
// before) `frame`; otherwise the reason is in `error`.
typedef int (*zelmor_media_seek_fn)(zelmor_media* media, uint64_t frame, char* error, size_t error_size);
// The next slice of interleaved floats, valid until the next call, with the
// index of its first frame; 0 samples at the end or on a failure.
typedef size_t (*zelmor_media_next_fn)(zelmor_media* media, const float** samples, uint64_t* first);
typedef void (*zelmor_media_close_fn)(zelmor_media* media);

zelmor_media* zelmor_media_open(const char* path, char* error, size_t error_size);
void zelmor_media_info(zelmor_media* media, zelmor_media_format* info);
int zelmor_media_seek(zelmor_media* media, uint64_t frame, char* error, size_t error_size);
size_t zelmor_media_next(zelmor_media* media, const float** samples, uint64_t* first);
void zelmor_media_close(zelmor_media* media);
}
