// The mesh's readers of a peer's bytes: a hello, a stream description and a
// provenance chain. Each input goes to all three; whatever reads must write
// back to the same bytes or the same value.
#include <cstdint>
#include <cstdlib>
#include <span>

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
}
