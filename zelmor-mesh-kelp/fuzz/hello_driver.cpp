// The kelp hello as the answering hub decodes it from the peer's first
// stream: the address list, then the signed body, nothing after. What
// decodes must encode back to the very bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zelmor-mesh-kelp/hello.hpp"

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto decoded = zelmor_mesh_kelp::hello::Hello::decode(bytes);
  if (!decoded) return;
  const std::vector<std::uint8_t> again = decoded->encode();
  if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
}
