// The mesh's readers of a peer's bytes: a hello, a stream description, a
// provenance chain and an L16 unit. Each input goes to all four; whatever
// reads must write back to the same bytes or the same value.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zelmor-mesh/audio.hpp"
#include "zelmor-mesh/stream.hpp"
#include "zelmor-mesh/trust.hpp"

using namespace zelmor_mesh;

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  trust::Cursor source(bytes);
  std::vector<std::uint8_t> raw;
  if (const auto hello = trust::Hello::read(source, raw)) {
    std::vector<std::uint8_t> again;
    hello->encode(again);
    if (again != raw) std::abort();
  }

  if (const stream::Decoded decoded = stream::StreamDesc::decode(bytes);
      decoded && std::holds_alternative<stream::StreamDesc>(*decoded)) {
    const auto& description = std::get<stream::StreamDesc>(*decoded);
    (void)description.chain_verdict();
    const std::vector<std::uint8_t> message = description.encode(1);
    const stream::Decoded back = stream::StreamDesc::decode(std::span(message).subspan(2));
    if (!back || *back != *decoded) std::abort();
  }

  if (const auto links = stream::decode_chain(bytes); links && links->size() > 255) std::abort();

  // Every 16-bit sample survives the way back but −32768, which lies just
  // beyond −1 and comes back as −32767.
  std::vector<float> samples(size);
  if (const auto unit = audio::decode_l16(bytes, size > 0 ? bytes[0] : 1, samples)) {
    std::vector<std::uint8_t> again(size);
    const std::size_t used = unit->frames * unit->channels;
    const auto encoded = audio::encode_l16(std::span(samples).first(used), unit->channels, unit->rate, again);
    if (!encoded.done || encoded.needed != size) std::abort();
    for (std::size_t i = 0; i < size; ++i) {
      const bool lowest = i >= audio::kL16HeaderBytes && (i - audio::kL16HeaderBytes) % 2 == 0 &&
                          bytes[i] == 0x80 && bytes[i + 1] == 0x00;
      if (lowest) {
        if (again[i] != 0x80 || again[i + 1] != 0x01) std::abort();
        ++i;
      } else if (again[i] != bytes[i]) {
        std::abort();
      }
    }
  }
}
