// The clip pictures' decoder: FFmpeg's demuxers and decoders, and libswscale
// for RGBA rows in full range, the YUV matrix and range taken from the
// picture, else from the stream, else as players take an untagged picture.
// A file is read by the demuxer its name says, else by the one probing
// finds. Seeking goes back to the key frame before the asked frame and decodes
// forward to it, so every frame lands exactly; a frame ahead with no key frame
// before it since the last one decoded is decoded on to instead. A picture is handed out in
// the decoder's own planes, sharing its memory (scaled into planes of its
// own where it is drawn smaller), and made RGBA by whoever draws it.
#include "video-cameras/clip_module.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/video/matrix.hpp"
#include "video-cv/pixel_buffer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

using zelmor_video_cv::PrimariesTag;
using zelmor_video_cv::TransferTag;

void say(char* error, std::size_t size, const std::string& text) {
  if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

std::string av_text(int e) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(e, buf, sizeof buf);
  return buf;
}

PrimariesTag primaries_tag(AVColorPrimaries p) {
  switch (p) {
    case AVCOL_PRI_UNSPECIFIED:
    case AVCOL_PRI_RESERVED:
    case AVCOL_PRI_RESERVED0:
      return PrimariesTag::none;
    case AVCOL_PRI_BT709:
      return PrimariesTag::itu_r_709_2;
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
      return PrimariesTag::smpte_c;
    case AVCOL_PRI_BT470BG:
      return PrimariesTag::ebu_3213;
    case AVCOL_PRI_BT2020:
      return PrimariesTag::itu_r_2020;
    case AVCOL_PRI_SMPTE432:
      return PrimariesTag::p3_d65;
    case AVCOL_PRI_SMPTE431:
      return PrimariesTag::dci_p3;
    default:
      return PrimariesTag::other;
  }
}

TransferTag transfer_tag(AVColorTransferCharacteristic t) {
  switch (t) {
    case AVCOL_TRC_UNSPECIFIED:
    case AVCOL_TRC_RESERVED:
    case AVCOL_TRC_RESERVED0:
      return TransferTag::none;
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
      return TransferTag::itu_r_709_2;
    case AVCOL_TRC_LINEAR:
      return TransferTag::linear;
    case AVCOL_TRC_SMPTE2084:
      return TransferTag::smpte_st_2084_pq;
    case AVCOL_TRC_ARIB_STD_B67:
      return TransferTag::itu_r_2100_hlg;
    default:
      return TransferTag::other;
  }
}

int sws_space(AVColorSpace space, int width, int height) {
  switch (space) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return ovanti_platform::video::high_definition(std::uint32_t(width), std::uint32_t(height))
                 ? SWS_CS_ITU709
                 : SWS_CS_ITU601;
  }
}

// JPEG's own formats are full range whatever the picture says.
bool full_range(const AVFrame* f, AVColorRange stream) {
  switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return (f->color_range != AVCOL_RANGE_UNSPECIFIED ? f->color_range : stream) == AVCOL_RANGE_JPEG;
  }
}

// A thread's scaler for making RGBA rows, kept while the sizes and formats
// stay (a reader converts one picture after another alike).
struct Scaler {
  SwsContext* context = nullptr;
  ~Scaler() { sws_freeContext(context); }
};

// Demuxers that read one picture (or a numbered series of them) rather than
// a moving track.
bool still_format(std::string_view name) {
  return name == "image2" || name == "image2pipe" ||
         (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
}

// The length a track's own tag gives (Matroska's "DURATION", as
// HH:MM:SS.fraction), in seconds; 0 without one. The file's length counts
// every track, and a longer sound would give the pictures a tail they lack.
double tagged_length(const AVStream* s) {
  const AVDictionaryEntry* tag = av_dict_get(s->metadata, "DURATION", nullptr, 0);
  if (!tag || !tag->value) return 0;
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  if (std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &seconds) != 3) return 0;
  const double length = hours * 3600.0 + minutes * 60.0 + seconds;
  return std::isfinite(length) ? length : 0;
}

// The memory of a clip's decoded pictures, given back as their last holder
// lets go: the decoder's own pool would keep every picture it ever held at
// once (the player's eight, the ring's, those the decoder keeps for
// reference) for the clip's life. The last two freed are kept for the next
// pictures, since a new mapping for each (18 MB zeroed for a 4000 × 3000
// picture, and unmapped again at its free) made decoding such a clip slower
// than it plays. Shared by the clip and each picture out, and deleted with
// the last of them; a picture may be freed on any thread.
class Spares {
 public:
  // A picture's memory of `size` bytes, zeroed when it is new.
  std::uint8_t* take(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      if (size != size_) {
        for (std::uint8_t* kept : kept_) av_free(kept);
        kept_.clear();
        size_ = size;
      }
      if (!kept_.empty()) {
        std::uint8_t* again = kept_.back();
        kept_.pop_back();
        return again;
      }
    }
    return static_cast<std::uint8_t*>(av_mallocz(size));
  }

  // `data`, `size` bytes, let go by its last holder.
  void give(std::uint8_t* data, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      if (size == size_ && kept_.size() < kKept) {
        kept_.push_back(data);
        data = nullptr;
      }
    }
    av_free(data);
  }

  void hold() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void let_go() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  static constexpr std::size_t kKept = 2;
  ~Spares() {
    for (std::uint8_t* kept : kept_) av_free(kept);
  }
  std::mutex mutex_;
  std::size_t size_ = 0;
  std::vector<std::uint8_t*> kept_;
  std::atomic<int> refs_{1};
};

// A picture's memory, as the buffer FFmpeg frees through `give_back`.
struct Taken {
  Spares* spares;
  std::size_t size;
};

void give_back(void* opaque, std::uint8_t* data) {
  auto* taken = static_cast<Taken*>(opaque);
  taken->spares->give(data, taken->size);
  taken->spares->let_go();
  delete taken;
}

// A decoded picture's memory of its own (the clip's `Spares`, the codec's
// opaque). Laid out as FFmpeg's own: sides aligned as the decoder asks, rows
// aligned for its SIMD, and room past each plane for its widest read.
int own_buffer(AVCodecContext* codec, AVFrame* f, int flags) {
  const auto format = AVPixelFormat(f->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || f->width <= 0 || f->height <= 0)
    return avcodec_default_get_buffer2(codec, f, flags);
  int width = f->width, height = f->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(codec, &width, &height, align);
  int linesize[4] = {};
  // Widened until every row is aligned as the decoder asks.
  for (;; width += width & ~(width - 1)) {
    if (av_image_fill_linesizes(linesize, format, width) < 0) return AVERROR(EINVAL);
    bool aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && (align[i] <= 0 || linesize[i] % align[i] == 0);
    if (aligned) break;
  }
  const ptrdiff_t strides[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
  std::size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, format, height, strides) < 0) return AVERROR(EINVAL);
  // Each plane starts aligned as the pool's own would.
  const auto room = [](std::size_t size) { return size ? (size + 16 + 64 - 1 + 63) / 64 * 64 : 0; };
  std::size_t total = 0;
  for (std::size_t size : sizes) total += room(size);
  auto* spares = static_cast<Spares*>(codec->opaque);
  std::uint8_t* data = spares->take(total);
  if (!data) return AVERROR(ENOMEM);
  spares->hold();
  auto* taken = new Taken{spares, total};
  AVBufferRef* buffer = av_buffer_create(data, total, give_back, taken, 0);
  if (!buffer) {
    give_back(taken, data);
    return AVERROR(ENOMEM);
  }
  std::uint8_t* at = buffer->data;
  for (int i = 0; i < 4; ++i) {
    f->data[i] = sizes[i] ? at : nullptr;
    f->linesize[i] = sizes[i] ? linesize[i] : 0;
    at += room(sizes[i]);
  }
  f->buf[0] = buffer;
  f->extended_data = f->data;
  return 0;
}

}  // namespace

struct zelmor_clip_frame {
  std::atomic<std::uint32_t> refs{1};
  AVFrame* picture = av_frame_alloc();
  // How its YUV becomes RGB, settled when it was decoded: the matrix (the
  // scaler's SWS_CS_ value) and whether it is in full range.
  int space = SWS_CS_ITU709;
  bool full = false;
  ~zelmor_clip_frame() { av_frame_free(&picture); }
};

struct zelmor_clip {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // The last picture decoded since the last seek, for frames asked past the
  // track's real end but within its stated length.
  AVFrame* held = nullptr;
  // Scales pictures into planes of their own where they are drawn smaller.
  SwsContext* scale = nullptr;
  int stream = -1;
  AVRational time_base{1, 1};
  std::int64_t start = 0;
  double fps = 0;
  std::uint64_t frames = 0;
  // The size pictures come out at: the clip's own, or smaller where its
  // readers draw it smaller.
  std::uint32_t width = 0, height = 0;
  std::uint32_t own_width = 0, own_height = 0;
  std::uint64_t target = 0;  // the first frame `next` may answer
  // The time of the last picture decoded since the last seek (none: none).
  std::int64_t decoded = AV_NOPTS_VALUE;
  std::uint64_t expect = 0;  // the frame `next` answers when the track has no more
  bool draining = false;
  bool keyed = true;     // a key frame was sent since the last seek
  bool fresh = false;    // no picture decoded since the last seek
  bool rewound = false;  // read again from the start since the last seek

  // The memory of its decoded pictures (own_buffer).
  Spares* spares = new Spares();

  ~zelmor_clip() {
    sws_freeContext(scale);
    av_frame_free(&held);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    spares->let_go();
  }

  // Reads again from the file's first byte (or its start time where the
  // demuxer seeks by time alone), every packet decoded: once a seek by time
  // missed the asked frame.
  bool rewind() {
    rewound = true;
    if (av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
        av_seek_frame(format, stream, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
      return false;
    avcodec_flush_buffers(codec);
    av_frame_unref(held);
    decoded = AV_NOPTS_VALUE;
    draining = false;
    keyed = true;
    fresh = true;
    return true;
  }

  std::uint64_t index_of(std::int64_t pts) const {
    const double seconds = double(pts - start) * av_q2d(time_base);
    const double i = std::round(seconds * fps);
    return i > 0 ? std::uint64_t(i) : 0;
  }

  // The next decoded frame of the track, or false at its end.
  bool decode() {
    for (;;) {
      const int got = avcodec_receive_frame(codec, frame);
      if (got == 0) return true;
      if (got == AVERROR_EOF || draining) return false;
      for (;;) {
        const int read = av_read_frame(format, packet);
        if (read < 0) {
          draining = true;
          avcodec_send_packet(codec, nullptr);
          break;
        }
        bool ours = packet->stream_index == stream;
        // After a seek the pictures start at a key frame: some demuxers (MPEG-TS)
        // land past it, and what follows decodes into nothing.
        if (ours && !keyed) {
          keyed = (packet->flags & AV_PKT_FLAG_KEY) != 0;
          ours = keyed;
        }
        // A damaged packet is refused by the decoder and skipped.
        if (ours) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (ours) break;
      }
    }
  }
};

namespace {

// The demuxer whose extensions name the file, if one does. Probing instead
// runs every demuxer's test over the file's first bytes, and reading that
// code costs a hub 2 MB of FFmpeg's pages for as long as the clip plays.
const AVInputFormat* named_format(const char* path) {
  void* at = nullptr;
  while (const AVInputFormat* format = av_demuxer_iterate(&at))
    if (format->extensions && av_match_ext(path, format->extensions)) return format;
  return nullptr;
}

// The clip read by `format` (null: the demuxer probing finds).
zelmor_clip* open_as(const char* path, const AVInputFormat* format, char* error, std::size_t error_size) {
  const std::string p = path;
  auto fail = [&](const std::string& why) -> zelmor_clip* {
    say(error, error_size, p + ": " + why);
    return nullptr;
  };
  auto c = new zelmor_clip();
  auto give_up = [&](const std::string& why) {
    delete c;
    return fail(why);
  };
  const std::string no_track = "no video track (or not a file FFmpeg reads)";
  if (avformat_open_input(&c->format, path, format, nullptr) < 0) return give_up(no_track);
  if (avformat_find_stream_info(c->format, nullptr) < 0) return give_up(no_track);
  const AVCodec* decoder = nullptr;
  for (unsigned i = 0; i < c->format->nb_streams; ++i) {
    const AVStream* s = c->format->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // a cover, not a track
    if (const AVCodec* d = avcodec_find_decoder(s->codecpar->codec_id)) {
      c->stream = int(i);
      decoder = d;
      break;
    }
  }
  if (c->stream < 0) return give_up(no_track);
  const AVStream* s = c->format->streams[c->stream];
  const std::string no_rate = "its video track has no frame rate or length";
  if (still_format(c->format->iformat->name)) return give_up(no_rate);
  AVRational rate = s->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = s->r_frame_rate;
  c->fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  c->time_base = s->time_base;
  c->start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
  double length = 0;
  if (s->duration > 0 && s->duration != AV_NOPTS_VALUE) {
    length = double(s->duration) * av_q2d(s->time_base);
  } else if (const double tagged = tagged_length(s); tagged > 0) {
    length = tagged;
  } else if (c->format->duration > 0) {
    length = double(c->format->duration) / AV_TIME_BASE;
  }
  if (!(c->fps > 0) || !(length > 0) || !std::isfinite(length) || !std::isfinite(c->fps))
    return give_up(no_rate);
  c->frames = std::max<std::uint64_t>(1, std::uint64_t(std::llround(length * c->fps)));
  const auto side = [](int v) { return std::uint32_t(std::clamp<std::int64_t>(v, 1, 0xFFFFFFFF)); };
  c->width = side(s->codecpar->width);
  c->height = side(s->codecpar->height);
  if (s->codecpar->width <= 0 || s->codecpar->height <= 0) return give_up(no_track);
  c->own_width = c->width;
  c->own_height = c->height;
  c->codec = avcodec_alloc_context3(decoder);
  c->packet = av_packet_alloc();
  c->frame = av_frame_alloc();
  c->held = av_frame_alloc();
  if (!c->codec || !c->packet || !c->frame || !c->held) return give_up("out of memory");
  if (avcodec_parameters_to_context(c->codec, s->codecpar) < 0) return give_up(no_track);
  // One thread: the hub runs many sources at once, each with its own decoder.
  c->codec->thread_count = 1;
  if (decoder->capabilities & AV_CODEC_CAP_DR1) {
    c->codec->opaque = c->spares;
    c->codec->get_buffer2 = own_buffer;
  }
  if (int e = avcodec_open2(c->codec, decoder, nullptr); e < 0) return give_up(av_text(e));
  return c;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) zelmor_clip* zelmor_clip_open(const char* path, char* error,
                                                                     std::size_t error_size) {
  // The reasons reach people in the hub's own words; FFmpeg's log lines would
  // only clutter the hub's output.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  // A file its name misnames, or one its named demuxer reads no moving
  // picture from, is probed as any other, and refused in those words.
  if (const AVInputFormat* named = named_format(path))
    if (zelmor_clip* c = open_as(path, named, nullptr, 0)) return c;
  return open_as(path, nullptr, error, error_size);
}

__attribute__((visibility("default"))) void zelmor_clip_info(zelmor_clip* c, zelmor_clip_format* info) {
  *info = {c->fps, c->frames, c->width, c->height};
}

__attribute__((visibility("default"))) void zelmor_clip_draw_size(zelmor_clip* c, std::uint32_t width,
                                                                  std::uint32_t height,
                                                                  zelmor_clip_format* info) {
  width = std::clamp<std::uint32_t>(width, 1, c->own_width);
  height = std::clamp<std::uint32_t>(height, 1, c->own_height);
  c->width = width;
  c->height = height;
  zelmor_clip_info(c, info);
}

__attribute__((visibility("default"))) int zelmor_clip_seek(zelmor_clip* c, std::uint64_t frame, char* error,
                                                            std::size_t error_size) {
  const double seconds = double(frame) / c->fps;
  const std::int64_t ts = c->start + std::int64_t(std::floor(seconds / av_q2d(c->time_base)));
  // A frame ahead of the last one decoded, with no key frame between them,
  // is reached sooner by decoding on than by a seek, which would decode
  // again from that key frame: a player that fell behind on a clip of one
  // key frame sought back to its start each time, and never caught up.
  if (c->decoded != AV_NOPTS_VALUE && !c->draining && frame > c->index_of(c->decoded)) {
    AVStream* s = c->format->streams[c->stream];
    const int key = av_index_search_timestamp(s, ts, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = key >= 0 ? avformat_index_get_entry(s, key) : nullptr;
    if (entry && entry->timestamp <= c->decoded) {
      c->target = frame;
      c->expect = frame;
      return 0;
    }
  }
  if (int e = av_seek_frame(c->format, c->stream, ts, AVSEEK_FLAG_BACKWARD); e < 0) {
    // Some files only seek by bytes from the start: read forward instead.
    if (int f = av_seek_frame(c->format, c->stream, c->start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        f < 0) {
      say(error, error_size, "seeking: " + av_text(e));
      return 1;
    }
  }
  avcodec_flush_buffers(c->codec);
  av_frame_unref(c->held);
  c->decoded = AV_NOPTS_VALUE;
  c->draining = false;
  c->target = frame;
  c->expect = frame;
  c->keyed = false;
  c->fresh = true;
  c->rewound = false;
  return 0;
}

__attribute__((visibility("default"))) int zelmor_clip_next(zelmor_clip* c, zelmor_clip_frame** out,
                                                            zelmor_clip_picture* picture) {
  // The picture as it is, sharing the decoder's memory, or scaled into
  // planes of its own of the same format where it is drawn smaller.
  const auto answer = [&](AVFrame* f, std::uint64_t index) {
    auto* made = new zelmor_clip_frame();
    const AVColorSpace space = f->colorspace != AVCOL_SPC_UNSPECIFIED ? f->colorspace : c->codec->colorspace;
    made->space = sws_space(space, f->width, f->height);
    made->full = full_range(f, c->codec->color_range);
    AVFrame* p = made->picture;
    bool ok = p != nullptr;
    if (ok && std::uint32_t(f->width) == c->width && std::uint32_t(f->height) == c->height) {
      ok = av_frame_ref(p, f) == 0;
    } else if (ok) {
      const auto format = AVPixelFormat(f->format);
      p->format = sws_isSupportedOutput(format) ? format : AV_PIX_FMT_RGBA;
      p->width = int(c->width);
      p->height = int(c->height);
      c->scale = sws_getCachedContext(c->scale, f->width, f->height, format, p->width, p->height,
                                      AVPixelFormat(p->format), SWS_BILINEAR, nullptr, nullptr, nullptr);
      ok = c->scale && av_frame_get_buffer(p, 0) == 0 && av_frame_copy_props(p, f) == 0;
      if (ok && p->format == AV_PIX_FMT_RGBA) {
        const int* coefficients = sws_getCoefficients(made->space);
        sws_setColorspaceDetails(c->scale, coefficients, made->full ? 1 : 0, coefficients, 1, 0, 1 << 16,
                                 1 << 16);
        made->full = true;
      }
      ok = ok && sws_scale(c->scale, f->data, f->linesize, 0, f->height, p->data, p->linesize) > 0;
    }
    if (!ok) {
      delete made;
      return false;
    }
    *out = made;
    *picture = {index, std::uint8_t(primaries_tag(f->color_primaries)),
                std::uint8_t(transfer_tag(f->color_trc))};
    c->target = 0;
    c->expect = index + 1;
    return true;
  };
  for (;;) {
    while (c->decode()) {
      AVFrame* f = c->frame;
      const std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
      if (pts == AV_NOPTS_VALUE || f->width <= 0 || f->height <= 0) {
        av_frame_unref(f);
        continue;
      }
      const std::uint64_t index = c->index_of(pts);
      c->decoded = pts;
      // A seek that landed past the asked frame is made good from the start.
      if (std::exchange(c->fresh, false) && index > c->target && !c->rewound) {
        av_frame_unref(f);
        if (c->rewind()) continue;
        break;
      }
      av_frame_unref(c->held);
      av_frame_ref(c->held, f);
      const bool shown = index >= c->target && answer(f, index);
      av_frame_unref(f);
      if (shown) return 1;
    }
    // Nothing since the seek (it landed past every key frame, or past the
    // pictures' end): the pictures are read again from the start, once.
    if (c->held->buf[0] || c->expect >= c->frames || c->rewound || !c->rewind()) break;
  }
  // The track ended before the length it states (its file's length counts a
  // longer sound, say): its last picture stands for the frames it lacks.
  if (c->held->buf[0] && c->expect < c->frames && answer(c->held, c->expect)) return 1;
  return 0;
}

__attribute__((visibility("default"))) void zelmor_clip_close(zelmor_clip* c) {
  delete c;
}

__attribute__((visibility("default"))) void zelmor_clip_frame_retain(zelmor_clip_frame* frame) {
  frame->refs.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((visibility("default"))) void zelmor_clip_frame_release(zelmor_clip_frame* frame) {
  if (frame->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete frame;
}

__attribute__((visibility("default"))) int zelmor_clip_frame_rgba(zelmor_clip_frame* frame,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::uint8_t* rows, std::size_t stride,
                                                                  std::size_t size) {
  const AVFrame* f = frame->picture;
  const std::size_t tight = std::size_t{width} * 4;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || stride < tight ||
      size < stride * (height - 1) + tight)
    return 0;
  const std::size_t room = zelmor_clip_rgba_stride(width);
  const bool in_place = stride >= room && size >= stride * (height - 1) + room;
  std::uint8_t* staging = nullptr;
  if (!in_place && !(staging = static_cast<std::uint8_t*>(av_malloc(room * height)))) return 0;
  thread_local Scaler scaler;
  scaler.context =
      sws_getCachedContext(scaler.context, f->width, f->height, AVPixelFormat(f->format), int(width),
                           int(height), AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  bool ok = scaler.context != nullptr;
  if (ok) {
    const int* coefficients = sws_getCoefficients(frame->space);
    sws_setColorspaceDetails(scaler.context, coefficients, frame->full ? 1 : 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);
    std::uint8_t* planes[4] = {in_place ? rows : staging, nullptr, nullptr, nullptr};
    const int strides[4] = {int(in_place ? stride : room), 0, 0, 0};
    ok = sws_scale(scaler.context, f->data, f->linesize, 0, f->height, planes, strides) > 0;
    if (ok && !in_place) av_image_copy_plane(rows, int(stride), staging, int(room), int(tight), int(height));
  }
  av_free(staging);
  return ok ? 1 : 0;
}
}
