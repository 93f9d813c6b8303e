// The overlay's hello as the answering hub reads it off a connection: the
// header, the listen address and the signed body. A hello that reads must
// keep, as its transcript, exactly the bytes it came as, and its listen
// address must read back from its own text.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zelmor-mesh-overlay/hello.hpp"

using namespace zelmor_mesh_overlay;

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  zelmor_mesh::trust::Cursor source(bytes);
  const auto read = hello::Hello::read(source);
  if (!read) return;
  const std::size_t used = size - source.left().size();
  if (read->transcript.size() != used || !std::equal(read->transcript.begin(), read->transcript.end(), data))
    std::abort();
  if (net::parse_sock_addr(read->listen.to_string()) != read->listen) std::abort();
  const auto again = hello::Hello::encode(read->hello, read->listen, read->port, read->purpose);
  zelmor_mesh::trust::Cursor back(again);
  const auto reread = hello::Hello::read(back);
  if (!reread || reread->hello != read->hello || reread->listen != read->listen || reread->port != read->port ||
      reread->purpose != read->purpose)
    std::abort();
}
