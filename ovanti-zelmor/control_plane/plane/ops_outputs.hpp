// The plane's side of the monitor outputs: the outputs themselves, kept
// behind one mutex that each job on the plane's worker holds for its whole
// run; the latency ping's input; the level probes; and what the plane
// thread keeps to know when to look at them again.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/audio/audio_dev/io_buffers.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/audio/monitor/outputs.hpp"
#include "ovanti-zelmor/audio/monitor/ping.hpp"
#include "ovanti-zelmor/audio/monitor/probe.hpp"

namespace zelmor::plane {

struct OutputsHost {
  std::mutex mutex;
  std::unique_ptr<monitor::Outputs> outputs;
  monitor::StartInput input;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  // The hub's buffer size the outputs and the input wishes were last given.
  std::uint32_t buffer_frames = 512;
  // The sample clock the outputs were last given; none: the one they started with.
  std::optional<std::string> sample_clock;
  std::shared_ptr<monitor::Probes> probes;
  // The devices as the outputs see them, read without the outputs' lock.
  std::shared_ptr<monitor::OutputBackend> backend;
  // The hub's buffer-size wishes per device; none: devices keep their size.
  std::shared_ptr<audio_dev::IoBuffers> buffers;
  // The mixes as the outputs were last applied with: their feeds find a
  // mix's slot here (under `mutex`), so a mix made while the hub runs plays.
  std::shared_ptr<mixes::Crossings> crossings = std::make_shared<mixes::Crossings>();

  // The plane thread's own.
  std::optional<std::chrono::steady_clock::time_point> next_look;
  bool job_out = false;
  // The output devices changed since the last look: the devices waiting
  // for their next try are tried at once.
  bool devices_changed = false;
  std::optional<audio_dev::InputWishes> input_wishes;
  std::optional<std::pair<std::vector<config::DestOut>, std::vector<std::pair<std::string, std::string>>>>
      applied;
};

// What one look at the outputs found.
struct OutputsFound {
  std::optional<std::vector<monitor::DestStatus>> statuses;
  std::vector<config::DestOut> dests;
  std::vector<monitor::Aligned> aligned;
  std::vector<std::string> stalled;
};

}  // namespace zelmor::plane
