// A microphone standing in for one whose description comes after it is
// plugged in, as a device's does while the sound server settles: a source
// node named by the first argument ("TestMic" by default), without a
// description, that plays a 440 Hz tone at 0.25 on both channels (or at the
// levels the second and third arguments give its left and right channels).
//
// Lines on standard input: "describe <text>" gives the node that
// description. Standard output: "ready" once the node is connected, then
// "described" once a description was given.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;

struct Peer {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  std::uint64_t frame = 0;
  float levels[2] = {0.25f, 0.25f};
  bool made = false;  // the node is on the graph
};

void process(void* data) {
  auto* peer = static_cast<Peer*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(peer->stream);
  if (!b) return;
  spa_data* d = &b->buffer->datas[0];
  if (d->data) {
    const std::uint32_t stride = sizeof(float) * kChannels;
    std::uint32_t frames = d->maxsize / stride;
    if (b->requested != 0 && b->requested < frames) frames = static_cast<std::uint32_t>(b->requested);
    auto* out = static_cast<float*>(d->data);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float v = static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(peer->frame++) / kRate));
      for (std::uint32_t c = 0; c < kChannels; ++c) out[i * kChannels + c] = peer->levels[c] * v;
    }
    d->chunk->offset = 0;
    d->chunk->stride = static_cast<std::int32_t>(stride);
    d->chunk->size = frames * stride;
  }
  pw_stream_queue_buffer(peer->stream, b);
}

const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.process = process;
  e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* peer = static_cast<Peer*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) peer->made = true;
    pw_thread_loop_signal(peer->loop, false);
  };
  return e;
}();

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "TestMic";
  pw_init(&argc, &argv);
  Peer peer;
  for (int c = 0; c < 2 && c + 2 < argc; ++c) peer.levels[c] = std::stof(argv[c + 2]);
  peer.loop = pw_thread_loop_new("device-peer", nullptr);
  pw_thread_loop_lock(peer.loop);
  peer.stream = pw_stream_new_simple(
      pw_thread_loop_get_loop(peer.loop), name.c_str(),
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME,
                        name.c_str(), PW_KEY_AUDIO_CHANNELS, "2", "audio.position", "FL,FR", nullptr),
      &kEvents, &peer);
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = kRate;
  info.channels = kChannels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const int connected =
      peer.stream ? pw_stream_connect(peer.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS |
                                                                   PW_STREAM_FLAG_RT_PROCESS),
                                      params, 1)
                  : -1;
  bool started = connected >= 0 && pw_thread_loop_start(peer.loop) >= 0;
  if (started) {
    timespec deadline{};
    pw_thread_loop_get_time(peer.loop, &deadline, 20'000'000'000);
    while (!peer.made && pw_thread_loop_timed_wait_full(peer.loop, &deadline) == 0) {
    }
    started = peer.made;
  }
  pw_thread_loop_unlock(peer.loop);
  if (!started) {
    std::cerr << "device-peer: cannot make its node\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.starts_with("describe ")) continue;
    const std::string description = line.substr(9);
    spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_DESCRIPTION, description.c_str());
    spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_thread_loop_lock(peer.loop);
    pw_stream_update_properties(peer.stream, &dict);
    pw_thread_loop_unlock(peer.loop);
    std::cout << "described" << std::endl;
  }
  pw_thread_loop_stop(peer.loop);
  pw_stream_destroy(peer.stream);
  pw_thread_loop_destroy(peer.loop);
  pw_deinit();
  return 0;
}
