// The roster reader takes a peer's bytes: whatever it takes must come back
// the same through the writer, and every text it hands on is UTF-8.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ovanti-base/utf8.hpp"
#include "zelmor-mesh/band.hpp"

using namespace zelmor_mesh;

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const auto roster = band::decode_roster(std::span<const std::uint8_t>(data, size));
  if (!roster) return;
  if (!ovanti_base::utf8::valid(roster->name)) std::abort();
  for (const band::Member& member : roster->members) {
    if (!ovanti_base::utf8::valid(member.ticket)) std::abort();
  }
  const auto again = band::roster(1, roster->name, roster->proof, roster->members);
  if (band::decode_roster(std::span(again).subspan(2)) != roster) std::abort();
}
