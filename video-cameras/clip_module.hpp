// The clip pictures' decoder as a module of its own, loaded on the first
// video clip a hub opens: a command that plays none never loads FFmpeg. Its
// functions are plain C, so the module shares no C++ types with the program
// that loads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct zelmor_clip;

// `stride` and `size`: the rows a picture is best written into, each with
// room past its last pixel for the scaler's widest write, and the bytes they
// take in all. Rows laid out so are written in place; others are written
// through a picture of the module's own and copied.
struct zelmor_clip_format {
  double fps;
  uint64_t frames;
  uint32_t width;
  uint32_t height;
  size_t stride;
  size_t size;
};

// One decoded picture's place: its frame number and its colour tags (the
// values of zelmor_video_cv's PrimariesTag and TransferTag).
struct zelmor_clip_picture {
  uint64_t index;
  uint8_t primaries;
  uint8_t transfer;
};

// Opens a clip's pictures; null with the reason in `error` when it cannot.
typedef zelmor_clip* (*zelmor_clip_open_fn)(const char* path, char* error, size_t error_size);
typedef void (*zelmor_clip_info_fn)(zelmor_clip* clip, zelmor_clip_format* info);
// 0 when the next picture is `frame` (or the first one after it); otherwise
// the reason is in `error`.
typedef int (*zelmor_clip_seek_fn)(zelmor_clip* clip, uint64_t frame, char* error, size_t error_size);
// Writes the next picture as BGRA rows of `stride` bytes (width × height of
// the info) into `rows`, `size` bytes long, writing nothing past them: 1 with
// its place, 0 at the end.
typedef int (*zelmor_clip_next_fn)(zelmor_clip* clip, uint8_t* rows, size_t stride, size_t size,
                                   zelmor_clip_picture* picture);
typedef void (*zelmor_clip_close_fn)(zelmor_clip* clip);
typedef void (*zelmor_clip_draw_size_fn)(zelmor_clip* clip, uint32_t width, uint32_t height,
                                         zelmor_clip_format* info);

zelmor_clip* zelmor_clip_open(const char* path, char* error, size_t error_size);
void zelmor_clip_info(zelmor_clip* clip, zelmor_clip_format* info);
int zelmor_clip_seek(zelmor_clip* clip, uint64_t frame, char* error, size_t error_size);
int zelmor_clip_next(zelmor_clip* clip, uint8_t* rows, size_t stride, size_t size,
                     zelmor_clip_picture* picture);
void zelmor_clip_close(zelmor_clip* clip);
// Pictures from the next one on are scaled to width × height (each at most
// the clip's own side, at least 1); `info` says the format they come in.
void zelmor_clip_draw_size(zelmor_clip* clip, uint32_t width, uint32_t height, zelmor_clip_format* info);
}
