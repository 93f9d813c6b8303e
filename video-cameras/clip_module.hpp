// The clip pictures' decoder as a module of its own, loaded on the first
// video clip a hub opens: a command that plays none never loads FFmpeg. Its
// functions are plain C, so the module shares no C++ types with the program
// that loads it. A decoded picture stays in the decoder's own planes (a
// 1280 × 720 one of 4:2:0 is 1.4 MB where its RGBA rows are 3.7 MB, and it
// shares the memory the decoder keeps it in); it becomes RGBA rows only
// where a reader draws it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct zelmor_clip;

// A clip's format: its rate, its frame count, and the size pictures come
// out at (its own, or the size given to `zelmor_clip_draw_size`).
struct zelmor_clip_format {
  double fps;
  uint64_t frames;
  uint32_t width;
  uint32_t height;
};

// One decoded picture's place: its frame number and its colour tags (the
// values of zelmor_video_cv's PrimariesTag and TransferTag).
struct zelmor_clip_picture {
  uint64_t index;
  uint8_t primaries;
  uint8_t transfer;
};

// A decoded picture as the decoder made it (its own planes, not yet RGB),
// counted: shared by every holder, freed with the last one, also after its
// clip is closed. Any thread may read it at once.
struct zelmor_clip_frame;

// The rows `zelmor_clip_frame_rgba` writes in place at a width: its scaler's
// SIMD writes each row in groups of pixels, past a width that is not a
// multiple of the group (16 pixels and more), and a row of the width rounded
// up to 64 pixels holds every such write. Rows laid out tighter are written
// through rows of the module's own and copied.
static inline size_t zelmor_clip_rgba_stride(uint32_t width) {
  return ((size_t)width + 63) / 64 * 64 * 4;
}

// Opens a clip's pictures; null with the reason in `error` when it cannot.
typedef zelmor_clip* (*zelmor_clip_open_fn)(const char* path, char* error, size_t error_size);
typedef void (*zelmor_clip_info_fn)(zelmor_clip* clip, zelmor_clip_format* info);
// 0 when the next picture is `frame` (or the first one after it); otherwise
// the reason is in `error`.
typedef int (*zelmor_clip_seek_fn)(zelmor_clip* clip, uint64_t frame, char* error, size_t error_size);
// The next picture at the info's size, one reference of it the caller's: 1
// with its place, 0 at the end.
typedef int (*zelmor_clip_next_fn)(zelmor_clip* clip, zelmor_clip_frame** frame,
                                   zelmor_clip_picture* picture);
typedef void (*zelmor_clip_close_fn)(zelmor_clip* clip);
typedef void (*zelmor_clip_draw_size_fn)(zelmor_clip* clip, uint32_t width, uint32_t height,
                                         zelmor_clip_format* info);
typedef void (*zelmor_clip_frame_retain_fn)(zelmor_clip_frame* frame);
typedef void (*zelmor_clip_frame_release_fn)(zelmor_clip_frame* frame);
// Writes the picture scaled to width × height as RGBA rows in full range,
// `stride` bytes apart, into `rows`, `size` bytes long, writing nothing past
// them; 0 when they do not hold it or it cannot be converted.
typedef int (*zelmor_clip_frame_rgba_fn)(zelmor_clip_frame* frame, uint32_t width, uint32_t height,
                                         uint8_t* rows, size_t stride, size_t size);

zelmor_clip* zelmor_clip_open(const char* path, char* error, size_t error_size);
void zelmor_clip_info(zelmor_clip* clip, zelmor_clip_format* info);
int zelmor_clip_seek(zelmor_clip* clip, uint64_t frame, char* error, size_t error_size);
int zelmor_clip_next(zelmor_clip* clip, zelmor_clip_frame** frame, zelmor_clip_picture* picture);
void zelmor_clip_close(zelmor_clip* clip);
// Pictures from the next one on are scaled to width × height (each at most
// the clip's own side, at least 1); `info` says the format they come in.
void zelmor_clip_draw_size(zelmor_clip* clip, uint32_t width, uint32_t height, zelmor_clip_format* info);
void zelmor_clip_frame_retain(zelmor_clip_frame* frame);
void zelmor_clip_frame_release(zelmor_clip_frame* frame);
int zelmor_clip_frame_rgba(zelmor_clip_frame* frame, uint32_t width, uint32_t height, uint8_t* rows,
                           size_t stride, size_t size);
}
