// A control surface standing in for a real one on a PipeWire graph: one
// filter node with a MIDI output port (what the device plays) and a MIDI
// input port (what it is sent), both named as the device names its ports
// (the first argument, "Launch Control XL" by default).
//
// Lines on standard input: "send <hex bytes>" plays the bytes as one MIDI
// event. Standard output: "ready" once the node is connected, then "in <hex
// bytes>" for every MIDI event the input port receives.
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Peer {
  pw_thread_loop* loop = nullptr;
  pw_filter* filter = nullptr;
  void* in = nullptr;
  void* out = nullptr;
  std::mutex mutex;
  std::deque<Bytes> to_send;
  std::deque<Bytes> heard;
};

void process(void* data, spa_io_position*) {
  auto* peer = static_cast<Peer*>(data);
  if (pw_buffer* b = pw_filter_dequeue_buffer(peer->in)) {
    spa_data* d = &b->buffer->datas[0];
    if (d->data) {
      auto* pod =
          static_cast<spa_pod*>(spa_pod_from_data(d->data, d->maxsize, d->chunk->offset, d->chunk->size));
      if (pod && spa_pod_is_sequence(pod)) {
        spa_pod_control* c;
        std::lock_guard lock(peer->mutex);
        SPA_POD_SEQUENCE_FOREACH(reinterpret_cast<spa_pod_sequence*>(pod), c) {
          if (c->type != SPA_CONTROL_Midi) continue;
          const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY(&c->value));
          peer->heard.emplace_back(body, body + SPA_POD_BODY_SIZE(&c->value));
        }
      }
    }
    pw_filter_queue_buffer(peer->in, b);
  }
  if (pw_buffer* b = pw_filter_dequeue_buffer(peer->out)) {
    spa_data* d = &b->buffer->datas[0];
    if (d->data) {
      spa_pod_builder builder;
      spa_pod_frame frame;
      spa_pod_builder_init(&builder, d->data, d->maxsize);
      spa_pod_builder_push_sequence(&builder, &frame, 0);
      std::unique_lock lock(peer->mutex, std::try_to_lock);
      while (lock && !peer->to_send.empty()) {
        const Bytes& event = peer->to_send.front();
        if (builder.state.offset + event.size() + 64 > d->maxsize) break;
        spa_pod_builder_control(&builder, 0, SPA_CONTROL_Midi);
        spa_pod_builder_bytes(&builder, event.data(), static_cast<std::uint32_t>(event.size()));
        peer->to_send.pop_front();
      }
      spa_pod_builder_pop(&builder, &frame);
      d->chunk->offset = 0;
      d->chunk->size = builder.state.offset;
      d->chunk->stride = 1;
    }
    pw_filter_queue_buffer(peer->out, b);
  }
}

const pw_filter_events kEvents = [] {
  pw_filter_events e{};
  e.version = PW_VERSION_FILTER_EVENTS;
  e.process = process;
  return e;
}();

void* add_port(Peer& peer, pw_direction direction, const char* name, const std::string& alias) {
  pw_properties* props = pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, name,
                                           PW_KEY_PORT_ALIAS, alias.c_str(), nullptr);
  return pw_filter_add_port(peer.filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0, props, nullptr, 0);
}

std::string hex(const Bytes& bytes) {
  std::string out;
  char part[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(part, sizeof part, out.empty() ? "%02X" : " %02X", b);
    out += part;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "Launch Control XL";
  pw_init(&argc, &argv);
  Peer peer;
  peer.loop = pw_thread_loop_new("surface-peer", nullptr);
  pw_thread_loop_lock(peer.loop);
  peer.filter = pw_filter_new_simple(
      pw_thread_loop_get_loop(peer.loop), "zelmor-surface-peer",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Filter", PW_KEY_MEDIA_ROLE, "DSP",
                        PW_KEY_NODE_AUTOCONNECT, "false", "node.always-process", "true", nullptr),
      &kEvents, &peer);
  peer.out = add_port(peer, PW_DIRECTION_OUTPUT, "out", name);
  peer.in = add_port(peer, PW_DIRECTION_INPUT, "in", name);
  const int connected = pw_filter_connect(peer.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
  pw_thread_loop_unlock(peer.loop);
  if (!peer.filter || !peer.in || !peer.out || connected < 0 || pw_thread_loop_start(peer.loop) < 0) {
    std::cerr << "surface-peer: cannot make its node\n";
    return 1;
  }
  std::cout << "ready" << std::endl;

  bool open = true;
  std::thread printer([&] {
    for (;;) {
      std::deque<Bytes> heard;
      bool last = false;
      {
        std::lock_guard lock(peer.mutex);
        heard.swap(peer.heard);
        last = !open;
      }
      for (const Bytes& event : heard) std::cout << "in " << hex(event) << std::endl;
      if (last) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb != "send") continue;
    Bytes event;
    for (std::string byte; words >> byte;)
      event.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    std::lock_guard lock(peer.mutex);
    peer.to_send.push_back(std::move(event));
  }
  // Standard input closed: what was heard is printed, then the node goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(peer.mutex);
    open = false;
  }
  printer.join();
  pw_thread_loop_stop(peer.loop);
  pw_filter_destroy(peer.filter);
  pw_thread_loop_destroy(peer.loop);
  pw_deinit();
  return 0;
}
