// The clip decoders, built as a module of their own (see media_module.hpp).
#include "ovanti-zelmor/audio/sources/media_module.hpp"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Frames read at a time: a slice the decode thread spreads over its blocks.
constexpr std::size_t kReadFrames = 4096;

void say(const std::string& text, char* error, size_t size) {
  if (error == nullptr || size == 0) return;
  std::snprintf(error, size, "%s", text.c_str());
}

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual zelmor_media_format info() = 0;
  // The reason it could not seek; none when it did.
  virtual std::optional<std::string> seek(std::uint64_t frame) = 0;
  // Appends the next slice to `samples` and gives its first frame; none at the end.
  virtual std::optional<std::uint64_t> next(std::vector<float>& samples) = 0;
};

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
  ~SndfileDecoder() override { sf_close(file_); }
  zelmor_media_format info() override {
    auto frames = static_cast<std::uint64_t>(std::max<sf_count_t>(info_.frames, 0));
    return {frames, static_cast<double>(frames) / info_.samplerate, static_cast<std::uint32_t>(info_.samplerate),
            static_cast<std::uint16_t>(info_.channels)};
  }
  std::optional<std::string> seek(std::uint64_t frame) override {
    if (sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
      return "cannot seek to frame " + std::to_string(frame) + ": " + sf_strerror(file_);
    }
    at_ = frame;
    return std::nullopt;
  }
  std::optional<std::uint64_t> next(std::vector<float>& samples) override {
    const auto channels = static_cast<std::size_t>(info_.channels);
    const std::size_t before = samples.size();
    samples.resize(before + kReadFrames * channels);
    sf_count_t got = sf_readf_float(file_, samples.data() + before, static_cast<sf_count_t>(kReadFrames));
    samples.resize(before + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * channels);
    if (got <= 0) return std::nullopt;
    const std::uint64_t first = at_;
    at_ += static_cast<std::uint64_t>(got);
    return first;
  }

 private:
  SNDFILE* file_;
  SF_INFO info_;
  std::uint64_t at_ = 0;
};

std::string av_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// The length of a file's whole video frames in seconds: its moving
// picture's frame count at its rate; 0 without one.
double picture_seconds(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    AVRational rate = s->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = s->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0;
    double length = 0;
    if (s->duration > 0 && s->duration != AV_NOPTS_VALUE) {
      length = static_cast<double>(s->duration) * av_q2d(s->time_base);
    } else if (format->duration > 0) {
      length = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    if (!(length > 0) || !std::isfinite(length)) return 0;
    const double fps = av_q2d(rate);
    return static_cast<double>(std::max<long long>(1, std::llround(length * fps))) / fps;
  }
  return 0;
}

// The audio stream of a media file, decoded and converted to interleaved
// floats at its own rate.
class MediaDecoder final : public Decoder {
 public:
  ~MediaDecoder() override {
    swr_free(&resampler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  // The decoder, none without an audio track, or the reason it cannot open.
  static std::unique_ptr<Decoder> open(const std::string& path, std::string& error) {
    auto d = std::unique_ptr<MediaDecoder>(new MediaDecoder());
    if (int e = avformat_open_input(&d->format_, path.c_str(), nullptr, nullptr); e < 0) {
      error = av_text(e);
      return nullptr;
    }
    if (int e = avformat_find_stream_info(d->format_, nullptr); e < 0) {
      error = av_text(e);
      return nullptr;
    }
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(d->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return nullptr;
    d->stream_ = stream;
    d->codec_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d->codec_, d->format_->streams[stream]->codecpar);
    if (int e = avcodec_open2(d->codec_, codec, nullptr); e < 0) {
      error = av_text(e);
      return nullptr;
    }
    d->channels_ = static_cast<std::uint16_t>(std::max(d->codec_->ch_layout.nb_channels, 1));
    d->rate_ = static_cast<std::uint32_t>(d->codec_->sample_rate);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, d->channels_);
    if (swr_alloc_set_opts2(&d->resampler_, &layout, AV_SAMPLE_FMT_FLT, d->codec_->sample_rate, &d->codec_->ch_layout,
                            d->codec_->sample_fmt, d->codec_->sample_rate, 0, nullptr) < 0 ||
        swr_init(d->resampler_) < 0) {
      error = "cannot convert its sound";
      return nullptr;
    }
    AVStream* s = d->format_->streams[stream];
    if (s->duration > 0) {
      d->frames_ = static_cast<std::uint64_t>(
          av_rescale_q(s->duration, s->time_base, AVRational{1, d->codec_->sample_rate}));
    } else if (d->format_->duration > 0) {
      d->frames_ = static_cast<std::uint64_t>(av_rescale(d->format_->duration, d->codec_->sample_rate, AV_TIME_BASE));
    }
    // The sound of a video lasts as long as its whole pictures, so that a
    // clip's picture and sound loop together.
    if (const double seconds = picture_seconds(d->format_); seconds > 0) {
      d->frames_ = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(seconds * d->rate_)));
    }
    d->packet_ = av_packet_alloc();
    d->frame_ = av_frame_alloc();
    return d;
  }

  zelmor_media_format info() override {
    return {frames_, rate_ ? static_cast<double>(frames_) / rate_ : 0.0, rate_, channels_};
  }

  // To the key frame at or before `frame`; the frames decoded after it carry
  // their own place, so the reader skips what lies before the one it wants.
  std::optional<std::string> seek(std::uint64_t frame) override {
    AVStream* s = format_->streams[stream_];
    const std::int64_t ts =
        av_rescale_q(static_cast<std::int64_t>(frame), AVRational{1, static_cast<int>(rate_)}, s->time_base) +
        (s->start_time != AV_NOPTS_VALUE ? s->start_time : 0);
    if (int e = av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD); e < 0) {
      return "cannot seek to frame " + std::to_string(frame) + ": " + av_text(e);
    }
    avcodec_flush_buffers(codec_);
    ended_ = false;
    at_.reset();
    return std::nullopt;
  }

  std::optional<std::uint64_t> next(std::vector<float>& samples) override {
    if (!decode()) return std::nullopt;
    samples.insert(samples.end(), buffer_.begin(), buffer_.end());
    return first_;
  }

 private:
  MediaDecoder() = default;

  // The frame index of a decoded frame's time; without one, right after
  // the frame before (0 after a seek to the start).
  std::uint64_t place_of(std::int64_t pts) const {
    AVStream* s = format_->streams[stream_];
    if (pts == AV_NOPTS_VALUE) return at_.value_or(0);
    if (s->start_time != AV_NOPTS_VALUE) pts -= s->start_time;
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(av_rescale_q(pts, s->time_base, AVRational{1, static_cast<int>(rate_)}), 0));
  }

  // Decodes the next frame of sound into `buffer_`; false at the end.
  bool decode() {
    buffer_.clear();
    while (!ended_) {
      int e = avcodec_receive_frame(codec_, frame_);
      if (e == 0) {
        int out = swr_get_out_samples(resampler_, frame_->nb_samples);
        buffer_.resize(static_cast<std::size_t>(std::max(out, 0)) * channels_);
        auto* dst = reinterpret_cast<std::uint8_t*>(buffer_.data());
        int got = swr_convert(resampler_, &dst, out, const_cast<const std::uint8_t**>(frame_->extended_data),
                              frame_->nb_samples);
        buffer_.resize(static_cast<std::size_t>(std::max(got, 0)) * channels_);
        first_ = place_of(frame_->best_effort_timestamp);
        at_ = first_ + static_cast<std::uint64_t>(std::max(got, 0));
        av_frame_unref(frame_);
        if (!buffer_.empty()) return true;
        continue;
      }
      if (e == AVERROR_EOF) {
        ended_ = true;
        break;
      }
      // Needs input: the next packet of the audio stream, or the end.
      while (true) {
        int r = av_read_frame(format_, packet_);
        if (r < 0) {
          avcodec_send_packet(codec_, nullptr);
          break;
        }
        bool ours = packet_->stream_index == stream_;
        if (ours) avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (ours) break;
      }
    }
    return false;
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  std::uint16_t channels_ = 1;
  std::uint32_t rate_ = 0;
  std::uint64_t frames_ = 0;
  std::vector<float> buffer_;
  std::uint64_t first_ = 0;
  std::optional<std::uint64_t> at_ = 0;
  bool ended_ = false;
};

}  // namespace

struct zelmor_media {
  std::unique_ptr<Decoder> decoder;
  std::vector<float> slice;
};

extern "C" {

__attribute__((visibility("default"))) zelmor_media* zelmor_media_open(const char* path, char* error,
                                                                       size_t error_size) {
  say("", error, error_size);
  SF_INFO info{};
  if (SNDFILE* file = sf_open(path, SFM_READ, &info)) {
    if (info.channels > 0 && info.samplerate > 0) {
      return new zelmor_media{std::make_unique<SndfileDecoder>(file, info), {}};
    }
    sf_close(file);
  }
  // Not an audio file libsndfile reads: a video or another media file.
  std::string why;
  auto decoder = MediaDecoder::open(path, why);
  if (!decoder) {
    say(why, error, error_size);
    return nullptr;
  }
  return new zelmor_media{std::move(decoder), {}};
}

__attribute__((visibility("default"))) void zelmor_media_info(zelmor_media* media, zelmor_media_format* info) {
  *info = media->decoder->info();
}

__attribute__((visibility("default"))) int zelmor_media_seek(zelmor_media* media, uint64_t frame, char* error,
                                                             size_t error_size) {
  auto why = media->decoder->seek(frame);
  if (!why) return 0;
  say(*why, error, error_size);
  return -1;
}

__attribute__((visibility("default"))) size_t zelmor_media_next(zelmor_media* media, const float** samples,
                                                                uint64_t* first) {
  media->slice.clear();
  auto at = media->decoder->next(media->slice);
  if (!at) return 0;
  *samples = media->slice.data();
  *first = *at;
  return media->slice.size();
}

__attribute__((visibility("default"))) void zelmor_media_close(zelmor_media* media) { delete media; }
}
