#include "ovanti-zelmor/audio/sources/clip_decode.hpp"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace zelmor::sources::clip {

namespace {

// Frames read at a time: a slice the decode thread spreads over its blocks.
constexpr std::size_t kReadFrames = 4096;

class SndfileDecoder final : public AudioDecoder {
 public:
  SndfileDecoder(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
  ~SndfileDecoder() override { sf_close(file_); }
  AudioInfo info() override {
    auto frames = static_cast<std::uint64_t>(std::max<sf_count_t>(info_.frames, 0));
    return {frames, static_cast<double>(frames) / info_.samplerate,
            static_cast<std::uint32_t>(info_.samplerate), static_cast<std::uint16_t>(info_.channels)};
  }
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    if (sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
      return ovanti_base::fail(fmt::format("cannot seek to frame {}: {}", frame, sf_strerror(file_)));
    }
    at_ = frame;
    return {};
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

// The audio stream of a media file, decoded and converted to interleaved
// floats at its own rate.
class MediaDecoder final : public AudioDecoder {
 public:
  ~MediaDecoder() override {
    swr_free(&resampler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  static ovanti_base::Result<std::unique_ptr<AudioDecoder>> open(const std::string& path) {
    auto d = std::unique_ptr<MediaDecoder>(new MediaDecoder());
    if (int e = avformat_open_input(&d->format_, path.c_str(), nullptr, nullptr); e < 0) {
      return ovanti_base::fail(av_text(e));
    }
    if (int e = avformat_find_stream_info(d->format_, nullptr); e < 0) return ovanti_base::fail(av_text(e));
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(d->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return std::unique_ptr<AudioDecoder>();
    d->stream_ = stream;
    d->codec_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d->codec_, d->format_->streams[stream]->codecpar);
    if (int e = avcodec_open2(d->codec_, codec, nullptr); e < 0) return ovanti_base::fail(av_text(e));
    d->channels_ = static_cast<std::uint16_t>(std::max(d->codec_->ch_layout.nb_channels, 1));
    d->rate_ = static_cast<std::uint32_t>(d->codec_->sample_rate);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, d->channels_);
    if (swr_alloc_set_opts2(&d->resampler_, &layout, AV_SAMPLE_FMT_FLT, d->codec_->sample_rate,
                            &d->codec_->ch_layout, d->codec_->sample_fmt, d->codec_->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(d->resampler_) < 0) {
      return ovanti_base::fail("cannot convert its sound");
    }
    AVStream* s = d->format_->streams[stream];
    if (s->duration > 0) {
      d->frames_ = static_cast<std::uint64_t>(
          av_rescale_q(s->duration, s->time_base, AVRational{1, d->codec_->sample_rate}));
    } else if (d->format_->duration > 0) {
      d->frames_ =
          static_cast<std::uint64_t>(av_rescale(d->format_->duration, d->codec_->sample_rate, AV_TIME_BASE));
    }
    d->packet_ = av_packet_alloc();
    d->frame_ = av_frame_alloc();
    return std::unique_ptr<AudioDecoder>(std::move(d));
  }

  AudioInfo info() override {
    return {frames_, rate_ ? static_cast<double>(frames_) / rate_ : 0.0, rate_, channels_};
  }

  // To the key frame at or before `frame`; the frames decoded after it carry
  // their own place, so the reader skips what lies before the one it wants.
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    AVStream* s = format_->streams[stream_];
    const std::int64_t ts =
        av_rescale_q(static_cast<std::int64_t>(frame), AVRational{1, static_cast<int>(rate_)}, s->time_base) +
        (s->start_time != AV_NOPTS_VALUE ? s->start_time : 0);
    if (int e = av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD); e < 0) {
      return ovanti_base::fail(fmt::format("cannot seek to frame {}: {}", frame, av_text(e)));
    }
    avcodec_flush_buffers(codec_);
    ended_ = false;
    at_.reset();
    return {};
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

ovanti_base::Result<std::unique_ptr<AudioDecoder>> open_clip_audio(const std::string& path) {
  SF_INFO info{};
  if (SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info)) {
    if (info.channels > 0 && info.samplerate > 0) return std::make_unique<SndfileDecoder>(file, info);
    sf_close(file);
  }
  // Not an audio file libsndfile reads: a video or another media file.
  return MediaDecoder::open(path);
}

}  // namespace zelmor::sources::clip
