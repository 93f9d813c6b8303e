/*
 * Flattens a hello into one buffer and parses it back, handling the address text here and leaving
 * the signed part to the trust code, which continues where the text ends.
 */
#include "zelmor-mesh-kelp/hello.hpp"

#include <algorithm>

#include "ovanti-base/utf8.hpp"

namespace zelmor_mesh_kelp::hello {

using zelmor_mesh::MeshError;

std::vector<std::uint8_t> Hello::encode() const {
  const std::size_t n = std::min<std::size_t>(addrs.size(), 65535);
  std::vector<std::uint8_t> out;
  out.reserve(n + 102);
  // 300 address bytes give 1 then 44 (1 * 256 + 44); the cap above keeps the length within these
  // two bytes.
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), addrs.begin(), addrs.begin() + static_cast<std::ptrdiff_t>(n));
  hello.encode(out);
  return out;
}

std::expected<Hello, MeshError> Hello::decode(std::span<const std::uint8_t> bytes) {
  const auto bad = [](std::string_view word) {
    return std::unexpected(MeshError::io("not a zelmor kelp hello: " + std::string(word)));
  };
  if (bytes.size() < 2) return bad("short");
  const std::size_t n = (std::size_t{bytes[0]} << 8) | bytes[1];
  // The size is at least 2 here, so the subtraction cannot wrap; 10 bytes claiming 9 of text fail,
  // as 8 < 9, before the copy could overrun.
  if (bytes.size() - 2 < n) return bad("short");
  std::string addrs(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  if (!ovanti_base::utf8::valid(addrs)) return bad("addresses");
  zelmor_mesh::trust::Cursor cursor(bytes.subspan(2 + n));
  std::vector<std::uint8_t> raw;
  auto signed_hello = zelmor_mesh::trust::Hello::read(cursor, raw);
  if (!signed_hello) return std::unexpected(signed_hello.error());
  if (!cursor.left().empty()) return bad("trailing bytes");
  return Hello{std::move(addrs), std::move(*signed_hello)};
}

}  // namespace zelmor_mesh_kelp::hello
