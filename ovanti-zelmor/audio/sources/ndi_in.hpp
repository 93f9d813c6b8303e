// NDI audio inputs: the sound of a named NDI sender on the hub's tape,
// stamped with the host time at which each block is heard. NDI delivers
// whole, ordered frames with the sender's own timestamps, so continuity is
// judged from those; the play delay is that of the RTP inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-base/held.hpp"
#include "ovanti-tape/resample.hpp"
#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/audio/sources/jitter_buffer.hpp"
#include "video-ndi/ndi.hpp"

namespace zelmor::sources::ndi_in {

// One audio frame as the receiver hands it on.
struct Frame {
  std::span<const float> samples;  // interleaved
  std::uint16_t channels = 0;
  std::uint32_t frames = 0;    // per channel
  std::uint64_t arrival = 0;   // host nanoseconds
  std::int64_t timestamp = 0;  // the sender's, in units of 100 ns
  std::uint32_t rate = 0;
};
using Callback = std::function<void(const Frame&)>;

// A running receiver; releasing it stops the reception.
class NdiRun {
 public:
  virtual ~NdiRun() = default;
  // Why nothing is coming, when the receiver knows.
  virtual std::optional<std::string> problem() const = 0;
};

class NdiBackend {
 public:
  virtual ~NdiBackend() = default;
  virtual ovanti_base::Result<std::unique_ptr<NdiRun>> open(const std::string& source, Callback callback) = 0;
};

// Through the NDI provider start-up hands over (the process-wide one) and
// its runtime, loaded when first asked for (it is not part of the system).
std::shared_ptr<NdiBackend> real_backend();
void use_provider(std::shared_ptr<const zelmor_video_ndi::Ndi> provider);

using Sink = std::function<void(std::span<const float>, std::uint64_t)>;

class Stream {
 public:
  Stream(std::uint32_t hub_rate, std::uint16_t hub_channels, std::optional<inputs::Pick> pick);
  void frame(const Frame& frame, ovanti_tape::audio::CaptureFlags& flags, const Sink& sink);

 private:
  void restart(const Frame& frame);

  std::uint32_t hub_rate_;
  std::uint16_t hub_channels_;
  std::size_t first_ = 0, second_ = 1;
  bool previous_ = false;
  std::int64_t timestamp_ = 0, expected_ = 0;
  std::uint32_t sender_rate_ = 0;
  JitterBuffer jitter_buffer_;
  std::uint64_t handed_ = 0;
  std::uint64_t largest_ = 0;
  std::uint64_t last_arrival_ = 0;
  std::vector<float> chunk_;
  std::vector<float> out_;
  ovanti_tape::audio::Converter converter_;
};

// An NDI input's registry entry.
struct NdiEntry {
  std::uint64_t id = 0;
  std::string name;
};
struct CloseNdi {
  void operator()(NdiEntry entry) const;
};
// An open input; letting it go stops its receiver.
using OpenNdi = ovanti_base::Held<NdiEntry, CloseNdi>;

// Opens the audio of `source` for the input `name` (null backend: the real one).
ovanti_base::Result<OpenNdi> open(std::shared_ptr<NdiBackend> backend, const std::string& name,
                               const std::string& source, std::optional<inputs::Pick> pick,
                               std::uint32_t rate, std::uint16_t channels, Sink sink,
                               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags);
std::optional<std::string> status(const std::string& name);
// A level probe's reading of `text` ("ndi:<sender>") through the real
// backend, as the input "probe <text>"; letting the handle go closes it.
ovanti_base::Result<std::shared_ptr<void>> open_probe(const std::string& text, std::uint32_t rate,
                                                      std::uint16_t channels, Sink sink);
// (channels, rate) of the last frame the live input received.
std::optional<std::pair<std::uint16_t, std::uint32_t>> format(const std::string& name);

}  // namespace zelmor::sources::ndi_in
