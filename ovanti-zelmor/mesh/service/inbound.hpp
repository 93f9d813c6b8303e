// One peer's stream as this hub hears it, on the mesh thread: each received
// unit decoded (L16 or Opus), a short gap of Opus concealed and any other
// filled with fading silence at the beats between, the Opus units after a
// gap held to the level before it while the decoder settles,
// a sender's other rate converted to the hub's, and the audio written into
// the remote tape the mixer reads, each block marked with the beat it carries.
//
// A peer's stream as this hub hears it (`inbound`: `StreamRef` "<mesh>/<peer
// key>/<id>", `Inbound` with the gap rules, the fades, the Opus receiver (a
// gap of up to four Opus units concealed by the codec, a longer one faded),
// the reorder window, the conversion of another rate and the beat per frame,
// writing the remote tape), the thread's audio steps and the opening of a
// stream (`audio.cpp`: the program sent as L16 units to the peers chosen L16,
// received units heard, each remote feed's timeline and placement every turn,
// the codec asked and chosen per peer every tick (a peer gets the codec it
// asks for where this hub codes it); `Mesh::open` with its `Opened` guard,
// `stream_row`; `worker_opus.cpp`: the encoder made at the start whenever Opus
// codes the hub's channels and rate, the program coded into 5 ms packets for
// the peers chosen Opus, each such peer's loss reports stepping its `Ladder`
// and the encoder following the lowest rung, every stream heard through its
// reorder window, each window holding for its stream's spread; `worker_republish.cpp`: a peer's audio stream passed on
// from one mesh into another under a free id of this hub's there
// (`Mesh::republish`, `Mesh::unpublish`, each waiting up to 5 s for the
// thread; the five refusals; every tick the copy described again as its source
// describes it, withdrawn while it is not; each unit sent on with
// `Republish::header`), listed in the target's `published`).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ovanti-mix/remote.hpp"
#include "ovanti-tape/edge.hpp"
#include "ovanti-tape/resample.hpp"
#include "zelmor-mesh/codec.hpp"
#include "zelmor-mesh/lib.hpp"
#include "zelmor-mesh/reorder.hpp"
#include "zelmor-mesh/session_wire.hpp"

namespace zelmor::mesh {

// The text form of one peer's stream in one mesh: "<mesh>/<peer key>/<id>".
struct StreamRef {
  std::string mesh;  // as written; empty or blank names the main mesh
  zelmor_mesh::PeerId peer;
  std::uint16_t stream = 0;

  // Cut at the last two "/"; none when a piece does not read.
  static std::optional<StreamRef> parse(std::string_view text);
};

// The frames of the thread's scratch buffers, times the hub's channels.
inline constexpr std::size_t kDecodeFrames = 5760;
inline constexpr std::size_t kResampleFrames = 1024;
inline constexpr std::size_t kSendFrames = 4096;

class Inbound {
 public:
  Inbound(zelmor_mesh::PeerId peer, std::uint16_t stream, std::shared_ptr<ovanti_mix::RemoteFeed> feed,
          std::uint32_t channels, std::uint32_t hub_rate);

  // One received unit: decoded into `decoded` (kDecodeFrames × channels),
  // converted through `resampled` (kResampleFrames × channels). A unit that
  // does not decode raises `undecodable` and changes nothing else.
  void hear(const zelmor_mesh::session::UnitHeader& header, std::span<const std::uint8_t> payload,
            std::uint64_t arrival, std::span<float> decoded, std::span<float> resampled, std::uint64_t& undecodable);

  const zelmor_mesh::PeerId& peer() const { return peer_; }
  std::uint16_t stream() const { return stream_; }
  ovanti_mix::RemoteFeed& feed() { return *feed_; }
  std::uint64_t lost() const { return lost_; }
  std::uint64_t late() const { return late_; }
  std::uint64_t concealed() const { return concealed_; }
  // Units wait here to be put back in order.
  zelmor_mesh::reorder::Reorder& window() { return window_; }
  const zelmor_mesh::reorder::Reorder& window() const { return window_; }

 private:
  void restart_fade(std::span<float> scratch);
  // The decoder missed units: what it decodes next may come out louder.
  void unsettle();
  // Holds Opus audio (a decoded unit, or the codec's stand-in for a lost
  // one) to the level before a gap while the decoder settles; a `real`
  // unit's peak is kept as the level of the stream.
  void settle(std::span<float> audio, bool opus, bool real);
  void write(std::uint32_t rate, std::uint32_t sequence, bool real, std::uint64_t arrival, std::span<const float> samples,
             double beat, std::span<float> resampled);

  zelmor_mesh::PeerId peer_;
  std::uint16_t stream_;
  std::shared_ptr<ovanti_mix::RemoteFeed> feed_;
  std::uint32_t channels_;
  std::uint32_t hub_rate_;
  ovanti_tape::audio::EdgeFade fade_;
  ovanti_tape::audio::Converter converter_;
  // At the hub's rate where Opus codes it, else at 48 kHz; none when the
  // codec would not make one, and Opus units are then undecodable.
  std::optional<zelmor_mesh::codec::OpusReceiver> opus_;
  zelmor_mesh::reorder::Reorder window_;

  struct Last {
    double beat = 0;
    std::size_t frames = 0;
    std::uint32_t sequence = 0;
    std::uint32_t rate = 0;
    std::uint8_t codec = 0;
  };
  std::optional<Last> last_;

  // The converter's input rate (0: none), the input frames pushed since it
  // was set and the output frames pulled, the beat per input frame (NaN
  // until measured), and where the unit before began.
  std::uint32_t input_rate_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t pulled_ = 0;
  double beat_per_frame_;
  struct Previous {
    std::uint64_t start = 0;
    double beat = 0;
    std::uint32_t sequence = 0;
  };
  std::optional<Previous> previous_;

  // The peaks of the last real units, as a circle: the level a gap is
  // measured against. While `settling_` units remain, a decoded Opus unit
  // louder than `ceiling_` is brought down to it; `gain_` is where the last
  // unit's gain ended.
  static constexpr std::size_t kLevelUnits = 8;
  std::array<float, kLevelUnits> peaks_{};
  std::size_t next_peak_ = 0;
  float ceiling_ = 0;
  std::uint32_t settling_ = 0;
  float gain_ = 1;

  std::uint64_t concealed_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t late_ = 0;
};

}  // namespace zelmor::mesh
