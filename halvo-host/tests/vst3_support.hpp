// What the VST3 tests share: the test bundle, the trace its plug-in keeps,
// and one loaded, activated instance of it.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

#include "halvo-host/tests/fixtures/vst3_kit.hpp"
#include "halvo-host/vst3/instance.hpp"
#include "halvo-host/vst3/probe.hpp"

namespace halvo_test {

inline std::filesystem::path vst3_bundle() {
  return std::filesystem::path(HALVO_VST3_FIXTURES) / "halvo-gain.vst3";
}
inline std::filesystem::path vst3_library() {
  return vst3_bundle() / "Contents" / "x86_64-linux" / "halvo-gain.so";
}

// The plug-in's trace. The tests keep the library mapped themselves, so
// the trace outlives the host's loads and unloads.
inline fixture::vst3::Trace& vst3_trace() {
  static void* handle = dlopen(vst3_library().c_str(), RTLD_NOW | RTLD_LOCAL);
  static auto* trace = reinterpret_cast<fixture::vst3::TraceProc>(dlsym(handle, "halvo_vst3_trace"))();
  return *trace;
}

inline std::string vst3_cid(const char* cid) {
  return halvo_host::vst3::probe::class_id_text(cid);
}

// The split test gain, loaded and activated at 48 kHz, started.
struct Vst3Gain {
  std::unique_ptr<halvo_host::vst3::instance::Vst3PluginInstance> instance;
  std::unique_ptr<halvo_host::host::AudioProcessor> processor;
  halvo_host::process::AudioBuffer in{2, 512};
  halvo_host::process::AudioBuffer out{2, 512};
  halvo_host::process::EventBuffer events;
  fixture::vst3::Trace& trace = vst3_trace();

  explicit Vst3Gain(std::uint32_t max_frames = 512, const char* cid = fixture::vst3::kSplitCid) {
    // A failure throws here, which the test reports.
    instance = halvo_host::vst3::instance::Vst3PluginInstance::load(vst3_bundle(), vst3_cid(cid)).value();
    processor = instance->activate(48000, max_frames).value();
    (void)processor->start_processing();
    trace.seen = fixture::vst3::Seen{};
    trace.meter_points = 1;
  }
  void fill(float v) {
    for (std::size_t c = 0; c < 2; ++c) {
      auto ch = in.channel_mut(c);
      std::fill(ch->begin(), ch->end(), v);
    }
  }
  void run(std::size_t frames) {
    in.set_frames(std::min<std::size_t>(frames, in.capacity()));
    out.set_frames(std::min<std::size_t>(frames, out.capacity()));
    processor->process({in, out, events, frames});
    events.clear();
  }
  const fixture::vst3::Queue* queue(std::uint32_t id) const {
    for (const auto& q : trace.seen.queues)
      if (q.id == id) return &q;
    return nullptr;
  }
};

}  // namespace halvo_test
