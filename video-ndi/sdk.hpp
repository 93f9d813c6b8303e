// The C interface of the NDI runtime as its vendor publishes it: the records
// and the fifteen functions this hub binds by name. Declared here from the
// published documentation; the layouts are pinned below so that a change
// shows at compile time, not as a crash inside the runtime.
//
// The runtime's C records and the fifteen functions, declared from the
// vendor's published documentation with their layouts pinned.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using NDIlib_find_instance_t = void*;
using NDIlib_recv_instance_t = void*;
using NDIlib_send_instance_t = void*;

// The capture call returns one of these to say which of its records it filled. The fixed 32-bit
// base keeps the size at four bytes whatever values are added.
enum NDIlib_frame_type_e : std::int32_t {
  NDIlib_frame_type_none = 0,
  NDIlib_frame_type_video = 1,
  NDIlib_frame_type_audio = 2,
  NDIlib_frame_type_metadata = 3,
  NDIlib_frame_type_error = 4,
  NDIlib_frame_type_status_change = 100,
};

// The numbers are not in order of data volume, and zero is a real choice: a zeroed create record
// asks for the lowest bandwidth unless the field is set.
enum NDIlib_recv_bandwidth_e : std::int32_t {
  NDIlib_recv_bandwidth_metadata_only = -10,
  NDIlib_recv_bandwidth_audio_only = 10,
  NDIlib_recv_bandwidth_lowest = 0,
  NDIlib_recv_bandwidth_highest = 100,
};

// A zeroed create record selects BGRX_BGRA.
enum NDIlib_recv_color_format_e : std::int32_t {
  NDIlib_recv_color_format_BGRX_BGRA = 0,
  NDIlib_recv_color_format_UYVY_BGRA = 1,
  NDIlib_recv_color_format_RGBX_RGBA = 2,
  NDIlib_recv_color_format_UYVY_RGBA = 3,
};

// Zero means interleaved, so a zeroed frame record must have this set explicitly to count as
// progressive.
enum NDIlib_frame_format_type_e : std::int32_t {
  NDIlib_frame_format_type_interleaved = 0,
  NDIlib_frame_format_type_progressive = 1,
  NDIlib_frame_format_type_field_0 = 2,
  NDIlib_frame_format_type_field_1 = 3,
};

// A four-character code, its first letter in the lowest byte.
constexpr std::uint32_t ndi_fourcc(char a, char b, char c, char d) {
  // Each letter goes through uint8_t first, because a signed char above 0x7F would otherwise
  // sign-extend over the higher bytes. 'U','Y','V','Y' is 0x55, 0x59, 0x56, 0x59 and gives
  // 0x59565955.
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
// The base is unsigned because a code uses all four bytes. BGRA (0x41524742) and BGRX (0x58524742)
// differ only in the top byte, so comparisons need the whole value.
enum NDIlib_FourCC_video_type_e : std::uint32_t {
  NDIlib_FourCC_video_type_UYVY = ndi_fourcc('U', 'Y', 'V', 'Y'),
  NDIlib_FourCC_video_type_BGRA = ndi_fourcc('B', 'G', 'R', 'A'),
  NDIlib_FourCC_video_type_BGRX = ndi_fourcc('B', 'G', 'R', 'X'),
  NDIlib_FourCC_video_type_RGBA = ndi_fourcc('R', 'G', 'B', 'A'),
  NDIlib_FourCC_video_type_RGBX = ndi_fourcc('R', 'G', 'B', 'X'),
};

// Both members are plain pointers: the record owns no text, and whoever fills it must keep the
// strings alive while it is in use.
struct NDIlib_source_t {
  const char* p_ndi_name;
  const char* p_url_address;
};

// The bool takes one byte and seven bytes of padding follow, which puts the pointers at 8 and 16.
struct NDIlib_find_create_t {
  bool show_local_sources;
  const char* p_groups;
  const char* p_extra_ips;
};

// The source record sits inside by value and fills bytes 0 to 15. The two enums follow at 16 and
// 20, the bool at 24, and padding moves the last pointer to 32.
struct NDIlib_recv_create_v3_t {
  NDIlib_source_t source_to_connect_to;
  NDIlib_recv_color_format_e color_format;
  NDIlib_recv_bandwidth_e bandwidth;
  bool allow_video_fields;
  const char* p_ndi_recv_name;
};

// Used in both directions: capture fills it for a receiver, and a sender describes its picture
// with it. Four bytes of padding follow frame_format_type and four more follow the stride, since
// the next members need eight-byte alignment.
struct NDIlib_video_frame_v2_t {
  int xres;
  int yres;
  NDIlib_FourCC_video_type_e FourCC;
  int frame_rate_N;
  int frame_rate_D;
  float picture_aspect_ratio;
  NDIlib_frame_format_type_e frame_format_type;
  std::int64_t timecode;
  // Not const even when sending, so a sender of read-only bytes has to cast.
  std::uint8_t* p_data;
  // A signed int, which limits how wide a picture can be: at four bytes a pixel, the width must
  // not exceed 536,870,911.
  int line_stride_in_bytes;
  const char* p_metadata;
  std::int64_t timestamp;
};

// Three ints end at byte 12, and padding moves timecode to 16.
struct NDIlib_audio_frame_v2_t {
  int sample_rate;
  int no_channels;
  int no_samples;
  std::int64_t timecode;
  float* p_data;
  // Bytes from the start of one channel's samples to the start of the next; the whole block is
  // this times no_channels.
  int channel_stride_in_bytes;
  const char* p_metadata;
  std::int64_t timestamp;
};

// Padding after length puts timecode at 8 and p_data at 16.
struct NDIlib_metadata_frame_t {
  int length;
  std::int64_t timecode;
  char* p_data;
};

// The two bools share the last eight bytes, at 16 and 17, and six bytes of padding bring the size
// to 24.
struct NDIlib_send_create_t {
  const char* p_ndi_name;
  const char* p_groups;
  bool clock_video;
  bool clock_audio;
};

}  // extern "C"

namespace zelmor_video_ndi::sdk {

using initialize_fn = bool (*)();
using find_create_v2_fn = NDIlib_find_instance_t (*)(const NDIlib_find_create_t*);
using find_wait_for_sources_fn = bool (*)(NDIlib_find_instance_t, std::uint32_t timeout_ms);
using find_get_current_sources_fn = const NDIlib_source_t* (*)(NDIlib_find_instance_t, std::uint32_t* count);
using find_destroy_fn = void (*)(NDIlib_find_instance_t);
using recv_create_v3_fn = NDIlib_recv_instance_t (*)(const NDIlib_recv_create_v3_t*);
using recv_destroy_fn = void (*)(NDIlib_recv_instance_t);
using recv_capture_v2_fn = NDIlib_frame_type_e (*)(NDIlib_recv_instance_t, NDIlib_video_frame_v2_t*,
                                                   NDIlib_audio_frame_v2_t*, NDIlib_metadata_frame_t*,
                                                   std::uint32_t timeout_ms);
using recv_free_video_v2_fn = void (*)(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t*);
using recv_free_audio_v2_fn = void (*)(NDIlib_recv_instance_t, const NDIlib_audio_frame_v2_t*);
using send_create_fn = NDIlib_send_instance_t (*)(const NDIlib_send_create_t*);
using send_destroy_fn = void (*)(NDIlib_send_instance_t);
using send_send_video_v2_fn = void (*)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
using send_send_video_async_v2_fn = void (*)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
using send_get_no_connections_fn = int (*)(NDIlib_send_instance_t, std::uint32_t timeout_ms);

// The layouts of the 64-bit ABI the runtime is built for.
static_assert(sizeof(void*) == 8);
static_assert(sizeof(NDIlib_source_t) == 16);
static_assert(sizeof(NDIlib_find_create_t) == 24 && offsetof(NDIlib_find_create_t, p_extra_ips) == 16);
static_assert(sizeof(NDIlib_recv_create_v3_t) == 40);
static_assert(offsetof(NDIlib_recv_create_v3_t, color_format) == 16);
static_assert(offsetof(NDIlib_recv_create_v3_t, bandwidth) == 20);
static_assert(offsetof(NDIlib_recv_create_v3_t, allow_video_fields) == 24);
static_assert(offsetof(NDIlib_recv_create_v3_t, p_ndi_recv_name) == 32);
// The size alone would miss two swapped members of equal width, so the offsets after it pin
// positions as well.
static_assert(sizeof(NDIlib_video_frame_v2_t) == 72);
static_assert(offsetof(NDIlib_video_frame_v2_t, frame_format_type) == 24);
static_assert(offsetof(NDIlib_video_frame_v2_t, timecode) == 32);
static_assert(offsetof(NDIlib_video_frame_v2_t, p_data) == 40);
static_assert(offsetof(NDIlib_video_frame_v2_t, line_stride_in_bytes) == 48);
static_assert(offsetof(NDIlib_video_frame_v2_t, p_metadata) == 56);
static_assert(offsetof(NDIlib_video_frame_v2_t, timestamp) == 64);
static_assert(sizeof(NDIlib_audio_frame_v2_t) == 56);
static_assert(offsetof(NDIlib_audio_frame_v2_t, timecode) == 16);
static_assert(offsetof(NDIlib_audio_frame_v2_t, p_data) == 24);
static_assert(offsetof(NDIlib_audio_frame_v2_t, channel_stride_in_bytes) == 32);
static_assert(offsetof(NDIlib_audio_frame_v2_t, p_metadata) == 40);
static_assert(offsetof(NDIlib_audio_frame_v2_t, timestamp) == 48);
static_assert(sizeof(NDIlib_metadata_frame_t) == 24);
static_assert(sizeof(NDIlib_send_create_t) == 24 && offsetof(NDIlib_send_create_t, clock_audio) == 17);
// Both enums cross the C boundary by value or inside a record, so their width is part of the
// layout.
static_assert(sizeof(NDIlib_frame_type_e) == 4 && sizeof(NDIlib_FourCC_video_type_e) == 4);

}  // namespace zelmor_video_ndi::sdk
