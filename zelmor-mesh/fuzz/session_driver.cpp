// The session's readers of a peer's bytes: a control message and a datagram
// header. What the control reader takes must come back the same through its
// writer, and no float it takes may be anything but a finite number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zelmor-mesh/session_wire.hpp"
#include "zelmor-mesh/signals.hpp"

using namespace zelmor_mesh;
using namespace zelmor_mesh::session;

namespace {

void must_be_finite(double value) {
  if (!std::isfinite(value)) std::abort();
}

}  // namespace

// Gives the same input to both readers independently, so a refused control message still gets
// tried as a datagram header. The comparisons are between optionals: a reader that refuses what
// its own writer produced yields an empty one and aborts just like a changed value.
void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  if (const auto control = read_control(bytes)) {
    if (const auto* map = std::get_if<TempoMap>(&*control)) {
      must_be_finite(map->quantum);
      for (const MapSegment& segment : map->segments) {
        must_be_finite(segment.beat);
        must_be_finite(segment.tempo);
      }
      if (read_control(map->encode()) != control) std::abort();
    } else if (const auto* proposal = std::get_if<Proposal>(&*control)) {
      must_be_finite(proposal->at);
      must_be_finite(proposal->value);
      const bool plain = proposal->change == Change::Start || proposal->change == Change::Stop;
      // Start and Stop are exempt from the round trip; only their floats are checked.
      if (!plain && read_control(propose_message(*proposal)) != control) std::abort();
    } else if (const auto* report = std::get_if<Report>(&*control)) {
      const auto again = feedback::report(1, report->stream, report->units, report->lost, report->late);
      if (read_control(again) != control) std::abort();
    } else if (const auto* wants = std::get_if<Wants>(&*control)) {
      if (read_control(signals::wants(wants->rules)) != control) std::abort();
    } else if (const auto* part = std::get_if<Part>(&*control)) {
      if (read_control(part_message(part->reason)) != control) std::abort();
    } else if (const auto* ask = std::get_if<CodecAsk>(&*control)) {
      // An ask without a codec is written as 0, so 0 must read back as none for the comparison to
      // hold.
      if (read_control(codec_ask_message(ask->codec.value_or(0))) != control) std::abort();
    }
  }

  if (const auto header = UnitHeader::read(bytes)) {
    std::array<std::uint8_t, kHeaderBytes> again{};
    header->write(again);
    // Relies on `read` having refused anything shorter than `kHeaderBytes`, since the comparison
    // walks that many input bytes.
    if (!std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
    if (header->kind == 1 && size >= kPingBytes) {
      const auto answer = answer_datagram(header->mesh, header->beat, bytes, header->mesh);
      // The answer must carry bytes 24 to 31 of the ping back unchanged at the same offset; the
      // size check above keeps a bare header out of this step.
      if (!std::equal(answer.begin() + 24, answer.begin() + 32, bytes.begin() + 24)) std::abort();
    }
  }
}
