// A small NDI sender on the stand-in runtime, a peer for tests: the test
// pattern in any four-character code and size, with colour metadata, and
// sound. Runs until killed, or for --frames frames.
//
//   ndi-stand-in-sender --name NAME [--fourcc UYVY] [--size 64x36] [--pad 0]
//       [--meta TEXT] [--fps 30] [--frames N] [--audio CHANNELS] [--rate 48000]
//       [--drop-every N] [--tone HZ --level PEAK]
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "video-ndi/sdk.hpp"
#include "video-ndi/stand_in/wire.hpp"

extern "C" NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t*);
extern "C" void NDIlib_send_destroy(NDIlib_send_instance_t);
extern "C" void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
extern "C" void NDIlib_send_send_audio_v2(NDIlib_send_instance_t, const NDIlib_audio_frame_v2_t*);
extern "C" void zelmor_ndi_stand_in_drop(NDIlib_send_instance_t);

namespace {

// volatile std::sig_atomic_t is a type a signal handler may write. The handler does no more than
// that, and the frame loop tests the flag before it starts another frame, so a signal still leads
// to the destroy call at the end.
volatile std::sig_atomic_t stopping = 0;
void on_signal(int) {
  stopping = 1;
}

// Codes other than UYVY count as four bytes, with no check that the code is a known one.
std::uint32_t bytes_a_pixel(const std::string& fourcc) {
  return fourcc == "UYVY" ? 2 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, fourcc = "UYVY", meta;
  unsigned width = 64, height = 36, pad = 0, frames = 0, channels = 0, drop_every = 0;
  double fps = 30;
  int rate = 48000;
  double tone_hz = 0, level = 0.5;
  // Options are read in pairs, a key and then its value, so a last word without a partner is left
  // unread.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--name")
      name = value;
    else if (key == "--fourcc")
      fourcc = value;
    else if (key == "--size")
      std::sscanf(value.c_str(), "%ux%u", &width, &height);
    else if (key == "--pad")
      pad = static_cast<unsigned>(std::atoi(value.c_str()));
    else if (key == "--meta")
      meta = value;
    else if (key == "--fps")
      fps = std::atof(value.c_str());
    else if (key == "--frames")
      frames = static_cast<unsigned>(std::atoi(value.c_str()));
    else if (key == "--tone")
      tone_hz = std::atof(value.c_str());
    else if (key == "--level")
      level = std::atof(value.c_str());
    else if (key == "--audio")
      channels = static_cast<unsigned>(std::atoi(value.c_str()));
    else if (key == "--rate")
      rate = std::atoi(value.c_str());
    else if (key == "--drop-every")
      drop_every = static_cast<unsigned>(std::atoi(value.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  // The code is indexed at 0 to 3 further down, so it must have exactly four characters, and fps
  // is a divisor, so zero and negative rates are turned away here.
  if (name.empty() || fourcc.size() != 4 || fps <= 0) {
    std::fprintf(stderr, "usage: %s --name NAME [options]\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  // The struct holds a pointer into name, which must therefore outlive the create call. The two
  // false values turn off the runtime's own video and audio clocking, so the loop below keeps the
  // pace itself.
  NDIlib_send_create_t create{name.c_str(), nullptr, false, false};
  NDIlib_send_instance_t sender = NDIlib_send_create(&create);
  if (!sender) {
    std::fprintf(stderr, "cannot make the sender\n");
    return 1;
  }
  // Printed once the sender exists. Output to a pipe is buffered in blocks, so without the flush a
  // parent process waiting for this line might not see it before exit.
  std::printf("sending %s\n", name.c_str());
  std::fflush(stdout);

  // An odd-width UYVY row still ends on a whole four-byte group.
  const std::uint32_t row = fourcc == "UYVY" ? 4 * ((width + 1) / 2) : width * bytes_a_pixel(fourcc);
  // A 5-pixel UYVY row is 4 * 3 = 12 bytes, and with --pad 4 the stride becomes 16.
  const std::uint32_t stride = row + pad;
  std::vector<std::uint8_t> picture(std::size_t{stride} * height);
  // Samples in one video frame, fraction dropped: 44100 / 30 gives 1470, and 48000 / 30 gives
  // 1600.
  const unsigned samples = static_cast<unsigned>(rate / fps);
  std::vector<float> sound(std::size_t{samples} * std::max(channels, 1u));
  const auto period = std::chrono::duration<double>(1.0 / fps);
  // Deadlines are counted from this start and not from the end of the last frame, so the time
  // spent filling and sending does not add up to drift.
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; !stopping && (frames == 0 || n < frames); ++n) {
    // Bytes past the pixels get kPad, so a receiver that ignores the stride shows values that
    // break the pattern.
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < stride; ++x)
        picture[std::size_t{y} * stride + x] =
            x < row ? zelmor_ndi_stand_in::pattern(n, y, x) : zelmor_ndi_stand_in::kPad;
    NDIlib_video_frame_v2_t frame{};
    frame.xres = static_cast<int>(width);
    frame.yres = static_cast<int>(height);
    frame.FourCC =
        static_cast<NDIlib_FourCC_video_type_e>(ndi_fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
    frame.frame_rate_N = static_cast<int>(fps * 1000);
    frame.frame_rate_D = 1000;
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    // Timecodes count in 100 ns units: frame 3 at 30 fps is 3e7 / 30 = 1000000, a tenth of a
    // second.
    frame.timecode = static_cast<std::int64_t>(n * 1e7 / fps);
    frame.p_data = picture.data();
    frame.line_stride_in_bytes = static_cast<int>(stride);
    frame.p_metadata = meta.empty() ? nullptr : meta.c_str();
    NDIlib_send_send_video_async_v2(sender, &frame);
    if (channels > 0) {
      // Sound is planar: a channel's samples lie together, one channel after the other. With 1470
      // samples, channel 1 starts at index 1470, and the stride set below is 1470 * 4 = 5880
      // bytes.
      for (unsigned c = 0; c < channels; ++c)
        for (unsigned i = 0; i < samples; ++i)
          // A sine of one phase across frames, else the pattern tests check sample by sample.
          sound[std::size_t{c} * samples + i] =
              tone_hz > 0
                  ? static_cast<float>(level * std::sin(2 * M_PI * tone_hz * double(n * samples + i) / rate))
                  : zelmor_ndi_stand_in::tone(n, c, i);
      NDIlib_audio_frame_v2_t audio{};
      audio.sample_rate = rate;
      audio.no_channels = static_cast<int>(channels);
      audio.no_samples = static_cast<int>(samples);
      // Picture and sound of one pass carry the same timecode.
      audio.timecode = frame.timecode;
      audio.p_data = sound.data();
      audio.channel_stride_in_bytes = static_cast<int>(samples * sizeof(float));
      NDIlib_send_send_audio_v2(sender, &audio);
    }
    // Counting from n + 1 lets a full run of frames out first: with 10, the drop follows frames 9,
    // 19 and 29, after their picture and sound were sent.
    if (drop_every > 0 && (n + 1) % drop_every == 0) zelmor_ndi_stand_in_drop(sender);
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    // A deadline already past returns at once, so a late loop catches up instead of slowing down.
    std::this_thread::sleep_until(next);
  }
  NDIlib_send_destroy(sender);
  return 0;
}
